// Turning a download's records into rows: the column layout, the period of
// each reading, the marks of the interruptions, the scale of the values, and
// the ends of a download (complete, failed, abandoned).

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <climits>

#include "LoggerFixture.h"

namespace {

// Feeds records straight to the handlers, so a test decides their order and times. Start lays out
// the columns, Add and AddStamp queue records, and the rows appear at Complete, so Rows and Mark
// say nothing useful before that.
class DownloadTest : public LoggerTest {
 protected:
  void SetUp() override {
    // Set before Connect, because the period reaches the logger with the setup it reads. A later
    // change needs GetAllSetupInfo again.
    fake.schedule.period = 900;
    Connect();
  }
  // A download of `records` with the configuration `sets` (the logger's
  // period), through the handlers the engine calls.
  void Start(TZ5000GenSet gen = {gvkW, gvVolts}, TZ5000CtSet ct = {cvAmps}) {
    // Changes a copy of the configuration and sets it back, so its other fields stay. This has to
    // come before the start handler, which builds the columns from these two sets.
    TZ5000Config c = logger->Config();
    c.IncludeGeneralVals = gen;
    c.IncludeCtVals = ct;
    logger->SetConfig(c);
    HandleDownloadStart(logger.get());
  }
  void Add(const FULL_VAL_TYPE& r) {
    // The handler gets a copy, so the caller's const record cannot be altered.
    FULL_VAL_TYPE copy = r;
    HandleReadingReceived(logger.get(), copy);
  }
  void AddStamp(uint32_t off, uint32_t on) {
    TIMESTAMP_TYPE t{off, on};
    HandleTimeStampReceived(logger.get(), t);
  }
  void Complete() { HandleDownloadComplete(logger.get()); }
  // Rows that exist, as (start time, mark).
  std::vector<std::pair<std::string, std::string>> Rows() {
    // Row r starts r periods after StartDateTime. Gaps are left out, and the text holds no date or
    // seconds, so it identifies rows only within one day and at periods of whole minutes.
    std::vector<std::pair<std::string, std::string>> out;
    for (int r = 0; r < Data().RowCount(); ++r)
      if (Data().RowExists(r))
        out.push_back(
            {rtl::FormatDateTime("hh:nn", Data().StartDateTime() + r * Data().PeriodLen()),
             Mark(r)});
    return out;
  }
  using RowList = std::vector<std::pair<std::string, std::string>>;
};

// ---------------------------------------------------------------------------
// Columns

TEST_F(DownloadTest, EveryChannelGivesTwentyThreeColumnsInOrder) {
  Start(kAllGeneralVals, kAllCtVals);
  // The order is fixed by the layout: Type, four totals, four channels of three phases, three
  // volts, the frequency and two pulse inputs, which makes 1 + 4 + 12 + 3 + 1 + 2 = 23. Volts are
  // chosen in the general set but come after the CT channels.
  const std::vector<std::string> expected = {
      "Type",       "Tot kVA",    "Tot kW",     "Tot kVArl",      "Tot kVAr",      "Amps (L1)",
      "Amps (L2)",  "Amps (L3)",  "kW (L1)",    "kW (L2)",        "kW (L3)",       "kVAr (L1)",
      "kVAr (L2)",  "kVAr (L3)",  "kVArl (L1)", "kVArl (L2)",     "kVArl (L3)",    "Volts (L1)",
      "Volts (L2)", "Volts (L3)", "Freq (Hz)",  "Pulse1(Pulses)", "Pulse2(Pulses)"};
  EXPECT_EQ(Titles(), expected);

  // Each entry samples one kind of column; col is the index in the list above.
  struct Attr {
    int col;
    TLogVarType type;
    uint8_t dp;
    bool graph;
    // Powers and pulses add up over periods, while amps, volts and frequency are averaged.
    TColSumType sum;
    TEnergyType et;
    TEnergyUnit unit;
    // Gp.0 goes with a total and Gp.1 to Gp.3 with the phase: column 9 is kW (L2) and carries
    // Gp.2.
    const char* flags;
  };
  for (const Attr& a : {
           Attr{0, lvtString1, 0, false, stAdd, etNotEnergy, euText, ""},
           Attr{1, lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0"},
           Attr{3, lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.0"},
           Attr{7, lvtSingle, 2, true, stAverage, etElectric, euAmps, "Gp.3"},
           Attr{9, lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.2"},
           Attr{13, lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.3"},
           Attr{15, lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.2"},
           Attr{17, lvtSingle, 2, true, stAverage, etElectric, euVolts, "Gp.1"},
           Attr{20, lvtSingle, 2, true, stAverage, etElectric, euFrequency, ""},
           Attr{22, lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse"},
       }) {
    const TLDColumn* c = Data().GetCol(a.col);
    EXPECT_EQ(c->DataType(), a.type) << c->Title();
    EXPECT_EQ(c->DP(), a.dp) << c->Title();
    EXPECT_EQ(c->Graphable(), a.graph) << c->Title();
    EXPECT_EQ(c->SumType(), a.sum) << c->Title();
    EXPECT_EQ(c->EnergyType(), a.et) << c->Title();
    EXPECT_EQ(c->EnergyUnit(), a.unit) << c->Title();
    EXPECT_EQ(c->Flags(), a.flags) << c->Title();
  }
  // The data's time base comes from the logger's schedule.
  EXPECT_DOUBLE_EQ(Data().PeriodLen(), 900.0 / 86400);
  // The start alone gives columns and a load time, but no rows.
  EXPECT_EQ(Data().RowCount(), 0);
  EXPECT_DOUBLE_EQ(Data().LoadDateTime(), clock.Now());
}

TEST_F(DownloadTest, ColumnSubsets) {
  struct Case {
    TZ5000GenSet gen;
    TZ5000CtSet ct;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {{}, {}, {"Type"}},
      {{gvPF}, {}, {"Type"}},  // a power factor is derived, never stored
      {{gvkW}, {cvAmps}, {"Type", "Tot kW", "Amps (L1)", "Amps (L2)", "Amps (L3)"}},
      {{gvFrequency, gvkVAr}, {}, {"Type", "Tot kVAr", "Freq (Hz)"}},
  };
  for (const Case& k : cases) {
    // The same logger is started again for each case, so a start must replace the earlier columns
    // and not append to them.
    Start(k.gen, k.ct);
    EXPECT_EQ(Titles(), k.titles);
    // Type stays at index 0 even when both sets are empty.
    EXPECT_EQ(logger->DownloadColumns().Type, 0);
  }
}

TEST_F(DownloadTest, PulseTitlesCarryTheUnits) {
  struct Case {
    const char* u1;
    const char* u2;
    const char* t1;
    const char* t2;
  };
  // Empty units keep their brackets. The third case holds Windows-1252 bytes that must come out as
  // UTF-8, so B3 becomes C2 B3. The degree sign and the C are separate literals because C is a hex
  // digit and would otherwise be read as part of the escape.
  for (const Case& k :
       {Case{"kWh", "m3", "Pulse1(kWh)", "Pulse2(m3)"}, Case{"", "", "Pulse1()", "Pulse2()"},
        Case{"m\xB3",
             "\xB0"
             "C",
             "Pulse1(m\xC2\xB3)",
             "Pulse2(\xC2\xB0"
             "C)"}}) {
    logger->SetP1Units(k.u1);
    logger->SetP2Units(k.u2);
    Start({gvEnablePulseInputs}, {});
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Type", k.t1, k.t2}));
  }
}

TEST_F(DownloadTest, SinglePhaseSupplyStillGetsThreePhaseColumns) {
  // The layout follows the chosen channels and not the supply type, so L2 and L3 stay.
  logger->SetSupplyType(stSinglePhase);
  Start({}, {cvkW});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Type", "kW (L1)", "kW (L2)", "kW (L3)"}));
}

// ---------------------------------------------------------------------------
// Period start and the download's own checks

TEST_F(DownloadTest, APeriodThatDoesNotDivideADayStopsTheStart) {
  // 86400 divided by 7 leaves 6, so rows would drift against midnight. Zero has to be caught by
  // the same check, before anything divides by it.
  for (uint32_t period : {7u, 0u}) {
    fake.schedule.period = period;
    // The changed period is seen only after the setup is read again, and the queue must be empty
    // before the download is asked for.
    q().GetAllSetupInfo();
    ASSERT_TRUE(TickUntil([&] { return q().Status().GotAllSetup && q().Count() == 0; }));
    try {
      q().GoDownload();
      ADD_FAILURE() << "no error for " << period;
    } catch (const EInvalidFile& e) {
      EXPECT_EQ(e.Message(),
                "Period Length not exactly divisible into day! - " + std::to_string(period));
    }
    // The error comes before the download takes hold: the mode, the columns and the rows are as if
    // it had never been asked for.
    EXPECT_NE(q().Mode(), pmDownload);
    EXPECT_EQ(Data().ColCount(), 0);
    EXPECT_EQ(Data().RowCount(), 0);
    EXPECT_FALSE(logger->Downloading());
  }
}

// ---------------------------------------------------------------------------
// Placing readings (15-minute periods)

TEST_F(DownloadTest, EachReadingFillsThePeriodItCloses) {
  struct Case {
    int h, m, s;
    const char* row;
  };
  // A reading's time is rounded to the nearest period boundary, and the row is the period ending
  // there. With 15 minutes the turning point is 7:30: 10:07:31 rounds up to 10:15 and fills 10:00,
  // while 10:07:29 rounds down to 10:00 and fills 09:45.
  for (const Case& k : {Case{10, 15, 0, "10:00"}, Case{10, 15, 20, "10:00"},
                        Case{10, 7, 31, "10:00"}, Case{10, 7, 29, "09:45"}}) {
    Start();
    Add(Reading(LT(2026, 3, 14, 9, 0, 0), 1));  // fixes row 0 at 08:45
    Add(Reading(LT(2026, 3, 14, k.h, k.m, k.s), 2000));
    Complete();
    EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 8, 45));
    EXPECT_EQ(Rows(), (RowList{{"08:45", "D"}, {k.row, "D"}})) << k.h << ":" << k.m << ":" << k.s;
    // stoi stops at the colon, so the first call reads the hour; the pointer moved by 3 reads the
    // minutes.
    const int row = RowAt(DT(2026, 3, 14, std::stoi(k.row), std::stoi(k.row + 3)));
    EXPECT_FLOAT_EQ(static_cast<float>(Data().GetLDataFloat(Col("Tot kW"), row)), 2.0f);
  }
}

TEST_F(DownloadTest, TheEarliestReadingAtQuarterPastMidnightStartsTheDay) {
  Start();
  // The reading closes the period that opened at 00:00, so it stays in its own day and row 0 is
  // midnight. The next one closes 00:30 and leaves row 1 empty.
  Add(Reading(LT(2026, 3, 14, 0, 15, 0), 500));
  Add(Reading(LT(2026, 3, 14, 0, 45, 0), 700));
  Complete();
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 0, 0));
  EXPECT_EQ(Data().DataOffset(), 0);
  EXPECT_EQ(Rows(), (RowList{{"00:00", "D"}, {"00:30", "D"}}));
  EXPECT_FALSE(Data().RowExists(1));  // the 00:15 period is a gap
  EXPECT_FLOAT_EQ(static_cast<float>(Data().GetLDataFloat(Col("Tot kW"), 0)), 0.5f);
}

TEST_F(DownloadTest, ScalesPowerToKiloUnitsAndKeepsAmpsVoltsAndPulses) {
  logger->SetSurveyName("Caf\xE9 kitchen");  // Windows-1252
  Start(kAllGeneralVals, kAllCtVals);
  // The last argument becomes the voltage of all three phases, as the volts check below relies on.
  FULL_VAL_TYPE r = Reading(LT(2026, 3, 14, 10, 15, 0), 1234.5f, 239.5f);
  r.total_VA = 2000;
  r.total_iwatts = 300;
  r.total_lagging_iwatts = 40;
  for (int i = 0; i < 3; ++i) {
    r.readings[i].amps = 12.5f + i;
    r.readings[i].watts = 100.0f * (i + 1);
    r.readings[i].iwatts = 10.0f * (i + 1);
    r.readings[i].lagging_iwatts = 1.0f * (i + 1);
  }
  r.freq = 49.75f;
  r.pulse[0] = 17;
  // A negative count must survive, so the pulse column has to hold signed integers.
  r.pulse[1] = -3;
  Add(r);
  Complete();
  ASSERT_EQ(Data().RowCount(), 1);
  auto val = [&](const char* title) { return Data().GetLDataFloat(Col(title), 0); };
  EXPECT_FLOAT_EQ(static_cast<float>(val("Tot kW")), 1.2345f);
  EXPECT_FLOAT_EQ(static_cast<float>(val("Tot kVA")), 2.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(val("Tot kVAr")), 0.3f);
  EXPECT_FLOAT_EQ(static_cast<float>(val("Tot kVArl")), 0.04f);
  // Amps, volts and frequency are not divided, and these values are exact in binary, so they are
  // compared exactly. The power values pass through a division by 1000 and are compared as floats.
  EXPECT_EQ(val("Amps (L1)"), 12.5);
  EXPECT_EQ(val("Amps (L3)"), 14.5);
  EXPECT_FLOAT_EQ(static_cast<float>(val("kW (L2)")), 0.2f);
  EXPECT_FLOAT_EQ(static_cast<float>(val("kVAr (L3)")), 0.03f);
  EXPECT_FLOAT_EQ(static_cast<float>(val("kVArl (L1)")), 0.001f);
  for (const char* v : {"Volts (L1)", "Volts (L2)", "Volts (L3)"})
    EXPECT_EQ(val(v), 239.5);
  EXPECT_EQ(val("Freq (Hz)"), 49.75);
  EXPECT_EQ(Data().GetLDataAsInteger(Col("Pulse1(Pulses)"), 0), 17);
  EXPECT_EQ(Data().GetLDataAsInteger(Col("Pulse2(Pulses)"), 0), -3);
  EXPECT_EQ(Mark(0), "D");
  // The name is converted as well: the single byte E9 becomes C3 A9.
  EXPECT_EQ(Data().SurveyName(), "Caf\xC3\xA9 kitchen");
  EXPECT_EQ(Data().SourceInfo(), "Zarn Logger");
  EXPECT_EQ(Data().LoggedDataType(), ldt_Zarn3000_5000);
}

TEST_F(DownloadTest, DownloadScaleMultipliesPowerAndCurrentOnly) {
  logger->SetDownloadScale(2.0);
  logger->SetAmpsScale(5000);  // the configuration's scales are not applied
  Start({gvkW, gvVolts}, {cvAmps});
  FULL_VAL_TYPE r = Reading(LT(2026, 3, 14, 10, 15, 0), 1500, 230);
  r.readings[0].amps = 3;
  Add(r);
  Complete();
  // 1500 W times 2 is 3000 W, stored as 3 kW; 3 A become 6 A, and the volts stay at 230.
  EXPECT_EQ(Data().GetLDataFloat(Col("Tot kW"), 0), 3.0);
  EXPECT_EQ(Data().GetLDataFloat(Col("Amps (L1)"), 0), 6.0);
  EXPECT_EQ(Data().GetLDataFloat(Col("Volts (L1)"), 0), 230.0);
}

TEST_F(DownloadTest, TheLaterOfTwoReadingsInOneRowWins) {
  Start();
  FULL_VAL_TYPE a = Reading(LT(2026, 3, 14, 10, 15, 0), 1000, 230);
  a.readings[1].amps = 4;
  // Earlier by the clock but later in arrival. 10:14:40 rounds to 10:15, so both readings land in
  // the 10:00 row, and the order of arrival decides which values remain.
  FULL_VAL_TYPE b = Reading(LT(2026, 3, 14, 10, 14, 40), 3000, 240);
  b.readings[1].amps = 7;
  Add(a);
  Add(b);
  Complete();
  EXPECT_EQ(Rows(), (RowList{{"10:00", "D"}}));
  EXPECT_EQ(Data().GetLDataFloat(Col("Tot kW"), 0), 3.0);
  EXPECT_EQ(Data().GetLDataFloat(Col("Volts (L2)"), 0), 240.0);
  EXPECT_EQ(Data().GetLDataFloat(Col("Amps (L2)"), 0), 7.0);
}

// ---------------------------------------------------------------------------
// Interruptions

TEST_F(DownloadTest, OffAndOnInDifferentPeriodsMarkBothEndsOnly) {
  Start();
  Add(Reading(LT(2026, 3, 14, 10, 0, 0), 1));
  // Unlike readings, off and on times are rounded down to the period that contains them: 10:07
  // marks 10:00 with F and 14:22 marks 14:15 with R.
  AddStamp(LT(2026, 3, 14, 10, 7, 0), LT(2026, 3, 14, 14, 22, 0));
  Add(Reading(LT(2026, 3, 14, 14, 45, 0), 1));
  Complete();
  EXPECT_EQ(Rows(), (RowList{{"09:45", "D"}, {"10:00", "F"}, {"14:15", "R"}, {"14:30", "D"}}));
  // The periods between the two marks stay gaps; the interruption does not fill them with zero
  // rows.
  for (int r = RowAt(DT(2026, 3, 14, 10, 15)); r <= RowAt(DT(2026, 3, 14, 14, 0)); ++r)
    EXPECT_FALSE(Data().RowExists(r)) << r;
  // A row made by a mark alone holds zeros.
  EXPECT_EQ(Data().GetLDataFloat(Col("Tot kW"), RowAt(DT(2026, 3, 14, 14, 15))), 0.0);
}

TEST_F(DownloadTest, OffAndOnWithinOnePeriodMarkItR) {
  Start();
  // Both times fall in the 10:00 period, which gets R alone. There is no reading here, so a stamp
  // by itself is enough to set the start of the data.
  AddStamp(LT(2026, 3, 14, 10, 3, 0), LT(2026, 3, 14, 10, 9, 0));
  Complete();
  EXPECT_EQ(Rows(), (RowList{{"10:00", "R"}}));
}

TEST_F(DownloadTest, AnOffTimeOnAPeriodBoundaryBelongsToThatPeriod) {
  Start();
  Add(Reading(LT(2026, 3, 14, 10, 0, 0), 1));
  // An off time of 10:15 marks the period it opens, whereas a reading at 10:15 would belong to
  // 10:00.
  AddStamp(LT(2026, 3, 14, 10, 15, 0), LT(2026, 3, 14, 11, 0, 0));
  // 11:14:59 is still inside the 11:00 period, so F replaces the R that the stamp before left
  // there.
  AddStamp(LT(2026, 3, 14, 11, 14, 59), LT(2026, 3, 14, 11, 30, 0));
  Complete();
  EXPECT_EQ(Rows(), (RowList{{"09:45", "D"},
                             {"10:15", "F"},
                             {"11:00", "F"},  // the 11:00 on mark, then the 11:14:59 off
                             {"11:30", "R"}}));
}

// The rules checked here: F from an interruption across periods replaces D and R, R replaces D but
// not F, and D is set only where no interruption mark stands.
TEST_F(DownloadTest, MarkPrecedenceFollowsTheLoggersOrder) {
  Start();
  // Reading then stamp: the stamp replaces "D".
  Add(Reading(LT(2026, 3, 14, 10, 15, 0), 1));
  AddStamp(LT(2026, 3, 14, 10, 5, 0), LT(2026, 3, 14, 10, 6, 0));
  // Stamp then reading: the mark stays.
  AddStamp(LT(2026, 3, 14, 11, 5, 0), LT(2026, 3, 14, 11, 20, 0));
  // This closes 11:00, already F, and the next one closes 11:15, already R; neither turns into D.
  Add(Reading(LT(2026, 3, 14, 11, 15, 0), 1));
  Add(Reading(LT(2026, 3, 14, 11, 30, 0), 1));
  // "R" never replaces "F"; the off row becomes "F" over an "R".
  AddStamp(LT(2026, 3, 14, 12, 1, 0), LT(2026, 3, 14, 12, 2, 0));    // 12:00 R
  AddStamp(LT(2026, 3, 14, 12, 3, 0), LT(2026, 3, 14, 12, 40, 0));   // 12:00 F, 12:30 R
  AddStamp(LT(2026, 3, 14, 12, 50, 0), LT(2026, 3, 14, 12, 55, 0));  // 12:45 R
  // The on time lies before the off time. Each end is still placed by itself: F goes over the R at
  // 12:30, and the R meant for 12:00 gives way to its F.
  AddStamp(LT(2026, 3, 14, 12, 35, 0), LT(2026, 3, 14, 12, 4, 0));   // 12:30 F, 12:00 stays F
  Complete();
  EXPECT_EQ(Rows(), (RowList{{"10:00", "R"},
                             {"11:00", "F"},
                             {"11:15", "R"},
                             {"12:00", "F"},
                             {"12:30", "F"},
                             {"12:45", "R"}}));
}

TEST_F(DownloadTest, AStampBeforeTheFirstReadingMovesTheStartBack) {
  Start();
  // The start is taken from the earliest record of either kind. 8:20 rounds down to 8:15, half an
  // hour and three periods before the first reading would have put it.
  AddStamp(LT(2026, 3, 14, 8, 20, 0), LT(2026, 3, 14, 9, 40, 0));
  Add(Reading(LT(2026, 3, 14, 10, 0, 0), 1));
  Complete();
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 8, 15));
  EXPECT_EQ(Rows(), (RowList{{"08:15", "F"}, {"09:30", "R"}, {"09:45", "D"}}));
}

// ---------------------------------------------------------------------------
// Records far from the others

TEST_F(DownloadTest, RecordsFarFromTheSurveyArePlacedWithoutLosingTheOthers) {
  Start();
  Add(Reading(0, 5));  // the logger's clock at its epoch
  for (int i = 1; i <= 3; ++i)
    Add(Reading(LT(2026, 3, 14, 10, 15 * i, 0), 1000.0f * i));
  Complete();
  // Time 0 closes the period before 1970, so row 0 starts 15 minutes earlier. The March readings
  // then lie nearly two million rows later, which still fits an int.
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), rtl::EncodeDate(1970, 1, 1) - 900.0 / 86400);
  EXPECT_EQ(Mark(0), "D");
  for (int i = 1; i <= 3; ++i) {
    const int row = RowAt(DT(2026, 3, 14, 10, 15 * (i - 1)));
    EXPECT_EQ(Mark(row), "D");
    EXPECT_FLOAT_EQ(static_cast<float>(Data().GetLDataFloat(Col("Tot kW"), row)), 1.0f * i);
  }
}

class OneSecondDownloadTest : public DownloadTest {
 protected:
  // Does not call the base SetUp, which would connect with 900 seconds.
  void SetUp() override {
    fake.schedule.period = 1;
    Connect();
  }
};

TEST_F(OneSecondDownloadTest, ARecordBeyondTheRowRangeIsSkippedAndTheRestKept) {
  Start();
  Add(Reading(LT(2026, 3, 14, 10, 0, 0), 1000));
  Add(Reading(LT(2026, 3, 14, 10, 0, 1), 2000));
  Add(Reading(0xFFFFFFFFu, 9000));  // 2106: more than INT_MAX one-second rows later
  // The off time fits but the on time does not, and the stamp counts as one record left out.
  AddStamp(LT(2026, 3, 14, 10, 0, 5), 0xFFFFFFF0u);
  Complete();
  // At one second a reading at 10:00:00 closes the row of 09:59:59.
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 9, 59, 59));
  EXPECT_EQ(Mark(0), "D");
  EXPECT_EQ(Mark(1), "D");
  EXPECT_EQ(Data().GetLDataFloat(Col("Tot kW"), 1), 2.0);
  // A loose bound is enough: it shows that neither far time has stretched the data.
  EXPECT_LT(Data().RowCount(), 100);
  // Neither is lost without a word: both are counted for the results.
  EXPECT_EQ(logger->DownloadLeftOut().ImpossibleTime, 2);
  // The total equals the one counter, so no record was left out for another reason.
  EXPECT_EQ(logger->DownloadLeftOut().Total(), 2);
}

// ---------------------------------------------------------------------------
// The memory a download may take

// The bytes the survey's rows hold: day entries, blocks, windows, bit maps.
size_t SurveyBytes(const TLogData& d) {
  // Each day in the span costs a pointer, even one without data, whose entry is null. Days that
  // exist add their record, the block of rows held in memory and one validity bit per row, rounded
  // up to whole bytes.
  size_t bytes = static_cast<size_t>(d.DataCount()) * sizeof(void*);
  for (int i = 0; i < d.DataCount(); ++i)
    if (const TDayData* day = d.Day(i))
      bytes += sizeof(TDayData) + static_cast<size_t>(day->MemRowCount()) * day->RowSize() +
               (static_cast<size_t>(day->Valid().Size()) + 7) / 8;
  return bytes;
}

// The process's peak memory in kB: its peak working set on Windows, its peak
// resident set elsewhere.
long PeakRssKb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  // The call needs the structure's size filled in beforehand.
  c.cb = sizeof c;
  GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
  return static_cast<long>(c.PeakWorkingSetSize / 1024);
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives this value in kB already, so it is not divided as the Windows byte count is.
  return u.ru_maxrss;
#endif
}

TEST_F(OneSecondDownloadTest, RecordsSpreadOverDaysStayWithinTheMemoryBound) {
  // Each day gets a reading just after midnight and one just before the
  // next: at one-second periods every such day would hold all its 86400
  // rows (2.6 MB here), 1 GB for the lot.
  const long before = PeakRssKb();
  Start();
  const int days = 400;
  for (int d = 0; d < days; ++d) {
    const uint32_t midnight = LT(2026, 1, 1, 0, 0, 0) + static_cast<uint32_t>(d) * 86400u;
    // At midnight + 2 the reading closes the row that starts at midnight + 1. On the first day
    // that is row 0, so the second reading, closing second 86398 of the day, is row 86397, the one
    // checked at the end.
    Add(Reading(midnight + 2, 1000));
    Add(Reading(midnight + 86399, 2000));
  }
  Complete();
  // A peak never falls, so this is the growth beyond the highest use before the test.
  const long grownKb = PeakRssKb() - before;

  EXPECT_LE(SurveyBytes(Data()), kMaxSurveyBytes);
  EXPECT_LT(grownKb, 256 * 1024) << "peak memory grew by " << grownKb / 1024 << " MB";
  // What did not fit is counted, and what fitted is placed in the logger's
  // order: the first days are whole.
  const TDownloadLeftOut& left = logger->DownloadLeftOut();
  EXPECT_GT(left.TooLarge, 0);
  EXPECT_EQ(left.BeyondMemory + left.ImpossibleTime, 0);
  int placed = 0;
  for (int r = 0; r < Data().RowCount(); ++r)
    placed += Data().RowExists(r);
  // No two readings share a row, so the rows placed and the readings counted as left out must add
  // up to all 800.
  EXPECT_EQ(placed + left.TooLarge, 2 * days);
  EXPECT_EQ(Mark(0), "D");
  EXPECT_EQ(Data().GetLDataFloat(Col("Tot kW"), 86397), 2.0);
}

TEST_F(OneSecondDownloadTest, RecordsPastWhatTheLoggersMemoryHoldsAreRefusedAndCounted) {
  Start();
  const uint32_t t0 = LT(2026, 3, 14, 0, 0, 0);
  // Reading i closes second i of the day, so the accepted ones fill consecutive rows with no gap,
  // and the row count can be compared with the limit directly.
  for (int i = 0; i < kMaxLoggerRecords + 5; ++i)
    Add(Reading(t0 + static_cast<uint32_t>(i) + 1, 1000));
  // Checked before Complete: the five extra records are refused on arrival and never queued.
  EXPECT_EQ(logger->DownloadRecordCount(), static_cast<size_t>(kMaxLoggerRecords));
  Complete();
  EXPECT_EQ(logger->DownloadLeftOut().BeyondMemory, 5);
  EXPECT_EQ(logger->DownloadLeftOut().Total(), 5);
  EXPECT_EQ(Data().RowCount(), kMaxLoggerRecords);
}

// A logger as full as its memory gets, at the periods that cost the most:
// all of it fits, with every channel, gaps and interruptions included.
class FullLoggerTest : public DownloadTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    fake.schedule.period = GetParam();
    Connect();
  }
};

TEST_P(FullLoggerTest, FitsTheMemoryBound) {
  const uint32_t period = GetParam();
  Start(kAllGeneralVals, kAllCtVals);
  uint32_t t = LT(2026, 3, 14, 0, 0, 0);
  for (int i = 0; i < kMaxLoggerRecords; ++i) {
    // Every 97th record is an interruption of 30 periods. The half period puts both ends inside a
    // period; at one second it is 0, and they fall on boundaries.
    if (i % 97 == 96) {
      AddStamp(t + period / 2, t + 30 * period + period / 2);  // off for a while
      t += 30 * period;
    } else {
      // A step of 12 periods leaves 11 rows empty before the one this reading closes.
      t += (i % 61 == 60 ? 12 : 1) * period;  // now and then periods with no record
      Add(Reading(t, 1000));
    }
  }
  Complete();
  EXPECT_EQ(logger->DownloadLeftOut().Total(), 0);
  // A full logger must stay within a quarter of the limit, so the limit does not cut real
  // downloads short.
  EXPECT_LE(SurveyBytes(Data()), kMaxSurveyBytes / 4);
}

INSTANTIATE_TEST_SUITE_P(Periods, FullLoggerTest, ::testing::Values(1u, 60u, 900u, 86400u));

// ---------------------------------------------------------------------------
// The ends of a download, through the link engine

class TransferTest : public LoggerTest {
 protected:
  void SetUp() override {
    fake.schedule.period = 900;
    // The readings are 15 minutes apart from 10:15 to 11:15, with 0 to 400 W, and so close the
    // five rows from 10:00 to 11:00.
    for (int i = 0; i < 5; ++i)
      fake.AddReadingRecord(LT(2026, 3, 14, 10, 15 * (i + 1), 0), 100.0f * i, 230);
    Connect();
    // The channels come from the configuration the fake logger sent and are not set by the test;
    // they give the five columns expected below.
    logger->GetConfigFromPackets();
  }
};

TEST_F(TransferTest, ACompleteDownloadGivesOneRowPerReading) {
  q().GoDownload();
  // GoDownload only begins the transfer; the ticks that follow carry it to its end.
  EXPECT_TRUE(logger->Downloading());
  ASSERT_TRUE(TickUntil([&] { return q().Mode() == pmIdle; }));
  EXPECT_FALSE(logger->Downloading());
  EXPECT_EQ(Data().RowCount(), 5);
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(Mark(r), "D");
    EXPECT_FLOAT_EQ(static_cast<float>(Data().GetLDataFloat(Col("Tot kW"), r)), 0.1f * r);
  }
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 10, 0));
}

TEST_F(TransferTest, AFailedDownloadKeepsTheRecordsReceived) {
  fake.failDownload = true;
  q().GoDownload();
  ASSERT_TRUE(TickUntil([&] { return q().Mode() == pmIdle; }));
  // The transfer fails after the five records have arrived, and they become rows as in a complete
  // one.
  EXPECT_EQ(Data().RowCount(), 5);
  EXPECT_FALSE(logger->Downloading());
}

TEST_F(TransferTest, AnAbandonedDownloadKeepsTheColumnsAndNoRows) {
  q().GoDownload();
  // Waits until records are held, so that abandoning has something to discard.
  ASSERT_TRUE(TickUntil([&] { return logger->DownloadRecordCount() >= 3; }));
  q().AbandonDownload();
  EXPECT_FALSE(logger->Downloading());
  EXPECT_EQ(Data().RowCount(), 0);
  EXPECT_EQ(Titles(),
            (std::vector<std::string>{"Type", "Tot kW", "Volts (L1)", "Volts (L2)", "Volts (L3)"}));
}

TEST_F(TransferTest, SavePartialDecidesWhetherFiveReadingsBecomeRows) {
  // The order matters: the second pass starts with five rows from the first, so it also shows that
  // the new start cleared them.
  for (bool savePartial : {true, false}) {
    HandleDownloadStart(logger.get());
    for (int i = 0; i < 5; ++i) {
      FULL_VAL_TYPE r = Reading(LT(2026, 3, 14, 10, 15 * (i + 1), 0), 100);
      HandleReadingReceived(logger.get(), r);
    }
    HandleDownloadFailed(logger.get(), savePartial);
    EXPECT_EQ(Data().RowCount(), savePartial ? 5 : 0);
    EXPECT_FALSE(logger->Downloading());
  }
}

TEST_F(TransferTest, ANewStartFreesWhatAnEarlierDownloadLeft) {
  HandleDownloadStart(logger.get());
  FULL_VAL_TYPE r = Reading(LT(2026, 3, 14, 10, 15, 0), 100);
  HandleReadingReceived(logger.get(), r);  // a transfer that timed out
  // Neither complete nor failed was called for the first start, so its reading is still queued and
  // must not turn up in the second download.
  HandleDownloadStart(logger.get());
  EXPECT_EQ(logger->DownloadRecordCount(), 0u);
  HandleDownloadComplete(logger.get());
  EXPECT_EQ(Data().RowCount(), 0);
  EXPECT_EQ(Data().ColCount(), 5);  // the columns of the start stay
}

TEST_F(TransferTest, LoggedDataSwappedInDuringATransferIsLeftAlone) {
  HandleDownloadStart(logger.get());
  FULL_VAL_TYPE r = Reading(LT(2026, 3, 14, 10, 15, 0), 100);
  HandleReadingReceived(logger.get(), r);
  auto other = std::make_unique<TLogData>();
  other->Columns().Add("Only", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  // The queued reading was meant for the columns of the start. This data has a single column of
  // its own, so completing must end the download without writing rows into it.
  logger->SetLogData(std::move(other));
  HandleDownloadComplete(logger.get());
  EXPECT_EQ(Data().RowCount(), 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Only"}));
  EXPECT_FALSE(logger->Downloading());
}

TEST_F(TransferTest, RecordsOutsideADownloadAndForeignSendersAreRefused) {
  FULL_VAL_TYPE r = Reading(LT(2026, 3, 14, 10, 15, 0), 100);
  // A stray record is dropped quietly, while a sender that is null or not a logger raises
  // EInvalidOp.
  HandleReadingReceived(logger.get(), r);  // no download: nothing to keep it in
  EXPECT_FALSE(logger->Downloading());
  TObject other;
  EXPECT_THROW(HandleDownloadStart(&other), EInvalidOp);
  EXPECT_THROW(HandleDownloadComplete(nullptr), EInvalidOp);
  EXPECT_THROW(HandleDownloadFailed(&other, true), EInvalidOp);
}

}  // namespace
