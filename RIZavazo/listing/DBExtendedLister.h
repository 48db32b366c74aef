// The automatic-move list: the studies that qualify for moving, by review,
// report and age. Runs like CDBZelvarLister (same borrowed lister base, same
// failure handling: false and a log line or event-log entry, never a throw).
#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

struct CRIZavazoBase;

class RZ_API CDBExtendedLister {
 public:
  explicit CDBExtendedLister(CRIZavazoBase& base) : m_base(base) {}

  // Appends the GUIDs (lower case) of the studies that are reviewed (when
  // `reviewed`), reported (when `reported`) and older than `days` days (when
  // `older` and days > 0). With no condition asked for, sends nothing,
  // appends nothing and returns true.
  bool GetAutoMoveStudyList(bool reviewed, bool reported, bool older, int days,
                            std::vector<std::string>& studyGuids);

  // What made the last operation return false (empty after a success), for
  // hosts that show errors without a log: its error line ("<operation>-
  // error getting data : <error>", never without the error), or why no
  // statement could run.
  const std::wstring& GetLastError() const { return m_lastError; }

 private:
  CRIZavazoBase& m_base;
  std::wstring m_lastError;
};
