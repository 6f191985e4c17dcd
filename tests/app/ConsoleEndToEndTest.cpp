// The program itself against the simulated logger over a pseudo-terminal:
// the real serial port, settings file, terms, locking and files. The saved
// file is opened with the development private key and checked against the
// simulator's own record of what it holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <memory>
#include <regex>
#include <string>

#include "LogClasses.h"
#include "SimProcess.h"
#include "Streams.h"
#include "ZarnUtils.h"

namespace {

// QProcess wants an application object.
const auto* const kQtEnvironment = testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

// One finished run. Prepare merges the two output channels, so out holds standard output and
// standard error in one text.
struct TRun {
  int exitCode = -1;
  std::string out;
};

// GoogleTest builds a new fixture for each test, so a test begins with an empty folder, no
// settings and no simulator. Runs within one test share them, which is how a later Check can meet
// the terms and the port that an earlier one recorded.
class ConsoleEndToEnd : public testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a test that returns early does not leave its simulator
  // behind.
  void TearDown() override { StopSimulator(sim); }

  // Starts the simulator; returns its terminal's name.
  std::string StartSim(QStringList args) {
    // Set before the start because the simulator is told this path. Truth() reads the same one, so
    // after a second StartSim it refers to the newer simulator.
    truthPath = dir.filePath("truth.json");
    const std::string pty = StartSimulator(sim, args, truthPath, 60);
    // rfind from position 0 can match only at the very start, which makes it a prefix test. EXPECT
    // rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(pty.rfind("/dev/", 0), 0u) << pty;
    return pty;
  }

  // Sets up the program with HOME and the settings folder in the test's folder.
  void Prepare(QProcess& p, const QStringList& args) {
    // Starts from the real environment and replaces three entries. HOME and XDG_CONFIG_HOME keep
    // the run away from the settings of whoever runs the tests, and SettingsFile() counts on the
    // second. LC_ALL outranks LANG and the other LC_ variables, so localeName decides the regional
    // settings; a test must change it before calling Check.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("LC_ALL", localeName);
    p.setProcessEnvironment(env);
    p.setProgram(ZARN_CHECK_BINARY);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::MergedChannels);
  }
  // Runs the program to its end.
  TRun Check(const QStringList& args, const QByteArray& input = QByteArray()) {
    // Destroying a QProcess kills a process that still runs, so a check that outlasts the four
    // minutes below is ended when this function returns.
    QProcess p;
    Prepare(p, args);
    p.start();
    EXPECT_TRUE(p.waitForStarted(5000));
    p.write(input);
    // The input is written out first, then the program sees end of file. A question without an
    // answer therefore meets the end of the input instead of waiting for a user.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(240000)) << "the check did not end";
    return {p.exitCode(), p.readAll().toStdString()};
  }

  // Reads the file afresh on each call, so polling sees what the simulator has written since. A
  // file that is absent or not yet whole JSON gives an empty object, from which numbers read as 0.
  QJsonObject Truth() const {
    QFile f(truthPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }

  // The logger's sampling interval now; 0 before the simulator has said.
  int SampleInt() const { return Truth().value("schedule").toObject().value("sample_int").toInt(); }

  // Plain, case-sensitive search anywhere in the text. Result lines carry the time and two blanks
  // before their words, so the expected texts start with those two blanks and leave out the time,
  // which no test can know. A "\n" at the end of a text pins the end of the line.
  static bool Has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
  }

  // Follows from the XDG_CONFIG_HOME that Prepare sets. The fixture does not create this folder; a
  // test that writes the settings before the first run has to make it.
  std::string SettingsFile() const {
    return dir.filePath("config/VantrelZarn Logger Check/Settings.ini").toStdString();
  }

  // Declared before sim and so destroyed after it: the folder is removed only once the simulator's
  // process object is gone.
  QTemporaryDir dir;
  QString localeName = "C";  // the user's regional settings, as the program finds them
  QString truthPath;
  QProcess sim;
};

// Finds a column by its exact title, so the tests do not depend on the order of the columns.
// ADD_FAILURE marks the test as failed without leaving it, since a function returning int cannot
// use ASSERT.
int ColumnOf(const TLogData& data, const std::string& title) {
  for (int i = 0; i < data.Columns().Count(); ++i)
    if (data.Columns()[i]->Title() == title) return i;
  ADD_FAILURE() << "no column " << title;
  return -1;
}

TEST_F(ConsoleEndToEnd, ChecksSetsTheClockDownloadsAndSavesWhatTheLoggerHolds) {
  // The odd values come back in the texts below: serial 445566 is shown as 4455/66, and 25 records
  // become 25 periods.
  const std::string pty = StartSim({"--baud", "0", "--records", "25", "--not-logging",
                                    "--clock-offset", "-5000", "--serial", "445566"});
  const QString file = dir.filePath("survey.lfz");
  // --port ties a COM number to a device path, here the simulator's terminal, and --check then
  // refers to the port by that number alone.
  const TRun run = Check({"--check", "COM200", "--port", QString::fromStdString("COM200=" + pty),
                          "--set-clock", "--download", file, "--accept-terms"});
  const std::string& out = run.out;
  EXPECT_EQ(run.exitCode, 0) << out;

  EXPECT_TRUE(Has(out, "  Connected to a Zarn 5000, serial number 4455/66, sampling every "))
      << out;
  // The offset is in seconds: 5000 / 60 = 83.3, reported as 83 whole minutes, and a negative
  // offset makes the clock slow.
  EXPECT_TRUE(Has(out, "  Clock on connection: The clock is WRONG (83 minutes slow).")) << out;
  EXPECT_TRUE(Has(out, "  Setting the logger clock, then watching it for a few seconds ..."));
  EXPECT_TRUE(Has(out,
                  "  Clock set and confirmed. To test the clock battery: disconnect, switch "
                  "the logger off for a few hours (overnight is better), then connect again."))
      << out;
  EXPECT_TRUE(Has(out, "  Download worked: 25 periods of 15 minute(s), from ")) << out;
  EXPECT_TRUE(Has(out, "  Saved to " + file.toStdString() + "\n")) << out;
  EXPECT_TRUE(Has(out, "  Open this file in Lumexa Professional Plus to see the data."));
  EXPECT_TRUE(Has(out, "Live readings\n")) << out;
  EXPECT_TRUE(Has(out, "Status: Disconnected.")) << out;
  EXPECT_FALSE(Has(out, "FAILED")) << out;

  // The clock set is remembered for the battery test, the port for next time.
  QFile ini(QString::fromStdString(SettingsFile()));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray settings = ini.readAll();
  // The key is the logger's serial number, and it follows the group's heading directly because
  // this is the only clock set in a new settings folder. Either line ending is accepted.
  EXPECT_TRUE(settings.contains("[ClockSet]\n445566=") ||
              settings.contains("[ClockSet]\r\n445566="))
      << settings.toStdString();
  // The COM number is stored, not the terminal's path, which can differ from one run to the next.
  EXPECT_TRUE(settings.contains("Port=200"));

  // The holder of the private key opens the file.
  const QString orvex = dir.filePath("survey.orvex");
  QProcess unlock;
  // waitForFinished also covers the start, so a tool that cannot be started fails the ASSERT below
  // in the same way as one that hangs.
  unlock.start(
      ZARN_UNLOCK_BINARY,
      {"--key", QString(ZARN_SOURCE_DIR) + "/tests/fixtures/lfz/dev-private.blob", file, orvex});
  ASSERT_TRUE(unlock.waitForFinished(30000));
  ASSERT_EQ(unlock.exitCode(), 0) << unlock.readAll().toStdString();
  QFile f(orvex);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  TMemoryStream stream(f.readAll().toStdString());
  TLogData data;
  // From here on the rows come from the saved file alone, so the comparison covers the transfer,
  // the conversion, the saving and the unlocking together.
  data.LoadFromStream(stream);

  // Row by row, the survey is what the simulated logger holds.
  const QJsonObject truth = Truth();
  const QJsonArray records = truth["records"].toArray();
  const int period = truth["schedule"]["period"].toInt();
  // The period is in seconds: 900 s are the 15 minutes named in the output. The three ASSERTs
  // guard the loop below, which indexes the records and the rows with the same i.
  ASSERT_EQ(period, 900);
  ASSERT_EQ(records.size(), 25);
  ASSERT_EQ(data.RowCount(), records.size());
  // PeriodLen() is in days: 15 minutes are 1/96 of a day, and times 86400 that gives 900 seconds
  // again.
  EXPECT_NEAR(data.PeriodLen() * 86400, period, 1e-6);
  const int totKW = ColumnOf(data, "Tot kW"), totKVA = ColumnOf(data, "Tot kVA"),
            totKVAr = ColumnOf(data, "Tot kVAr"), freq = ColumnOf(data, "Freq (Hz)"),
            volts = ColumnOf(data, "Volts (L1)");
  for (int i = 0; i < records.size(); ++i) {
    const QJsonObject t = records[i].toObject();
    // A record of another type would have no readings to compare, and its missing fields would
    // read as 0.
    ASSERT_EQ(t["type"].toString(), "reading") << i;
    // A row is dated by the start of its period, a record by its end, so the two differ by exactly
    // one period. For i = 0 the row begins at StartDateTime() and the record's tag is 900 s later.
    const double rowStart = data.StartDateTime() + i * data.PeriodLen();
    // Read as a double, which holds every 32-bit value exactly. toInt() would give 0 for a tag
    // above 2147483647.
    const double periodEnd = LoggerTimeToDateTime(static_cast<uint32_t>(t["time_tag"].toDouble()));
    EXPECT_NEAR((periodEnd - rowStart) * 86400, period, 0.01) << i;
    // The totals are held in watts, VA and var while the columns show thousands: 1234.5 W becomes
    // 1.2345 kW. The value is rounded to single precision before the division, and the tolerance
    // of 1e-3 then stands for one watt.
    const auto kilo = [&](const char* key) {
      return static_cast<float>(t[key].toDouble()) / 1000.0;
    };
    EXPECT_NEAR(data.GetLDataFloat(totKW, i), kilo("total_watts"), 1e-3) << i;
    EXPECT_NEAR(data.GetLDataFloat(totKVA, i), kilo("total_VA"), 1e-3) << i;
    EXPECT_NEAR(data.GetLDataFloat(totKVAr, i), kilo("total_iwatts"), 1e-3) << i;
    EXPECT_NEAR(data.GetLDataFloat(freq, i), t["frequency"].toDouble(), 1e-3) << i;
    EXPECT_NEAR(data.GetLDataFloat(volts, i), t["volts"].toDouble(), 1e-3) << i;
    // Index 0 to 2 in the simulator's arrays is phase L1 to L3 in the titles, so p = 0 looks up
    // "Amps (L1)" and "kW (L1)". Current is compared as it is; only power is divided by 1000.
    for (int p = 0; p < 3; ++p) {
      const std::string phase = " (L" + std::to_string(p + 1) + ")";
      EXPECT_NEAR(data.GetLDataFloat(ColumnOf(data, "Amps" + phase), i), t["ct_amps"][p].toDouble(),
                  1e-3)
          << i;
      EXPECT_NEAR(data.GetLDataFloat(ColumnOf(data, "kW" + phase), i),
                  t["ct_watts"][p].toDouble() / 1000.0, 1e-3)
          << i;
    }
  }
}

// A download changes the logger's sampling interval while it runs. Leaving that behind would alter
// the user's survey, so the test catches the program in the middle of a transfer, stops it and
// compares the interval with the one before.
TEST_F(ConsoleEndToEnd, StoppingDuringADownloadPutsTheLoggersSamplingBack) {
  // The many records keep the transfer going long enough to be interrupted. With a handful it
  // could be over before the signal is sent.
  const std::string pty = StartSim({"--records", "1500", "--not-logging"});
  // Waits up to 5 seconds (50 times 100 ms) for the simulator's first record. The normal interval
  // has to be read before the program starts, because the download changes it.
  for (int i = 0; i < 50 && SampleInt() == 0; ++i)
    QThread::msleep(100);
  const int normal = SampleInt();
  ASSERT_GT(normal, 0);
  // Check() returns only when the program has ended, so this test runs the process itself in order
  // to act during the download.
  QProcess p;
  Prepare(p, {"--check", "COM203", "--port", QString::fromStdString("COM203=" + pty), "--download",
              dir.filePath("never.lfz"), "--accept-terms"});
  p.start();
  ASSERT_TRUE(p.waitForStarted(5000));
  std::string out;
  // Waits for the first progress text, for about a minute at most. The search runs over the output
  // gathered so far, so a text split between two reads is still found.
  for (int i = 0; i < 600 && out.find("Received ") == std::string::npos; ++i) {
    p.waitForReadyRead(100);
    out += p.readAll().toStdString();
  }
  ASSERT_NE(out.find("Received "), std::string::npos) << out;
  // The progress text and the simulator's file come by different ways, so the changed interval may
  // show a little later. Without this wait the test could stop the program before there was
  // anything to put back, and the last check would prove nothing.
  for (int i = 0; i < 100 && SampleInt() == normal; ++i) {
    p.waitForReadyRead(100);
    out += p.readAll().toStdString();
  }
  ASSERT_NE(SampleInt(), normal) << "slowed during the transfer\n" << out;
  // Sends SIGTERM. The program has to catch it, restore the interval and disconnect; the 30
  // seconds below are its time for that.
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(30000));
  out += p.readAll().toStdString();
  EXPECT_EQ(p.exitCode(), 1) << out;
  EXPECT_TRUE(Has(out, "Stopped on request; disconnecting from the logger.")) << out;
  EXPECT_TRUE(Has(out, "Status: Disconnected.")) << out;
  // A stop on request leaves no file, unlike a download cut short by the logger or the port, which
  // keeps the records that arrived.
  EXPECT_FALSE(QFile::exists(dir.filePath("never.lfz")));
  EXPECT_EQ(SampleInt(), normal) << out;
}

// The rows of a saved locked file, opened with the development private key;
// -1 when it does not open.
int SavedRows(const QString& file, const QString& folder) {
  const QString orvex = folder + "/opened.orvex";
  // The output name is the same for every call in a folder, so an earlier result is removed first
  // and cannot be counted in place of this one.
  QFile::remove(orvex);
  QProcess unlock;
  unlock.start(
      ZARN_UNLOCK_BINARY,
      {"--key", QString(ZARN_SOURCE_DIR) + "/tests/fixtures/lfz/dev-private.blob", file, orvex});
  // The order matters: the exit code means something only once the process has finished. The -1
  // can never equal a real number of rows, so the caller's comparison fails too.
  if (!unlock.waitForFinished(30000) || unlock.exitCode() != 0) return -1;
  QFile f(orvex);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  TMemoryStream stream(f.readAll().toStdString());
  TLogData data;
  data.LoadFromStream(stream);
  return data.RowCount();
}

// A download that ends short keeps what arrived: the logger falling silent
// (a lead pulled), the port hanging up (the adapter pulled: noticed at once),
// or the logger ending with fewer records than it reported. Each is a failed
// download with its records saved to the --download file.
struct TShortCase {
  // Becomes the end of the test's name, so it must be unique among the cases and made of letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  QStringList simArgs;
  // Each text must occur somewhere in the output; their order is not checked.
  std::vector<std::string> lines;
  int rows;
  const char* overall;  // the report's overall line
};

// Joins the fixture's helpers with a parameter, so that TEST_P can use both Check() and
// GetParam().
class ConsoleShortDownload : public ConsoleEndToEnd,
                             public testing::WithParamInterface<TShortCase> {};

TEST_P(ConsoleShortDownload, SavesWhatArrivedAndFails) {
  const TShortCase& c = GetParam();
  const std::string pty = StartSim(QStringList{"--baud", "0", "--not-logging"} + c.simArgs);
  const QString file = dir.filePath("short.lfz");
  const QString report = dir.filePath("short.txt");
  const TRun run = Check({"--check", "COM205", "--port", QString::fromStdString("COM205=" + pty),
                          "--download", file, "--report", report, "--accept-terms"});
  // Exit code 1 means that the check ran and something failed, even though a file was saved. Code
  // 2 is kept for a check that could not run.
  EXPECT_EQ(run.exitCode, 1) << run.out;
  for (const std::string& line : c.lines)
    EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  EXPECT_FALSE(Has(run.out, "Download worked")) << run.out;
  EXPECT_TRUE(Has(run.out, "  Saved to " + file.toStdString() + "\n")) << run.out;
  EXPECT_EQ(SavedRows(file, dir.path()), c.rows);
  QFile r(report);
  ASSERT_TRUE(r.open(QIODevice::ReadOnly));
  const std::string text = r.readAll().toStdString();
  // The line breaks on both sides make this a comparison of a whole line: an extra part such as
  // "Not run: ..." at its end would fail the test.
  EXPECT_TRUE(Has(text, std::string("\n") + c.overall + "\n")) << text;
}

// The cases differ in what is blamed. When the port hangs up or the logger falls silent after 25
// of 60 records, both Connection and Download fail. When the logger itself ends after 20 of 100,
// contact was never lost, so only Download does. The rows expected in the file are the records
// that arrived, not those reported.
INSTANTIATE_TEST_SUITE_P(
    EndsShort, ConsoleShortDownload,
    testing::Values(
        TShortCase{"PortHangsUp",
                   {"--records", "60", "--hangup-after-records", "25"},
                   {"  Contact with the logger was lost: the serial port went away (the device "
                    "was unplugged or hung up).\n",
                    "  Download FAILED: contact was lost after 25 of 60 records.\n",
                    "  Partial data saved: 25 periods of 15 minute(s), from "},
                   25,
                   "Checks that FAILED: Connection, Download."},
        TShortCase{"FewerRecordsThanReported",
                   {"--records", "100", "--end-after-records", "20"},
                   {"  Download FAILED: the logger sent 20 of the 100 records it reported.\n",
                    "  Partial data saved: 20 periods of 15 minute(s), from "},
                   20,
                   "Checks that FAILED: Download."},
        TShortCase{"LoggerFallsSilent",
                   {"--records", "60", "--silent-after-records", "25"},
                   {"  Contact with the logger was lost.\n",
                    "  Download FAILED: contact was lost after 25 of 60 records.\n",
                    "  Partial data saved: 25 periods of 15 minute(s), from "},
                   25,
                   "Checks that FAILED: Connection, Download."}),
    [](const testing::TestParamInfo<TShortCase>& info) { return std::string(info.param.name); });

// One box information frame naming the other model during a download is a
// stray frame: the download goes on and works, with no reconnect.
TEST_F(ConsoleEndToEnd, AStrayBoxInformationFrameDoesNotEndTheDownload) {
  const std::string pty = StartSim({"--baud", "0", "--records", "30", "--stray-box-info", "5"});
  const QString file = dir.filePath("stray.lfz");
  const TRun run = Check({"--check", "COM206", "--port", QString::fromStdString("COM206=" + pty),
                          "--download", file, "--accept-terms"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(Has(run.out,
                  "  The logger sent box information naming model 3000 while connected as a Zarn "
                  "5000; it was ignored.\n"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "  Download worked: 30 periods of 15 minute(s), from ")) << run.out;
  EXPECT_FALSE(Has(run.out, "FAILED")) << run.out;
  // The simulator counts the connections. A program that reconnected and started again could also
  // deliver 30 records, so only this count shows that the first connection lasted.
  EXPECT_EQ(Truth().value("line").toObject().value("connections").toInt(), 1) << "no reconnect\n"
                                                                              << run.out;
  EXPECT_EQ(SavedRows(file, dir.path()), 30);
}

// A --download file that cannot be written is refused before the check
// connects, naming the folder and why.
TEST_F(ConsoleEndToEnd, ADownloadTargetThatCannotBeWrittenIsRefusedBeforeConnecting) {
  // The simulator runs although no check should reach it: its count of connections is the evidence
  // at the end.
  const std::string pty = StartSim({"--baud", "0", "--records", "5"});
  // An ordinary file, used below as if it were a folder, so that the parent of the target exists
  // but cannot hold a file.
  QFile plain(dir.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  const std::pair<QString, std::string> cases[] = {
      {dir.filePath("missing/x.lfz"), "Cannot save the download in \"" +
                                          dir.filePath("missing").toStdString() +
                                          "\": the folder does not exist.\n"},
      {dir.filePath("plain/x.lfz"), "Cannot save the download in \"" +
                                        dir.filePath("plain").toStdString() +
                                        "\": it is not a folder.\n"},
      {dir.path(), "Cannot save the download as \"" + dir.path().toStdString() +
                       "\": it is a folder. Give a file name in it.\n"},
  };
  for (const auto& [target, message] : cases) {
    const TRun run = Check({"--check", "COM207", "--port", QString::fromStdString("COM207=" + pty),
                            "--download", target, "--accept-terms"});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    // Compares the whole output, so a status line or any other sign of a started check would fail
    // here.
    EXPECT_EQ(run.out, message);
  }
  EXPECT_EQ(Truth().value("line").toObject().value("connections").toInt(), 0)
      << "nothing was sent to the logger";
}

// A stopped clock is watched until its verdict is final, so it never passes;
// the report's overall line and the exit code say the same as the results.
TEST_F(ConsoleEndToEnd, AStoppedClockFailsTheCheckAndTheReportSaysWhatDidNotRun) {
  struct Case {
    QStringList simArgs;
    int exitCode;
    const char* overall;
    bool notMoving;
  };
  // The second case is the counterpart: with a healthy clock the check passes with code 0,
  // although the download is listed as not run. Leaving a part out is not a failure.
  const Case cases[] = {
      {{"--clock-stopped"}, 1, "Checks that FAILED: Clock. Not run: Download.", true},
      {{}, 0, "Passed: Connection, Clock, Live readings. Not run: Download.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overall);
    // The process object in sim is used for both cases, so the earlier simulator must be stopped
    // before StartSim can start another. In the first round there is nothing to stop.
    StopSimulator(sim);
    const std::string pty = StartSim(QStringList{"--baud", "0"} + c.simArgs);
    const QString report = dir.filePath("report.txt");
    const TRun run = Check({"--check", "COM204", "--port", QString::fromStdString("COM204=" + pty),
                            "--report", report, "--accept-terms"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    // Comparing with the flag tests both ways: the message must be there for the stopped clock and
    // must be absent for the running one.
    EXPECT_EQ(Has(run.out, "  Clock FAILED: the logger clock is not moving.\n"), c.notMoving)
        << run.out;
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << run.out;
    const std::string text = f.readAll().toStdString();
    EXPECT_TRUE(Has(text, std::string("\n") + c.overall + "\n")) << text;
  }
}

TEST_F(ConsoleEndToEnd, AGermanDesktopSeesItsMonthNamesAndDecimalCommas) {
  // The logger's clock stands in March of next year: "Mär" in German.
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime march(QDate(now.date().year() + 1, 3, 15), QTime(12, 0));
  // The offset is the number of seconds from now to noon on that day. The logger's clock runs on
  // from there, so the texts below end at "12:0", which fits any time from 12:00 to 12:09.
  const std::string pty = StartSim(
      {"--baud", "0", "--records", "3", "--clock-offset", QString::number(now.secsTo(march))});
  // Read by Prepare, so it has to be set before Check. It reaches only the checked program, not
  // this test's own locale.
  localeName = "de_DE.UTF-8";
  const TRun run = Check(
      {"--check", "COM205", "--port", QString::fromStdString("COM205=" + pty), "--accept-terms"});
  const std::string& out = run.out;
  // The two escaped bytes are the letter ä in UTF-8, written out so that the test does not depend
  // on the encoding of the source file.
  const std::string day = "15 M\xc3\xa4r " + std::to_string(march.date().year());
  EXPECT_TRUE(Has(out, "  Logger time       " + day + "  12:0")) << out;
  EXPECT_TRUE(Has(out, "Reading taken " + day + " 12:0")) << out;
  // The decimal comma is required, with one digit after it for volts and two for the frequency.
  // The measured values themselves are left open.
  EXPECT_TRUE(
      std::regex_search(out, std::regex("Volts [0-9]+,[0-9]     Frequency [0-9]+,[0-9]{2} Hz")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("  Memory used       [0-9]+,[0-9] %\n"))) << out;
}

TEST_F(ConsoleEndToEnd, ALoggerThatNeverAnswersEndsInTheNoLoggerReport) {
  const std::string pty = StartSim({"--silent"});
  const TRun run = Check(
      {"--check", "COM201", "--port", QString::fromStdString("COM201=" + pty), "--accept-terms"});
  // A named port on which nothing answers is a failed check, code 1. A search with --check auto
  // that finds nothing ends with code 2 instead.
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(Has(run.out, "  Connection FAILED: no Zarn 3000 / 5000 answered.")) << run.out;
  EXPECT_TRUE(Has(run.out, "Status: No logger found.")) << run.out;
}

// A pseudo-terminal on which nothing answers: its far end is held open and
// never read.
class SilentPty {
 public:
  SilentPty() {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. The far side can
    // be opened only after grantpt and unlockpt, and ptsname returns a shared buffer, so its text
    // is copied into FName at once. If a step fails, FName stays empty.
    FFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (FFd >= 0 && grantpt(FFd) == 0 && unlockpt(FFd) == 0) FName = ptsname(FFd);
  }
  ~SilentPty() {
    // Closing this end hangs up the terminal, which the program would see as a lost port rather
    // than as silence. The object must therefore outlive the Check that uses it.
    if (FFd >= 0) close(FFd);
  }
  // A copy would close the same descriptor a second time.
  SilentPty(const SilentPty&) = delete;
  SilentPty& operator=(const SilentPty&) = delete;
  // The value for --port: Port(210) gives "COM210=" followed by the terminal's name.
  QString Port(int com) const { return QString("COM%1=%2").arg(com).arg(FName.c_str()); }

 private:
  int FFd = -1;
  std::string FName;
};

TEST_F(ConsoleEndToEnd, CheckAutoTriesEachPortInTurnAndChecksTheFirstWhereALoggerAnswers) {
  const std::string pty = StartSim({"--baud", "0", "--records", "3"});
  QProcess other;
  // Has its own record file, because truth.json belongs to the fixture's simulator.
  const std::string otherPty =
      StartSimulator(other, {"--baud", "0", "--model", "4000"}, dir.filePath("other.json"), 60);
  // TearDown knows only the fixture's simulator. This guard stops the second one on each way out,
  // a failed ASSERT included, and is destroyed before the process it refers to because it is
  // declared after it.
  struct Stop {
    QProcess& p;
    ~Stop() { StopSimulator(p); }
  } stopOther{other};
  SilentPty before, after;
  // One port for each outcome, in the order the notes are expected: silent, cannot be opened, a
  // model not supported, the right logger, and one that must not be reached.
  const QStringList ports = {"--port", before.Port(210),
                             "--port", "COM211=/nonexistent/tty",
                             "--port", QString::fromStdString("COM212=" + otherPty),
                             "--port", QString::fromStdString("COM213=" + pty),
                             "--port", after.Port(214)};
  const TRun run = Check(QStringList{"--check", "auto", "--accept-terms"} + ports);
  const std::string& out = run.out;
  EXPECT_EQ(run.exitCode, 0) << out;
  // The ports said in the order tried (the PC's own ports may come first).
  size_t at = 0;
  for (const char* note :
       {"Note: Looking for a Zarn 3000 / 5000 on each port in turn: ",
        "COM210, COM211, COM212, COM213, COM214.\n", "Note: COM210: no logger answered.\n",
        "Note: COM211: Could not open COM211 (/nonexistent/tty)",
        "Note: COM212: a logger answered, but model 4000 is not supported.\n",
        "Note: COM213: a Zarn 5000 answered. Checking the logger on COM213.\n",
        "Status: Looking for a logger on COM213 ...\n",
        "  Connected to a Zarn 5000, serial number 1234/56"}) {
    // Each search starts where the last text was found, so the notes must come in this order,
    // though other lines may stand between them.
    const size_t found = out.find(note, at);
    ASSERT_NE(found, std::string::npos) << note << "\n" << out;
    at = found;
  }
  // The colon matters: the list of ports also names COM214, but ends it with a full stop.
  // "COM214:" would appear only in a note about trying it.
  EXPECT_FALSE(Has(out, "COM214:")) << "tried after the logger was found";
  // The searches that found nothing are not findings of the check.
  EXPECT_FALSE(Has(out, "FAILED")) << out;

  // The port used last is tried first.
  const TRun again = Check(QStringList{"--check", "auto"} + ports);
  // This run is without --accept-terms and its input is empty. It can pass only because the first
  // run recorded the terms in the settings.
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(Has(again.out, "each port in turn: COM213 (used last), ")) << again.out;
  // COM213 now comes first and answers, so the search ends before COM210, the first port on the
  // command line, is tried.
  EXPECT_FALSE(Has(again.out, "COM210:")) << again.out;
}

TEST_F(ConsoleEndToEnd, CheckAutoEndsWithTwoWhenNoPortAnswers) {
  SilentPty a, b;
  // The port used last stays the one to try first next time.
  QDir().mkpath(QFileInfo(QString::fromStdString(SettingsFile())).path());
  {
    // The block closes the file, and so writes it out, before the program starts and reads it.
    QFile ini(QString::fromStdString(SettingsFile()));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Comms]\nPort=221\n");
  }
  // COM221 is the second port on the command line, yet the stored Port=221 must bring it to the
  // front of the list.
  const TRun run = Check({"--check", "auto", "--accept-terms", "--port", a.Port(220), "--port",
                          b.Port(221), "--port", "COM222=/nonexistent/tty"});
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_TRUE(Has(run.out, ": COM221 (used last), ")) << run.out;
  EXPECT_TRUE(Has(run.out, "Note: COM220: no logger answered.\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "Note: COM221: no logger answered.\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "Note: No Zarn 3000 / 5000 answered on any port (COM221, ")) << run.out;
  EXPECT_FALSE(Has(run.out, "Connected")) << run.out;
  QFile ini(QString::fromStdString(SettingsFile()));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  // A search without a result must not overwrite the stored port, neither with the port tried last
  // nor with none.
  EXPECT_TRUE(ini.readAll().contains("Port=221")) << "the port used last is kept";
}

TEST_F(ConsoleEndToEnd, WhatCannotRunEndsWithTwo) {
  // Bad arguments, a port that is not there, and terms that are declined.
  EXPECT_EQ(Check({"--check"}).exitCode, 2);
  // Setting the clock needs a port to work on, so the option is refused without --check.
  EXPECT_EQ(Check({"--set-clock"}).exitCode, 2);
  EXPECT_EQ(Check({"--check", "COM0"}).exitCode, 2);
  const TRun missing =
      Check({"--check", "COM9", "--port", "COM9=/nonexistent/tty", "--accept-terms"});
  EXPECT_EQ(missing.exitCode, 2) << missing.out;
  EXPECT_TRUE(Has(missing.out, "COM9")) << missing.out;
  // The run before used --accept-terms. Without removing the settings, the next run could find the
  // terms accepted and would not ask.
  QFile::remove(QString::fromStdString(SettingsFile()));

  const TRun declined = Check({"--check", "COM9", "--port", "COM9=/nonexistent/tty"}, "no\n");
  EXPECT_EQ(declined.exitCode, 2) << declined.out;
  EXPECT_TRUE(Has(declined.out, "Type \"I agree\" to accept these terms")) << declined.out;
  // Declining must leave no trace: a settings file here could mean that an answer was recorded.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsFile())));
}

TEST_F(ConsoleEndToEnd, TypingTheAgreeingAnswerRecordsTheTerms) {
  const std::string pty = StartSim({"--baud", "0", "--records", "3"});
  const TRun run =
      Check({"--check", "COM202", "--port", QString::fromStdString("COM202=" + pty)}, "i agree\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  QFile ini(QString::fromStdString(SettingsFile()));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("AcceptedVersion=2"));
  // Accepted once: the next run does not ask again.
  const TRun again =
      Check({"--check", "COM202", "--port", QString::fromStdString("COM202=" + pty)});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  // The input of this run is empty, so a question would have gone unanswered; the absent prompt
  // shows that none was put.
  EXPECT_FALSE(Has(again.out, "I agree")) << again.out;
}

}  // namespace
