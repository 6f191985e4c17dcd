// The report model built from what the controller told its view, and the
// words it uses where a check did not run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "CheckReport.h"
#include "ReportTestSupport.h"
#include "ReportWriter.h"

namespace {

// Each test gets a fresh folder, data file, view and recorder, so nothing recorded in one test
// reaches another. Members are constructed in the order they are declared, and rec is built from
// view, so view has to stay above it.
struct ReportModel : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dataFile = dir.filePath("Zarn 5000-123456 2026-12-31 1015.lfz").toStdString();
    QFile f(QString::fromStdString(dataFile));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The three bytes reach the disk when f is destroyed at the end of SetUp, before a test body
    // can hash the file.
    f.write("abc");
  }
  // Takes a new snapshot on each call, so a test can record more and build again. The date passed
  // has no time part, which is why madeAt ends in 00:00:00.
  TCheckReport Build() { return BuildCheckReport(rec.Snapshot(), rtl::EncodeDate(2026, 12, 31)); }

  QTemporaryDir dir;
  std::string dataFile;
  TQuietView view;
  TCheckRecorder rec{view};
};

TEST_F(ReportModel, GoodSessionFillsEverySection) {
  // This also sets view.saveFile to dataFile and sends the save dialog through the recorder, so
  // the report learns the file's name the same way as in a real session.
  PlayGoodSession(rec, view, dataFile);
  const TCheckReport r = Build();
  EXPECT_EQ(r.madeAt, "31 Dec 2026  00:00:00");
  // The session does not supply a start time the test could know, so the check only rules out the
  // wording for no connection.
  EXPECT_NE(r.startedAt, "No connection was tried");
  EXPECT_EQ(r.port, "COM3");
  EXPECT_EQ(r.version, ZARN_EXPECTED_VERSION);

  EXPECT_EQ(r.logger.model, "5000");
  EXPECT_EQ(r.logger.serial, "5000/123456");
  EXPECT_EQ(r.logger.software, "2.07");
  EXPECT_EQ(r.logger.recordsStored, "120");
  EXPECT_EQ(r.logger.memoryUsed, "1.5 %");
  EXPECT_EQ(r.logger.logging, "Logging");
  EXPECT_EQ(r.logger.survey, "Site A");
  EXPECT_EQ(r.logger.interval, "10 minute(s)");

  EXPECT_EQ(r.clock.loggerTime, "31 Dec 2026  10:15:03");
  // No PC time is played in, so its value cannot be predicted. Comparing lengths still shows that
  // it has the same layout as the logger's time.
  EXPECT_EQ(r.clock.pcTime.size(), std::string("31 Dec 2026  10:15:03").size());
  EXPECT_EQ(r.clock.difference, "1 second fast");
  EXPECT_EQ(r.clock.verdict, "The clock is correct");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The advice about the battery that follows is left unchecked.
  EXPECT_EQ(r.clock.setAndWatch.rfind("Clock set and confirmed.", 0), 0u);
  EXPECT_EQ(r.clock.setRecord, "None: this PC has no record of setting this clock");

  ASSERT_TRUE(r.live.received);
  // The grid is indexed row first, while SetLiveCell takes the column first: the session's
  // SetLiveCell(2, 1, "2.30") is read back as grid[1][2]. The session sends the captions "L2" and
  // "L3" but not "Amps", "L1" or "Total", so these must be there without the view being told.
  EXPECT_EQ(r.live.grid[0][1], "Amps");
  EXPECT_EQ(r.live.grid[1][0], "L1");
  EXPECT_EQ(r.live.grid[1][2], "2.30");
  EXPECT_EQ(r.live.grid[2][1], "-");
  EXPECT_EQ(r.live.grid[4][0], "Total");
  EXPECT_EQ(r.live.info.rfind("Volts 240.0", 0), 0u);

  // The count comes from the label "Received 120 of 120 records". The session later overwrites
  // that label with the outcome, so the count has to be kept when it first appears.
  EXPECT_EQ(r.download.recordsReceived, "120 of 120");
  EXPECT_EQ(r.download.outcome,
            "120 periods of 10 minute(s), from 30 Dec 2026 14:00 to 31 Dec 2026 10:00");
  EXPECT_EQ(r.download.savedFile, dataFile);
  // SHA-256 of "abc".
  EXPECT_EQ(r.download.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  EXPECT_EQ(r.results, rec.Snapshot().results);
  // One for each AddResultLine call of the session: connected, clock on connection, setting,
  // confirmed, download worked, saved, and the hint about opening the file.
  EXPECT_EQ(r.results.size(), 7u);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.overall, "All checks passed");
}

TEST_F(ReportModel, ChecksThatDidNotRunSaySo) {
  // Built before anything is recorded. No failure is on record, yet passed must be false, because
  // an empty session proves nothing.
  const TCheckReport none = Build();
  EXPECT_EQ(none.overall, "No check has run");
  EXPECT_FALSE(none.passed);
  EXPECT_EQ(none.startedAt, "No connection was tried");
  EXPECT_EQ(none.port, "None chosen");

  // Connected and the clock read, but nothing more; the controller shows "-"
  // where it knows nothing.
  rec.SetConnectCaption("Disconnect");
  for (TCheckLabel l : {TCheckLabel::lblModel, TCheckLabel::lblSurvey, TCheckLabel::lblLoggerTime,
                        TCheckLabel::lblDiff})
    rec.SetLabel(l, "-");
  rec.AddResultLine(
      "10:15:02  Connected to a Zarn 5000, serial number 5000/1, sampling every 2 s.");
  const TCheckReport r = Build();
  // The texts are listed by hand, so a field added to the report is checked for a bare "-" only
  // once it is added here too.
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
  // One results line without a failure is enough for this wording, even though the clock was not
  // tested and no download was run. The sections above have to tell the reader what was left out.
  EXPECT_EQ(r.overall, "All checks passed");

  // Every line of the text form has its words.
  for (const TReportLine& line : ReportLines(r)) {
    if (line.kind == TReportLine::GridRow) continue;
    EXPECT_FALSE(line.text.empty()) << line.caption;
  }
}

// The overall line for a session's results lines (stamps left off here).
struct OverallCase {
  const char* name;
  std::vector<std::string> lines;
  std::string overall;
};

// No labels are set here, so the overall line must come from the results lines alone. The name in
// front of FAILED is the check listed, while lost contact and a WRONG or NOT MOVING clock count as
// failures without that word. "One hour out" and "not tested" do not count.
TEST_F(ReportModel, OverallLineNamesTheChecksThatFailed) {
  const std::string wrong = "Clock on connection: The clock is WRONG (5 minutes fast).";
  const std::string setting = "Setting the logger clock, then watching it for a few seconds ...";
  const std::string confirmed = "Clock set and confirmed. To test the clock battery: ...";
  // Two rules show only in combinations. A confirmed set clears an earlier WRONG, but a failed set
  // leaves Clock listed. Saving belongs to Download, so a wrong clock followed by "Saving FAILED"
  // and "Download FAILED" gives "Clock, Download", with Download named once.
  const OverallCase cases[] = {
      {"no logger",
       {"Connection FAILED: no Zarn 3000 / 5000 answered."},
       "Checks that FAILED: Connection"},
      {"contact lost",
       {"Connected ...", "Contact with the logger was lost."},
       "Checks that FAILED: Connection"},
      {"clock wrong", {"Connected ...", wrong}, "Checks that FAILED: Clock"},
      {"clock wrong, set and confirmed",
       {"Connected ...", wrong, setting, confirmed},
       "All checks passed"},
      {"clock wrong, set failed",
       {"Connected ...", wrong, setting, "Clock FAILED to set: it is still 5 minutes fast."},
       "Checks that FAILED: Clock"},
      {"clock stopped",
       {"Clock on connection: The clock is NOT MOVING (no difference).",
        "Clock FAILED: the logger clock is not moving."},
       "Checks that FAILED: Clock"},
      {"one hour out",
       {"Clock on connection: One hour out - probably a summer time change (1 "
        "hour 0 minutes fast)."},
       "All checks passed"},
      {"download part way",
       {"Connected ...", "Download FAILED part way through.", "Partial data saved: 3 periods."},
       "Checks that FAILED: Download"},
      {"saving and clock, in order",
       {wrong, "Saving FAILED: disk full", "Download FAILED: no usable readings were received."},
       "Checks that FAILED: Clock, Download"},
      {"unknown check", {"Survey FAILED: odd"}, "Checks that FAILED: Survey"},
      {"no FAILED",
       {"Connected ...", "Download not tested: the logger holds no readings."},
       "All checks passed"},
  };
  for (const OverallCase& c : cases) {
    TQuietView v;
    // A new recorder for each case, since results lines add up and a failure from one case would
    // show in the next.
    TCheckRecorder r(v);
    for (const std::string& line : c.lines)
      r.AddResultLine("10:00:00  " + line);
    // The second argument is the time the report is made. It has no part in the overall line, so 0
    // will do.
    const TCheckReport report = BuildCheckReport(r.Snapshot(), 0);
    EXPECT_EQ(report.overall, c.overall) << c.name;
    EXPECT_EQ(report.passed, c.overall == "All checks passed") << c.name;
  }
}

// The last line starts a clock set, and neither a confirmation nor a failure follows it, so the
// report must not call the set confirmed or say it was not run.
TEST_F(ReportModel, EarlierClockSetAndAnUnfinishedSet) {
  rec.SetLabel(TCheckLabel::lblLoggerTime, "31 Dec 2026  10:15:03");
  rec.AddResultLine("10:15:03  Clock on connection: The clock is correct (no difference).");
  rec.AddResultLine(
      "10:15:03  This PC set the clock 3 days ago and it has kept time. (This tests the battery "
      "only if the logger has been switched off since then.)");
  rec.AddResultLine("10:15:06  Setting the logger clock, then watching it for a few seconds ...");
  const TCheckReport r = Build();
  // The text has to begin with "This PC", so the time stamp in front of the results line must have
  // been taken off.
  EXPECT_EQ(r.clock.setRecord.rfind("This PC set the clock 3 days ago and it has kept time.", 0),
            0u);
  EXPECT_EQ(r.clock.setAndWatch, "Started, but not finished");
}

TEST_F(ReportModel, DownloadFacts) {
  // Failed part way, the partial data saved.
  rec.SetLabel(TCheckLabel::lblDownload, "Received 30 of 120 records");
  view.saveFile = dataFile;
  std::string chosen;
  // The call passes through the recorder to the view, which answers with saveFile. The recorder
  // sees the chosen name on its way back.
  rec.ChooseSaveFile(TSaveDialogOptions{}, chosen);
  rec.AddResultLine("10:16:00  Download FAILED part way through.");
  rec.AddResultLine("10:16:00  Partial data saved: 30 periods of 10 minute(s), from a to b.");
  rec.AddResultLine("10:16:00  Saved to " + dataFile);
  TCheckReport r = Build();
  EXPECT_EQ(r.download.recordsReceived, "30 of 120");
  // The failed download decides the outcome, although partial data was saved. The file is still
  // named and hashed, because it exists and the user may want to keep it.
  EXPECT_EQ(r.download.outcome, "Did not finish");
  EXPECT_EQ(r.download.savedFile, dataFile);
  // A SHA-256 hash has 32 bytes, so 64 hexadecimal digits. An explanation in words would be very
  // unlikely to have that length.
  EXPECT_EQ(r.download.sha256.size(), 64u);
  EXPECT_EQ(r.overall, "Checks that FAILED: Download");

  // A reconnection clears the window's label; the facts stay. A new download
  // replaces them, and a cancelled save leaves no file behind.
  rec.SetLabel(TCheckLabel::lblDownload, "");
  EXPECT_EQ(Build().download.savedFile, dataFile);
  rec.SetLabel(TCheckLabel::lblDownload, "Received 10 of 10 records");
  // With saveFile empty the view returns false and does not touch the name passed to it, so chosen
  // still holds dataFile from the first save. The report must go by the refusal and not by that
  // old name.
  view.saveFile.clear();
  rec.ChooseSaveFile(TSaveDialogOptions{}, chosen);
  rec.SetLabel(TCheckLabel::lblDownload, "Downloaded, but not saved.");
  r = Build();
  EXPECT_EQ(r.download.recordsReceived, "10 of 10");
  EXPECT_EQ(r.download.outcome, "Downloaded, but not saved.");
  EXPECT_EQ(r.download.savedFile, "Not saved");
  EXPECT_EQ(r.download.sha256, "No file saved");

  // A saved file that has gone by the time it is hashed.
  view.saveFile = dir.filePath("gone.lfz").toStdString();
  // "Received" starts another download and so replaces the facts of the cancelled one. Nothing
  // ever creates gone.lfz, so hashing fails while the name remains in the report.
  rec.SetLabel(TCheckLabel::lblDownload, "Received 10 of 10 records");
  rec.ChooseSaveFile(TSaveDialogOptions{}, chosen);
  rec.AddResultLine("10:17:00  Saved to " + chosen);
  r = Build();
  EXPECT_EQ(r.download.savedFile, chosen);
  // Only the fixed beginning is compared, as the reason after it depends on how opening the file
  // failed.
  EXPECT_EQ(r.download.sha256.rfind("Could not be worked out: ", 0), 0u) << r.download.sha256;
}

TEST_F(ReportModel, RecorderPassesEverythingOn) {
  struct TCounting : TQuietView {
    int labels = 0, cells = 0, results = 0;
    void SetLabel(TCheckLabel, const std::string&) override { ++labels; }
    void SetLiveCell(int, int, const std::string&) override { ++cells; }
    void AddResultLine(const std::string&) override { ++results; }
  } inner;
  TCheckRecorder r(inner);
  r.SetLabel(TCheckLabel::lblStatus, "x");
  // Column 9, row 9 has no place in the report's grid. The recorder must not store it, but must
  // still hand the call on, because the window may not depend on what the report keeps.
  r.SetLiveCell(9, 9, "out of the grid");
  r.AddResultLine("10:00:00  y");
  EXPECT_EQ(inner.labels, 1);
  EXPECT_EQ(inner.cells, 1);
  EXPECT_EQ(inner.results, 1);
  // Changed after the recorder was built, so the next check passes only if the recorder asks the
  // view at the time of the call.
  inner.port = "COM7";
  EXPECT_EQ(r.SelectedPortText(), "COM7");
  EXPECT_EQ(r.DocumentsFolder(), "/home/user/Documents");
}

TEST_F(ReportModel, ProposedNameAndFolder) {
  // A TDateTime counts days, so minutes are divided by 1440: 10 * 60 + 5 = 605 minutes gives
  // 10:05, which appears as 1005 in the name.
  const TDateTime at = rtl::EncodeDate(2026, 12, 31) + (10 * 60 + 5) / 1440.0;
  // The slash of the serial number would be taken for a folder separator, so it becomes a hyphen.
  // An empty serial number gives "unknown".
  EXPECT_EQ(ProposedReportName("5000/123456", at), "Zarn 5000-123456 2026-12-31 1005 report.pdf");
  EXPECT_EQ(ProposedReportName("", at), "Zarn unknown 2026-12-31 1005 report.pdf");
  // Both fallback checks must come before the session is played. Once the recorder knows of a
  // saved file, that file's folder wins over the documents folder.
  EXPECT_EQ(ProposedReportFolder(rec.Snapshot(), "/home/u/Documents"),
            "/home/u/Documents/Zarn Logger Check");
  // With no documents folder the result is a relative path, without a leading slash that would
  // point to the root.
  EXPECT_EQ(ProposedReportFolder(rec.Snapshot(), ""), "Zarn Logger Check");
  PlayGoodSession(rec, view, dataFile);
  EXPECT_EQ(ProposedReportFolder(rec.Snapshot(), "/home/u/Documents"), dir.path().toStdString());
}

}  // namespace

#include "ConsoleCheck.h"

namespace {

TEST(ReportOption, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    std::string reportFile;
    bool graphics;
  };
  // The ending of the report's name decides whether graphics are needed, in capitals or not: R.PDF
  // needs them, r.txt and notes do not. "./a.lfz" and "a.lfz" must be seen as one file, or the
  // report would overwrite the download.
  const Case cases[] = {
      {{"--check", "COM3", "--report", "r.pdf"}, "", "r.pdf", true},
      {{"--check", "COM3", "--report=R.PDF"}, "", "R.PDF", true},
      {{"--check", "COM3", "--report", "r.txt"}, "", "r.txt", false},
      {{"--check", "COM3", "--report", "notes"}, "", "notes", false},
      {{"--check", "COM3", "--report"}, "--report needs a file name.", "", false},
      {{"--check", "COM3", "--report="}, "--report needs a file name.", "", false},
      {{"--report", "r.pdf"},
       "--set-clock, --download, --report and --accept-terms need --check COMn.",
       "",
       false},
      {{"--check", "COM3", "--download", "a.lfz", "--report", "./a.lfz"},
       "--report and --download need different files.",
       "",
       false},
      {{"--check", "COM3", "--download", "a.lfz", "--report", "a.pdf"}, "", "a.pdf", true},
  };
  for (const Case& c : cases) {
    TConsoleOptions o;
    EXPECT_EQ(ParseConsoleArgs(c.args, o), c.error) << c.args.back();
    // After an error the test makes no demand on the contents of the options.
    if (c.error.empty()) {
      EXPECT_EQ(o.reportFile, c.reportFile);
    }
    // This takes the raw arguments, not the parsed options, and must answer false for the refused
    // command lines too, even for one that names r.pdf.
    EXPECT_EQ(ConsoleNeedsGraphics(c.args), c.graphics) << c.args.back();
  }
  EXPECT_NE(ConsoleUsage().find("--report FILE"), std::string::npos);
}

}  // namespace
