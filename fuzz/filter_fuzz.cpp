// The lister's filter grammar: bad text fails with UsageError only.
#include <string>

#include "apps/list/Filter.h"
#include "apps/list/Options.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)rzlist::ParseFilter(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const rzlist::UsageError&) {
  }
  return 0;
}
