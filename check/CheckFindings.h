// What one check session found, as typed facts that the controller records
// where it makes each finding: the port and start, the logger's box
// information and status, the clock, the clock set, the last live reading and
// the download. The report and the console's exit code are built from these
// alone, so rewording a results line can never turn a failure into a pass.
// Plain C++: no display, no files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DelphiRtl.h"
#include "ZarnUtils.h"

// How far one of the four checks got in the session.
enum class TCheckState {
  csNotRun,      // never started
  csUnfinished,  // started, but did not run to its end
  csPassed,
  csFailed,
};

// The four checks, in the order the report names them.
enum class TCheck { chConnection, chClock, chLive, chDownload };
constexpr TCheck kChecks[] = {TCheck::chConnection, TCheck::chClock, TCheck::chLive,
                              TCheck::chDownload};
// "Connection", "Clock", "Live readings", "Download".
const char* CheckName(TCheck check);

enum class TClockSetOutcome {
  soNone,         // no set in this session
  soWatching,     // set sent, the watch has not judged yet
  soConfirmed,    // took the new time and runs at the right speed
  soNotMoving,    // took the new time (or not) but does not move
  soRunningSlow,  // counts too few seconds
  soNotTaken,     // still as far out as before
  soLinkEnded,    // the link ended before the watch could judge
};

enum class TDownloadOutcome {
  doNone,           // no download in this session
  doNoReadings,     // the logger holds none: not tested
  doRunning,        // records are still arriving
  doFailedToStart,  // the start raised
  doCancelled,      // the user cancelled
  doNoUsableRows,   // ended, but nothing to save
  doNotSaved,       // downloaded; the user gave up saving it
  doSaveFailed,     // writing, locking or reading back failed (and not saved since)
  doNotTaken,       // the records could not be taken into the survey
  doSaved,          // saved and read back
};

// Why a download ended short of the logger's end-of-data reply, or short of
// the records the logger said it held.
enum class TDownloadShortfall {
  dsNone,
  dsLoggerFailed,  // the logger's failure reply
  dsContactLost,   // the link ended part way
  dsFewerRecords,  // the logger ended with fewer records than it reported
};

struct TCheckFindings {
  struct TConnection {
    TDateTime started = 0;          // the session's first attempt whose port opened; 0: none
    std::string port;               // the port entry of the latest such attempt
    int attempts = 0;               // attempts whose port opened
    bool searching = false;         // the latest attempt is still looking for the logger
    bool connected = false;         // a logger's full setup has arrived in this session
    bool noLogger = false;          // a search ended without a logger
    uint16_t unsupportedModel = 0;  // the last model that answered and is not supported
    bool lost = false;              // contact was lost after connecting
  } connection;

  // The latest box information of the required model, and the latest status.
  struct TLogger {
    bool boxInfo = false;
    uint16_t model = 0;
    uint32_t serial = 0;
    int16_t versionMajor = 0, versionMinor = 0;
    bool status = false;
    int32_t recordsStored = 0;
    int32_t bitsUsed = 0, memorySize = 0;
    uint16_t logging = 0;
    bool setup = false;  // survey name and period, from the connection's setup
    std::string survey;  // UTF-8
    uint32_t periodSecs = 0;
  } logger;

  struct TClock {
    // The latest clock reply.
    bool read = false;
    uint32_t loggerTime = 0;
    TDateTime pcTime = 0;  // this PC's time at that reply
    int32_t diffSecs = 0;  // logger minus PC
    bool stopped = false;
    // Once connected: the verdict written on connection, and whether it is
    // final (the clock was seen to move, or was watched long enough to tell
    // that it does not).
    bool reported = false;
    int32_t reportedDiffSecs = 0;
    bool verdictFinal = false;
    // The latest connection found it wrong (more than a minute out, and not
    // an hour out), and no set has been confirmed since.
    bool wrong = false;
    bool notMoving = false;  // a not-moving failure was found in this session
    // The latest clock set and its watch.
    TClockSetOutcome set = TClockSetOutcome::soNone;
    std::string setText;           // the results line that judged it
    bool setFailedBefore = false;  // an earlier set in this session failed
    // This PC's record of an earlier set, read on connection.
    bool recordRead = false;
    bool recordKept = false;
    std::string recordText;
  } clock;

  struct TLive {
    bool received = false;
    FULL_VAL_TYPE reading{};
    // The grid as shown, [row][col]; row 0 the header, column 0 the row names.
    std::array<std::array<std::string, 6>, 5> grid{};
    std::string info;
  } live;

  struct TDownload {
    TDownloadOutcome outcome = TDownloadOutcome::doNone;
    TDownloadShortfall shortfall = TDownloadShortfall::dsNone;
    int attempts = 0;           // downloads started
    bool failedBefore = false;  // an earlier download in this session failed
    int recordsAtStart = 0;     // the logger's own count when the download began
    int framesReceived = 0;
    int totalFrames = 0;  // the count the logger reported last
    // Records that arrived but could not be placed in the survey; any makes
    // the download fail.
    int recordsLeftOut = 0;
    std::string error;    // the message of a failed start or save
    std::string summary;  // "%d periods of %s, from %s to %s" of what was saved
    std::string savedFile;
    std::string sha256;     // lower-case hex of the saved file; empty: see hashError
    std::string hashError;  // why it could not be worked out
  } download;

  // Every results line, stamped, in order.
  std::vector<std::string> results;

  // Starts with the live grid's fixed header and row names.
  TCheckFindings();
};

// The state of one check, from the findings alone.
TCheckState CheckState(const TCheckFindings& findings, TCheck check);
// True when all four checks ran to their end and passed.
bool AllChecksPassed(const TCheckFindings& findings);
// True when every check that ran passed (those not run do not count).
bool EveryCheckThatRanPassed(const TCheckFindings& findings);
// "All checks passed", or the checks that failed, did not finish and did not
// run: "Checks that FAILED: Clock. Not run: Download." or "Passed:
// Connection, Clock, Live readings. Not run: Download."; "No check has run"
// before anything happened.
std::string OverallText(const TCheckFindings& findings);
// True when the download ended as a failure: a shortfall, records left out,
// nothing usable, a failed start or a failed save.
bool DownloadFailed(const TCheckFindings::TDownload& download);
