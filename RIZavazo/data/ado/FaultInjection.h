// Fault injection into the data-access seam, for tests. Not installed: a
// host never sees it. The library's own test programs link the seam's objects
// directly and reach it through this header.
#pragma once

#include <functional>
#include <string_view>

namespace ado {

namespace testing {
// Called before every seam operation with its name: "Connection.Create",
// "Connection.Open", "Connection.Execute", "Command.Create",
// "Command.PutActiveConnection", "Command.CreateParameter",
// "Command.AppendParameter", "Command.Execute", "Parameter.PutValue",
// "Connection.BeginTrans", "Connection.CommitTrans", "Connection.RollbackTrans",
// "Recordset.Create", "Recordset.PutCacheSize", "Recordset.Open",
// "Recordset.Close", "Recordset.MoveFirst", "Recordset.MoveNext",
// "Recordset.Move", "Recordset.GetRows", "Recordset.Find", "Recordset.Update",
// "Field.PutValue", "Field.AppendChunk". A hook that throws _com_error makes
// that operation fail as a provider would. Tests use it to inject faults; an
// empty function removes it. Unset, it costs one relaxed atomic load.
using FaultHook = std::function<void(std::string_view operation)>;
void SetFaultHook(FaultHook hook);
}  // namespace testing

}  // namespace ado
