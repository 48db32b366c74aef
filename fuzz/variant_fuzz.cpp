// Text conversions of variants. The first byte picks the type the text is
// converted to; what converts must come back as the same text after one more
// round (text -> value -> text -> value -> text). Eight bytes after the first
// are also read as a double, whose text must read back exactly.
#include <cmath>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "platform/com/Variant.h"

namespace {
const VARTYPE kTypes[] = {VT_I2, VT_I4, VT_I8, VT_UI1, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL};

bool Change(_variant_t& dest, const _variant_t& src, VARTYPE vt) {
  return VariantChangeType(&dest, &src, 0, vt) == S_OK && dest.vt() == vt;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const VARTYPE vt = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const _variant_t text(rz_fuzz::WideText(data + 1, size - 1));

  _variant_t value, text1, value2, text2;
  if (Change(value, text, vt)) {
    rz_fuzz::Expect(Change(text1, value, VT_BSTR), "a converted value has a text");
    rz_fuzz::Expect(Change(value2, text1, vt), "a value's text converts back");
    rz_fuzz::Expect(Change(text2, value2, VT_BSTR), "the value read back has a text");
    rz_fuzz::Expect(text1.ToString() == text2.ToString(), "text is stable after one round");
  }

  if (size >= 9) {
    double d;
    std::memcpy(&d, data + 1, sizeof d);
    const _variant_t number(d);
    _variant_t asText, back;
    const bool hasText = Change(asText, number, VT_BSTR);
    rz_fuzz::Expect(hasText == std::isfinite(d), "finite doubles, and only they, have a numeral");
    if (hasText) {
      rz_fuzz::Expect(Change(back, asText, VT_R8), "a double's numeral reads back");
      rz_fuzz::Expect(back.dblVal() == d, "a double's numeral reads back exactly");
    }
  }
  return 0;
}
