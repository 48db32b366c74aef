/*
 * Keeps a process-wide list of declared surname columns next to the built-in pair
 * tblPatient.LastName and tblPatient.FirstName. It answers which columns are name columns and
 * which given-name column follows a surname. The built-in names are compared before any lock is
 * taken. The declared list is a function-local vector guarded by s_mutex, and every read or change
 * of it takes that lock.
 */
#include "RIZavazo/constraints/NameSearch.h"

#include <algorithm>
#include <mutex>

#include "platform/text/WString.h"

namespace {

constexpr std::wstring_view kLastName = L"tblPatient.LastName";
constexpr std::wstring_view kFirstName = L"tblPatient.FirstName";

struct Declaration {
  std::wstring column;
  std::wstring givenName;
};

std::mutex s_mutex;
std::vector<Declaration>& Declared() {
  static std::vector<Declaration> declared;
  return declared;
}

// Call this only with s_mutex held. The returned pointer points into the vector and stays valid
// only until the next declaration or removal, so callers copy what they need before unlocking.
const Declaration* Find(std::wstring_view fullName) {
  for (const Declaration& d : Declared())
    if (rz::EqualsNoCase(d.column, fullName)) return &d;
  return nullptr;
}

}  // namespace

void CNameSearchColumns::DeclareSurnameColumn(const std::wstring& fullName, const std::wstring& givenName) {
  // LastName is built in, so declaring it changes nothing and its given-name column stays
  // FirstName.
  if (rz::EqualsNoCase(fullName, kLastName)) return;
  std::lock_guard<std::mutex> lock(s_mutex);
  // Erasing any earlier declaration first makes a re-declaration replace it, which also moves the
  // column to the end of NameColumns().
  std::erase_if(Declared(), [&](const Declaration& d) { return rz::EqualsNoCase(d.column, fullName); });
  Declared().push_back({fullName, givenName});
}

void CNameSearchColumns::ForgetSurnameColumn(const std::wstring& fullName) {
  std::lock_guard<std::mutex> lock(s_mutex);
  std::erase_if(Declared(), [&](const Declaration& d) { return rz::EqualsNoCase(d.column, fullName); });
}

bool CNameSearchColumns::IsSurnameColumn(std::wstring_view fullName) {
  if (rz::EqualsNoCase(fullName, kLastName)) return true;
  std::lock_guard<std::mutex> lock(s_mutex);
  return Find(fullName) != nullptr;
}

std::wstring CNameSearchColumns::GivenNameColumnOf(std::wstring_view fullName) {
  if (rz::EqualsNoCase(fullName, kLastName)) return std::wstring(kFirstName);
  std::lock_guard<std::mutex> lock(s_mutex);
  const Declaration* d = Find(fullName);
  return d ? d->givenName : std::wstring();
}

bool CNameSearchColumns::IsNameColumn(std::wstring_view fullName) {
  return rz::EqualsNoCase(fullName, kFirstName) || IsSurnameColumn(fullName);
}

std::vector<std::wstring> CNameSearchColumns::NameColumns() {
  std::vector<std::wstring> columns{std::wstring(kLastName), std::wstring(kFirstName)};
  std::lock_guard<std::mutex> lock(s_mutex);
  for (const Declaration& d : Declared()) columns.push_back(d.column);
  return columns;
}
