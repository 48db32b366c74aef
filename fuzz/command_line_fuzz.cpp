// rizavazo-list's command line, the values of --set above all: the input is
// the arguments, separated by NUL bytes. Arguments are refused with
// UsageError, or read; a --set value that is taken is stored exactly as
// written (the value read gives the same value when its own text is read).
#include <string>
#include <vector>

#include "apps/host/Records.h"
#include "apps/list/Options.h"
#include "apps/samplehost/SampleEntities.h"
#include "apps/samplehost/SampleHost.h"
#include "fuzz/FuzzSupport.h"
#include "platform/dates/OleDateTime.h"

namespace {

// Text `value` is stored as, read back as a value of `field`.
_variant_t ReadBack(const samplehost::EntityField& field, const _variant_t& value) {
  if (value.IsNull()) return rzhost::ConvertFieldValue(field, "NULL");
  if (field.kind == samplehost::FieldKind::Date)
    return rzhost::ConvertFieldValue(field, rz::ToUtf8(COleDateTime(value.date()).ToIsoString()));
  return rzhost::ConvertFieldValue(field, rz::ToUtf8(value.ToString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static samplehost::SampleListingFactory factory;
  static const samplehost::SampleEntities entities(factory);
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);

  rzlist::Options options;
  try {
    options = rzlist::ParseArguments(args);
  } catch (const rzhost::UsageError&) {
    return 0;
  }
  for (const rzlist::Options::Assignment& a : options.sets) {
    rzhost::FieldChange change;
    try {
      change = rzhost::ResolveFieldChange(entities, a.field, a.value);
    } catch (const rzhost::UsageError&) {
      continue;
    }
    const samplehost::EntityField& field = *change.field;
    rz_fuzz::Expect(!field.key, "keys are never changed");
    _variant_t again;
    try {
      again = ReadBack(field, change.value);
    } catch (const rzhost::UsageError&) {
      rz_fuzz::Expect(false, "what a value is stored as is taken again");
    }
    rz_fuzz::Expect(again == change.value, "a value taken is stored as written");
    if (field.kind == samplehost::FieldKind::Integer && !change.value.IsNull())
      rz_fuzz::Expect(a.value.find_first_of(".eE/x") == std::string::npos, "whole numbers only");
  }
  return 0;
}
