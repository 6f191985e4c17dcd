// The report model built from the controller's typed findings, the words it
// uses where a check did not run, and the overall line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "ReportTestSupport.h"
#include "ReportWriter.h"

namespace {

// Each test gets a new fixture object, with its own temporary folder and its own good session, so
// a test may change the findings freely without touching the others.
struct ReportModel : testing::Test {
  void SetUp() override {
    // A fatal assertion here keeps the test body from running without a usable folder.
    ASSERT_TRUE(dir.isValid());
    dataFile = dir.filePath("Zarn 1234-56 2026-12-31 1015.lfz").toStdString();
    good = GoodFindings(dataFile, kAbcSha256);
  }
  // The report time is fixed, so the expected texts do not depend on the day the tests run. A date
  // alone means midnight, which is why madeAt reads 00:00:00.
  TCheckReport Build(const TCheckFindings& f) {
    return BuildCheckReport(f, rtl::EncodeDate(2026, 12, 31));
  }

  QTemporaryDir dir;
  std::string dataFile;
  TCheckFindings good;
};

// Pins the exact words of a session in which everything went well. The other tests start from the
// same findings and change a little at a time, so a failure here probably explains failures there.
TEST_F(ReportModel, GoodSessionFillsEverySection) {
  const TCheckReport r = Build(good);
  EXPECT_EQ(r.madeAt, "31 Dec 2026  00:00:00");
  EXPECT_EQ(r.startedAt, "31 Dec 2026  10:15:01");
  EXPECT_EQ(r.port, "COM3");
  EXPECT_EQ(r.version, ZARN_EXPECTED_VERSION);

  EXPECT_EQ(r.logger.model, "5000");
  EXPECT_EQ(r.logger.serial, "1234/56");
  EXPECT_EQ(r.logger.software, "2.07");
  EXPECT_EQ(r.logger.recordsStored, "120");
  EXPECT_EQ(r.logger.memoryUsed, "1.5 %");
  EXPECT_EQ(r.logger.logging, "Logging");
  EXPECT_EQ(r.logger.survey, "Site A");
  EXPECT_EQ(r.logger.interval, "10 minute(s)");

  EXPECT_EQ(r.clock.loggerTime, "31 Dec 2026  10:15:03");
  EXPECT_EQ(r.clock.pcTime, "31 Dec 2026  10:15:02");
  // The logger reads 10:15:03 against 10:15:02 on the PC. One second is named as a difference, yet
  // the verdict is still that the clock is correct.
  EXPECT_EQ(r.clock.difference, "1 second fast");
  EXPECT_EQ(r.clock.verdict, "The clock is correct");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the text is left open.
  EXPECT_EQ(r.clock.setAndWatch.rfind("Clock set and confirmed.", 0), 0u);
  EXPECT_EQ(r.clock.setRecord, "None: this PC has no record of setting this clock");

  // Fatal, because the lines below index into the grid and would read out of bounds if it were
  // empty.
  ASSERT_TRUE(r.live.received);
  EXPECT_EQ(r.live.grid[0][1], "Amps");
  EXPECT_EQ(r.live.grid[1][0], "L1");
  EXPECT_EQ(r.live.grid[1][2], "2.30");
  // Row 0 holds the headings and column 0 the row names, so this is the Amps cell in the row after
  // L1. A dash is accepted in the grid, though not in the report's single values.
  EXPECT_EQ(r.live.grid[2][1], "-");
  EXPECT_EQ(r.live.grid[4][0], "Total");
  EXPECT_EQ(r.live.info.rfind("Volts 240.0", 0), 0u);

  EXPECT_EQ(r.download.recordsReceived, "120 of 120");
  // The figures agree with each other: 120 periods of 10 minutes are 20 hours, from 14:00 on one
  // day to 10:00 on the next.
  EXPECT_EQ(r.download.outcome,
            "120 periods of 10 minute(s), from 30 Dec 2026 14:00 to 31 Dec 2026 10:00");
  EXPECT_EQ(r.download.savedFile, dataFile);
  EXPECT_EQ(r.download.sha256, kAbcSha256);

  EXPECT_EQ(r.results, good.results);
  EXPECT_EQ(r.results.size(), 7u);
  EXPECT_TRUE(r.passed);
  EXPECT_TRUE(r.failedChecks.empty());
  EXPECT_EQ(r.overall, "All checks passed");
}

// Goes through two stages, no session at all and then a bare connection. In both the report must
// say in words why a value is missing.
TEST_F(ReportModel, ChecksThatDidNotRunSaySo) {
  const TCheckReport none = Build(TCheckFindings());
  EXPECT_EQ(none.overall, "No check has run");
  // Having no failures is not enough to pass: with nothing run, passed stays false.
  EXPECT_FALSE(none.passed);
  EXPECT_EQ(none.startedAt, "No connection was tried");
  EXPECT_EQ(none.port, "None chosen");

  // Connected, and nothing more arrived.
  TCheckFindings f;
  f.connection.started = 1;
  f.connection.port = "COM3";
  f.connection.attempts = 1;
  f.connection.connected = true;
  f.results.push_back(
      "10:15:02  Connected to a Zarn 5000, serial number 5000/1, sampling every 2 s.");
  const TCheckReport r = Build(f);
  // The list is kept by hand, so a text field added to the report is covered here only once it is
  // added to the list too.
  const std::vector<std::string> values = {r.madeAt,
                                           r.startedAt,
                                           r.version,
                                           r.port,
                                           r.logger.model,
                                           r.logger.serial,
                                           r.logger.software,
                                           r.logger.recordsStored,
                                           r.logger.memoryUsed,
                                           r.logger.logging,
                                           r.logger.survey,
                                           r.logger.interval,
                                           r.clock.loggerTime,
                                           r.clock.pcTime,
                                           r.clock.difference,
                                           r.clock.verdict,
                                           r.clock.setAndWatch,
                                           r.clock.setRecord,
                                           r.live.info,
                                           r.download.recordsReceived,
                                           r.download.outcome,
                                           r.download.savedFile,
                                           r.download.sha256,
                                           r.overall};
  for (const std::string& v : values) {
    EXPECT_FALSE(v.empty());
    // A lone dash would leave the reader guessing whether the check ran, so it counts as no answer
    // here.
    EXPECT_NE(v, "-");
  }
  EXPECT_EQ(r.logger.model, "Not read");
  EXPECT_EQ(r.clock.loggerTime, "Not read: no clock reply");
  EXPECT_EQ(r.clock.verdict, "Not tested");
  EXPECT_EQ(r.clock.setAndWatch, "Not run");
  EXPECT_EQ(r.clock.setRecord, "Not tested");
  EXPECT_FALSE(r.live.received);
  EXPECT_EQ(r.live.info, "Not tested: no live reading was received");
  EXPECT_EQ(r.download.recordsReceived, "Not run");
  EXPECT_EQ(r.download.outcome, "Not run");
  EXPECT_EQ(r.download.sha256, "No file saved");
  EXPECT_FALSE(r.passed);
  // Once connected, missing live readings count as unfinished, while the clock and the download,
  // which were never begun, count as not run.
  EXPECT_EQ(r.overall,
            "Passed: Connection. Did not finish: Live readings. Not run: Clock, Download.");

  // Every line of the text form has its words.
  for (const TReportLine& line : ReportLines(r)) {
    // Grid rows are exempt from the rule that a line must have text.
    if (line.kind == TReportLine::rlGridRow) continue;
    EXPECT_FALSE(line.text.empty()) << line.caption;
  }
}

// The overall line for a session changed from the good one.
struct OverallCase {
  // Shown with a failed expectation, to tell which row of the table it came from.
  const char* name;
  // Applied to a fresh copy of the good findings, so it states only what differs from a good
  // session.
  std::function<void(TCheckFindings&)> change;
  std::string overall;
};

// The table fixes how the line is put together. A failure leads and leaves out the passed checks,
// but checks not run are still named. Without a failure, the passed checks come first, then those
// that did not finish, then those not run. Only a session with all four checks passed gets the
// short sentence.
TEST_F(ReportModel, OverallLineNamesWhatFailedDidNotFinishOrDidNotRun) {
  using D = TDownloadOutcome;
  // Default findings stand for a download that was never tried. The case after next shows that a
  // logger with no readings gets the same wording.
  const auto noDownload = [](TCheckFindings& f) { f.download = TCheckFindings::TDownload(); };
  const OverallCase cases[] = {
      {"good", [](TCheckFindings&) {}, "All checks passed"},
      {"no logger",
       [](TCheckFindings& f) {
         // Starts from empty findings, because the good session would leave the later checks done.
         // Without a logger, live readings are "not run" and not "did not finish".
         f = TCheckFindings();
         f.connection.attempts = 1;
         f.connection.noLogger = true;
       },
       "Checks that FAILED: Connection. Not run: Clock, Live readings, Download."},
      {"contact lost", [](TCheckFindings& f) { f.connection.lost = true; },
       "Checks that FAILED: Connection."},
      {"no download", noDownload, "Passed: Connection, Clock, Live readings. Not run: Download."},
      {"no readings to download",
       [&](TCheckFindings& f) {
         noDownload(f);
         f.download.outcome = D::doNoReadings;
       },
       "Passed: Connection, Clock, Live readings. Not run: Download."},
      {"clock wrong, not set",
       [&](TCheckFindings& f) {
         noDownload(f);
         // The good session holds a confirmed clock set. It is cleared here so that the wrong
         // reading stands with no set after it.
         f.clock.set = TClockSetOutcome::soNone;
         f.clock.wrong = true;
       },
       "Checks that FAILED: Clock. Not run: Download."},
      {"clock set failed", [](TCheckFindings& f) { f.clock.set = TClockSetOutcome::soNotTaken; },
       "Checks that FAILED: Clock."},
      {"an earlier set failed", [](TCheckFindings& f) { f.clock.setFailedBefore = true; },
       "Checks that FAILED: Clock."},
      {"clock stopped", [](TCheckFindings& f) { f.clock.notMoving = true; },
       "Checks that FAILED: Clock."},
      {"clock verdict not final",
       [](TCheckFindings& f) {
         f.clock.set = TClockSetOutcome::soNone;
         f.clock.verdictFinal = false;
       },
       "Passed: Connection, Live readings, Download. Did not finish: Clock."},
      {"clock set still watching",
       [](TCheckFindings& f) { f.clock.set = TClockSetOutcome::soWatching; },
       "Passed: Connection, Live readings, Download. Did not finish: Clock."},
      {"download stopped at 58 of 100",
       [](TCheckFindings& f) {
         // Stopping at 58 of 100 records by cancelling is unfinished, not failed; compare the
         // shortfall cases below, which fail.
         f.download.outcome = D::doCancelled;
         f.download.framesReceived = 58;
         f.download.totalFrames = 100;
       },
       "Passed: Connection, Clock, Live readings. Did not finish: Download."},
      {"download still running", [](TCheckFindings& f) { f.download.outcome = D::doRunning; },
       "Passed: Connection, Clock, Live readings. Did not finish: Download."},
      {"downloaded, not saved", [](TCheckFindings& f) { f.download.outcome = D::doNotSaved; },
       "Passed: Connection, Clock, Live readings. Did not finish: Download."},
      {"partial data saved",
       [](TCheckFindings& f) { f.download.shortfall = TDownloadShortfall::dsLoggerFailed; },
       "Checks that FAILED: Download."},
      {"fewer records than reported",
       [](TCheckFindings& f) { f.download.shortfall = TDownloadShortfall::dsFewerRecords; },
       "Checks that FAILED: Download."},
      {"records left out", [](TCheckFindings& f) { f.download.recordsLeftOut = 3; },
       "Checks that FAILED: Download."},
      {"save failed", [](TCheckFindings& f) { f.download.outcome = D::doSaveFailed; },
       "Checks that FAILED: Download."},
      {"records not taken", [](TCheckFindings& f) { f.download.outcome = D::doNotTaken; },
       "Checks that FAILED: Download."},
      {"an earlier download failed", [](TCheckFindings& f) { f.download.failedBefore = true; },
       "Checks that FAILED: Download."},
      {"clock and download, in the report's order",
       [](TCheckFindings& f) {
         // The download is changed before the clock, yet the clock must be named first: the order
         // is the report's, not that in which the problems were entered.
         f.download.outcome = D::doNoUsableRows;
         f.clock.notMoving = true;
       },
       "Checks that FAILED: Clock, Download."},
      {"no live reading", [](TCheckFindings& f) { f.live = TCheckFindings::TLive(); },
       "Passed: Connection, Clock, Download. Did not finish: Live readings."},
  };
  for (const OverallCase& c : cases) {
    TCheckFindings f = good;
    c.change(f);
    const TCheckReport report = Build(f);
    EXPECT_EQ(report.overall, c.overall) << c.name;
    // The flag and the sentence must agree, so passed is true for the one sentence that says
    // everything passed.
    EXPECT_EQ(report.passed, c.overall == "All checks passed") << c.name;
    // This question is looser than passed, because checks that never ran do not count against it.
    // For "no download" it is true while passed is false; a failed or unfinished check makes it
    // false.
    EXPECT_EQ(EveryCheckThatRanPassed(f), c.overall.find("FAILED") == std::string::npos &&
                                              c.overall.find("Did not finish") == std::string::npos)
        << c.name;

    // The verdicts come from the findings alone: results lines that say
    // the opposite change nothing.
    TCheckFindings reworded = f;
    for (std::string& line : reworded.results)
      line = c.overall == "All checks passed" ? "10:00:00  Something FAILED: lost" : "10:00:00  ok";
    EXPECT_EQ(Build(reworded).overall, c.overall) << c.name;
  }
}

// The changes build on each other: each Build sees what the earlier lines left in the good
// findings, so the order of the steps matters.
TEST_F(ReportModel, EarlierClockSetAndAnUnfinishedSet) {
  good.clock.recordRead = true;
  good.clock.recordKept = true;
  good.clock.recordText =
      "This PC set the clock 3 days ago and it has kept time. (This tests the battery only if "
      "the logger has been switched off since then.)";
  good.clock.set = TClockSetOutcome::soWatching;
  TCheckReport r = Build(good);
  // Only the first sentence is compared; the remark about the battery in brackets is left out of
  // the expectation.
  EXPECT_EQ(r.clock.setRecord.rfind("This PC set the clock 3 days ago and it has kept time.", 0),
            0u);
  EXPECT_EQ(r.clock.setAndWatch, "Started, but not finished");
  // Losing the link during the watch is not held against the clock: the check counts as
  // unfinished, and Clock is missing from the passed list.
  good.clock.set = TClockSetOutcome::soLinkEnded;
  r = Build(good);
  EXPECT_EQ(r.clock.setAndWatch, "Started, but the link ended before the clock could be judged");
  EXPECT_EQ(r.overall, "Passed: Connection, Live readings, Download. Did not finish: Clock.");

  good.clock.set = TClockSetOutcome::soNone;
  // With no set to report, the verdict has to carry the doubt itself: it keeps its wording and
  // adds why it is not final.
  good.clock.verdictFinal = false;
  EXPECT_EQ(Build(good).clock.verdict,
            "The clock is correct (not final: the clock was not watched long enough to see it "
            "move)");
  // A stopped clock replaces the verdict altogether. This is a different field from notMoving,
  // which the table above uses to make the check fail.
  good.clock.stopped = true;
  good.clock.verdictFinal = true;
  EXPECT_EQ(Build(good).clock.verdict, "The clock is NOT MOVING");
}

TEST_F(ReportModel, DownloadFacts) {
  // A reference into the fixture's findings, so each change reaches the next Build. Assigning a
  // new TDownload further down resets the findings in place and the reference stays valid.
  TCheckFindings::TDownload& d = good.download;
  // Failed part way, the partial data saved.
  d.framesReceived = 30;
  // Only the shortfall, count and summary change. The outcome and file stay as in the good
  // session, so the report must show a file and its checksum for a download that failed.
  d.shortfall = TDownloadShortfall::dsLoggerFailed;
  d.summary = "30 periods of 10 minute(s), from a to b";
  TCheckReport r = Build(good);
  EXPECT_EQ(r.download.recordsReceived, "30 of 120");
  EXPECT_EQ(r.download.outcome,
            "FAILED part way through: the logger reported a failure. Partial data saved: 30 "
            "periods of 10 minute(s), from a to b");
  EXPECT_EQ(r.download.savedFile, dataFile);
  EXPECT_EQ(r.download.sha256, kAbcSha256);
  EXPECT_EQ(r.failedChecks, std::vector<std::string>{"Download"});

  d.shortfall = TDownloadShortfall::dsContactLost;
  EXPECT_EQ(Build(good).download.outcome.rfind(
                "FAILED: contact with the logger was lost after 30 of 120 records. ", 0),
            0u);
  d.shortfall = TDownloadShortfall::dsFewerRecords;
  // Differs on purpose from the total of 120 still in the findings: the sentence must quote the
  // 100 records reported at the start, giving "20 of the 100".
  d.recordsAtStart = 100;
  d.framesReceived = 20;
  EXPECT_EQ(Build(good).download.outcome.rfind(
                "FAILED: the logger sent 20 of the 100 records it reported. ", 0),
            0u);
  // Cleared so that the records left out are the only problem and their sentence can lead the
  // outcome.
  d.shortfall = TDownloadShortfall::dsNone;
  d.recordsLeftOut = 3;
  EXPECT_EQ(Build(good).download.outcome.rfind("FAILED: 3 records were left out. ", 0), 0u);
  d.recordsLeftOut = 0;

  // Downloaded but not saved, and a saved file that could not be hashed.
  d = TCheckFindings::TDownload();
  d.attempts = 1;
  // All 10 records arrived, so the count is complete although no file exists. This keeps
  // "received" apart from "saved".
  d.framesReceived = d.totalFrames = 10;
  d.outcome = TDownloadOutcome::doNotSaved;
  r = Build(good);
  EXPECT_EQ(r.download.recordsReceived, "10 of 10");
  EXPECT_EQ(r.download.outcome, "Downloaded, but not saved");
  EXPECT_EQ(r.download.savedFile, "Not saved");
  EXPECT_EQ(r.download.sha256, "No file saved");
  d.outcome = TDownloadOutcome::doSaved;
  d.savedFile = dataFile;
  // The file was saved but could not be hashed, so the checksum line gives the reason and must not
  // claim that no file was saved.
  d.hashError = "Cannot read it";
  r = Build(good);
  EXPECT_EQ(r.download.sha256, "Could not be worked out: Cannot read it");
  d.outcome = TDownloadOutcome::doSaveFailed;
  // A failed save leaves no file to name; the error text then follows the fixed words unchanged,
  // quotes included.
  d.savedFile.clear();
  d.error = "Cannot create file \"/x/y.lfz\"";
  EXPECT_EQ(Build(good).download.outcome,
            "The data could not be saved: Cannot create file \"/x/y.lfz\"");
}

TEST_F(ReportModel, ProposedNameAndFolder) {
  // A TDateTime counts days, so the time is a fraction of a day: 10 * 60 + 5 = 605 minutes out of
  // 1440 is 10:05, written as 1005 in the name.
  const TDateTime at = rtl::EncodeDate(2026, 12, 31) + (10 * 60 + 5) / 1440.0;
  // The slash in the serial number becomes a dash, since it would otherwise split the file name
  // into a folder and a file.
  EXPECT_EQ(ProposedReportName("5000/123456", at), "Zarn 5000-123456 2026-12-31 1005 report.pdf");
  EXPECT_EQ(ProposedReportName("", at), "Zarn unknown 2026-12-31 1005 report.pdf");
  const TCheckFindings none;
  // Three steps of choice: without a saved download, a subfolder of the documents folder; without
  // that folder too, the bare subfolder name; with a saved download, the folder holding the data
  // file.
  EXPECT_EQ(ProposedReportFolder(none, "/home/u/Documents"), "/home/u/Documents/Zarn Logger Check");
  EXPECT_EQ(ProposedReportFolder(none, ""), "Zarn Logger Check");
  EXPECT_EQ(ProposedReportFolder(good, "/home/u/Documents"), dir.path().toStdString());
}

}  // namespace

#include "ConsoleCheck.h"

namespace {

// Runs each command line through both the parser and the graphics question, because the two read
// the arguments separately and must agree on what they accept.
TEST(ReportOption, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    std::string reportFile;
    // True for an accepted report name ending in .pdf, in capitals or not. Other names, with or
    // without an ending, need no graphics, and neither does a command line that is refused.
    bool graphics;
  };
  // The row with "./a.lfz" and "a.lfz" shows that the two files are compared as paths and not
  // letter by letter: different spellings of one file are refused.
  const Case cases[] = {
      {{"--check", "COM3", "--report", "r.pdf"}, "", "r.pdf", true},
      {{"--check", "COM3", "--report=R.PDF"}, "", "R.PDF", true},
      {{"--check", "COM3", "--report", "r.txt"}, "", "r.txt", false},
      {{"--check", "COM3", "--report", "notes"}, "", "notes", false},
      {{"--check", "COM3", "--report"}, "--report needs a file name.", "", false},
      {{"--check", "COM3", "--report="}, "--report needs a file name.", "", false},
      {{"--report", "r.pdf"},
       "--set-clock, --download, --report and --accept-terms need --check COMn (or auto).",
       "",
       false},
      {{"--check", "COM3", "--download", "a.lfz", "--report", "./a.lfz"},
       "--report and --download need different files.",
       "",
       false},
      {{"--check", "COM3", "--download", "a.lfz", "--report", "a.pdf"}, "", "a.pdf", true},
  };
  for (const Case& c : cases) {
    // New options for each row, so that a file name from an earlier row cannot make a later one
    // pass.
    TConsoleOptions o;
    EXPECT_EQ(ParseConsoleArgs(c.args, o), c.error) << c.args.back();
    // For a refused command line the table promises nothing about the stored name, so its
    // reportFile column is not compared.
    if (c.error.empty()) {
      EXPECT_EQ(o.reportFile, c.reportFile);
    }
    EXPECT_EQ(ConsoleNeedsGraphics(c.args), c.graphics) << c.args.back();
  }
  EXPECT_NE(ConsoleUsage().find("--report FILE"), std::string::npos);
}

}  // namespace
