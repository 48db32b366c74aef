// CSQLHelper::GetConnection: its log lines, the conversion of failures, the
// impersonation around the opening, and that no password escapes into a log
// line, an error text or the lister's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "RIZavazo/data/SQLHelper.h"
#include "apps/list/Runner.h"
#include "apps/samplehost/SampleDatabase.h"
#include "platform/logging/Log.h"
#include "platform/security/IntegratedSecurityImpersonator.h"
#include "platform/text/WString.h"
#include "tests/credentials/CredentialsFixture.h"
#ifdef RZ_TEST_WITH_ODBC
#include "tests/odbc/OdbcTestSupport.h"
#endif

namespace {

// One captured log line, kept whole so a test can match the component, level and text together
// after the call.
struct Line {
  std::wstring component;
  uint32_t level;
  std::wstring text;
};

// Every log component at its widest mask, lines collected.
class GetConnectionTest : public CredentialsTest {
 protected:
  // The base fixture runs first so the store path and settings exist before any open; then every
  // component's lines at every level go into the vector.
  void SetUp() override {
    CredentialsTest::SetUp();
#ifdef RZ_TEST_WITH_ODBC
    // The driver manager reads its driver list once, at its first use: set it up before.
    static const std::wstring registered = odbc_test::NewDatabase();
#endif
    // The lambda holds this, so TearDown replaces it with an empty sink before the fixture is
    // destroyed.
    CMVLogManager::SetSink(
        [this](const std::wstring& component, uint32_t level, const char*, int, const std::wstring& text) {
          lines.push_back({component, level, text});
        });
    // Every bit of the mask on "*" means both the level-1 and level-2 lines checked below are
    // captured for any component.
    CMVLogManager::SetMask(L"*", 0xFFFFFFFFu);
    CMVLogManager::SetEnabled(true);
  }
  // Reverse order of SetUp: logging is detached and restored from the environment before the base
  // fixture deletes the temporary folder and resets the caches.
  void TearDown() override {
    CMVLogManager::SetSink({});
    CMVLogManager::ReloadFromEnvironment();
    CredentialsTest::TearDown();
  }
  // All three fields must be equal; a line at another level or with extra text does not count.
  bool HasLine(const std::wstring& component, uint32_t level, const std::wstring& text) const {
    for (const Line& l : lines)
      if (l.component == component && l.level == level && l.text == text) return true;
    return false;
  }
  // Each line is checked on its own so a failure prints the very text that holds the marker.
  void ExpectNoSecretLogged() const {
    for (const Line& l : lines) EXPECT_EQ(l.text.find(L"SECRET"), std::wstring::npos) << rz::ToUtf8(l.text);
  }
  std::vector<Line> lines;
};

// A SQLite string without an integrated marker opens with client cursors, logs the call at level 1
// and leaves no impersonation active.
TEST_F(GetConnectionTest, OpensSqliteAndLogsTheCall) {
  const std::string db = m_dir + "/plain.db";
  ado::ConnectionPtr connection =
      CSQLHelper::GetConnection(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(db));
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->GetState(), ado::adStateOpen);
  EXPECT_EQ(connection->GetCursorLocation(), ado::adUseClient);
  EXPECT_TRUE(HasLine(L"MVDB_RIZAVAZO_SQLHELPER", 1, L"CSQLHelper::GetConnection"));
  EXPECT_EQ(rz::CurrentImpersonation(), nullptr);
}

// Three ways to fail: an unknown driver with integrated security, a driver given an explicit PWD
// holding the marker, and a SQLite file in a missing folder. Each must become InvalidConnection,
// log its error description, end any impersonation and show the password nowhere.
TEST_F(GetConnectionTest, FailureToOpenIsAnInvalidConnectionAndLeaksNoPassword) {
  WriteStore(kSampleStore);
  const std::wstring strings[] = {
      L"Driver={No Such Driver};Server=DB1;Trusted_Connection=yes;",
      L"Driver={FreeTDS};Server=DB1;Trusted_Connection=yes;PWD=GivenSECRET;",
      L"Provider=SQLite;Data Source=" + rz::FromUtf8(m_dir) + L"/missing/dir/x.db",
  };
  for (const std::wstring& text : strings) {
    SCOPED_TRACE(rz::ToUtf8(text));
    // Cleared per string so the checks below see only this call's lines.
    lines.clear();
    try {
      CSQLHelper::GetConnection(text);
      // Reached only if GetConnection returned instead of throwing.
      ADD_FAILURE() << "opened";
    } catch (const CSQLHelper::CSQLException& e) {
      EXPECT_EQ(e.GetType(), CSQLHelper::InvalidConnection);
      EXPECT_EQ(e.ToString().find(L"SECRET"), std::wstring::npos) << rz::ToUtf8(e.ToString());
      EXPECT_TRUE(HasLine(L"MVDB_RIZAVAZO_SQLHELPER", 1,
                          rz::Format(L"CSQLHelper::GetConnection failed: %s", e.GetError().Description())));
    }
    EXPECT_EQ(rz::CurrentImpersonation(), nullptr);  // the impersonation ended with the call
    ExpectNoSecretLogged();
  }
  // The integrated strings impersonated the stored account while opening.
  lines.clear();
  // The first string is run alone again: its level-2 line shows DB1's stored (INTSEC) account was
  // set and impersonation began before the open failed.
  EXPECT_THROW(CSQLHelper::GetConnection(strings[0]), CSQLHelper::CSQLException);
  EXPECT_TRUE(HasLine(L"MVDB_RIZAVAZO", 2,
                      L"CSQLHelper::GetConnection - impersonator.IsValid() = 'true', "
                      L"impersonator.IsImpersonating() = 'true'"));
}

// Trusted_Connection without Server or Data Source gives an empty server name; this is logged
// before the unknown driver makes the open fail.
TEST_F(GetConnectionTest, EmptyServerNameIsLogged) {
  WriteStore(kSampleStore);
  EXPECT_THROW(CSQLHelper::GetConnection(L"Driver={No Such Driver};Trusted_Connection=yes;"),
               CSQLHelper::CSQLException);
  EXPECT_TRUE(HasLine(L"MVDB_RIZAVAZO", 2, L"CSQLHelper::GetConnection - got the empty server name"));
  ExpectNoSecretLogged();
}

// The lister runs end to end with an integrated string and with an explicit PWD; both must exit
// with failure, report "cannot open ", and leave the marker out of both streams and the log.
TEST_F(GetConnectionTest, ListerOutputCarriesNoPassword) {
  WriteStore(kSampleStore);
  for (const char* connect : {"Driver={FreeTDS};Server=DB1;Trusted_Connection=yes;",
                              "Driver={No Such Driver};Server=DB9;UID=u;PWD=GivenSECRET;"}) {
    SCOPED_TRACE(connect);
    std::ostringstream out, err;
    const char* argv[] = {"rizavazo-list", "--connect", connect};
    EXPECT_EQ(rzlist::Main(3, argv, out, err), rzhost::kExitFailure);
    EXPECT_EQ(out.str().find("SECRET"), std::string::npos) << out.str();
    EXPECT_EQ(err.str().find("SECRET"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("cannot open "), std::string::npos) << err.str();
  }
  ExpectNoSecretLogged();
}

#ifdef RZ_TEST_WITH_ODBC
// Needs an installed ODBC driver; the database string already ends in ';', so Server and
// Trusted_Connection are appended directly.
TEST_F(GetConnectionTest, OdbcConnectionOpensUnderImpersonation) {
  if (!odbc_test::DriverAvailable()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  WriteStore(kSampleStore);
  const std::wstring database = odbc_test::NewDatabase();  // "Driver={SQLite3 Test};Database=...;"
  ado::ConnectionPtr connection;
  try {
    connection = CSQLHelper::GetConnection(database + L"Server=DB1;Trusted_Connection=yes;");
  } catch (const CSQLHelper::CSQLException& e) {
    FAIL() << rz::ToUtf8(e.ToString());
  }
  ASSERT_EQ(connection->GetState(), ado::adStateOpen);
  EXPECT_TRUE(HasLine(L"MVDB_RIZAVAZO", 2,
                      L"CSQLHelper::GetConnection - impersonator.IsValid() = 'true', "
                      L"impersonator.IsImpersonating() = 'true'"));
  // The connection still runs a query, and the check after it shows no impersonation remains once
  // GetConnection has returned.
  EXPECT_EQ(CSQLHelper::ExecuteGetCount(connection, L"SELECT 7", nullptr), 7);
  EXPECT_EQ(rz::CurrentImpersonation(), nullptr);
  ExpectNoSecretLogged();
}
#endif

}  // namespace

namespace {

// No fixture here: an impersonator is invalid and cannot start until it has credentials, acts only
// on its own thread, and stops when the closing brace destroys it.
TEST(Impersonator, ValidOnceItHasAnAccountAndEndsWithItsLife) {
  {
    CCXIntegratedSecurityImpersonator impersonator(true);
    EXPECT_FALSE(impersonator.IsValid());
    EXPECT_FALSE(impersonator.ImpersonateNow(false));
    impersonator.SetCredentials(L"svc", L"CORP", L"pw");
    ASSERT_TRUE(impersonator.IsValid());
    ASSERT_TRUE(impersonator.ImpersonateNow(false));
    EXPECT_TRUE(impersonator.IsImpersonating());
    const rz::ImpersonatedAccount* current = rz::CurrentImpersonation();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->domain + L"\\" + current->user, L"CORP\\svc");
    // Another thread does not impersonate; a second impersonator here cannot start.
    std::thread([] { EXPECT_EQ(rz::CurrentImpersonation(), nullptr); }).join();
    // While the first impersonation is active on this thread, a second impersonator with
    // credentials cannot start.
    CCXIntegratedSecurityImpersonator second(true);
    second.SetCredentials(L"other", L"CORP", L"");
    EXPECT_FALSE(second.ImpersonateNow(false));
  }
  EXPECT_EQ(rz::CurrentImpersonation(), nullptr);
}

// A section named after the SQLite file's path gives the lookup an (INTSEC) account, so the
// impersonator is logged as active, yet the SQLite open still succeeds.
TEST_F(GetConnectionTest, SqliteIgnoresTheImpersonation) {
  const std::string db = m_dir + "/integrated.db";
  WriteStore(std::string(kSampleStore) + "[server " + db +
             "]\ntouchpoint = yes\n(INTSEC) account = CORP\\svc\n");
  ado::ConnectionPtr connection =
      CSQLHelper::GetConnection(L"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + rz::FromUtf8(db) +
                                L";Integrated Security=SSPI;");
  EXPECT_EQ(connection->GetState(), ado::adStateOpen);
  EXPECT_TRUE(HasLine(L"MVDB_RIZAVAZO", 2,
                      L"CSQLHelper::GetConnection - impersonator.IsValid() = 'true', "
                      L"impersonator.IsImpersonating() = 'true'"));
  ExpectNoSecretLogged();
}

}  // namespace
