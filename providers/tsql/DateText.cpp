/*
 * Reads date and time text the way a T-SQL server does, checks and rounds the result to a declared
 * column type, and formats, moves and names the resulting DateTimeParts. ParseServerDate first
 * tries the fixed stored form in ReadStored. Otherwise it splits the text into Pieces, lets
 * Reader::Time claim and mark the time pieces, and matches what is left against numeric and
 * alphabetic date forms. Range checks, rounding and adding units all turn parts into one count of
 * 100 ns units (Rank) and back (FromTicks), on top of rz's day counts.
 */
#include "providers/tsql/DateText.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/dates/Calendar.h"
#include "platform/text/WString.h"

namespace tsql {
namespace {

// These helpers are ASCII only: any byte outside A-Z, a-z and 0-9 is neither letter nor digit, so
// each such byte becomes its own Mark piece.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names are lowercase because MonthOfWord lowercases the word first; index m is month m + 1.
const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

// The month (1..12) a word names: the full English name or its first three letters.
int MonthOfWord(std::string_view word) {
  // Matching is on a lowercased copy, so "JAN", "Jan" and "january" all give 1, while "sept" or
  // "ju" match nothing and give 0.
  std::string w;
  for (char c : word) w += Lower(c);
  for (int m = 0; m < 12; ++m) {
    const std::string_view full = kMonths[m];
    if (w == full || w == full.substr(0, 3)) return m + 1;
  }
  return 0;
}

// A piece of a date text: a run of digits, a run of letters, or one other character.
struct Piece {
  // A Mark holds exactly one character, so two blanks in a row are two Mark pieces.
  enum Kind { Number, Word, Mark } kind;
  std::string_view text;
  size_t begin;
  int value = 0;  // Number: its value (digits beyond nine make it invalid)
};

// Splits into maximal runs from left to right: "12-Jan-2024" gives Number 12, Mark '-', Word
// "Jan", Mark '-', Number 2024. Each piece's text views into s, so s must outlive the result.
std::vector<Piece> Split(std::string_view s) {
  std::vector<Piece> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t b = i;
    if (IsDigit(s[i])) {
      int v = 0;
      while (i < s.size() && IsDigit(s[i])) {
        // Only the first nine digits are accumulated, so v stays below 1,000,000,000 and fits an
        // int.
        if (i - b < 9) v = v * 10 + (s[i] - '0');
        ++i;
      }
      out.push_back({Piece::Number, s.substr(b, i - b), b, i - b > 9 ? -1 : v});
    } else if (IsLetter(s[i])) {
      while (i < s.size() && IsLetter(s[i])) ++i;
      out.push_back({Piece::Word, s.substr(b, i - b), b});
    } else {
      ++i;
      out.push_back({Piece::Mark, s.substr(b, 1), b});
    }
  }
  return out;
}

// Reading text[0] is fine because every Mark has one character.
bool IsMark(const Piece& p, char c) { return p.kind == Piece::Mark && p.text[0] == c; }
bool IsBlank(const Piece& p) { return IsMark(p, ' ') || IsMark(p, '\t'); }

// The cutoff is 50: "49" is 2049 and "50" is 1950.
int TwoDigitYear(int y) { return y < 50 ? 2000 + y : 1900 + y; }

// The year a number of `digits` digits stands for; -1 when none.
int YearOf(const Piece& p) {
  if (p.text.size() == 4) return p.value;
  if (p.text.size() <= 2) return TwoDigitYear(p.value);
  return -1;
}

// Holds the pieces, one used flag per piece, and the parts being filled. Time sets the used flags
// and the date pass skips those pieces, so used must be sized to p before Time runs.
struct Reader {
  std::vector<Piece> p;
  std::vector<bool> used;
  DateTimeParts parts;
  bool hasTime = false;
  bool hasDate = false;

  // Reads a time at piece i: h:m[:s[(.|:)f]] [AM|PM], or h AM|PM. Marks
  // its pieces used; false when no time starts there or it is invalid
  // (`bad` then set).
  bool Time(size_t i, bool& bad) {
    // An hour has one or two digits; "123:00" is not a time.
    if (p[i].kind != Piece::Number || p[i].text.size() > 2) return false;
    size_t k = i;
    int h = p[k].value, m = 0, s = 0, ms = 0, tick = 0;
    ++k;
    // The colon counts only when a number follows it, so a trailing "12:" leaves colon false.
    bool colon = k + 1 < p.size() && IsMark(p[k], ':') && p[k + 1].kind == Piece::Number;
    if (colon) {
      // The comma expression sets bad and returns false, so a three-digit minute fails the whole
      // text rather than just this start.
      if (p[k + 1].text.size() > 2) return bad = true, false;
      m = p[k + 1].value;
      k += 2;
      if (k + 1 < p.size() && IsMark(p[k], ':') && p[k + 1].kind == Piece::Number) {
        if (p[k + 1].text.size() > 2) return bad = true, false;
        s = p[k + 1].value;
        k += 2;
        if (k + 1 < p.size() && (IsMark(p[k], '.') || IsMark(p[k], ':')) && p[k + 1].kind == Piece::Number) {
          const std::string_view digits = p[k + 1].text;
          if (IsMark(p[k], ':')) {
            // Milliseconds after a colon: "12:30:20:1" is 1 ms.
            if (digits.size() > 3) return bad = true, false;
            ms = p[k + 1].value;
          } else {
            // A fraction of a second, kept to 100 ns.
            int64_t units = 0;
            // Pads or cuts the fraction to seven digits: ".5" becomes 5,000,000 units (500 ms,
            // tick 0), and ".1234567" becomes 123 ms and tick 4567. Digits past the seventh are
            // ignored.
            for (size_t d = 0; d < 7; ++d) units = units * 10 + (d < digits.size() ? digits[d] - '0' : 0);
            ms = static_cast<int>(units / 10000);
            tick = static_cast<int>(units % 10000);
          }
          k += 2;
        }
      }
    }
    // AM / PM, with or without a blank before it.
    size_t a = k;
    // At most one blank may sit between the time and AM or PM.
    if (a < p.size() && IsBlank(p[a])) ++a;
    bool am = false, pm = false;
    if (a < p.size() && p[a].kind == Piece::Word) {
      std::string w;
      for (char c : p[a].text) w += Lower(c);
      am = w == "am";
      pm = w == "pm";
    }
    // A bare number with neither a colon nor AM/PM is not a time, so in "2024" or "15 March" the
    // number stays for the date.
    if (!colon && !am && !pm) return false;
    if (am || pm) {
      if (h > 12) return bad = true, false;
      // Maps 12 AM to 0 and 12 PM to 12; for example 3 PM becomes 15.
      if (h == 12) h = 0;
      if (pm) h += 12;
      // Moving k past the AM/PM word marks the blank and the word as used, so the date pass never
      // takes "am" as a month word.
      k = a + 1;
    }
    // Without AM/PM this is the only hour check, so "25:00" is rejected here.
    if (h > 23 || m > 59 || s > 59) return bad = true, false;
    // Marks every piece from the hour to the end of the time, colons included, as used.
    for (size_t u = i; u < k; ++u) used[u] = true;
    parts.hour = h;
    parts.minute = m;
    parts.second = s;
    parts.millisecond = ms;
    parts.tick = tick;
    hasTime = true;
    return true;
  }
};

}  // namespace

namespace {

// The stored form "YYYY-MM-DD HH:MM:SS[.fff]", read without the general
// reader (DATEDIFF reads it for every row).
bool ReadStored(std::string_view s, ParsedDate& out) {
  // 19 characters is the form without a fraction; 23 has exactly three fraction digits.
  if (s.size() != 19 && s.size() != 23) return false;
  // The text is compared to kShape position by position. Each non-'d' character must match exactly
  // and moves to the next field, so v ends as year, month, day, hour, minute, second and
  // millisecond.
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
  int v[7] = {};
  int field = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd') {
      if (!IsDigit(s[i])) return false;
      v[field] = v[field] * 10 + (s[i] - '0');
    } else {
      if (s[i] != kShape[i]) return false;
      ++field;
    }
  }
  DateTimeParts& p = out.parts;
  p = {v[0], v[1], v[2], v[3], v[4], v[5], s.size() == 23 ? v[6] : 0, 0};
  if (p.year < 1 || p.month < 1 || p.month > 12 || p.day < 1 || p.hour > 23 || p.minute > 59 || p.second > 59)
    return false;
  // A well-formed text with a day past the month's end, such as "2023-02-30 00:00:00", still
  // returns true with OutOfRange. That stops the general reader, and the parts stay in out.
  out.status = p.day <= rz::DaysInMonth(p.year, p.month) ? DateStatus::Ok : DateStatus::OutOfRange;
  return true;
}

}  // namespace

// Each early `return out` leaves status as ParsedDate sets it by default; only the paths near the
// end set Ok or OutOfRange.
ParsedDate ParseServerDate(std::string_view text) {
  ParsedDate out;
  if (ReadStored(text, out)) return out;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) {
    out.status = DateStatus::Ok;  // a blank text is 1 January 1900
    return out;
  }
  Reader r;
  r.p = Split(text);
  r.used.assign(r.p.size(), false);
  // The time: the first number followed by ':' or AM/PM.
  for (size_t i = 0; i < r.p.size(); ++i) {
    if (r.p[i].kind != Piece::Number) continue;
    if (i > 0 && !(IsBlank(r.p[i - 1]) || (r.p[i - 1].kind == Piece::Word && r.p[i - 1].text.size() == 1 &&
                                           Lower(r.p[i - 1].text[0]) == 't')))
      continue;
    bool bad = false;
    if (r.Time(i, bad)) break;
    // A malformed time fails the whole text; the search does not try a later number.
    if (bad) return out;
  }
  // The date: what is left, blanks and the ISO 'T' aside.
  std::vector<const Piece*> d;
  for (size_t i = 0; i < r.p.size(); ++i) {
    if (r.used[i]) continue;
    const Piece& q = r.p[i];
    if (q.kind == Piece::Word && q.text.size() == 1 && Lower(q.text[0]) == 't') {
      // Only "YYYY-MM-DDThh:mm..." may carry it.
      if (!(i + 1 < r.p.size() && r.used[i + 1] && i == 5)) return out;
      continue;
    }
    // Drops leading blanks and collapses runs of blanks to one; trailing blanks go just below. The
    // date pieces then have single blanks between them.
    if (IsBlank(q) && (d.empty() || IsBlank(*d.back()))) continue;
    d.push_back(&q);
  }
  while (!d.empty() && IsBlank(*d.back())) d.pop_back();
  DateTimeParts& pr = r.parts;
  // These are the defaults when only a time is given, for example "10:30" is read as 1900-01-01
  // 10:30.
  pr.year = 1900;
  pr.month = 1;
  pr.day = 1;
  auto sep = [](const Piece* q) { return IsMark(*q, '/') || IsMark(*q, '-') || IsMark(*q, '.'); };
  bool month = false;
  // Any word left over selects the alphabetic forms.
  for (const Piece* q : d)
    if (q->kind == Piece::Word) month = true;
  if (d.empty()) {
    // Nothing is left for a date and no time was found, so nothing was read.
    if (!r.hasTime) return out;
  } else if (!month) {
    // Numeric forms.
    if (d.size() == 1 && d[0]->kind == Piece::Number) {
      const std::string_view s = d[0]->text;
      if (s.size() == 8) {
        pr.year = d[0]->value / 10000;
        pr.month = d[0]->value / 100 % 100;
        pr.day = d[0]->value % 100;
      } else if (s.size() == 6) {
        pr.year = TwoDigitYear(d[0]->value / 10000);
        pr.month = d[0]->value / 100 % 100;
        pr.day = d[0]->value % 100;
      } else if (s.size() == 4) {
        pr.year = d[0]->value;
      } else {
        return out;
      }
    } else if (d.size() == 5 && d[0]->kind == Piece::Number && d[2]->kind == Piece::Number &&
               d[4]->kind == Piece::Number && sep(d[1]) && d[1]->text == d[3]->text) {
      if (d[0]->text.size() == 4) {
        if (d[2]->text.size() > 2 || d[4]->text.size() > 2) return out;
        pr.year = d[0]->value;
        pr.month = d[2]->value;
        pr.day = d[4]->value;
      } else {
        const int y = YearOf(*d[4]);
        // The year may have one, two or four digits here; YearOf gives -1 for other lengths.
        if (d[0]->text.size() > 2 || d[2]->text.size() > 2 || y < 0) return out;
        pr.month = d[0]->value;
        pr.day = d[2]->value;
        pr.year = y;
      }
    } else {
      return out;
    }
  } else {
    // Alphabetic forms: one month word, a year (four digits, or the second
    // number of one or two digits) and a day (the other number, else 1).
    int m = 0;
    std::vector<const Piece*> numbers;
    for (const Piece* q : d) {
      if (q->kind == Piece::Word) {
        if (m) return out;
        m = MonthOfWord(q->text);
        if (!m) return out;
      } else if (q->kind == Piece::Number) {
        numbers.push_back(q);
      } else if (!IsBlank(*q) && !IsMark(*q, ',') && !sep(q)) {
        return out;
      }
    }
    const Piece* year = nullptr;
    const Piece* day = nullptr;
    for (const Piece* q : numbers)
      if (q->text.size() == 4) {
        if (year) return out;
        year = q;
      }
    for (const Piece* q : numbers) {
      if (q == year) continue;
      if (q->text.size() > 2) return out;
      if (!day)
        day = q;
      else if (!year)
        year = q;
      else
        return out;
    }
    if (!year) return out;
    pr.month = m;
    pr.year = year->text.size() == 4 ? year->value : TwoDigitYear(year->value);
    pr.day = day ? day->value : 1;
    // Day 0 is rejected here; the other bounds are checked below.
    if (day && day->value == 0) return out;
  }
  // Day is bounded by 31 before the check against the actual month length.
  if (pr.month < 1 || pr.month > 12 || pr.day < 1 || pr.day > 31 || pr.year < 1 || pr.year > 9999) return out;
  // "2023-02-29" gives 29 > 28, so OutOfRange; here, unlike ReadStored, out.parts is left unset.
  if (pr.day > rz::DaysInMonth(pr.year, pr.month)) {
    out.status = DateStatus::OutOfRange;
    return out;
  }
  out.status = DateStatus::Ok;
  out.parts = pr;
  return out;
}

// Folds OutOfRange into failure along with every other status that is not Ok.
std::optional<DateTimeParts> ParseDateText(std::string_view text) {
  ParsedDate p = ParseServerDate(text);
  if (p.status != DateStatus::Ok) return std::nullopt;
  return p.parts;
}

// A nonzero tick writes seven fraction digits (ms 123, tick 4567 gives ".1234567"). Milliseconds
// alone give three digits (".500"), and otherwise there is no fraction. Only the last two forms
// are the lengths ReadStored accepts.
std::string FormatDateText(const DateTimeParts& p) {
  char buf[48];
  if (p.tick != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d%04d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond, p.tick);
  } else if (p.millisecond != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
  }
  return buf;
}

int64_t DaysFromCivil(int year, int month, int day) { return rz::DaysFromCivil(year, month, day); }

namespace {
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

// Orders instants by their parts.
int64_t Rank(const DateTimeParts& p) {
  return (((DaysFromCivil(p.year, p.month, p.day) * 24 + p.hour) * 60 + p.minute) * 60000LL +
          p.second * 1000LL + p.millisecond) *
             10000LL +
         p.tick;
}

// The parts of a count of 100 ns units since 1 January 1970.
DateTimeParts FromTicks(int64_t ticks) {
  // floorDiv rounds toward minus infinity, so instants before day zero keep a nonnegative rest.
  // For example ticks -1 gives day -1 and 23:59:59.999 tick 9999.
  auto floorDiv = [](int64_t x, int64_t y) { return x >= 0 ? x / y : -((-x + y - 1) / y); };
  constexpr int64_t kDay = 864000000000LL;
  const int64_t days = floorDiv(ticks, kDay);
  int64_t rest = ticks - days * kDay;
  DateTimeParts p;
  rz::CivilFromDays(days, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 36000000000LL);
  rest %= 36000000000LL;
  p.minute = static_cast<int>(rest / 600000000LL);
  rest %= 600000000LL;
  p.second = static_cast<int>(rest / 10000000LL);
  rest %= 10000000LL;
  p.millisecond = static_cast<int>(rest / 10000);
  p.tick = static_cast<int>(rest % 10000);
  return p;
}

enum class Kind { DateTime, SmallDateTime, Date, DateTime2, Time };

// Substring tests run in order, so SMALLDATETIME wins over DATETIME and DATETIMEOFFSET is ranged
// and rounded like datetime2. "TIME(7)" is Time, "TIMESTAMP" and anything unmatched fall to
// datetime, and name is written only when non-null.
Kind KindOf(std::string_view declaredType, std::string* name) {
  const std::string t = Upper(declaredType);
  Kind k = Kind::DateTime;
  std::string n = "datetime";
  if (t.find("SMALLDATETIME") != std::string::npos) {
    k = Kind::SmallDateTime, n = "smalldatetime";
  } else if (t.find("DATETIME2") != std::string::npos) {
    k = Kind::DateTime2, n = "datetime2";
  } else if (t.find("DATETIMEOFFSET") != std::string::npos) {
    k = Kind::DateTime2, n = "datetimeoffset";
  } else if (t.find("DATETIME") == std::string::npos && t.find("DATE") != std::string::npos) {
    k = Kind::Date, n = "date";
  } else if (t.find("TIMESTAMP") == std::string::npos && t.find("TIME") != std::string::npos &&
             t.find("DATE") == std::string::npos) {
    k = Kind::Time, n = "time";
  }
  if (name) *name = n;
  return k;
}
}  // namespace

// A name with TIME but not DATE, such as "TIME", is not counted here, although KindOf classifies
// it.
bool IsDateDeclaredType(std::string_view declaredType) {
  const std::string t = Upper(declaredType);
  return t.find("DATE") != std::string::npos || t.find("TIMESTAMP") != std::string::npos;
}

bool InDateTypeRange(std::string_view declaredType, const DateTimeParts& parts, std::string* typeName) {
  // These full-range bounds at 100 ns apply to date, datetime2, datetimeoffset and time.
  DateTimeParts lo{1, 1, 1, 0, 0, 0, 0, 0}, hi{9999, 12, 31, 23, 59, 59, 999, 9999};
  switch (KindOf(declaredType, typeName)) {
    case Kind::SmallDateTime:
      lo = {1900, 1, 1, 0, 0, 0, 0, 0};
      // 23:59:29.998 is the last value on the last day that rounds down; 29.999 would round to the
      // next minute, past the last day.
      hi = {2079, 6, 6, 23, 59, 29, 998, 0};
      break;
    case Kind::DateTime:
      lo = {1753, 1, 1, 0, 0, 0, 0, 0};
      hi = {9999, 12, 31, 23, 59, 59, 997, 0};
      break;
    default:
      break;
  }
  const int64_t r = Rank(parts);
  return r >= Rank(lo) && r <= Rank(hi);
}

std::optional<DateTimeParts> RoundToDateType(std::string_view declaredType, DateTimeParts parts,
                                             std::string* typeName) {
  const Kind kind = KindOf(declaredType, typeName);
  // The range is that of the text before rounding (9999-12-31 23:59:59.999
  // rounds past the last day and fails as the server's does).
  if (!InDateTypeRange(declaredType, parts, nullptr)) {
    // Only datetime gets leeway past its top. Parts up to .998 plus 3333 ticks round down to .997,
    // while one tick more makes n = 300 below and carries past the last day.
    if (kind != Kind::DateTime) return std::nullopt;
    DateTimeParts last{9999, 12, 31, 23, 59, 59, 998, 3333};
    if (Rank(parts) > Rank(last) || parts.year < 1753) return std::nullopt;
  }
  // base is the day in 100 ns units and inDay the units since midnight; rounding works on inDay
  // alone and may carry into base.
  const int64_t base = DaysFromCivil(parts.year, parts.month, parts.day) * 864000000000LL;
  int64_t inDay = ((parts.hour * 60LL + parts.minute) * 60 + parts.second) * 10000000LL +
                  parts.millisecond * 10000LL + parts.tick;
  switch (kind) {
    case Kind::DateTime: {
      // In 1/300 s, rounded half up; shown as .000, .003 and .007.
      const int64_t secondStart = inDay / 10000000LL * 10000000LL;
      // n is the count of 1/300 s in the fraction, rounded half up, and +150 rounds n * 1000 / 300
      // to the nearest ms. For example .005 s is 50,000 units, n = 20,000,000 / 10,000,000 = 2,
      // and (2000 + 150) / 300 = 7 ms. n = 300 carries to the next second.
      const int64_t n = ((inDay - secondStart) * 300 + 5000000) / 10000000;
      inDay = secondStart + (n * 1000 + 150) / 300 * 10000;
      break;
    }
    case Kind::SmallDateTime:
      // 29.998 seconds and less round down to the minute, 29.999 and more up.
      inDay = inDay / 600000000LL * 600000000LL +
              (parts.second * 1000 + parts.millisecond >= 29999 ? 600000000LL : 0);
      break;
    case Kind::Date:
      inDay = 0;
      break;
    case Kind::Time:
    case Kind::DateTime2:
      // Both keep the full 100 ns precision, so only the range check applies.
      break;
  }
  DateTimeParts out = FromTicks(base + inDay);
  // A time keeps only its clock, so the range check below sees 1900-01-01.
  if (kind == Kind::Time) out.year = 1900, out.month = 1, out.day = 1;
  // The check is repeated because rounding can carry past the type's last value.
  if (!InDateTypeRange(declaredType, out, nullptr)) return std::nullopt;
  return out;
}

// Local wall clock with microseconds cut to milliseconds, rounded as datetime; value_or keeps the
// unrounded parts if rounding fails.
DateTimeParts LocalNow() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  std::time_t now = tv.tv_sec;
  std::tm local{};
  localtime_r(&now, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  p.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return RoundToDateType("DATETIME", p).value_or(p);
}

std::optional<DateTimeParts> PartsFromOleDate(double oleDate) {
  // 1 January 1 and 1 January 10000 as automation dates; beyond them (and for
  // NaN) the day count would not even fit the integer it is cut to.
  constexpr double kFirst = -693593.0, kEnd = 2958466.0;
  // The comparison is written negated so that NaN fails as well.
  if (!(oleDate > kFirst - 1.0 && oleDate < kEnd)) return std::nullopt;
  // OLE dates below zero count the day backwards and the time forwards.
  double whole = std::trunc(oleDate);
  // -1.25 gives whole -1 and frac 0.25, which is 06:00 on day -1.
  double frac = std::fabs(oleDate - whole);
  int64_t msOfDay = static_cast<int64_t>(std::llround(frac * 86400000.0));
  int64_t days = static_cast<int64_t>(whole);
  // Rounding to milliseconds can reach a full day, for example frac 0.9999999999; that moves one
  // day away from zero, in the direction of the date's sign.
  if (msOfDay >= 86400000) {
    msOfDay -= 86400000;
    days += oleDate < 0 ? -1 : 1;
  }
  DateTimeParts p;
  rz::CivilFromDays(days + rz::kOleEpochDay, p.year, p.month, p.day);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  // The day count can still land outside years 1 to 9999 after adding the epoch, so the year is
  // checked again.
  if (p.year < 1 || p.year > 9999) return std::nullopt;
  return p;
}

std::optional<DateTimeParts> AddToDate(const DateTimeParts& parts, std::string_view unit, int64_t count) {
  DateTimeParts p = parts;
  auto months = [&](int64_t n) -> bool {
    // Counts months from year 0, so total < 12 means before year 1. For example 2024-01-31 plus 1
    // month is February 2024 with the day clamped to 29.
    const int64_t total = p.year * 12LL + (p.month - 1) + n;
    if (total < 12 || total > 9999 * 12LL + 11) return false;
    p.year = static_cast<int>(total / 12);
    p.month = static_cast<int>(total % 12) + 1;
    p.day = std::min(p.day, rz::DaysInMonth(p.year, p.month));
    return true;
  };
  if (unit == "year") {
    if (!months(count * 12)) return std::nullopt;
    return p;
  }
  if (unit == "quarter") {
    if (!months(count * 3)) return std::nullopt;
    return p;
  }
  if (unit == "month") {
    if (!months(count)) return std::nullopt;
    return p;
  }
  // The other units are fixed steps of 100 ns; unit names must match exactly in lowercase, and any
  // other name yields nullopt.
  int64_t step = 0;
  if (unit == "day")
    step = 864000000000LL;
  else if (unit == "week")
    step = 7 * 864000000000LL;
  else if (unit == "hour")
    step = 36000000000LL;
  else if (unit == "minute")
    step = 600000000LL;
  else if (unit == "second")
    step = 10000000LL;
  else if (unit == "millisecond")
    step = 10000LL;
  else
    return std::nullopt;
  const int64_t first = DaysFromCivil(1, 1, 1) * 864000000000LL;
  const int64_t end = DaysFromCivil(10000, 1, 1) * 864000000000LL;
  // The bounds 0001-01-01 inclusive and 10000-01-01 exclusive are tested on a double sum, which
  // stays finite for any int64 count, before the exact int64 sum below is formed.
  const double moved = static_cast<double>(Rank(p)) + static_cast<double>(count) * static_cast<double>(step);
  if (moved < static_cast<double>(first) || moved >= static_cast<double>(end)) return std::nullopt;
  return FromTicks(Rank(p) + count * step);
}

int DayOfWeek(const DateTimeParts& p) {
  const int64_t days = DaysFromCivil(p.year, p.month, p.day);  // 1970-01-01 was a Thursday
  // +4 puts Thursday at 4 with Sunday at 0, matching WeekdayName, and the second modulo keeps
  // negative days in 0..6. Day -1 gives 3, Wednesday.
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

const char* MonthName(int month) {
  static const char* const kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  // Any month outside 1..12 gives an empty string instead of reading past the table.
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

const char* WeekdayName(int weekday) {
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  // Any weekday outside 0..6 gives an empty string.
  return weekday >= 0 && weekday <= 6 ? kNames[weekday] : "";
}

}  // namespace tsql
