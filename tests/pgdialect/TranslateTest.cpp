// SQL Server text through the PostgreSQL bridge, compared as text.
#include <gtest/gtest.h>

#include <map>

#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/postgresql/dialect/PgDialect.h"

namespace {

// Column types of a small schema, as the server's catalog names them.
class TableCatalog : public pg_dialect::Catalog {
 public:
  std::string ColumnType(std::string_view table, std::string_view column) override {
    static const std::map<std::string, std::string> kTypes = {
        {"tblpatient.lastname", "character varying"},
        {"tblpatient.firstname", "character varying"},
        {"tblpatient.birthdate", "timestamp without time zone"},
        {"tblstudy.studyguid", "character varying"},
        {"tblstudy.creationtime", "timestamp without time zone"},
        {"tblstudy.duration", "integer"},
        {"tblstudy.studyname", "text"}};
    auto it =
        kTypes.find(rz::ToUtf8(rz::ToLower(rz::FromUtf8(std::string(table) + "." + std::string(column)))));
    return it == kTypes.end() ? "" : it->second;
  }
};

std::string Joined(const std::wstring& text) {
  TableCatalog catalog;
  std::string out;
  for (const auto& s : pg_dialect::Translate(text, &catalog)) out += (out.empty() ? "" : " ; ") + s.sql;
  return out;
}

TEST(PgDialect, Dump) {
  const wchar_t* cases[] = {
      L"SELECT TOP 10 [Last Name], dbo.tblPatient.FirstName FROM dbo.tblPatient WHERE LastName = N'O''Brien'",
  };
  for (auto c : cases) std::cout << Joined(c) << "\n";
}

}  // namespace
