/*
 * Pins the exact wording and the numeric boundaries of the functions in ControllerTexts.h by
 * calling each one directly, with no controller, logger or clock behind it. Most tests walk a
 * table of inputs and print the input on a mismatch, which identifies the failing row. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ControllerTexts.h"

namespace {

// A larger unit is used only when it divides the seconds exactly: 5400 is 90 whole minutes but not
// whole hours, and 3601 stays in seconds. Zero and negative lengths give a dash.
TEST(DurationTextTest, WholeHoursThenMinutesThenSeconds) {
  const struct {
    int64_t secs;
    const char* text;
  } cases[] = {{0, "-"},
               {-5, "-"},
               {1, "1 second(s)"},
               {90, "90 second(s)"},
               {150, "150 second(s)"},
               {60, "1 minute(s)"},
               {900, "15 minute(s)"},
               {3600, "1 hour(s)"},
               {7200, "2 hour(s)"},
               {5400, "90 minute(s)"},
               {3601, "3601 second(s)"},
               {86400, "24 hour(s)"}};
  for (const auto& c : cases)
    EXPECT_EQ(DurationText(c.secs), c.text) << c.secs;
}

// A negative time means no estimate and adds no tail. From 50 seconds on the minutes are rounded
// to the nearest, so 89 gives 1 and 90 gives 2.
TEST(DownloadProgressTextTest, TimeLeftInWholeMinutes) {
  const struct {
    int64_t secondsLeft;
    const char* tail;
  } cases[] = {{-1, ""},
               {0, ", less than a minute left"},
               {49, ", less than a minute left"},
               {50, ", about 1 min left"},
               {89, ", about 1 min left"},
               {90, ", about 2 min left"},
               {240, ", about 4 min left"},
               {3600, ", about 60 min left"}};
  for (const auto& c : cases)
    EXPECT_EQ(DownloadProgressText(48, 400, 12, c.secondsLeft),
              std::string("Received 48 of 400 records (12 %)") + c.tail)
        << c.secondsLeft;
}

TEST(CountTextTest, PluralUnlessExactlyOne) {
  EXPECT_EQ(CountText(0, "minute"), "0 minutes");
  EXPECT_EQ(CountText(1, "minute"), "1 minute");
  EXPECT_EQ(CountText(2, "day"), "2 days");
}

// The unit changes at 120 seconds, 7200 seconds and 172800 seconds, and remainders are cut off:
// -150 reads as 2 minutes. The lowest int32_t has no positive counterpart in that type, so its
// size must be taken in a wider one.
TEST(ClockDiffTextTest, Table) {
  const struct {
    int32_t d;
    const char* text;
  } cases[] = {
      {0, "no difference"},
      {1, "1 second fast"},
      {-1, "1 second slow"},
      {119, "119 seconds fast"},
      {120, "2 minutes fast"},
      {-150, "2 minutes slow"},
      {7199, "119 minutes fast"},
      {3725, "62 minutes fast"},
      {7200, "2 hours 0 minutes fast"},
      {7260, "2 hours 1 minute fast"},
      {172799, "47 hours 59 minutes fast"},
      {-172800, "2 days slow"},
      {std::numeric_limits<int32_t>::max(), "24855 days fast"},
      {std::numeric_limits<int32_t>::min(), "24855 days slow"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClockDiffText(c.d), c.text) << c.d;
}

// Both bands include their ends: up to 60 seconds either way is correct, and 3540 to 3660 either
// way, an hour give or take 60 seconds, is the summer time case.
TEST(ClockVerdictTest, BoundariesAndColours) {
  const std::string correct = "The clock is correct",
                    hour = "One hour out - probably a summer time change",
                    wrong = "The clock is WRONG";
  const struct {
    int32_t d;
    const std::string& text;
  } cases[] = {{0, correct},
               {60, correct},
               {-60, correct},
               {61, wrong},
               {-61, wrong},
               {3539, wrong},
               {3540, hour},
               {3600, hour},
               {-3600, hour},
               {3660, hour},
               {-3660, hour},
               {3661, wrong},
               {-3661, wrong},
               {-3540, hour},
               {-3539, wrong},
               {std::numeric_limits<int32_t>::max(), wrong},
               {-std::numeric_limits<int32_t>::max(), wrong}};
  for (const auto& c : cases) {
    const TClockVerdict v = ClockVerdict(c.d, false);
    EXPECT_EQ(v.text, c.text) << c.d;
    EXPECT_EQ(v.colour, c.text == correct ? kVerdictGreen
                        : c.text == hour  ? kVerdictAmber
                                          : kVerdictRed)
        << c.d;
    // A clock one hour out still counts as having kept time, although its verdict is amber.
    EXPECT_EQ(ClockKeptTime(c.d), c.text != wrong) << c.d;
  }
  // The stopped flag outranks the difference, since 0 alone would give the green verdict.
  const TClockVerdict stopped = ClockVerdict(0, true);
  EXPECT_EQ(stopped.text, "The clock is NOT MOVING");
  EXPECT_EQ(stopped.colour, kVerdictRed);
}

// Ages are cut to whole units: 100000 minutes are 69.4 days and read as 69.
TEST(ClockAgeTextTest, MinutesHoursDays) {
  const struct {
    int64_t m;
    const char* text;
  } cases[] = {{0, "0 minutes ago"},     {1, "1 minutes ago"},   {90, "90 minutes ago"},
               {119, "119 minutes ago"}, {120, "2 hours ago"},   {2879, "47 hours ago"},
               {2880, "2 days ago"},     {100000, "69 days ago"}};
  for (const auto& c : cases)
    EXPECT_EQ(ClockAgeText(c.m), c.text) << c.m;
}

TEST(SaturatedSecondsTest, RoundsHalfToEvenAndSaturates) {
  EXPECT_EQ(SaturatedSeconds(0.5), 0);
  EXPECT_EQ(SaturatedSeconds(1.5), 2);
  EXPECT_EQ(SaturatedSeconds(-2.5), -2);
  EXPECT_EQ(SaturatedSeconds(59.4), 59);
  // A logger clock decades away: 100 years in seconds.
  EXPECT_EQ(SaturatedSeconds(3.156e9), std::numeric_limits<int32_t>::max());
  // The lower limit is minus the maximum, one above the type's minimum, so a saturated result can
  // be negated without overflow.
  EXPECT_EQ(SaturatedSeconds(-3.156e9), -std::numeric_limits<int32_t>::max());
  EXPECT_EQ(SaturatedSeconds(2147483647.0), std::numeric_limits<int32_t>::max());
}

}  // namespace
