#include "RIZavazo/constraints/NameSearch.h"

#include <algorithm>
#include <mutex>

#include "platform/text/WString.h"

namespace {

constexpr std::wstring_view kLastName = L"tblPatient.LastName";
constexpr std::wstring_view kFirstName = L"tblPatient.FirstName";

std::mutex s_mutex;
std::vector<std::wstring>& Declared() {
  static std::vector<std::wstring> declared;
  return declared;
}

bool IsDeclared(std::wstring_view fullName) {
  const std::vector<std::wstring>& declared = Declared();
  return std::any_of(declared.begin(), declared.end(),
                     [&](const std::wstring& d) { return rz::EqualsNoCase(d, fullName); });
}

}  // namespace

void CNameSearchColumns::DeclareSurnameColumn(const std::wstring& fullName) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (!rz::EqualsNoCase(fullName, kLastName) && !IsDeclared(fullName)) Declared().push_back(fullName);
}

void CNameSearchColumns::ForgetSurnameColumn(const std::wstring& fullName) {
  std::lock_guard<std::mutex> lock(s_mutex);
  std::erase_if(Declared(), [&](const std::wstring& d) { return rz::EqualsNoCase(d, fullName); });
}

bool CNameSearchColumns::IsSurnameColumn(std::wstring_view fullName) {
  if (rz::EqualsNoCase(fullName, kLastName)) return true;
  std::lock_guard<std::mutex> lock(s_mutex);
  return IsDeclared(fullName);
}

bool CNameSearchColumns::IsNameColumn(std::wstring_view fullName) {
  return rz::EqualsNoCase(fullName, kFirstName) || IsSurnameColumn(fullName);
}

std::vector<std::wstring> CNameSearchColumns::NameColumns() {
  std::vector<std::wstring> columns{std::wstring(kLastName), std::wstring(kFirstName)};
  std::lock_guard<std::mutex> lock(s_mutex);
  columns.insert(columns.end(), Declared().begin(), Declared().end());
  return columns;
}
