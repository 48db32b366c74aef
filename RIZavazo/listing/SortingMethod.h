// A language's way of searching names: a database function that the library
// installs, and the rewrite of LIKE conditions that makes them use it.
//
// CLanguagesSortingFactory (LanguagesSortingFactory.h) hands out the method of
// a language; only Chinese has one (ChineseSorting.h).
// Methods are process-wide singletons that are never destroyed; callers
// borrow them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

class RZ_API SortingMethod {
 public:
  virtual ~SortingMethod() = default;

  // `condition` (a WHERE text) with the method's rewrites applied; unchanged
  // while the database function is not known to be in place.
  virtual std::wstring AdaptCondition(std::wstring condition) = 0;
  // The statements that install the database function, in the order the
  // lister runs them: drop, create, grant, test.
  virtual std::wstring GetCreateStatement() = 0;
  virtual std::wstring GetDropStatement() = 0;
  virtual std::wstring GetGrantStatement() = 0;
  virtual std::wstring GetTestStatement() = 0;
  // Data the further objects read (a table), made once per database: the
  // lister runs `statements` when `countStatement` fails (no table yet) or
  // counts other than `complete` rows (a table left half filled).
  struct FurtherData {
    std::wstring countStatement;
    int64_t complete = 0;
    std::vector<std::wstring> statements;
  };
  virtual FurtherData GetFurtherData() { return {}; }
  // Statements the lister runs after those four and the further data, in
  // order, to install further database objects the rewrites use; none by
  // default.
  virtual std::vector<std::wstring> GetFurtherStatements() { return {}; }
  // Records, for the whole process, whether the function is in place.
  virtual void SetCreated(bool created) = 0;
  // The same per database: `target` names the database the function was
  // installed in (the connection string of the lister's connection; kept in
  // memory only, never shown). The AdaptCondition overload rewrites only for
  // a database that has the function. Defaults: the process-wide forms.
  virtual void SetCreatedFor(const std::wstring& target, bool created) {
    (void)target;
    SetCreated(created);
  }
  virtual std::wstring AdaptCondition(std::wstring condition, const std::wstring& target) {
    (void)target;
    return AdaptCondition(std::move(condition));
  }
};
