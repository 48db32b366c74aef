// The conformance suite of the data-access seam (RIZavazo/data/ado).
//
// One suite of GoogleTest cases that every provider must pass, written with
// portable SQL only (CREATE TABLE, INSERT, UPDATE, SELECT with plain types).
// A provider's test program links the object library rz_conformance_suite
// and defines GetBackend(); the cases ask the backend and the connection's
// Capabilities what the provider can do, and skip with a printed reason what
// it cannot.
#pragma once

#include <functional>
#include <string>

namespace conformance {

struct Backend {
  std::string name;
  // A connection string to a new, empty database; called once per case.
  std::function<std::wstring()> newDatabase;
  // Types for the suite's tables, in the backend's spelling.
  std::wstring dateType = L"DATETIME";
  std::wstring bigintType = L"BIGINT";
  // What the backend cannot do, each with the reason a skipped case prints;
  // empty when it can. `unavailable`: no case can run here (no server).
  std::string unavailable;
  std::string noDates;
  std::string noBigint;
  std::string noUpdates;
  std::string noConcurrentCursors;
};

// Defined once by each provider's test program.
const Backend& GetBackend();

}  // namespace conformance
