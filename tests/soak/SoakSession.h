// One soak session: the console check downloads from a simulated logger
// that misbehaves in a way chosen by the seed, then connects once more to a
// well-behaved logger left in whatever state the first connection left it.
// And the save interrupted: the check killed at a random moment while it
// saves over an existing file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

struct TSoakTools {
  std::string sim;    // zarn-logger-sim
  std::string check;  // zarn-logger-check
  std::string key;    // the development private key blob
};

// What the seed chose.
struct TSessionPlan {
  enum TEvent {
    evNone,
    evFailAfter,
    evSilentAfterRecords,
    evSilentAfterSecs,
    evKillSim,
    evEndOnly
  };
  uint64_t seed = 0;
  int records = 0;
  bool gaps = false;
  bool interruptions = false;
  TEvent event = evNone;
  int eventArg = 0;       // records for fail-after and silent-after-records, seconds else
  unsigned killAtMs = 0;  // evKillSim: after the check started
  std::vector<std::string> lineFaults;  // simulator options
  std::string Describe() const;
};

// Line faults are drawn between 1 % and faultMax of the logger's frames.
TSessionPlan PlanSession(uint64_t seed, double faultMax = 0.10);

struct TSessionResult {
  bool passed = false;
  std::string outcome;  // worked, partial, failed, lost; as-it-was, replaced, ...
  std::string line;     // one line for the summary
  std::string details;  // what went wrong, with log excerpts
  double seconds = 0;
};

TSessionResult RunSession(const TSessionPlan& plan, const TSoakTools& tools,
                          const std::string& dir);

// Downloads `records` records and kills the check at a moment chosen by the
// seed around its save; the target file exists beforehand.
TSessionResult RunKillWhileSaving(uint64_t seed, int records, const TSoakTools& tools,
                                  const std::string& dir);

}  // namespace soak
