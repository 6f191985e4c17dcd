/*
 * Turns command-line arguments into a TSimOptions, and holds the usage text and the two sampling
 * interval rules. ParseSimOptions looks each argument up in a table of flags and then in a table
 * of options with values, whose handlers check the text with ParseInt, ParseReal or ParseChannels
 * and write straight into the caller's struct. Arguments are applied from left to right, so a
 * later one overrides an earlier one that sets the same field. The first bad argument ends the
 * parse with a message, and the settings made before it remain.
 */
#include "SimOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>

namespace sim {

namespace {

// Indexed by TSimChannel, so the order here must follow the enum; a swapped pair would compile and
// switch on the wrong channel.
const char* const kChannelNames[chCount] = {
    "total_watts", "total_iwatts", "total_lagging_iwatts", "total_VA", "ct_amps",
    "ct_watts",    "ct_iwatts",    "ct_lagging_iwatts",    "pulses",   "volts",
    "frequency"};

// Accepts a whole decimal number within lo to hi and leaves out untouched on failure. Text left
// over after the digits fails, so "10x" is refused. errno is cleared first because strtoll sets it
// on overflow but never resets it.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseReal(const std::string& text, double lo, double hi, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "nan" and "inf". A NaN compares false with both limits and would pass the
  // range test, so it needs the isfinite check.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseChannels(const std::string& text, bool (&channels)[chCount]) {
  // Collected apart from the caller's array, so a bad name leaves the channels as they were. The
  // list replaces the default selection instead of adding to it.
  bool chosen[chCount] = {};
  if (text == "all") {
    for (bool& c : chosen)
      c = true;
  } else {
    std::stringstream list(text);
    std::string name;
    bool any = false;
    // A name given twice does no harm. An empty name, as in ",volts", is unknown and fails, but a
    // trailing comma passes because getline yields nothing after it. "all" is accepted only on its
    // own, not within a list.
    while (std::getline(list, name, ',')) {
      bool known = false;
      for (int c = 0; c < chCount; ++c) {
        if (name == kChannelNames[c]) chosen[c] = known = true;
      }
      if (!known) return false;
      any = true;
    }
    // An empty text yields no names and is refused, so a list cannot switch all channels off.
    if (!any) return false;
  }
  for (int c = 0; c < chCount; ++c)
    channels[c] = chosen[c];
  return true;
}

}  // namespace

const char* ChannelName(TSimChannel c) {
  return kChannelNames[c];
}

// Below 60 seconds the candidate leaving the smallest remainder wins, and a tie keeps the earlier
// one. For 35 the remainders by 2, 3 and 5 are 1, 2 and 0, so 5 is chosen, and 7 with remainder 0
// does not displace it.
uint32_t NormalSampleInt(uint32_t period) {
  if (period >= 60) return 3;
  static const uint32_t candidates[] = {2, 3, 5, 7, 11};
  uint32_t best = candidates[0];
  for (uint32_t d : candidates) {
    if (period % d < period % best) best = d;
  }
  return best;
}

uint32_t SlowedSampleInt(uint32_t period) {
  // A tenth of the period, held between 2 and 30: 100 gives 10, 900 gives 30, and 15 gives 1,
  // raised to 2.
  const uint32_t slow = period <= 300 ? period / 10 : 30;
  return slow < 2 ? 2 : slow;
}

// The defaults and ranges named here are plain text, so a change to the initialisers in
// TSimOptions or to the tables in ParseSimOptions has to be repeated here.
std::string SimUsage() {
  return "Usage: zarn-logger-sim [options]\n"
         "Opens a pseudo-terminal, prints the name of its terminal side, and answers there\n"
         "as a Zarn 3000/5000 logger.\n"
         "\n"
         "The line and the run:\n"
         "  --link PATH              also make PATH a symbolic link to the terminal\n"
         "  --baud N                 pace the line at N baud, 7E1 (default 9600; 0 unpaced)\n"
         "  --truth FILE             write what the logger holds and did, as JSON\n"
         "  --seed N                 seed of the records and the faults (default 1)\n"
         "  --exit-after-idle SECS   end after SECS without a character from the PC\n"
         "The logger:\n"
         "  --model N                model number in the box information (default 5000)\n"
         "  --serial N               serial number (default 123456)\n"
         "  --software MAJ.MIN       software version (default 2.05)\n"
         "  --channels LIST|all      recorded channels, comma-separated: total_watts,\n"
         "                           total_iwatts, total_lagging_iwatts, total_VA, ct_amps,\n"
         "                           ct_watts, ct_iwatts, ct_lagging_iwatts, pulses, volts,\n"
         "                           frequency (default all)\n"
         "  --single-phase           a single-phase setup\n"
         "  --dead-phase N           phase N (1-3) gives no valid reading\n"
         "  --setup-name TEXT, --survey-name TEXT\n"
         "  --period SECS            logging period (default 900)\n"
         "  --sample-int SECS        sampling interval (default: the normal one)\n"
         "  --left-slowed            sampling left slowed by an unfinished download\n"
         "  --records N              stored records (default 100)\n"
         "  --no-records             same as --records 0\n"
         "  --gaps                   stored records with gaps\n"
         "  --interruptions          stored records with interruption time stamps\n"
         "  --not-logging            the logger is not logging\n"
         "  --wraparound             the memory wraps round when full\n"
         "The clock:\n"
         "  --clock-offset SECS      clock ahead of the PC's local time (negative: behind)\n"
         "  --clock-stopped          the clock does not move\n"
         "  --clock-rate R           clock speed (1 normal, 0.5 half speed)\n"
         "  --clock-ignores-set      SetTime is acknowledged but has no effect\n"
         "Download faults:\n"
         "  --fail-after N           reply 91 after N records of a download\n"
         "  --silent-after-records N nothing more at all after N records\n"
         "  --silent-after SECS      nothing more at all SECS after start\n"
         "  --silent                 never answers\n"
         "  --end-only               GetLogData answered with reply 90 alone\n"
         "  --end-after-records N    reply 90 after N records, whatever the status says\n"
         "  --hangup-after-records N hang up the terminal after N records sent (as a\n"
         "                           pulled USB adapter does), then end\n"
         "  --stray-box-info N       after N records of a download, one unasked box\n"
         "                           information naming the other model\n"
         "Line faults (fractions of the simulator's own frames, 0 to 1):\n"
         "  --drop F, --corrupt F, --repeat F, --extra-byte F, --noise F\n"
         "  --delay MS               replies delayed by MS milliseconds\n"
         "  --first-id N             ID of its first frame in each conversation (default 1;\n"
         "                           a logger numbering from 0 tests the PC's repeat check)\n";
}

std::string ParseSimOptions(const std::vector<std::string>& args, TSimOptions& o) {
  using Handler = std::function<bool(const std::string&)>;
  const double maxSecs = 1e9;
  // Makes a handler for an integer field of any width. The cast narrows silently, so lo and hi
  // must fit the field's type. The handler refers to the member of o itself, so it stays usable
  // after intOpt returns.
  auto intOpt = [](auto& field, int64_t lo, int64_t hi) {
    return Handler([&field, lo, hi](const std::string& v) {
      int64_t n;
      if (!ParseInt(v, lo, hi, n)) return false;
      field = static_cast<std::remove_reference_t<decltype(field)>>(n);
      return true;
    });
  };
  auto realOpt = [](double& field, double lo, double hi) {
    return Handler([&field, lo, hi](const std::string& v) { return ParseReal(v, lo, hi, field); });
  };
  auto textOpt = [](std::string& field) {
    return Handler([&field](const std::string& v) {
      field = v;
      return true;
    });
  };
  // The limits given here are the range checks on these values. The lower limit of 1 for --period
  // matters elsewhere, since the logger divides by the period.
  const std::map<std::string, Handler> valued = {
      {"--model", intOpt(o.Model, 0, 65535)},
      {"--serial", intOpt(o.Serial, 0, 4294967295ll)},
      {"--software",
       [&o](const std::string& v) {
         const auto dot = v.find('.');
         int64_t major, minor;
         // Both halves are read as decimal integers, not as a fraction: "2.05" and "2.5" both give
         // minor 5, while "2.50" gives 50. A second dot ends up in the minor part and fails there.
         if (dot == std::string::npos || !ParseInt(v.substr(0, dot), 0, 32767, major) ||
             !ParseInt(v.substr(dot + 1), 0, 32767, minor))
           return false;
         o.VersionMajor = static_cast<int16_t>(major);
         o.VersionMinor = static_cast<int16_t>(minor);
         return true;
       }},
      {"--channels", [&o](const std::string& v) { return ParseChannels(v, o.Channels); }},
      {"--dead-phase",
       [&o](const std::string& v) {
         int64_t n;
         if (!ParseInt(v, 1, 3, n)) return false;
         // Adds to the phases already marked, so repeating the option with 1 and then 3 marks
         // both.
         o.DeadPhase[n - 1] = true;
         return true;
       }},
      {"--setup-name", textOpt(o.SetupName)},
      {"--survey-name", textOpt(o.SurveyName)},
      {"--period", intOpt(o.Period, 1, 86400)},
      {"--sample-int", intOpt(o.SampleInt, 1, 4294967295ll)},
      {"--records", intOpt(o.Records, 0, 1000000)},
      {"--clock-offset", intOpt(o.ClockOffset, -4000000000ll, 4000000000ll)},
      {"--clock-rate", realOpt(o.ClockRate, 0, 1000)},
      {"--fail-after", intOpt(o.FailAfterRecords, 0, 1000000)},
      {"--silent-after-records", intOpt(o.SilentAfterRecords, 0, 1000000)},
      {"--end-after-records", intOpt(o.EndAfterRecords, 0, 1000000)},
      {"--hangup-after-records", intOpt(o.HangUpAfterRecords, 0, 1000000)},
      {"--stray-box-info", intOpt(o.StrayBoxInfoAfter, 0, 1000000)},
      {"--silent-after", realOpt(o.SilentAfterSecs, 0, maxSecs)},
      {"--drop", realOpt(o.DropFraction, 0, 1)},
      {"--corrupt", realOpt(o.CorruptFraction, 0, 1)},
      {"--repeat", realOpt(o.RepeatFraction, 0, 1)},
      {"--extra-byte", realOpt(o.ExtraByteFraction, 0, 1)},
      {"--noise", realOpt(o.NoiseFraction, 0, 1)},
      {"--delay", intOpt(o.ReplyDelayMs, 0, 600000)},
      {"--first-id", intOpt(o.FirstId, 0, 255)},
      {"--baud", intOpt(o.Baud, 0, 10000000)},
      {"--seed", intOpt(o.Seed, 0, INT64_MAX)},
      {"--link", textOpt(o.LinkPath)},
      {"--truth", textOpt(o.TruthPath)},
      {"--exit-after-idle", realOpt(o.ExitAfterIdleSecs, 0, maxSecs)},
  };
  // These never take the following argument as a value. Some share a field with a valued option,
  // such as --silent, which sets the same seconds as --silent-after, so the later of the two
  // decides.
  const std::map<std::string, std::function<void()>> flags = {
      {"--single-phase", [&o] { o.SinglePhase = true; }},
      {"--left-slowed", [&o] { o.LeftSlowed = true; }},
      {"--no-records", [&o] { o.Records = 0; }},
      {"--gaps", [&o] { o.Gaps = true; }},
      {"--interruptions", [&o] { o.Interruptions = true; }},
      {"--not-logging", [&o] { o.Logging = false; }},
      {"--wraparound", [&o] { o.Wraparound = true; }},
      {"--clock-stopped", [&o] { o.ClockRate = 0; }},
      {"--clock-ignores-set", [&o] { o.ClockIgnoresSet = true; }},
      {"--silent", [&o] { o.SilentAfterSecs = 0; }},
      {"--end-only", [&o] { o.EndOnly = true; }},
      {"--help", [&o] { o.Help = true; }},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    const auto eq = name.find('=');
    // Splits at the first equals sign, so "--link=a=b" has the value "a=b". hasValue tells
    // "--setup-name=", an empty name, from an option whose value is the next argument.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // A flag written with a value is not matched here and falls through, so "--gaps=1" is reported
    // as an unknown option.
    if (const auto f = flags.find(name); f != flags.end() && !hasValue) {
      f->second();
      continue;
    }
    const auto v = valued.find(name);
    if (v == valued.end()) return "unknown option: " + args[i];
    if (!hasValue) {
      if (i + 1 >= args.size()) return "missing value for " + name;
      // Taken as it stands even when it begins with a dash, which lets "--clock-offset -3600"
      // work. Advancing i keeps the value from being read as an option.
      value = args[++i];
    }
    if (!v->second(value)) return "bad value for " + name + ": " + value;
  }
  return "";
}

}  // namespace sim
