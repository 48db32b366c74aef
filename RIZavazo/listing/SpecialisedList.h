// The common course of every operation of CDBZelvarLister and
// CDBExtendedLister (internal to the listing folder).
#pragma once

#include <string>

#include "RIZavazo/data/SQLHelper.h"
#include "RIZavazo/listing/OstrunQueryBuilder.h"
#include "RIZavazo/listing/RIZavazo.h"
#include "platform/logging/Log.h"
#include "platform/text/WString.h"

namespace rz_lists {

// Runs the statement that `format` makes with the base's builder and hands
// every row to `read`. Returns false on any failure, after the event-log
// entry or the error line, with what failed in `lastError` (cleared at the
// start): the error line itself, or the reason there is no statement to
// run; rows read before stay read. The error line carries the COM error's
// description, or its message text when it carries none, so that it always
// says what failed.
template <class Format, class Read>
bool RunList(const CRIZavazoBase& base, CLogSite& log, std::wstring& lastError, const wchar_t* operation,
             Format format, Read read) {
  lastError.clear();
  if (!base.IsValid()) {
    lastError = L"the lister has no listing factory or connection";
    CVktException(log.File(), __LINE__, 0xC1010001u, nullptr, nullptr, 0, 3)
        .AddToEventLog(log.File(), __LINE__);
    return false;
  }
  ado::RecordsetPtr recordset;
  try {
    recordset = ado::Recordset::Create();
    recordset->PutCacheSize(300);
  } catch (const _com_error& e) {
    lastError = L"cannot create a recordset: " + std::wstring(e.ErrorMessage());
    CVktException(log.File(), __LINE__, 0xC1010001u, nullptr, nullptr, 0, 3)
        .AddToEventLog(log.File(), __LINE__);
    return false;
  }
  const auto logError = [&](const std::wstring& text) {
    if (recordset && recordset->GetState() == ado::adStateOpen) {
      try {
        recordset->Close();
      } catch (const _com_error&) {
      }
    }
    lastError = rz::Format(L"%s- error getting data : %s", operation, text);
    RZ_LOG(log, 1, L"%s", lastError);
  };
  try {
    COstrunQueryBuilder builder(base.m_serverVersion, base.m_compatibilityLevel,
                                &base.m_factory->GetDBStruct()->GetJoinStructure());
    const std::wstring sql = format(builder);
    if (sql.empty()) return true;
    recordset =
        CSQLHelper::ExecuteRecordset(base.m_connProvider->GetActiveConnection(), sql, 50, nullptr, false);
    if (!recordset->IsEOF()) recordset->MoveFirst();
    while (!recordset->IsEOF()) {
      read(*recordset);
      recordset->MoveNext();
    }
    return true;
  } catch (const _com_error& e) {
    const std::wstring description = e.Description();
    logError(description.empty() ? std::wstring(e.ErrorMessage()) : description);
  } catch (const CSQLHelper::CSQLException& e) {
    logError(e.ToString());
  }
  return false;
}

}  // namespace rz_lists
