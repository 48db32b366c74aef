/*
 * Checks the COM-style helpers of the platform layer. It covers how _com_error turns an HRESULT
 * into message text and carries an optional description through assignment, and how CGuid writes,
 * parses, orders, hashes and creates identifiers. It also checks that the tick count follows wall
 * time and that thread ids differ between threads. Most tests run tables of inputs against
 * expected outputs and print the failing input beside each assertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/com/Guid.h"
#include "platform/system/System.h"

namespace {

using NMarvoCom::CGuid;

// The first four codes map to fixed texts. Codes from 0x80040200 to 0x8004FFFF give "IDispatch
// error #n", with n the code minus 0x80040200, so 0x8004FFFF gives 0xFFFF - 0x200 = 65023. Codes
// just below or above that range, and any other code, fall back to the code in hex without leading
// zeros, as 0x12345 shows.
TEST(ComError, ErrorMessageTexts) {
  const struct {
    HRESULT hr;
    const wchar_t* text;
  } cases[] = {
      {E_FAIL, L"Unspecified error"},
      {E_POINTER, L"Invalid pointer"},
      {DISP_E_TYPEMISMATCH, L"Type mismatch."},
      {DISP_E_OVERFLOW, L"Out of present range."},
      // the interface range: no system text
      {DB_E_ERRORSINCOMMAND, L"IDispatch error #3092"},
      {static_cast<HRESULT>(0x80040200u), L"IDispatch error #0"},
      {static_cast<HRESULT>(0x8004FFFFu), L"IDispatch error #65023"},
      // outside it
      {adErrNoCurrentRecord, L"Unknown error 0x800A0BCD"},
      {static_cast<HRESULT>(0x800401FFu), L"Unknown error 0x800401FF"},
      {static_cast<HRESULT>(0x80050000u), L"Unknown error 0x80050000"},
      {static_cast<HRESULT>(0x12345), L"Unknown error 0x12345"},
  };
  // The code is streamed in hex after each assertion so a failing row names its code.
  for (const auto& c : cases) EXPECT_STREQ(_com_error(c.hr).ErrorMessage(), c.text) << std::hex << c.hr;
}

// A _com_error built from a code alone has no description and gives an empty string. Assignment
// takes over both the code and the description, and the message is rebuilt from the new code.
TEST(ComError, DescriptionIsSharedBetweenCopies) {
  const _com_error plain(E_FAIL);
  EXPECT_FALSE(plain.HasDescription());
  EXPECT_EQ(plain.Description(), L"");

  const _com_error original(DB_E_ERRORSINCOMMAND, L"near \"SELEC\": syntax error");
  _com_error copy(E_FAIL);
  (void)copy.ErrorMessage();  // a built message must not survive assignment
  copy = original;
  EXPECT_EQ(copy.Error(), DB_E_ERRORSINCOMMAND);
  EXPECT_TRUE(copy.HasDescription());
  EXPECT_EQ(copy.Description(), L"near \"SELEC\": syntax error");
  EXPECT_STREQ(copy.ErrorMessage(), L"IDispatch error #3092");
  // ThrowIfFailed throws only for a failing code; S_FALSE counts as success.
  EXPECT_THROW(ThrowIfFailed(E_FAIL), _com_error);
  EXPECT_NO_THROW(ThrowIfFailed(S_FALSE));
}

// ToString writes upper-case hex in braces. Parse takes that form with or without braces, in any
// letter case and with surrounding whitespace, and every accepted text must equal the identifier
// built from the raw fields.
TEST(Guid, TextFormsRoundTrip) {
  const GUID raw{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const CGuid g(raw);
  EXPECT_EQ(g.ToString(), L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  for (const wchar_t* text :
       {L"{01234567-89AB-CDEF-0123-456789ABCDEF}", L"01234567-89ab-cdef-0123-456789abcdef",
        L"  {01234567-89aB-CdEf-0123-456789ABCDEF}\t"}) {
    const auto parsed = CGuid::Parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, g) << text;
  }
  // The narrow registry form: exactly what ToUtf8 writes, nothing looser.
  EXPECT_EQ(g.ToUtf8(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // ParseRegistryForm accepts only the exact braced upper-case form. Lower case, missing braces, a
  // leading space, a non-hex digit, a wrong separator and the empty string are all refused.
  EXPECT_EQ(CGuid::ParseRegistryForm(g.ToUtf8()), g);
  for (const char* text :
       {"{01234567-89ab-cdef-0123-456789abcdef}", "01234567-89AB-CDEF-0123-456789ABCDEF",
        " {01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEG}",
        "{01234567+89AB-CDEF-0123-456789ABCDEF}", ""})
    EXPECT_FALSE(CGuid::ParseRegistryForm(text).has_value()) << text;
  // Bytes() follows text order: Data1 0x01234567 fills bytes 0 to 3 as 01 23 45 67, and Data2
  // starts at byte 4 with its high byte 0x89.
  const auto bytes = g.Bytes();
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[3], 0x67);
  EXPECT_EQ(bytes[4], 0x89);
  EXPECT_EQ(bytes[15], 0xEF);
}

// Each row breaks one rule of the form: it is empty, has the wrong digit count, a non-hex digit, a
// misplaced hyphen, the wrong or unbalanced brackets, no hyphens, or a sign in place of a digit.
TEST(Guid, ParserRejectsAnythingElse) {
  for (const wchar_t* text : {
           L"",
           L"{}",
           L"{01234567-89AB-CDEF-0123-456789ABCDE}",    // 31 digits
           L"{01234567-89AB-CDEF-0123-456789ABCDEF0}",  // 33 digits
           L"{01234567-89AB-CDEF-0123-456789ABCDEG}",   // not hex
           L"{0123456-789AB-CDEF-0123-456789ABCDEF}",   // a hyphen in the wrong place
           L"(01234567-89AB-CDEF-0123-456789ABCDEF)",   // wrong brackets
           L"{01234567-89AB-CDEF-0123-456789ABCDEF",    // one brace
           L"01234567-89AB-CDEF-0123-456789ABCDEF}",
           L"0123456789ABCDEF0123456789ABCDEF",  // no hyphens
           L"{+1234567-89AB-CDEF-0123-456789ABCDEF}",
       }) {
    EXPECT_FALSE(CGuid::Parse(text).has_value()) << text;
  }
}

TEST(Guid, OrderFollowsTheTextAndIsTotal) {
  // Ordered by text; Data1's low byte must not outweigh its high byte.
  const std::vector<std::wstring> sorted = {
      L"{00000000-0000-0000-0000-000000000000}", L"{000000FF-0000-0000-0000-000000000000}",
      L"{01000000-0000-0000-0000-000000000000}", L"{01000000-0001-0000-0000-000000000000}",
      L"{01000000-0100-0000-0000-000000000000}", L"{01000000-0100-0000-0000-000000000001}",
      L"{01000000-0100-0000-0100-000000000000}", L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
  };
  std::vector<CGuid> guids;
  for (const auto& t : sorted) guids.push_back(*CGuid::Parse(t));
  for (size_t i = 0; i < guids.size(); ++i) {
    for (size_t j = 0; j < guids.size(); ++j) {
      // All 64 pairs are compared, so less-than must match the list order exactly and equality
      // must hold only on the diagonal, giving a strict total order.
      EXPECT_EQ(guids[i] < guids[j], i < j) << i << " " << j;
      EXPECT_EQ(guids[i] == guids[j], i == j) << i << " " << j;
    }
  }
  // IsNull holds for the smallest value and for a default-constructed CGuid, but not for the next
  // value up.
  EXPECT_TRUE(guids[0].IsNull());
  EXPECT_TRUE(CGuid().IsNull());
  EXPECT_FALSE(guids[1].IsNull());
}

// Each of 1000 created identifiers must have the RFC 4122 version 4 layout: 4 in the high nibble
// of byte 6, and binary 10 in the top two bits of byte 8.
TEST(Guid, CreatedIdentifiersAreRandomVersion4AndHashWell) {
  std::set<CGuid> ordered;
  std::unordered_set<CGuid> hashed;
  for (int i = 0; i < 1000; ++i) {
    const CGuid g = CGuid::Create();
    const auto b = g.Bytes();
    EXPECT_EQ(b[6] >> 4, 4);
    EXPECT_EQ(b[8] & 0xC0, 0x80);
    ordered.insert(g);
    hashed.insert(g);
  }
  // Both sets keeping all 1000 entries shows that no duplicate was created, and that operator< and
  // std::hash each tell the identifiers apart.
  EXPECT_EQ(ordered.size(), 1000u);
  EXPECT_EQ(hashed.size(), 1000u);
  // CoCreateGuid refuses a null output pointer with E_POINTER.
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

TEST(System, TickCountAdvancesAndThreadIdsDiffer) {
  const DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const DWORD elapsed = GetTickCount() - before;  // unsigned: survives a wrap
  // A 20 ms sleep is accepted anywhere from 15 ms to 5 s, which leaves slack for a coarse clock
  // and a loaded machine.
  EXPECT_GE(elapsed, 15u);
  EXPECT_LT(elapsed, 5000u);

  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(mine, GetCurrentThreadId());
  DWORD other = mine;
  // The lambda writes other by reference, and join() makes that write visible before the
  // comparison.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, mine);
}

}  // namespace
