// The survey model: time base, row addressing, day windows, cell conversions.
#include <cmath>

#include "TestSupport.h"

using namespace testsupport;

namespace {

// The tests drive TLogData directly, without files: they set a period and a start, add columns,
// write cells by column and row, and read them back as float, integer or text. Row numbers count
// periods from the start, and the data offset turns them into a day and a row within it, so many
// expected numbers follow from that sum. CellConversions adds a survey with one column of each
// storage type, which the conversion tables address by index.
class TLogDataTest : public LogDataTest {};

// The start is expected on a fixed date, so today's date here comes from the test clock and not
// from the machine.
TEST_F(TLogDataTest, NewSurveyIsEmptyHalfHourlyFromTodaysMidnight) {
  TLogData d;
  EXPECT_EQ(d.RowCount(), 0);
  EXPECT_EQ(d.ColCount(), 0);
  EXPECT_DOUBLE_EQ(d.PeriodLen(), 1.0 / 48);
  EXPECT_EQ(d.ReadingsPerDay(), 48);
  // MultUnits is the period in hours: 24 / 48 = 0.5, and 24 / 96 = 0.25 for quarter hours.
  EXPECT_DOUBLE_EQ(d.MultUnits(), 0.5);
  EXPECT_DOUBLE_EQ(d.StartDateTime(), Day(2026, 3, 3));
  EXPECT_EQ(d.SurveyName(), "Unnamed Survey");
  EXPECT_EQ(d.LoggedDataType(), ldt_Unknown);
  EXPECT_FALSE(d.HasMetadata());
}

TEST_F(TLogDataTest, PeriodSetsReadingsPerDayAndRefusesPeriodsThatFitNoDay) {
  TLogData d;
  d.SetPeriodLen(1.0 / 96);
  EXPECT_EQ(d.ReadingsPerDay(), 96);
  EXPECT_DOUBLE_EQ(d.MultUnits(), 0.25);
  d.SetPeriodLen(1.0 / 86400);
  EXPECT_EQ(d.ReadingsPerDay(), 86400);
  // Besides values that are not positive finite numbers, the list has a period longer than a day
  // and one of 0.432 seconds, shorter than the one second accepted above.
  for (double bad : {0.0, -1.0 / 48, double(NAN), double(INFINITY), 3.0, 1.0 / 200000}) {
    EXPECT_THROW(d.SetPeriodLen(bad), EInvalidOp) << bad;
    // A refused period must leave the previous one in force, so the count stays that of one-second
    // periods.
    EXPECT_EQ(d.ReadingsPerDay(), 86400) << "unchanged after " << bad;
  }
}

TEST_F(TLogDataTest, StartAndPeriodGiveTheOffsetOfRowZeroInItsDay) {
  const struct {
    int h, n;
    int viaStart;   // SetStartDateTime with the period already set
    int viaPeriod;  // SetPeriodLen after the start
  } cases[] = {
      {0, 0, 0, 0},
      {9, 40, 19, 19},  // 19.33 periods, rounded
      {23, 30, 47, 47},
      {23, 50, 0, 48},  // rounds to the next day: only SetStartDateTime wraps it
  };
  // 23:50 is 1430 / 30 = 47.67 periods, which rounds to 48, one more than the last row of a day.
  // SetStartDateTime turns that into 0.
  for (const auto& c : cases) {
    TLogData d;
    d.SetPeriodLen(1.0 / 48);
    d.SetStartDateTime(At(2026, 3, 3, c.h, c.n));
    EXPECT_EQ(d.DataOffset(), c.viaStart) << c.h << ":" << c.n;
    // Setting the same period again still recomputes the offset, so the order of the two calls
    // shows in the result.
    d.SetPeriodLen(1.0 / 48);
    EXPECT_EQ(d.DataOffset(), c.viaPeriod) << c.h << ":" << c.n;
  }
}

TEST_F(TLogDataTest, DatesBefore1900CountTheirTimeOfDayFromMidnight) {
  TLogData d;
  // The fraction counts forward from midnight even when the date is negative: 0.25 * 48 = 12.
  // Counting it backwards would give 18:00 and offset 36.
  d.SetStartDateTime(-1.25);  // 06:00 on 29 Dec 1899
  EXPECT_EQ(d.DataOffset(), 12);
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  d.SetLDataFloat(0, 0, 1.5);
  EXPECT_FLOAT_EQ(d.GetLDataFloat(0, 0), 1.5f);
}

TEST_F(TLogDataTest, WritingALateRowLeavesTheEarlierDaysEmpty) {
  TLogData d;
  d.SetStartDateTime(Day(2026, 3, 3));
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  // With 48 rows a day from midnight, row 100 is 2 * 48 + 4, so it lands in row 4 of day 2.
  d.SetLDataFloat(0, 100, 4.25);
  EXPECT_EQ(d.RowCount(), 101);
  // The day list reaches up to the written day, but the days before it stay null; only
  // ValidDayCount leaves them out.
  EXPECT_EQ(d.DataCount(), 3);
  EXPECT_EQ(d.Day(0), nullptr);
  EXPECT_EQ(d.Day(1), nullptr);
  ASSERT_NE(d.Day(2), nullptr);
  for (int r = 0; r < 100; ++r)
    ASSERT_FALSE(d.RowExists(r)) << r;
  EXPECT_TRUE(d.RowExists(100));
  EXPECT_TRUE(d.DayRowExists(2, 4));
  EXPECT_FALSE(d.DayExists(Day(2026, 3, 4)));
  EXPECT_TRUE(d.DayExists(Day(2026, 3, 5)));
  EXPECT_EQ(d.ValidDayCount(), 1);
  EXPECT_FLOAT_EQ(d.GetLDataFloat(0, 100), 4.25f);
  // Reading a missing row is no error: it gives 0 as a number and an empty string as text.
  EXPECT_EQ(d.GetLDataFloat(0, 50), 0);
  EXPECT_EQ(d.GetLDataAsString(0, 50), "");
}

TEST_F(TLogDataTest, OneSecondPeriodsHoldWindowsOf720Rows) {
  struct Step {
    int item;
    int first, last;
  };
  // A window opens at the first written row and grows by whole blocks of 720, cut at the ends of
  // the day. From 50000, row 1000 needs 69 blocks: 50000 - 69 * 720 = 320. Row 100 needs 70, which
  // would give -400 and is cut to 0. Upwards, 50719 + 50 * 720 = 86719 is cut to 86399.
  const std::vector<std::vector<Step>> sequences = {
      {{50000, 50000, 50719}, {1000, 320, 50719}, {86399, 320, 86399}},
      {{50000, 50000, 50719}, {100, 0, 50719}, {86399, 0, 86399}},
      {{86000, 86000, 86399}},  // a first window cut at the end of the day
      {{0, 0, 719}, {721, 0, 1439}},
  };
  for (const auto& seq : sequences) {
    TLogData d;
    d.SetPeriodLen(1.0 / 86400);
    d.SetStartDateTime(Day(2026, 3, 3));
    d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
    std::vector<int> written;
    for (const Step& s : seq) {
      // Storing the item plus one keeps row 0 from holding 0, which a missing row would give as
      // well.
      d.SetLDataAsInteger(0, s.item, s.item + 1);
      written.push_back(s.item);
      const TDayData* day = d.Day(0);
      ASSERT_NE(day, nullptr);
      EXPECT_EQ(day->FirstMemRow(), s.first) << "after item " << s.item;
      EXPECT_EQ(day->LastMemRow(), s.last) << "after item " << s.item;
      // Every earlier row is read again after each write, since growth at the start shifts the
      // rows in memory.
      for (int w : written)
        EXPECT_EQ(d.GetLDataAsInteger(0, w), w + 1) << w;
      // Growth makes room but no rows: only written rows may be marked valid.
      EXPECT_EQ(day->Valid().Count(), static_cast<int>(written.size()));
    }
  }
}

TEST_F(TLogDataTest, TrimmingDropsRowsAndTheirBits) {
  TLogData d;
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  d.SetPeriodLen(1.0 / 86400);
  d.SetStartDateTime(Day(2026, 3, 3));
  for (int item : {1000, 1100, 1200})
    d.SetLDataAsInteger(0, item, item);
  // Trimming works on a copy, so the count of 3 at the end also proves that Assign shares neither
  // rows nor marks with the original.
  TDayData copy(0);
  copy.Assign(*d.Day(0));
  copy.TrimStart(1050);
  EXPECT_EQ(copy.FirstMemRow(), 1050);
  EXPECT_FALSE(copy.RowExists(1000));
  EXPECT_TRUE(copy.RowExists(1100));
  copy.TrimEnd(1150);
  EXPECT_EQ(copy.LastMemRow(), 1150);
  EXPECT_FALSE(copy.RowExists(1200));
  EXPECT_EQ(copy.Valid().Count(), 1);
  // Row 10 lies before the first row kept, 1050, so no row is left and the window becomes empty.
  copy.TrimEnd(10);
  EXPECT_EQ(copy.MemRowCount(), 0);
  EXPECT_FALSE(copy.RowExists(1100));
  EXPECT_EQ(d.Day(0)->Valid().Count(), 3) << "the original is untouched";
}

// One column of each storage type, for the conversion tables.
class CellConversions : public TLogDataTest {
 protected:
  // The tables below use these columns by index, 0 for the integer to 6 for the 40-character text,
  // so a new column belongs at the end.
  CellConversions() {
    auto& c = d.Columns();
    c.Add("int", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
    c.Add("word", lvtWord, 0, true, stAdd, etOther, euNumber, "");
    c.Add("single", lvtSingle, 2, true, stAdd, etOther, euNumber, "");
    c.Add("double", lvtDouble, 3, true, stAdd, etOther, euNumber, "");
    c.Add("s1", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
    c.Add("s10", lvtString10, 0, false, stAdd, etNotEnergy, euText, "");
    c.Add("s40", lvtString40, 0, false, stAdd, etNotEnergy, euText, "");
  }
  TLogData d;
};

TEST_F(CellConversions, RowLayoutPacksTheColumnsInOrder) {
  // Columns follow each other without padding. Text takes one length byte plus its full capacity:
  // the 10-character column starts at 20 and takes 11 bytes, so the next starts at 31, and 31 + 41
  // = 72.
  const int offsets[] = {0, 4, 6, 10, 18, 20, 31};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(d.GetCol(i)->Offset(), offsets[i]) << i;
  EXPECT_EQ(d.RowSize(), 72);
}

TEST_F(CellConversions, FloatWritesConvertByColumnType) {
  const struct {
    int col;
    double in;
    std::string asString;
    double asFloat;
  } cases[] = {
      {0, 2.5, "2", 2},  // halves to even
      {0, -3.5, "-4", -4},
      {1, 70000.4, "4464", 4464},  // low 16 bits of 70000
      {2, 1.2345, "1.23", 1.2345f},
      {3, 1.2345, "1.234", 1.2345},  // 1.2345 is stored just below the half
      {4, 12.7, "1", 1},             // first character of "13"
      {4, -5, "-", 0},
      {5, 3.14159265358979, "3.14159265", 3.14159265},
      {6, 1e20, "1E20", 1e20},
  };
  // The text shows the column's decimals while the float read returns what is stored, so 1.2345 in
  // the Single column shows as 1.23 but reads back as the nearest Single.
  for (const auto& c : cases) {
    d.SetLDataFloat(c.col, 0, c.in);
    EXPECT_EQ(d.GetLDataAsString(c.col, 0), c.asString) << c.col << " " << c.in;
    EXPECT_DOUBLE_EQ(d.GetLDataFloat(c.col, 0), c.asFloat) << c.col << " " << c.in;
  }
}

TEST_F(CellConversions, TextWritesConvertAndAFailedConversionKeepsTheCell) {
  d.SetLDataAsString(2, 0, "abc");  // creates the row, value stays zero
  EXPECT_TRUE(d.RowExists(0));
  EXPECT_EQ(d.GetLDataFloat(2, 0), 0);
  const struct {
    int col;
    std::string first, second;  // second fails for the numeric columns
    std::string shown;
  } cases[] = {
      {0, "42", "x", "0"},  // text-to-integer has the default 0
      {1, "65537", "y", "0"},
      {2, "2.5", "bad", "2.50"},
      {3, "-7.25", "7,25", "-7.250"},
      {4, "Dog", "", ""},
      {5, "0123456789ABC", "short", "short"},
      {6, "\xE2\x82\xAC 5", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},  // euro sign: one 8-bit byte
  };
  // The second write decides what is shown. A bad text leaves the Single and Double cells at their
  // first value, but sets the integer and word cells to 0. In the text columns the second write
  // simply replaces the first.
  for (const auto& c : cases) {
    d.SetLDataAsString(c.col, 0, c.first);
    d.SetLDataAsString(c.col, 0, c.second);
    EXPECT_EQ(d.GetLDataAsString(c.col, 0), c.shown) << c.col;
  }
  // Text longer than the column is cut to its capacity, here 10 of 13 characters.
  d.SetLDataAsString(5, 1, "0123456789ABC");
  EXPECT_EQ(d.GetLDataAsString(5, 1), "0123456789");
  // The text write above made row 1, and the columns it did not touch start at zero.
  EXPECT_EQ(d.GetLDataAsInteger(1, 1), 0);
}

TEST_F(CellConversions, TextColumnsReadAsNumbers) {
  // An integer read needs the whole text to be an integer, so "2.5" gives 0 and not 2. The $
  // prefix marks a hexadecimal number and works for both reads: $1F is 31.
  const struct {
    int col;
    std::string text;
    double asFloat;
    int asInt;
  } cases[] = {
      {4, "7", 7, 7},     {4, "x", 0, 0},       {5, "2.5", 2.5, 0},
      {5, "$1F", 31, 31}, {6, "-12", -12, -12}, {6, "n/a", 0, 0},
  };
  for (const auto& c : cases) {
    d.SetLDataAsString(c.col, 0, c.text);
    EXPECT_DOUBLE_EQ(d.GetLDataFloat(c.col, 0), c.asFloat) << c.text;
    EXPECT_EQ(d.GetLDataAsInteger(c.col, 0), c.asInt) << c.text;
  }
}

TEST_F(CellConversions, TextRoundsAnExactHalfAwayFromZero) {
  // Only a value stored exactly on the half is a tie: 0.125 is one in binary and gives 0.13,
  // unlike integer writes, which round halves to even. 8.345 as a Single lies just above the half,
  // and 1.0005 as a Double just below it.
  const struct {
    int col;
    double value;
    const char* text;
  } cases[] = {
      {2, 0.125, "0.13"},   {2, -0.125, "-0.13"},  {2, 2.675, "2.67"},  // a Single below the tie
      {2, 8.345, "8.35"},   {3, 1.0625, "1.063"},  {3, -1.0625, "-1.063"},
      {3, 1.0005, "1.000"}, {3, -1.0005, "-1.000"}};
  for (const auto& c : cases) {
    d.SetLDataFloat(c.col, 0, c.value);
    EXPECT_EQ(d.GetLDataAsString(c.col, 0), c.text) << c.value;
  }
}

TEST_F(CellConversions, NumbersUseTheLocaleDecimalSeparator) {
  rtl::Formats().decimalSeparator = ',';
  d.SetLDataAsString(3, 0, "1,5");
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(3, 0), 1.5);
  EXPECT_EQ(d.GetLDataAsString(3, 0), "1,500");
  // A text column stores the number already formatted, comma included, so it reads back only while
  // the same separator is in force.
  d.SetLDataFloat(5, 0, 0.25);
  EXPECT_EQ(d.GetLDataAsString(5, 0), "0,25");
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(5, 0), 0.25);
}

TEST_F(CellConversions, ValuesWithoutAnIntegerLeaveTheCellAlone) {
  d.SetLDataAsInteger(0, 0, 9);
  // Neither NaN nor 1e300 fits an integer, so both writes are dropped and the 9 stays.
  d.SetLDataFloat(0, 0, NAN);
  d.SetLDataFloat(0, 0, 1e300);
  EXPECT_EQ(d.GetLDataAsInteger(0, 0), 9);
  // A Double column does store NaN; it is the integer read that turns it into 0.
  d.SetLDataFloat(3, 0, NAN);
  EXPECT_EQ(d.GetLDataAsInteger(3, 0), 0);
  d.SetLDataFloat(2, 0, 1e300);  // beyond single precision
  EXPECT_TRUE(std::isinf(d.GetLDataFloat(2, 0)));
}

TEST_F(CellConversions, OutOfRangeReadsGiveNothingAndBadWritesRaise) {
  // Writing row 2 makes the survey three rows long, and none of the calls below may change that.
  d.SetLDataFloat(3, 2, 1);
  EXPECT_EQ(d.GetLDataFloat(3, 3), 0);
  EXPECT_EQ(d.GetLDataFloat(3, -1), 0);
  EXPECT_EQ(d.GetLDataFloat(99, 0), 0);
  EXPECT_EQ(d.GetLDataAsString(99, 0), "");
  d.SetLDataFloat(99, 0, 1);  // no such column: nothing happens
  EXPECT_EQ(d.RowCount(), 3);
  // A negative row raises in all three write forms, unlike an unknown column, which is ignored.
  EXPECT_THROW(d.SetLDataFloat(3, -1, 1), EColumnOverflow);
  EXPECT_THROW(d.SetLDataAsInteger(3, -1, 1), EColumnOverflow);
  EXPECT_THROW(d.SetLDataAsString(3, -1, "1"), EColumnOverflow);
  try {
    d.SetLDataAsString(3, -5, "1");
  } catch (const EColumnOverflow& e) {
    EXPECT_EQ(e.Message(), "Unable to add String!");
  }
  EXPECT_EQ(d.RowCount(), 3);
}

TEST_F(CellConversions, DateFormsFindTheRowOfThePeriod) {
  d.SetStartDateTime(At(2026, 3, 3, 10, 0));
  // 11:29 is 89 minutes after the start, 2.97 periods, so the nearest row is 3 and the survey
  // becomes four rows long.
  d.SetDTDataFloat(3, At(2026, 3, 3, 11, 29), 5);  // rounds to 11:30, row 3
  EXPECT_EQ(d.RowCount(), 4);
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(3, 3), 5);
  EXPECT_DOUBLE_EQ(d.GetDTDataFloat(3, At(2026, 3, 3, 11, 30)), 5);
  d.SetDTDataFloat(3, At(2026, 3, 3, 9, 0), 5);  // before the start: ignored
  EXPECT_EQ(d.GetDTDataAsString(3, At(2026, 3, 3, 9, 0)), "");
  EXPECT_EQ(d.RowCount(), 4);
  // The answer is the row of that day's midnight, whatever the time of day given: 14 hours after
  // 10:00, so 14 * 2 = 28.
  EXPECT_EQ(d.DateFirstRow(At(2026, 3, 4, 8, 0)), 28);
}

TEST_F(TLogDataTest, RescalingAppliesToQuantitiesNotToRatios) {
  const TEnergyUnit scaled[] = {eukW,     eukVA,    eukVAr,    euCF,      euCM,
                                euTherms, euLitres, euGallons, euLbPerHr, euKgPerHr,
                                euUnits,  eukVArl,  euAmps};
  const TEnergyUnit unscaled[] = {euPF, euText, euFrequency, euVolts, euNumber, euTHD};
  for (TEnergyUnit u : scaled)
    EXPECT_TRUE(UnitRescalable(u)) << EnergyUnitText(u);
  for (TEnergyUnit u : unscaled)
    EXPECT_FALSE(UnitRescalable(u)) << EnergyUnitText(u);

  TLogData d;
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  d.Columns().Add("V", lvtSingle, 1, true, stAverage, etElectric, euVolts, "");
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euUnits, "");
  d.SetLDataFloat(0, 0, 2);
  d.SetLDataFloat(1, 0, 230);
  d.SetLDataAsInteger(2, 0, 5);
  // The load time is zeroed first so that a change shows: a new rescale value stamps the clock's
  // time, the same value again must not.
  d.SetLoadDateTime(0);
  d.SetRescaleVal(1.5);
  EXPECT_DOUBLE_EQ(d.LoadDateTime(), clock.now);
  d.SetLoadDateTime(0);
  d.SetRescaleVal(1.5);
  EXPECT_EQ(d.LoadDateTime(), 0) << "an unchanged value is no change";
  // The factor works only once switched on, and on reading: 2 * 1.5 = 3 for kW, while volts stay
  // at 230.
  d.SetRescaleOn(true);
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(0, 0), 3);
  EXPECT_EQ(d.GetLDataAsString(0, 0), "3.00");
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(1, 0), 230);
  EXPECT_EQ(d.GetLDataAsInteger(2, 0), 8);  // Round(7.5)
}

TEST_F(TLogDataTest, VirtualColumnsAreReadOnlyAndMoveTheCursor) {
  TLogData d;
  AddDownloadColumns(d);
  d.Columns().AddVirtuals();
  d.SetLDataFloat(1, 4, 10);  // Tot kVA
  d.SetLDataFloat(2, 4, 8);   // Tot kW
  // The power factor is kW over kVA, 8 / 10 = 0.8, which the virtual column works out when read.
  const int pf = d.ColCount() - 7;
  ASSERT_EQ(d.GetCol(pf)->Title(), "PF");
  // The cursor starts at row 0, so the position checked after the read shows that reading a
  // virtual column moved it to row 4.
  d.First();
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(pf, 4), 0.8);
  EXPECT_EQ(d.CursorPos(), 4);
  EXPECT_EQ(d.GetLDataAsString(pf, 4), "0.80");
  EXPECT_EQ(d.GetLDataAsInteger(pf, 4), 1);
  EXPECT_EQ(d.GetLDataAsString(pf, 3), "") << "a row that does not exist";
  try {
    d.SetLDataFloat(pf, 4, 1);
    ADD_FAILURE();
  } catch (const EInvalidFile& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a value to a virtual! - ");
  }
  EXPECT_THROW(d.SetLDataAsInteger(pf, 4, 1), EInvalidFile);
  EXPECT_THROW(d.SetLDataAsString(pf, 4, "1"), EInvalidFile);
}

TEST_F(TLogDataTest, CursorStaysInsideTheRows) {
  TLogData d;
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  // Rows 2 and 3 are never written, which leaves a gap inside the five rows.
  for (int r : {0, 1, 4})
    d.SetLDataAsInteger(0, r, r);
  d.First();
  EXPECT_TRUE(d.Bof());
  d.Prior();
  EXPECT_EQ(d.CursorPos(), 0);
  d.Next();
  d.NextValid();
  EXPECT_EQ(d.CursorPos(), 4) << "skips the missing rows 2 and 3";
  EXPECT_TRUE(d.Eof());
  d.Next();
  EXPECT_EQ(d.CursorPos(), 4);
  // Positions outside the rows are brought to the nearest end instead of raising.
  d.GoPos(-3);
  EXPECT_EQ(d.CursorPos(), 0);
  d.GoPos(99);
  EXPECT_EQ(d.CursorPos(), 4);
  EXPECT_DOUBLE_EQ(d.CDateTime(), d.StartDateTime() + 4.0 / 48);
  EXPECT_EQ(d.GetCDataAsInteger(0), 4);
}

TEST_F(TLogDataTest, CountsSpanTheCalendarOfTheRows) {
  TLogData d;
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  d.SetStartDateTime(At(2025, 12, 31, 21, 30));
  d.FillZerosTill(At(2026, 1, 9, 1, 30));
  // Five rows from 21:30 to 23:30 on the first day, eight full days of 48, three rows up to 01:00,
  // then 01:30 itself.
  EXPECT_EQ(d.RowCount(), 5 + 8 * 48 + 3 + 1);
  EXPECT_TRUE(d.RowExists(d.RowCount() - 1));
  EXPECT_NEAR(d.EndDateTime(), At(2026, 1, 9, 1, 30), 1e-9);
  // These counts take every calendar unit that is touched, so nine nights span ten days, and two
  // months and two years across New Year.
  EXPECT_EQ(d.DayCount(), 10);
  EXPECT_EQ(d.ValidDayCount(), 10);
  EXPECT_EQ(d.WeekCount(), 2);
  EXPECT_EQ(d.MonthCount(), 2);
  EXPECT_EQ(d.YearCount(), 2);
  // Part hours count as whole ones: hours 21 to 23, eight full days, then hours 0 and 1.
  EXPECT_EQ(d.HourCount(), 3 + 8 * 24 + 2);
  EXPECT_NEAR(d.MinuteCount(), 392 * 30 + 1, 1);  // whole minutes sit on the rounding edge
  const int added = d.AddRow();
  EXPECT_EQ(added, d.RowCount() - 1);
}

TEST_F(TLogDataTest, AssignMakesAnIndependentDeepCopy) {
  TLogData src;
  AddDownloadColumns(src);
  src.Columns().AddVirtuals();
  src.SetSurveyName("Plant room");
  src.SetStartDateTime(At(2026, 3, 3, 10, 0));
  src.SetLoggedDataType(ldt_Zarn3000_5000);
  src.Metadata().push_back("line");
  src.SetLDataFloat(1, 2, 10);
  src.SetLDataFloat(2, 2, 5);
  src.SetLDataAsString(0, 2, "D");
  src.GoPos(2);
  // The cursor and the load time are set to something other than 0, so the zeros found in the copy
  // show that Assign does not carry them over.
  src.SetLoadDateTime(7);

  TLogData copy;
  copy.Assign(&src);
  EXPECT_EQ(Titles(copy), Titles(src));
  EXPECT_EQ(copy.RowCount(), 3);
  EXPECT_EQ(copy.DataOffset(), src.DataOffset());
  EXPECT_EQ(copy.SurveyName(), "Plant room");
  EXPECT_EQ(copy.LoggedDataType(), ldt_Zarn3000_5000);
  ASSERT_TRUE(copy.HasMetadata());
  EXPECT_EQ(copy.Metadata(), TStringList{"line"});
  EXPECT_EQ(copy.CursorPos(), 0);
  EXPECT_EQ(copy.LoadDateTime(), 0);

  const int pf = src.ColCount() - 7;
  copy.SetLDataFloat(2, 2, 8);  // the copy's virtual reads the copy's rows
  // The row has 10 kVA, so 8 kW gives 0.8 in the copy while the source keeps 5 / 10 = 0.5.
  EXPECT_DOUBLE_EQ(copy.GetLDataFloat(pf, 2), 0.8);
  EXPECT_DOUBLE_EQ(src.GetLDataFloat(pf, 2), 0.5);
  EXPECT_EQ(copy.GetLDataAsString(0, 2), "D");
  // Assigning null is allowed and leaves the survey as it is.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.RowCount(), 3);
}

TEST_F(TLogDataTest, ClearKeepsTheNameAndClearDataKeepsTheColumns) {
  TLogData d;
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  d.SetSurveyName("kept");
  d.SetSourceInfo("file.ldf");
  d.SetLDataAsInteger(0, 3, 1);
  // ClearData drops the rows and the source text but keeps the columns, ready to be filled again.
  d.ClearData();
  EXPECT_EQ(d.RowCount(), 0);
  EXPECT_EQ(d.DataCount(), 0);
  EXPECT_EQ(d.ColCount(), 1);
  EXPECT_EQ(d.SourceInfo(), "");
  // A period other than the default makes visible that Clear, unlike ClearData, is expected to
  // bring back 48 readings a day.
  d.SetPeriodLen(1.0 / 96);
  d.Clear();
  EXPECT_EQ(d.ColCount(), 0);
  EXPECT_EQ(d.RowSize(), 0);
  EXPECT_EQ(d.ReadingsPerDay(), 48);
  EXPECT_EQ(d.SurveyName(), "kept");
  EXPECT_EQ(d.SurveyAndSource(), "kept ()");
}

}  // namespace
