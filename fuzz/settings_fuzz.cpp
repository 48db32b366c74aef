// The settings store reader over hostile files. The input is either a whole
// file (it starts like a SQLite database, or is anything else) or, after a
// first line "rows", rows written straight into a store's tables:
//   K<TAB>fold<TAB>parent<TAB>name<TAB>sort            (a key)
//   V<TAB>key<TAB>fold<TAB>name<TAB>type<TAB>data      (a value; data an
//                                                       integer or text)
// so that keys without parents, loops of names, values whose data does not
// match their type and names that are no UTF-8 reach the reader.
// Opened read-only, the store is walked (subkeys, values, reads of the
// registry key object) without failing and without changing the file; a file
// a read-write opening refuses is left as it was.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/settings/SettingsStore.h"
#include "utilities/RegSetup.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/rz-fuzz-settings-XXXXXX";
    rz_fuzz::Expect(mkdtemp(pattern) != nullptr, "a temporary folder");
    return std::string(pattern);
  }();
  return folder;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Remove(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// A fresh store file with the rows of `text` inserted as they are.
void WriteRows(const std::string& path, const std::string& text) {
  // An empty store, made once and copied.
  static const std::string empty = [] {
    const std::string model = Folder() + "/empty.db";
    rz_fuzz::Expect(rz::SettingsStore::Open(model)->IsWritable(), "a new store");
    return Bytes(model);
  }();
  std::ofstream(path, std::ios::binary) << empty;
  sqlite3* db = nullptr;
  rz_fuzz::Expect(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "the store opens");
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt* key = nullptr;
  sqlite3_stmt* value = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO rz_keys VALUES(?1, ?2, ?3, ?4)", -1, &key, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO rz_values VALUES(?1, ?2, ?3, ?4, ?5)", -1, &value, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    sqlite3_stmt* insert = fields[0] == "K" && fields.size() == 5   ? key
                           : fields[0] == "V" && fields.size() == 6 ? value
                                                                    : nullptr;
    if (!insert) continue;
    for (size_t i = 1; i < fields.size(); ++i) {
      char* end = nullptr;
      const long long n = std::strtoll(fields[i].c_str(), &end, 10);
      if (!fields[i].empty() && *end == '\0')
        sqlite3_bind_int64(insert, static_cast<int>(i), n);
      else
        sqlite3_bind_text(insert, static_cast<int>(i), fields[i].data(), static_cast<int>(fields[i].size()),
                          SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(key);
  sqlite3_finalize(value);
  sqlite3_close(db);
}

// Reads every key below `path` (bounded), as the library's readers do.
void Walk(const std::shared_ptr<rz::SettingsStore>& store, const std::wstring& path, int depth, int& budget) {
  if (depth > 8 || budget <= 0) return;
  RegSetup key(store, path);
  (void)key.ReadNumber(L"Enabled", 1);
  (void)key.ReadText(L"Value", L"default");
  (void)key.ReadFlag(L"IncludeNULLS", false);
  for (const wchar_t* name : {L"Type", L"Count", L"VarType", L"Pattern", L""})
    (void)store->GetValue(path, name);
  for (DWORD i = 0; budget > 0; ++i, --budget) {
    const std::optional<std::wstring> name = key.GetSubkeyName(i);
    if (!name) break;
    Walk(store, RegSetup::JoinPath(path, *name), depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/settings.db";
  Remove(path);
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.rfind("rows\n", 0) == 0) {
    WriteRows(path, input.substr(5));
  } else {
    std::ofstream(path, std::ios::binary) << input;
  }
  const std::string before = Bytes(path);

  {
    std::shared_ptr<rz::SettingsStore> store =
        rz::SettingsStore::Open(path, rz::SettingsStore::Access::kReadOnly);
    rz_fuzz::Expect(!store->IsWritable(), "a read-only store");
    if (store->IsOpen()) {
      int budget = 200;
      Walk(store, L"", 0, budget);
      (void)store->CheckReadable();
      rz::SettingsStore::ReadSnapshot snapshot(*store);
      (void)store->GetSubkeyNames(L"SOFTWARE");
    } else {
      rz_fuzz::Expect(!store->LastError().empty(), "a refusal says why");
    }
  }
  rz_fuzz::Expect(Bytes(path) == before, "reading never changes the file");

  std::shared_ptr<rz::SettingsStore> writable = rz::SettingsStore::Open(path);
  if (!writable->IsOpen()) rz_fuzz::Expect(Bytes(path) == before, "a refused file is left as it was");
  return 0;
}
