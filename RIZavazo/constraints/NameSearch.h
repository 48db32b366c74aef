// The columns that a name search reads by pinyin under Chinese resources.
//
// A LIKE condition on a name column also matches the pinyin of the name's
// Chinese characters (see ChineseSorting, which rewrites the condition, and
// CLikeConstraint, which says so in its display text). The name columns are
// tblPatient.LastName and tblPatient.FirstName, and the columns a host
// declares as surname columns; a surname column (LastName and the declared
// ones) holds the surname first (the surname alone, or the whole name), so
// that its search also knows the surname readings (曾 read "zeng"). A
// surname column may name the column of the given name that follows it
// (LastName: FirstName of the same row): its search then reads the whole
// name, so that "wangxiuying" finds 王 秀英.
//
// Columns are named as the WHERE text names them, "alias.field"; letter case
// does not count. The declarations are process-wide and guarded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

class RZ_API CNameSearchColumns {
 public:
  // Declares `fullName` ("tblPatient.BirthName") a surname column, with the
  // column of the given name of the same table when it holds the surname
  // alone, or takes the declaration back. tblPatient.LastName is one without
  // declaration, followed by tblPatient.FirstName.
  static void DeclareSurnameColumn(const std::wstring& fullName, const std::wstring& givenName = {});
  static void ForgetSurnameColumn(const std::wstring& fullName);

  static bool IsSurnameColumn(std::wstring_view fullName);
  // The given-name column that follows surname column `fullName`; empty for
  // none.
  static std::wstring GivenNameColumnOf(std::wstring_view fullName);
  // The surname columns and tblPatient.FirstName.
  static bool IsNameColumn(std::wstring_view fullName);
  // Every name column, LastName and FirstName first.
  static std::vector<std::wstring> NameColumns();
};
