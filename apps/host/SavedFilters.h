// Named filters of rizavazo-list in the settings store.
//
// A saved filter keeps the filter tree and the sort order of a listing under
// <kSavedFiltersKey>\<name>:
//
//   Shape\          how the tree is built, which the constraints themselves do
//                   not store: per constraint "ID" (its identifier), "Class"
//                   (Composite, Value, Range, Like, Date, MinMax), "Column" and
//                   "Group" (database column identifiers), "Inclusive"; a
//                   composite's children in the subkeys "0", "1", ... with
//                   "Count". The top level is a list of the same form.
//   Tree\           the constraints' own state, as the user composite saves it
//   Sort\           the sort order, as the lister saves it; "SortCount" beside it
//   "Condition"     the WHERE text of the tree, written last
//
// Saving writes the whole filter in one transaction of the store: two saves
// of one name at once leave one of them whole. Loading builds the tree from
// Shape, loads Tree into it through a read-only view of the store, all from
// one snapshot (nothing is written back), and accepts it only when it
// renders the saved Condition and the whole sort order came back; anything
// else is a damaged filter and nothing of it is used.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "RIZavazo/constraints/DBConstraint.h"
#include "RIZavazo/listing/DBOrderSet.h"
#include "apps/host/Filter.h"

namespace samplehost {
class SampleListingFactory;
}

namespace rzhost {

// Where the saved filters live, below the machine root.
extern const wchar_t kSavedFiltersKey[];

// A saved filter that cannot be used: a part is missing or does not read
// back as it was saved. what() says which filter and why.
class DamagedFilterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One sort condition: a logical column and its direction.
struct SortItem {
  NMarvoCom::CGuid column;
  CDBOrderSet::SortDirection direction;
  bool operator==(const SortItem&) const = default;
};

struct LoadedFilter {
  // The loaded tree (in the pool); its children go into the listing's user
  // constraints, with its operator.
  CDBCompositeConstraint* tree = nullptr;
  std::vector<SortItem> sort;                     // primary first
  std::vector<const CDBColumn*> requiredColumns;  // what first/last filters look at
};

// Throws UsageError unless `name` can name a saved filter: 1 to 255
// characters, no "\", no control characters, no blanks at either end.
void CheckFilterName(const std::string& name);

// The names of the saved filters, ordered without regard to case. Throws
// std::runtime_error ("cannot read the settings store ...") when the store
// cannot be read.
std::vector<std::wstring> SavedFilterNames();

// Saves `tree` (the listing's user constraints) and `sort` (primary first)
// under `name`, replacing a filter saved earlier under it. Throws
// std::runtime_error when the store cannot be written; nothing of the save
// is then stored.
void SaveFilter(const std::string& name, CDBCompositeConstraint& tree, const std::vector<SortItem>& sort,
                samplehost::SampleListingFactory& factory);

// Loads the filter saved under `name`; the constraints made are kept in
// `pool`. Throws UsageError when there is no such filter, DamagedFilterError
// when it is damaged, std::runtime_error ("cannot read the settings store
// ...") when the store cannot be read.
LoadedFilter LoadFilter(const std::string& name, samplehost::SampleListingFactory& factory,
                        ConstraintPool& pool);

}  // namespace rzhost
