/*
 * Builds listings for the benchmarks. Sizes turns RIZAVAZO_BENCH_SIZES, or the given defaults,
 * into row counts. UserListingSpecs holds a fixed catalogue of command-line listings, and
 * UserListingSpecNamed looks one up by name. A UserListing turns one spec into a configured
 * lister: six default columns, the base required columns plus those its filters need, and its
 * sorts. The caller refreshes the lister before calling ReadScreen.
 */
#include "bench/support/UserListings.h"

#include <cstdlib>
#include <stdexcept>

#include "apps/host/SavedFilters.h"
#include "platform/text/WString.h"

namespace rzbench {

std::vector<int64_t> Sizes(const char* defaults) {
  const char* text = std::getenv("RIZAVAZO_BENCH_SIZES");
  // An unset or empty variable falls back to defaults. "10000,,abc,-5,200" yields 10000 and 200,
  // because atoll gives 0 for an empty or non-numeric piece and counts below 1 are dropped.
  std::string list = text && *text ? text : defaults;
  std::vector<int64_t> sizes;
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const int64_t n = std::atoll(list.substr(start, comma - start).c_str());
    if (n > 0) sizes.push_back(n);
    start = comma + 1;
  }
  return sizes;
}

const std::vector<ListingSpec>& UserListingSpecs() {
  // Built once, on first call. Fields are given by position (name, filters, sorts, pageAt, find,
  // any), so the "any" entry spells out 0 and false only to reach its last field.
  static const std::vector<ListingSpec> specs = {
      {"default", {}, {}},
      {"cf-filter", {"Diagnosis~epi"}, {}},
      {"three-sort", {"LastName~o"}, {{"CreationTime", true}, {"LastName", false}, {"FirstName", false}}},
      {"deep-page", {}, {{"CreationTime", false}}, 0.6},
      {"find", {}, {}, 0.6, true},
      {"deep-page-desc", {}, {{"CreationTime", true}}, 0.6},
      {"cf-equal", {"Diagnosis=Epilepsy"}, {}},
      {"last", {"last:CreationTime"}, {}},
      {"any", {"Diagnosis~epi", "StudyGroup=1..3"}, {}, 0, false, true},
  };
  return specs;
}

const ListingSpec& UserListingSpecNamed(std::string_view name) {
  for (const ListingSpec& spec : UserListingSpecs())
    if (name == spec.name) return spec;
  // The search compares the whole name and stops at the first match.
  throw std::out_of_range("no user listing " + std::string(name));
}

UserListing::UserListing(const std::wstring& connectionString, const ListingSpec& spec)
    : provider(connectionString) {
  for (const wchar_t* name :
       {L"LastName", L"FirstName", L"BirthDate", L"CreationTime", L"StudyType", L"Diagnosis"})
    columns.push_back(*factory.LogicColumnId(name));
  CRIZavazo::GuidSet required = rzhost::BaseRequiredColumns(factory);
  if (!spec.filters.empty()) {
    const rzhost::BuiltFilters built = rzhost::BuildFilters(
        std::vector<std::string>(spec.filters.begin(), spec.filters.end()), spec.any, factory, pool);
    rzhost::AdoptTree(*factory.GetConstraints(), *built.tree);
    // Each column a filter needs joins the required set handed to ConfigureLister, shown or not.
    for (const CDBColumn* column : built.requiredColumns) required.insert(column->GetID());
  }
  std::vector<rzhost::SortItem> sort;
  for (const auto& [column, descending] : spec.sorts)
    sort.push_back({*factory.LogicColumnId(rz::FromUtf8(column)),
                    descending ? CDBOrderSet::Descending : CDBOrderSet::Ascending});
  rzhost::ConfigureLister(lister, factory, provider, columns, required, sort);
  studyKey = factory.FindDBColumn(L"StudyGUID");
}

int UserListing::ReadScreen(int64_t first) {
  int read = 0;
  for (int64_t row = first; row < first + kScreen; ++row) {
    lister.Seek(static_cast<int>(row));
    // If rows 20 to 24 exist and the seek to row 25 does not land on 25, then ReadScreen(20)
    // returns 5.
    if (lister.GetCurrentRow() != row) break;  // past the last row
    rzhost::ReadRow(lister, columns);
    ++read;
  }
  return read;
}

}  // namespace rzbench
