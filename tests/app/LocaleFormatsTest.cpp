// The user's locale in the run time's number and date formats.
#include <gtest/gtest.h>

#include <QLocale>

#include "DelphiRtl.h"
#include "LocaleFormats.h"

namespace {

class LocaleFormatsTest : public ::testing::Test {
 protected:
  ~LocaleFormatsTest() override { rtl::Formats() = rtl::TFormatSettings(); }
  const TDateTime newYearsEve = rtl::EncodeDateTime(2026, 12, 31, 23, 59, 58);
  const TDateTime march = rtl::EncodeDateTime(2026, 3, 3, 14, 7, 9);  // a Tuesday
};

TEST_F(LocaleFormatsTest, NamesAndSeparatorComeFromTheLocale) {
  const struct {
    QLocale locale;
    char separator;
    const char* december;  // "dd mmm yyyy  hh:nn:ss"
    const char* march;     // "ddd dd mmm yyyy" and the long names
  } cases[] = {
      {QLocale(QLocale::German, QLocale::Germany), ',', "31 Dez 2026  23:59:58",
       "Di 03 M\xc3\xa4r 2026 Dienstag M\xc3\xa4rz"},
      {QLocale(QLocale::French, QLocale::France), ',',
       "31 d\xc3\xa9"
       "c. 2026  23:59:58",
       "mar. 03 mars 2026 mardi mars"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), '.', "31 Dec 2026  23:59:58",
       "Tue 03 Mar 2026 Tuesday March"},
      {QLocale::c(), '.', "31 Dec 2026  23:59:58", "Tue 03 Mar 2026 Tuesday March"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    rtl::Formats() = rtl::TFormatSettings();
    ApplyLocaleFormats(c.locale);
    EXPECT_EQ(rtl::Formats().decimalSeparator, c.separator);
    EXPECT_EQ(rtl::FormatDateTime("dd mmm yyyy  hh:nn:ss", newYearsEve), c.december);
    EXPECT_EQ(rtl::FormatDateTime("ddd dd mmm yyyy dddd mmmm", march), c.march);
    // Names in saved file names never: those are digits only.
    EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hhnn", newYearsEve), "2026-12-31 2359");
    EXPECT_EQ(rtl::FormatFixed(230.25, 1), std::string("230") + c.separator + "3");
  }
}

TEST_F(LocaleFormatsTest, ASeparatorOtherThanPointOrCommaKeepsThePoint) {
  // Arabic writes U+066B; the displays keep the point rather than a byte of it.
  ApplyLocaleFormats(QLocale(QLocale::Arabic, QLocale::Egypt));
  EXPECT_EQ(rtl::Formats().decimalSeparator, '.');
}

}  // namespace
