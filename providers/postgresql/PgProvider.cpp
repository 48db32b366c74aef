#include "providers/postgresql/PgProvider.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>

#include "RIZavazo/data/ado/ConnectionString.h"
#include "platform/com/ComError.h"
#include "platform/text/WString.h"
#include "providers/postgresql/PgCursor.h"
#include "providers/postgresql/dialect/PgDialect.h"

namespace pg_provider {

namespace {

// The connection string's names for libpq's keywords.
struct KeyName {
  const wchar_t* key;
  const char* keyword;
};
constexpr KeyName kAliases[] = {
    {L"host", "host"},
    {L"server", "host"},
    {L"data source", "host"},
    {L"port", "port"},
    {L"database", "dbname"},
    {L"initial catalog", "dbname"},
    {L"user id", "user"},
    {L"uid", "user"},
    {L"user", "user"},
    {L"password", "password"},
    {L"pwd", "password"},
    {L"service", "service"},
    {L"application name", "application_name"},
};
// libpq's own keywords that a connection string may give as they are.
constexpr const char* kLibpqKeywords[] = {
    "host",
    "hostaddr",
    "port",
    "dbname",
    "user",
    "password",
    "passfile",
    "service",
    "options",
    "application_name",
    "sslmode",
    "sslrootcert",
    "sslcert",
    "sslkey",
    "sslcrl",
    "sslpassword",
    "sslcompression",
    "gssencmode",
    "krbsrvname",
    "channel_binding",
    "require_auth",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "target_session_attrs",
    "load_balance_hosts",
};

// Whether the statement names one of `temporary` (the connection's
// temporary tables) or a #temporary table of the bridge's.
bool NamesTemporaryTable(const pg_dialect::Statement& statement, const std::set<std::string>& temporary) {
  return std::any_of(statement.names.begin(), statement.names.end(),
                     [&](const std::string& name) { return name.starts_with('#') || temporary.count(name); });
}

// A statement that may take a lock that waits for the read connections'
// transactions, on tables that are not this connection's #temporary ones.
bool MayWaitForReaders(const pg_dialect::Statement& statement) {
  return statement.locks && std::none_of(statement.names.begin(), statement.names.end(),
                                         [](const std::string& name) { return name.starts_with('#'); });
}

class PgStatement : public ado::provider::IStatement {
 public:
  PgStatement(std::wstring sql, std::shared_ptr<ConnectionInfo> info)
      : m_sql(std::move(sql)), m_info(std::move(info)) {}

  std::unique_ptr<ado::provider::ICursor> Execute(const std::vector<ado::provider::ParamBinding>& params,
                                                  bool updatable, long* rowsAffected) override {
    PgSession& session = *m_info->session;
    const std::vector<pg_dialect::Statement> statements = pg_dialect::Translate(m_sql, &m_info->catalog);
    std::string text;
    for (const pg_dialect::Statement& s : statements) text += (text.empty() ? "" : ";\n") + s.sql;
    ado::provider::NotifyStatement(m_sql, rz::FromUtf8(text));

    // The last query is the result; earlier ones run for their effects.
    int lastQuery = -1;
    for (size_t i = 0; i < statements.size(); ++i)
      if (statements[i].query) lastQuery = static_cast<int>(i);
    std::unique_ptr<ado::provider::ICursor> cursor;
    long affected = -1;
    for (size_t i = 0; i < statements.size(); ++i) {
      const pg_dialect::Statement& statement = statements[i];
      std::vector<Param> bound;
      for (int p = 0; p < statement.parameterCount; ++p) {
        const size_t index = static_cast<size_t>(statement.firstParameter) + static_cast<size_t>(p);
        if (statement.firstParameter < 0 || index >= params.size())
          throw _com_error(adErrInvalidArgument,
                           L"PostgreSQL: the statement has more parameters than were given");
        bound.push_back(ParamFromBinding(params[index]));
      }
      if (static_cast<int>(i) == lastQuery) {
        if (OnReader(statement)) {
          try {
            cursor = PgCursor::OnReader(m_info, statement, bound, updatable);
            if (cursor) continue;
          } catch (const _com_error& e) {
            // A query that writes (through a function) runs where its writes
            // last, and one that reads a temporary table through a function
            // where the table is.
            const std::wstring text(e.Description());
            const bool writes = text.find(L"(SQLSTATE 25006)") != std::wstring::npos;
            const bool temporary = text.find(L"(SQLSTATE 42P01)") != std::wstring::npos &&
                                   m_info->temporaryTables && !m_info->temporaryTables->empty();
            if (!writes && !temporary) throw;
          }
        }
        cursor = session.Statement([&] {
          const std::string name = session.NextCursorName();
          session.Exec(L"executing a statement",
                       "DECLARE " + name + " SCROLL CURSOR WITH HOLD FOR " + statement.sql, bound);
          return std::make_unique<PgCursor>(m_info, name, updatable);
        });
        continue;
      }
      // What only this connection sees leaves the scope's snapshot as the
      // read connections have it.
      if (session.CurrentBlock() == PgSession::Block::kSnapshot && !statement.query &&
          !statement.temporaryOnly)
        m_info->scopeWrote = true;
      if (MayWaitForReaders(statement)) {
        const std::set<PgCursor*> open = m_info->readCursors;
        for (PgCursor* reader : open) reader->Settle();
      }
      if (statement.changesCatalog) m_info->temporaryTables.reset();
      ResultPtr result =
          session.Statement([&] { return session.Exec(L"executing a statement", statement.sql, bound); });
      if (PQresultStatus(result.get()) == PGRES_TUPLES_OK && static_cast<int>(i) > lastQuery) {
        cursor = std::make_unique<PgCursor>(m_info, std::move(result), updatable);
      } else if (const char* count = PQcmdTuples(result.get()); count && *count) {
        affected = (affected < 0 ? 0 : affected) + std::atol(count);
      }
      if (statement.changesCatalog) {
        m_info->catalog.Forget();
        m_info->temporaryTables.reset();
      }
    }
    if (rowsAffected) *rowsAffected = cursor ? -1 : affected;
    return cursor;
  }

 private:
  // Whether the query's result goes to a read connection: outside a
  // transaction, and in a snapshot scope that wrote nothing, unless it
  // reads this connection's temporary tables (which only it sees).
  bool OnReader(const pg_dialect::Statement& statement) {
    PgSession& session = *m_info->session;
    switch (session.CurrentBlock()) {
      case PgSession::Block::kTransaction:
        return false;
      case PgSession::Block::kSnapshot:
        if (m_info->scopeWrote || m_info->scopeSnapshot.empty()) return false;
        break;
      case PgSession::Block::kNone:
        break;
    }
    if (!m_info->temporaryTables) {
      ResultPtr names = session.Exec(
          L"reading the temporary tables",
          "SELECT relname FROM pg_catalog.pg_class WHERE relnamespace = pg_catalog.pg_my_temp_schema()");
      std::set<std::string> found;
      for (int r = 0; r < PQntuples(names.get()); ++r) found.insert(PQgetvalue(names.get(), r, 0));
      m_info->temporaryTables = std::move(found);
    }
    return !NamesTemporaryTable(statement, *m_info->temporaryTables);
  }

  std::wstring m_sql;
  std::shared_ptr<ConnectionInfo> m_info;
};

class PgConnection : public ado::provider::IConnection {
 public:
  explicit PgConnection(std::shared_ptr<ConnectionInfo> info) : m_info(std::move(info)) {}
  ~PgConnection() override { m_info->readers->Close(); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  std::unique_ptr<ado::provider::IStatement> Prepare(const std::wstring& sql) override {
    return std::make_unique<PgStatement>(sql, m_info);
  }
  const ado::provider::Capabilities& GetCapabilities() const override { return m_info->capabilities; }
  // Whatever runs, on the main connection or on a read connection.
  void Cancel() override {
    m_info->session->Cancel();
    m_info->readers->Cancel();
  }

  // A transaction begun inside a snapshot scope takes the scope's over.
  void BeginTransaction() override {
    PgSession& session = *m_info->session;
    if (session.CurrentBlock() == PgSession::Block::kTransaction)
      throw _com_error(E_FAIL, L"PostgreSQL: a transaction is already open");
    if (!session.InBlock()) session.Exec(L"starting a transaction", "BEGIN");
    session.SetBlock(PgSession::Block::kTransaction);
    m_info->scopeSnapshot.clear();
  }

  void CommitTransaction() override {
    PgSession& session = *m_info->session;
    if (session.CurrentBlock() != PgSession::Block::kTransaction)
      throw _com_error(E_FAIL, L"PostgreSQL: no transaction is open");
    if (!Commit(L"committing a transaction"))
      throw _com_error(E_FAIL,
                       L"PostgreSQL: committing a transaction failed: the transaction had failed, and the "
                       L"server rolled it back");
  }

  void RollbackTransaction() override {
    PgSession& session = *m_info->session;
    if (session.CurrentBlock() != PgSession::Block::kTransaction)
      throw _com_error(E_FAIL, L"PostgreSQL: no transaction is open");
    // Results opened in the transaction end with it on the server; what
    // they hold stays readable.
    for (PgCursor* cursor : session.TakeBlockCursors()) {
      try {
        cursor->ReadAll();
      } catch (const _com_error&) {
        cursor->Abandon();  // a transaction that failed gives no more rows
      }
    }
    session.SetBlock(PgSession::Block::kNone);
    m_info->temporaryTables.reset();
    session.Exec(L"rolling back a transaction", "ROLLBACK");
  }

  // Statements until EndSnapshot run in one REPEATABLE READ transaction:
  // one snapshot for all of them, and for their results, held past its end.
  // Results on read connections import the snapshot the scope exports.
  void BeginSnapshot() override {
    PgSession& session = *m_info->session;
    if (session.InBlock()) return;  // an explicit transaction or an outer scope stands
    session.Exec(L"starting a snapshot", "BEGIN ISOLATION LEVEL REPEATABLE READ");
    session.SetBlock(PgSession::Block::kSnapshot);
    m_info->scopeWrote = false;
    try {
      ResultPtr exported = session.Exec(L"starting a snapshot", "SELECT pg_catalog.pg_export_snapshot()");
      m_info->scopeSnapshot = PQntuples(exported.get()) > 0 ? PQgetvalue(exported.get(), 0, 0) : "";
    } catch (const _com_error&) {
      // A server that exports no snapshot: the scope's results stay in its
      // transaction, on this connection.
      session.SetBlock(PgSession::Block::kNone);
      session.Exec(L"starting a snapshot", "ROLLBACK; BEGIN ISOLATION LEVEL REPEATABLE READ");
      session.SetBlock(PgSession::Block::kSnapshot);
    }
  }

  void EndSnapshot() override {
    if (m_info->session->CurrentBlock() != PgSession::Block::kSnapshot) return;
    try {
      Commit(L"ending a snapshot");
    } catch (const _com_error&) {
      // A lost connection says so at the next call.
    }
  }

 private:
  // Commits the block; false when the server rolled it back instead (a
  // statement in it had failed). Results opened in it stay readable after a
  // commit (held cursors), and fail after that rollback.
  bool Commit(const wchar_t* what) {
    PgSession& session = *m_info->session;
    session.SetBlock(PgSession::Block::kNone);
    m_info->scopeSnapshot.clear();
    const std::set<PgCursor*> cursors = session.TakeBlockCursors();
    try {
      ResultPtr result = session.Exec(what, "COMMIT");
      // The server ends a failed transaction with a rollback, and says so
      // only in the command's tag.
      if (std::string_view(PQcmdStatus(result.get())) != "ROLLBACK") return true;
    } catch (...) {
      for (PgCursor* cursor : cursors) cursor->Abandon();
      throw;
    }
    for (PgCursor* cursor : cursors) cursor->Abandon();
    return false;
  }

  std::shared_ptr<ConnectionInfo> m_info;
};

// A key for the advisory lock that serializes the setup of one database.
constexpr long long kSetupLock = 0x525A5047;  // "RZPG"

// Sets the connection up and the database once; gives the settings beyond
// kSessionSettings it made, for the read connections ("; SET ...", or "").
std::string RunSetup(PgSession& session) {
  session.Exec(L"setting up the connection", kSessionSettings);
  std::string settings;
  ResultPtr keys = session.Exec(L"setting up the connection", kNondeterministicKeys);
  if (PQntuples(keys.get()) == 1 && std::string_view(PQgetvalue(keys.get(), 0, 0)) == "t") {
    session.Exec(L"setting up the connection", kNoHashPlans);
    settings = std::string("; ") + kNoHashPlans;
  }
  const std::vector<std::string> setup = pg_dialect::SetupStatements();
  if (setup.empty()) return settings;
  // One connection at a time: CREATE OR REPLACE of the same function from
  // two sessions at once fails in one of them.
  session.Exec(L"setting up the database", "BEGIN");
  try {
    session.Exec(L"setting up the database",
                 "SELECT pg_advisory_xact_lock(" + std::to_string(kSetupLock) + ")");
    for (const std::string& statement : setup) session.Exec(L"setting up the database", statement);
    session.Exec(L"setting up the database", "COMMIT");
    return settings;
  } catch (...) {
    if (!session.Lost()) {
      try {
        session.Exec(L"setting up the database", "ROLLBACK");
      } catch (const _com_error&) {
        // The setup's own error is the one to report.
      }
    }
    throw;
  }
}

}  // namespace

bool PgProvider::Accepts(const std::wstring& connectionString) const {
  const std::optional<std::wstring> provider =
      ado::ConnectionString::Parse(connectionString).Get(L"Provider");
  return provider && (rz::EqualsNoCase(rz::Trim(*provider), L"PostgreSQL"));
}

PgSession::Keywords LibpqKeywords(const std::wstring& connectionString, const std::wstring& user,
                                  const std::wstring& password) {
  const ado::ConnectionString parsed = ado::ConnectionString::Parse(connectionString);
  ado::ConnectionString::TimeoutSettings timeouts;
  try {
    timeouts = parsed.Timeouts();
  } catch (const std::invalid_argument& e) {
    throw _com_error(adErrInvalidArgument, rz::FromUtf8(e.what()));
  }
  PgSession::Keywords keywords;
  auto set = [&](const std::string& keyword, const std::string& value) {
    const auto found = std::find_if(keywords.begin(), keywords.end(),
                                    [&](const auto& pair) { return pair.first == keyword; });
    if (found != keywords.end())
      found->second = value;
    else
      keywords.emplace_back(keyword, value);
  };
  for (const auto& [key, value] : parsed.Pairs()) {
    if (rz::EqualsNoCase(key, L"provider") || ado::ConnectionString::IsSeamKey(key)) continue;
    const std::wstring lower = rz::ToLower(key);
    std::string keyword;
    for (const KeyName& alias : kAliases)
      if (lower == alias.key) keyword = alias.keyword;
    if (keyword.empty()) {
      const std::string ascii = rz::ToUtf8(lower);
      for (const char* known : kLibpqKeywords)
        if (ascii == known) keyword = known;
    }
    if (keyword.empty())
      throw _com_error(adErrInvalidArgument,
                       L"PostgreSQL: the connection string has a key the provider does not know: " + key);
    set(keyword, rz::ToUtf8(value));
  }
  if (!user.empty()) set("user", rz::ToUtf8(user));
  if (!password.empty()) set("password", rz::ToUtf8(password));
  // libpq waits at least 2 seconds per address; the session's own deadline
  // bounds the whole.
  if (timeouts.connect.count() > 0)
    set("connect_timeout", std::to_string(std::max<long long>(2, timeouts.connect.count())));
  set("client_encoding", "UTF8");
  if (std::none_of(keywords.begin(), keywords.end(),
                   [](const auto& p) { return p.first == "application_name"; }))
    set("application_name", "RIZavazo");
  return keywords;
}

std::unique_ptr<ado::provider::IConnection> PgProvider::Open(const std::wstring& connectionString,
                                                             const std::wstring& user,
                                                             const std::wstring& password) {
  const PgSession::Keywords keywords = LibpqKeywords(connectionString, user, password);
  const ado::ConnectionString::TimeoutSettings timeouts =
      ado::ConnectionString::Parse(connectionString).Timeouts();
  std::shared_ptr<PgSession> session = PgSession::Connect(keywords, timeouts);
  const std::string settings = RunSetup(*session);
  auto info = std::make_shared<ConnectionInfo>(
      session, std::make_shared<PgReadPool>(session, session->Reconnection(), timeouts, settings));
  ado::provider::Capabilities& caps = info->capabilities;
  caps.scrollable = true;
  caps.updatable = true;
  caps.batches = true;
  caps.sqlServerDialect = true;
  caps.stableSnapshot = true;
  caps.transactions = true;
  caps.keysetCursors = false;
  caps.snapshotScopes = true;
  caps.multipleActiveResults = true;
  caps.cancel = true;
  return std::make_unique<PgConnection>(std::move(info));
}

namespace {
// Makes the provider available to Connection::Open.
const bool g_registered = [] {
  ado::provider::RegisterProvider(std::make_shared<PgProvider>());
  return true;
}();
}  // namespace

}  // namespace pg_provider
