// Fault injection for tests: a provider of the data-access seam that wraps
// another provider's connection and fails or holds chosen operations of it.
//
// A test makes a FaultPlan, opens its connections with the plan's
// connection string, and arms faults on the plan:
//
//   auto faults = rz_test::FaultPlan::Create();
//   connection->Open(faults->ConnectionString(L"Provider=SQLite;Data Source=/tmp/a.db"));
//   faults->Fail({.op = rz_test::FaultOp::kFetch, .afterRows = 50});
//
// The connection string is "Provider=Faults;Plan=<id>;Target={<the wrapped
// connection string>}". The Faults provider, registered with the seam like
// any other when the first plan is made, opens the target through the seam
// (so any provider can be wrapped) and passes every operation on to it; the
// capabilities are the target's. Only the connections opened with a plan's
// string see its faults; other connections of the process are untouched, and
// several connections opened with one string (a lister's second connection,
// a reopened one) share its plan.
//
// A fault either fails an operation, throwing _com_error with the HRESULT and
// description it was armed with, as a provider does, or holds it until the
// test releases it (FaultHold). A fetch is checked after the wrapped cursor
// has read its rows and before the caller gets them; every other operation
// before it reaches the wrapped provider.
//
// Ownership: the test and every connection opened with the plan's string
// share the plan; it lives until the last of them goes.
//
// Thread-safety: a plan may be armed, cleared and read on any thread while
// its connections run on others; a held operation waits without the plan's
// lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComError.h"

namespace rz_test {

// The operations of a wrapped connection that a fault can strike.
enum class FaultOp {
  kAny,                  // every operation below
  kOpen,                 // opening a connection
  kPrepare,              // IConnection::Prepare
  kExecute,              // IStatement::Execute
  kFetch,                // ICursor::Fetch, and ReadAll as a fetch of every row
  kRowCount,             // ICursor::RowCount
  kFind,                 // ICursor::FindEqual
  kUpdate,               // ICursor::Update
  kBeginTransaction,     // IConnection::BeginTransaction
  kCommitTransaction,    // IConnection::CommitTransaction
  kRollbackTransaction,  // IConnection::RollbackTransaction
};

// Which operations a fault strikes: of those that match `op`, `sql` and
// `afterRows`, the first `skip` pass and the next `times` are struck.
struct FaultRule {
  static constexpr int kEvery = -1;

  FaultOp op = FaultOp::kAny;
  // Only operations of statements whose SQL text (as prepared) contains
  // this; empty: any. Operations of no statement (open, transactions) match
  // only an empty text.
  std::wstring sql = {};
  int skip = 0;
  int times = 1;  // kEvery: every matching operation after the skipped ones
  // Fetches only: when not 0, only a fetch that reaches row `afterRows`
  // (from 0) or beyond matches; the cursor fails in the middle of its rows.
  size_t afterRows = 0;
};

// Operations held by a rule armed with FaultPlan::Hold: each waits at the
// fault until Release.
class FaultHold {
 public:
  // Waits until `count` operations have reached the hold in all; false when
  // `limit` passed first (a guard against a test that would hang, not a
  // measure of time).
  bool WaitArrived(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(60));
  int Arrived() const;
  // Lets the held operations go on; later ones of the rule pass at once.
  void Release();

  // Called by the operation that is held; returns once released.
  void Enter();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_arrived = 0;
  bool m_released = false;
};

class FaultPlan {
 public:
  // A new plan, with no fault armed, and its own id.
  static std::shared_ptr<FaultPlan> Create();
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  // The connection string that opens `target` through this plan.
  std::wstring ConnectionString(const std::wstring& target) const;

  // Arms a fault that fails the operations of `rule` with _com_error(hr,
  // description). Rules are checked in the order they were armed; the first
  // that strikes an operation decides.
  void Fail(const FaultRule& rule, HRESULT hr = E_FAIL, std::wstring description = L"injected fault");
  // Arms a fault that holds the operations of `rule` until the hold is released.
  std::shared_ptr<FaultHold> Hold(const FaultRule& rule);
  // Disarms every fault and releases every hold.
  void Clear();
  // The number of operations the plan's faults have failed or held since
  // it was made or last cleared.
  int Struck() const;

  // Used by the connections of the plan: applies the first rule that
  // strikes this operation (throws or waits); returns when none does.
  // `rowsReached` is, for a fetch, the row after the last one it read.
  void Check(FaultOp op, const std::wstring& sql = {}, size_t rowsReached = 0);

 private:
  explicit FaultPlan(std::wstring id) : m_id(std::move(id)) {}

  struct Armed {
    FaultRule rule;
    HRESULT hr = E_FAIL;
    std::wstring description;
    std::shared_ptr<FaultHold> hold;  // set for a hold, null for a failure
    int matched = 0;
  };
  const std::wstring m_id;
  mutable std::mutex m_mutex;
  std::vector<Armed> m_armed;
  int m_struck = 0;
};

}  // namespace rz_test
