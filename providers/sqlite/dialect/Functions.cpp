// The native functions and collations of the dialect bridge (see Dialect.h).
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/dates/Calendar.h"
#include "platform/sqlite/SqliteHandle.h"
#include "platform/text/Pinyin.h"
#include "platform/text/SqlQuote.h"
#include "platform/text/WString.h"
#include "platform/text/Wildcard.h"
#include "providers/sqlite/dialect/Conversions.h"
#include "providers/sqlite/dialect/Dialect.h"
#include "providers/sqlite/dialect/Internal.h"
#include "providers/tsql/DateText.h"

namespace sqlite_dialect {

using namespace tsql;  // the T-SQL front shared with the PostgreSQL bridge
namespace {

std::string_view TextArg(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

// Decodes UTF-8 into code points (malformed bytes become U+FFFD).
std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    uint8_t buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    if (error) continue;
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

char32_t Fold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::u32string FoldAll(std::string_view text) {
  std::u32string s = Decode(text);
  for (auto& c : s) c = Fold(c);
  return s;
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// ---- collation RZ_CI: ICU root collation at secondary strength ----------

// Trailing blanks do not count: the server pads the shorter text with blanks
// before it compares.
int CompareCi(void* arg, int n1, const void* s1, int n2, const void* s2) {
  while (n1 > 0 && static_cast<const char*>(s1)[n1 - 1] == ' ') --n1;
  while (n2 > 0 && static_cast<const char*>(s2)[n2 - 1] == ' ') --n2;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(arg), static_cast<const char*>(s1), n1,
                                        static_cast<const char*>(s2), n2, &status);
  if (U_FAILURE(status)) {
    std::string_view a(static_cast<const char*>(s1), static_cast<size_t>(n1));
    std::string_view b(static_cast<const char*>(s2), static_cast<size_t>(n2));
    return a.compare(b);
  }
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void CloseCollator(void* arg) { ucol_close(static_cast<UCollator*>(arg)); }

// Printable ASCII under the root collation at secondary strength, read from
// ICU once: each character's place in the collation order (0 for characters
// outside the table). The root collation maps each of these characters to
// one collation element of its own, and no contraction begins with one (the
// dialect's tests check this against the ICU in use). So where two texts
// begin with the same ASCII characters and then differ in two ASCII
// characters of different places, those places decide: what follows cannot
// change an earlier primary difference. Two characters told apart only at
// the secondary level would break this; the constructor checks that none
// took different places, and otherwise leaves the table empty, so that every
// comparison goes to ICU.
struct AsciiOrder {
  std::array<uint8_t, 256> place{};

  AsciiOrder() {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* secondary = ucol_open("", &status);
    UCollator* primary = ucol_open("", &status);
    if (U_SUCCESS(status)) {
      ucol_setStrength(secondary, UCOL_SECONDARY);
      ucol_setStrength(primary, UCOL_PRIMARY);
      std::vector<UChar> chars;
      for (UChar c = 0x20; c < 0x7F; ++c) chars.push_back(c);
      auto cmp = [](UCollator* coll, UChar a, UChar b) { return ucol_strcoll(coll, &a, 1, &b, 1); };
      std::stable_sort(chars.begin(), chars.end(),
                       [&](UChar a, UChar b) { return cmp(secondary, a, b) == UCOL_LESS; });
      bool ok = true;
      uint8_t rank = 0;
      for (size_t i = 0; i < chars.size(); ++i) {
        const bool differs = i == 0 || cmp(secondary, chars[i - 1], chars[i]) != UCOL_EQUAL;
        if (differs) ++rank;
        if (i > 0 && differs && cmp(primary, chars[i - 1], chars[i]) == UCOL_EQUAL) ok = false;
        place[chars[i]] = rank;
      }
      if (!ok) place.fill(0);
    }
    ucol_close(secondary);
    ucol_close(primary);
  }
};

const AsciiOrder& Ascii() {
  static const AsciiOrder order;
  return order;
}

// RZ_CI (root, secondary strength, `arg` its collator): texts of printable
// ASCII, as GUID keys and most names are, by the table; anything else by ICU.
int CompareCiAscii(void* arg, int n1, const void* s1, int n2, const void* s2) {
  const auto* a = static_cast<const unsigned char*>(s1);
  const auto* b = static_cast<const unsigned char*>(s2);
  if (n1 == n2 && std::memcmp(a, b, static_cast<size_t>(n1)) == 0) return 0;
  const std::array<uint8_t, 256>& place = Ascii().place;
  int m1 = n1, m2 = n2;
  while (m1 > 0 && a[m1 - 1] == ' ') --m1;
  while (m2 > 0 && b[m2 - 1] == ' ') --m2;
  const int common = std::min(m1, m2);
  for (int i = 0; i < common; ++i) {
    const uint8_t pa = place[a[i]], pb = place[b[i]];
    if (!pa || !pb) return CompareCi(arg, n1, s1, n2, s2);
    if (pa != pb) return pa < pb ? -1 : 1;
  }
  // One text is the other with more characters after it (letter case
  // aside): the longer one is greater, if those characters count.
  for (int k = common; k < m1; ++k)
    if (!place[a[k]]) return CompareCi(arg, n1, s1, n2, s2);
  for (int k = common; k < m2; ++k)
    if (!place[b[k]]) return CompareCi(arg, n1, s1, n2, s2);
  return m1 == m2 ? 0 : (m1 < m2 ? -1 : 1);
}

// ---- LIKE with SQL Server's pattern classes, under the collation RZ_CI ----

// Sort keys of single characters under a collator, computed once each. Two
// characters are equal under the collation when their keys are equal, and
// ordered as their keys are (byte order).
class CharKeys {
 public:
  explicit CharKeys(const UCollator* collator) : m_collator(collator) {}

  // The reference stays valid while this object lives.
  const std::string& Key(char32_t c) {
    if (c < 128) {
      std::string& k = m_ascii[c];
      if (k.empty()) k = Compute(c);
      return k;
    }
    auto it = m_other.find(c);
    if (it == m_other.end()) it = m_other.emplace(c, Compute(c)).first;
    return it->second;
  }

 private:
  std::string Compute(char32_t c) const {
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, static_cast<UChar32>(c));
    uint8_t buffer[64];
    int32_t size = ucol_getSortKey(m_collator, text, length, buffer, sizeof buffer);
    if (size <= static_cast<int32_t>(sizeof buffer))
      return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(size, 0)));
    std::string key(static_cast<size_t>(size), '\0');
    ucol_getSortKey(m_collator, text, length, reinterpret_cast<uint8_t*>(key.data()), size);
    return key;
  }

  const UCollator* m_collator;
  std::array<std::string, 128> m_ascii;
  std::unordered_map<char32_t, std::string> m_other;
};

// A LIKE pattern, parsed once: each element but '%' matches one character.
// Characters are compared by their keys under the collation, so that LIKE
// agrees with '=' (case and width ignored, accents kept) and a class range
// [a-z] holds what sorts between its ends (ü sorts between u and v).
struct LikeElement {
  enum Kind { Any, One, Literal, Class } kind;
  const std::string* key = nullptr;                         // Literal
  bool negate = false;                                      // Class
  std::vector<std::pair<std::string, std::string>> ranges;  // Class: sorted, disjoint key ranges

  bool Matches(const std::string& c) const {
    switch (kind) {
      case One:
        return true;
      case Literal:
        return key == &c || *key == c;
      case Class: {
        // The last range that starts at or below c.
        auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](const std::string& v, const auto& r) { return v < r.first; });
        const bool found = it != ranges.begin() && c <= std::prev(it)->second;
        return found != negate;
      }
      default:
        return false;
    }
  }
};

// Parses pattern code points: '%', '_', '[abc]', '[a-z]', '[^a]'; `escape`
// (0 for none) makes the next character literal; an unclosed '[' stands for
// itself. Linear in the pattern's length: once a search for a closing ']'
// has failed, no later '[' searches again.
std::vector<LikeElement> ParseLike(const std::u32string& p, char32_t escape, CharKeys& keys) {
  std::vector<LikeElement> out;
  size_t noCloseFrom = std::u32string::npos;  // no ']' at or after this position
  auto literal = [&](char32_t c) { out.push_back({LikeElement::Literal, &keys.Key(c), false, {}}); };
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (escape && c == escape && i + 1 < p.size()) {
      literal(p[++i]);
    } else if (c == U'%') {
      if (out.empty() || out.back().kind != LikeElement::Any)
        out.push_back({LikeElement::Any, nullptr, false, {}});
    } else if (c == U'_') {
      out.push_back({LikeElement::One, nullptr, false, {}});
    } else if (c == U'[') {
      size_t k = i + 1;
      bool negate = k < p.size() && p[k] == U'^';
      if (negate) ++k;
      size_t close = k < p.size() ? k + 1 : k;  // a ']' first in the class is a member
      const size_t from = close;
      if (from >= noCloseFrom) {
        close = p.size();
      } else {
        while (close < p.size() && p[close] != U']') ++close;
        if (close >= p.size()) noCloseFrom = from;
      }
      if (close >= p.size()) {
        literal(c);
        continue;
      }
      LikeElement e{LikeElement::Class, nullptr, negate, {}};
      for (; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == U'-') {
          const std::string& lo = keys.Key(p[k]);
          const std::string& hi = keys.Key(p[k + 2]);
          if (!(hi < lo)) e.ranges.emplace_back(lo, hi);  // [z-a] holds nothing
          k += 2;
        } else {
          e.ranges.emplace_back(keys.Key(p[k]), keys.Key(p[k]));
        }
      }
      std::sort(e.ranges.begin(), e.ranges.end());
      std::vector<std::pair<std::string, std::string>> merged;
      for (auto& r : e.ranges) {
        if (!merged.empty() && !(merged.back().second < r.first)) {
          if (merged.back().second < r.second) merged.back().second = std::move(r.second);
        } else {
          merged.push_back(std::move(r));
        }
      }
      e.ranges = std::move(merged);
      out.push_back(std::move(e));
      i = close;
    } else {
      literal(c);
    }
  }
  return out;
}

bool LikeMatch(const std::vector<LikeElement>& p, const std::vector<const std::string*>& s) {
  return rz::WildcardMatch(
      s.size(), p.size(), [&](size_t pi) { return p[pi].kind == LikeElement::Any; },
      [&](size_t pi, size_t si) { return p[pi].Matches(*s[si]); });
}

struct CachedLike {
  explicit CachedLike(const UCollator* collator) : keys(collator) {}
  std::string source;
  std::string escape;
  CharKeys keys;  // also of the texts' characters, kept across rows
  std::vector<LikeElement> elements;
  std::vector<const std::string*> text;  // reused per row
};

// Characters are UTF-16 units, as the server's are: '_' matches one half of
// a character outside the BMP.
std::u32string Units(std::string_view text) {
  std::u32string out;
  for (char32_t c : Decode(text)) {
    if (c > 0xFFFF) {
      out.push_back(static_cast<char32_t>(U16_LEAD(c)));
      out.push_back(static_cast<char32_t>(U16_TRAIL(c)));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool MatchText(CachedLike& like, std::string_view text) {
  like.text.clear();
  for (char32_t c : Units(text)) like.text.push_back(&like.keys.Key(c));
  return LikeMatch(like.elements, like.text);
}

// like(pattern, text[, escape]): "text LIKE pattern". The parsed pattern is
// kept with the statement while the pattern argument stays the same.
void LikeFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  }
  const std::string_view source = TextArg(argv[0]);
  const std::string_view escapeText = argc == 3 ? TextArg(argv[2]) : std::string_view();
  auto* cached = static_cast<CachedLike*>(sqlite3_get_auxdata(ctx, 0));
  if (!cached || cached->source != source || cached->escape != escapeText) {
    char32_t escape = 0;
    if (argc == 3) {
      std::u32string e = Decode(escapeText);
      if (e.size() != 1) return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      escape = e[0];
    }
    auto fresh = std::make_unique<CachedLike>(static_cast<const UCollator*>(sqlite3_user_data(ctx)));
    fresh->source = source;
    fresh->escape = escapeText;
    fresh->elements = ParseLike(Units(source), escape, fresh->keys);
    const bool match = MatchText(*fresh, TextArg(argv[1]));
    // SQLite keeps the data while the pattern is a constant of the statement.
    sqlite3_set_auxdata(ctx, 0, fresh.release(), [](void* p) { delete static_cast<CachedLike*>(p); });
    return sqlite3_result_int(ctx, match ? 1 : 0);
  }
  sqlite3_result_int(ctx, MatchText(*cached, TextArg(argv[1])) ? 1 : 0);
}

// ---- dates -----------------------------------------------------------------

constexpr const char* kConversionFailed =
    "Conversion failed when converting date and/or time from character string.";
constexpr const char* kNumberOverflow =
    "Arithmetic overflow error converting expression to data type datetime.";

// Reads a date argument: the stored text, the literal forms, or a number (an
// automation day count). Null and an error text (the server's) when it is
// none, or a number outside the dates.
const char* DateArg(sqlite3_value* v, DateTimeParts& out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      if (auto p = PartsFromOleDate(sqlite3_value_double(v))) {
        out = *p;
        return nullptr;
      }
      return kNumberOverflow;
    case SQLITE_TEXT:
      if (auto p = ParseDateText(TextArg(v))) {
        out = *p;
        return nullptr;
      }
      return kConversionFailed;
    default:
      return kConversionFailed;
  }
}

// datediff(unit, start, end): the unit boundaries crossed from start to end,
// as SQL Server counts them (weeks end on Saturday night).
void DateDiffFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  DateTimeParts a, b;
  // The last text read for each argument, per thread: the boundary of a
  // filter, the same in every row, is read once.
  struct Last {
    std::string text;
    DateTimeParts parts;
  };
  thread_local Last last[3];
  auto read = [&](int index, DateTimeParts& out) -> const char* {
    if (sqlite3_value_type(argv[index]) != SQLITE_TEXT) return DateArg(argv[index], out);
    const std::string_view text = TextArg(argv[index]);
    // The stored form (a column's value, another in every row) is read directly.
    if ((text.size() == 19 || text.size() == 23) && text[4] == '-') return DateArg(argv[index], out);
    Last& kept = last[index];
    if (!kept.text.empty() && kept.text == text) {
      out = kept.parts;
      return nullptr;
    }
    const char* error = DateArg(argv[index], out);
    if (!error) {
      kept.text.assign(text);
      kept.parts = out;
    }
    return error;
  };
  const char* error = read(1, a);
  if (!error) error = read(2, b);
  if (error) return sqlite3_result_error(ctx, error, -1);
  const std::string_view unit = TextArg(argv[0]);
  const int64_t da = DaysFromCivil(a.year, a.month, a.day), db = DaysFromCivil(b.year, b.month, b.day);
  auto secs = [](int64_t days, const DateTimeParts& p) {
    return days * 86400 + int64_t{p.hour} * 3600 + int64_t{p.minute} * 60 + p.second;
  };
  auto floorDiv = [](int64_t x, int64_t y) { return x >= 0 ? x / y : -((-x + y - 1) / y); };
  int64_t r = 0;
  if (unit == "year") {
    r = b.year - a.year;
  } else if (unit == "quarter") {
    r = (b.year * 4 + (b.month - 1) / 3) - (a.year * 4 + (a.month - 1) / 3);
  } else if (unit == "month") {
    r = (b.year * 12 + b.month) - (a.year * 12 + a.month);
  } else if (unit == "day") {
    r = db - da;
  } else if (unit == "week") {
    // 1970-01-04 was a Sunday: weeks are counted from Sundays.
    r = floorDiv(db - 3, 7) - floorDiv(da - 3, 7);
  } else if (unit == "hour") {
    r = (db * 24 + b.hour) - (da * 24 + a.hour);
  } else if (unit == "minute") {
    r = (db * 1440 + int64_t{b.hour} * 60 + b.minute) - (da * 1440 + int64_t{a.hour} * 60 + a.minute);
  } else if (unit == "second") {
    r = secs(db, b) - secs(da, a);
  } else if (unit == "millisecond") {
    r = (secs(db, b) * 1000 + b.millisecond) - (secs(da, a) * 1000 + a.millisecond);
  } else {
    return sqlite3_result_error(ctx, "datediff: unknown unit", -1);
  }
  // The result is an int on the server, which fails beyond its range.
  if (r > INT32_MAX || r < INT32_MIN)
    return sqlite3_result_error(ctx,
                                "The datediff function resulted in an overflow. The number of dateparts "
                                "separating two date/time instances is too large. Try to use datediff with a "
                                "less precise datepart.",
                                -1);
  sqlite3_result_int64(ctx, r);
}

// getdate(): the local time now, in the stored date form. (The translator
// writes the time of the batch in place of GETDATE(), so that a statement
// sees one time; this serves SQLite text written directly.)
void GetDateFunc(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, FormatDateText(LocalNow())); }

// ---- server identity --------------------------------------------------------

// db_name(): the main database file's name without directory and extension,
// "main" for a database without a file.
void DbNameFunc(sqlite3_context* ctx, int, sqlite3_value**) {
  const char* file = sqlite3_db_filename(sqlite3_context_db_handle(ctx), "main");
  std::string name = file ? file : "";
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  ResultText(ctx, name.empty() ? "main" : name);
}

// ---- text functions ----------------------------------------------------------

// concat(...): the texts of the arguments; NULL counts as empty.
void ConcatFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) out += TextArg(argv[i]);
  ResultText(ctx, out);
}

// len(x): characters without trailing blanks; a character outside the BMP
// counts twice (UTF-16 units, as in the server's collations without _SC).
void LenFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::u32string s = Decode(TextArg(argv[0]));
  while (!s.empty() && s.back() == U' ') s.pop_back();
  int64_t units = 0;
  for (char32_t c : s) units += c > 0xFFFF ? 2 : 1;
  sqlite3_result_int64(ctx, units);
}

// charindex(find, text[, start]): the 1-based position of `find` in `text`
// from `start` on, case ignored; 0 when absent.
void CharIndexFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  }
  std::u32string find = FoldAll(TextArg(argv[0])), text = FoldAll(TextArg(argv[1]));
  int64_t start = argc == 3 ? std::max<int64_t>(1, sqlite3_value_int64(argv[2])) : 1;
  if (find.empty() || static_cast<size_t>(start - 1) > text.size()) return sqlite3_result_int(ctx, 0);
  size_t pos = text.find(find, static_cast<size_t>(start - 1));
  sqlite3_result_int64(ctx, pos == std::u32string::npos ? 0 : static_cast<int64_t>(pos) + 1);
}

// rz_left(x, n) / rz_right(x, n): the first / last n characters.
void LeftRightFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0)
    return sqlite3_result_error(ctx, "Invalid length parameter passed to the LEFT or RIGHT function.", -1);
  std::u32string s = Decode(TextArg(argv[0]));
  size_t take = std::min<size_t>(s.size(), static_cast<size_t>(n));
  bool left = sqlite3_user_data(ctx) != nullptr;
  ResultText(ctx, Encode(left ? std::u32string_view(s).substr(0, take)
                              : std::u32string_view(s).substr(s.size() - take)));
}

// ---- ordered string aggregate ----------------------------------------------

struct AggValue {
  int type;
  double number;
  std::string text;
};

struct AggRow {
  std::string value;
  std::vector<AggValue> keys;
};

struct AggState {
  std::vector<AggRow> rows;
  std::string separator;
  std::string dirs;
  bool any = false;
};

AggValue ReadValue(sqlite3_value* v) {
  AggValue out{sqlite3_value_type(v), 0, {}};
  if (out.type == SQLITE_INTEGER || out.type == SQLITE_FLOAT) {
    out.type = SQLITE_FLOAT;
    out.number = sqlite3_value_double(v);
  } else if (out.type != SQLITE_NULL) {
    out.text = TextArg(v);
  }
  return out;
}

// SQLite's order of values: NULL, numbers, text (case ignored), blobs.
int CompareValues(const AggValue& a, const AggValue& b, UCollator* collator) {
  auto rank = [](int t) { return t == SQLITE_NULL ? 0 : t == SQLITE_FLOAT ? 1 : t == SQLITE_TEXT ? 2 : 3; };
  if (rank(a.type) != rank(b.type)) return rank(a.type) < rank(b.type) ? -1 : 1;
  if (a.type == SQLITE_FLOAT) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  if (a.type == SQLITE_TEXT)
    return CompareCi(collator, static_cast<int>(a.text.size()), a.text.data(),
                     static_cast<int>(b.text.size()), b.text.data());
  return a.text.compare(b.text);
}

// rz_string_agg(value, separator, dirs, key...): values that are not NULL,
// joined by the separator in the order of the keys ('A'/'D' per key in dirs).
void StringAggStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // The context holds a pointer to the state, which Final deletes.
  auto** slot = static_cast<AggState**>(
      sqlite3_aggregate_context(ctx, sizeof(AggState*)));  // NOLINT(bugprone-sizeof-expression)
  if (!slot) return sqlite3_result_error_nomem(ctx);
  if (!*slot) {
    *slot = new AggState;
    (*slot)->separator = TextArg(argv[1]);
    (*slot)->dirs = TextArg(argv[2]);
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  AggRow row;
  row.value = TextArg(argv[0]);
  for (int i = 3; i < argc; ++i) row.keys.push_back(ReadValue(argv[i]));
  (*slot)->rows.push_back(std::move(row));
}

void StringAggFinal(sqlite3_context* ctx) {
  auto** slot = static_cast<AggState**>(sqlite3_aggregate_context(ctx, 0));
  std::unique_ptr<AggState> state(slot ? *slot : nullptr);
  if (!state || state->rows.empty()) return sqlite3_result_null(ctx);
  auto* collator = static_cast<UCollator*>(sqlite3_user_data(ctx));
  const std::string& dirs = state->dirs;
  std::stable_sort(state->rows.begin(), state->rows.end(), [&](const AggRow& a, const AggRow& b) {
    for (size_t k = 0; k < a.keys.size() && k < b.keys.size(); ++k) {
      int c = CompareValues(a.keys[k], b.keys[k], collator);
      if (c != 0) return k < dirs.size() && dirs[k] == 'D' ? c > 0 : c < 0;
    }
    return false;
  });
  std::string out;
  for (size_t i = 0; i < state->rows.size(); ++i) {
    if (i) out += state->separator;
    out += state->rows[i].value;
  }
  ResultText(ctx, out);
}

// ---- custom-field function --------------------------------------------------

// The query of SelectCustField62: the values of one field of one record
// (?1 the record, ?2 the field), in ascending order. The value column of
// tblCustomFieldValues is the one column that is not ParentID, SourceDB or
// FieldName.
rz_sqlite::Statement PrepareCustomFieldQuery(sqlite3* db) {
  std::string valueColumn;
  rz_sqlite::Statement info(db, "SELECT name FROM pragma_table_info('tblCustomFieldValues')");
  while (valueColumn.empty() && info.Step()) {
    const std::string name = info.Text(0);
    if (!rz::EqualsNoCase(rz::FromUtf8(name), L"ParentID") &&
        !rz::EqualsNoCase(rz::FromUtf8(name), L"SourceDB") &&
        !rz::EqualsNoCase(rz::FromUtf8(name), L"FieldName"))
      valueColumn = name;
  }
  if (valueColumn.empty())
    throw rz_sqlite::Error("SelectCustField62: no value column in tblCustomFieldValues", SQLITE_ERROR);
  const std::string quoted = rz::SqlQuoted(valueColumn, '"');
  return rz_sqlite::Statement(
      db, "SELECT " + quoted + " FROM tblCustomFieldValues WHERE ParentID = ?1 AND FieldName = ?2 ORDER BY " +
              quoted + " ASC");
}

// SelectCustField62(fieldName, parentId, tag): the values of the custom field
// `fieldName` of the record `parentId`, each as "<tag>value</tag>", in
// ascending order of the value, joined without separator; NULL when the
// record has no value of that field. The query is prepared once and kept
// with the calling statement while the field name is a constant of it (as
// the library writes it), and run again for each row.
void CustFieldFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* kept = static_cast<rz_sqlite::Statement*>(sqlite3_get_auxdata(ctx, 0));
  std::unique_ptr<rz_sqlite::Statement> fresh;
  try {
    if (!kept) {
      fresh = std::make_unique<rz_sqlite::Statement>(PrepareCustomFieldQuery(sqlite3_context_db_handle(ctx)));
      kept = fresh.get();
    }
    kept->Bind(1, argv[1]).Bind(2, argv[0]);
    const std::string tag(TextArg(argv[2]));
    std::string out;
    bool any = false;
    while (kept->Step()) {
      any = true;
      out += "<" + tag + ">" + kept->Text(0) + "</" + tag + ">";
    }
    if (any)
      ResultText(ctx, out);
    else
      sqlite3_result_null(ctx);
  } catch (const rz_sqlite::Error& e) {
    sqlite3_result_error(ctx, e.message().c_str(), -1);
  }
  if (kept) kept->Reset();
  if (fresh)
    sqlite3_set_auxdata(ctx, 0, fresh.release(),
                        [](void* p) { delete static_cast<rz_sqlite::Statement*>(p); });
}

// ---- pinyin initials ---------------------------------------------------------

constexpr char32_t kHanFirst = 0x4E00, kHanLast = 0x9FA5;

#include "providers/tsql/PinyinInitials.inc"
static_assert(sizeof kPinyinInitials == 0x9FA5 - 0x4E00 + 2);

// The initial of a character of U+4E00..U+9FA5 as the server's letter table
// gives it: the first letter whose boundary character does not sort below
// it in the server's Chinese collation, that is the initial of the reading
// under which that collation sorts it (see scripts/gen-pinyin-initials.py);
// 0 for the few characters of no reading.
char PinyinInitial(char16_t c) {
  const char letter = kPinyinInitials[c - kHanFirst];
  return letter == '.' ? '\0' : letter;
}

// The server's bodies, step by step: @str is NVARCHAR(4000) (UTF-16 units);
// WHILE LEN(@STR)>0 takes LEFT(@STR,1) and then keeps RIGHT(@STR,LEN(@STR)-1).
// LEN does not count trailing blanks but RIGHT keeps them, so each step moves
// past one character plus as many characters as the text has trailing
// blanks; NULL never enters the loop and gives ''. `append` adds what one
// UTF-16 unit becomes.
template <typename Append>
void ServerPinyinLoop(sqlite3_context* ctx, sqlite3_value* arg, Append append) {
  if (sqlite3_value_type(arg) == SQLITE_NULL) return ResultText(ctx, std::string());
  constexpr size_t kMaxUnits = 4000;
  std::u16string s;
  for (char32_t c : Decode(TextArg(arg))) {
    if (c > 0xFFFF) {
      s.push_back(static_cast<char16_t>(U16_LEAD(c)));
      s.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      s.push_back(static_cast<char16_t>(c));
    }
  }
  if (s.size() > kMaxUnits) s.resize(kMaxUnits);
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == u' ') ++trailing;
  std::u16string py;
  for (size_t i = 0; i + trailing < s.size(); i += 1 + trailing) append(py, s[i]);
  // Surrogates that stayed in pairs become their character again.
  std::u32string out;
  for (size_t i = 0; i < py.size(); ++i) {
    if (U16_IS_LEAD(py[i]) && i + 1 < py.size() && U16_IS_TRAIL(py[i + 1])) {
      out.push_back(static_cast<char32_t>(U16_GET_SUPPLEMENTARY(py[i], py[i + 1])));
      ++i;
    } else {
      out.push_back(py[i]);
    }
  }
  ResultText(ctx, Encode(out));
}

void PinyinFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ServerPinyinLoop(ctx, argv[0], [](std::u16string& py, char16_t c) {
    const char letter = c >= kHanFirst && c <= kHanLast ? PinyinInitial(c) : '\0';
    py.push_back(letter ? static_cast<char16_t>(letter) : c);
  });
}

// The full-pinyin function: the server's body reads each character's
// syllable from the reading table the library fills from
// rz::pinyin::Reading; a character without one stays itself.
void PinyinFullFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ServerPinyinLoop(ctx, argv[0], [](std::u16string& py, char16_t c) {
    const std::string_view reading = rz::pinyin::Reading(c);
    if (reading.empty())
      py.push_back(c);
    else
      py.append(reading.begin(), reading.end());
  });
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK)
    throw _com_error(E_FAIL, L"SQL Server dialect: cannot register " + rz::FromUtf8(what) + L": " +
                                 rz::FromUtf8(sqlite3_errmsg(db)));
}

// ---- the server's typing: arithmetic, conversions, assignment ----------------

Value ArgValue(sqlite3_value* v, char hint) {
  Value out;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out = Value::Of(sqlite3_value_int64(v));
      break;
    case SQLITE_FLOAT:
      out = Value::OfReal(sqlite3_value_double(v));
      break;
    case SQLITE_NULL:
      break;
    default:
      out = Value::OfText(std::string(TextArg(v)));
      break;
  }
  out.hint = hint;
  return out;
}

void ResultValue(sqlite3_context* ctx, const Value& v) {
  switch (v.kind) {
    case Value::Int:
      return sqlite3_result_int64(ctx, v.i);
    case Value::Real:
      return sqlite3_result_double(ctx, v.r);
    case Value::Text:
      return ResultText(ctx, v.text);
    default:
      return sqlite3_result_null(ctx);
  }
}

// The hint at `index` of a hints argument ('?' where none).
char Hint(sqlite3_value* hints, size_t index) {
  const std::string_view h = TextArg(hints);
  return index < h.size() ? h[index] : '?';
}

// Runs `f`, reporting a ServerError as the statement's error.
template <class F>
void Guarded(sqlite3_context* ctx, F f) {
  try {
    f();
  } catch (const ServerError& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// rz_arith(op, a, b, hints): a op b with the server's typing (see Arithmetic).
void ArithFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guarded(ctx, [&] {
    const std::string_view op = TextArg(argv[0]);
    ResultValue(ctx, Arithmetic(op.empty() ? '+' : op[0], ArgValue(argv[1], Hint(argv[3], 0)),
                                ArgValue(argv[2], Hint(argv[3], 1))));
  });
}

// rz_convert(type, value, style, hint): CAST and CONVERT.
void ConvertFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guarded(ctx, [&] {
    const int style = sqlite3_value_type(argv[2]) == SQLITE_NULL ? -1 : sqlite3_value_int(argv[2]);
    ResultValue(ctx, Convert(ArgValue(argv[1], Hint(argv[3], 0)), ParseServerType(TextArg(argv[0])), style));
  });
}

// rz_assign(value, declared type, hint): the value an INSERT or UPDATE stores.
void AssignFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guarded(ctx, [&] {
    ResultValue(ctx, Assign(ArgValue(argv[0], Hint(argv[2], 0)), ParseServerType(TextArg(argv[1]))));
  });
}

// rz_dateadd(unit, number, date, hint, type): DATEADD; the result has the
// date's type (datetime for text).
void DateAddFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  Guarded(ctx, [&] {
    const DateTimeParts date = DateOf(ArgValue(argv[2], Hint(argv[3], 0)));
    const int64_t n = IntegerOf(ArgValue(argv[1], '?'));
    std::string type(TextArg(argv[4]));
    if (type.empty()) type = "datetime";
    std::string name;
    const auto moved = AddToDate(date, TextArg(argv[0]), n);
    const auto rounded = moved ? RoundToDateType(type, *moved, &name) : std::nullopt;
    if (!rounded) {
      RoundToDateType(type, date, &name);
      throw ServerError("Adding a value to a '" + name + "' column caused an overflow.");
    }
    ResultText(ctx, FormatDateText(*rounded));
  });
}

int DatePart(std::string_view unit, const DateTimeParts& p) {
  const int64_t day = DaysFromCivil(p.year, p.month, p.day);
  const int dayOfYear = static_cast<int>(day - DaysFromCivil(p.year, 1, 1)) + 1;
  if (unit == "year") return p.year;
  if (unit == "quarter") return (p.month - 1) / 3 + 1;
  if (unit == "month") return p.month;
  if (unit == "dayofyear") return dayOfYear;
  if (unit == "day") return p.day;
  if (unit == "weekday") return DayOfWeek(p) + 1;  // DATEFIRST 7 (us_english): Sunday is 1
  if (unit == "week") {
    DateTimeParts first = p;
    first.month = first.day = 1;
    return (dayOfYear - 1 + DayOfWeek(first)) / 7 + 1;
  }
  if (unit == "iso_week") {
    // The week of the year's first Thursday is week 1; weeks start on Monday.
    const int monday0 = (DayOfWeek(p) + 6) % 7;
    const int64_t thursday = day - monday0 + 3;
    int y, m, d;
    rz::CivilFromDays(thursday, y, m, d);
    return static_cast<int>((thursday - DaysFromCivil(y, 1, 1)) / 7) + 1;
  }
  if (unit == "hour") return p.hour;
  if (unit == "minute") return p.minute;
  if (unit == "second") return p.second;
  if (unit == "millisecond") return p.millisecond;
  if (unit == "microsecond") return p.millisecond * 1000 + p.tick / 10;
  if (unit == "nanosecond") return p.millisecond * 1000000 + p.tick * 100;
  throw ServerError("The datepart " + std::string(unit) + " is not supported by date function datepart.");
}

// rz_datepart(unit, date, hint) and rz_datename(unit, date, hint).
void DatePartFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  Guarded(ctx, [&] {
    const DateTimeParts p = DateOf(ArgValue(argv[1], Hint(argv[2], 0)));
    const std::string_view unit = TextArg(argv[0]);
    if (sqlite3_user_data(ctx) == nullptr) return sqlite3_result_int(ctx, DatePart(unit, p));
    if (unit == "month") return ResultText(ctx, MonthName(p.month));
    if (unit == "weekday") return ResultText(ctx, WeekdayName(DayOfWeek(p)));
    ResultText(ctx, std::to_string(DatePart(unit, p)));
  });
}

// isdate(x): 1 when x converts to datetime, else 0.
void IsDateFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_int(ctx, 0);
  const ParsedDate p = ParseServerDate(TextArg(argv[0]));
  sqlite3_result_int(ctx, p.status == DateStatus::Ok && RoundToDateType("datetime", p.parts) ? 1 : 0);
}

// rz_datalength(x, hint): bytes the server stores: two a UTF-16 unit for
// Unicode text, one a character for varchar, the width of the number types.
void DataLengthFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const char hint = Hint(argv[1], 0);
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_value_int64(argv[0]);
      return sqlite3_result_int(ctx, hint == 'b' || v > INT32_MAX || v < INT32_MIN ? 8 : 4);
    }
    case SQLITE_FLOAT:
      return sqlite3_result_int(ctx, 8);
    case SQLITE_BLOB:
      return sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
    default: {
      if (hint == 'd') return sqlite3_result_int(ctx, 8);
      int64_t units = 0;
      for (char32_t c : Decode(TextArg(argv[0]))) units += c > 0xFFFF ? 2 : 1;
      sqlite3_result_int64(ctx, hint == 'v' ? units : 2 * units);
    }
  }
}

// upper(x) and lower(x) of every letter (simple case mapping: ß stays ß).
void CaseFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const bool upper = sqlite3_user_data(ctx) != nullptr;
  std::u32string s = Decode(TextArg(argv[0]));
  for (auto& c : s)
    c = static_cast<char32_t>(upper ? u_toupper(static_cast<UChar32>(c))
                                    : u_tolower(static_cast<UChar32>(c)));
  ResultText(ctx, Encode(s));
}

// replace(text, find, with): every occurrence of `find`, letter case
// ignored as the database's collation ignores it.
void ReplaceFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 3; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const std::u32string text = Decode(TextArg(argv[0])), find = Decode(TextArg(argv[1]));
  const std::u32string with = Decode(TextArg(argv[2]));
  if (find.empty()) return ResultText(ctx, std::string(TextArg(argv[0])));
  std::u32string folded = text, key = find;
  for (auto& c : folded) c = Fold(c);
  for (auto& c : key) c = Fold(c);
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    if (folded.compare(i, key.size(), key) == 0) {
      out += with;
      i += key.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  ResultText(ctx, Encode(out));
}

// rz_substring(text, start, length): the server's SUBSTRING, in UTF-16
// units: positions before 1 count against the length.
void SubstringFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 3; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const int64_t start = sqlite3_value_int64(argv[1]), length = sqlite3_value_int64(argv[2]);
  if (length < 0)
    return sqlite3_result_error(ctx, "Invalid length parameter passed to the substring function.", -1);
  std::u16string s;
  for (char32_t c : Decode(TextArg(argv[0]))) {
    if (c > 0xFFFF) {
      s.push_back(static_cast<char16_t>(U16_LEAD(c)));
      s.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      s.push_back(static_cast<char16_t>(c));
    }
  }
  const int64_t first = std::max<int64_t>(start, 1);
  const int64_t end = std::min<int64_t>(start > INT64_MAX - length ? INT64_MAX : start + length,
                                        static_cast<int64_t>(s.size()) + 1);
  std::u32string out;
  for (int64_t i = first; i < end; ++i) {
    const char16_t c = s[static_cast<size_t>(i - 1)];
    if (U16_IS_LEAD(c) && i + 1 < end && U16_IS_TRAIL(s[static_cast<size_t>(i)])) {
      out.push_back(static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, s[static_cast<size_t>(i)])));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  ResultText(ctx, Encode(out));
}

// rz_sum(x[, hint]) and rz_avg(x[, hint]): SUM and AVG as the server types
// them: over int values an int (AVG truncated), failing beyond the int
// range; over reals a real.
// sqlite3_aggregate_context only promises 8-byte alignment, so the running
// total is an int64 with an overflow flag rather than a wider integer.
struct SumState {
  int64_t sum = 0;
  bool overflow = false;
  double real = 0;
  int64_t count = 0;
  bool anyReal = false, big = false, text = false;
};

void SumStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* state = static_cast<SumState*>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
  if (!state) return sqlite3_result_error_nomem(ctx);
  if (argc > 1 && Hint(argv[1], 0) == 'b') state->big = true;
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return;
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_value_int64(argv[0]);
      if (v > INT32_MAX || v < INT32_MIN) state->big = true;
      if (__builtin_add_overflow(state->sum, v, &state->sum)) state->overflow = true;
      state->real += static_cast<double>(v);
      break;
    }
    case SQLITE_FLOAT:
      state->anyReal = true;
      state->real += sqlite3_value_double(argv[0]);
      break;
    default:
      state->text = true;
      break;
  }
  ++state->count;
}

void SumFinal(sqlite3_context* ctx) {
  auto* state = static_cast<SumState*>(sqlite3_aggregate_context(ctx, 0));
  const bool average = sqlite3_user_data(ctx) != nullptr;
  if (!state || state->count == 0) return sqlite3_result_null(ctx);
  if (state->text)
    return sqlite3_result_error(ctx,
                                average ? "Operand data type varchar is invalid for avg operator."
                                        : "Operand data type varchar is invalid for sum operator.",
                                -1);
  if (state->anyReal)
    return sqlite3_result_double(ctx,
                                 average ? state->real / static_cast<double>(state->count) : state->real);
  const int64_t lo = state->big ? INT64_MIN : INT32_MIN, hi = state->big ? INT64_MAX : INT32_MAX;
  if (state->overflow || state->sum < lo || state->sum > hi) {
    const std::string message = std::string("Arithmetic overflow error converting expression to data type ") +
                                (state->big ? "bigint." : "int.");
    return sqlite3_result_error(ctx, message.c_str(), -1);
  }
  sqlite3_result_int64(ctx, average ? state->sum / state->count : state->sum);
}

void RegisterServerFunctions(sqlite3* db) {
  const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  static int yes = 1;
  struct Scalar {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    void* data;
  };
  const Scalar scalars[] = {
      {"rz_arith", 4, ArithFunc, nullptr},
      {"rz_convert", 4, ConvertFunc, nullptr},
      {"rz_assign", 3, AssignFunc, nullptr},
      {"rz_dateadd", 5, DateAddFunc, nullptr},
      {"rz_datepart", 3, DatePartFunc, nullptr},
      {"rz_datename", 3, DatePartFunc, &yes},
      {"isdate", 1, IsDateFunc, nullptr},
      {"rz_datalength", 2, DataLengthFunc, nullptr},
      {"upper", 1, CaseFunc, &yes},
      {"lower", 1, CaseFunc, nullptr},
      {"replace", 3, ReplaceFunc, nullptr},
      {"rz_substring", 3, SubstringFunc, nullptr},
  };
  for (const Scalar& f : scalars)
    Check(db, sqlite3_create_function_v2(db, f.name, f.args, det, f.data, f.fn, nullptr, nullptr, nullptr),
          f.name);
  for (int args : {1, 2}) {
    Check(db,
          sqlite3_create_function_v2(db, "rz_sum", args, det, nullptr, nullptr, SumStep, SumFinal, nullptr),
          "rz_sum");
    Check(db, sqlite3_create_function_v2(db, "rz_avg", args, det, &yes, nullptr, SumStep, SumFinal, nullptr),
          "rz_avg");
  }
}

// The root collation with the expansions the server's Latin1_General
// collations make (ß = ss, æ = ae, œ = oe), at secondary strength for RZ_CI
// (case and width ignored, accents kept) or tertiary for RZ_CS.
UCollator* OpenCollator(UCollationStrength strength = UCOL_SECONDARY) {
  // Building the tailoring takes about ten milliseconds: it is built once
  // and cloned for each connection.
  static std::mutex mutex;
  static UCollator* prototype = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!prototype) {
      static const char kRules[] = "&ss=\\u00DF &SS=\\u1E9E &ae=\\u00E6 &AE=\\u00C6 &oe=\\u0153 &OE=\\u0152";
      UChar rules[sizeof kRules];
      const int32_t length = u_unescape(kRules, rules, static_cast<int32_t>(sizeof kRules));
      prototype = ucol_openRules(rules, length, UCOL_DEFAULT, UCOL_SECONDARY, nullptr, &status);
      if (U_FAILURE(status)) {
        prototype = nullptr;
        throw _com_error(E_FAIL, L"SQL Server dialect: cannot open the ICU collator");
      }
    }
  }
  UCollator* c = ucol_clone(prototype, &status);
  if (U_FAILURE(status)) throw _com_error(E_FAIL, L"SQL Server dialect: cannot open the ICU collator");
  ucol_setStrength(c, strength);
  return c;
}

}  // namespace

void RegisterFunctions(sqlite3* db) {
  if (!db) throw _com_error(E_POINTER);
  // "name" is a name, as with the server's QUOTED_IDENTIFIER ON: a misspelt
  // column is an error, never a string.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  Check(db,
        sqlite3_create_collation_v2(db, "RZ_CI", SQLITE_UTF8, OpenCollator(), CompareCiAscii, CloseCollator),
        "RZ_CI");
  Check(db,
        sqlite3_create_collation_v2(db, "RZ_CS", SQLITE_UTF8, OpenCollator(UCOL_TERTIARY), CompareCi,
                                    CloseCollator),
        "RZ_CS");
  RegisterServerFunctions(db);
  Check(db,
        sqlite3_create_function_v2(db, "like", 2, det, OpenCollator(), LikeFunc, nullptr, nullptr,
                                   CloseCollator),
        "like");
  Check(db,
        sqlite3_create_function_v2(db, "like", 3, det, OpenCollator(), LikeFunc, nullptr, nullptr,
                                   CloseCollator),
        "like");
  Check(db,
        sqlite3_create_function_v2(db, "datediff", 3, det, nullptr, DateDiffFunc, nullptr, nullptr, nullptr),
        "datediff");
  Check(db,
        sqlite3_create_function_v2(db, "getdate", 0, SQLITE_UTF8, nullptr, GetDateFunc, nullptr, nullptr,
                                   nullptr),
        "getdate");
  Check(db,
        sqlite3_create_function_v2(db, "db_name", 0, SQLITE_UTF8, nullptr, DbNameFunc, nullptr, nullptr,
                                   nullptr),
        "db_name");
  Check(db, sqlite3_create_function_v2(db, "concat", -1, det, nullptr, ConcatFunc, nullptr, nullptr, nullptr),
        "concat");
  Check(db, sqlite3_create_function_v2(db, "len", 1, det, nullptr, LenFunc, nullptr, nullptr, nullptr),
        "len");
  Check(
      db,
      sqlite3_create_function_v2(db, "charindex", 2, det, nullptr, CharIndexFunc, nullptr, nullptr, nullptr),
      "charindex");
  Check(
      db,
      sqlite3_create_function_v2(db, "charindex", 3, det, nullptr, CharIndexFunc, nullptr, nullptr, nullptr),
      "charindex");
  static int leftTag = 1;
  Check(db,
        sqlite3_create_function_v2(db, "rz_left", 2, det, &leftTag, LeftRightFunc, nullptr, nullptr, nullptr),
        "rz_left");
  Check(db,
        sqlite3_create_function_v2(db, "rz_right", 2, det, nullptr, LeftRightFunc, nullptr, nullptr, nullptr),
        "rz_right");
  Check(db,
        sqlite3_create_function_v2(db, "rz_string_agg", -1, SQLITE_UTF8, OpenCollator(), nullptr,
                                   StringAggStep, StringAggFinal, CloseCollator),
        "rz_string_agg");
  Check(db,
        sqlite3_create_function_v2(db, "SelectCustField62", 3, SQLITE_UTF8, nullptr, CustFieldFunc, nullptr,
                                   nullptr, nullptr),
        "SelectCustField62");
  Check(db,
        sqlite3_create_function_v2(db, kPinyinFunctionUtf8, 1, det, nullptr, PinyinFunc, nullptr, nullptr,
                                   nullptr),
        kPinyinFunctionUtf8);
  Check(db,
        sqlite3_create_function_v2(db, kPinyinFullFunctionUtf8, 1, det, nullptr, PinyinFullFunc, nullptr,
                                   nullptr, nullptr),
        kPinyinFullFunctionUtf8);
}

}  // namespace sqlite_dialect
