// RegSetup: one open key of the settings store (the registry's role), with
// reads that fall back to a default and write that default back.
//
// Opening creates the key when absent, asking for read and write access;
// when the key cannot be created or written, it is opened for reading only;
// when that fails too, it is neither readable nor writable, every read gives
// its default and nothing is written. A read of an absent value, or of a
// value of another type, returns the default and, when the key is writable,
// stores it, so that a key read once holds every value it was asked for.
//
// Texts are read whole: there is no length limit. REG_EXPAND_SZ texts come
// back unexpanded, REG_MULTI_SZ values as their first string.
//
// The object holds a reference to its store and the key path; it may be
// moved, and is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Export.h"
#include "platform/settings/SettingsStore.h"

class RZ_API RegSetup {
 public:
  // The key `path` below `root` (HKEY_LOCAL_MACHINE: the process-wide store).
  RegSetup(HKEY root, const std::wstring& path);
  // The key `path` of `store` (null: neither readable nor writable).
  RegSetup(std::shared_ptr<rz::SettingsStore> store, const std::wstring& path);
  RegSetup(RegSetup&&) noexcept = default;
  RegSetup& operator=(RegSetup&&) noexcept = default;
  RegSetup(const RegSetup&) = delete;
  RegSetup& operator=(const RegSetup&) = delete;
  ~RegSetup() = default;

  bool IsReadable() const { return m_readable; }
  bool IsWritable() const { return m_writable; }
  const std::wstring& GetPath() const { return m_path; }

  // A REG_DWORD value, else `def` (stored as REG_DWORD when writable).
  DWORD ReadNumber(const std::wstring& name, DWORD def);
  // ReadNumber with the default as 0 or 1; true when non-zero.
  bool ReadFlag(const std::wstring& name, bool def);
  // A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ (first string) value, else `def`
  // (stored as REG_SZ when writable).
  std::wstring ReadText(const std::wstring& name, const std::wstring& def);

  // Each sets the value when the key is writable; true when it was stored.
  bool WriteNumber(const std::wstring& name, DWORD value);
  bool WriteFlag(const std::wstring& name, bool value);
  bool WriteText(const std::wstring& name, const std::wstring& value);

  // The name of the index-th subkey (from 0, in name order), or nothing
  // past the last.
  std::optional<std::wstring> GetSubkeyName(DWORD index) const;
  // The named subkey, opened or created as the constructor does.
  RegSetup OpenSubkey(const std::wstring& name) const;
  // Deletes every subkey and all their descendants; the key's own values stay.
  bool DeleteSubkeys();

  // `path` followed by "\" (unless it already ends in one, or is empty) and
  // `name`: the path of a subkey.
  static std::wstring JoinPath(const std::wstring& path, const std::wstring& name);

 private:
  void Open();

  std::shared_ptr<rz::SettingsStore> m_store;
  std::wstring m_path;
  bool m_readable = false;
  bool m_writable = false;
};
