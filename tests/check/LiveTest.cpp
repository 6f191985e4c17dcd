// The live readings grid and its info line.
#include <gtest/gtest.h>

#include "ControllerRig.h"

namespace {

using L = TCheckLabel;
using Row = std::vector<std::string>;

// Rows 1 to 3 of the grid show phases 0 to 2 and row 4 the totals. After the first cell come amps,
// kW, kVAr, kVA and power factor, so 2000 W is expected as "2.00". The first cell is empty in a
// row with values and holds the phase name in a row of dashes.
class LiveTest : public ControllerRig {
 protected:
  LiveTest() {
    logger.reading.volts = 230.0f;
    logger.reading.freq = 50.02f;
    // This is 36000 seconds into its UTC day, and the info line is expected to show that hour,
    // 10:00:00, with no shift to local time.
    logger.reading.time_tag = 1773482400;  // 14 Mar 2026 10:00:00
  }
  // Replaces the whole phase record, so fields not set here are zero. Flag 0 marks a usable
  // reading.
  static void Phase(FULL_VAL_TYPE& r, int i, float amps, float watts, float vars,
                    uint16_t flag = 0) {
    PHASE_READING_TYPE p{};
    p.flag = flag;
    p.amps = amps;
    p.watts = watts;
    p.iwatts = vars;
    r.readings[i] = p;
  }
  // Set up the logger's reading before calling this. A non-empty info line is the sign that a
  // reading has been shown. A failed ASSERT leaves only this helper, not the test that called it.
  void ConnectAndRead() {
    Connect();
    ASSERT_TRUE(RunFor(10000, [this] { return !view.Label(L::lblLiveInfo).empty(); }));
  }
};

TEST_F(LiveTest, ThreePhasesWithAFlaggedPhaseAndAnExportingOne) {
  Phase(logger.reading, 0, 10.004f, 2000.0f, 500.0f);
  Phase(logger.reading, 1, 7.0f, 1000.0f, 100.0f, 1);  // no valid reading: left out
  Phase(logger.reading, 2, 5.0f, -1500.0f, -200.0f);
  ConnectAndRead();
  // kVA is 10.004 A x 230 V / 1000 = 2.30, and the power factor is 2.00 / 2.30 = 0.87.
  EXPECT_EQ(view.Row(1), (Row{"", "10.00", "2.00", "0.50", "2.30", "0.87"}));
  EXPECT_EQ(view.Row(2), (Row{"L2", "-", "-", "-", "-", "-"}));
  // Exported power keeps its sign and is subtracted in the totals, but the row gets no power
  // factor.
  EXPECT_EQ(view.Row(3), (Row{"", "5.00", "-1.50", "-0.20", "1.15", "-"}));
  // Totals are sums; the power factor is total kW over total kVA.
  EXPECT_EQ(view.Row(4), (Row{"", "15.00", "0.50", "0.30", "3.45", "0.14"}));
  EXPECT_EQ(view.Label(L::lblLiveInfo),
            "Volts 230.0     Frequency 50.02 Hz     Reading taken 14 Mar 2026 10:00:00 (logger "
            "time)");
}

TEST_F(LiveTest, ASinglePhaseSetupShowsL1Only) {
  logger.setup.measurement = ONE_PHASE;
  // The checksum covers the setup record, so it is redone after the field changes.
  SetRecordChecksum(logger.setup);
  Phase(logger.reading, 0, 2.0f, 400.0f, 0.0f);
  // Phases 1 and 2 carry current on purpose: if they were counted, the total would read 9.00 A,
  // not 2.00.
  Phase(logger.reading, 1, 3.0f, 600.0f, 0.0f);
  Phase(logger.reading, 2, 4.0f, 800.0f, 0.0f);
  ConnectAndRead();
  EXPECT_EQ(view.Row(1), (Row{"", "2.00", "0.40", "0.00", "0.46", "0.87"}));
  EXPECT_EQ(view.Row(2), (Row{"L2", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(view.Row(3), (Row{"L3", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(view.Row(4), (Row{"", "2.00", "0.40", "0.00", "0.46", "0.87"}));
}

// With 0 kVA there is nothing to divide by, so a dash stands in for the power factor, in the
// totals row too.
TEST_F(LiveTest, NoCurrentGivesZeroKvaAndNoPowerFactor) {
  ConnectAndRead();  // every phase reads 0
  for (int row = 1; row <= 4; ++row)
    EXPECT_EQ(view.Row(row), (Row{"", "0.00", "0.00", "0.00", "0.00", "-"})) << row;
}

TEST_F(LiveTest, NumbersUseTheLocaleDecimalSeparator) {
  rtl::Formats().decimalSeparator = ',';
  Phase(logger.reading, 0, 10.004f, 2000.0f, 500.0f);
  ConnectAndRead();
  EXPECT_EQ(view.Row(1), (Row{"", "10,00", "2,00", "0,50", "2,30", "0,87"}));
  EXPECT_EQ(view.Label(L::lblLiveInfo),
            "Volts 230,0     Frequency 50,02 Hz     Reading taken 14 Mar 2026 10:00:00 (logger "
            "time)");
}

TEST_F(LiveTest, HalvesInTheLastPlaceRoundAwayFromZero) {
  // 230.25 V, 49.125 Hz, 1.125 A, 2125 W and -125 VAr are exact in binary.
  logger.reading.volts = 230.25f;
  logger.reading.freq = 49.125f;
  Phase(logger.reading, 0, 1.125f, 2125.0f, -125.0f);
  ConnectAndRead();
  // Rounding halves to even would give 1.12, 2.12 and -0.12. The power factor comes from unrounded
  // values, 2.125 / 0.25903 = 8.20, where the rounded cells would give 8.19; it is not capped at
  // 1.
  EXPECT_EQ(view.Row(1), (Row{"", "1.13", "2.13", "-0.13", "0.26", "8.20"}));
  EXPECT_EQ(view.Row(4), (Row{"", "1.13", "2.13", "-0.13", "0.26", "8.20"}));
  EXPECT_EQ(view.Label(L::lblLiveInfo),
            "Volts 230.3     Frequency 49.13 Hz     Reading taken 14 Mar 2026 10:00:00 (logger "
            "time)");
}

TEST_F(LiveTest, AReadingWhileSearchingChangesNothing) {
  FULL_VAL_TYPE r{};
  Phase(r, 0, 1.0f, 100.0f, 0.0f);
  r.volts = 230.0f;
  ctl.FormCreate();
  ctl.btnConnectClick();
  ASSERT_EQ(ctl.State(), lsSearching);
  // The packet is handed straight to the controller, because going through ConnectAndRead would
  // take it past the searching state.
  ctl.LoggerPacketReceived(nullptr, ptLastReadingReply, &r);
  EXPECT_EQ(view.Row(1), (Row{"", "", "", "", "", ""}));
  EXPECT_EQ(view.Label(L::lblLiveInfo), "");
}

TEST_F(LiveTest, ConnectClearsTheGridThatDisconnectLeftShowing) {
  Phase(logger.reading, 0, 10.004f, 2000.0f, 500.0f);
  ConnectAndRead();
  ctl.btnConnectClick();  // disconnect: the last values stay
  EXPECT_EQ(view.Row(1)[1], "10.00");
  logger.silent = true;
  ctl.btnConnectClick();  // connect again
  // Checked right after the click, with no run in between, so the blank cells are the work of the
  // connect itself.
  EXPECT_EQ(view.Row(1), (Row{"", "", "", "", "", ""}));
  EXPECT_EQ(view.Label(L::lblLiveInfo), "");
  EXPECT_EQ(view.Label(L::lblModel), "-");
}

}  // namespace
