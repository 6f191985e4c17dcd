// The real link engine, through the real Qt serial port, against the real
// zarn-logger-sim program over a pseudo-terminal. What the engine received is
// checked against the simulator's truth file, never against the engine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComPorts.h"
#include "QtSerialPort.h"
#include "SimProcess.h"
#include "ZPacketComms.h"
#include "ZarnUtils.h"

namespace {

// Drives a TPacketQueue over a TQtSerialPort against a simulator child process, then compares what
// its callbacks delivered with the JSON truth file the simulator writes. The fixture's StartSim
// launches the simulator, maps COM200 to its terminal and builds the engine, so it has to come
// before Connect or Start. From there WaitFor pumps the Qt event loop, callbacks append to the
// fixture's vectors and counters, and the tests read those next to a fresh copy of the truth. The
// SimClient test is a helper process that one fixture test launches and kills, and the SimProgram
// tests run the simulator binary without an engine.
template <class T>
T V(T value) {
  // gtest's comparison macros take their arguments by reference. The copy returned here is what
  // they bind to, not the struct field itself.
  return value;
}

// Registered during static initialisation, before the tests run. gtest takes ownership of the
// object, so nothing here deletes it.
const auto* const kQtEnvironment = testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

// Runs the event loop until `done` holds or `ms` have passed.
bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit, and one that came true during the last pass still counts. The engine runs in this same
  // thread: without these passes no serial data or timer would reach it.
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// The number has no real port behind it. It works because an override maps it to the simulator's
// terminal, and that map belongs to one process, so a child process has to set up its own.
constexpr int kComNumber = 200;

// isStamp tells which of the two payloads is filled; the other stays value-initialised. Keeping
// both kinds in one list preserves the order in which readings and timestamps arrived.
struct TDownloaded {
  bool isStamp;
  FULL_VAL_TYPE reading;
  TIMESTAMP_TYPE stamp;
};

class SimEndToEnd : public testing::Test {
 protected:
  // The engine goes first, while its port mapping and the simulator still exist. The null check
  // covers a StartSim that gave up before it built the engine.
  void TearDown() override {
    if (engine) engine->Stop();
    engine.reset();
    ClearComPortOverrides();
    StopSimulator(sim);
  }

  // Starts the simulator and points COM200 at its terminal.
  void StartSim(QStringList args) {
    // A failing ASSERT macro returns from the function it stands in, so helpers that use one have
    // to return void.
    ASSERT_TRUE(dir.isValid());
    truthPath = dir.filePath("truth.json");
    const std::string pty = StartSimulator(sim, args, truthPath, 120);
    // rfind with position 0 matches only at the start of the string, so this accepts a device path
    // and prints whatever else came back.
    ASSERT_EQ(pty.rfind("/dev/", 0), 0u) << pty;
    // The mapping has to be in place before the engine is given the number and started.
    SetComPortOverride(kComNumber, pty);

    engine = std::make_unique<TPacketQueue>(&owner, std::make_unique<TQtSerialPort>());
    engine->SetComNumber(kComNumber);
    engine->OnPacketStatus = [this](TObject*, const std::string& s) { statusTexts.push_back(s); };
    engine->OnTimeStatus = [this](TObject*, const std::string& s) { timeTexts.push_back(s); };
    engine->OnDataPacketReceived = [this](TObject*, uint8_t type, void*) {
      packetTypes.push_back(type);
    };
    // The record arrives by reference, so it is copied into the list and stays valid after the
    // callback returns.
    engine->OnReadingReceived = [this](TObject*, FULL_VAL_TYPE& r) {
      downloaded.push_back({false, r, {}});
    };
    engine->OnTimeStampReceived = [this](TObject*, TIMESTAMP_TYPE& t) {
      downloaded.push_back({true, {}, t});
    };
    engine->OnDownloadComplete = [this](TObject*) { ++completes; };
    engine->OnDownloadFailed = [this](TObject*, bool) { ++failures; };
  }

  // Starts the engine and waits for the whole setup.
  void Connect() {
    engine->Start();
    ASSERT_TRUE(engine->Status().CommsRunning);
    // A timed-out link also ends the wait, so a failed connection is reported at once and not
    // after the full 20 seconds. The next assertion then tells the two outcomes apart and prints
    // the last status text.
    ASSERT_TRUE(WaitFor([&] { return engine->Active() || engine->Status().TimedOut; }, 20000));
    ASSERT_TRUE(engine->Active()) << (statusTexts.empty() ? "" : statusTexts.back());
  }

  // Reads the file afresh on each call, so callers can poll it. A file that is absent or does not
  // parse gives an empty object, whose lookups yield 0 or an empty array, which polling loops take
  // as "not yet". The const return selects the const operator[], which can be chained and does not
  // insert a missing key.
  const QJsonObject Truth() {
    QFile f(truthPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }

  // Keeps the order of the truth file, so the first entry is the earliest schedule command the
  // simulator logged and the last is the newest.
  QJsonArray SetScheduleEvents() {
    QJsonArray out;
    for (const auto& e : Truth()["events"].toArray())
      if (e.toObject()["command"].toString() == "SetSchedule") out.append(e);
    return out;
  }

  // Downloads as the check tool does, and checks every record, in order,
  // against the truth, and the sampling slowed during the transfer and
  // restored after it, whatever the record count. (The
  // simulator runs with --not-logging here: a record logged at a period
  // boundary just after the end of data would be in the truth but rightly
  // not in the download.)
  void DownloadAndCompare(int records, int timeoutMs) {
    Connect();
    const QJsonObject before = Truth();
    ASSERT_EQ(before["status"]["data_count"].toInt(), records);
    // Taken before the download starts, as the reference for deciding whether sampling was slowed.
    const int normal = before["schedule"]["sample_int"].toInt();
    // With pausing off, the transfer is expected to change the sampling interval, which the checks
    // below look for.
    engine->SetPauseDuringDownload(false);
    engine->GoDownload();
    bool sawSlowed = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          // Looks only once more than half the records are in, so the change must be in force
          // mid-transfer: with 35 records, 35 / 2 is 17 and the check starts at the 18th. Once
          // seen, the flag stays set and the file is no longer read here.
          if (!sawSlowed && downloaded.size() > static_cast<size_t>(records) / 2)
            sawSlowed = Truth()["schedule"]["sample_int"].toInt() != normal;
          // Failure and timeout end the wait too; the assertion after it accepts one completion
          // and nothing else.
          return completes + failures > 0 || engine->Status().TimedOut;
        },
        timeoutMs));
    ASSERT_EQ(completes, 1);
    EXPECT_TRUE(sawSlowed) << "sampling slowed during the transfer";
    ExpectMatchesTruth(Truth()["records"].toArray());
    const QJsonArray sets = SetScheduleEvents();
    ASSERT_FALSE(sets.empty());
    EXPECT_NE(sets[0]["schedule"]["sample_int"].toInt(), normal);
    // The restoring command may reach the simulator after the download has been reported complete,
    // so it is waited for.
    ASSERT_TRUE(WaitFor([&] { return SetScheduleEvents().size() >= 2; }, 10000))
        << "sampling restored after the transfer";
    // The restored interval is judged by what the period calls for. For a 900 s period
    // CalcSampleInt gives 3, the figure the restore test below also checks.
    const int period = before["schedule"]["period"].toInt();
    EXPECT_EQ(SetScheduleEvents().last()["schedule"]["sample_int"].toInt(),
              TPacketQueue::CalcSampleInt(period));
  }

  // Equal sizes are asserted first, which keeps the indexing in range. Comparing position by
  // position then exposes a lost, doubled or reordered record.
  void ExpectMatchesTruth(const QJsonArray& truth) {
    ASSERT_EQ(downloaded.size(), static_cast<size_t>(truth.size()));
    for (int i = 0; i < truth.size(); ++i) {
      const QJsonObject t = truth[i].toObject();
      const TDownloaded& d = downloaded[static_cast<size_t>(i)];
      if (t["type"].toString() == "timestamp") {
        ASSERT_TRUE(d.isStamp) << i;
        EXPECT_EQ(V(d.stamp.off_time), t["off_time"].toDouble()) << i;
        EXPECT_EQ(V(d.stamp.on_time), t["on_time"].toDouble()) << i;
        continue;
      }
      ASSERT_FALSE(d.isStamp) << i;
      const FULL_VAL_TYPE& r = d.reading;
      // Read as a double because toInt falls back to 0 for a number beyond the int range, while a
      // double holds 32-bit times exactly.
      EXPECT_EQ(V(r.time_tag), t["time_tag"].toDouble()) << i;
      // A key absent from the truth record is skipped. The JSON double is narrowed to float before
      // the exact comparison: 0.1 as a double differs from 0.1f, but static_cast<float>(0.1)
      // equals it.
      const auto same = [&](const char* key, float got) {
        if (t.contains(key)) {
          EXPECT_EQ(got, static_cast<float>(t[key].toDouble())) << key << i;
        }
      };
      same("total_watts", r.total_watts);
      same("total_iwatts", r.total_iwatts);
      same("total_lagging_iwatts", r.total_lagging_iwatts);
      same("total_VA", r.total_VA);
      same("volts", r.volts);
      same("frequency", r.freq);
      for (int p = 0; p < 3; ++p) {
        // Like the lambda above, but the truth holds an array under each key, with one element per
        // phase.
        const auto phase = [&](const char* key, float got) {
          if (t.contains(key)) {
            EXPECT_EQ(got, static_cast<float>(t[key][p].toDouble())) << key << i;
          }
        };
        phase("ct_amps", r.readings[p].amps);
        phase("ct_watts", r.readings[p].watts);
        phase("ct_iwatts", r.readings[p].iwatts);
        phase("ct_lagging_iwatts", r.readings[p].lagging_iwatts);
      }
      if (t.contains("pulses")) {
        EXPECT_EQ(V(r.pulse[0]), t["pulses"][0].toInt()) << i;
        EXPECT_EQ(V(r.pulse[1]), t["pulses"][1].toInt()) << i;
      }
    }
  }

  // Matches a whole status text, not part of one, among those gathered since the list was last
  // cleared.
  bool Said(const std::string& text) const {
    return std::find(statusTexts.begin(), statusTexts.end(), text) != statusTexts.end();
  }

  QTemporaryDir dir;
  QString truthPath;
  QProcess sim;
  // The engine keeps a pointer to this object, so it is declared first and outlives the engine.
  TObject owner;
  std::unique_ptr<TPacketQueue> engine;
  // The engine's callbacks write to the members from here down. They would be destroyed before the
  // engine, so TearDown resets the engine explicitly.
  std::vector<std::string> statusTexts;
  std::vector<std::string> timeTexts;
  std::vector<uint8_t> packetTypes;
  std::vector<TDownloaded> downloaded;
  int completes = 0, failures = 0;
};

TEST_F(SimEndToEnd, FindsTheLoggerAndItsSetupEqualsTheTruth) {
  // The options differ from one another in kind: text with a space, a six-digit number, a flag.
  // Each should come back through the link as the truth file states it.
  StartSim({"--not-logging", "--baud", "0", "--records", "7", "--serial", "987654", "--survey-name",
            "Plant room", "--period", "1800", "--single-phase"});
  Connect();
  const auto found = std::find(statusTexts.begin(), statusTexts.end(), "Logger Found ...");
  const auto established = std::find(statusTexts.begin(), statusTexts.end(),
                                     "Link Established - Setup Information Received");
  ASSERT_NE(found, statusTexts.end());
  ASSERT_NE(established, statusTexts.end());
  // Compares positions in the list, so the "found" text has to precede the "established" one.
  EXPECT_LT(found, established);

  const QJsonObject t = Truth();
  const TLatestPackets& lp = engine->LatestPacket();
  EXPECT_EQ(V(lp.BoxInfo.model_number), t["box"]["model_number"].toInt());
  EXPECT_EQ(V(lp.BoxInfo.serial_number), t["box"]["serial_number"].toDouble());
  EXPECT_EQ(V(lp.BoxInfo.version_major), t["box"]["version_major"].toInt());
  EXPECT_EQ(V(lp.BoxInfo.version_minor), t["box"]["version_minor"].toInt());
  EXPECT_EQ(V(lp.LoggerStatus.data_count), t["status"]["data_count"].toInt());

  const TOTAL_SETUP_TYPE& ts = engine->TotalSetup();
  const QJsonObject setup = t["setup"].toObject();
  const SETUP_TYPE p = ts.params;
  // Pairing each JSON key with the received value lets one loop check them all and name the key
  // that differs.
  const struct {
    const char* key;
    uint16_t got;
  } flags[] = {{"measurement", p.measurement},
               {"total_watts", p.total_watts},
               {"total_iwatts", p.total_iwatts},
               {"total_lagging_iwatts", p.total_lagging_iwatts},
               {"total_VA", p.total_VA},
               {"ct_amps", p.ct_amps},
               {"ct_watts", p.ct_watts},
               {"ct_iwatts", p.ct_iwatts},
               {"ct_lagging_iwatts", p.ct_lagging_iwatts},
               {"pulses", p.pulses},
               {"volts", p.volts},
               {"frequency", p.frequency}};
  for (const auto& f : flags)
    EXPECT_EQ(f.got, setup[f.key].toInt()) << f.key;
  EXPECT_EQ(FixedCharsToString(ts.survey_name), setup["survey_name"].toString().toStdString());
  EXPECT_EQ(FixedCharsToString(ts.setup_name), setup["setup_name"].toString().toStdString());
  EXPECT_EQ(V(ts.scale_factor_ct), setup["ct_scale"].toDouble());
  EXPECT_EQ(V(ts.scale_factor_volts), setup["volts_scale"].toDouble());
  EXPECT_EQ(V(ts.pulse.scale[0]), setup["pulse_units"][0]["scale"].toDouble());
  EXPECT_EQ(V(ts.schedule.period), t["schedule"]["period"].toDouble());
  EXPECT_EQ(V(ts.schedule.sample_int), t["schedule"]["sample_int"].toDouble());
  EXPECT_EQ(V(ts.schedule.start_time), t["schedule"]["start_time"].toDouble());
  // Checks against a fixed constant as well, so the effect of --single-phase is tested without
  // relying on the truth file.
  EXPECT_EQ(V(ts.params.measurement), ONE_PHASE);
  // Line counts reach the file within a second.
  EXPECT_TRUE(WaitFor([&] { return Truth()["line"]["connections"].toInt() == 1; }, 5000));
}

TEST_F(SimEndToEnd, RealtimePollingAlternatesAndLiveReadingsArrive) {
  StartSim({"--baud", "9600", "--single-phase"});
  Connect();
  packetTypes.clear();
  engine->GoRealtime();
  std::vector<uint8_t> polled;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Rebuilt from the whole list on each pass, leaving out other packet types. Nine replies
        // make three rounds of three.
        polled.clear();
        for (uint8_t t : packetTypes)
          if (t == ptStatusReply || t == ptTimeReply || t == ptLastReadingReply)
            polled.push_back(t);
        return polled.size() >= 9;
      },
      20000));
  // Status and time, then the last reading, again and again.
  const auto first = std::find(polled.begin(), polled.end(), ptStatusReply);
  // The list was cleared at an arbitrary point in the cycle, so up to two replies may precede the
  // first status: time, last reading, status gives index 2. If no status came at all, find returns
  // the end and this fails.
  ASSERT_LE(first - polled.begin(), 2);
  // Stops before an incomplete round. With nine replies and the first status at index 2, the
  // rounds at 2 and 5 are checked and the lone reply at 8 is left out.
  for (auto it = first; it + 2 < polled.end(); it += 3) {
    EXPECT_EQ(it[0], ptStatusReply);
    EXPECT_EQ(it[1], ptTimeReply);
    EXPECT_EQ(it[2], ptLastReadingReply);
  }
  // LatestPacket is updated as packets arrive; a copy keeps the checks below on one reading.
  const FULL_VAL_TYPE r = engine->LatestPacket().LoggerReading;
  EXPECT_EQ(V(r.readings[0].flag), 0);
  EXPECT_NE(V(r.readings[1].flag), 0) << "single phase: no reading on L2";
  EXPECT_GT(V(r.volts), 200.f);
  EXPECT_GT(V(r.readings[0].amps), 0.f);
}

TEST_F(SimEndToEnd, SetLoggerTimeSetsTheSimulatorsClock) {
  StartSim({"--baud", "0", "--clock-offset", "-7200"});
  Connect();
  engine->GoRealtime();
  ASSERT_TRUE(WaitFor([&] { return !timeTexts.empty(); }, 10000));
  EXPECT_NE(timeTexts[0].find("** Time Needs Correcting **"), std::string::npos) << timeTexts[0];
  // Polling is stopped before the time is set, so the wait for an empty queue below is not kept
  // going by new polls.
  engine->GoIdle();
  const TDateTime wanted = rtl::EncodeDateTime(2031, 5, 6, 7, 8, 9);
  const uint32_t secs = DateTimeToLoggerTime(wanted);
  engine->SetLoggerTime(wanted);
  ASSERT_TRUE(WaitFor([&] { return engine->Count() == 0; }, 10000));
  // An empty queue says nothing about when the simulator writes its file, so the event is waited
  // for separately.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& e : Truth()["events"].toArray())
          if (e.toObject()["command"].toString() == "SetTime") return true;
        return false;
      },
      5000));
  QJsonObject setTime;
  // No early exit here: if there were several such events, the last one is kept.
  for (const auto& e : Truth()["events"].toArray())
    if (e.toObject()["command"].toString() == "SetTime") setTime = e.toObject();
  EXPECT_EQ(setTime["time"].toDouble(), secs);
  EXPECT_TRUE(setTime["applied"].toBool());
  // The clock now runs from there: the next time reply shows it.
  packetTypes.clear();
  engine->GoRealtime();
  ASSERT_TRUE(WaitFor(
      [&] { return std::count(packetTypes.begin(), packetTypes.end(), ptTimeReply) > 0; }, 10000));
  const uint32_t now = engine->LatestPacket().ZarnTime;
  // The simulator's clock keeps running after it is set, so the reply is checked against a window
  // and not for equality.
  EXPECT_GE(now, secs);
  EXPECT_LE(now, secs + 10);
}

TEST_F(SimEndToEnd, SamplingLeftSlowedIsRestoredOnConnecting) {
  StartSim({"--baud", "0", "--period", "900", "--left-slowed"});
  Connect();
  // No download is started in this test, so the schedule command can only come from connecting.
  ASSERT_TRUE(WaitFor([&] { return !SetScheduleEvents().empty(); }, 10000));
  // Holds the slowed interval found on the logger, 30, while the command sent sets it back to 3.
  EXPECT_EQ(engine->Status().SamplingRestoredFrom, 30u);
  const QJsonArray sets = SetScheduleEvents();
  EXPECT_EQ(sets[0]["schedule"]["sample_int"].toInt(), 3);
  EXPECT_EQ(Truth()["schedule"]["sample_int"].toInt(), 3);
}

TEST_F(SimEndToEnd, UnpacedDownloadOf2000RecordsMatchesTheTruth) {
  // Every channel at once would not leave room for 2000 records in the memory.
  StartSim({"--not-logging", "--baud", "0", "--records", "2000", "--gaps", "--interruptions",
            "--seed", "21", "--channels",
            "total_watts,total_iwatts,total_VA,ct_amps,volts,frequency"});
  DownloadAndCompare(2000, 400000);
}

TEST_F(SimEndToEnd, PacedDownloadOf100RecordsMatchesTheTruth) {
  // No --channels list is given, so fields outside the one used above can take part in the
  // comparison when the truth has them.
  StartSim({"--not-logging", "--baud", "9600", "--records", "100", "--seed", "8"});
  DownloadAndCompare(100, 120000);
}

// 35 records end on a short batch; the other downloads end on a full one.
TEST_F(SimEndToEnd, SamplingIsRestoredAfterTheDownload) {
  StartSim({"--not-logging", "--baud", "0", "--records", "35", "--period", "900"});
  DownloadAndCompare(35, 60000);
  ASSERT_TRUE(WaitFor([&] { return SetScheduleEvents().size() >= 2; }, 10000));
  const QJsonArray sets = SetScheduleEvents();
  // Exactly two commands, one to slow and one to restore: a third would mean the schedule was sent
  // again. Asserting it also keeps the indexing below in range.
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[0]["schedule"]["sample_int"].toInt(), 30) << "900 s period slowed to 30 s";
  EXPECT_EQ(sets[1]["schedule"]["sample_int"].toInt(), 3) << "and restored";
  EXPECT_EQ(Truth()["schedule"]["sample_int"].toInt(), 3);
}

TEST_F(SimEndToEnd, DownloadThroughAFaultyLineDeliversEveryRecordOnce) {
  StartSim({"--not-logging", "--baud", "0", "--records", "500", "--seed", "5", "--drop", "0.02",
            "--corrupt", "0.01", "--repeat", "0.01"});
  // The comparison of count and order is what shows that lost frames were recovered and repeated
  // ones did not add records.
  DownloadAndCompare(500, 300000);
  const QJsonObject line = Truth()["line"].toObject();
  // Without these three checks the test could pass on a line where no fault had occurred.
  EXPECT_GT(line["dropped"].toInt(), 0);
  EXPECT_GT(line["corrupted"].toInt(), 0);
  EXPECT_GT(line["repeated"].toInt(), 0);
}

TEST_F(SimEndToEnd, LoggerNumberingItsFramesFromZeroIsFound) {
  // Its first reply after the greeting carries ID 0, the engine's ReceiveID
  // after Start.
  StartSim({"--baud", "0", "--first-id", "0", "--records", "3"});
  Connect();
  // The rest of the test reads values carried by the replies, to show that the frame with ID 0 was
  // taken in and not just that the link came up.
  EXPECT_TRUE(Said("Logger Found ..."));
  EXPECT_EQ(V(engine->LatestPacket().BoxInfo.model_number), 5000);
  EXPECT_EQ(V(engine->LatestPacket().LoggerStatus.data_count), 3);
}

TEST_F(SimEndToEnd, Model3000TimesOutWhen5000IsRequired) {
  StartSim({"--baud", "0", "--model", "3000"});
  engine->SetModelRequired(5000);
  engine->Start();
  ASSERT_TRUE(WaitFor([&] { return engine->Status().TimedOut; }, 20000));
  // The logger did answer and its model was stored, so the timeout comes from the mismatch and not
  // from silence.
  EXPECT_EQ(V(engine->LatestPacket().BoxInfo.model_number), 3000);
  EXPECT_FALSE(engine->Active());
  EXPECT_TRUE(Said("** Logger Not Found **"));
  EXPECT_FALSE(Said("Logger Found ..."));
}

TEST_F(SimEndToEnd, SilentLoggerIsNotFound) {
  StartSim({"--baud", "9600", "--silent"});
  engine->Start();
  ASSERT_TRUE(WaitFor([&] { return engine->Status().TimedOut; }, 20000));
  EXPECT_TRUE(Said("** Logger Not Found **"));
  // Stays 0 because no box information was received.
  EXPECT_EQ(V(engine->LatestPacket().BoxInfo.model_number), 0);
}

TEST_F(SimEndToEnd, ServesASecondConnectionAfterThePortIsClosed) {
  StartSim({"--baud", "0", "--records", "3"});
  Connect();
  // make_unique below builds the new engine before the assignment destroys the old one, so the old
  // one has to let go of the port here.
  engine->Stop();
  engine = std::make_unique<TPacketQueue>(&owner, std::make_unique<TQtSerialPort>());
  engine->SetComNumber(kComNumber);
  // Removes the first connection's texts, so that Said can only match the second.
  statusTexts.clear();
  engine->OnPacketStatus = [this](TObject*, const std::string& s) { statusTexts.push_back(s); };
  Connect();
  EXPECT_TRUE(Said("Logger Found ..."));
  EXPECT_EQ(Truth()["line"]["connections"].toInt(), 2);
}

// A PC program killed while connected leaves its line settings and its
// exclusive hold on the terminal: the simulator puts them back when the
// terminal is let go, so the next program connects as the first did.
TEST_F(SimEndToEnd, ServesTheNextConnectionAfterAKilledProgram) {
  StartSim({"--baud", "0", "--records", "3"});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The override exists only in this process, so the child gets the real device path through its
    // environment and maps it again itself.
    env.insert("ZARN_SIM_CLIENT_PORT", QString::fromStdString(DevicePathForComNumber(kComNumber)));
    client.setProcessEnvironment(env);
    // Runs this same test binary again, narrowed to the one disabled test that acts as the client.
    client.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=SimClient.DISABLED_ConnectsAndWaitsToBeKilled",
                  "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(client.waitForStarted(5000));
    // Each read takes the output gathered since the last one. The child prints the word only once
    // its link is active, so it is killed while connected.
    ASSERT_TRUE(
        WaitFor([&] { return client.readAllStandardOutput().contains("connected"); }, 20000))
        << "the program to be killed did not connect";
    client.terminate();  // SIGTERM, and it has no handler for it
    ASSERT_TRUE(client.waitForFinished(5000));
    // Qt reports death by a signal as CrashExit, which confirms that the client did not end in an
    // orderly way.
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
  }
  // StartSim built this engine but it has not been started until now, so it did not hold the
  // terminal during the two rounds. Its connection is the third, after one per round.
  engine->Start();
  ASSERT_TRUE(engine->Status().CommsRunning) << "the terminal opens again";
  ASSERT_TRUE(WaitFor([&] { return engine->Active() || engine->Status().TimedOut; }, 20000));
  EXPECT_TRUE(engine->Active());
  // Line counts reach the truth file within a second.
  EXPECT_TRUE(WaitFor([&] { return Truth()["line"]["connections"].toInt() == 3; }, 5000));
}

// The program that the test above kills: connects to the simulator through
// the real serial port and link engine, then waits.
TEST(SimClient, DISABLED_ConnectsAndWaitsToBeKilled) {
  const QByteArray port = qgetenv("ZARN_SIM_CLIENT_PORT");
  ASSERT_FALSE(port.isEmpty());
  SetComPortOverride(kComNumber, port.toStdString());
  TObject owner;
  TPacketQueue engine(&owner, std::make_unique<TQtSerialPort>());
  engine.SetComNumber(kComNumber);
  engine.Start();
  ASSERT_TRUE(engine.Status().CommsRunning);
  ASSERT_TRUE(WaitFor([&] { return engine.Active() || engine.Status().TimedOut; }, 20000));
  ASSERT_TRUE(engine.Active());
  // Keeps polling traffic on the line, so the kill comes during an exchange and not on an idle
  // link.
  engine.GoRealtime();
  std::printf("connected\n");
  // Output to a pipe is buffered in blocks, so without the flush the parent would not see the word
  // in time.
  std::fflush(stdout);
  // The condition never holds, so this keeps the event loop and the link running until the kill,
  // and ends by itself after 60 seconds if none comes.
  WaitFor([] { return false; }, 60000);
}

// The program itself: its terminal and link, and a clean end on SIGTERM.
TEST(SimProgram, EndsOnSigtermWithItsTruthWrittenAndItsLinkRemoved) {
  QTemporaryDir dir;
  const QString link = dir.filePath("logger");
  const QString truth = dir.filePath("truth.json");
  QProcess sim;
  sim.start(ZARN_SIM_BINARY, {"--link", link, "--truth", truth, "--records", "4"});
  ASSERT_TRUE(sim.waitForStarted(5000));
  // The first line of output is the terminal's path, which the symbolic link has to point to.
  ASSERT_TRUE(WaitFor([&] { return sim.canReadLine(); }, 5000));
  const QString pty = QString::fromUtf8(sim.readLine().trimmed());
  EXPECT_EQ(QFile::symLinkTarget(link), pty);
  sim.terminate();
  ASSERT_TRUE(sim.waitForFinished(5000));
  // NormalExit means that the program handled SIGTERM and returned by itself; the signal's default
  // action would show as CrashExit.
  EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(link));
  QFile f(truth);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object()["records"].toArray().size(), 4);
}

TEST(SimProgram, RefusesBadOptionsAndANonLinkInTheWay) {
  QProcess bad;
  bad.start(ZARN_SIM_BINARY, {"--drop", "2"});
  ASSERT_TRUE(bad.waitForFinished(5000));
  // A bad option makes the program end by itself with code 2 and name the option on standard
  // error.
  EXPECT_EQ(bad.exitCode(), 2);
  EXPECT_TRUE(bad.readAllStandardError().contains("bad value for --drop"));

  QTemporaryDir dir;
  // An ordinary file placed where the link should go. The program has to refuse, without deleting
  // or replacing it.
  const QString file = dir.filePath("precious");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("keep me");
  // Closing flushes the text to disk before the simulator starts, so the later read compares
  // against a complete file.
  f.close();
  QProcess sim;
  sim.start(ZARN_SIM_BINARY, {"--link", file});
  ASSERT_TRUE(sim.waitForFinished(5000));
  EXPECT_NE(sim.exitCode(), 0);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "keep me");
}

}  // namespace
