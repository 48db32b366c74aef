// Shared by the listing benchmarks: the generated databases and a raw
// statement runner.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rzbench {

// Sizes to run ("10000,100000,1000000", or RIZAVAZO_BENCH_SIZES).
std::vector<int64_t> Sizes();
// The database of `studies` studies (seed 1), generated on first use.
std::string Database(int64_t studies);
// Runs `sql` (one or more statements) on `db`: every statement to its end,
// except that the last one stops after `lastRows` rows when it is not negative.
void StepAll(sqlite3* db, const std::string& sql, int lastRows);
// Registers the benchmarks of the listings users run (UserListingBench.cpp).
void RegisterUserListings();

}  // namespace rzbench
