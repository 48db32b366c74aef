/*
 * A provider registered as "Faults" whose connections, statements and cursors wrap those of
 * another provider. Each wrapper calls its plan's Check before passing an operation on, or after
 * the target returns in the case of fetches. Plans are found by id in a process-wide registry of
 * weak pointers when a connection opens. Each wrapper then keeps a shared_ptr, so the plan lives
 * while the test or any wrapper holds it. Check walks the armed rules under the plan's mutex and
 * throws, or waits on a FaultHold only after leaving that mutex.
 */
#include "tests/support/FaultProvider.h"

#include <atomic>
#include <map>
#include <utility>

#include "RIZavazo/data/ado/Ado.h"
#include "RIZavazo/data/ado/ConnectionString.h"
#include "RIZavazo/data/ado/Provider.h"
#include "platform/text/WString.h"

namespace rz_test {

namespace {

using ado::provider::ColumnInfo;
using ado::provider::ICursor;
using ado::provider::IStatement;
using ado::provider::ParamBinding;

// The plans by id; a plan leaves when its last owner lets it go. Never
// destroyed: a plan may go at exit, with a statement that a static cache of
// prepared commands kept.
struct PlanRegistry {
  std::mutex mutex;
  std::map<std::wstring, std::weak_ptr<FaultPlan>> plans;
};
PlanRegistry& Plans() {
  // Made on first use, so the registry exists however early the first plan is created.
  static PlanRegistry* registry = new PlanRegistry;
  return *registry;
}

class FaultCursor : public ICursor {
 public:
  FaultCursor(std::shared_ptr<FaultPlan> plan, std::wstring sql, std::unique_ptr<ICursor> target)
      : m_plan(std::move(plan)), m_sql(std::move(sql)), m_target(std::move(target)) {}

  size_t ColumnCount() const override { return m_target->ColumnCount(); }
  const ColumnInfo& Column(size_t index) const override { return m_target->Column(index); }

  // Rows go into a local vector and are appended only after Check passes, so a struck fetch leaves
  // `out` unchanged. For example, fetching 20 rows from row 40 passes rowsReached 60.
  size_t Fetch(size_t first, size_t count, std::vector<_variant_t>& out) override {
    std::vector<_variant_t> rows;
    const size_t got = m_target->Fetch(first, count, rows);
    m_plan->Check(FaultOp::kFetch, m_sql, first + got);
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return got;
  }
  size_t RowCount() override {
    m_plan->Check(FaultOp::kRowCount, m_sql);
    return m_target->RowCount();
  }
  void Update(size_t row, const std::vector<std::pair<size_t, _variant_t>>& changes) override {
    m_plan->Check(FaultOp::kUpdate, m_sql);
    m_target->Update(row, changes);
  }
  void ReadAll() override {
    m_target->ReadAll();
    // ReadAll is checked after the read, with the total row count, so an afterRows rule strikes
    // once the cursor has read past that row.
    m_plan->Check(FaultOp::kFetch, m_sql, m_target->RowCount());
  }
  FindStatus FindEqual(size_t column, const _variant_t& value, size_t from, size_t* row) override {
    m_plan->Check(FaultOp::kFind, m_sql);
    return m_target->FindEqual(column, value, from, row);
  }

 private:
  std::shared_ptr<FaultPlan> m_plan;
  std::wstring m_sql;
  std::unique_ptr<ICursor> m_target;
};

class FaultStatement : public IStatement {
 public:
  FaultStatement(std::shared_ptr<FaultPlan> plan, std::wstring sql, std::unique_ptr<IStatement> target)
      : m_plan(std::move(plan)), m_sql(std::move(sql)), m_target(std::move(target)) {}

  std::unique_ptr<ICursor> Execute(const std::vector<ParamBinding>& params, bool updatable,
                                   long* rowsAffected) override {
    m_plan->Check(FaultOp::kExecute, m_sql);
    std::unique_ptr<ICursor> cursor = m_target->Execute(params, updatable, rowsAffected);
    // A statement that yields no cursor passes its null on unwrapped, so there is nothing left to
    // check for it.
    if (!cursor) return nullptr;
    return std::make_unique<FaultCursor>(m_plan, m_sql, std::move(cursor));
  }

 private:
  std::shared_ptr<FaultPlan> m_plan;
  std::wstring m_sql;
  std::unique_ptr<IStatement> m_target;
};

// Owns the target's connection; the target's statements and cursors live on
// their own, as they do over a connection of the target's provider.
class FaultConnection : public ado::provider::IConnection {
 public:
  FaultConnection(std::shared_ptr<FaultPlan> plan, ado::ConnectionPtr target)
      : m_plan(std::move(plan)), m_target(std::move(target)) {}

  std::unique_ptr<IStatement> Prepare(const std::wstring& sql) override {
    m_plan->Check(FaultOp::kPrepare, sql);
    // The statement keeps the prepared text, so its executes, fetches and other cursor operations
    // match the same sql rules as this prepare.
    return std::make_unique<FaultStatement>(m_plan, sql, Target().Prepare(sql));
  }
  const ado::provider::Capabilities& GetCapabilities() const override { return Target().GetCapabilities(); }
  void BeginTransaction() override {
    m_plan->Check(FaultOp::kBeginTransaction);
    Target().BeginTransaction();
  }
  void CommitTransaction() override {
    m_plan->Check(FaultOp::kCommitTransaction);
    Target().CommitTransaction();
  }
  void RollbackTransaction() override {
    m_plan->Check(FaultOp::kRollbackTransaction);
    Target().RollbackTransaction();
  }
  // Snapshots and Cancel have no FaultOp and are passed on without any check.
  void BeginSnapshot() override { Target().BeginSnapshot(); }
  void EndSnapshot() override { Target().EndSnapshot(); }
  void Cancel() override { m_target->Cancel(); }

 private:
  // Native() gives the provider connection behind the ado Connection that Open created, and every
  // checked operation is forwarded to it.
  ado::provider::IConnection& Target() const { return m_target->Native(); }

  std::shared_ptr<FaultPlan> m_plan;
  ado::ConnectionPtr m_target;
};

class FaultProvider : public ado::provider::IProvider {
 public:
  std::wstring Name() const override { return L"Faults"; }
  bool Accepts(const std::wstring& connectionString) const override {
    const std::optional<std::wstring> provider =
        ado::ConnectionString::Parse(connectionString).Get(L"Provider");
    // The Provider key is compared without regard to case, so "faults" also selects this provider.
    return provider && rz::EqualsNoCase(*provider, L"Faults");
  }
  std::unique_ptr<ado::provider::IConnection> Open(const std::wstring& connectionString,
                                                   const std::wstring& user,
                                                   const std::wstring& password) override {
    const ado::ConnectionString parsed = ado::ConnectionString::Parse(connectionString);
    const std::optional<std::wstring> id = parsed.Get(L"Plan");
    const std::optional<std::wstring> target = parsed.Get(L"Target");
    std::shared_ptr<FaultPlan> plan;
    if (id) {
      PlanRegistry& registry = Plans();
      std::lock_guard<std::mutex> lock(registry.mutex);
      const auto it = registry.plans.find(*id);
      // lock() gives null when every owner of the plan has let it go, and the open then fails like
      // an unknown id.
      if (it != registry.plans.end()) plan = it->second.lock();
    }
    if (!plan || !target) throw _com_error(E_INVALIDARG, L"Faults: no such plan, or no target");
    // The open is checked before the target is opened, so a struck open never touches the target.
    plan->Check(FaultOp::kOpen);
    ado::ConnectionPtr connection = ado::Connection::Create();
    // The target is opened through ado::Connection, so it can name any registered provider.
    connection->Open(*target, user, password);
    return std::make_unique<FaultConnection>(std::move(plan), std::move(connection));
  }
};

// For a fetch with afterRows 50, a fetch of rows 0 to 49 reaches 50 and does not match. The next
// fetch, reaching 60, does match.
bool Matches(const FaultRule& rule, FaultOp op, const std::wstring& sql, size_t rowsReached) {
  if (rule.op != FaultOp::kAny && rule.op != op) return false;
  if (!rule.sql.empty() && sql.find(rule.sql) == std::wstring::npos) return false;
  return op != FaultOp::kFetch || rule.afterRows == 0 || rowsReached > rule.afterRows;
}

}  // namespace

// ------------------------------------------------------------------ FaultHold

bool FaultHold::WaitArrived(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // wait_for with a predicate returns the predicate's value, so it is false only when the limit
  // passed with too few arrivals.
  return m_changed.wait_for(lock, limit, [&] { return m_arrived >= count; });
}

int FaultHold::Arrived() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_arrived;
}

void FaultHold::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
  }
  // Notifying after the lock is dropped lets woken waiters take it at once.
  m_changed.notify_all();
}

void FaultHold::Enter() {
  std::unique_lock<std::mutex> lock(m_mutex);
  ++m_arrived;
  // The new count is announced so WaitArrived can see it. The operation then waits on the same
  // condition variable until released.
  m_changed.notify_all();
  // m_released stays true, so a later Enter counts itself and returns at once.
  m_changed.wait(lock, [&] { return m_released; });
}

// ------------------------------------------------------------------ FaultPlan

std::shared_ptr<FaultPlan> FaultPlan::Create() {
  static std::once_flag registered;
  // The provider is registered once per process, on the first Create.
  std::call_once(registered, [] { ado::provider::RegisterProvider(std::make_shared<FaultProvider>()); });
  static std::atomic<int> next{0};
  // The constructor is private, so make_shared cannot call it. Ids are "1", "2" and so on, and
  // never repeat in one process.
  std::shared_ptr<FaultPlan> plan(new FaultPlan(std::to_wstring(++next)));
  PlanRegistry& registry = Plans();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.plans[plan->m_id] = plan;
  return plan;
}

FaultPlan::~FaultPlan() {
  Clear();
  PlanRegistry& registry = Plans();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto it = registry.plans.find(m_id);
  // The entry under this id is removed only when its weak pointer has expired, as it has once the
  // last shared owner let go.
  if (it != registry.plans.end() && it->second.expired()) registry.plans.erase(it);
}

std::wstring FaultPlan::ConnectionString(const std::wstring& target) const {
  // The target is written in quoted form, so Open's Parse gets it back as the single Target value.
  return L"Provider=Faults;Plan=" + m_id + L";Target=" + ado::QuoteConnectionValue(target);
}

void FaultPlan::Fail(const FaultRule& rule, HRESULT hr, std::wstring description) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_armed.push_back(Armed{rule, hr, std::move(description), nullptr});
}

std::shared_ptr<FaultHold> FaultPlan::Hold(const FaultRule& rule) {
  auto hold = std::make_shared<FaultHold>();
  std::lock_guard<std::mutex> lock(m_mutex);
  // The hold pointer, not the S_OK, is what makes Check wait instead of throw.
  m_armed.push_back(Armed{rule, S_OK, {}, hold});
  return hold;
}

void FaultPlan::Clear() {
  std::vector<Armed> armed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The rules are taken out under the lock and their holds released after it, so Clear never
    // holds both mutexes at once.
    armed.swap(m_armed);
    m_struck = 0;
  }
  for (const Armed& a : armed)
    if (a.hold) a.hold->Release();
}

int FaultPlan::Struck() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_struck;
}

void FaultPlan::Check(FaultOp op, const std::wstring& sql, size_t rowsReached) {
  std::shared_ptr<FaultHold> hold;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Armed& a : m_armed) {
      if (!Matches(a.rule, op, sql, rowsReached)) continue;
      // matched counts every matching operation, skipped or not. With skip 2 and times 1, indexes
      // 0 and 1 pass, 2 is struck, and 3 onward pass.
      const int index = a.matched++;
      if (index < a.rule.skip) continue;
      if (a.rule.times != FaultRule::kEvery && index >= a.rule.skip + a.rule.times) continue;
      ++m_struck;
      // The throw unwinds the lock_guard, so the plan's mutex is released before the caller sees
      // the error.
      if (!a.hold) throw _com_error(a.hr, a.description);
      // The hold is copied out so the wait happens after the lock is left, letting other threads
      // check, arm and clear meanwhile.
      hold = a.hold;
      // The first rule that strikes decides, and later rules do not count this operation in their
      // matched.
      break;
    }
  }
  if (hold) hold->Enter();
}

}  // namespace rz_test
