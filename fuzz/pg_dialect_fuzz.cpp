// The PostgreSQL dialect translator on arbitrary SQL Server text, with and
// without a catalog to type columns from. Bad text may only fail with
// _com_error.
#include "fuzz/FuzzSupport.h"
#include "platform/com/ComError.h"
#include "providers/postgresql/dialect/PgDialect.h"

namespace {
// Every column of tblStudy is a date, every other column text.
class FuzzCatalog : public pg_dialect::Catalog {
 public:
  std::string ColumnType(std::string_view table, std::string_view) override {
    return table == "tblStudy" ? "timestamp without time zone" : "character varying";
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = rz_fuzz::WideText(data, size);
  FuzzCatalog catalog;
  for (pg_dialect::Catalog* c :
       {static_cast<pg_dialect::Catalog*>(nullptr), static_cast<pg_dialect::Catalog*>(&catalog)}) {
    try {
      int parameters = 0;
      for (const auto& statement : pg_dialect::Translate(text, c)) {
        rz_fuzz::Expect(statement.firstParameter == parameters, "parameters in order");
        parameters += statement.parameterCount;
      }
    } catch (const _com_error&) {
    }
  }
  return 0;
}
