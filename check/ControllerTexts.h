// The check tool's small text rules: intervals, clock differences, counts,
// the clock verdict and the age of a clock-set record.
#pragma once

#include <cstdint>
#include <string>

#include "CheckView.h"

// "-" for 0 or less; else whole hours as "%d hour(s)", whole minutes as
// "%d minute(s)", otherwise "%d second(s)". The "(s)" stays whatever the
// number: 3600 gives "1 hour(s)".
std::string DurationText(int64_t seconds);

// N, a space and the unit word, with "s" added unless N is exactly 1.
std::string CountText(int64_t n, const std::string& unit);

// The download's progress line: "Received %d of %d records (%d %)", and
// once an estimate is known (secondsLeft 0 or more) ", about 4 min left" or
// ", less than a minute left".
std::string DownloadProgressText(int received, int total, int percent, int64_t secondsLeft);

// Logger clock minus PC clock as text: "no difference", "1 second fast",
// "2 minutes slow", "1 hour 2 minutes fast", "2 days slow".
std::string ClockDiffText(int32_t seconds);

// The clock verdict for a difference in seconds and whether the clock moves.
struct TClockVerdict {
  std::string text;
  TColour colour;
};
TClockVerdict ClockVerdict(int32_t diffSeconds, bool stopped);

// True when the difference is within a minute of none or of one hour: a
// clock an hour out (a summer time change) has still kept time.
bool ClockKeptTime(int32_t diffSeconds);

// Age of a clock-set record in whole minutes: "%d minutes ago" below 120,
// "%d hours ago" below 2880, else "%d days ago".
std::string ClockAgeText(int64_t minutes);

// Seconds as a 32-bit difference, saturated: a clock decades away must not
// wrap round into a small difference. Rounds halves to even.
int32_t SaturatedSeconds(double seconds);
