// The saved-filter loader over a hostile settings store: whatever the store
// holds under a filter's key, loading it either gives a filter or fails with
// DamagedFilterError; a filter that loads saves again under another name and
// loads from there with the same condition and sort order.
//
// Input: one value a line, "PATH<TAB>NAME<TAB>n:NUMBER" (a DWORD) or
// "PATH<TAB>NAME<TAB>s:TEXT" (a REG_SZ, "\n" in it a line feed), PATH below
// the filter's key (empty: the key itself). Other lines are skipped.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "apps/host/CommandLine.h"
#include "apps/host/SavedFilters.h"
#include "apps/samplehost/SampleHost.h"
#include "fuzz/FuzzSupport.h"
#include "platform/settings/SettingsStore.h"
#include "utilities/RegSetup.h"

namespace {

std::shared_ptr<rz::SettingsStore> Store() {
  static const std::shared_ptr<rz::SettingsStore> store = [] {
    char folder[] = "/tmp/rz-fuzz-savedfilter-XXXXXX";
    rz_fuzz::Expect(mkdtemp(folder) != nullptr, "a temporary folder");
    std::shared_ptr<rz::SettingsStore> opened = rz::SettingsStore::Open(std::string(folder) + "/settings.db");
    rz_fuzz::Expect(opened->IsWritable(), "a writable settings store");
    rz::SettingsStore::SetDefault(opened);
    return opened;
  }();
  return store;
}

void Fill(rz::SettingsStore& store, const std::wstring& key, const std::wstring& input) {
  rz::SettingsStore::WriteBatch batch(store);
  std::wistringstream lines(input);
  for (std::wstring line; std::getline(lines, line);) {
    const size_t tab1 = line.find(L'\t');
    const size_t tab2 = tab1 == std::wstring::npos ? tab1 : line.find(L'\t', tab1 + 1);
    if (tab2 == std::wstring::npos || line.size() < tab2 + 3 || line[tab2 + 2] != L':') continue;
    const std::wstring path = RegSetup::JoinPath(key, line.substr(0, tab1));
    const std::wstring name = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::wstring data = line.substr(tab2 + 3);
    for (size_t at; (at = data.find(L"\\n")) != std::wstring::npos;) data.replace(at, 2, L"\n");
    if (line[tab2 + 1] == L'n')
      store.SetValue(path, name,
                     rz::SettingValue::Dword(static_cast<uint32_t>(std::wcstoul(data.c_str(), nullptr, 10))));
    else
      store.SetValue(path, name, rz::SettingValue::String(data));
  }
  rz_fuzz::Expect(batch.Commit(), "the input is stored");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rz::SettingsStore& store = *Store();
  const std::wstring key = RegSetup::JoinPath(rzhost::kSavedFiltersKey, L"f");
  const std::wstring copy = RegSetup::JoinPath(rzhost::kSavedFiltersKey, L"copy");
  store.DeleteKey(key);
  store.DeleteKey(copy);
  Fill(store, key, rz_fuzz::WideText(data, size));

  samplehost::SampleListingFactory factory;
  rzhost::ConstraintPool pool;
  rzhost::LoadedFilter loaded;
  try {
    loaded = rzhost::LoadFilter("f", factory, pool);
  } catch (const rzhost::DamagedFilterError&) {
    return 0;
  } catch (const rzhost::UsageError&) {
    rz_fuzz::Expect(!store.KeyExists(key), "only a missing filter is a usage error");
    return 0;
  }
  const std::wstring condition = loaded.tree->FormatWHERECondition();
  rzhost::SaveFilter("copy", *loaded.tree, loaded.sort, factory);
  samplehost::SampleListingFactory again;
  rzhost::ConstraintPool againPool;
  const rzhost::LoadedFilter reloaded = rzhost::LoadFilter("copy", again, againPool);
  rz_fuzz::Expect(reloaded.tree->FormatWHERECondition() == condition,
                  "a loaded filter saves and loads again");
  rz_fuzz::Expect(reloaded.sort == loaded.sort, "its sort order saves and loads again");
  return 0;
}
