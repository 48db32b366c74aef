// Searching Chinese names by the pinyin readings of their characters.
//
// The database function "fnCHNGetPYFirstLetter" maps a text to the pinyin
// initial of each of its CJK characters (U+4E00 to U+9FA5), other characters
// passing through; "fnCHNGetPYFull" maps it to the toneless full pinyin of
// each (syllables joined, read from the table tblPinyinReading that the
// library creates beside it). Once the lister has installed them
// (SetCreated(true)), AdaptCondition makes LIKE conditions on the name
// columns (CNameSearchColumns: the patient's last and first name and the
// host's surname columns) compare the pinyin too, so that a search for "ZS"
// finds a patient written in Chinese characters whose reading starts with Z
// and S.
//
// A rewritten condition keeps the plain comparison beside the initials one:
// "tblPatient.LastName LIKE p" becomes "(tblPatient.LastName LIKE p OR
// dbo.fnCHNGetPYFirstLetter(tblPatient.LastName) LIKE p ...)", so that a name
// typed in Chinese characters still matches. When the pattern's text is a
// name search of pinyin letters (rz::pinyin::ReadNameSearch: "wang xiuying",
// "wxy", "zengxm", "曾xm"), further alternatives follow: the full pinyin of
// the name starts with the letters (the whole name: a surname column is
// followed by its given-name column, LastName by FirstName); the initials of
// the whole name; the first syllable spelt in full and the
// rest by initials; the characters typed and then the rest by initials or
// full pinyin; and, on a surname column, the surname readings of
// rz::pinyin::Surnames() ("zeng" or "z" finds 曾, "yc" finds 尉迟), built
// for the letters typed only. The letters are written into the statement as
// literals quoted by rz::SqlQuoted and hold nothing but a-z.
//
// The created flag is kept per database (SetCreatedFor, by connection
// target) and, for callers that name none, as one process-wide value; both
// are shared by every instance (false at start). Thread-safety: the flags are
// guarded; the statements are pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RIZavazo/listing/SortingMethod.h"
#include "platform/text/Pinyin.h"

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

  // The reading table of the full-pinyin function: drop, create and fill
  // it; complete when it holds a row for each character with a reading.
  FurtherData GetFurtherData() override;
  // The full-pinyin function, after the four statements of the initials
  // function and the reading table: drop, create, grant and test it.
  std::vector<std::wstring> GetFurtherStatements() override;

  const std::wstring& GetFunctionName() const { return m_functionName; }
  const std::wstring& GetFullFunctionName() const { return m_fullFunctionName; }

 private:
  std::wstring Rewrite(const std::wstring& condition) const;
  // The further alternatives of a name search on `column`.
  std::wstring PinyinAlternatives(std::wstring_view column, const std::wstring& givenName,
                                  const rz::pinyin::NameSearch& search, bool surname) const;

  std::wstring m_functionName;
  std::wstring m_fullFunctionName;
  std::wstring m_readingTable;
};
