// A database file reached through the data-access seam on the SQLite
// provider, as the library reaches it, for the tests of this folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "RIZavazo/data/ado/Ado.h"
#include "platform/com/ComError.h"
#include "platform/com/Variant.h"
#include "platform/dates/OleDateTime.h"
#include "platform/text/WString.h"

namespace dialect_test {

class SeamDb {
 public:
  SeamDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rz-dialect-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    m_folder = pattern;
    m_conn = ado::Connection::Create();
    m_conn->Open(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" +
                 rz::FromUtf8((m_folder / "test.db").string()));
  }
  ~SeamDb() {
    m_conn->Close();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  SeamDb(const SeamDb&) = delete;
  SeamDb& operator=(const SeamDb&) = delete;

  ado::Connection& Connection() { return *m_conn; }

  // Runs SQL Server text; returns every row of its result (none when it has
  // no result) as text: NULL as "NULL", dates as "YYYY-MM-DD HH:MM:SS".
  // Throws _com_error as the seam does, also for errors met while reading.
  std::vector<std::vector<std::string>> Rows(const std::wstring& sql) {
    ado::RecordsetPtr rs = m_conn->Execute(sql);
    return ReadAll(rs);
  }

  static std::vector<std::vector<std::string>> ReadAll(const ado::RecordsetPtr& rs) {
    std::vector<std::vector<std::string>> rows;
    if (!rs || rs->GetState() != ado::adStateOpen) return rows;
    while (!rs->IsEOF()) {
      std::vector<std::string> row;
      for (long f = 0; f < rs->GetFieldCount(); ++f) row.push_back(Text(rs->GetField(f).GetValue()));
      rows.push_back(std::move(row));
      rs->MoveNext();
    }
    return rows;
  }

  static std::string Text(const _variant_t& v) {
    if (v.vt() == VT_NULL) return "NULL";
    if (v.vt() == VT_DATE) return rz::ToUtf8(COleDateTime(v.date()).ToIsoString());
    if (v.vt() == VT_BSTR) return rz::ToUtf8(v.bstrVal());
    _variant_t text;
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return "?";
    return rz::ToUtf8(text.bstrVal());
  }

 private:
  std::filesystem::path m_folder;
  ado::ConnectionPtr m_conn;
};

}  // namespace dialect_test
