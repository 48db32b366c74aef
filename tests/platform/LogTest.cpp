/*
 * Checks the logging layer by capturing each line in a test sink. The tests cover cutting long
 * traces, per-component level masks, the on/off switch, configuration from the RIZAVAZO_LOG and
 * RIZAVAZO_LOG_FILE variables, the file format and concurrent writers. The fixture clears the
 * environment and reloads before and after each test, so no setting leaks between tests. A test
 * that changes a variable must call ReloadFromEnvironment again for the change to apply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging/Log.h"
#include "tests/support/TempFolder.h"

namespace {

// One captured sink call. The file name is copied into a std::string so it outlives the char
// pointer it came from.
struct Line {
  std::wstring component;
  uint32_t level;
  std::string file;
  int line;
  std::wstring text;
};

// Routes every line into `lines`, logging on, every component at mask 0;
// restores the quiet default afterwards.
class LogTest : public testing::Test {
 protected:
  // Reloading with the variables unset clears any earlier configuration before the sink is
  // installed. Each test then starts with logging on and every component at mask 0.
  void SetUp() override {
    unsetenv("RIZAVAZO_LOG");
    unsetenv("RIZAVAZO_LOG_FILE");
    CMVLogManager::ReloadFromEnvironment();
    CMVLogManager::SetSink([this](const std::wstring& component, uint32_t level, const char* file, int line,
                                  const std::wstring& text) {
      lines.push_back({component, level, file, line, text});
    });
    CMVLogManager::SetMask(L"*", 0);
    CMVLogManager::SetEnabled(true);
  }
  // Clearing the sink stops later calls from writing into this fixture's vector, which the sink
  // captured through this.
  void TearDown() override {
    CMVLogManager::SetSink({});
    unsetenv("RIZAVAZO_LOG");
    unsetenv("RIZAVAZO_LOG_FILE");
    CMVLogManager::ReloadFromEnvironment();
  }
  std::vector<Line> lines;
};

// A trace of n characters arrives as ceil(n/100) lines, so 250 gives 100, 100 and 50, and an empty
// text gives none. Each piece after the first starts with a tab, which is stripped before joining,
// and the joined text must equal the input.
TEST_F(LogTest, LongTraceCutsIntoPiecesOfAHundred) {
  CMVLogManager::SetMask(L"MVDB_RIZAVAZO_SQLHELPER", 0x20);
  const struct {
    size_t length;
    std::vector<size_t> pieces;  // characters of each piece, tab excluded
  } cases[] = {{0, {}}, {100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    lines.clear();
    std::wstring text;
    for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<wchar_t>(L'a' + i % 26));
    rz::LongTrace(text);
    ASSERT_EQ(lines.size(), c.pieces.size());
    std::wstring joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].component, L"MVDB_RIZAVAZO_SQLHELPER");
      EXPECT_EQ(lines[i].level, 0x20u);
      EXPECT_EQ(lines[i].file, "MVDB/RIZavazo/LongTrace");
      const std::wstring& piece = lines[i].text;
      if (i == 0) {
        EXPECT_EQ(piece.size(), c.pieces[i]);
        joined += piece;
      } else {
        ASSERT_EQ(piece.size(), c.pieces[i] + 1);
        EXPECT_EQ(piece[0], L'\t');
        joined += piece.substr(1);
      }
    }
    EXPECT_EQ(joined, text);
  }
}

// The trace is written as given, so format sequences reach the sink unexpanded.
TEST_F(LogTest, LongTraceWritesPercentSignsAsText) {
  CMVLogManager::SetMask(L"MVDB_RIZAVAZO_SQLHELPER", 0x20);
  rz::LongTrace(L"WHERE Name LIKE '%s%d%%'");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"WHERE Name LIKE '%s%d%%'");
}

// With every bit set but logging off, RZ_LOG must not evaluate its arguments and GetLogger returns
// null. The expected line, __LINE__ - 4, is the second RZ_LOG call, so the macro records its own
// call site.
TEST_F(LogTest, LoggingOffWritesAndFormatsNothing) {
  static CLogSite site(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/Lister");
  CMVLogManager::SetMask(L"*", 0xFFFFFFFF);
  CMVLogManager::SetEnabled(false);
  int evaluated = 0;
  RZ_LOG(site, 1, L"%d", ++evaluated);
  rz::LongTrace(L"SELECT 1");
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(CMVLogManager::GetLogger(L"MVDB_RIZAVAZO"), nullptr);

  CMVLogManager::SetEnabled(true);  // the site asks again after a null answer
  RZ_LOG(site, 1, L"CRIZavazo::Refresh(%s)\n", L"x");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"CRIZavazo::Refresh(x)\n");
  EXPECT_EQ(lines[0].file, "MVDB/RIZavazo/Lister");
  EXPECT_EQ(lines[0].line, __LINE__ - 4);
}

// Mask 0x3 lets only levels 1 and 2 through, and the other component keeps mask 0, so two of ten
// calls are formatted. Setting "*" afterwards also applies to a component first fetched later.
TEST_F(LogTest, MaskSelectsLevelsPerComponent) {
  static CLogSite lister(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/Lister");
  static CLogSite upgrade(L"MVDB_RIZAVAZO_DBUPGRADE", "MVDB/RIZavazo/DBUpgrade");
  CMVLogManager::SetMask(L"MVDB_RIZAVAZO", 0x3);
  int evaluated = 0;
  for (uint32_t level : {1u, 2u, 4u, 8u, 0x20u}) {
    RZ_LOG(lister, level, L"lister %d %d", level, ++evaluated);
    RZ_LOG(upgrade, level, L"upgrade %d", level);
  }
  EXPECT_EQ(evaluated, 2) << "masked-out lines are not formatted";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, L"lister 1 1");
  EXPECT_EQ(lines[1].text, L"lister 2 2");

  CMVLogManager::SetMask(L"*", 0x4);  // every component, present and future
  lines.clear();
  RZ_LOG(lister, 4, L"a");
  RZ_LOG(upgrade, 4, L"b");
  RZ_LOG(upgrade, 1, L"c");
  EXPECT_EQ(CMVLogManager::GetLogger(L"MVDB_RIZAVAZO_ENTITIES")->GetMask(), 0x4u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].component, L"MVDB_RIZAVAZO_DBUPGRADE");
}

// Empty or 0 turns logging off, and 1 or all sets every bit. Otherwise the value is a comma list
// of component=mask pairs in hex or decimal, with * covering unnamed components; malformed pairs
// are skipped without spoiling the others.
TEST_F(LogTest, EnvironmentConfiguration) {
  const struct {
    const char* value;
    bool on;
    uint32_t lister;
    uint32_t other;
  } cases[] = {
      {"", false, 0, 0},
      {"0", false, 0, 0},
      {"1", true, 0xFFFFFFFF, 0xFFFFFFFF},
      {"all", true, 0xFFFFFFFF, 0xFFFFFFFF},
      {"*=0x7,MVDB_RIZAVAZO=0x3f", true, 0x3f, 0x7},
      {"MVDB_RIZAVAZO=33", true, 33, 0},
      {" MVDB_RIZAVAZO = 0x20 , junk, =5, X=notanumber, Y=-1", true, 0x20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("RIZAVAZO_LOG", c.value, 1);
    CMVLogManager::ReloadFromEnvironment();
    EXPECT_EQ(CMVLogManager::IsLogging(), c.on);
    if (!c.on) continue;
    EXPECT_EQ(CMVLogManager::GetLogger(L"MVDB_RIZAVAZO")->GetMask(), c.lister);
    EXPECT_EQ(CMVLogManager::GetLogger(L"MVDB_RIZAVAZO_SQLHELPER")->GetMask(), c.other);
  }
}

// With no sink, each line goes to the file as date and time to the millisecond, [component], hex
// level, file:line and text in UTF-8. A text that already ends in a newline gets no second one.
TEST_F(LogTest, LinesGoToTheConfiguredFile) {
  const std::string path = rz_test::NewTempFile(".log");
  setenv("RIZAVAZO_LOG", "MVDB_RIZAVAZO=0x20", 1);
  setenv("RIZAVAZO_LOG_FILE", path.c_str(), 1);
  CMVLogManager::ReloadFromEnvironment();
  CMVLogManager::SetSink({});
  static CLogSite site(L"MVDB_RIZAVAZO", "MVDB/RIZavazo/Lister");
  RZ_LOG(site, 0x20, L"Seek %s", L"\u00e9");
  RZ_LOG(site, 0x20, L"ends with a break\n");
  unsetenv("RIZAVAZO_LOG_FILE");
  CMVLogManager::ReloadFromEnvironment();  // closes the file

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_THAT(content.str(),
              testing::MatchesRegex(
                  "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                  "\\[MVDB_RIZAVAZO\\] 0x20 MVDB/RIZavazo/Lister:[0-9]+ Seek \xc3\xa9\n"
                  "[-0-9: .]+\\[MVDB_RIZAVAZO\\] 0x20 MVDB/RIZavazo/Lister:[0-9]+ ends with a break\n"));
}

// The function-local static site is initialised once across the threads. All threads must get the
// same component, and all 4 × 200 = 800 lines must arrive, each distinct.
TEST_F(LogTest, ConcurrentWritersShareOneComponent) {
  CMVLogManager::SetMask(L"*", 0x1);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<CMVLoggerComponent*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      static CLogSite site(L"MVDB_RIZAVAZO_ENTITIES", "MVDB/RIZavazo/Entities");
      seen[t] = CMVLogManager::GetLogger(L"MVDB_RIZAVAZO_ENTITIES");
      for (int i = 0; i < kLines; ++i) RZ_LOG(site, 1, L"thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<CMVLoggerComponent*>(seen.begin(), seen.end()).size(), 1u);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::wstring> distinct;
  for (const Line& l : lines) distinct.insert(l.text);
  EXPECT_EQ(distinct.size(), lines.size());
}

TEST(EventLog, EntriesReachTheSinkAndNeverThrow) {
  std::vector<std::tuple<uint32_t, int, std::string, int, std::wstring>> entries;
  CVktException::SetSink(
      [&](uint32_t code, int severity, const std::string& file, int line, const std::wstring& message) {
        entries.emplace_back(code, severity, file, line, message);
      });
  CVktException e("MVDB/RIZavazo/Lister", 10, 0xC1010001u, nullptr, nullptr, 0, 3);
  e.AddToEventLog("MVDB/RIZavazo/Lister", 12);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0],
            std::make_tuple(0xC1010001u, 3, std::string("MVDB/RIZavazo/Lister"), 12, std::wstring()));

  CVktException::SetSink([](uint32_t, int, const std::string&, int, const std::wstring&) {
    throw std::runtime_error("sink failed");
  });
  EXPECT_NO_THROW(e.AddToEventLog(nullptr, 0));
  CVktException::SetSink({});
  CVktException withText("f", 1, 1, L"to the system log", nullptr, 0, 1);
  EXPECT_NO_THROW(withText.AddToEventLog("f", 1));
}

}  // namespace
