#include "tests/exportmap/Fixture.h"

#include <vector>

namespace outer {

Exported::~Exported() = default;
std::wstring Exported::Name() const { return L"x"; }
void Exported::Nested::Run() {}
int Exported::s_count = 0;

namespace inner {
std::wstring Tagged(int n) { return std::wstring(static_cast<size_t>(n), L'x'); }
void Plain() {}
void Unmarked() {}
}  // namespace inner

void Hidden::Run() {}
bool operator==(const Exported& a, const Exported& b) { return &a == &b; }

namespace flat {
int Flat() {
  // A standard-library instantiation of the library's own: stays local.
  std::vector<std::wstring> names{inner::Tagged(1)};
  return static_cast<int>(names.size());
}
}  // namespace flat

}  // namespace outer

int Global(int n) { return n; }
void GlobalUnmarked() {}
Derived::~Derived() = default;
void Derived::Go() {}
