// The program's --report against the simulated logger over a pseudo-terminal:
// the report holds every section with the values of the session, the PDF
// reads back as the same lines on one A4 page, and the SHA-256 it gives is
// that of the saved file. A session that went wrong says so in the overall
// line.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ReportTestSupport.h"
#include "SimProcess.h"

namespace {

const auto* const kQtEnvironment = testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

// The results lines the console printed ("hh:nn:ss  text").
std::vector<std::string> ResultsLines(const std::string& out) {
  std::vector<std::string> results;
  for (const std::string& l : Lines(out))
    if (l.size() > 10 && l[2] == ':' && l[5] == ':' && l.compare(8, 2, "  ") == 0)
      results.push_back(l);
  return results;
}

std::string ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

std::string Sha256(const QString& path) {
  return QCryptographicHash::hash(QByteArray::fromStdString(ReadAll(path)),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

class ReportEndToEnd : public testing::Test {
 protected:
  void TearDown() override { StopSimulator(sim); }

  // Starts the simulated logger; returns the --port option for it.
  QString StartSim(QStringList args) {
    const QString pty = QString::fromStdString(
        StartSimulator(sim, std::move(args), dir.filePath("truth.json"), 60));
    EXPECT_TRUE(pty.startsWith("/dev/")) << pty.toStdString();
    return "COM200=" + pty;
  }

  // Runs the console check to its end; returns what it printed.
  std::string Check(const QStringList& args, int& exitCode) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("LC_ALL", "C");
    // Fontconfig keeps some memory for the life of the process.
    env.insert("LSAN_OPTIONS", QString("suppressions=") + ZARN_SOURCE_DIR + "/tests/lsan.supp");
    p.setProcessEnvironment(env);
    p.setProgram(ZARN_CHECK_BINARY);
    p.setArguments(QStringList{"--check", "COM200", "--accept-terms"} + args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    EXPECT_TRUE(p.waitForStarted(5000));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(240000)) << "the check did not end";
    exitCode = p.exitCode();
    return p.readAll().toStdString();
  }

  // The report's text: the file itself, or the PDF's text read back.
  std::string ReportTextOf(const QString& report) {
    if (!report.endsWith(".pdf")) return ReadAll(report);
    bool ok = false;
    const std::string info = RunCommand("pdfinfo " + Quoted(report.toStdString()), ok);
    EXPECT_TRUE(ok) << "pdfinfo (poppler-utils) is needed";
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)\n"), std::string::npos) << info;
    const std::string text =
        RunCommand("pdftotext -layout " + Quoted(report.toStdString()) + " -", ok);
    EXPECT_TRUE(ok) << "pdftotext (poppler-utils) is needed";
    return text;
  }

  // Each expected line is in the report: as a whole line of the text form,
  // or, white space aside, in the PDF's text.
  void ExpectLines(const QString& report, const std::vector<std::string>& expected) {
    const std::string text = ReportTextOf(report);
    const bool pdf = report.endsWith(".pdf");
    const std::vector<std::string> lines = Lines(text);
    const std::string squeezed = Squeezed(text);
    for (const std::string& want : expected) {
      if (pdf)
        EXPECT_NE(squeezed.find(Squeezed(want)), std::string::npos) << want << "\n--- PDF text:\n"
                                                                    << text;
      else
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
            << want << "\n--- report:\n"
            << text;
    }
  }

  static std::string Field(const std::string& caption, const std::string& value) {
    return "  " + caption + std::string(24 - caption.size(), ' ') + value;
  }

  // A whole good session with the report in `reportName`.
  void GoodSession(const char* reportName) {
    const QString port =
        StartSim({"--baud", "0", "--records", "25", "--not-logging", "--clock-offset", "-5000",
                  "--serial", "445566", "--survey-name", "Shop <b>floor</b>", "--period", "900"});
    const QString data = dir.filePath("survey.lfz");
    const QString report = dir.filePath(reportName);
    int code = -1;
    const std::string out =
        Check({"--port", port, "--set-clock", "--download", data, "--report", report}, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Note: Report saved to " + report.toStdString() + "\n"), std::string::npos)
        << out;

    std::vector<std::string> expected = {
        "Zarn Logger Check report",
        Field("Tool version", ZARN_EXPECTED_VERSION),
        // An override's entry shows its device.
        Field("Port", "COM200: Serial port " + port.mid(7).toStdString() + " (COM200)"),
        "All checks passed",
        Field("Model", "5000"),
        Field("Serial number", "4455/66"),
        Field("Records stored", "25"),
        Field("Logging status", "Not Logging"),
        Field("Survey name", "Shop <b>floor</b>"),
        Field("Logging interval", "15 minute(s)"),
        Field("Verdict", "The clock is correct"),
        Field("Clock set and watched",
              "Clock set and confirmed. To test the clock battery: disconnect, switch the logger "
              "off for a few hours (overnight is better), then connect again."),
        Field("Earlier clock set", "None: this PC has no record of setting this clock"),
        "                Amps        kW      kVAr       kVA  Power factor",
        Field("Records received", "25 of 25"),
        Field("Saved file", data.toStdString()),
        Field("SHA-256 of the file", Sha256(data)),
    };
    const std::vector<std::string> results = ResultsLines(out);
    ASSERT_GE(results.size(), 6u) << out;
    for (const std::string& r : results)
      expected.push_back("  " + r);
    ExpectLines(report, expected);

    // Values that come from the session's clock, in their form.
    const std::string text = Squeezed(ReportTextOf(report));
    const std::string when = " [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    for (const std::string& pattern :
         {"Date and time" + when, "Check started" + when, "Logger time" + when,
          "PC time at that reply" + when,
          std::string("Difference (no difference|[0-9] seconds? (fast|slow)) Verdict"),
          std::string("Outcome 25 periods of 15 minute\\(s\\), from ")})
      EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;
    EXPECT_NE(text.find(" Volts "), std::string::npos) << text;
  }

  QTemporaryDir dir;
  QProcess sim;
};

TEST_F(ReportEndToEnd, PdfReportOfAWholeSession) {
  GoodSession("R.pdf");
}

TEST_F(ReportEndToEnd, TextReportOfAWholeSession) {
  GoodSession("R.txt");
}

TEST_F(ReportEndToEnd, DownloadFailedPartWaySaysSo) {
  const QString port = StartSim({"--baud", "0", "--records", "40", "--fail-after", "15"});
  const QString data = dir.filePath("part.lfz");
  const QString report = dir.filePath("part.pdf");
  int code = -1;
  const std::string out = Check({"--port", port, "--download", data, "--report", report}, code);
  EXPECT_EQ(code, 1) << out;
  ExpectLines(report, {"Checks that FAILED: Download.", Field("Records received", "15 of 40")});
  const std::string text = Squeezed(ReportTextOf(report));
  EXPECT_NE(text.find("Download FAILED part way through."), std::string::npos) << text;
  // The part that arrived is saved, and the report vouches for that file.
  ASSERT_TRUE(QFile::exists(data)) << out;
  EXPECT_NE(text.find("SHA-256 of the file " + Sha256(data)), std::string::npos) << text;
}

TEST_F(ReportEndToEnd, WrongClockSaysSo) {
  const QString port = StartSim({"--baud", "0", "--clock-offset", "7330"});
  const QString report = dir.filePath("clock.txt");
  int code = -1;
  const std::string out = Check({"--port", port, "--report", report}, code);
  ASSERT_TRUE(QFile::exists(report)) << out;
  // A clock found wrong and not set is a failed check, in the exit code too.
  EXPECT_EQ(code, 1) << out;
  ExpectLines(
      report,
      {"Checks that FAILED: Clock. Not run: Download.", Field("Verdict", "The clock is WRONG"),
       Field("Difference", "2 hours 2 minutes fast"), Field("Clock set and watched", "Not run"),
       Field("Outcome", "Not run"), Field("SHA-256 of the file", "No file saved")});
}

TEST_F(ReportEndToEnd, ReportThatCannotBeSavedFailsTheRun) {
  const QString port = StartSim({"--baud", "0"});
  int code = -1;
  const std::string out =
      Check({"--port", port, "--report", dir.filePath("no such folder/r.txt")}, code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("Note: The report could not be saved: "), std::string::npos) << out;
}

}  // namespace
