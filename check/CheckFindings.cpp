/*
 * Works out a state for each check from the recorded findings, then turns those states into pass
 * or fail answers and one overall sentence. CheckState hands each check to its own helper, and
 * AllChecksPassed, EveryCheckThatRanPassed and OverallText all ask CheckState for each entry of
 * kChecks, so they cannot disagree about a check. No state is stored: it is worked out afresh from
 * the findings on each call.
 */
#include "CheckFindings.h"

namespace {

bool SetFailed(TClockSetOutcome o) {
  return o == TClockSetOutcome::soNotMoving || o == TClockSetOutcome::soRunningSlow ||
         o == TClockSetOutcome::soNotTaken;
}

TCheckState ConnectionState(const TCheckFindings::TConnection& c) {
  // Failures are tested first, so contact lost after a good connection fails the check even while
  // connected is still true.
  if (c.noLogger || c.lost || c.unsupportedModel != 0) return TCheckState::csFailed;
  if (c.connected) return TCheckState::csPassed;
  return c.attempts > 0 ? TCheckState::csUnfinished : TCheckState::csNotRun;
}

TCheckState ClockState(const TCheckFindings::TClock& c) {
  // The failure flags outrank the latest set: with setFailedBefore true, a later soConfirmed still
  // gives csFailed.
  if (c.notMoving || c.wrong || c.setFailedBefore || SetFailed(c.set)) return TCheckState::csFailed;
  if (c.set == TClockSetOutcome::soWatching || c.set == TClockSetOutcome::soLinkEnded)
    return TCheckState::csUnfinished;
  // Reached with no set or a confirmed one, so the verdict on connection decides.
  if (!c.reported) return TCheckState::csNotRun;
  return c.verdictFinal ? TCheckState::csPassed : TCheckState::csUnfinished;
}

TCheckState LiveState(const TCheckFindings& f) {
  if (f.live.received) return TCheckState::csPassed;
  return f.connection.connected ? TCheckState::csUnfinished : TCheckState::csNotRun;
}

TCheckState DownloadState(const TCheckFindings::TDownload& d) {
  // Must come before the switch: a partial download that was saved, doSaved with dsContactLost,
  // would otherwise count as passed.
  if (d.failedBefore || DownloadFailed(d)) return TCheckState::csFailed;
  switch (d.outcome) {
    case TDownloadOutcome::doSaved:
      return TCheckState::csPassed;
    case TDownloadOutcome::doRunning:
    case TDownloadOutcome::doCancelled:
    case TDownloadOutcome::doNotSaved:
      return TCheckState::csUnfinished;
    // Only doNone and doNoReadings get here, as DownloadFailed has caught the failed outcomes. A
    // logger with no readings therefore counts as not run, which keeps AllChecksPassed false.
    default:
      return TCheckState::csNotRun;
  }
}

std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names)
    list += (list.empty() ? "" : ", ") + n;
  return list;
}

}  // namespace

const char* CheckName(TCheck check) {
  switch (check) {
    case TCheck::chConnection:
      return "Connection";
    case TCheck::chClock:
      return "Clock";
    case TCheck::chLive:
      return "Live readings";
    case TCheck::chDownload:
      return "Download";
  }
  return "";
}

TCheckFindings::TCheckFindings() {
  const char* header[6] = {"", "Amps", "kW", "kVAr", "kVA", "Power factor"};
  for (int c = 0; c < 6; ++c)
    live.grid[0][c] = header[c];
  const char* rows[5] = {"", "L1", "L2", "L3", "Total"};
  // Starts at row 1 because the header loop has already filled the corner cell.
  for (int r = 1; r < 5; ++r)
    live.grid[r][0] = rows[r];
}

bool DownloadFailed(const TCheckFindings::TDownload& d) {
  return d.shortfall != TDownloadShortfall::dsNone || d.recordsLeftOut > 0 ||
         d.outcome == TDownloadOutcome::doFailedToStart ||
         d.outcome == TDownloadOutcome::doNoUsableRows ||
         d.outcome == TDownloadOutcome::doSaveFailed || d.outcome == TDownloadOutcome::doNotTaken;
}

TCheckState CheckState(const TCheckFindings& f, TCheck check) {
  switch (check) {
    case TCheck::chConnection:
      return ConnectionState(f.connection);
    case TCheck::chClock:
      return ClockState(f.clock);
    case TCheck::chLive:
      return LiveState(f);
    case TCheck::chDownload:
      return DownloadState(f.download);
  }
  return TCheckState::csNotRun;
}

bool AllChecksPassed(const TCheckFindings& f) {
  for (TCheck c : kChecks)
    if (CheckState(f, c) != TCheckState::csPassed) return false;
  return true;
}

bool EveryCheckThatRanPassed(const TCheckFindings& f) {
  for (TCheck c : kChecks) {
    const TCheckState s = CheckState(f, c);
    // Checks not run are passed over, so a session in which nothing ran returns true here but
    // false from AllChecksPassed.
    if (s == TCheckState::csFailed || s == TCheckState::csUnfinished) return false;
  }
  return true;
}

std::string OverallText(const TCheckFindings& f) {
  if (AllChecksPassed(f)) return "All checks passed";
  std::vector<std::string> failed, passed, unfinished, notRun;
  for (TCheck c : kChecks) {
    switch (CheckState(f, c)) {
      case TCheckState::csFailed:
        failed.push_back(CheckName(c));
        break;
      case TCheckState::csPassed:
        passed.push_back(CheckName(c));
        break;
      case TCheckState::csUnfinished:
        unfinished.push_back(CheckName(c));
        break;
      case TCheckState::csNotRun:
        notRun.push_back(CheckName(c));
        break;
    }
  }
  // If results lines exist but no check has started, the text goes on to list all four under "Not
  // run".
  if (failed.empty() && passed.empty() && unfinished.empty() && f.results.empty())
    return "No check has run";
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  // Passed checks are named only when none failed: Connection passed, Clock failed and the rest
  // not run gives "Checks that FAILED: Clock. Not run: Live readings, Download."
  if (!failed.empty())
    add("Checks that FAILED: " + Listed(failed) + ".");
  else if (!passed.empty())
    add("Passed: " + Listed(passed) + ".");
  if (!unfinished.empty()) add("Did not finish: " + Listed(unfinished) + ".");
  if (!notRun.empty()) add("Not run: " + Listed(notRun) + ".");
  return text;
}
