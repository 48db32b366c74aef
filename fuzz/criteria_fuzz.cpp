// Find criteria: malformed text fails with _com_error only; a parsed
// criterion compares against values of every kind without failing.
#include "RIZavazo/data/ado/Criteria.h"
#include "fuzz/FuzzSupport.h"
#include "platform/com/ComError.h"
#include "platform/dates/OleDateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ado::Criterion criterion;
  try {
    criterion = ado::ParseCriterion(rz_fuzz::WideText(data, size));
  } catch (const _com_error&) {
    return 0;
  }
  const _variant_t values[] = {_variant_t(),          _variant_t::Null(),
                               _variant_t(L"Müller"), _variant_t(L"{5D000000-0000-4000-8000-000000000001}"),
                               _variant_t(42),        _variant_t(2.5),
                               _variant_t(true),      _variant_t(COleDateTime(2020, 1, 10, 10, 0, 0))};
  for (const _variant_t& v : values) (void)criterion.Matches(v);
  return 0;
}
