/*
 * Turns the findings of one session into the texts of the report, and proposes a file name and
 * folder for it. BuildCheckReport formats each value, or puts a phrase such as "Not read" in its
 * place when the flag beside it says it was not obtained. The pass flag, the failed checks and the
 * overall line come from the check states, not from the texts built here, so rewording a text
 * cannot change the result.
 */
#include "CheckReport.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "ControllerTexts.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "unknown"
#endif

namespace {

// In Delphi date formats nn is minutes, while mm here is the month.
const char* const kTimeFormat = "dd mmm yyyy  hh:nn:ss";  // as the clock labels show it
const char* const kDataFolder = "Zarn Logger Check";      // where data files are proposed

std::string Printf2d(int major, int minor) {
  char text[32];
  // "%.2d" pads the minor number to two digits, so 3 and 5 give "3.05", not "3.5".
  std::snprintf(text, sizeof text, "%d.%.2d", major, minor);
  return text;
}

std::string ClockSetText(const TCheckFindings::TClock& c) {
  switch (c.set) {
    case TClockSetOutcome::soNone:
      return "Not run";
    case TClockSetOutcome::soWatching:
      return "Started, but not finished";
    case TClockSetOutcome::soLinkEnded:
      return "Started, but the link ended before the clock could be judged";
    // The outcomes that were judged, good or bad, repeat the results line recorded for them.
    default:
      return c.setText;
  }
}

// Builds two parts, what became of the data and why the download fell short, and puts the failure
// first. For example, doCancelled with one record left out gives "FAILED: 1 record was left out.
// Cancelled before the end". The two outcomes that return at once never carry a failure.
std::string DownloadOutcomeText(const TCheckFindings::TDownload& d) {
  std::string outcome;
  switch (d.outcome) {
    case TDownloadOutcome::doNone:
      return "Not run";
    case TDownloadOutcome::doNoReadings:
      return "Not tested: the logger holds no readings";
    case TDownloadOutcome::doRunning:
      outcome = "Did not finish";
      break;
    case TDownloadOutcome::doFailedToStart:
      outcome = "Could not start: " + d.error;
      break;
    case TDownloadOutcome::doCancelled:
      outcome = "Cancelled before the end";
      break;
    case TDownloadOutcome::doNoUsableRows:
      outcome = "No usable readings were received";
      break;
    case TDownloadOutcome::doNotSaved:
      outcome = "Downloaded, but not saved";
      break;
    case TDownloadOutcome::doSaveFailed:
      outcome = "The data could not be saved: " + d.error;
      break;
    case TDownloadOutcome::doNotTaken:
      outcome = "The download could not be completed: " + d.error;
      break;
    case TDownloadOutcome::doSaved:
      outcome = d.shortfall == TDownloadShortfall::dsNone ? d.summary
                                                          : "Partial data saved: " + d.summary;
      break;
  }
  std::string failure;
  switch (d.shortfall) {
    case TDownloadShortfall::dsNone:
      break;
    case TDownloadShortfall::dsLoggerFailed:
      failure = "FAILED part way through: the logger reported a failure";
      break;
    case TDownloadShortfall::dsContactLost:
      failure = "FAILED: contact with the logger was lost after " +
                std::to_string(d.framesReceived) + " of " + std::to_string(d.totalFrames) +
                " records";
      break;
    case TDownloadShortfall::dsFewerRecords:
      // Compares with the count taken when the download began; the lost contact text above uses
      // the count reported last.
      failure = "FAILED: the logger sent " + std::to_string(d.framesReceived) + " of the " +
                std::to_string(d.recordsAtStart) + " records it reported";
      break;
  }
  // Left out records can add to a shortfall, joined by "; ", or be the only failure, and then need
  // their own "FAILED: ".
  if (d.recordsLeftOut > 0)
    failure += std::string(failure.empty() ? "FAILED: " : "; ") + std::to_string(d.recordsLeftOut) +
               (d.recordsLeftOut == 1 ? " record was" : " records were") + " left out";
  return failure.empty() ? outcome : failure + ". " + outcome;
}

}  // namespace

// --- The report ----------------------------------------------------------------

TCheckReport BuildCheckReport(const TCheckFindings& f, TDateTime madeAt) {
  TCheckReport r;
  r.madeAt = rtl::FormatDateTime(kTimeFormat, madeAt);
  r.startedAt = f.connection.started > 0 ? rtl::FormatDateTime(kTimeFormat, f.connection.started)
                                         : std::string("No connection was tried");
  r.version = ZARN_VERSION;
  r.port = f.connection.port.empty() ? std::string("None chosen") : f.connection.port;

  const std::string notRead = "Not read";
  const TCheckFindings::TLogger& lg = f.logger;
  // Box information, status and setup each have their own flag, so one group can be filled in
  // while another says "Not read".
  r.logger.model = lg.boxInfo ? std::to_string(lg.model) : notRead;
  r.logger.serial = lg.boxInfo ? SerialNumberText(lg.serial) : notRead;
  r.logger.software = lg.boxInfo ? Printf2d(lg.versionMajor, lg.versionMinor) : notRead;
  r.logger.recordsStored = lg.status ? std::to_string(lg.recordsStored) : notRead;
  // The test keeps a zero size from being a divisor, and the cast is needed because whole number
  // division would give 0 for any partly filled memory. 1 of 8 gives 12.5.
  r.logger.memoryUsed =
      lg.memorySize > 0
          ? rtl::FormatFixed(static_cast<double>(lg.bitsUsed) / lg.memorySize * 100, 1) + " %"
          : notRead;
  r.logger.logging = lg.status ? LoggingStateText(lg.logging) : notRead;
  // A survey without a name is told apart from a setup that was never received.
  r.logger.survey = !lg.setup ? notRead : lg.survey.empty() ? std::string("(no name)") : lg.survey;
  r.logger.interval = lg.setup && lg.periodSecs > 0 ? DurationText(lg.periodSecs) : notRead;

  const TCheckFindings::TClock& c = f.clock;
  const std::string noReply = "Not read: no clock reply";
  r.clock.loggerTime =
      c.read ? rtl::FormatDateTime(kTimeFormat, LoggerTimeToDateTime(c.loggerTime)) : noReply;
  r.clock.pcTime = c.read ? rtl::FormatDateTime(kTimeFormat, c.pcTime) : noReply;
  r.clock.difference = c.read ? ClockDiffText(c.diffSecs) : "Not measured";
  // Worded afresh from the latest clock reply, whereas the state of the clock check comes from the
  // recorded flags.
  r.clock.verdict = !c.read ? std::string("Not tested") : ClockVerdict(c.diffSecs, c.stopped).text;
  if (c.reported && !c.verdictFinal)
    r.clock.verdict += " (not final: the clock was not watched long enough to see it move)";
  r.clock.setAndWatch = ClockSetText(c);
  // "None" is claimed only once a verdict was reported; before that, the lack of a record says
  // nothing about this clock.
  r.clock.setRecord = c.recordRead ? c.recordText
                      : c.reported ? "None: this PC has no record of setting this clock"
                                   : "Not tested";

  r.live.received = f.live.received;
  r.live.grid = f.live.grid;
  r.live.info = f.live.received ? f.live.info : "Not tested: no live reading was received";

  const TCheckFindings::TDownload& d = f.download;
  const bool tried = d.attempts > 0;
  r.download.recordsReceived =
      tried ? std::to_string(d.framesReceived) + " of " + std::to_string(d.totalFrames) : "Not run";
  r.download.outcome = DownloadOutcomeText(d);
  r.download.savedFile = !d.savedFile.empty() ? d.savedFile : tried ? "Not saved" : "Not run";
  // Order matters: a hash first, then the reason there is none, and only then whether a file was
  // saved at all.
  r.download.sha256 = !d.sha256.empty()      ? d.sha256
                      : !d.hashError.empty() ? "Could not be worked out: " + d.hashError
                      : !d.savedFile.empty() ? "Not worked out"
                                             : "No file saved";

  r.results = f.results;
  // Holds failures only, so the list can be empty while passed is false, as when a check did not
  // finish.
  for (TCheck check : kChecks)
    if (CheckState(f, check) == TCheckState::csFailed) r.failedChecks.push_back(CheckName(check));
  r.passed = AllChecksPassed(f);
  r.overall = OverallText(f);
  return r;
}

std::string ProposedReportName(const std::string& serial, TDateTime at) {
  std::string name = serial.empty() ? std::string("unknown") : serial;
  // A '/' left in the serial number would act as a folder separator in the file name: "12/345"
  // becomes "12-345".
  std::replace(name.begin(), name.end(), '/', '-');
  return "Zarn " + name + " " + rtl::FormatDateTime("yyyy-mm-dd hhnn", at) + " report.pdf";
}

std::string ProposedReportFolder(const TCheckFindings& findings,
                                 const std::string& documentsFolder) {
  if (!findings.download.savedFile.empty()) {
    // The name is read as UTF-8 whatever the system's own encoding. Under C++20 u8string() no
    // longer returns a std::string, so the return below would not compile there.
    const std::filesystem::path folder =
        std::filesystem::u8path(findings.download.savedFile).parent_path();
    // A bare file name has no parent folder and falls through to the usual one.
    if (!folder.empty()) return folder.u8string();
  }
  // Without a documents folder the result is a relative path, and the folder is only named here,
  // not created.
  return documentsFolder.empty() ? std::string(kDataFolder) : documentsFolder + "/" + kDataFolder;
}
