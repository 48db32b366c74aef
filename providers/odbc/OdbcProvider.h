// The ODBC provider of the data-access seam: SQL Server (or any ODBC data
// source) through the unixODBC driver manager.
//
// Connection strings with a Driver=, DSN= or Server= keyword select it; the
// string goes to SQLDriverConnect unchanged (user and password given to Open
// are added as UID and PWD). The library's SQL is sent as written. Results are
// static cursors read in blocks with SQLFetchScroll(SQL_FETCH_ABSOLUTE), so a
// large listing is never copied whole to the client; a driver without static
// cursors is read forward on demand instead (Capabilities::scrollable false),
// and so is a result the driver could not give a static cursor (for example
// the last select of a batch on SQL Server). Updates of an updatable result
// are written with an UPDATE of the base table by its primary key columns.
//
// A static object in OdbcProvider.cpp registers one provider with default
// options; tests may create more with other options and use them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RIZavazo/data/ado/Provider.h"

namespace odbc_provider {

struct OdbcOptions {
  // Rows per block fetch (SQL_ATTR_ROW_ARRAY_SIZE) of scrollable results.
  size_t blockRows = 64;
  // Ignore the driver's static cursors and read every result forward.
  bool forwardOnly = false;
  // Update without a transaction of its own, as for drivers whose commit
  // closes open cursors (counting the matching rows first instead).
  bool noUpdateTransactions = false;
  // Act as a driver whose connection carries one active result at a time
  // (Capabilities::multipleActiveResults false), whatever the driver says.
  bool singleActiveResult = false;
};

class OdbcProvider : public ado::provider::IProvider {
 public:
  explicit OdbcProvider(OdbcOptions options = {}) : m_options(options) {}

  std::wstring Name() const override { return L"ODBC"; }
  // True for strings with a Driver=, DSN= or Server= keyword.
  bool Accepts(const std::wstring& connectionString) const override;
  std::unique_ptr<ado::provider::IConnection> Open(const std::wstring& connectionString, const std::wstring& user,
                                                   const std::wstring& password) override;

 private:
  OdbcOptions m_options;
};

// Rows delivered by the driver to this provider's cursors since the process
// started; tests use it to see that a result is read block by block.
uint64_t RowsFetchedFromDriver();

// Results of this provider's cursors still open on their connection right now.
int64_t OpenResults();

}  // namespace odbc_provider
