// Searching Chinese names by the initials of their pinyin readings.
//
// The database function "fnCHNGetPYFirstLetter" maps a text to the pinyin
// initial of each of its CJK characters (U+4E00 to U+9FA5), other characters
// passing through. Once the lister has installed it (SetCreated(true)),
// AdaptCondition makes LIKE conditions on the patient's last and first name
// compare the function's result instead of the name, so that a search for
// "ZS" finds a patient written in Chinese characters whose reading starts
// with Z and S.
//
// A rewritten condition keeps the plain comparison beside the initials one:
// "tblPatient.LastName LIKE p" becomes "(tblPatient.LastName LIKE p OR
// dbo.fnCHNGetPYFirstLetter(tblPatient.LastName) LIKE p)", so that a name
// typed in Chinese characters still matches.
//
// The created flag is kept per database (SetCreatedFor, by connection
// target) and, for callers that name none, as one process-wide value; both
// are shared by every instance (false at start). Thread-safety: the flags are
// guarded; the statements are pure.
#pragma once

#include <string>

#include "RIZavazo/listing/SortingMethod.h"

class ChineseSorting : public SortingMethod {
 public:
  ChineseSorting();
  ~ChineseSorting() override;

  // Applies the function to the name columns in front of LIKE, in both the
  // form the library's own constraints write ("tblPatient.LastName LIKE")
  // and the bracketed form ("[tblPatient].LastName LIKE"); likewise for
  // FirstName. Text inside string literals is left alone.
  std::wstring AdaptCondition(std::wstring condition) override;
  std::wstring AdaptCondition(std::wstring condition, const std::wstring& target) override;
  std::wstring GetCreateStatement() override;
  std::wstring GetDropStatement() override;
  std::wstring GetGrantStatement() override;
  std::wstring GetTestStatement() override;
  void SetCreated(bool created) override;
  void SetCreatedFor(const std::wstring& target, bool created) override;

  // The process-wide created flag, and the flag of one database.
  static bool IsCreated();
  static bool IsCreatedFor(const std::wstring& target);

  const std::wstring& GetFunctionName() const { return m_functionName; }

 private:
  std::wstring Rewrite(const std::wstring& condition) const;

  std::wstring m_functionName;
};
