// Loading SDF files made by a small writer of the dBase layout: the setup
// spread over records, chosen fields, placement by time, the messages, and
// damaged files that must end in a clear error and never in a bad read.

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "FileStore.h"
#include "LoggerFixture.h"

namespace {

// Builds small SDF files in SdfWriter, writes them to a scratch path, loads them through the
// fixture's logger and checks the columns, rows and messages that result. A test sets the fields
// first, because R() and with it the cut of the setup and the padding of data records follow from
// them. It may then overrule the record count or header length so that the file contradicts
// itself. Load lets an exception end the test, while ErrorOf turns it into text to compare.
std::string I32(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string F32(float v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string U16(uint16_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 2);
}

// An SDF table: fields, a setup with its period, and data record bodies.
struct SdfWriter {
  struct Field {
    std::string name;
    int length;
  };
  std::vector<Field> fields;
  uint32_t period = 1800;
  // Written as the length word and not tied to the real setup size, so a test can make the two
  // disagree.
  uint16_t setupLength = 375;
  std::vector<std::string> bodies;       // data records, each cut or padded to R
  std::optional<int32_t> recordCount;    // default: setup records + data records
  std::optional<uint16_t> headerLength;  // default: 32 + 32 per field + 1

  size_t R() const {
    size_t r = 0;
    for (const Field& f : fields)
      r += static_cast<size_t>(f.length);
    return r;
  }
  // The setup's length word and record, cut into record bodies.
  std::vector<std::string> SetupBodies() const {
    TOTAL_SETUP_TYPE ts{};
    ts.schedule.period = period;
    StringToFixedChars("SDF survey", ts.survey_name);
    const std::string setup = U16(setupLength) + RecordBytes(ts);
    std::vector<std::string> out;
    const size_t r = R();
    for (size_t at = 0; at < setup.size(); at += r) {
      std::string body = setup.substr(at, r);
      // With R = 100 the 377 bytes of length word and setup give pieces of 100, 100, 100 and 77;
      // the last is filled with 23 zeros so that the next record starts on a record boundary.
      body.resize(r, '\0');
      out.push_back(body);
      // With R = 0 the position never moves forward and the loop would not end, so a single empty
      // body is left.
      if (r == 0) break;
    }
    return out;
  }
  std::string Bytes() const {
    const std::vector<std::string> setup = SetupBodies();
    // Bytes not set below stay zero, among them the header's record length, so R has to be worked
    // out from the field descriptors.
    std::string out(32, '\0');
    out[0] = 0x03;
    const int32_t count =
        recordCount ? *recordCount : static_cast<int32_t>(setup.size() + bodies.size());
    std::memcpy(&out[4], &count, 4);
    const uint16_t hl =
        headerLength ? *headerLength : static_cast<uint16_t>(32 + 32 * fields.size() + 1);
    std::memcpy(&out[8], &hl, 2);
    for (const Field& f : fields) {
      std::string d(32, '\0');
      std::memcpy(&d[0], f.name.data(), std::min<size_t>(f.name.size(), 11));
      d[11] = f.name == "TYPE" ? 'C' : 'N';
      d[16] = static_cast<char>(f.length);
      out += d;
    }
    out += '\x0D';
    for (const std::string& b : setup)
      out += ' ' + b;
    for (std::string b : bodies) {
      // Cuts as well as pads: a 13 byte Row() body gains zeros where NOTES fields follow and loses
      // its tail where a damage case shrinks the record.
      b.resize(R(), '\0');
      out += ' ' + b;
    }
    return out;
  }
};

class SdfTest : public LoggerTest {
 protected:
  std::string path = ::testing::TempDir() + "FSdf" + std::to_string(getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sdf";
  ~SdfTest() override { std::remove(path.c_str()); }

  void Write(const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Load(const SdfWriter& w) {
    Write(w.Bytes());
    logger->LoadSDFFile(path);
  }
  // Only Exception is caught, so another thrown type fails the test. A load that succeeds gives a
  // text that matches none of the expected messages.
  std::string ErrorOf(const SdfWriter& w) {
    Write(w.Bytes());
    try {
      logger->LoadSDFFile(path);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }
  // The four fields most tests use: R = 13.
  static SdfWriter Basic() {
    SdfWriter w;
    w.fields = {{"TYPE", 1}, {"TIME", 4}, {"TOTW", 4}, {"CTRI", 4}};
    return w;
  }
  static std::string Row(char type, uint32_t time, float watts, float amps) {
    return std::string(1, type) + I32(static_cast<int32_t>(time)) + F32(watts) + F32(amps);
  }
};

// A record's time marks the end of its period: 10:30 with a period of 1800 seconds makes the data
// start at 10:00 and lands in row 0. TOTW is scaled by 0.001, so 1500 reads as 1.5 kW, while CTRI
// keeps its 12.5.
TEST_F(SdfTest, LoadsColumnsScalesAndPlacesRowsByTime) {
  SdfWriter w = Basic();
  w.fields[2].name = "totw";  // names are matched in upper case
  w.bodies = {Row('D', LT(2026, 3, 14, 10, 30, 0), 1500, 12.5f),
              Row('F', LT(2026, 3, 14, 11, 0, 0), 250, 3)};
  Load(w);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Type", "Time", "Tot kW", "Amps (L1)"}));
  const TLDColumn* kw = Data().GetCol(2);
  EXPECT_EQ(kw->DataType(), lvtSingle);
  EXPECT_EQ(kw->EnergyUnit(), eukW);
  EXPECT_EQ(kw->Flags(), "Gp.0");
  EXPECT_EQ(Data().GetCol(1)->DataType(), lvtInteger);
  EXPECT_FALSE(Data().GetCol(1)->Graphable());
  EXPECT_EQ(Data().GetCol(3)->SumType(), stAverage);

  EXPECT_DOUBLE_EQ(Data().PeriodLen(), 1800.0 / 86400);
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 10, 0));
  EXPECT_EQ(Data().LoggedDataType(), ldt_Zarn3000_5000);
  ASSERT_EQ(Data().RowCount(), 2);
  EXPECT_EQ(Mark(0), "D");
  EXPECT_EQ(Mark(1), "F");  // copied as the file holds it
  EXPECT_EQ(Data().GetLDataFloat(2, 0), 1.5);
  EXPECT_EQ(Data().GetLDataFloat(3, 0), 12.5);
  EXPECT_EQ(Data().GetLDataFloat(2, 1), 0.25);
  EXPECT_EQ(static_cast<uint32_t>(Data().GetLDataAsInteger(1, 1)), LT(2026, 3, 14, 11, 0, 0));
}

// The setup's 377 bytes fill one record exactly at R = 377 and 29 at R = 13, and leave 11 spare
// bytes at 388. Skipping one record too many or too few would shift the data rows and change the
// row count.
TEST_F(SdfTest, TheSetupSpansAsManyRecordsAsItsBodiesNeed) {
  struct Case {
    int unknownLength;  // an unknown field pads the body to R
    size_t R;
    size_t setupRecords;
  };
  for (const Case& k :
       {Case{87, 100, 4}, Case{255 + 109, 377, 1}, Case{255 + 120, 388, 1}, Case{0, 13, 29}}) {
    SdfWriter w = Basic();
    int left = k.unknownLength;
    while (left > 0) {
      const int len = std::min(left, 255);
      w.fields.push_back({"NOTES", len});
      left -= len;
    }
    ASSERT_EQ(w.R(), k.R);
    ASSERT_EQ(w.SetupBodies().size(), k.setupRecords);
    w.bodies = {Row('D', LT(2026, 3, 14, 10, 30, 0), 1000, 1),
                Row('D', LT(2026, 3, 14, 11, 0, 0), 2000, 2)};
    Load(w);
    ASSERT_EQ(Data().RowCount(), 2) << "R = " << k.R;
    EXPECT_EQ(Data().GetLDataFloat(2, 1), 2.0) << "R = " << k.R;
    EXPECT_EQ(Data().ColCount(), 4);
  }
}

// CTRV starts at 1 + 3 + 4 + 2 = 10 in the body, which comes out right only if REMARK and X count
// towards the offset although they get no column.
TEST_F(SdfTest, UnknownFieldsBetweenKnownOnesArePassedOverByTheirLength) {
  SdfWriter w;
  w.fields = {{"TYPE", 1}, {"REMARK", 3}, {"TIME", 4}, {"X", 2}, {"CTRV", 4}};
  w.bodies = {"D" + std::string("abc") + I32(static_cast<int32_t>(LT(2026, 3, 14, 10, 30, 0))) +
              "zz" + F32(231.5f)};
  Load(w);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Type", "Time", "Volts (L1)"}));
  ASSERT_EQ(Data().RowCount(), 1);
  EXPECT_EQ(Data().GetLDataFloat(2, 0), 231.5);
}

// The header's count covers setup and data together, so 29 leaves 0 data records here. A count
// below the setup's own, such as -5, must also give no rows.
TEST_F(SdfTest, ARecordCountOfOnlyTheSetupGivesNoRows) {
  SdfWriter w = Basic();
  w.recordCount = static_cast<int32_t>(w.SetupBodies().size());
  w.bodies = {Row('D', LT(2026, 3, 14, 10, 30, 0), 1000, 1)};  // beyond the count: not read
  Load(w);
  EXPECT_EQ(Data().RowCount(), 0);
  EXPECT_EQ(Data().ColCount(), 4);
  w.recordCount = -5;
  Load(w);
  EXPECT_EQ(Data().RowCount(), 0);
}

// The earliest time sets the start even when it comes last in the file: 10:00 less half an hour is
// 9:30. The 10:30 records share row 1, where E replaces the mark, power and current of D.
TEST_F(SdfTest, TheLaterOfTwoRecordsWithTheSameTimeFillsTheRow) {
  SdfWriter w = Basic();
  w.bodies = {Row('D', LT(2026, 3, 14, 10, 30, 0), 1000, 1),
              Row('E', LT(2026, 3, 14, 10, 30, 0), 4000, 9),
              Row('D', LT(2026, 3, 14, 10, 0, 0), 500, 1)};  // out of order
  Load(w);
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 9, 30));
  ASSERT_EQ(Data().RowCount(), 2);
  EXPECT_EQ(Data().GetLDataFloat(2, 0), 0.5);
  EXPECT_EQ(Mark(1), "E");
  EXPECT_EQ(Data().GetLDataFloat(2, 1), 4.0);
  EXPECT_EQ(Data().GetLDataFloat(3, 1), 9.0);
}

// The noon record covers 11:30 to 12:00, three half hours after the start, so it is row 3. Rows 1
// and 2 count in RowCount() but hold no record.
TEST_F(SdfTest, HalfHourRecordsAtHalfPastTenAndNoonLeaveAGapBetween) {
  SdfWriter w = Basic();
  w.bodies = {Row('D', LT(2026, 3, 14, 10, 30, 0), 1000, 1),
              Row('D', LT(2026, 3, 14, 12, 0, 0), 2000, 2)};
  Load(w);
  EXPECT_DOUBLE_EQ(Data().StartDateTime(), DT(2026, 3, 14, 10, 0));
  EXPECT_EQ(Data().RowCount(), 4);
  EXPECT_TRUE(Data().RowExists(0));
  EXPECT_FALSE(Data().RowExists(1));
  EXPECT_FALSE(Data().RowExists(2));
  EXPECT_TRUE(Data().RowExists(3));
  EXPECT_EQ(Data().GetLDataFloat(2, 3), 2.0);
}

// Repeated names get a column each, field i in column 1 + i after TIME. Even i is TOTW and odd i
// is CTRI, so 1002 becomes 1.002 while 1003 stays as it is.
TEST_F(SdfTest, MoreKnownFieldsThanUsualEachKeepTheirOwnScale) {
  SdfWriter w;
  w.fields = {{"TIME", 4}};
  std::string body = I32(static_cast<int32_t>(LT(2026, 3, 14, 10, 30, 0)));
  for (int i = 0; i < 40; ++i) {
    w.fields.push_back({i % 2 ? "CTRI" : "TOTW", 4});
    body += F32(1000.0f + i);
  }
  w.bodies = {body};
  Load(w);
  ASSERT_EQ(Data().ColCount(), 41);
  for (int i = 0; i < 40; ++i) {
    const double raw = 1000.0 + i;
    EXPECT_FLOAT_EQ(static_cast<float>(Data().GetLDataFloat(1 + i, 0)),
                    static_cast<float>(i % 2 ? raw : raw * 0.001))
        << i;
  }
}

TEST_F(SdfTest, AMissingFileIsReportedAndTheDataLeftAlone) {
  Data().Columns().Add("Kept", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  logger->LoadSDFFile(path + ".absent");
  EXPECT_EQ(messages.shown, (std::vector<std::string>{"File Not Found: " + path + ".absent"}));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Kept"}));
}

TEST_F(SdfTest, InvalidFilesGiveTheirMessages) {
  SdfWriter noTime = Basic();
  noTime.fields[1].name = "TIMES";
  EXPECT_EQ(ErrorOf(noTime), "Invalid SDF File! (No \"Time\" field)");
  // The columns are built before the missing TIME is reported, so those of the other fields stay.
  // TIMES is an unknown name and gets none.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Type", "Tot kW", "Amps (L1)"}));
  EXPECT_EQ(Data().RowCount(), 0);

  SdfWriter badSetup = Basic();
  badSetup.setupLength = 374;
  EXPECT_EQ(ErrorOf(badSetup), "Invalid SDF File!");

  // 86400 divided by 7 leaves 6, 0 cannot divide, and 86401 is longer than a day; the default 1800
  // passes because it fits 48 times.
  for (uint32_t period : {7u, 0u, 86401u}) {
    SdfWriter p = Basic();
    p.period = period;
    EXPECT_EQ(ErrorOf(p), "Period Length not exactly divisible into day! - " +
                              std::to_string(period) + " seconds");
  }
}

TEST_F(SdfTest, DamagedLayoutsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SdfWriter&)> damage;
    std::string message;
  };
  const std::string noTime = "Invalid SDF File! (No \"Time\" field)";
  const std::string invalid = "Invalid SDF File!";
  const std::string shortFile = "Read beyond end of file";
  // The undamaged file has 161 + 31 * 14 = 595 bytes. Header lengths 0 and 31 end before the first
  // descriptor, so no TIME is found, while 64032 = 32 + 2000 * 32 asks for descriptors far past
  // the end.
  const Case cases[] = {
      {"header length 0", [](SdfWriter& w) { w.headerLength = 0; }, noTime},
      {"header length 31", [](SdfWriter& w) { w.headerLength = 31; }, noTime},
      {"header length claims 2000 fields", [](SdfWriter& w) { w.headerLength = 64032; }, shortFile},
      {"record length 0",
       [](SdfWriter& w) {
         w.fields = {{"TIME", 0}};
       },
       invalid},
      {"record length 1",
       [](SdfWriter& w) {
         w.fields = {{"TIME", 1}};
       },
       invalid},
      {"fields longer than the record",
       [](SdfWriter& w) {
         w.fields = {{"TYPE", 0}, {"TIME", 2}, {"TOTW", 2}, {"CTRI", 4}};
       },
       invalid},
      {"huge record count", [](SdfWriter& w) { w.recordCount = INT32_MAX; }, shortFile},
      {"one record more than the file holds",
       [](SdfWriter& w) { w.recordCount = static_cast<int32_t>(w.SetupBodies().size() + 3); },
       shortFile},
  };
  for (const Case& k : cases) {
    SdfWriter w = Basic();
    w.bodies = {Row('D', LT(2026, 3, 14, 10, 30, 0), 1000, 1),
                Row('D', LT(2026, 3, 14, 11, 0, 0), 1000, 1)};
    k.damage(w);
    EXPECT_EQ(ErrorOf(w), k.message) << k.what;
    // In the last case 32 records are claimed and 31 are there, so two whole rows come before the
    // end is hit, and even these must not remain.
    EXPECT_EQ(Data().RowCount(), 0) << k.what;  // no half-read rows
  }
}

TEST_F(SdfTest, EveryCutAndScrambledFileEndsInDataOrAClearError) {
  SdfWriter w = Basic();
  w.fields.push_back({"NOTES", 20});  // R = 33
  for (int i = 0; i < 4; ++i)
    w.bodies.push_back(Row('D', LT(2026, 3, 14, 10, 30 * (i + 1), 0), 100.0f * i, 1));
  const std::string good = w.Bytes();
  // A load that works is accepted too, since a changed byte inside a reading still leaves a valid
  // file.
  auto loadEndsWell = [&](const std::string& bytes, const std::string& what) {
    Write(bytes);
    try {
      logger->LoadSDFFile(path);
    } catch (const EInvalidFile&) {
    } catch (const EInOutError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": unexpected " << e.what();
    }
  };
  for (size_t n = 0; n < good.size(); ++n)
    loadEndsWell(good.substr(0, n), "cut at " + std::to_string(n));
  // The fixed seed gives the same 300 files on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      // Mostly the header and descriptors, where the layout lives.
      const size_t at = rng() % 4 ? rng() % 200 : rng() % bytes.size();
      // Three in four changes fall in the first 200 bytes: the 193 byte header, the first record's
      // flag and the start of the setup with its length word.
      bytes[at % bytes.size()] = static_cast<char>(rng());
    }
    loadEndsWell(bytes, "round " + std::to_string(round));
  }
  // The intact file still loads in full afterwards.
  loadEndsWell(good, "intact");
  // The same logger went through the failed loads before this, so four rows show that they left
  // nothing behind to spoil the next load.
  EXPECT_EQ(Data().RowCount(), 4);
}

}  // namespace
