/*
 * Holds the rtl functions to known results for rounding, dates, number texts and character
 * conversion, including input they must refuse. The decimal separator is shared state inside
 * rtl::Formats(), so the test that changes it does so through a guard; otherwise the tests do not
 * depend on one another.
 */
#include <gtest/gtest.h>

#include "DelphiRtl.h"

namespace {

struct SeparatorGuard {
  // This initialiser runs before the constructor's body, so it catches the old separator before
  // the new one is stored.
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
  // The second argument is the power of ten of the last digit kept: -4 keeps four decimals.
  EXPECT_DOUBLE_EQ(rtl::RoundTo(0.020833333, -4), 0.0208);
  EXPECT_DOUBLE_EQ(rtl::RoundTo(1.23456789012, -8), 1.23456789);
}

TEST(DelphiRtl, DateNumbersCountFrom30Dec1899) {
  EXPECT_DOUBLE_EQ(rtl::EncodeDate(1899, 12, 30), 0.0);
  // The Unix epoch is day 25569 of this count.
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
  // In these patterns mm is the month and nn the minutes.
  EXPECT_EQ(rtl::FormatDateTime("dd mmm yyyy  hh:nn:ss", t), "03 Mar 2026  14:07:09");
  EXPECT_EQ(rtl::FormatDateTime("dd mmm yyyy hh:nn", t), "03 Mar 2026 14:07");
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hhnn", t), "2026-03-03 1407");
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", t), "2026-03-03 14:07:09");
  EXPECT_EQ(rtl::FormatDateTime("dddddd tt", t), "Tuesday, 3 March 2026 14:07:09");
}

TEST(DelphiRtl, NumbersUseTheLocaleSeparator) {
  SeparatorGuard comma(',');
  EXPECT_EQ(rtl::FormatFixed(2.30092, 2), "2,30");
  // A value that rounds to zero must lose its minus sign.
  EXPECT_EQ(rtl::FormatFixed(-0.0001, 2), "0,00");
  EXPECT_EQ(rtl::FloatToStr(46022.5), "46022,5");
  double v = 0;
  EXPECT_TRUE(rtl::TryStrToFloat("46022,5", v));
  EXPECT_DOUBLE_EQ(v, 46022.5);
  // With a comma set, a point is refused instead of being read as a second separator.
  EXPECT_FALSE(rtl::TryStrToFloat("46022.5", v));
  EXPECT_FALSE(rtl::TryStrToFloat("abc", v));
  EXPECT_EQ(rtl::StrToIntDef(" 12", 0), 12);
  EXPECT_EQ(rtl::StrToIntDef("12x", -1), -1);
  // Too large for 32 bits, so the default comes back rather than a wrapped number.
  EXPECT_EQ(rtl::StrToIntDef("99999999999", 7), 7);
}

TEST(DelphiRtl, Cp1252RoundTripsEveryByte) {
  std::string all;
  // Byte 0 is left out. Bytes without a Windows-1252 character, such as 0x81, must survive the
  // round trip too.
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
    // The index moves past the character on success, by 3 for the euro sign, and stays at 0 on
    // refusal, so the caller decides how to go on.
    EXPECT_EQ(i, c.next) << c.text;
    if (c.ok) {
      EXPECT_EQ(cp, c.cp) << c.text;
      std::string back;
      rtl::AppendUtf8(back, cp);
      EXPECT_EQ(back, c.text.substr(0, c.next));
    }
  }
}

}  // namespace
