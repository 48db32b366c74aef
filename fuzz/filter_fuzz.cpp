// The lister's filter grammar: bad text fails with UsageError only.
#include <string>

#include "apps/host/CommandLine.h"
#include "apps/host/Filter.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)rzhost::ParseFilter(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const rzhost::UsageError&) {
  }
  return 0;
}
