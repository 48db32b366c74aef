// The listings users run with rizavazo-list, for the benchmarks that measure
// them on each kind of database (bench/listing on SQLite, bench/postgresql
// on a server), and the sizes those benchmarks run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RIZavazo/listing/RIZavazo.h"
#include "apps/host/Filter.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleHost.h"

namespace rzbench {

// Sizes to run: RIZAVAZO_BENCH_SIZES ("10000,100000"), else `defaults`.
std::vector<int64_t> Sizes(const char* defaults = "10000,100000,1000000");

// Rows rizavazo-list prints.
constexpr int kScreen = 20;

// One listing as a user asks for it on the command line.
struct ListingSpec {
  const char* name;
  std::vector<const char*> filters;                 // --filter
  std::vector<std::pair<const char*, bool>> sorts;  // --sort, primary first: column, descending
  double pageAt = 0;                                // --from, as a share of the rows
  bool find = false;                                // --find the study at pageAt
  bool any = false;                                 // --any
};

// default (no filter), cf-filter (Diagnosis~epi), three-sort (LastName~o,
// CreationTime desc, LastName, FirstName), deep-page (60% down by
// CreationTime), find (the study 60% down), deep-page-desc (60% down by
// CreationTime descending), cf-equal (Diagnosis=Epilepsy), last
// (last:CreationTime, the latest study of each patient), any (--any
// Diagnosis~epi StudyGroup=1..3).
const std::vector<ListingSpec>& UserListingSpecs();
// The one named so; throws std::out_of_range for another name.
const ListingSpec& UserListingSpecNamed(std::string_view name);

// A listing set up as rizavazo-list sets it up (its default columns,
// Diagnosis included, the filters and the sorts) on the database of
// `connectionString`; not refreshed yet. Owns its lister, factory and
// connection.
struct UserListing {
  UserListing(const std::wstring& connectionString, const ListingSpec& spec);
  ~UserListing() { factory.SetDataProvider(nullptr); }
  UserListing(const UserListing&) = delete;
  UserListing& operator=(const UserListing&) = delete;

  // Reads the columns of the rows [first, first + kScreen) as the CLI prints
  // them, as far as the listing goes; the number of rows read.
  int ReadScreen(int64_t first);

  rzhost::ConstraintPool pool;
  samplehost::SampleListingFactory factory;
  rzhost::ConnectionStringProvider provider;
  CRIZavazo lister;
  std::vector<NMarvoCom::CGuid> columns;
  const CDBColumn* studyKey = nullptr;
};

}  // namespace rzbench
