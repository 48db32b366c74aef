// The page of rizavazo-view (web/*), built into the program.
#pragma once

#include <cstddef>

namespace rzview {

struct WebFile {
  const char* name;  // its path below web/: "index.html", "words/de.json"
  const char* type;  // its content type
  const unsigned char* data;
  size_t size;
};

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

}  // namespace rzview
