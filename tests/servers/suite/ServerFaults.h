// The cases every provider of a database server must pass when the server
// fails under it: killed during a large read, stopped (SIGSTOP) during a
// query, during connecting and under a cancel, restarted under an open
// connection. Every failure must be a clear error of its kind, after the
// timeout at most, and never a result that looks complete. They drive the
// server that scripts/servers.sh started (rz_test::ControlServer) and skip
// without one.
//
// A provider's fault test program links the object library
// rz_server_fault_suite, defines GetBackend() and instantiates the suite
// under its provider's name, so that the cases of two programs never share
// a name: INSTANTIATE_TEST_SUITE_P(PostgreSQL, ServerFault, ::testing::Values(0)).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RIZavazo/data/ado/Ado.h"

namespace server_faults {

struct Backend {
  // Why no case can run here (no server); empty when they can.
  std::string unavailable;
  // A connection string to a new, empty database, ending with ';'.
  std::function<std::wstring()> newDatabase;
  // A statement of `%d` rows whose first column counts them from 1.
  std::wstring largeRead;
  // The driver may read a whole result before handing out its first row:
  // then a kill after the first rows may leave every row read.
  bool mayHoldWholeResult = false;
  // Run after each case: waits for what the provider must have ended.
  std::function<void()> afterCase;
};

// Defined once by each provider's fault test program.
const Backend& GetBackend();

// The suite's fixture: a new database on a running server for each case.
class ServerFault : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override;
  void TearDown() override;
  static ado::ConnectionPtr Open(const std::wstring& text);
  static int One(const ado::ConnectionPtr& c);

  std::wstring connectionString;
  ado::ConnectionPtr conn;
};

}  // namespace server_faults
