// Shared by the listing benchmarks: the generated databases, the filtered
// listing they measure, and a raw statement runner.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Filter.h"
#include "apps/samplehost/SampleHost.h"
#include "bench/support/UserListings.h"

namespace rzbench {

// The database of `studies` studies (seed 1), generated on first use.
std::string Database(int64_t studies);
// Runs `sql` (one or more statements) on `db`: every statement to its end,
// except that the last one stops after `lastRows` rows when it is not negative.
void StepAll(sqlite3* db, const std::string& sql, int lastRows);
// A listing of studies joined to their patients (no custom-field column),
// filtered, sorted on three columns with the indexed CreationTime first; not
// refreshed yet.
struct FilteredListing {
  explicit FilteredListing(const std::string& path) : provider(path) {
    factory.SetDataProvider(&lister);
    lister.SetFactory(&factory);
    lister.SetConnectionProvider(&provider);
    CRIZavazo::GuidSet columns;
    for (const wchar_t* name : {L"LastName", L"FirstName", L"BirthDate", L"CreationTime", L"StudyName",
                                L"StudyType", L"StudyGroup", L"Reviewer"})
      columns.insert(*factory.LogicColumnId(name));
    lister.SetColumns(columns);
    lister.SetRequiredDatabaseColumns({factory.FindDBColumn(L"StudyGUID")->GetID()});
    for (const char* filter : {"StudyGroup=1,2,3", "CreationTime@2012-01-01..", "Reviewer!=dr.ito"})
      factory.GetConstraints()->AddConstraint(
          rzhost::BuildFilter(rzhost::ParseFilter(filter), factory, pool));
    // Toggled last to first: CreationTime ends up primary.
    lister.ToggleSortOrder(*factory.LogicColumnId(L"StudyName"), CDBOrderSet::Ascending);
    lister.ToggleSortOrder(*factory.LogicColumnId(L"LastName"), CDBOrderSet::Ascending);
    lister.ToggleSortOrder(*factory.LogicColumnId(L"CreationTime"), CDBOrderSet::Descending);
  }
  ~FilteredListing() { factory.SetDataProvider(nullptr); }
  FilteredListing(const FilteredListing&) = delete;
  FilteredListing& operator=(const FilteredListing&) = delete;

  rzhost::ConstraintPool pool;
  samplehost::SampleListingFactory factory;
  samplehost::SampleConnectionProvider provider;
  CRIZavazo lister;
};

// Registers the benchmarks of the listings users run (UserListingBench.cpp).
void RegisterUserListings();

}  // namespace rzbench
