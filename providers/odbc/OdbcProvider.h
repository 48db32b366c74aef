// The ODBC provider of the data-access seam: SQL Server (or any ODBC data
// source) through the unixODBC driver manager.
//
// Connection strings with a Driver=, DSN= or Server= keyword select it; the
// string goes to SQLDriverConnect as written, without the seam's own keys
// (Connect Timeout, Command Timeout; see ConnectionString::Timeouts), and
// with the user and password given to Open added as UID and PWD. The
// library's SQL is sent as written. Results are static cursors read in
// blocks sized from the recordset's cache, forward where one block follows
// the last and absolutely only for a jump, so a large listing is never
// copied whole to the client (OdbcCursor.h says what the driver's answers
// are checked for); a driver without static cursors is read forward on
// demand instead (Capabilities::scrollable false), and so is a result the
// driver could not give a static cursor (for example the last select of a
// batch on SQL Server). Updates of an updatable result are written with an
// UPDATE of the base table by its primary key columns. Explicit transactions
// (Connection::BeginTrans, where the driver reports SQL_TXN_CAPABLE) switch
// the connection to manual commit until the commit or rollback; updates
// through a cursor then write inside that transaction.
//
// Every driver call of a connection runs on a thread of that connection,
// within the connection's timeouts, and IConnection::Cancel stops the call
// that runs (OdbcSession.h): a server that stops answering costs the caller
// the timeout, never a call that does not come back. Errors: a lost
// connection (SQLSTATE 08xxx, a server that shut down, a dead connection)
// is errors::ConnectionLost, a timeout errors::TimedOut, a cancel
// errors::Cancelled. Capabilities::batches is true only when the driver runs
// two statements of one prepared text (checked once per connection).
//
// A static object in OdbcProvider.cpp registers one provider with default
// options; tests may create more with other options and use them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RIZavazo/data/ado/Provider.h"
#include "platform/security/IntegratedSecurityImpersonator.h"

namespace odbc_provider {

struct OdbcOptions {
  // The most rows one block fetch (SQL_ATTR_ROW_ARRAY_SIZE) asks for; a
  // block is as large as the caller asks, up to this.
  size_t blockRows = 1024;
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
  std::unique_ptr<ado::provider::IConnection> Open(const std::wstring& connectionString,
                                                   const std::wstring& user,
                                                   const std::wstring& password) override;

 private:
  OdbcOptions m_options;
};

// The connection string Open hands to the driver manager. `user` and
// `password` are appended as UID and PWD. When `account` is given (the
// calling thread impersonates a domain account), the string asks for that
// account instead of any login it names: the integrated-security keywords
// (Trusted_Connection, Integrated Security) and any UID, PWD, User ID,
// Password or Authentication are dropped, and
//  - Microsoft's driver (Driver= names "ODBC Driver .. for SQL Server" or
//    msodbcsql) gets Trusted_Connection=yes: on Linux it logs domain
//    accounts on with Kerberos only, from the ticket of that account in the
//    credentials cache, and takes no domain password in the string;
//  - every other driver (FreeTDS, a DSN) gets UID=DOMAIN\user;PWD=password,
//    FreeTDS's form for a Windows domain login (NTLM).
// The result holds secrets: never log or show it.
std::wstring DriverConnectionString(const std::wstring& connectionString, const std::wstring& user,
                                    const std::wstring& password, const rz::ImpersonatedAccount* account);

// Rows delivered by the driver to this provider's cursors since the process
// started; tests use it to see that a result is read block by block.
uint64_t RowsFetchedFromDriver();

// Results of this provider's cursors still open on their connection right now.
int64_t OpenResults();

// Threads of this provider's connections that have not ended yet, those of
// connections given up included (a test waits for them before its process
// ends).
int LiveSessionThreads();

}  // namespace odbc_provider
