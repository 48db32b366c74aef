/*
 * Keeps each user's grid layout in the default settings store, as two string values under
 * kLayoutKey joined with the user's name. LoadLayout reads both values and parses them loosely,
 * dropping any part that does not parse. The two save functions format their part and overwrite
 * it, and they throw when the store cannot be written. All three hold one mutex, so reads and
 * writes from sessions of one process never interleave.
 */
#include "apps/view/Layout.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/settings/SettingsStore.h"
#include "platform/text/WString.h"
#include "utilities/RegSetup.h"

namespace rzview {

const wchar_t kLayoutKey[] = L"SOFTWARE\\Kandor\\RIZavazo\\rizavazo-view\\Layout";

namespace {

// Sessions of one viewer write the same key.
std::mutex g_layoutMutex;

std::wstring UserKey() { return RegSetup::JoinPath(kLayoutKey, rz::FromUtf8(LayoutUser())); }

// Splits on commas and drops empty parts: "a,,b," gives "a" and "b", and "" gives nothing.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::shared_ptr<rz::SettingsStore> WritableStore() {
  std::shared_ptr<rz::SettingsStore> store = rz::SettingsStore::Default();
  // Fails before any write when the store is read-only, so the error can name the store's path.
  if (!store->IsWritable()) throw std::runtime_error("cannot write the settings store " + store->Path());
  return store;
}

void Write(const wchar_t* name, const std::string& text) {
  std::shared_ptr<rz::SettingsStore> store = WritableStore();
  if (!store->SetValue(UserKey(), name, rz::SettingValue::String(rz::FromUtf8(text))))
    throw std::runtime_error("cannot write the settings store " + store->Path() + ": " + store->LastError());
}

}  // namespace

std::string LayoutUser() {
  const uid_t uid = geteuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The login name is used only when it is found, is not empty and has no backslash, since a
  // backslash would add a level to the key path. Otherwise the key is "uid" plus the number, such
  // as uid1000. An entry too large for the buffer makes getpwuid_r fail, which also falls back to
  // the number.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name && !std::strchr(found->pw_name, '\\'))
    return found->pw_name;
  return "uid" + std::to_string(uid);
}

GridLayout LoadLayout() {
  std::lock_guard<std::mutex> lock(g_layoutMutex);
  GridLayout layout;
  const std::shared_ptr<rz::SettingsStore> store = rz::SettingsStore::Default();
  const std::wstring key = UserKey();
  if (const auto columns = store->GetValue(key, L"Columns"); columns && columns->type == REG_SZ)
    layout.columns = Split(rz::ToUtf8(columns->text));
  if (const auto widths = store->GetValue(key, L"Widths"); widths && widths->type == REG_SZ) {
    for (const std::string& pair : Split(rz::ToUtf8(widths->text))) {
      const size_t equals = pair.find('=');
      // A part is accepted only as Name=digits with one to five digits, which keeps stoi in range.
      // "Name=120" (equals 4, size 8) passes, while "=120" and "Name=" do not. Widths outside
      // kMinColumnWidth..kMaxColumnWidth, such as "Name=30", are dropped.
      if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size() || equals + 6 < pair.size())
        continue;
      const std::string digits = pair.substr(equals + 1);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      const int width = std::stoi(digits);
      if (width >= kMinColumnWidth && width <= kMaxColumnWidth) layout.widths[pair.substr(0, equals)] = width;
    }
  }
  return layout;
}

void SaveLayoutColumns(const std::vector<std::string>& columns) {
  std::string text;
  for (const std::string& name : columns) text += (text.empty() ? "" : ",") + name;
  std::lock_guard<std::mutex> lock(g_layoutMutex);
  Write(L"Columns", text);
}

void SaveLayoutWidths(const std::map<std::string, int>& widths) {
  std::string text;
  for (const auto& [name, width] : widths)
    text += (text.empty() ? "" : ",") + name + "=" + std::to_string(width);
  std::lock_guard<std::mutex> lock(g_layoutMutex);
  Write(L"Widths", text);
}

}  // namespace rzview
