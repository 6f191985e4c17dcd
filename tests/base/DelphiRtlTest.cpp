/*
 * Checks the Delphi-style runtime helpers for rounding, date numbers, number and date text, and
 * character encodings, then how the default message output treats line ends. Most tests run a
 * table of inputs with expected results and name the input on a failure. The decimal separator
 * lives in shared state that the number functions read, so tests that depend on it hold a guard
 * for their whole scope. The last test shares standard error with the rest of the process in the
 * same way, and puts its buffer back after each case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "DelphiRtl.h"
#include "Environment.h"

namespace {

// Sets the shared decimal separator for one scope. The old value is read by the member's
// initializer, which runs before the constructor body overwrites it, and goes back even when a
// test leaves early.
struct SeparatorGuard {
  char saved = rtl::Formats().decimalSeparator;
  explicit SeparatorGuard(char sep) { rtl::Formats().decimalSeparator = sep; }
  ~SeparatorGuard() { rtl::Formats().decimalSeparator = saved; }
};

TEST(DelphiRtl, RoundsHalvesToEven) {
  const struct {
    double in;
    int64_t out;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.5001, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(rtl::Round(c.in), c.out) << c.in;
  // The second argument is a power of ten: -4 keeps four decimals, so 0.020833333 becomes 0.0208.
  EXPECT_DOUBLE_EQ(rtl::RoundTo(0.020833333, -4), 0.0208);
  EXPECT_DOUBLE_EQ(rtl::RoundTo(1.23456789012, -8), 1.23456789);
}

TEST(DelphiRtl, DateNumbersCountFrom30Dec1899) {
  EXPECT_DOUBLE_EQ(rtl::EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(rtl::EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_DOUBLE_EQ(rtl::EncodeDate(2026, 3, 3), 46084.0);
  const auto p = rtl::DecodeDateTime(rtl::EncodeDateTime(2026, 3, 3, 14, 7, 59, 500));
  EXPECT_EQ(p.year, 2026);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 3);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 7);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.msec, 500);
  // Days of the week count from Sunday as 1.
  EXPECT_EQ(p.dayOfWeek, 3);  // a Tuesday
}

TEST(DelphiRtl, FormatsDatesWithTheProgramsPatterns) {
  const TDateTime t = rtl::EncodeDateTime(2026, 3, 3, 14, 7, 9);
  // Minutes are nn, since mm is the month. Here the two differ, 07 against 03, so a mix-up would
  // show.
  EXPECT_EQ(rtl::FormatDateTime("dd mmm yyyy  hh:nn:ss", t), "03 Mar 2026  14:07:09");
  EXPECT_EQ(rtl::FormatDateTime("dd mmm yyyy hh:nn", t), "03 Mar 2026 14:07");
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hhnn", t), "2026-03-03 1407");
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", t), "2026-03-03 14:07:09");
  EXPECT_EQ(rtl::FormatDateTime("dddddd tt", t), "Tuesday, 3 March 2026 14:07:09");
}

// Unlike Round, which takes 2.5 to the even 2, FormatFixed gives "3" for it.
TEST(DelphiRtl, FixedFormatRoundsAnExactTieAwayFromZero) {
  SeparatorGuard point('.');
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      // Exact ties in binary: away from zero, negatives by their magnitude.
      {12.25, 1, "12.3"},
      {-12.25, 1, "-12.3"},
      {12.75, 1, "12.8"},
      {0.125, 2, "0.13"},
      {-0.125, 2, "-0.13"},
      {0.375, 2, "0.38"},
      {230.25, 1, "230.3"},
      {49.125, 2, "49.13"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.5, 0, "1"},
      {-0.5, 0, "-1"},
      {0.0625, 3, "0.063"},
      {-0.0625, 3, "-0.063"},
      // A tie whose rounding carries into a new digit.
      {9.5, 0, "10"},
      {-999.5, 0, "-1000"},
      {9.96875, 4, "9.9688"},
      {99.875, 2, "99.88"},
      // Written as ties but stored just below one: the binary value decides.
      {2.675, 2, "2.67"},
      {-2.675, 2, "-2.67"},
      {1.005, 2, "1.00"},
      {-1.005, 2, "-1.00"},
      {0.045, 2, "0.04"},
      {1.45, 1, "1.4"},
      {12.35, 1, "12.3"},
      // ... and just above one.
      {2.345, 2, "2.35"},
      {-2.345, 2, "-2.35"},
      {8.345, 2, "8.35"},
      {0.005, 2, "0.01"},
      {-0.005, 2, "-0.01"},
      // Not near a tie, and values that round to zero show without a sign.
      {2.30092, 2, "2.30"},
      {-0.0001, 2, "0.00"},
      {-0.004, 2, "0.00"},
      {0.0, 2, "0.00"},
      {-0.0, 1, "0.0"},
      {1e20, 2, "100000000000000000000.00"},
      {4503599627370495.5, 0, "4503599627370496"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rtl::FormatFixed(c.value, c.decimals), c.text) << c.value << " to " << c.decimals;

  // The neighbours of a tie in binary round to their own side.
  for (const double tie : {12.25, 0.125, -12.25, -0.125, 2.5, -2.5}) {
    // One decimal fewer than the tie itself needs: 12.25 is cut to one place, 0.125 to two, 2.5 to
    // none.
    const int decimals = tie == 2.5 || tie == -2.5 ? 0 : tie == 12.25 || tie == -12.25 ? 1 : 2;
    // Doubling keeps the sign, so the second neighbour lies further from zero for negative ties
    // too.
    const double toward = std::nextafter(tie, 0.0), away = std::nextafter(tie, tie * 2);
    // A value clearly below the tie gives the expected text: 12.25 less a millionth of itself
    // shows as 12.2, and so must the nearest double below 12.25.
    EXPECT_EQ(rtl::FormatFixed(toward, decimals), rtl::FormatFixed(tie - tie / 1e6, decimals))
        << tie;
    EXPECT_EQ(rtl::FormatFixed(away, decimals), rtl::FormatFixed(tie, decimals)) << tie;
    EXPECT_NE(rtl::FormatFixed(toward, decimals), rtl::FormatFixed(away, decimals)) << tie;
  }

  // Every place a data file may ask for, at the largest magnitude.
  const std::string widest = rtl::FormatFixed(-1.7976931348623157e308, 255);
  // Sign, 309 whole digits, separator and 255 decimals. The decimals therefore start at index 311,
  // and are all zeros because a double this large is a whole number.
  EXPECT_EQ(widest.size(), 1u + 309u + 1u + 255u);
  EXPECT_EQ(widest.compare(0, 5, "-1797"), 0);
  EXPECT_EQ(widest.find_first_not_of("0", 311), std::string::npos);
}

TEST(DelphiRtl, NumbersUseTheLocaleSeparator) {
  SeparatorGuard comma(',');
  EXPECT_EQ(rtl::FormatFixed(2.30092, 2), "2,30");
  EXPECT_EQ(rtl::FormatFixed(-0.0001, 2), "0,00");
  EXPECT_EQ(rtl::FloatToStr(46022.5), "46022,5");
  double v = 0;
  EXPECT_TRUE(rtl::TryStrToFloat("46022,5", v));
  EXPECT_DOUBLE_EQ(v, 46022.5);
  // With a comma set, a point is refused, not taken as a second separator.
  EXPECT_FALSE(rtl::TryStrToFloat("46022.5", v));
  EXPECT_FALSE(rtl::TryStrToFloat("abc", v));
  EXPECT_EQ(rtl::StrToIntDef(" 12", 0), 12);
  EXPECT_EQ(rtl::StrToIntDef("12x", -1), -1);
  // Too large for 32 bits, so the default comes back instead of a wrapped number.
  EXPECT_EQ(rtl::StrToIntDef("99999999999", 7), 7);
}

TEST(DelphiRtl, Cp1252RoundTripsEveryByte) {
  std::string all;
  // Starts at 1, leaving out the zero byte. The range includes values such as 0x81 that code page
  // 1252 leaves unassigned, and these must survive the round trip too.
  for (int b = 1; b < 256; ++b)
    all += static_cast<char>(b);
  EXPECT_EQ(rtl::Utf8ToCp1252(rtl::Cp1252ToUtf8(all)), all);
  EXPECT_EQ(rtl::Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
  bool lossy = false;
  EXPECT_EQ(rtl::Utf8ToCp1252("\xE2\x88\x9A", &lossy), "?");  // square root sign
  EXPECT_TRUE(lossy);
}

TEST(DelphiRtl, DecodeUtf8ReadsOneCharacterOrRefusesABrokenOne) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t cp;
    // The index after the character read, or 0 where the text is refused: a failed decode must not
    // move the caller's position.
    size_t next;
  };
  const Case cases[] = {
      {"A", true, 0x41, 1},
      {"\xC2\xB9x", true, 0xB9, 2},
      {"\xE2\x82\xAC", true, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
      {"\xE2\x82", false, 0, 0},  // cut off
      {"\xC2x", false, 0, 0},     // not a continuation byte
      {"\x80", false, 0, 0},      // a continuation byte first
      {"\xFF", false, 0, 0},
      {"\xC1\x81", false, 0, 0},          // overlong 'A'
      {"\xE0\x80\xAF", false, 0, 0},      // overlong '/'
      {"\xED\xA0\x80", false, 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", false, 0, 0},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    uint32_t cp = 0;
    EXPECT_EQ(rtl::DecodeUtf8(c.text, i, cp), c.ok) << c.text;
    EXPECT_EQ(i, c.next) << c.text;
    if (c.ok) {
      EXPECT_EQ(cp, c.cp) << c.text;
      std::string back;
      rtl::AppendUtf8(back, cp);
      // Encoding again must give the same bytes. Only the first character counts, so the x after
      // the two-byte case is left out.
      EXPECT_EQ(back, c.text.substr(0, c.next));
    }
  }
}

}  // namespace

// Without a window the message boxes go to standard error, where a carriage
// return would send the cursor back over the line.
TEST(DefaultMessages, CarriageReturnsEndLinesOnStandardError) {
  // A lone carriage return becomes one line feed and a CR LF pair also just one, then the message
  // gets its own line end. So "ends" with a return shows two.
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"in use.\r\rPlease", "in use.\n\nPlease\n"},
      {"one\r\ntwo", "one\ntwo\n"},
      {"plain", "plain\n"},
      {"ends\r", "ends\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    Messages().ShowMessage(c.text);
    // Restored before err goes out of scope, or std::cerr would keep pointing at a destroyed
    // buffer.
    std::cerr.rdbuf(old);
    EXPECT_EQ(err.str(), c.shown);
  }
}
