// The clock check on connection, the not-moving failure, the set-clock watch
// and the report of an earlier clock set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ControllerRig.h"
#include "IniFile.h"
#include "SettingsKeys.h"

namespace {

using L = TCheckLabel;

// Compared in full as the last results line, so a change of wording in the controller must be
// repeated here.
const char* const kConfirmed =
    "Clock set and confirmed. To test the clock battery: disconnect, switch the logger off for a "
    "few hours (overnight is better), then connect again.";
const char* const kSetting = "Setting the logger clock, then watching it for a few seconds ...";

// Adds exact control of clock replies to ControllerRig. A test either lets the simulated logger
// answer or calls ConnectWithoutClockReplies and passes values to ClockReceived itself.
class ClockTest : public ControllerRig {
 protected:
  // Connected, with the logger's clock replies held back so that a test can
  // hand the controller exact clock values at exact times.
  void ConnectWithoutClockReplies() {
    // Has to come before Connect, or a reply could arrive while connecting and use up the one
    // verdict written per connection.
    answerClock = false;
    Connect();
    ASSERT_FALSE(ctl.ClockReported());
    // A whole second on the PC clock, so differences are exact.
    clock.SetNow(rtl::EncodeDateTime(2026, 3, 14, 11, 0, 0));
  }
  // The PC time in the logger's own seconds, taken afresh on each call, so it follows
  // clock.Advance. Adding an offset gives a logger that is fast by that many seconds.
  uint32_t PcLoggerTime() { return DateTimeToLoggerTime(clock.Now()); }
  void PressSetClock() {
    // The question is asked inside the click, so its answer must be queued first. With none queued
    // the answer is No.
    view.confirmAnswers.push_back(true);
    ctl.btnSetClockClick();
  }
};

// One row of the verdict table. The offset is logger time minus PC time in seconds, so a positive
// value is a fast clock.
struct VerdictCase {
  int32_t offset;
  const char* verdict;
  const char* diff;
};

class ClockVerdictOnConnect : public ClockTest,
                              public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(ClockVerdictOnConnect, IsWrittenOnceWithTheDifference) {
  const VerdictCase c = GetParam();
  ConnectWithoutClockReplies();
  // The sum is formed in 64 signed bits so that a negative offset is subtracted properly before
  // the result is narrowed to the logger's 32 bits.
  ctl.ClockReceived(static_cast<uint32_t>(static_cast<int64_t>(PcLoggerTime()) + c.offset));
  EXPECT_EQ(ctl.ClockDiff(), c.offset);
  EXPECT_EQ(view.Label(L::lblVerdict), c.verdict);
  EXPECT_EQ(view.Label(L::lblDiff), c.diff);
  EXPECT_EQ(view.Results().back(),
            std::string("Clock on connection: ") + c.verdict + " (" + c.diff + ").");
  // The colour follows from the verdict's text. rfind with position 0 only tests whether the text
  // starts with "One hour".
  const TColour expected = std::string(c.verdict) == "The clock is correct"   ? kVerdictGreen
                           : std::string(c.verdict).rfind("One hour", 0) == 0 ? kVerdictAmber
                                                                              : kVerdictRed;
  EXPECT_EQ(view.verdictColour, expected);
  // Later replies update the labels but write no second line.
  const size_t lines = view.lines.size();
  // One second on, the logger is given the exact PC time, so the label must turn to correct
  // whatever the first offset was.
  clock.Advance(1000);
  ctl.ClockReceived(PcLoggerTime());
  EXPECT_EQ(view.Label(L::lblVerdict), "The clock is correct");
  EXPECT_EQ(view.lines.size(), lines);
}

// The rows sit on both sides of each limit. Up to 60 seconds either way is correct, 3540 to 3660
// seconds counts as an hour out, and the rest is wrong. The texts drop fractions: 3539 seconds is
// 58 whole minutes and 3661 is 61.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ClockVerdictOnConnect,
    ::testing::Values(
        VerdictCase{0, "The clock is correct", "no difference"},
        VerdictCase{60, "The clock is correct", "60 seconds fast"},
        VerdictCase{-60, "The clock is correct", "60 seconds slow"},
        VerdictCase{61, "The clock is WRONG", "61 seconds fast"},
        VerdictCase{-61, "The clock is WRONG", "61 seconds slow"},
        VerdictCase{3539, "The clock is WRONG", "58 minutes fast"},
        VerdictCase{3540, "One hour out - probably a summer time change", "59 minutes fast"},
        VerdictCase{-3600, "One hour out - probably a summer time change", "60 minutes slow"},
        VerdictCase{3660, "One hour out - probably a summer time change", "61 minutes fast"},
        VerdictCase{-3660, "One hour out - probably a summer time change", "61 minutes slow"},
        VerdictCase{3661, "The clock is WRONG", "61 minutes fast"},
        VerdictCase{-172800, "The clock is WRONG", "2 days slow"}));

TEST_F(ClockTest, AClockDecadesAwayIsWrongAndDoesNotWrapRound) {
  ConnectWithoutClockReplies();
  // 2106 against a PC in 2026: more seconds than 32 bits hold.
  ctl.ClockReceived(std::numeric_limits<uint32_t>::max());
  // The true difference, about 2.5 thousand million seconds, does not fit in 32 signed bits and is
  // held at 2147483647. Divided by 86400 that gives the 24855 days below, still on the fast side,
  // while the time label shows the value as received.
  EXPECT_EQ(ctl.ClockDiff(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(view.Label(L::lblVerdict), "The clock is WRONG");
  EXPECT_EQ(view.Label(L::lblDiff), "24855 days fast");
  EXPECT_EQ(view.Label(L::lblLoggerTime), "07 Feb 2106  06:28:15");
}

TEST_F(ClockTest, TheFirstReplyWhileConnectedWritesTheVerdictOnTheLogger) {
  // 7530 seconds. The odd 30 seconds are dropped in the text "2 hours 5 minutes".
  clockOffsetSecs = 2 * 3600 + 5 * 60 + 30;
  ConnectAndReport();
  EXPECT_EQ(view.Results().back(),
            "Clock on connection: The clock is WRONG (2 hours 5 minutes fast).");
  // Only the date is compared, because the time of day depends on how long connecting took.
  EXPECT_EQ(view.Label(L::lblLoggerTime).substr(0, 13), "14 Mar 2026  ");
  EXPECT_EQ(view.CountResults("Clock on connection: The clock is WRONG (2 hours 5 minutes fast)."),
            1);
  // Without a clock-set record only the connection line is written.
  Run(5000);
  // The two lines are the one that announces the connection and the one about the clock.
  EXPECT_EQ(view.Results().size(), 2u);
}

TEST_F(ClockTest, AStoppedClockIsReportedOncePerConnection) {
  StopLoggerClock();
  Connect();
  // Long enough for the 10 seconds of unchanged replies that the failure needs.
  Run(15000);
  EXPECT_EQ(view.Label(L::lblVerdict), "The clock is NOT MOVING");
  EXPECT_EQ(view.verdictColour, kVerdictRed);
  // The clock stays stopped for another 30 seconds, which must not write the line again.
  Run(30000);
  EXPECT_EQ(view.CountResults("Clock FAILED: the logger clock is not moving."), 1);
  // The connection report itself came from the first reply, while it still counted as moving.
  EXPECT_TRUE(view.HasResultStartingWith("Clock on connection: The clock is correct"));
}

// The verdict is final once the clock is seen to move, or after 10 s of
// replies from a clock that does not: only then may a check end on it.
TEST_F(ClockTest, TheVerdictIsFinalOnceTheClockMovesOrTenSecondsShowItStopped) {
  // The moving clock comes first because the rig is only ever switched from running to stopped
  // here.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    if (stopped) {
      ctl.btnConnectClick();  // disconnect the first round
      StopLoggerClock();
    }
    ConnectAndReport();
    // The reference is bound once and read while the rig runs, so the condition below sees the
    // controller's findings change.
    const TCheckFindings::TClock& found = ctl.Findings().clock;
    EXPECT_TRUE(found.reported);
    // The verdict may or may not be final at this point, so the expected state is worked out from
    // the flag. Before it is final even a correct clock leaves the check unfinished.
    EXPECT_EQ(CheckState(ctl.Findings(), TCheck::chClock),
              found.verdictFinal ? TCheckState::csPassed : TCheckState::csUnfinished);
    ASSERT_TRUE(RunFor(15000, [&] { return found.verdictFinal; }));
    EXPECT_EQ(found.stopped, stopped);
    EXPECT_EQ(found.notMoving, stopped);
    EXPECT_EQ(view.CountResults("Clock FAILED: the logger clock is not moving."), stopped ? 1 : 0);
    EXPECT_EQ(CheckState(ctl.Findings(), TCheck::chClock),
              stopped ? TCheckState::csFailed : TCheckState::csPassed);
  }
}

TEST_F(ClockTest, AWrongClockFailsUntilASetIsConfirmed) {
  // Ten minutes slow lies between the 60 second limit and the hour band, so it counts as wrong.
  clockOffsetSecs = -600;
  ConnectAndReport();
  ASSERT_TRUE(RunFor(5000, [this] { return ctl.Findings().clock.verdictFinal; }));
  EXPECT_TRUE(ctl.Findings().clock.wrong);
  EXPECT_EQ(CheckState(ctl.Findings(), TCheck::chClock), TCheckState::csFailed);
  view.confirmAnswers.push_back(true);
  ctl.btnSetClockClick();
  // The outcome changes to watching within the click, before the logger has been sent anything.
  EXPECT_EQ(ctl.Findings().clock.set, TClockSetOutcome::soWatching);
  ASSERT_TRUE(RunFor(30000, [this] { return !ctl.ClockWatchRunning(); }));
  EXPECT_EQ(ctl.Findings().clock.set, TClockSetOutcome::soConfirmed);
  // Confirming the set also clears the earlier finding; otherwise the check would stay failed.
  EXPECT_FALSE(ctl.Findings().clock.wrong);
  EXPECT_EQ(CheckState(ctl.Findings(), TCheck::chClock), TCheckState::csPassed);
}

TEST_F(ClockTest, TheLabelsFollowTheClockWhileSearchingButNothingIsLogged) {
  // Started by hand instead of through Connect, so that the controller is still searching when the
  // reply comes.
  ctl.FormCreate();
  ctl.btnConnectClick();
  ASSERT_EQ(ctl.State(), lsSearching);
  ctl.ClockReceived(PcLoggerTime() + 3600);
  EXPECT_EQ(view.Label(L::lblVerdict), "One hour out - probably a summer time change");
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ClockTest, ASetThatTakesIsConfirmedAndRemembered) {
  clockOffsetSecs = -3 * 86400.0;
  ConnectAndReport();
  PressSetClock();
  EXPECT_EQ(view.Results().back(), kSetting);
  EXPECT_EQ(clockSets, 0);  // sent by the next engine ticks
  ASSERT_TRUE(RunFor(30000, [this] { return !ctl.ClockWatchRunning(); }));
  // One press sends one set, however long the watch runs.
  EXPECT_EQ(clockSets, 1);
  EXPECT_EQ(view.Results().back(), kConfirmed);
  // The record is filed under the serial number without its slash: 1234/56 becomes 123456.
  const TDateTime recorded = settings::ReadClockSet(settingsFile, "123456");
  // Date values count days, so the factor 86400 turns the gap into seconds. The 30 seconds allowed
  // equal the longest run above.
  EXPECT_LT(std::fabs(recorded - clock.Now()) * 86400, 30.0);
  EXPECT_EQ(view.Label(L::lblVerdict), "The clock is correct");
}

TEST_F(ClockTest, TheQuestionComesFirstAndNoMeansNothingIsSent) {
  ConnectAndReport();
  ctl.btnSetClockClick();  // answered No
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0],
            "Set the logger clock to this PC's time?\n\nCheck the PC clock is right first. If the "
            "logger holds a survey you want, download it first, because changing the clock can "
            "disturb it.");
  // Gives the engine time to send a set that had been queued by mistake.
  Run(5000);
  EXPECT_EQ(clockSets, 0);
  EXPECT_FALSE(ctl.ClockWatchRunning());
}

TEST_F(ClockTest, ALinkThatDropsWhileTheQuestionIsOpenSendsNothing) {
  ConnectAndReport();
  // The answer is still Yes, so only a fresh look at the connection after the question closes can
  // stop the set.
  view.confirmAnswers.push_back(true);
  // The link goes while the question waits for its answer.
  view.onConfirm = [this] { ctl.DisconnectLogger(); };
  ctl.btnSetClockClick();
  EXPECT_EQ(view.questions.size(), 1u);
  EXPECT_FALSE(ctl.ClockWatchRunning());
  EXPECT_EQ(view.CountResults(kSetting), 0);
}

// Times from the press: a reply at 2999 ms is ignored, the count starts at 3000 ms and the
// judgement falls at 11000 ms, 8000 ms later. Had the early reply been counted, the one at 10999
// ms would already end the watch with too few seconds.
TEST_F(ClockTest, WatchCountsFiveInEightAsRunningAndFourAsSlow) {
  for (const int counted : {5, 4}) {
    SCOPED_TRACE(counted);
    view.lines.clear();
    ConnectWithoutClockReplies();
    PressSetClock();
    clock.Advance(2999);
    ctl.ClockReceived(PcLoggerTime());  // still settling: ignored
    clock.Advance(1);
    const uint32_t first = PcLoggerTime();
    ctl.ClockReceived(first);  // the first counted reply
    clock.Advance(7999);
    ctl.ClockReceived(first + 1);  // too early to judge
    ASSERT_TRUE(ctl.ClockWatchRunning());
    clock.Advance(1);
    // The PC has moved on 8 seconds since the first counted reply. With 4 counted the logger is 4
    // seconds behind, still within the 5 allowed, so that failure comes from the rate and not from
    // the difference.
    ctl.ClockReceived(first + counted);
    EXPECT_FALSE(ctl.ClockWatchRunning());
    if (counted == 5) {
      // 3 s behind the PC now: within the 5 s a confirmed set allows.
      EXPECT_EQ(ctl.ClockDiff(), -3);
      EXPECT_EQ(view.Results().back(), kConfirmed);
    } else {
      EXPECT_EQ(view.Results().back(),
                "Clock FAILED: it is running slow (4 seconds counted in 8).");
    }
    // Each round needs its own connection, and so its own start of the watch.
    ctl.DisconnectLogger();
  }
}

// Both cases repeat one value 8 seconds apart, so nothing is counted. What differs is the distance
// from the PC: 30 seconds at the first reply is 22 at the judgement and passes as the new time,
// while 7200 is 7192 and does not.
TEST_F(ClockTest, WatchJudgesAStoppedClockByWhetherItTookTheTime) {
  struct Case {
    int32_t oldDiff;
    const char* line;
  } cases[] = {{30, "Clock FAILED: it took the new time but is not moving."},
               {7200, "Clock FAILED: it did not take the new time and is not moving."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConnectWithoutClockReplies();
    PressSetClock();
    clock.Advance(3000);
    const uint32_t frozen = PcLoggerTime() + c.oldDiff;
    ctl.ClockReceived(frozen);
    clock.Advance(8000);
    ctl.ClockReceived(frozen);
    EXPECT_EQ(view.Results().back(), c.line);
    EXPECT_TRUE(ctl.StoppedReported());
    ctl.DisconnectLogger();
  }
}

TEST_F(ClockTest, ALoggerThatIgnoresTheSetAndIsStoppedFailsTheWatch) {
  clockOffsetSecs = -3 * 3600.0;
  ConnectAndReport();
  // Stopped only after the connection report, so the watch is the first to find it.
  StopLoggerClock();
  ignoresClockSet = true;
  PressSetClock();
  ASSERT_TRUE(RunFor(30000, [this] { return !ctl.ClockWatchRunning(); }));
  EXPECT_EQ(view.Results().back(), "Clock FAILED: it did not take the new time and is not moving.");
  // The watch's failure counts as the not-moving report of this connection.
  Run(20000);
  // Without the shared flag the ordinary check would add its own line after 10 seconds of
  // unchanged replies.
  EXPECT_EQ(view.CountResults("Clock FAILED: the logger clock is not moving."), 0);
}

TEST_F(ClockTest, ALoggerThatIgnoresTheSetIsStillWrong) {
  // This clock runs at the right rate, so only the remaining difference of 7200 seconds can fail
  // the watch.
  clockOffsetSecs = 2 * 3600.0;
  ConnectAndReport();
  ignoresClockSet = true;
  PressSetClock();
  ASSERT_TRUE(RunFor(30000, [this] { return !ctl.ClockWatchRunning(); }));
  EXPECT_EQ(view.Results().back(), "Clock FAILED to set: it is still 2 hours 0 minutes fast.");
  // The settings file may exist for other reasons. What must be absent is a record for this
  // logger, which reads as 0.
  EXPECT_FALSE(std::filesystem::exists(settingsFile) &&
               settings::ReadClockSet(settingsFile, "123456") != 0);
}

struct AgeCase {
  int minutes;
  const char* age;
};
class ClockSetRecordAge : public ClockTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(ClockSetRecordAge, IsReportedWithTheConnectionLine) {
  ConnectWithoutClockReplies();
  // The record must be in place before the first reply, which triggers the report. Dates count
  // days, so 90 minutes is 90 / 1440 = 0.0625.
  settings::WriteClockSet(settingsFile, "123456", clock.Now() - GetParam().minutes / 1440.0);
  ctl.ClockReceived(PcLoggerTime());
  const auto r = view.Results();
  ASSERT_GE(r.size(), 2u);
  // The order is fixed: the connection line first, then the age of the set.
  EXPECT_EQ(r[r.size() - 2], "Clock on connection: The clock is correct (no difference).");
  EXPECT_EQ(r.back(), std::string("This PC set the clock ") + GetParam().age +
                          " and it has kept time. (This tests the battery only if the logger has "
                          "been switched off since then.)");
}

// Ages under 120 minutes are given in minutes, under 2880 in whole hours, and from there in days.
// 2879 minutes is 47.98 hours and shows as 47.
INSTANTIATE_TEST_SUITE_P(Ages, ClockSetRecordAge,
                         ::testing::Values(AgeCase{90, "90 minutes ago"},
                                           AgeCase{119, "119 minutes ago"},
                                           AgeCase{120, "2 hours ago"},
                                           AgeCase{2879, "47 hours ago"},
                                           AgeCase{2880, "2 days ago"}));

TEST_F(ClockTest, AClockThatHasNotKeptTimeSinceTheSetPointsAtTheBattery) {
  ConnectWithoutClockReplies();
  settings::WriteClockSet(settingsFile, "123456", clock.Now() - 600 / 1440.0);
  // Two hours slow is outside both the correct range and the hour band, so the clock has not kept
  // time. The record is 600 minutes old, shown as 10 hours.
  ctl.ClockReceived(PcLoggerTime() - 7200);
  EXPECT_EQ(view.Results().back(),
            "This PC set the clock 10 hours ago and it has NOT kept time. If the logger has been "
            "switched off since then, the clock battery may be failing.");
}

TEST_F(ClockTest, AnHourOutHasKeptTimeAndARecordOfAnotherLoggerIsNotUsed) {
  ConnectWithoutClockReplies();
  // A record for another serial number, one day old. Using it by mistake would give "24 hours ago"
  // in place of "3 days ago".
  settings::WriteClockSet(settingsFile, "999", clock.Now() - 1);
  settings::WriteClockSet(settingsFile, "123456", clock.Now() - 3.0);
  ctl.ClockReceived(PcLoggerTime() + 3600);
  EXPECT_EQ(view.Results().back(),
            "This PC set the clock 3 days ago and it has kept time. (This tests the battery only "
            "if the logger has been switched off since then.)");
}

TEST_F(ClockTest, ARecordWrittenWithADecimalCommaReadsBack) {
  rtl::Formats().decimalSeparator = ',';
  ConnectWithoutClockReplies();
  // The record falls at 09:30, a day number with a fraction. Losing what follows the comma would
  // move it to midnight and give 11 hours instead of 90 minutes.
  settings::WriteClockSet(settingsFile, "123456", clock.Now() - 90 / 1440.0);
  ctl.ClockReceived(PcLoggerTime());
  EXPECT_TRUE(view.HasResultStartingWith("This PC set the clock 90 minutes ago and it has kept"));
}

}  // namespace
