/*
 * Checks the JSON account of a simulated logger against the logger itself. Two tests build a
 * TSimPc with unpaced options, take sim::TruthJson from its device and read the text back through
 * Parse; the first also sends two commands and runs the virtual clock before taking it. Record
 * rows are compared with the device's own list, not with fixed numbers. The last test needs no
 * device and exercises the atomic file write alone.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "SimPc.h"
#include "SimTruth.h"

using namespace simtest;

namespace {

// EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. Bad text
// records a failure and gives an empty object, so the caller's lookups find undefined values.
QJsonObject Parse(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  return doc.object();
}

TEST(SimTruth, HoldsBoxSetupRecordsAndWhatThePcDid) {
  sim::TSimOptions o = Unpaced();
  o.Records = 40;
  // Must give at least one timestamp record with this seed, or the sawStamp check fails.
  o.Interruptions = true;
  o.Seed = 4;
  o.SurveyName = "Caf\xE9 main board";  // Windows-1252
  TSimPc pc(o);
  SCHEDULE_TYPE sched = pc.Device.Logger().Schedule();
  sched.sample_int = 30;
  // Comes after the edit, so the checksum covers the new sample_int.
  SetRecordChecksum(sched);
  pc.Send(ptSetSchedule, Bytes(sched), 2);
  pc.Send(ptSetTime, Bytes(uint32_t{1700000000}), 3);
  pc.Run(100000);

  const QJsonObject t = Parse(sim::TruthJson(pc.Device, pc.NowUs));
  EXPECT_EQ(t["box"]["model_number"].toInt(), 5000);
  EXPECT_EQ(t["box"]["serial_text"].toString(), "1234/56");
  EXPECT_EQ(t["setup"]["survey_name"].toString(), QString::fromUtf8("Caf\u00e9 main board"));
  EXPECT_EQ(t["schedule"]["sample_int"].toInt(), 30);

  const QJsonArray events = t["events"].toArray();
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0]["command"].toString(), "SetSchedule");
  EXPECT_EQ(events[0]["schedule"]["sample_int"].toInt(), 30);
  EXPECT_EQ(events[1]["command"].toString(), "SetTime");
  EXPECT_EQ(events[1]["time"].toDouble(), 1700000000.0);
  EXPECT_TRUE(events[1]["applied"].toBool());

  // Every record in the logger's order, values exact to the bit as singles.
  const auto& records = pc.Device.Logger().Records();
  const QJsonArray rows = t["records"].toArray();
  // Fatal on a mismatch, because the loop uses the row number to index records.
  ASSERT_EQ(rows.size(), static_cast<int>(records.size()));
  bool sawStamp = false;
  for (int i = 0; i < rows.size(); ++i) {
    const QJsonObject row = rows[i].toObject();
    const sim::TSimRecord& r = records[static_cast<size_t>(i)];
    if (r.isTimeStamp) {
      sawStamp = true;
      EXPECT_EQ(row["type"].toString(), "timestamp");
      EXPECT_EQ(row["off_time"].toDouble(), V(r.stamp.off_time));
      EXPECT_EQ(row["on_time"].toDouble(), V(r.stamp.on_time));
      continue;
    }
    EXPECT_EQ(row["type"].toString(), "reading");
    EXPECT_EQ(row["time_tag"].toDouble(), V(r.reading.time_tag));
    // Narrowed to float before comparing: 0.1f widens to 0.100000001490116, so a row holding 0.1
    // would differ as a double yet is the same single. V hands EXPECT_EQ a copy instead of a
    // reference into the record.
    EXPECT_EQ(static_cast<float>(row["total_watts"].toDouble()), V(r.reading.total_watts));
    EXPECT_EQ(static_cast<float>(row["ct_amps"][2].toDouble()), V(r.reading.readings[2].amps));
    EXPECT_EQ(static_cast<float>(row["frequency"].toDouble()), V(r.reading.freq));
    EXPECT_EQ(row["pulses"][0].toInt(), V(r.reading.pulse[0]));
  }
  EXPECT_TRUE(sawStamp);
  EXPECT_EQ(t["status"]["data_count"].toInt(), 40);
  EXPECT_EQ(t["line"]["frames_received"].toInt(), 2);
}

TEST(SimTruth, OnlyRecordedChannelsAppear) {
  sim::TSimOptions o = Unpaced();
  o.Records = 2;
  ASSERT_EQ(sim::ParseSimOptions({"--channels", "ct_watts,pulses"}, o), "");
  TSimPc pc(o);
  const QJsonObject row = Parse(sim::TruthJson(pc.Device, pc.NowUs))["records"][0].toObject();
  // keys() returns the names sorted, so the expected list must be alphabetical. time_tag and type
  // appear although --channels did not name them.
  EXPECT_EQ(row.keys(), (QStringList{"ct_watts", "pulses", "time_tag", "type"}));
}

TEST(SimTruth, FileIsReplacedWholeAndNoTemporaryRemains) {
  const std::string path = testing::TempDir() + "sim_truth_test.json";
  ASSERT_TRUE(sim::WriteFileAtomically(path, "{\"a\":1}\n"));
  ASSERT_TRUE(sim::WriteFileAtomically(path, "{\"b\":2}\n"));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"b\":2}\n");
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  std::remove(path.c_str());
  EXPECT_FALSE(sim::WriteFileAtomically("/nonexistent-dir/truth.json", "x"));
}

}  // namespace
