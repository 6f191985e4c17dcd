// The whole road of a download: the simulated logger behind a pseudo-
// terminal holds a survey with gaps and interruptions; the logger object, its
// link engine and the Qt serial port fetch it; every row of the logged data
// is checked against what the simulator's truth file says it holds.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ComPorts.h"
#include "LoggerFixture.h"
#include "PtyTestSupport.h"
#include "QtSerialPort.h"

// POSIX leaves the declaration of environ to the program; posix_spawn takes the environment as an
// argument, and passing this one gives the child the test's own.
extern char** environ;

namespace {

using testsupport::WaitUntil;

// The simulator as a child process, ended when the test ends.
class SimProcess {
 public:
  // Returns only after the child has printed its first line or closed its output, so Terminal()
  // can be used at once. If the pipe or the spawn fails, the name stays empty, which Download
  // checks for.
  explicit SimProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; the read end belongs to the
    // parent alone.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), std::string(ZARN_BINARY_DIR) + "/sim/zarn-logger-sim");
    // The pointers refer to the strings inside args, so the program path has to be inserted before
    // they are taken: an insertion moves the strings.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid unset on failure, so -1 is put
    // back for the read loop and the destructor to test.
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line is the terminal's name.
    char c;
    // The parent has closed its write end by now, so a child that exits without printing gives end
    // of file here instead of a read that waits forever.
    while (FPid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
      FTerminal += c;
    ::close(out[0]);
  }
  // The guard matters because kill() with -1 signals every process the user may signal. waitpid
  // then collects the child, so no zombie is left and the next test starts after this simulator
  // has gone.
  ~SimProcess() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  // A copy would hold the same pid, and both destructors would signal it and wait for it.
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& Terminal() const { return FTerminal; }

 private:
  pid_t FPid = -1;
  std::string FTerminal;
};

// A file that can't be opened or parsed gives an empty object. Lookups in it then give empty
// arrays, so the checks on the records fail rather than crash.
QJsonObject ReadTruth(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// JSON numbers are read as doubles; narrowing them gives the float that a stored value can be
// compared with exactly.
float F(const QJsonValue& v) {
  return static_cast<float>(v.toDouble());
}

// What one row should hold, worked out in whole seconds from the records in
// the logger's order: a reading fills the period it closes, an interruption
// marks the periods its off and on times fall in.
struct ExpectedRow {
  // 'D' for a reading, 'R' for a return, 'F' for an interruption's start. F outranks R and R
  // outranks D, in whatever order the records come.
  char mark = 0;
  QJsonObject reading;  // empty for a row made by a mark alone
};

// Keys are period starts in seconds, so the map's first and last entries are the first and last
// rows. With P = 900, a reading tagged 1800 fills row 900; an interruption from 2000 to 4000 marks
// row 1800 with F and row 3600 with R. Periods strictly between get no entry and count as gaps.
std::map<int64_t, ExpectedRow> ExpectedRows(const QJsonArray& records, int64_t P) {
  std::map<int64_t, ExpectedRow> rows;
  for (const QJsonValue& v : records) {
    const QJsonObject r = v.toObject();
    if (r["type"].toString() == "reading") {
      const int64_t start = static_cast<int64_t>(r["time_tag"].toDouble()) - P;
      ExpectedRow& row = rows[start];
      // A reading in a period that an interruption has marked adds its values but leaves the mark.
      if (row.mark != 'F' && row.mark != 'R') row.mark = 'D';
      row.reading = r;
    } else {
      // Integer division rounds down to the period's start: 2000 / 900 * 900 is 1800.
      const int64_t off = static_cast<int64_t>(r["off_time"].toDouble()) / P * P;
      const int64_t on = static_cast<int64_t>(r["on_time"].toDouble()) / P * P;
      // An interruption inside one period leaves only R: off at 1000 and on at 1700 both round to
      // 900.
      if (off != on) rows[off].mark = 'F';
      if (rows[on].mark != 'F') rows[on].mark = 'R';
    }
  }
  return rows;
}

class DownloadOverPtyTest : public ::testing::Test {
 protected:
  // The logger object is told only this number; the override ties it to the simulator's terminal.
  static constexpr int kCom = 41;
  // Must agree with the "--period" text that Download passes to the simulator.
  static constexpr uint32_t kPeriod = 900;
  // The process id and the test name keep tests that run at the same time from sharing a truth
  // file.
  std::string truthPath = ::testing::TempDir() + "FTruth" + std::to_string(getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
  TObject owner;

  void SetUp() override { testsupport::EnsureApplication(); }
  // The overrides are not part of the fixture, so they would carry over into the next test of the
  // same process.
  void TearDown() override {
    ClearComPortOverrides();
    std::remove(truthPath.c_str());
  }

  // Connects, downloads, and leaves the logger object with the result.
  std::unique_ptr<TZarn5000Logger> Download(const std::vector<std::string>& faults,
                                            std::vector<std::string>* statuses) {
    std::vector<std::string> args = {
        "--records",     "60",     "--gaps", "--interruptions", "--period", "900", "--seed", "11",
        "--not-logging", "--baud", "0",      "--truth",         truthPath};
    args.insert(args.end(), faults.begin(), faults.end());
    sim = std::make_unique<SimProcess>(args);
    // The checks here are EXPECT because ASSERT can't be used in a function that returns a value.
    EXPECT_FALSE(sim->Terminal().empty());
    SetComPortOverride(kCom, sim->Terminal());

    auto logger =
        std::make_unique<TZarn5000Logger>(&owner, [] { return std::make_unique<TQtSerialPort>(); });
    TPacketQueue& q = logger->PacketQueue();
    q.SetComNumber(kCom);
    // The handler keeps the caller's pointer, so the vector has to outlive the logger; the tests
    // declare it first for that reason.
    q.OnPacketStatus = [statuses](TObject*, const std::string& s) { statuses->push_back(s); };
    logger->StartComms();
    EXPECT_TRUE(WaitUntil([&] { return logger->Active() && q.Count() == 0; }, 30000));
    // Decoding has to wait for the setup to arrive; before that it gives zeros.
    logger->GetConfigFromPackets();
    // With a scale of 1, the stored values differ from the truth only by the factor 0.001 of the
    // kilo columns.
    logger->SetDownloadScale(1.0);
    q.GoDownload();
    // A time-out ends the wait as well, so a failed download need not use up the whole limit.
    EXPECT_TRUE(WaitUntil([&] { return q.Mode() == pmIdle || q.Status().TimedOut; }, 120000));
    EXPECT_FALSE(logger->Downloading());
    return logger;
  }

  // Every row of the logged data against the records the truth names.
  void ExpectRowsMatch(TLogData& ld, const QJsonObject& truth, const QJsonArray& records) {
    // The pulse columns carry their unit in the title, such as "Pulse1(kWh)", so the titles are
    // built from the truth before CheckValues looks them up.
    const QJsonArray units = truth["setup"].toObject()["pulse_units"].toArray();
    for (int i = 0; i < 2; ++i)
      pulseTitles[i] = "Pulse" + std::to_string(i + 1) + "(" +
                       units[i].toObject()["name"].toString().toStdString() + ")";
    const std::map<int64_t, ExpectedRow> expected = ExpectedRows(records, kPeriod);
    // Stops here on an empty map, since begin() and rbegin() are dereferenced below.
    ASSERT_FALSE(expected.empty());
    // Periods are held in days: 900 / 86400 is 1/96.
    const double P = static_cast<double>(kPeriod) / 86400;
    ASSERT_DOUBLE_EQ(ld.PeriodLen(), P);
    // The tolerance of 1e-9 days is about 0.09 milliseconds, far less than the one-second step of
    // logger time.
    EXPECT_NEAR(ld.StartDateTime(),
                LoggerTimeToDateTime(static_cast<uint32_t>(expected.begin()->first)), 1e-9);
    const int64_t first = expected.begin()->first;
    int existing = 0;
    for (int r = 0; r < ld.RowCount(); ++r) {
      // Row numbers count periods from the first one, gaps included: row 4 starts 3600 s after row
      // 0.
      const int64_t start = first + static_cast<int64_t>(r) * kPeriod;
      const auto e = expected.find(start);
      // Checks both ways: a row without a record fails, and so does a record without a row.
      ASSERT_EQ(ld.RowExists(r), e != expected.end()) << "row " << r;
      if (e == expected.end()) continue;
      ++existing;
      EXPECT_EQ(ld.GetLDataAsString(0, r), std::string(1, e->second.mark)) << "row " << r;
      CheckValues(ld, r, e->second.reading);
    }
    // The loop sees only periods that have a row number; the count catches an expected row that
    // lies past the end or off the grid.
    EXPECT_EQ(existing, static_cast<int>(expected.size()));
    EXPECT_EQ(expected.rbegin()->first, first + static_cast<int64_t>(ld.RowCount() - 1) * kPeriod);
  }

  // An unknown title is reported as a failure, and column 0 is returned so that the caller still
  // has an index to read with.
  int Col(TLogData& ld, const std::string& title) {
    for (int i = 0; i < ld.ColCount(); ++i)
      if (ld.GetCol(i)->Title() == title) return i;
    ADD_FAILURE() << "no column " << title;
    return 0;
  }
  // A row made by a mark alone has an empty reading, and every value in it must then be 0.
  void CheckValues(TLogData& ld, int r, const QJsonObject& reading) {
    const bool has = !reading.isEmpty();
    auto stored = [&](const std::string& title) {
      return static_cast<float>(ld.GetLDataFloat(Col(ld, title), r));
    };
    // The comparison is exact, so the rounding steps matter: to float, times 0.001 as a double,
    // and back to float. 1500 W becomes 1.5.
    auto kilo = [&](const char* key) {
      return has ? static_cast<float>(static_cast<double>(F(reading[key])) * 0.001) : 0.0f;
    };
    auto phase = [&](const char* key, int p, double scale) {
      return has ? static_cast<float>(static_cast<double>(F(reading[key].toArray()[p])) * scale)
                 : 0.0f;
    };
    EXPECT_EQ(stored("Tot kW"), kilo("total_watts")) << r;
    EXPECT_EQ(stored("Tot kVA"), kilo("total_VA")) << r;
    EXPECT_EQ(stored("Tot kVAr"), kilo("total_iwatts")) << r;
    EXPECT_EQ(stored("Tot kVArl"), kilo("total_lagging_iwatts")) << r;
    const char* names[3] = {" (L1)", " (L2)", " (L3)"};
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(stored(std::string("Amps") + names[p]), phase("ct_amps", p, 1)) << r;
      EXPECT_EQ(stored(std::string("kW") + names[p]), phase("ct_watts", p, 0.001)) << r;
      EXPECT_EQ(stored(std::string("kVAr") + names[p]), phase("ct_iwatts", p, 0.001)) << r;
      EXPECT_EQ(stored(std::string("kVArl") + names[p]), phase("ct_lagging_iwatts", p, 0.001)) << r;
      // The record has a single voltage, which is expected in all three phase columns.
      EXPECT_EQ(stored(std::string("Volts") + names[p]), has ? F(reading["volts"]) : 0.0f) << r;
    }
    EXPECT_EQ(stored("Freq (Hz)"), has ? F(reading["frequency"]) : 0.0f) << r;
    const QJsonArray pulses = reading["pulses"].toArray();
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(ld.GetLDataAsInteger(Col(ld, pulseTitles[i]), r), has ? pulses[i].toInt() : 0);
  }

  // A fixture member outlives the test body, so the simulator is still running while the logger
  // object closes its port.
  std::unique_ptr<SimProcess> sim;
  std::string pulseTitles[2];
};

TEST_F(DownloadOverPtyTest, EveryRowMatchesTheSimulatedLoggersRecords) {
  std::vector<std::string> statuses;
  auto logger = Download({}, &statuses);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Download Complete!"), statuses.end());

  const QJsonObject truth = ReadTruth(truthPath);
  const QJsonArray records = truth["records"].toArray();
  ASSERT_EQ(records.size(), 60);
  int stamps = 0;
  for (const QJsonValue& v : records)
    stamps += v.toObject()["type"].toString() == "timestamp";
  ASSERT_GT(stamps, 0) << "the survey should have interruptions";

  TLogData& ld = logger->LogData();
  // One mark, four totals, five quantities for three phases, one frequency and two pulse counts: 1
  // + 4 + 15 + 1 + 2 = 23.
  EXPECT_EQ(ld.ColCount(), 23);
  EXPECT_EQ(ld.SurveyName(), truth["setup"].toObject()["survey_name"].toString().toStdString());
  EXPECT_EQ(ld.LoggedDataType(), ldt_Zarn3000_5000);
  ExpectRowsMatch(ld, truth, records);
  // Gaps: some periods between the first and last row hold nothing.
  int missing = 0;
  // Proves that the survey had gaps, without which the missing-row branch would go untested.
  for (int r = 0; r < ld.RowCount(); ++r)
    missing += !ld.RowExists(r);
  EXPECT_GT(missing, 0);
  logger.reset();
}

TEST_F(DownloadOverPtyTest, ANoisyLineStillGivesEveryRowOnce) {
  std::vector<std::string> statuses;
  auto logger = Download(
      {"--drop", "0.03", "--corrupt", "0.03", "--repeat", "0.03", "--noise", "0.05", "--seed", "5"},
      &statuses);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Download Complete!"), statuses.end());
  const QJsonObject truth = ReadTruth(truthPath);
  const QJsonObject lineStats = truth["line"].toObject();
  // The simulator's own counters show that faults did strike the line; otherwise a pass would say
  // nothing about recovery.
  EXPECT_GT(lineStats["dropped"].toInt() + lineStats["corrupted"].toInt(), 0);
  EXPECT_GT(lineStats["repeated"].toInt(), 0);
  ExpectRowsMatch(logger->LogData(), truth, truth["records"].toArray());
  logger.reset();
}

TEST_F(DownloadOverPtyTest, ADownloadFailedPartWayKeepsExactlyTheRecordsThatArrived) {
  std::vector<std::string> statuses;
  auto logger = Download({"--fail-after", "25"}, &statuses);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Download Failed!"), statuses.end());
  const QJsonObject truth = ReadTruth(truthPath);
  const QJsonArray all = truth["records"].toArray();
  ASSERT_EQ(all.size(), 60);
  QJsonArray arrived;
  // Records arrive in the logger's order, so the first 25 are the ones expected. Rows built from
  // any later record would break the last-row check.
  for (int i = 0; i < 25; ++i)
    arrived.append(all[i]);
  ExpectRowsMatch(logger->LogData(), truth, arrived);
  logger.reset();
}

}  // namespace
