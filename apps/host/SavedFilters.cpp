/*
 * Saves and loads named listing filters in the settings store. SaveFilter writes one write batch
 * holding the filter's Shape (WriteShape, recursively), the tree's own state, the sort order, and
 * finally the SortOrder and Condition texts. LoadFilter reads through a ReadOnlyView, which pins
 * one read-only snapshot to the thread. ShapeReader rebuilds the constraints from Shape into the
 * caller's pool, and the tree then loads its own state. The result is accepted only when the
 * rendered WHERE text and the sort text equal the saved ones. Every missing or differing part ends
 * in DamagedFilterError.
 */
#include "apps/host/SavedFilters.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "RIZavazo/constraints/ColumnConstraints.h"
#include "RIZavazo/constraints/DateConstraint.h"
#include "apps/host/CommandLine.h"
#include "apps/host/Sentence.h"
#include "apps/samplehost/SampleHost.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/WString.h"
#include "utilities/RegSetup.h"

using NMarvoCom::CGuid;

namespace rzhost {

// Each saved filter is a subkey of this path, named after the filter; SaveFilter opens it below
// HKEY_LOCAL_MACHINE through RegSetup.
const wchar_t kSavedFiltersKey[] = L"SOFTWARE\\Kandor\\RIZavazo\\rizavazo-list\\Filters";

namespace {

// Limits of a shape, against loops and absurd sizes in a damaged store.
constexpr DWORD kMaxChildren = 1000;
// Depth counts composite nesting: the top list is read at depth 0 and each nested composite adds
// one, so children read at depth 17 are rejected.
constexpr int kMaxDepth = 16;

// Marked noreturn so that callers can use it inside a plain if and go on as if the store were
// readable.
[[noreturn]] void CannotRead(const rz::SettingsStore& store) {
  throw std::runtime_error("cannot read the settings store " + store.Path() + ": " + store.LastError());
}

// Every public entry starts from the default store; a store that did not open is reported with its
// path and last error.
std::shared_ptr<rz::SettingsStore> OpenStore() {
  std::shared_ptr<rz::SettingsStore> store = rz::SettingsStore::Default();
  if (!store->IsOpen()) CannotRead(*store);
  return store;
}

// CheckFilterName keeps '\' out of names, so each filter is exactly one key level below
// kSavedFiltersKey.
std::wstring FilterKey(const std::string& name) {
  return RegSetup::JoinPath(kSavedFiltersKey, rz::FromUtf8(name));
}

// The sort order as one line of text, primary first: "{id} ASC;{id} DESC".
std::wstring SortText(const std::vector<SortItem>& sort) {
  // Items are joined by ';' only between them; an empty sort gives an empty string. The same text
  // is written as SortOrder and recomputed on load for comparison, so both sides must build it
  // here.
  std::wstring text;
  for (const SortItem& item : sort) {
    if (!text.empty()) text += L";";
    text += item.column.ToString() + (item.direction == CDBOrderSet::Ascending ? L" ASC" : L" DESC");
  }
  return text;
}

// ---- saving ---------------------------------------------------------------

void WriteShape(RegSetup& key, IDBConstraint* constraint) {
  // Composites record their Count and recurse into subkeys "0" to Count-1, the layout Children
  // reads back. Leaves record their kind, two column ids and the inclusive flag.
  key.WriteText(L"ID", constraint->GetID().ToString());
  if (auto* composite = dynamic_cast<CDBCompositeConstraint*>(constraint)) {
    key.WriteText(L"Class", L"Composite");
    key.WriteNumber(L"Count", static_cast<DWORD>(composite->GetConstraintCount()));
    for (int i = 0; i < composite->GetConstraintCount(); ++i) {
      RegSetup child = key.OpenSubkey(std::to_wstring(i));
      WriteShape(child, composite->GetConstraint(i));
    }
    return;
  }
  auto* column = dynamic_cast<CColumnConstraint*>(constraint);
  // The first cast that succeeds decides the kind, so a class derived from several of these is
  // saved as the earliest one in this chain.
  const wchar_t* kind = dynamic_cast<CDateConstraint*>(constraint)     ? L"Date"
                        : dynamic_cast<CMinMaxConstraint*>(constraint) ? L"MinMax"
                        : dynamic_cast<CRangeConstraint*>(constraint)  ? L"Range"
                        : dynamic_cast<CLikeConstraint*>(constraint)   ? L"Like"
                        : dynamic_cast<CValueConstraint*>(constraint)  ? L"Value"
                                                                       : nullptr;
  // Throwing here happens inside SaveFilter's batch before Commit, so the partial shape is never
  // committed.
  if (!column || !kind) throw std::logic_error("a filter of a kind that cannot be saved");
  const CDBColumnSet& columns = constraint->GetColumns();
  key.WriteText(L"Class", kind);
  key.WriteText(L"Column", columns.GetColumn(0)->GetID().ToString());
  // A one-column constraint writes its only column again as Group, so every leaf has a Group
  // value; on load only MinMax reads it.
  key.WriteText(L"Group", columns.GetColumn(columns.GetColumnCount() > 1 ? 1 : 0)->GetID().ToString());
  // Stored as DWORD 1 or 0; the loader treats any nonzero value as true.
  key.WriteNumber(L"Inclusive", column->GetInclusive() ? 1 : 0);
}

// ---- loading --------------------------------------------------------------

// Reads the saved shape and builds the constraints it describes, without
// writing anything to the store.
class ShapeReader {
 public:
  // Holds references only: the store, the name string, the factory and the pool must all outlive
  // the reader.
  ShapeReader(const rz::SettingsStore& store, const std::string& name,
              samplehost::SampleListingFactory& factory, ConstraintPool& pool)
      : m_store(store), m_name(name), m_factory(factory), m_pool(pool) {}

  // Every read failure goes through here, so each message names the filter, and the load stops
  // with nothing returned to the caller.
  [[noreturn]] void Damaged(const std::string& why) const {
    throw DamagedFilterError("saved filter '" + m_name + "' is damaged (" + why + "); it was not used");
  }

  // A missing value, or one stored with another type than text, is damage rather than an empty
  // string.
  std::wstring Text(const std::wstring& key, const wchar_t* name) const {
    const std::optional<rz::SettingValue> value = m_store.GetValue(key, name);
    if (!value || value->type != REG_SZ) Damaged("no text " + rz::ToUtf8(name) + " in " + rz::ToUtf8(key));
    return value->text;
  }
  // Same rule as Text: only a REG_DWORD value counts.
  DWORD Number(const std::wstring& key, const wchar_t* name) const {
    const std::optional<rz::SettingValue> value = m_store.GetValue(key, name);
    if (!value || value->type != REG_DWORD)
      Damaged("no number " + rz::ToUtf8(name) + " in " + rz::ToUtf8(key));
    return value->number;
  }

  // The children listed under `key` ("Count" and "0", "1", ...).
  std::vector<IDBConstraint*> Children(const std::wstring& key, int depth) {
    if (depth > kMaxDepth) Damaged("filters nested too deeply");
    const DWORD count = Number(key, L"Count");
    // The bound is checked before the loop, so a corrupt huge Count fails at once instead of
    // reading thousands of keys.
    if (count > kMaxChildren) Damaged("too many filters in " + rz::ToUtf8(key));
    std::vector<IDBConstraint*> children;
    for (DWORD i = 0; i < count; ++i)
      children.push_back(Constraint(RegSetup::JoinPath(key, std::to_wstring(i)), depth));
    return children;
  }

  // Filled only by MinMax leaves, three entries each, and duplicates are not removed.
  const std::vector<const CDBColumn*>& RequiredColumns() const { return m_required; }

 private:
  // An id that does not parse and an id that matches no database column are both reported as
  // damage.
  const CDBColumn* Column(const std::wstring& key, const wchar_t* name) const {
    const std::optional<CGuid> id = CGuid::Parse(Text(key, name));
    const CDBColumn* column = id ? m_factory.GetDBStruct()->GetAllColumns().GetColumn(*id) : nullptr;
    if (!column) Damaged("unknown column in " + rz::ToUtf8(key));
    return column;
  }

  IDBConstraint* Constraint(const std::wstring& key, int depth) {
    const std::optional<CGuid> id = CGuid::Parse(Text(key, L"ID"));
    // m_ids spans the whole load, so an identifier seen twice anywhere in the tree, not only among
    // siblings, is damage.
    if (!id || !m_ids.insert(*id).second) Damaged("missing or repeated identifier in " + rz::ToUtf8(key));
    const std::wstring kind = Text(key, L"Class");
    // The kind is checked before branching, because every kind not matched below falls through to
    // the MinMax path.
    static const wchar_t* const kKinds[] = {L"Composite", L"Value", L"Range", L"Like", L"Date", L"MinMax"};
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
      Damaged("unknown kind of filter '" + rz::ToUtf8(kind) + "'");
    if (kind == L"Composite") {
      auto composite = std::make_unique<CDBCompositeConstraint>(*id);
      for (IDBConstraint* child : Children(key, depth + 1)) composite->AddConstraint(child);
      // The children are pooled before their composite; the parent only holds raw pointers into
      // the pool.
      return Keep(std::move(composite));
    }
    const CDBColumn* column = Column(key, L"Column");
    // Read for every leaf, even kinds that do not pass it on, so a leaf without Inclusive is
    // damage.
    const bool inclusive = Number(key, L"Inclusive") != 0;
    // The const reference is what Shown's constructor takes; it borrows the factory.
    const samplehost::SampleListingFactory& factory = m_factory;
    if (kind == L"Value")
      return Keep(std::make_unique<Shown<CValueConstraint>>(factory, *id, column, inclusive, !inclusive));
    if (kind == L"Range")
      return Keep(std::make_unique<Shown<CRangeConstraint>>(factory, *id, column, inclusive));
    if (kind == L"Like") return Keep(std::make_unique<Shown<CLikeConstraint>>(factory, *id, column));
    if (kind == L"Date") return Keep(std::make_unique<Shown<CDateConstraint>>(factory, *id, column));
    // MinMax: first / last of each group.
    const CDBColumn* group = Column(key, L"Group");
    for (const CDBColumn* c : {m_factory.FindDBColumn(L"StudyGUID"), column, group}) m_required.push_back(c);
    return Keep(std::make_unique<CMinMaxConstraint>(*id, column, group, true, inclusive));
  }

  // Moves ownership into the pool and returns the pointer the pool now owns.
  IDBConstraint* Keep(std::unique_ptr<IDBConstraint> constraint) {
    m_pool.push_back(std::move(constraint));
    return m_pool.back().get();
  }

  const rz::SettingsStore& m_store;
  const std::string& m_name;
  samplehost::SampleListingFactory& m_factory;
  ConstraintPool& m_pool;
  // Identifiers already used in this load, shared by all levels of recursion.
  std::set<CGuid> m_ids;
  std::vector<const CDBColumn*> m_required;
};

// While it lives, the library reads the settings store, on this thread,
// through a read-only view of the same file, so that loading never writes
// defaults back, and every read sees one snapshot of it, so that a filter
// saved meanwhile is read either whole or not at all.
class ReadOnlyView {
 public:
  // Opens a second, read-only handle on the same path and makes it the thread default. Only then
  // does it take the snapshot, so every later read sees one state of the file.
  explicit ReadOnlyView(const rz::SettingsStore& store)
      : m_view(rz::SettingsStore::Open(store.Path(), rz::SettingsStore::Access::kReadOnly)),
        m_default(m_view) {
    if (!m_view->IsOpen()) CannotRead(*m_view);
    m_snapshot.emplace(*m_view);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  const rz::SettingsStore& Store() const { return *m_view; }

 private:
  std::shared_ptr<rz::SettingsStore> m_view;
  // Built from m_view, which works because m_view is declared first and so is initialised first.
  rz::SettingsStore::ThreadDefault m_default;
  std::optional<rz::SettingsStore::ReadSnapshot> m_snapshot;  // ends first
};

}  // namespace

// The length limit counts UTF-16 units after conversion: 255 passes, 256 fails. Control characters
// below 0x20 and 0x7f are rejected, and "a " fails the trim test.
void CheckFilterName(const std::string& name) {
  const std::wstring wide = rz::FromUtf8(name);
  if (wide.empty()) throw UsageError("a filter name cannot be empty");
  if (wide.size() > 255) throw UsageError("a filter name has at most 255 characters");
  for (wchar_t c : wide) {
    if (c == L'\\') throw UsageError("a filter name cannot hold '\\' ('" + name + "')");
    if (c < 0x20 || c == 0x7f) throw UsageError("a filter name cannot hold control characters");
  }
  if (rz::Trim(wide) != wide)
    throw UsageError("a filter name cannot begin or end with a blank ('" + name + "')");
}

std::vector<std::wstring> SavedFilterNames() {
  std::shared_ptr<rz::SettingsStore> store = OpenStore();
  std::vector<std::wstring> names = store->GetSubkeyNames(kSavedFiltersKey);
  // An empty list is ambiguous; CheckReadable tells "no filters yet" apart from a store that
  // cannot be read.
  if (names.empty() && !store->CheckReadable()) CannotRead(*store);
  return names;
}

void SaveFilter(const std::string& name, CDBCompositeConstraint& tree, const std::vector<SortItem>& sort,
                samplehost::SampleListingFactory& factory) {
  CheckFilterName(name);
  std::shared_ptr<rz::SettingsStore> store = OpenStore();
  const std::wstring key = FilterKey(name);
  // The store's last error is appended only when there is one.
  auto cannotWrite = [&] {
    throw std::runtime_error("cannot write the settings store " + store->Path() +
                             (store->LastError().empty() ? "" : ": " + store->LastError()));
  };
  // Checked before the batch opens, so a read-only store fails without touching anything.
  if (!store->IsWritable()) cannotWrite();
  // The whole tree is one transaction: another process saving the same name
  // at once waits for it, and a save that fails part way leaves the filter
  // saved before.
  rz::SettingsStore::WriteBatch batch(*store);
  // Deleting first removes leftovers of the earlier save, such as shape subkeys beyond the new
  // Count.
  if (!store->DeleteKey(key)) cannotWrite();

  RegSetup shape(HKEY_LOCAL_MACHINE, RegSetup::JoinPath(key, L"Shape"));
  // The top level has the same layout as a composite's children, but with no ID or Class of its
  // own.
  shape.WriteNumber(L"Count", static_cast<DWORD>(tree.GetConstraintCount()));
  for (int i = 0; i < tree.GetConstraintCount(); ++i) {
    RegSetup child = shape.OpenSubkey(std::to_wstring(i));
    WriteShape(child, tree.GetConstraint(i));
  }
  tree.Save(RegSetup::JoinPath(key, L"Tree"));

  // The order set keeps database logical columns only, as the lister does.
  CDBOrderSet order;
  // Going in reverse with toggles that put each column in front leaves the first item primary: [A,
  // B] toggles B, then A. Columns that are not database logical columns are dropped.
  for (auto it = sort.rbegin(); it != sort.rend(); ++it) {
    if (auto* column = dynamic_cast<CDBLogicColumn*>(factory.GetLogicColumns().GetColumn(it->column)))
      order.ToggleSortOrder(column, it->direction);
  }
  order.Save(RegSetup::JoinPath(key, L"Sort"));
  // What the order set actually holds, so the SortOrder text matches what Load will read back even
  // when columns were dropped.
  std::vector<SortItem> kept;
  for (const CDBOrderSet::SortCondition& c : order.GetConditions())
    kept.push_back({c.column->GetID(), c.direction});

  // Written last: a save that did not finish reads as damaged.
  RegSetup top(HKEY_LOCAL_MACHINE, key);
  top.WriteText(L"SortOrder", SortText(kept));
  const std::wstring condition = tree.FormatWHERECondition();
  top.WriteText(L"Condition", condition);
  // Reads Condition back through the store before committing; a mismatch or a failed Commit aborts
  // the whole batch.
  const std::optional<rz::SettingValue> written = store->GetValue(key, L"Condition");
  if (!written || written->text != condition || !batch.Commit()) cannotWrite();
}

LoadedFilter LoadFilter(const std::string& name, samplehost::SampleListingFactory& factory,
                        ConstraintPool& pool) {
  CheckFilterName(name);
  // Everything is read through the view, from one snapshot.
  ReadOnlyView view(*OpenStore());
  const rz::SettingsStore& store = view.Store();
  const std::wstring key = FilterKey(name);
  if (!store.KeyExists(key)) {
    // An absent key in an unreadable store is reported as a read failure, not as an unknown name.
    if (!store.CheckReadable()) CannotRead(store);
    throw UsageError("no saved filter named '" + name + "' (--list-filters shows the saved names)");
  }

  ShapeReader reader(store, name, factory, pool);
  // Both texts are written last, so a save that never finished lacks them and is rejected here
  // first.
  const std::wstring condition = reader.Text(key, L"Condition");
  const std::wstring sortText = reader.Text(key, L"SortOrder");
  const std::wstring treeKey = RegSetup::JoinPath(key, L"Tree");
  if (!store.KeyExists(treeKey)) reader.Damaged("no Tree key");

  LoadedFilter loaded;
  // The top composite gets a fresh identifier; only the constraints below it keep saved ones.
  auto tree = std::make_unique<CDBCompositeConstraint>(CGuid::Create());
  for (IDBConstraint* child : reader.Children(RegSetup::JoinPath(key, L"Shape"), 0))
    tree->AddConstraint(child);
  loaded.tree = tree.get();
  pool.push_back(std::move(tree));
  loaded.requiredColumns = reader.RequiredColumns();

  CDBOrderSet order;
  // The state is loaded only after Shape has built the constraints that receive it.
  loaded.tree->Load(treeKey);
  order.Load(RegSetup::JoinPath(key, L"Sort"), factory.GetLogicColumns());
  // The rendered WHERE text must match the saved one exactly, or the filter is treated as damaged.
  if (loaded.tree->FormatWHERECondition() != condition)
    reader.Damaged("the filter does not read back as saved");
  for (const CDBOrderSet::SortCondition& c : order.GetConditions())
    loaded.sort.push_back({c.column->GetID(), c.direction});
  // A saved sort column that the factory no longer lists as a logical column drops out of the
  // order, changing the text, so it is damaged.
  if (SortText(loaded.sort) != sortText) reader.Damaged("the sort order does not read back as saved");
  return loaded;
}

}  // namespace rzhost
