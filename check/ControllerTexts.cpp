/*
 * Turns numbers into the short texts and verdicts the check tool shows. The functions share no
 * state and depend only on their arguments. The clock rules build on each other: the verdict uses
 * the kept-time test, and both take absolute values in 64 bits.
 */
#include "ControllerTexts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "DelphiRtl.h"

std::string DurationText(int64_t seconds) {
  if (seconds <= 0) return "-";
  // Only exact multiples move to a larger unit, so 5400 gives "90 minute(s)", not a rounded hour.
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " hour(s)";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " minute(s)";
  return std::to_string(seconds) + " second(s)";
}

std::string CountText(int64_t n, const std::string& unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string DownloadProgressText(int received, int total, int percent, int64_t secondsLeft) {
  std::string text = "Received " + std::to_string(received) + " of " + std::to_string(total) +
                     " records (" + std::to_string(percent) + " %)";
  if (secondsLeft < 0) return text;
  // Whole minutes: the rate wanders from batch to batch, so seconds would be
  // a precision the estimate does not have.
  if (secondsLeft < 50) return text + ", less than a minute left";
  // Adding 30 rounds to the nearest minute: 89 seconds gives 1, 90 gives 2.
  const int64_t minutes = std::max<int64_t>(1, (secondsLeft + 30) / 60);
  return text + ", about " + std::to_string(minutes) + " min left";
}

std::string ClockDiffText(int32_t seconds) {
  // In 64 bits so that the most negative difference has an absolute value.
  const int64_t d = seconds;
  const int64_t s = d < 0 ? -d : d;
  if (s == 0) return "no difference";
  std::string text;
  // Each unit runs until two of the next, and the division drops the remainder: 119 stays seconds,
  // 7199 becomes "119 minutes".
  if (s < 120)
    text = CountText(s, "second");
  else if (s < 7200)
    text = CountText(s / 60, "minute");
  else if (s < 172800)
    text = CountText(s / 3600, "hour") + " " + CountText((s % 3600) / 60, "minute");
  else
    text = CountText(s / 86400, "day");
  return text + (d > 0 ? " fast" : " slow");
}

namespace {
int64_t Abs64(int32_t v) {
  // The cast must precede the minus, as negating the lowest int32_t would overflow.
  return v < 0 ? -static_cast<int64_t>(v) : v;
}
}  // namespace

bool ClockKeptTime(int32_t diffSeconds) {
  const int64_t s = Abs64(diffSeconds);
  // Either sign passes from 3540 to 3660 seconds, ends included.
  const int64_t fromHour = s - 3600;
  return s <= 60 || (fromHour < 0 ? -fromHour : fromHour) <= 60;
}

TClockVerdict ClockVerdict(int32_t diffSeconds, bool stopped) {
  // Tested first, because a stopped clock can still show a small difference.
  if (stopped) return {"The clock is NOT MOVING", kVerdictRed};
  const int64_t s = Abs64(diffSeconds);
  if (s <= 60) return {"The clock is correct", kVerdictGreen};
  // Differences up to 60 have already returned, so only the hour case can match here.
  if (ClockKeptTime(diffSeconds))
    return {"One hour out - probably a summer time change", kVerdictAmber};
  return {"The clock is WRONG", kVerdictRed};
}

std::string ClockAgeText(int64_t minutes) {
  if (minutes < 120) return std::to_string(minutes) + " minutes ago";
  if (minutes < 2880) return std::to_string(minutes / 60) + " hours ago";
  return std::to_string(minutes / 1440) + " days ago";
}

int32_t SaturatedSeconds(double seconds) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Symmetric, so that the absolute value of the result always fits.
  if (std::isnan(seconds)) return kMax;
  // Both limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined.
  if (seconds >= static_cast<double>(kMax)) return kMax;
  if (seconds <= -static_cast<double>(kMax)) return -kMax;
  return static_cast<int32_t>(rtl::Round(seconds));
}
