// rizavazo-view's API over a small sample database: bad requests are refused
// with 400 and change nothing, and a session reaches only its own lister.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "RIZavazo/data/EntityDALC.h"
#include "RIZavazo/data/ErrorText.h"
#include "apps/host/CommandLine.h"
#include "apps/host/SavedFilters.h"
#include "apps/host/Setup.h"
#include "apps/samplehost/SampleDatabase.h"
#include "apps/samplehost/SampleHost.h"
#include "apps/view/Session.h"
#include "apps/view/Viewer.h"
#include "providers/sqlite/SqliteProvider.h"
#include "tests/support/DialectDb.h"
#include "tests/support/FaultProvider.h"
#include "tests/support/TempFolder.h"

namespace {

using json = nlohmann::json;

// Runs a Viewer on an in-process httplib server, on a loopback port chosen when binding. The
// 60-study sample database is shared by the whole suite.
class ViewerTest : public ::testing::Test {
 protected:
  // Runs once per suite: the settings store and the sample database are created here, and reused
  // by every test that does not build its own.
  static void SetUpTestSuite() {
    // Saved filters go to a store of this program's own.
    setenv("RIZAVAZO_SETTINGS", rz_test::NewTempFile(".settings").c_str(), 1);
    // Held on the heap so it lives for the whole suite; TearDownTestSuite deletes it.
    s_db = new std::string(rz_test::NewTempFile());
    samplehost::GeneratorOptions options;
    options.studies = 60;
    samplehost::GenerateSampleDatabase(*s_db, options);
  }
  static void TearDownTestSuite() { delete s_db; }

  // `wrap`, when given, turns the sample database's connection string into
  // the one the sessions open (a fault plan's, say).
  void Start(size_t maxSessions = 8, const std::wstring& connectionOptions = L"",
             const std::function<std::wstring(const std::wstring&)>& wrap = {},
             const std::function<void(rzview::ViewerOptions&)>& configure = {}) {
    rzview::ViewerOptions options;
    // connectionOptions is appended to the sample's connection string, e.g. ";Mode=Read" for a
    // read-only connection.
    options.connectionString = samplehost::SampleConnectionString(*s_db) + connectionOptions;
    // `wrap` sees the string with the options already appended. `configure` runs after it and can
    // replace the string altogether.
    if (wrap) options.connectionString = wrap(options.connectionString);
    options.maxSessions = maxSessions;
    if (configure) configure(options);
    viewer = std::make_unique<rzview::Viewer>(options);
    viewer->Mount(server);
    // Binding before listening makes the port known when Start returns; a value not above 0 means
    // the bind failed.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until server.stop(), so it runs on its own thread.
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    // stop makes listen_after_bind return, so the join does not wait on a server that is still
    // listening.
    server.stop();
    if (thread.joinable()) thread.join();
  }

  // A browser: keeps the cookie it was given.
  struct Browser {
    // The fixture this browser belongs to, read for its port and its viewer's token.
    ViewerTest* test;
    // The session cookie as "name=value"; empty until the viewer sets one.
    std::string cookie;

    httplib::Result Send(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::string& type = "application/json") {
      httplib::Client client("127.0.0.1", test->port);
      // A guard against a hang, not a measure: a request that refreshes
      // (the first Chinese one fills the reading table) may take seconds in
      // a Debug build on a busy machine.
      client.set_read_timeout(60, 0);
      httplib::Headers headers;
      // An empty cookie sends no Cookie header at all. That is how tests act as a client without a
      // session.
      if (!cookie.empty()) headers.emplace("Cookie", cookie);
      httplib::Result result =
          method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, type.c_str());
      // Only the part before the first ';' is kept, so "rzview=…; HttpOnly; SameSite=Strict"
      // becomes "rzview=…". A reply without Set-Cookie leaves the cookie as it was.
      if (result && result->has_header("Set-Cookie")) {
        const std::string set = result->get_header_value("Set-Cookie");
        cookie = set.substr(0, set.find(';'));
      }
      return result;
    }
    // Opens the URL the viewer prints, as the user does: the token for a cookie.
    httplib::Result OpenWithToken(const std::string& path = "/") {
      // The token is appended to `path`, so tests can also check where the redirect leads for
      // other paths.
      return Send("GET", path + "?token=" + test->viewer->Token());
    }
    // The state once the counts are in.
    json State() {
      // Polls up to 500 times, 10 ms apart. Each poll goes through Json, which also fails the test
      // on a status other than 200.
      for (int i = 0; i < 500; ++i) {
        json state = Json("GET", "/api/state");
        if (state["countsReady"] == true) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ADD_FAILURE() << "the counts never came";
      return json();
    }
    // Fails the test on no answer or a status other than 200, but still parses the body. A body
    // that is not JSON makes parse throw.
    json Json(const std::string& method, const std::string& path, const std::string& body = "") {
      httplib::Result result = Send(method, path, body);
      EXPECT_TRUE(result);
      if (!result) return json();
      EXPECT_EQ(200, result->status) << path << " " << body << ": " << result->body;
      return json::parse(result->body);
    }
  };
  // A browser that opened the viewer's URL.
  Browser NewBrowser() {
    // Starts without a cookie, so the token in the URL is the only credential.
    Browser browser{this, ""};
    httplib::Result opened = browser.OpenWithToken();
    // The viewer answers the token with a 303 redirect and a Set-Cookie.
    EXPECT_TRUE(opened && opened->status == 303 && !browser.cookie.empty())
        << (opened ? opened->body : "no answer");
    return browser;
  }

  static std::string* s_db;
  httplib::Server server;
  std::unique_ptr<rzview::Viewer> viewer;
  int port = 0;
  std::thread thread;
};
std::string* ViewerTest::s_db = nullptr;

namespace {
// The body of POST /api/record.
std::string FieldsBody(const std::string& guid, const std::map<std::string, std::string>& fields) {
  // The fields become a JSON object of string values, e.g. {"guid": g, "fields": {"LastName":
  // "x"}}.
  return json{{"guid", guid}, {"fields", json(fields)}}.dump();
}
}  // namespace

TEST_F(ViewerTest, BadRequestsAreRefusedAndChangeNothing) {
  Start();
  Browser browser = NewBrowser();
  // A filter and a sort are set first. A refused request that reset either would then show in the
  // comparison at the end.
  browser.Json("POST", "/api/filter", R"({"filters": ["StudyGroup=1..5"]})");
  browser.Json("POST", "/api/sort", R"({"column": "LastName"})");
  const json before = browser.State();
  const std::string guid = browser.Json("GET", "/api/rows?from=0&count=1")["rows"][0]["guid"];
  const json recordBefore = browser.Json("GET", "/api/record?guid=" + guid);
  // Each request here is malformed or out of range: row bounds, unknown or duplicate column names
  // (differing only in case), unparsable or oversized filters, names with a backslash or padding,
  // ill-typed record fields, too many sort keys, odd widths and unlisted value columns. Oversized
  // bodies get 413, the rest 400.
  const struct {
    const char* method;
    std::string path;
    std::string body;
    int status;
  } cases[] = {
      {"GET", "/api/rows?from=-1", "", 400},
      {"GET", "/api/rows?from=1x", "", 400},
      {"GET", "/api/rows?from=0&count=99999999999", "", 400},
      {"POST", "/api/sort", R"({"column": "NoSuchColumn"})", 400},
      {"POST", "/api/sort", R"({"column": 3})", 400},
      {"POST", "/api/sort", "not json", 400},
      {"POST", "/api/columns", R"({"columns": []})", 400},
      {"POST", "/api/columns", R"({"columns": ["LastName", "lastname"]})", 400},
      {"POST", "/api/filter", R"({"filters": ["LastName~a", "StudyGroup=abc"]})", 400},
      {"POST", "/api/filter", R"({"filters": ["first:CreationTime", "last:CreationTime"]})", 400},
      {"POST", "/api/filter", R"({"filters": "LastName~a"})", 400},
      {"POST", "/api/filter", R"({"filters": [], "any": "yes"})", 400},
      {"POST", "/api/filter", json{{"filters", std::vector<std::string>(65, "StudyGroup=1")}}.dump(), 413},
      {"POST", "/api/filter", json{{"filters", {"LastName~" + std::string(16 * 1024, 'a')}}}.dump(), 413},
      {"POST", "/api/language", R"({"language": "klingon"})", 400},
      {"POST", "/api/filter/save", R"({"name": "a\\b"})", 400},
      {"POST", "/api/filter/load", R"({"name": " padded"})", 400},
      {"GET", "/api/find?guid=nope", "", 400},
      {"GET", "/api/find?guid={5D000000-0000-4000-8000-000000000001}", "", 404},
      {"GET", "/api/record", "", 400},
      {"POST", "/api/record", FieldsBody(guid, {{"NoSuchField", "1"}}), 400},
      {"POST", "/api/record", FieldsBody(guid, {{"StudyGUID", "x"}}), 400},
      {"POST", "/api/record", FieldsBody(guid, {{"StudyGroup", "many"}}), 400},
      {"POST", "/api/record", FieldsBody(guid, {{"CreationTime", "soon"}}), 400},
      {"POST", "/api/record", FieldsBody(guid, {{"StudyGroup", "1.5"}}), 400},
      {"POST", "/api/record", FieldsBody(guid, {{"CreationTime", "9999-12-31 23:59:59.9999"}}), 400},
      {"POST", "/api/record", FieldsBody(guid, {}), 400},
      {"POST", "/api/record", json{{"guid", guid}, {"fields", {{"LastName", 7}}}}.dump(), 400},
      // A good field beside a bad one: neither is written.
      {"POST", "/api/record", FieldsBody(guid, {{"LastName", "Changed"}, {"StudyGroup", "many"}}), 400},
      {"POST", "/api/record", json{{"guid", guid}, {"fields", {{"Diagnosis", {"a", "b"}}}}}.dump(), 400},
      {"POST", "/api/record", json{{"guid", guid}, {"fields", {{"LastName", {"a"}}}}}.dump(), 400},
      {"POST", "/api/record", json{{"guid", guid}, {"fields", {{"Medication", {"a", 7}}}}}.dump(), 400},
      {"POST", "/api/record",
       json{{"guid", guid}, {"fields", {{"Ward", "Changed"}, {"NoSuchCustomField", "x"}}}}.dump(), 400},
      {"POST", "/api/sort", R"({"keys": [{"column": "LastName"}, {"column": "FirstName"},
                                          {"column": "City"}, {"column": "Zip"}]})",
       400},
      {"POST", "/api/sort", R"({"keys": [{"column": "LastName"}, {"column": "lastname"}]})", 400},
      {"POST", "/api/sort", R"({"keys": [{"column": "NoSuchColumn"}]})", 400},
      {"POST", "/api/sort", R"({"keys": "LastName"})", 400},
      {"POST", "/api/filter", json{{"filters", json::array()}, {"search", std::string(201, 'a')}}.dump(),
       413},
      {"POST", "/api/layout", R"({"widths": {"LastName": 39}})", 400},
      {"POST", "/api/layout", R"({"widths": {"LastName": 120.5}})", 400},
      {"POST", "/api/layout", R"({"widths": {"NoSuchColumn": 120}})", 400},
      {"GET", "/api/values?column=CreationTime", "", 400},
      {"GET", "/api/values?column=NoSuchColumn", "", 400},
      {"GET", "/api/values", "", 400},
  };
  // Every refusal must carry a non-empty "error" text. parse with exceptions off yields a
  // discarded value for a body that is not JSON, and contains is then false.
  for (const auto& c : cases) {
    httplib::Result result = browser.Send(c.method, c.path, c.body);
    ASSERT_TRUE(result);
    EXPECT_EQ(c.status, result->status) << c.path << " " << c.body;
    const json answer = json::parse(result->body, nullptr, false);
    EXPECT_TRUE(answer.contains("error") && !answer["error"].get<std::string>().empty())
        << c.path << " " << c.body << ": " << result->body;
  }
  // A page of another site cannot post, nor reach the server by a name.
  for (const char* host : {"attacker.example:80", "[anything]"}) {
    // Sent with a valid cookie, but with Host headers naming no address of this server; each is
    // answered 403.
    httplib::Client client("127.0.0.1", port);
    httplib::Result named = client.Get("/api/state", {{"Host", host}, {"Cookie", browser.cookie}});
    ASSERT_TRUE(named);
    EXPECT_EQ(403, named->status) << host;
  }
  // A valid body sent as text/plain is refused with 415 for its content type alone.
  EXPECT_EQ(415, browser.Send("POST", "/api/filter", R"({"filters": []})", "text/plain")->status);

  // After all the refusals, the state and the record are exactly what they were before them.
  EXPECT_EQ(before, browser.State());
  EXPECT_EQ(recordBefore, browser.Json("GET", "/api/record?guid=" + guid));
}

TEST_F(ViewerTest, AFailedSaveAnswersWithItsReason) {
  // The database opened for reading only refuses the write; the page is told why.
  Start(8, L";Mode=Read");
  Browser browser = NewBrowser();
  const std::string guid = browser.Json("GET", "/api/rows?from=0&count=1")["rows"][0]["guid"];
  const json before = browser.Json("GET", "/api/record?guid=" + guid);
  httplib::Result result = browser.Send("POST", "/api/record", FieldsBody(guid, {{"LastName", "Changed"}}));
  ASSERT_TRUE(result);
  // A failed save answers 500, still with a JSON body whose error text carries the database's word
  // "readonly".
  EXPECT_EQ(500, result->status) << result->body;
  EXPECT_EQ("application/json", result->get_header_value("Content-Type"));
  const json answer = json::parse(result->body, nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer["error"].is_string()) << result->body;
  EXPECT_NE(std::string::npos, answer["error"].get<std::string>().find("readonly")) << result->body;
  EXPECT_EQ(before, browser.Json("GET", "/api/record?guid=" + guid));
}

TEST_F(ViewerTest, ARecordSaveIsWholeOrNothing) {
  // The database refuses one patient value; the study's change in the same
  // save goes with it.
  const std::string db = rz_test::NewTempFile();
  samplehost::GeneratorOptions generator;
  generator.studies = 5;
  samplehost::GenerateSampleDatabase(db, generator);
  sqlite3* handle = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &handle));
  // The trigger aborts only when the new LastName is 'refused', so the same save with another name
  // goes through.
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(handle,
                         "CREATE TRIGGER refuse BEFORE UPDATE OF LastName ON tblPatient "
                         "WHEN NEW.LastName = 'refused' BEGIN SELECT RAISE(ABORT, 'refused here'); END;",
                         nullptr, nullptr, nullptr));
  // Closed before Start, leaving the viewer's connections the only ones open.
  sqlite3_close(handle);
  // `configure` replaces the connection string with one for this test's database.
  Start(8, L"", {}, [&](rzview::ViewerOptions& options) {
    options.connectionString = samplehost::SampleConnectionString(db);
  });
  Browser browser = NewBrowser();
  const std::string guid = browser.Json("GET", "/api/rows?from=0&count=1")["rows"][0]["guid"];
  const json before = browser.Json("GET", "/api/record?guid=" + guid);
  httplib::Result refused = browser.Send("POST", "/api/record",
                                         FieldsBody(guid, {{"Reviewer", "Dr. Ng"}, {"LastName", "refused"}}));
  ASSERT_TRUE(refused);
  // (The entity layer keeps no HRESULT for a refused update, so it is not
  // told from other failures.)
  EXPECT_TRUE(refused->status == 409 || refused->status == 500) << refused->status << " " << refused->body;
  EXPECT_EQ("application/json", refused->get_header_value("Content-Type"));
  const json answer = json::parse(refused->body, nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer["error"].is_string()) << refused->body;
  EXPECT_NE(std::string::npos, answer["error"].get<std::string>().find("refused here")) << refused->body;
  // The record is unchanged, Reviewer included.
  EXPECT_EQ(before, browser.Json("GET", "/api/record?guid=" + guid));

  const json saved =
      browser.Json("POST", "/api/record", FieldsBody(guid, {{"Reviewer", "Dr. Ng"}, {"LastName", "Ng"}}));
  // With an allowed name, both fields are reported changed.
  EXPECT_EQ(json::array({"LastName", "Reviewer"}), saved["changed"]);
}

TEST_F(ViewerTest, ADeletedDatabaseIsNotMadeAnew) {
  const std::string db = rz_test::NewTempFile();
  samplehost::GeneratorOptions generator;
  generator.studies = 5;
  samplehost::GenerateSampleDatabase(db, generator);
  Start(8, L"", {}, [&](rzview::ViewerOptions& options) {
    options.connectionString = samplehost::SampleConnectionString(db);
  });
  Browser before = NewBrowser();
  EXPECT_EQ(5, before.State()["count"]);
  // Removes the database with its WAL and shared-memory files, leaving nothing on disk to open.
  for (const std::string& file : {db, db + "-wal", db + "-shm"}) std::filesystem::remove(file);

  // A session that listed before, and one opened after: each says what is
  // wrong, and neither makes a database.
  Browser after = NewBrowser();
  for (Browser* browser : {&before, &after}) {
    // The refresh answers 200 and reports the problem in state["errors"] instead of in its status.
    const json state = browser->Json("POST", "/api/refresh");
    ASSERT_FALSE(state["errors"].empty()) << state.dump();
    EXPECT_NE(std::string::npos,
              state["errors"][0]["text"].get<std::string>().find("There is no database at"))
        << state["errors"];
    // A guid no database holds. With the file gone the request fails with 500, not 404.
    httplib::Result record = browser->Send("GET", "/api/record?guid={5D000000-0000-4000-8000-000000000001}");
    ASSERT_TRUE(record);
    EXPECT_EQ(500, record->status) << record->body;
    // Checked after each session: neither the refresh nor the record request created the file
    // again.
    EXPECT_FALSE(std::filesystem::exists(db));
  }
}

TEST_F(ViewerTest, CustomFieldsAreShownAndSavedWithTheRecord) {
  const std::string db = rz_test::NewTempFile();
  samplehost::GeneratorOptions generator;
  generator.studies = 5;
  samplehost::GenerateSampleDatabase(db, generator);
  Start(8, L"", {}, [&](rzview::ViewerOptions& options) {
    options.connectionString = samplehost::SampleConnectionString(db);
  });
  Browser browser = NewBrowser();
  const std::string guid = browser.Json("GET", "/api/rows?from=0&count=1")["rows"][0]["guid"];
  const json before = browser.Json("GET", "/api/record?guid=" + guid);
  std::map<std::string, bool> kinds;
  // The sample's custom fields and whether each holds several values.
  for (const json& field : before["custom"]) kinds[field["name"]] = field["multiValue"];
  EXPECT_EQ((std::map<std::string, bool>{{"Diagnosis", false}, {"Medication", true}, {"Ward", false}}),
            kinds);

  // Reviewer is given a value first, so the null for it in `change` is a real change.
  browser.Json("POST", "/api/record", FieldsBody(guid, {{"Reviewer", "Dr. Ng"}}));
  const std::string change = json{
      {"guid", guid},
      {"fields",
       {{"Diagnosis", "Absence epilepsy"},
        {"Medication", {"Valproate", "Ethosuximide"}},
        {"Reviewer", nullptr}}}}.dump();
  const json saved = browser.Json("POST", "/api/record", change);
  // Only fields whose values changed are listed; the same request sent again lists none.
  EXPECT_EQ(json::array({"Reviewer", "Diagnosis", "Medication"}), saved["changed"]) << saved.dump();
  const json after = browser.Json("GET", "/api/record?guid=" + guid);
  std::map<std::string, json> values;
  for (const json& field : after["custom"]) values[field["name"]] = field["value"];
  // Custom and study fields are merged into one map by name.
  for (const json& field : after["study"]) values[field["name"]] = field["value"];
  EXPECT_EQ("Absence epilepsy", values["Diagnosis"]);
  // The multi-value field comes back in alphabetical order, not in the order it was sent.
  EXPECT_EQ(json::array({"Ethosuximide", "Valproate"}), values["Medication"]);
  EXPECT_TRUE(values["Reviewer"].is_null()) << values["Reviewer"];
  // The same values again change nothing.
  EXPECT_EQ(json::array(), browser.Json("POST", "/api/record", change)["changed"]);
  // An empty list empties a multi-value field.
  browser.Json("POST", "/api/record",
               json{{"guid", guid}, {"fields", {{"Medication", json::array()}}}}.dump());
  // An empty list was just saved for Medication; the record must now show it as an empty array,
  // not null.
  const json emptied = browser.Json("GET", "/api/record?guid=" + guid);
  for (const json& field : emptied["custom"])
    if (field["name"] == "Medication") {
      EXPECT_EQ(json::array(), field["value"]);
    }

  // The listing carries the values of a multi-value field as a list.
  browser.Json("POST", "/api/record", change);
  // Writes `change` once more beforehand (the line above), so the listing has the values again.
  // Medication is the second column, so it is values[1] below.
  browser.Json("POST", "/api/columns", R"({"columns": ["StudyGUID", "Medication", "Reviewer"]})");
  // Filters down to this one study, so row 0 is the record just saved.
  browser.Json("POST", "/api/filter", json{{"filters", {"StudyGUID=" + guid}}}.dump());
  const json row = browser.Json("GET", "/api/rows?from=0&count=1")["rows"][0];
  EXPECT_EQ(json::array({"Ethosuximide", "Valproate"}), row["values"][1]) << row.dump();
  EXPECT_TRUE(row["values"][2].is_null()) << row.dump();
  // The column order is kept for the user across sessions, so the default order is put back before
  // the test ends.
  browser.Json("POST", "/api/columns", json{{"columns", rzhost::DefaultColumns()}}.dump());
}

// Answers are read with at(): an answer without the member asked for (a
// refused request) fails the test instead of reading past the object.
TEST_F(ViewerTest, TheGridsRequests) {
  Start();
  Browser browser = NewBrowser();
  // Sort keys as given, primary first; none: unsorted.
  json state =
      browser.Json("POST", "/api/sort",
                   R"({"keys": [{"column": "LastName", "descending": true}, {"column": "FirstName"}]})");
  // `descending` is false when a key does not give it.
  EXPECT_EQ(
      json::parse(
          R"([{"column": "LastName", "descending": true}, {"column": "FirstName", "descending": false}])"),
      state["sort"]);
  EXPECT_EQ(json::array(), browser.Json("POST", "/api/sort", R"({"keys": []})")["sort"]);

  // Rows of an older generation are refused, not read.
  const uint64_t generation = browser.State()["generation"];
  const std::string rows = "/api/rows?from=0&count=3&generation=";
  const json first = browser.Json("GET", rows + std::to_string(generation));
  // A refresh moves the generation forward. Rows asked for with the older one are then refused
  // with 409 and the code "superseded".
  const uint64_t next = browser.Json("POST", "/api/refresh")["generation"];
  EXPECT_GT(next, generation);
  httplib::Result stale = browser.Send("GET", rows + std::to_string(generation));
  ASSERT_TRUE(stale);
  EXPECT_EQ(409, stale->status);
  EXPECT_EQ("superseded", json::parse(stale->body)["code"]) << stale->body;

  // Another order of the same columns: a new generation with the values in
  // that order (without a refresh, unless the change stopped the counts).
  std::vector<std::string> columns = rzhost::DefaultColumns();
  // Values follow the column order and the row order stays the same. So each of the first three
  // rows, reversed, must equal the same row after the reorder.
  std::reverse(columns.begin(), columns.end());
  state = browser.Json("POST", "/api/columns", json{{"columns", columns}}.dump());
  const uint64_t reordered = state["generation"];
  EXPECT_GT(reordered, next);
  const json reversed = browser.Json("GET", rows + std::to_string(reordered));
  for (size_t r = 0; r < 3; ++r) {
    json values = first.at("rows").at(r).at("values");
    std::reverse(values.begin(), values.end());
    EXPECT_EQ(values, reversed.at("rows").at(r).at("values"));
  }
  // The order and the widths are kept for the user: a new session has them.
  browser.Json("POST", "/api/layout", R"({"widths": {"lastname": 150}})");
  Browser other = NewBrowser();
  const json kept = other.Json("GET", "/api/state");
  EXPECT_EQ(json(columns), kept.at("columns").at("shown"));
  EXPECT_EQ(150, kept.at("layout").at("widths").at("LastName")) << kept;
  browser.Json("POST", "/api/columns", json{{"columns", rzhost::DefaultColumns()}}.dump());

  // Value lists: the distinct values of a column, those of a custom field too.
  const json names = browser.Json("GET", "/api/values?column=LastName");
  // `complete` is true when the list holds every distinct value of the column.
  EXPECT_TRUE(names.at("complete"));
  ASSERT_FALSE(names.at("values").empty());
  const json wards = browser.Json("GET", "/api/values?column=Ward");
  EXPECT_TRUE(wards.at("complete"));
  for (const json& ward : wards.at("values"))
    EXPECT_TRUE(ward.is_string() && !ward.get<std::string>().empty());
  // StudyGroup values come back as JSON numbers, not texts.
  EXPECT_TRUE(json(browser.Json("GET", "/api/values?column=StudyGroup")["values"])[0].is_number());

  // The quick search: (filters) AND (LastName, FirstName or StudyName contain it, literally).
  const std::string name = names.at("values").at(0);
  state = browser.Json("POST", "/api/filter",
                       json{{"filters", {"StudyGroup=1..3"}}, {"search", " " + name + " "}}.dump());
  // The search text was sent with a space on each side and is echoed trimmed.
  EXPECT_EQ(name, state["search"]);
  const int64_t found = browser.State()["count"];
  EXPECT_GT(found, 0);
  // '%' is matched as itself, not as a wildcard, so the name followed by '%' finds nothing.
  browser.Json("POST", "/api/filter", json{{"filters", {"StudyGroup=1..3"}}, {"search", name + "%"}}.dump());
  EXPECT_EQ(0, browser.State()["count"]);
}

TEST(ViewerStatus, EachFailureKindHasItsStatus) {
  // An integrity-violation COM error wrapped as a database exception; the cases below expect it,
  // passed on through the entity layer's exception, to map to 409.
  const CSQLHelper::CSQLException refused(_com_error(DB_E_INTEGRITYVIOLATION, L"UNIQUE constraint failed"),
                                          CSQLHelper::DatabaseError);
  const struct {
    std::exception_ptr failure;
    int status;
  } cases[] = {
      {std::make_exception_ptr(rzview::HttpError(404, "no study")), 404},
      {std::make_exception_ptr(rzhost::UsageError("unknown column")), 400},
      {std::make_exception_ptr(rzhost::DamagedFilterError("damaged")), 409},
      {std::make_exception_ptr(CEntityDALC::CDALCException(refused)), 409},
      {std::make_exception_ptr(CEntityDALC::CDALCException(CEntityDALC::ADOError, L"readonly")), 500},
      {std::make_exception_ptr(_com_error(E_FAIL)), 500},
      {std::make_exception_ptr(7), 500},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.status, rzview::StatusOf(c.failure)) << rz::DescribeError(c.failure);
}

TEST(ViewerStatus, FailuresHaveAWordForThePage) {
  const struct {
    std::exception_ptr failure;
    const char* code;
  } cases[] = {
      {std::make_exception_ptr(rzview::HttpError(409, "old rows", "superseded")), "superseded"},
      {std::make_exception_ptr(rzview::HttpError(404, "no study")), "notFound"},
      {std::make_exception_ptr(rzhost::UsageError("unknown column")), "badValue"},
      {std::make_exception_ptr(rzhost::DamagedFilterError("damaged")), "damagedFilter"},
      {std::make_exception_ptr(std::runtime_error("IDispatch error #3092 (no such table: tblStudy)")),
       "database"},
      {std::make_exception_ptr(std::runtime_error("There is no database at /tmp/x.db")), "database"},
      {std::make_exception_ptr(std::runtime_error("file is not a database")), "database"},
      {std::make_exception_ptr(std::runtime_error("attempt to write a readonly database")), "readOnly"},
      {std::make_exception_ptr(std::runtime_error("database is locked")), "busy"},
      {std::make_exception_ptr(std::runtime_error("interrupted")), "cancelled"},
      {std::make_exception_ptr(std::runtime_error("out of memory")), "failed"},
  };
  // The word is chosen from the failure's type or, for a plain runtime_error, from its text; e.g.
  // "database is locked" gives "busy".
  for (const auto& c : cases)
    EXPECT_EQ(c.code, rzview::ErrorCodeOf(c.failure)) << rz::DescribeError(c.failure);
}

TEST(ViewerHost, OnlyThisServersNamesAreServed) {
  const struct {
    std::string host;
    const char* listen;
    bool served;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.9.9.9:80", "127.0.0.1", true},
      {"localhost:80", "127.0.0.1", true},
      {"LocalHost", "127.0.0.1", true},
      {"[::1]:8080", "127.0.0.1", true},
      {"[::1]", "::1", true},
      {"[::ffff:127.0.0.1]:1", "127.0.0.1", true},
      {"10.0.0.7:1", "10.0.0.7", true},
      {"10.0.0.7:1", "0.0.0.0", true},
      {"[fe80::1]:1", "::", true},
      {"10.0.0.7:1", "127.0.0.1", false},
      {"10.0.0.8", "10.0.0.7", false},
      {"[anything]", "127.0.0.1", false},
      {"[anything]:80", "0.0.0.0", false},
      {"[::1", "127.0.0.1", false},
      {"[::1]x", "127.0.0.1", false},
      {"[127.0.0.1]", "127.0.0.1", false},
      {"127.0.0.1:80x", "127.0.0.1", false},
      {"127.0.0.1:", "127.0.0.1", false},
      {"127.1", "127.0.0.1", false},
      {"0x7f.0.0.1", "0.0.0.0", false},
      {"attacker.example:8080", "0.0.0.0", false},
      {"attacker.example", "127.0.0.1", false},
      {"localhost.example:80", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {":80", "127.0.0.1", false},
      {std::string("127.0.0.1\0.example", 18), "127.0.0.1", false},
  };
  // When listening on loopback, any 127.x address, "localhost" in any case, [::1] and the
  // IPv4-mapped loopback are served. A wildcard listen address also serves a specific address.
  // Refused are: short or hex forms, IPv4 in brackets, bad or empty ports, trailing characters,
  // other names, an empty host and an embedded NUL.
  for (const auto& c : cases)
    EXPECT_EQ(c.served, rzview::IsLocalHostHeader(c.host, c.listen))
        << c.host << " listening on " << c.listen;
}

TEST_F(ViewerTest, RowsAreCappedAndEndWithTheListing) {
  Start();
  Browser browser = NewBrowser();
  // The state is read once before any rows are asked for.
  browser.Json("GET", "/api/state");
  // 5000 asked, 60 exist: all come back. From row 50, the remaining 10. Starting past the end
  // gives none, up to the largest 32-bit row number.
  EXPECT_EQ(60u, browser.Json("GET", "/api/rows?from=0&count=5000")["rows"].size());
  EXPECT_EQ(10u, browser.Json("GET", "/api/rows?from=50&count=500")["rows"].size());
  EXPECT_EQ(0u, browser.Json("GET", "/api/rows?from=2000000000&count=500")["rows"].size());
  EXPECT_EQ(0u, browser.Json("GET", "/api/rows?from=2147483647&count=500")["rows"].size());
}

TEST_F(ViewerTest, RowsFarPastTheEndBeforeTheCountsAreIn) {
  // With the counts held, the lister alone tells where the rows end; rows
  // asked for near the largest row number neither overflow nor read the
  // whole listing.
  // More rows than the first block a cursor reads.
  const std::string db = rz_test::NewTempFile();
  samplehost::GeneratorOptions generator;
  // 400 studies, more than the first block a cursor reads, so the end is not found within that
  // block.
  generator.studies = 400;
  samplehost::GenerateSampleDatabase(db, generator);
  auto faults = rz_test::FaultPlan::Create();
  Start(8, L"", {}, [&](rzview::ViewerOptions& options) {
    options.connectionString = faults->ConnectionString(samplehost::SampleConnectionString(db));
  });
  Browser browser = NewBrowser();
  browser.State();
  // Holds every statement containing "COUNT(", so countsReady stays false and only the lister can
  // tell where the rows end.
  const std::shared_ptr<rz_test::FaultHold> hold =
      faults->Hold({.op = rz_test::FaultOp::kExecute, .sql = L"COUNT(", .times = rz_test::FaultRule::kEvery});
  const json state = browser.Json("POST", "/api/refresh");
  EXPECT_EQ(false, state["countsReady"]);
  // RowsStepped counts the rows the SQLite provider has stepped through. Equal values before and
  // after show the far requests read nothing.
  const uint64_t stepped = sqlite_provider::RowsStepped();
  for (const char* from : {"2147483647", "2147483600", "2147418112"}) {
    const json rows = browser.Json("GET", std::string("/api/rows?from=") + from + "&count=500");
    EXPECT_EQ(0u, rows["rows"].size()) << from;
  }
  EXPECT_EQ(stepped, sqlite_provider::RowsStepped()) << "rows were read for row numbers no listing reaches";
  // At 400, just past the last row, nothing comes back; from 390, the last 10.
  EXPECT_EQ(0u, browser.Json("GET", "/api/rows?from=400&count=500")["rows"].size());
  EXPECT_EQ(10u, browser.Json("GET", "/api/rows?from=390&count=500")["rows"].size());
  // Releasing the hold lets the counts finish, so State can return with count 400.
  hold->Release();
  EXPECT_EQ(400, browser.State()["count"]);
}

TEST_F(ViewerTest, ASessionReachesOnlyItsOwnLister) {
  // Room for two sessions, so b and a fill it.
  Start(2);
  // `a` opens by hand so the raw 303 answer can be inspected; `b` opens normally.
  Browser a{this, ""}, b = NewBrowser();
  httplib::Result opened = a.OpenWithToken();
  ASSERT_TRUE(opened);
  EXPECT_EQ(303, opened->status);
  EXPECT_EQ("/", opened->get_header_value("Location"));
  const std::string setCookie = opened->get_header_value("Set-Cookie");
  EXPECT_NE(std::string::npos, setCookie.find("; HttpOnly")) << setCookie;
  EXPECT_NE(std::string::npos, setCookie.find("; SameSite=Strict")) << setCookie;
  // The cookie is named rzview, and its value is 32 hexadecimal digits.
  EXPECT_TRUE(std::regex_match(a.cookie, std::regex("rzview=[0-9a-f]{32}"))) << a.cookie;
  ASSERT_NE(a.cookie, b.cookie);

  a.Json("POST", "/api/filter", R"({"filters": ["StudyGroup=1"]})");
  EXPECT_EQ("StudyGroup=1", a.Json("GET", "/api/state")["filters"][0]);
  // b sees none of a's filters: each session has its own lister.
  EXPECT_EQ(json::array(), b.Json("GET", "/api/state")["filters"]);
  // Opening the URL again keeps the session; the token leads only to paths
  // of this server.
  const std::string before = a.cookie;
  // The token redirect keeps paths on this server. "//" and an encoded backslash after the first
  // slash could name another host, so both lead to "/".
  for (const auto& [path, location] : std::vector<std::pair<std::string, std::string>>{
           {"/", "/"}, {"/app.js", "/app.js"}, {"//attacker.example/", "/"}, {"/%5Cattacker.example", "/"}}) {
    httplib::Result again = a.OpenWithToken(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(303, again->status) << path;
    EXPECT_EQ(location, again->get_header_value("Location")) << path;
  }
  // Opening the URL again reuses the session: the cookie and the filter are unchanged.
  EXPECT_EQ(before, a.cookie);
  EXPECT_EQ("StudyGroup=1", a.Json("GET", "/api/state")["filters"][0]);
}

TEST_F(ViewerTest, OnlyTheHolderOfTheTokenIsServed) {
  Start(2);
  Browser user = NewBrowser();
  user.Json("POST", "/api/filter", R"({"filters": ["StudyGroup=1"]})");
  const std::string guid = user.Json("GET", "/api/rows?from=0&count=1")["rows"][0]["guid"];
  const json record = user.Json("GET", "/api/record?guid=" + guid);
  // A cookie of the right shape that the viewer never issued.
  const std::string made = "rzview=" + std::string(32, '0');
  // A token of the right length but the wrong digits; an empty token is tried as well.
  const std::string wrongToken = "/?token=" + std::string(viewer->Token().size(), '0');
  // First with no cookie at all, then with the made-up one.
  for (const std::string& cookie : {std::string(), made}) {
    Browser other{this, cookie};
    const struct {
      const char* method;
      std::string path;
      std::string body;
    } requests[] = {
        {"GET", "/api/state", ""},
        {"GET", "/api/rows?from=0&count=5", ""},
        {"GET", "/api/record?guid=" + guid, ""},
        {"POST", "/api/record", FieldsBody(guid, {{"Reviewer", "intruder"}})},
        {"POST", "/api/filter", R"({"filters": []})"},
        {"GET", "/api/filters", ""},
        {"GET", wrongToken, ""},
        {"GET", "/?token=", ""},
    };
    for (const auto& r : requests) {
      httplib::Result result = other.Send(r.method, r.path, r.body);
      ASSERT_TRUE(result);
      EXPECT_EQ(403, result->status) << r.path;
      // A refusal sets no cookie, so a wrong token or cookie never yields a session.
      EXPECT_FALSE(result->has_header("Set-Cookie")) << r.path;
      EXPECT_TRUE(json::parse(result->body, nullptr, false).contains("error"))
          << r.path << ": " << result->body;
    }
    // The page's own files are public; they give no session.
    for (const char* path : {"/", "/index.html", "/app.js"}) {
      // The page's own files are served to anyone, but without a cookie.
      httplib::Result page = other.Send("GET", path);
      ASSERT_TRUE(page);
      EXPECT_EQ(200, page->status) << path;
      EXPECT_FALSE(page->has_header("Set-Cookie")) << path;
    }
  }
  // A flood of requests without a cookie (a page of another site can send
  // them) opens no session and ends none.
  for (int i = 0; i < 200; ++i) Browser{this, ""}.Send("GET", "/api/state");
  // After 200 requests without a cookie, the only session is still the user's, with its filter and
  // record as before.
  EXPECT_EQ(1u, viewer->SessionCount());
  EXPECT_EQ("StudyGroup=1", user.Json("GET", "/api/state")["filters"][0]);
  EXPECT_EQ(record, user.Json("GET", "/api/record?guid=" + guid));
}

TEST_F(ViewerTest, SessionsEndWhenIdleAndNewOnesWaitForRoom) {
  // Atomic, because the server thread reads it through options.now while the test changes it.
  std::atomic<int> minutes{0};  // the viewer's clock, moved by the test
  const auto origin = std::chrono::steady_clock::now();
  Start(2, L"", {}, [&](rzview::ViewerOptions& options) {
    options.idleTimeout = std::chrono::minutes(30);
    // The viewer reads its time from this function, so moving `minutes` moves its clock.
    options.now = [&minutes, origin] { return origin + std::chrono::minutes(minutes.load()); };
  });
  Browser a = NewBrowser(), b = NewBrowser();
  a.Json("POST", "/api/filter", R"({"filters": ["StudyGroup=1"]})");
  // A third is refused while the two are in use; neither is ended for it.
  Browser c{this, ""};
  // A third session is refused with 503 and no cookie while two are open; the two are not ended to
  // make room.
  httplib::Result refused = c.OpenWithToken();
  ASSERT_TRUE(refused);
  EXPECT_EQ(503, refused->status) << refused->body;
  EXPECT_TRUE(c.cookie.empty());
  EXPECT_EQ("StudyGroup=1", a.Json("GET", "/api/state")["filters"][0]);
  b.Json("GET", "/api/state");

  // a is used again at minute 20; b is idle from minute 0 and ends at 30.
  minutes = 20;
  // At minute 20 `a` is used again, so its idle time restarts.
  a.Json("GET", "/api/state");
  minutes = 30;
  // At minute 30, b has been idle 30 minutes and is ended, freeing the room c takes.
  EXPECT_EQ(303, c.OpenWithToken()->status);
  EXPECT_FALSE(c.cookie.empty());
  EXPECT_EQ(403, b.Send("GET", "/api/state")->status);
  EXPECT_EQ("StudyGroup=1", a.Json("GET", "/api/state")["filters"][0]);
  // a and c remain.
  EXPECT_EQ(2u, viewer->SessionCount());
  // At minute 120 a and c have both been idle for more than 30 minutes; both end, and the count
  // drops to 0.
  minutes = 120;
  EXPECT_EQ(403, a.Send("GET", "/api/state")->status);
  EXPECT_EQ(0u, viewer->SessionCount());
}

TEST_F(ViewerTest, HalfSentRequestsDelayNoOtherRequest) {
  Start();
  Browser browser = NewBrowser();
  // More connections than a small pool of threads has, each sending a byte
  // of its request line now and then, so that none ever times out.
  std::vector<int> stalled;
  // 12 raw connections each start a request line with "GET " and never finish it.
  for (int i = 0; i < 12; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(4, send(fd, "GET ", 4, MSG_NOSIGNAL));
    stalled.push_back(fd);
  }
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping) {
      // One more byte on each connection every 200 ms, so none stays silent long enough to be
      // dropped.
      for (int fd : stalled) send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Sent on another thread so the wait below can give up without hanging the test.
  std::future<json> state = std::async(std::launch::async, [&] { return browser.Json("GET", "/api/state"); });
  // A guard against a hang, not a measure of time.
  const bool answered = state.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The drip stops and the sockets close before the assert, so a failed wait still lets TearDown
  // stop the server.
  dripping = false;
  drip.join();
  for (int fd : stalled) close(fd);
  ASSERT_TRUE(answered) << "a request waited behind connections that never finish";
  EXPECT_TRUE(state.get().contains("columns"));
}

TEST_F(ViewerTest, AFilterSavedInOneSessionLoadsInAnother) {
  Start();
  Browser a = NewBrowser(), b = NewBrowser();
  a.Json("POST", "/api/filter", R"({"filters": ["StudyGroup=1..3", "LastName~e"], "any": true})");
  a.Json("POST", "/api/sort", R"({"column": "FirstName"})");
  // The same sort twice; the state after both is what the save must carry.
  a.Json("POST", "/api/sort", R"({"column": "FirstName"})");
  const json saved = a.State();
  a.Json("POST", "/api/filter/save", R"({"name": "Mine"})");
  EXPECT_EQ(json::array({"Mine"}), b.Json("GET", "/api/filters")["names"]);

  // Loaded in another session, by the name in lower case. The name is found regardless of case,
  // and loadedFilter echoes it as asked.
  const json loaded = b.Json("POST", "/api/filter/load", R"({"name": "mine"})");
  EXPECT_EQ(saved["filterText"], loaded["filterText"]);
  EXPECT_EQ(saved["sort"], loaded["sort"]);
  EXPECT_EQ("mine", loaded["loadedFilter"]);
  EXPECT_EQ(saved["count"], b.State()["count"]);
  // A name never saved is answered 400.
  EXPECT_EQ(400, b.Send("POST", "/api/filter/load", R"({"name": "other"})")->status);
}

// In Chinese the quick search and the filters read names by pinyin: 曾 by
// its surname reading "zeng" (and by its customary initial C), a compound
// surname by its initials, 王秀英 by full pinyin and by mixed texts; the
// filter text says so.
TEST_F(ViewerTest, ChineseSearchesReadNamesByPinyin) {
  const std::string db = rz_test::NewTempFile();
  samplehost::GeneratorOptions options;
  options.studies = 60;
  samplehost::GenerateSampleDatabase(db, options);
  {
    rz_test::DialectDb raw(db);
    // Every patient and study gets a Latin name first, so only the three Chinese names written
    // below can match a pinyin search. They go to the first three patients by PatientGUID order.
    raw.Exec(
        "UPDATE tblPatient SET LastName = 'Smith', FirstName = 'John';"
        "UPDATE tblStudy SET StudyName = 'EEG';"
        "UPDATE tblPatient SET LastName = '曾', FirstName = '小明' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 0);"
        "UPDATE tblPatient SET LastName = '王', FirstName = '秀英' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 1);"
        "UPDATE tblPatient SET LastName = '尉迟', FirstName = '恭' WHERE PatientGUID = (SELECT PatientGUID "
        "FROM "
        "tblPatient ORDER BY PatientGUID LIMIT 1 OFFSET 2);");
  }
  // `wrap` ignores the string it is given and returns the one for this test's database.
  Start(8, L"", [&](const std::wstring&) { return samplehost::SampleConnectionString(db); });
  Browser browser = NewBrowser();
  browser.Json("POST", "/api/language", R"({"language": "zh"})");
  // Only LastName is shown, so values[0] of a row is the last name.
  browser.Json("POST", "/api/columns", R"({"columns": ["LastName"]})");
  // The last names the listing shows.
  auto names = [&] {
    // Asks for rows of the current generation with count 500, more than the 60 studies, so every
    // listed name is seen.
    const json state = browser.State();
    const json rows = browser.Json("GET", "/api/rows?from=0&count=500&generation=" +
                                              std::to_string(state["generation"].get<uint64_t>()));
    std::set<std::string> out;
    for (const json& row : rows["rows"]) out.insert(row["values"][0].get<std::string>());
    return out;
  };
  const struct {
    // When set, sent as the quick search with no filters.
    const char* search;  // the quick search, else
    // When set, sent as the only filter, with an empty search.
    const char* filter;  // a filter
    std::set<std::string> names;
  } cases[] = {
      {"zeng", nullptr, {"曾"}},          {"c", nullptr, {"曾", "尉迟"}},  // the customary initials C and W C
      {"yc", nullptr, {"尉迟"}},          {"wang xiuying", nullptr, {"王"}},   {"wxy", nullptr, {"王"}},
      {nullptr, "LastName~zeng", {"曾"}}, {nullptr, "FirstName~xiuy", {"王"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search ? c.search : c.filter);
    json body{{"filters", json::array()}, {"search", c.search ? c.search : ""}};
    if (c.filter) body["filters"].push_back(c.filter);
    const json state = browser.Json("POST", "/api/filter", body.dump());
    EXPECT_EQ(names(), c.names);
    if (c.filter) {
      // A filter's text must carry the phrase saying that it also matches by pinyin.
      EXPECT_NE(std::string::npos, state["filterText"].get<std::string>().find("或按拼音匹配"))
          << state["filterText"];
    }
  }
}

TEST_F(ViewerTest, ASlowRefreshInOneSessionDoesNotDelayAnother) {
  // Every statement of one session's filter is held in the provider; the
  // other session lists meanwhile. (Sessions refresh each in its own
  // language, with no lock between them.)
  auto faults = rz_test::FaultPlan::Create();
  // Both sessions' statements go through the fault plan, so a rule can hold one session's
  // statements.
  Start(8, L"", [&](const std::wstring& target) { return faults->ConnectionString(target); });
  Browser slow = NewBrowser(), quick = NewBrowser();
  slow.Json("POST", "/api/language", R"({"language": "de"})");
  quick.Json("POST", "/api/language", R"({"language": "zh"})");
  // Holds every statement matched by "Held%"; only the slow session's City~Held filter leads to
  // such statements.
  const std::shared_ptr<rz_test::FaultHold> hold =
      faults->Hold({.op = rz_test::FaultOp::kExecute, .sql = L"Held%", .times = rz_test::FaultRule::kEvery});
  std::future<httplib::Result> held = std::async(
      std::launch::async, [&] { return slow.Send("POST", "/api/filter", R"({"filters": ["City~Held"]})"); });
  // Waits until a statement is actually held before the other session starts.
  ASSERT_TRUE(hold->WaitArrived());

  std::future<json> rows = std::async(std::launch::async, [&] {
    quick.Json("POST", "/api/filter", R"({"filters": ["StudyGroup=1..3"]})");
    return quick.Json("GET", "/api/rows?from=0&count=5");
  });
  // A guard against a hang, not a measure of time.
  const bool answered = rows.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Released before the assert, so the held request finishes whether or not the wait succeeded.
  hold->Release();
  ASSERT_TRUE(answered) << "the other session waited for the held refresh";
  EXPECT_FALSE(rows.get()["rows"].empty());
  httplib::Result result = held.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(200, result->status) << result->body;
  const json state = slow.State();
  // The slow session keeps its own language and filter after the hold.
  EXPECT_EQ("de", state["language"]);
  EXPECT_NE(std::string::npos, state["filterText"].get<std::string>().find("Held")) << state["filterText"];
}

TEST_F(ViewerTest, RowsOfAListingBeingReplacedAreRefusedAtOnce) {
  // A filter's refresh is held in the provider: rows of the listing before
  // it are refused at once, not queued behind it, and a sort asked for
  // meanwhile runs after it, with the filter.
  auto faults = rz_test::FaultPlan::Create();
  Start(8, L"", [&](const std::wstring& target) { return faults->ConnectionString(target); });
  Browser browser = NewBrowser();
  // The generation before the filter, whose rows should be refused once the filter's refresh has
  // begun.
  const std::string generation = std::to_string(browser.State()["generation"].get<uint64_t>());
  const std::shared_ptr<rz_test::FaultHold> hold =
      faults->Hold({.op = rz_test::FaultOp::kExecute, .sql = L"Held%", .times = rz_test::FaultRule::kEvery});
  std::future<httplib::Result> filtered = std::async(std::launch::async, [&] {
    return browser.Send("POST", "/api/filter", R"({"filters": ["City~Held"]})");
  });
  ASSERT_TRUE(hold->WaitArrived());
  // The sort is sent while the filter's refresh is held.
  std::future<httplib::Result> sorted = std::async(std::launch::async, [&] {
    return browser.Send("POST", "/api/sort", R"({"keys": [{"column": "LastName"}]})");
  });
  // A guard against a hang, not a measure of time: the answer comes while
  // the refresh is held.
  int status = 0;
  // Up to 6000 polls 10 ms apart, about a minute, until a 409 comes back for the old generation.
  for (int i = 0; i < 6000 && status != 409; ++i) {
    httplib::Result rows = browser.Send("GET", "/api/rows?from=0&count=5&generation=" + generation);
    ASSERT_TRUE(rows);
    status = rows->status;
    if (status != 409) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hold->Release();
  EXPECT_EQ(409, status);
  ASSERT_TRUE(filtered.get());
  httplib::Result result = sorted.get();
  ASSERT_TRUE(result);
  ASSERT_EQ(200, result->status) << result->body;
  const json state = json::parse(result->body);
  // The sort's answer shows both its own key and the filter held before it.
  EXPECT_EQ("LastName", state["sort"][0]["column"]);
  EXPECT_EQ(json::array({"City~Held"}), state["filters"]);
  // Once the held refresh finishes, no error is left in the state.
  EXPECT_EQ(json::array(), browser.State()["errors"]);
}

// A session's refresh held in the provider is stopped by the change that
// replaces it; the change, failing, refreshes it again.
TEST_F(ViewerTest, WorkAChangeReplacesIsStopped) {
  auto faults = rz_test::FaultPlan::Create();
  // A Session built directly, without a server, so the test can call its change methods itself.
  rzview::Session session(faults->ConnectionString(samplehost::SampleConnectionString(*s_db)), {},
                          rz::kLangEnglish);
  // A first refresh without the filter, so the session has a listing before the held one.
  session.Refresh();
  session.SetFilters({"City~Held"}, false);
  const std::shared_ptr<rz_test::FaultHold> hold =
      faults->Hold({.op = rz_test::FaultOp::kExecute, .sql = L"Held%", .times = rz_test::FaultRule::kEvery});
  // This refresh runs the City~Held filter and blocks in the provider.
  std::thread refresh([&] { session.Refresh(); });
  ASSERT_TRUE(hold->WaitArrived());
  // Beginning a change while the refresh is held stops that refresh once it is released.
  session.BeginChange();
  hold->Release();
  refresh.join();
  // Ending the change without applying anything, as a failed change does.
  session.EndChange();  // the change failed
  json state = session.State();
  ASSERT_FALSE(state["errors"].empty());
  // The stopped refresh is reported with the code "cancelled".
  EXPECT_EQ("cancelled", state["errors"][0]["code"]) << state["errors"];
  // The listing is refreshed again.
  EXPECT_TRUE(session.RestoreIfCancelled());
  // RestoreIfCancelled returned true; after it, no error remains and the filter is still
  // City~Held.
  EXPECT_EQ(json::array(), session.State()["errors"]);
  EXPECT_EQ(json::array({"City~Held"}), session.State()["filters"]);
  // Clears the plan's rules; the hold was already released.
  faults->Clear();
}

}  // namespace
