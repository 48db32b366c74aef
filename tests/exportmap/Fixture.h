// Declarations as the export map must read them: marked classes (with a
// nested class, a static member and virtual functions), marked functions in
// nested namespaces, with an ABI tag, an operator, at global scope; and,
// beside them, what is not marked, with braces in texts and comments that
// must not change the scopes read.
#pragma once

#include <string>

#include "platform/Export.h"

namespace outer {

// A brace in a comment: {
class RZ_API Exported {
 public:
  virtual ~Exported();
  std::wstring Name() const;  // an ABI-tagged return
  class Nested {
   public:
    void Run();
  };
  static int s_count;
};

namespace inner {
RZ_API std::wstring Tagged(int n);
RZ_API void Plain();
void Unmarked();
}  // namespace inner

struct Hidden {
  void Run();
};
inline const wchar_t* const kBraces = L"}}{";
/* A block comment that
   closes a brace } on a line of its own. */
[[nodiscard]] RZ_API bool operator==(const Exported& a, const Exported& b);

}  // namespace outer

namespace outer::flat {
RZ_API int Flat();
}

RZ_API int Global(int n);
void GlobalUnmarked();

class RZ_API Derived : public outer::Exported {
 public:
  ~Derived() override;
  void Go();
};
