/*
 * Represents one key path of a settings store. The constructors choose the store, and Open sets
 * two flags once: whether the key is readable and whether it is writable. Reads, writes, subkey
 * listing and deletion check those flags before calling the store. On a writable key, reads hand
 * the accepted types and the default to GetValueOrSet; on a read-only key, they only fetch.
 */
#include "utilities/RegSetup.h"

namespace {

// A registry text ends at its first terminator: REG_MULTI_SZ gives its
// first string this way, and so does any text with an embedded NUL.
std::wstring FirstString(const std::wstring& text) {
  const size_t end = text.find(L'\0');
  return end == std::wstring::npos ? text : text.substr(0, end);
}

}  // namespace

RegSetup::RegSetup(HKEY root, const std::wstring& path)
    : m_store(root == HKEY_LOCAL_MACHINE ? rz::SettingsStore::Default() : nullptr), m_path(path) {
  Open();
}

RegSetup::RegSetup(std::shared_ptr<rz::SettingsStore> store, const std::wstring& path)
    : m_store(std::move(store)), m_path(path) {
  Open();
}

void RegSetup::Open() {
  if (!m_store || !m_store->IsOpen()) return;
  // CreateKey is tried only on a writable store; when it fails, an existing key can still be read.
  if (m_store->IsWritable() && m_store->CreateKey(m_path)) {
    m_readable = m_writable = true;
  } else {
    m_readable = m_store->KeyExists(m_path);
  }
}

DWORD RegSetup::ReadNumber(const std::wstring& name, DWORD def) {
  if (!m_readable) return def;
  const rz::SettingValue fallback = rz::SettingValue::Dword(def);
  // The store is given the accepted type and the default, so the result is taken as returned.
  if (m_writable) return m_store->GetValueOrSet(m_path, name, {REG_DWORD}, fallback).number;
  const std::optional<rz::SettingValue> value = m_store->GetValue(m_path, name);
  // A value of another type, such as REG_SZ "5", gives def; nothing is converted.
  return value && value->type == REG_DWORD ? value->number : def;
}

// With def true the default passed is 1, and a stored 7 reads as true.
bool RegSetup::ReadFlag(const std::wstring& name, bool def) { return ReadNumber(name, def ? 1 : 0) != 0; }

std::wstring RegSetup::ReadText(const std::wstring& name, const std::wstring& def) {
  if (!m_readable) return def;
  const rz::SettingValue fallback = rz::SettingValue::String(def);
  if (m_writable) {
    return FirstString(
        m_store->GetValueOrSet(m_path, name, {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}, fallback).text);
  }
  const std::optional<rz::SettingValue> value = m_store->GetValue(m_path, name);
  if (value && (value->type == REG_SZ || value->type == REG_EXPAND_SZ || value->type == REG_MULTI_SZ)) {
    return FirstString(value->text);
  }
  return def;
}

bool RegSetup::WriteNumber(const std::wstring& name, DWORD value) {
  return m_writable && m_store->SetValue(m_path, name, rz::SettingValue::Dword(value));
}

bool RegSetup::WriteFlag(const std::wstring& name, bool value) { return WriteNumber(name, value ? 1 : 0); }

bool RegSetup::WriteText(const std::wstring& name, const std::wstring& value) {
  return m_writable && m_store->SetValue(m_path, name, rz::SettingValue::String(value));
}

std::optional<std::wstring> RegSetup::GetSubkeyName(DWORD index) const {
  if (!m_readable) return std::nullopt;
  return m_store->GetSubkeyName(m_path, index);
}

RegSetup RegSetup::OpenSubkey(const std::wstring& name) const {
  // The subkey shares this object's store and is opened on its own.
  return RegSetup(m_store, JoinPath(m_path, name));
}

std::wstring RegSetup::JoinPath(const std::wstring& path, const std::wstring& name) {
  std::wstring joined = path;
  // "A" and "B" give "A\B"; "A\" and "B" give "A\B"; "" and "B" give "B".
  if (!joined.empty() && joined.back() != L'\\') joined += L'\\';
  joined += name;
  return joined;
}

bool RegSetup::DeleteSubkeys() { return m_writable && m_store->DeleteSubkeys(m_path); }
