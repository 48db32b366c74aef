// GUID parsing: whatever parses prints as the registry form, which parses
// back to the same identifier; the exact registry form read from narrow text
// comes back byte for byte.
#include "fuzz/FuzzSupport.h"
#include "platform/com/Guid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto guid = NMarvoCom::CGuid::Parse(rz_fuzz::WideText(data, size));
  if (guid) {
    const std::wstring text = guid->ToString();
    rz_fuzz::Expect(text.size() == 38, "registry form has 38 characters");
    const auto again = NMarvoCom::CGuid::Parse(text);
    rz_fuzz::Expect(again && *again == *guid, "registry form parses back");
    rz_fuzz::Expect(NMarvoCom::CGuid::ParseRegistryForm(guid->ToUtf8()) == guid, "narrow form parses back");
  }
  const std::string_view narrow(reinterpret_cast<const char*>(data), size);
  if (const auto exact = NMarvoCom::CGuid::ParseRegistryForm(narrow))
    rz_fuzz::Expect(exact->ToUtf8() == narrow && guid == exact, "exact registry form comes back as it was");
  return 0;
}
