// GUID parsing: whatever parses prints as the registry form, which parses
// back to the same identifier.
#include "fuzz/FuzzSupport.h"
#include "platform/com/Guid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto guid = NMarvoCom::CGuid::Parse(rz_fuzz::WideText(data, size));
  if (guid) {
    const std::wstring text = guid->ToString();
    rz_fuzz::Expect(text.size() == 38, "registry form has 38 characters");
    const auto again = NMarvoCom::CGuid::Parse(text);
    rz_fuzz::Expect(again && *again == *guid, "registry form parses back");
  }
  return 0;
}
