// The Orvex data stream: exact layout, round trips through memory and real
// files, the reader's corrections and messages, and damaged input.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileStore.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The tests build Orvex streams by hand from small record helpers and compare them with what
// TLogData writes, or change saved bytes and watch what the reader does. Save and Load pass
// surveys through memory, while SaveToFile and LoadFromFile add the path, the messages to the user
// and the replacement of the old file. The number helpers copy values as they lie in memory, so
// the expected bytes assume a little-endian machine. DamagedStreams finally runs every cut and
// many changed bytes of one sample through the reader.
std::string I32(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string F64(double v) {
  return std::string(reinterpret_cast<const char*>(&v), 8);
}
std::string F32(float v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
// A record is one tag byte, a four-byte length and the value, so Rec(16, "Test") takes 5 + 4 = 9
// bytes. The length counts the value only.
std::string Rec(uint8_t tag, const std::string& value) {
  return std::string(1, static_cast<char>(tag)) + I32(static_cast<int32_t>(value.size())) + value;
}
// Column records open their value with a two-byte column index, which the length includes: the
// title "kW" gives a length of 4.
std::string ColRec(uint8_t tag, uint16_t index, const std::string& rest) {
  return Rec(tag, std::string(reinterpret_cast<const char*>(&index), 2) + rest);
}
std::string Byte(int b) {
  return std::string(1, static_cast<char>(b));
}
const std::string kMagic("\x02\x20\x01\x19", 4);

// Offsets in a stream as this writer lays it out.
constexpr size_t kPeriodValue = 4 + 13 + 5;
// Skips the magic, two records with 8-byte values (13 bytes each) and one with a 4-byte value (9),
// then the header of the offset record: the value starts at byte 44.
constexpr size_t kOffsetValue = 4 + 13 + 13 + 9 + 5;

// The survey is not const because saving can change it, as when an unknown source type is guessed
// from the titles.
std::string Save(TLogData& d) {
  TMemoryStream s;
  d.SaveToStream(s);
  return s.Bytes();
}

// Errors of the reader pass through to the caller, so tests can check type and message.
void Load(TLogData& d, const std::string& bytes) {
  TMemoryStream s(bytes);
  d.LoadFromStream(s);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class OrvexStreamTest : public LogDataTest {
 protected:
  // The folder carries the test's name, so tests do not share files, and it is emptied first in
  // case an earlier run left something behind.
  OrvexStreamTest() {
    FDir =
        std::filesystem::path(::testing::TempDir()) /
        ("orvex-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  ~OrvexStreamTest() override { std::filesystem::remove_all(FDir); }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }

  // One single-precision column, 30-minute periods, three rows from midnight.
  void MakeSmallSurvey(TLogData& d) {
    d.SetPeriodLen(1.0 / 48);
    d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
    d.SetStartDateTime(Day(2026, 3, 3));
    d.SetSurveyName("Test");
    d.SetLoggedDataType(ldt_Zarn3000_5000);
    d.SetLDataFloat(0, 0, 1.5);
    d.SetLDataFloat(0, 1, 2.5);
    d.SetLDataFloat(0, 2, 3.5);
  }

  // A download of every channel: hourly rows over three days, the middle
  // one without rows, with marks and metadata.
  void MakeZarnSurvey(TLogData& d) {
    d.SetPeriodLen(1.0 / 24);
    AddDownloadColumns(d);
    d.SetStartDateTime(At(2026, 3, 1, 10, 0));
    d.SetSurveyName("Boiler house");
    d.SetSourceInfo("Zarn Logger");
    d.SetLoggedDataType(ldt_Zarn3000_5000);
    d.Metadata() = {"Serial 1234/56", "Site: North"};
    const int rpd = d.ReadingsPerDay();
    const int offset = d.DataOffset();
    // With 24 rows a day and an offset of 10 this covers rows 0 to 61, and the skipped day is rows
    // 14 to 37.
    for (int r = 0; r < 3 * rpd - offset; ++r) {
      if (r >= rpd - offset && r < 2 * rpd - offset) continue;  // no rows on day 1
      d.SetLDataAsString(0, r, r % 7 == 0 ? "F" : "D");
      for (int c = 1; c < 21; ++c)
        d.SetLDataFloat(c, r, r * 0.25 + c);
      // The two integer columns get opposite signs, so swapped columns or a lost sign would show
      // in the comparison.
      d.SetLDataAsInteger(21, r, r);
      d.SetLDataAsInteger(22, r, -r);
    }
    // The virtual columns come last, after the 23 stored ones, which makes 30 in all.
    d.Columns().AddVirtuals();
  }

 private:
  std::filesystem::path FDir;
};

TEST_F(OrvexStreamTest, ASmallSurveyIsWrittenByteForByte) {
  TLogData d;
  MakeSmallSurvey(d);
  // A half-hourly day is stored as a full window of 48 rows, so 45 zero rows follow the three
  // written ones.
  std::string rows = F32(1.5f) + F32(2.5f) + F32(3.5f) + std::string(45 * 4, '\0');
  // The order of the records is part of the format: survey, then columns, then days. The day value
  // is a marker byte, row size, first row, row count, 48 row marks in six bytes, and the rows. The
  // mark byte 0x07 has bits 0 to 2 set, for the three rows that exist.
  const std::string expected =
      kMagic + Rec(0, F64(Day(2026, 3, 3))) + Rec(1, F64(1.0 / 48)) + Rec(14, I32(1)) +
      Rec(15, I32(0)) + Rec(16, "Test") + Rec(18, "Zarn3000_5000") + Rec(2, I32(1)) +
      Rec(3, I32(3)) + Rec(4, I32(4)) + ColRec(5, 0, Byte(2)) + ColRec(6, 0, "kW") +
      ColRec(7, 0, Byte(2)) + ColRec(9, 0, Byte(0)) + ColRec(10, 0, Byte(0)) +
      ColRec(11, 0, Byte(1)) + ColRec(12, 0, Byte(0)) + ColRec(13, 0, "Gp.0") +
      Rec(8, Byte(0xFF) + I32(4) + I32(0) + I32(48) + std::string("\x07\0\0\0\0\0", 6) + rows);
  ASSERT_EQ(Rec(8, std::string(210, 'x')).size(), 1u + 4 + 210);
  const std::string got = Save(d);
  // The day record is last, and its value is 1 + 3 * 4 + 6 + 48 * 4 = 211 bytes, so its header is
  // the five bytes before that.
  EXPECT_EQ(got.substr(got.size() - 211 - 5, 5), "\x08" + I32(211));
  EXPECT_EQ(got, expected);

  TLogData back;
  Load(back, got);
  EXPECT_DOUBLE_EQ(back.StartDateTime(), Day(2026, 3, 3));
  EXPECT_DOUBLE_EQ(back.PeriodLen(), 1.0 / 48);
  EXPECT_EQ(back.RowCount(), 3);
  EXPECT_EQ(back.RowSize(), 4);
  ASSERT_EQ(back.ColCount(), 1);
  const TLDColumn& c = *back.GetCol(0);
  EXPECT_EQ(c.Title(), "kW");
  EXPECT_EQ(c.DataType(), lvtSingle);
  EXPECT_EQ(c.Size(), 4);
  EXPECT_EQ(c.Flags(), "Gp.0");
  EXPECT_EQ(back.SurveyName(), "Test");
  EXPECT_EQ(back.LoggedDataType(), ldt_Zarn3000_5000);
  EXPECT_FLOAT_EQ(back.GetLDataFloat(0, 2), 3.5f);
  // Row 3 has bytes in the stream but no mark, and the mark alone decides whether a row exists.
  EXPECT_FALSE(back.RowExists(3));
  // The load time is taken from the clock when reading, and the source text stays empty because a
  // bare stream has no file name.
  EXPECT_DOUBLE_EQ(back.LoadDateTime(), clock.now);
  EXPECT_EQ(back.SourceInfo(), "");
}

TEST_F(OrvexStreamTest, ADownloadSurvivesAFileRoundTripByteForByte) {
  TLogData d;
  MakeZarnSurvey(d);
  const std::string first = Path("first.ldf");
  d.SaveToFile(first);
  // Saving replaces the source text "Zarn Logger" by the file name without its folder, while the
  // load path keeps the full path.
  EXPECT_EQ(d.SourceInfo(), "first.ldf");
  EXPECT_EQ(d.FileLoadPath(), first);
  EXPECT_FALSE(std::filesystem::exists(first + ".saving"));
  EXPECT_EQ(d.ColCount(), 30) << "virtual columns are back after the save";

  TLogData back;
  back.LoadFromFile(first);
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_EQ(back.FileLoadPath(), first);
  EXPECT_EQ(back.SourceInfo(), "first.ldf");
  EXPECT_EQ(Titles(back), Titles(d));
  EXPECT_EQ(back.RowCount(), d.RowCount());
  EXPECT_EQ(back.DataCount(), 3);
  // The day without rows must come back as null, not as an empty day, or the second save would
  // differ from the first.
  EXPECT_EQ(back.Day(1), nullptr);
  EXPECT_EQ(back.Metadata(), d.Metadata());
  EXPECT_EQ(back.SurveyName(), "Boiler house");
  // The loop covers the virtual columns as well, so their values must also come out the same after
  // loading.
  for (int r = 0; r < d.RowCount(); ++r) {
    ASSERT_EQ(back.RowExists(r), d.RowExists(r)) << r;
    for (int c = 0; c < d.ColCount(); ++c)
      ASSERT_EQ(back.GetLDataAsString(c, r), d.GetLDataAsString(c, r)) << c << " " << r;
  }
  const std::string second = Path("second.ldf");
  back.SaveToFile(second);
  EXPECT_EQ(ReadAll(second), ReadAll(first));
}

TEST_F(OrvexStreamTest, OneSecondWindowsRoundTrip) {
  TLogData d;
  d.SetPeriodLen(1.0 / 86400);
  d.SetStartDateTime(Day(2026, 3, 3));
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  // The order matters: 50000 opens the window, 1000 moves its start to 320, and 86399 stretches it
  // to the end of the day. The last value is row 5 of the next day, which gets a window of its
  // own.
  for (int r : {50000, 1000, 86399, 86400 + 5})
    d.SetLDataAsInteger(0, r, r);
  const std::string bytes = Save(d);
  TLogData back;
  Load(back, bytes);
  EXPECT_EQ(back.Day(0)->FirstMemRow(), 320);
  EXPECT_EQ(back.Day(0)->LastMemRow(), 86399);
  EXPECT_EQ(back.Day(1)->FirstMemRow(), 5);
  EXPECT_EQ(back.Day(1)->MemRowCount(), 720);
  for (int r : {50000, 1000, 86399, 86400 + 5})
    EXPECT_EQ(back.GetLDataAsInteger(0, r), r);
  // Row 1001 lies inside the stored window but was never written, so it must not appear after
  // loading.
  EXPECT_FALSE(back.RowExists(1001));
  EXPECT_EQ(Save(back), bytes);
}

// A store whose final rename fails, as when the target is held open.
class RenameFails : public IFileStore {
 public:
  // Keeps only a reference, so the real store must outlive this one.
  explicit RenameFails(IFileStore& real) : FReal(real) {}
  bool FileExists(const std::string& p) override { return FReal.FileExists(p); }
  std::string ReadFile(const std::string& p) override { return FReal.ReadFile(p); }
  // The write really happens, so the temporary file is on disk when the rename fails and the save
  // has to remove it itself.
  void WriteFileDurable(const std::string& p, const std::string& b) override {
    FReal.WriteFileDurable(p, b);
  }
  // Throws before touching either file, so the target still has its old content.
  void ReplaceFile(const std::string&, const std::string& to) override {
    throw EInOutError("Cannot rename over \"" + to + "\"");
  }
  void RemoveFile(const std::string& p) noexcept override { FReal.RemoveFile(p); }

 private:
  IFileStore& FReal;
};

TEST_F(OrvexStreamTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  const std::string target = Path("survey.ldf");
  WriteAll(target, "previous content");
  TLogData d;
  MakeSmallSurvey(d);
  {
    // The store in use is fetched before this one is installed; fetched afterwards, the calls
    // would come back to this object.
    RenameFails store(FileStore());
    // The guard puts the store back when the block ends, even through an exception. It is declared
    // after the store and so destroyed before it, which means the installed pointer never outlives
    // its object.
    struct Installed {
      explicit Installed(IFileStore* s) { SetFileStore(s); }
      ~Installed() { SetFileStore(nullptr); }
    } installed(&store);
    EXPECT_THROW(d.SaveToFile(target), EInOutError);
  }
  EXPECT_EQ(ReadAll(target), "previous content");
  EXPECT_FALSE(std::filesystem::exists(target + ".saving"));
  // The load path may only change once a save has succeeded.
  EXPECT_EQ(d.FileLoadPath(), "");
  EXPECT_EQ(d.ColCount(), 1);
  // The same survey must still save normally after the failure, with all its content.
  d.SaveToFile(target);
  EXPECT_EQ(ReadAll(target), Save(d));
}

TEST_F(OrvexStreamTest, RowsWithoutStoredBytesStillExist) {
  TLogData d;
  d.Columns().Add("spare", lvtSpare1, 0, true, stAdd, etOther, euNumber, "");
  // This column type stores no bytes, so rows have size 0 and exist only through their marks,
  // which the stream must carry.
  EXPECT_EQ(d.RowSize(), 0);
  EXPECT_EQ(d.AddRow(), 0);
  d.SetLDataFloat(0, 2, 5);  // nothing to store, but the row is made
  EXPECT_EQ(d.RowCount(), 3);
  EXPECT_TRUE(d.RowExists(2));
  // Row 1 was only passed over when row 2 was made, so it counts in the length but does not exist.
  EXPECT_FALSE(d.RowExists(1));
  EXPECT_EQ(d.GetLDataFloat(0, 2), 0);
  const std::string bytes = Save(d);
  TLogData back;
  Load(back, bytes);
  EXPECT_EQ(back.RowCount(), 3);
  EXPECT_TRUE(back.RowExists(2));
  EXPECT_FALSE(back.RowExists(1));
  EXPECT_EQ(Save(back), bytes);
}

TEST_F(OrvexStreamTest, SavingNeedsRowsAndReportsProgress) {
  TLogData d;
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  TMemoryStream s;
  try {
    d.SaveToStream(s);
    ADD_FAILURE();
  } catch (const EInvalidOp& e) {
    EXPECT_EQ(e.Message(), "No Data to Save");
  }
  // The check for rows comes before any output, so not even the magic is written.
  EXPECT_EQ(s.Size(), 0);
  // Saving to a file shows the same message in a box instead of raising, and creates no file.
  d.SaveToFile(Path("none.ldf"));
  EXPECT_EQ(boxes.messages, std::vector<std::string>{"No Data to Save"});
  EXPECT_FALSE(std::filesystem::exists(Path("none.ldf")));

  std::vector<std::pair<std::string, int>> progress;
  auto record = [&](TLogData&, const std::string& desc, int n) { progress.push_back({desc, n}); };
  MakeSmallSurvey(d);
  // The callback is set only on surveys that have or receive rows, and each operation is expected
  // to report once, with the row count 3.
  d.SetOnLogProgress(record);
  TMemoryStream out;
  out.WriteBytes("head");  // the stream is written at its position
  d.SaveToStream(out);
  EXPECT_EQ(out.Bytes().substr(0, 8), "head" + kMagic);
  TLogData back;
  back.SetOnLogProgress(record);
  // The reader also begins at the stream's position; from 0 it would take "head" for the magic.
  out.SetPosition(4);
  back.LoadFromStream(out);
  EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{"Written Orvex records", 3},
                                                                {"Loaded Orvex records", 3}}));
}

TEST_F(OrvexStreamTest, TheReaderRebuildsVirtualsAndTheSummingRules) {
  TLogData d;
  MakeZarnSurvey(d);
  d.GetCol(2)->SetSumType(stAverage);  // a rule that differs from the unit's
  const std::string bytes = Save(d);
  TLogData derived;
  // By default the summing rule is derived from the unit when reading, so the stored stAverage
  // gives way to stAdd for kW.
  Load(derived, bytes);
  EXPECT_EQ(derived.GetCol(2)->SumType(), stAdd);
  EXPECT_EQ(derived.ColCount(), 30);
  EXPECT_EQ(derived.GetCol(23)->Title(), "PF");
  TLogData original;
  // This has to be set before loading, because the reader then takes the stored rule instead of
  // the unit's.
  original.SetUseOrgFileSettings(true);
  Load(original, bytes);
  EXPECT_EQ(original.GetCol(2)->SumType(), stAverage);
}

TEST_F(OrvexStreamTest, OldTitlesAreRenamedOnReading) {
  TLogData d;
  MakeSmallSurvey(d);
  d.GetCol(0)->SetTitle("CtRW");
  TLogData back;
  Load(back, Save(d));
  EXPECT_EQ(back.GetCol(0)->Title(), "kW (L1)");
}

TEST_F(OrvexStreamTest, RoundedPeriodsAreCorrected) {
  // Four decimals cannot hold common periods: 1/48 is 0.020833, and 0.0208 days is only 1797
  // seconds. The first three are put right. 0.025 is exactly 36 minutes and stays, and so does
  // 0.0069, though it is close to ten minutes.
  const struct {
    double stored, read;
  } cases[] = {{0.0208, 1.0 / 48}, {0.0104, 1.0 / 96},   {0.0417, 1.0 / 24}, {0.025, 0.025},
               {0.0069, 0.0069},   {1.0 / 48, 1.0 / 48}, {0.5, 0.5}};
  for (const auto& c : cases)
    EXPECT_EQ(CorrectRoundedPeriod(c.stored), c.read) << c.stored;

  TLogData d;
  MakeSmallSurvey(d);
  std::string bytes = Save(d);
  ASSERT_EQ(bytes.substr(kPeriodValue, 8), F64(1.0 / 48));
  // The patch has the same length as the old value, so every later record keeps its place.
  bytes.replace(kPeriodValue, 8, F64(0.0208));
  TLogData back;
  Load(back, bytes);
  EXPECT_EQ(back.PeriodLen(), 1.0 / 48);
  // The period as stored is kept beside the corrected one.
  EXPECT_EQ(back.RoundedPeriod(), 0.0208);
  EXPECT_FLOAT_EQ(back.GetLDataFloat(0, 2), 3.5f);
  EXPECT_TRUE(boxes.messages.empty()) << "streams are read silently";

  WriteAll(Path("old.ldf"), bytes);
  TLogData fromFile;
  // Loading the same bytes from a file does tell the user, giving both periods as times: 1797
  // seconds is 00:29:57.
  fromFile.LoadFromFile(Path("old.ldf"));
  EXPECT_EQ(boxes.messages,
            std::vector<std::string>{
                "This file was saved by an older version with the logging period rounded to "
                "00:29:57.\rIt has been read as 00:30:00.\rSave the data to keep the correction."});
  fromFile.SaveToFile(Path("old.ldf"));
  EXPECT_EQ(ReadAll(Path("old.ldf")), Save(d)) << "saving keeps the correction";
}

TEST_F(OrvexStreamTest, TheWarningNamesTheSupportAddressOfTheBuild) {
  EXPECT_STREQ(BuiltInSupportEmail(), ZARN_CONFIGURED_SUPPORT_EMAIL);
  // Settings made with their defaults must carry the same address, since the offset warning is
  // built from the maker settings.
  EXPECT_EQ(TMakerSettings().supportEmail, ZARN_CONFIGURED_SUPPORT_EMAIL);
}

TEST_F(OrvexStreamTest, AStoredOffsetOneApartIsTakenOtherwiseTheUserIsWarned) {
  // The start of 10:00 gives offset 20. A stored 19 or 21 may come from rounding and is used as it
  // stands, while 22 or -1 is dropped for the computed 20, with a warning.
  const struct {
    int stored;
    int offset;
    bool warned;
  } cases[] = {{20, 20, false}, {21, 21, false}, {19, 19, false}, {22, 20, true}, {-1, 20, true}};
  const std::string warning =
      "This data saved with a previous version, data may not display correctly.\r"
      "If problems occur then email \"" +
      MakerSettings().supportEmail + "\".";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TLogData d;
    MakeSmallSurvey(d);
    d.SetStartDateTime(At(2026, 3, 3, 10, 0));
    std::string bytes = Save(d);
    // Makes sure the patch below hits the offset and not some other value of the stream.
    ASSERT_EQ(bytes.substr(kOffsetValue, 4), I32(20));
    bytes.replace(kOffsetValue, 4, I32(c.stored));
    WriteAll(Path("offset.ldf"), bytes);
    // The boxes collect messages across the loop, so each case starts with none.
    boxes.messages.clear();
    TLogData back;
    back.LoadFromFile(Path("offset.ldf"));  // the trial load stays silent
    EXPECT_EQ(back.DataOffset(), c.offset);
    EXPECT_EQ(boxes.messages,
              c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{});
  }
}

TEST_F(OrvexStreamTest, AStartThatRoundsToTheNextMidnightKeepsItsRows) {
  TLogData d;
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  d.SetStartDateTime(At(2026, 3, 3, 23, 50));
  // 23:50 is 47.67 periods and wraps from 48 to 0. If the reader came out at 48, row 0 would be
  // looked for one day after the day it was stored in.
  ASSERT_EQ(d.DataOffset(), 0);
  // Fifty rows go past the 48 of one day, so the step to the second day is covered too.
  for (int r = 0; r < 50; ++r)
    d.SetLDataAsInteger(0, r, r + 1);
  const std::string bytes = Save(d);
  TLogData back;
  Load(back, bytes);
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_EQ(back.DataOffset(), 0);
  for (int r = 0; r < 50; ++r)
    ASSERT_EQ(back.GetLDataAsInteger(0, r), r + 1) << r;
  EXPECT_EQ(Save(back), bytes);
}

TEST_F(OrvexStreamTest, AStartBefore1900KeepsItsRows) {
  TLogData d;
  d.SetPeriodLen(1.0 / 48);
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
  // The fraction counts from midnight, 0.75 * 48 = 36, so 12 rows fall on the first day and 8 on
  // the next.
  d.SetStartDateTime(-0.75);  // 18:00 on 29 Dec 1899
  ASSERT_EQ(d.DataOffset(), 36);
  for (int r = 0; r < 20; ++r)
    d.SetLDataFloat(0, r, r + 0.5);
  const std::string bytes = Save(d);
  TLogData back;
  Load(back, bytes);
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_EQ(back.DataOffset(), 36);
  for (int r = 0; r < 20; ++r)
    ASSERT_EQ(back.GetLDataFloat(0, r), r + 0.5) << r;
  EXPECT_EQ(Save(back), bytes);
}

// Reads remember the last row found; whatever moves or frees rows must not
// leave a read pointing at the old place.
TEST_F(OrvexStreamTest, ReadsFollowRowsThatMoveOrGo) {
  TLogData d;
  d.SetPeriodLen(1.0 / 86400);  // windows of 720 rows that grow
  d.Columns().Add("n", lvtInteger, 0, true, stAdd, etOther, euNumber, "");
  d.SetStartDateTime(Day(2026, 3, 3));
  d.SetLDataAsInteger(0, 50000, 7);
  ASSERT_EQ(d.GetLDataAsInteger(0, 50000), 7);
  d.SetLDataAsInteger(0, 1000, 3);  // the window grows at its start: rows move
  EXPECT_EQ(d.GetLDataAsInteger(0, 50000), 7);
  EXPECT_EQ(d.GetLDataAsInteger(0, 1000), 3);

  TLogData copy;
  copy.Assign(&d);
  d.ClearData();
  // The rows are gone, so the remembered place must not be used any more and the read gives 0.
  EXPECT_EQ(d.GetLDataAsInteger(0, 50000), 0);
  // The copy was made before the clearing and owns its rows.
  EXPECT_EQ(copy.GetLDataAsInteger(0, 50000), 7);

  const std::string bytes = Save(copy);
  Load(copy, bytes);  // read again into the same object
  EXPECT_EQ(copy.GetLDataAsInteger(0, 1000), 3);
  copy.SetStartDateTime(Day(2026, 3, 3) + 1.0 / 86400);  // rows map one period on
  // The stored rows stay where they are in their day while the offset goes from 0 to 1, so what
  // was row 1000 is now row 999.
  EXPECT_EQ(copy.GetLDataAsInteger(0, 1000), 0);
  EXPECT_EQ(copy.GetLDataAsInteger(0, 999), 3);
}

TEST_F(OrvexStreamTest, MetadataIsReadInEitherForm) {
  TLogData d;
  MakeSmallSurvey(d);
  d.Metadata() = {"A", "B"};
  const std::string bytes = Save(d);
  // The writer ends every line with a carriage return and line feed and closes the text with one
  // NUL: 7 bytes for two one-letter lines.
  EXPECT_NE(bytes.find(Rec(17, std::string("A\r\nB\r\n\0", 7))), std::string::npos);

  TLogData plain;
  MakeSmallSurvey(plain);
  const std::string base = Save(plain);
  const std::u16string wide = u"A\r\nB\r\n";
  const std::string wideBytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  const struct {
    const char* name;
    std::string value;
    TStringList lines;
  } cases[] = {
      {"8-bit", std::string("A\r\nB\r\n\0", 7), {"A", "B"}},
      {"UTF-16", wideBytes + std::string(2, '\0'), {"A", "B"}},
      {"8-bit without NUL, bare breaks", "A\rB\nC", {"A", "B", "C"}},
      {"8-bit, Windows-1252", "\x80 5\r\n", {"\xE2\x82\xAC 5"}},
      {"empty", std::string(1, '\0'), {}},
  };
  for (const auto& c : cases) {
    TLogData back;
    // The base has no metadata record, so whatever is read comes from the appended one.
    Load(back, base + Rec(17, c.value));
    ASSERT_TRUE(back.HasMetadata()) << c.name;
    EXPECT_EQ(back.Metadata(), c.lines) << c.name;
  }
  TLogData none;
  Load(none, base);
  // A record that holds only the NUL still counts as metadata without lines; only a stream without
  // the record has none.
  EXPECT_FALSE(none.HasMetadata());
}

TEST_F(OrvexStreamTest, SurveyNamesWithControlCharactersAreDropped) {
  TLogData d;
  MakeSmallSurvey(d);
  const std::string base = Save(d);
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"It\x92s mine", "Unnamed Survey"},  // U+2019: low byte 0x19
      {"Tab\there", "Unnamed Survey"},
      {"Caf\xE9", "Unnamed Survey"},  // U+00E9: low byte above 185
      {"Plant room 2 (east)", "Plant room 2 (east)"},
      {"", "Unnamed Survey"},
  };
  for (const auto& c : cases) {
    TLogData back;
    // The appended record comes after the one that holds "Test", and the later one decides, so a
    // dropped name falls back to the default and not to "Test".
    Load(back, base + Rec(16, c.stored));
    EXPECT_EQ(back.SurveyName(), c.shown) << c.stored;
  }
  // Code 185 is the highest low byte that passes. One refused character drops the whole name, not
  // just that character.
  EXPECT_EQ(CleanSurveyName("x\xC2\xB9"), "x\xC2\xB9");  // U+00B9 = 185
  EXPECT_EQ(CleanSurveyName("x\xC2y"), "");              // not UTF-8
}

TEST_F(OrvexStreamTest, UnknownTagsAndTypeNamesAreSkipped) {
  TLogData d;
  MakeSmallSurvey(d);
  const std::string base = Save(d);
  std::string bytes = base;
  // The unknown record goes in right after the magic, so skipping it by the wrong length would
  // break everything that follows.
  bytes.insert(4, Rec(20, "12345"));
  bytes += Rec(14, "odd length is fine: ignored");
  TLogData back;
  Load(back, bytes);
  // Saving again gives exactly the base, so the ignored records leave no trace.
  EXPECT_EQ(Save(back), base);

  const struct {
    std::string name;
    // Names match by exact case, and an unknown name gives ldt_Unknown rather than an error.
    TLoggedDataType type;
  } names[] = {{"Zarn3000_5000", ldt_Zarn3000_5000},
               {"zarn3000_5000", ldt_Unknown},
               {"Unknown", ldt_Unknown},
               {"Spreadsheet", ldt_Spreadsheet},
               {"Zarn\x01", ldt_Unknown}};
  for (const auto& n : names) {
    TLogData t;
    Load(t, base + Rec(18, n.name));
    EXPECT_EQ(t.LoggedDataType(), n.type) << n.name;
  }
  // Every type must get back from its name to itself; otherwise a survey of that type would change
  // its source on a round trip.
  for (int t = 0; t < kLoggedDataTypeCount; ++t)
    EXPECT_EQ(LoggedDataTypeFromName(LoggedDataTypeName(static_cast<TLoggedDataType>(t))), t);
}

TEST_F(OrvexStreamTest, AnUnknownSourceIsGuessedFromTheColumnTitles) {
  // The list is shared by the whole program, so it is cleared right after the save, before any
  // check. The sequence names just the first two titles, yet it matches the whole download.
  KnownTitleSequences().push_back({"Type|Tot kVA|", ldt_GenericCsv});
  TLogData d;
  MakeZarnSurvey(d);
  d.SetLoggedDataType(ldt_Unknown);
  const std::string bytes = Save(d);
  KnownTitleSequences().clear();
  // The guess is kept in the survey as well as written to the stream.
  EXPECT_EQ(d.LoggedDataType(), ldt_GenericCsv);
  EXPECT_NE(bytes.find(Rec(18, "GenericCsv")), std::string::npos);
  TLogData small;
  MakeSmallSurvey(small);
  small.SetLoggedDataType(ldt_Unknown);
  // The list is empty by now, so nothing can match and the type is written as unknown.
  EXPECT_NE(Save(small).find(Rec(18, "Unknown")), std::string::npos);
}

TEST_F(OrvexStreamTest, LockedFilesAndMissingFilesAreRefused) {
  const std::string locked = std::string("LFZ\x01", 4) + std::string(40, '\x55');
  TLogData d;
  try {
    Load(d, locked);
    ADD_FAILURE();
  } catch (const EInvalidFile& e) {
    // The four bytes are shown as one little-endian number: 4C 46 5A 01 becomes 015A464C.
    EXPECT_EQ(e.Message(), "Invalid Orvex File! (015A464C)");
  }

  TLogData kept;
  MakeSmallSurvey(kept);
  WriteAll(Path("locked.lfz"), locked);
  try {
    // Loading from a file recognises the locked form and names the program that opens it, where
    // the stream reader only reports a wrong magic.
    kept.LoadFromFile(Path("locked.lfz"));
    ADD_FAILURE();
  } catch (const EInvalidFile& e) {
    EXPECT_EQ(e.Message(), "This data file can only be opened in Lumexa Professional Plus");
  }
  EXPECT_EQ(kept.RowCount(), 3) << "a failed load leaves the survey as it was";
  EXPECT_EQ(kept.SurveyName(), "Test");

  // A missing file is reported in an error box instead of an exception, and the survey stays.
  kept.LoadFromFile(Path("missing.ldf"));
  EXPECT_EQ(boxes.errors, std::vector<std::string>{"File not found!"});
  EXPECT_EQ(kept.RowCount(), 3);

  const std::string good = Save(kept);
  // The cut falls inside the last day record, after the survey and column records were read, so
  // the load fails late and must still leave the old rows in place.
  WriteAll(Path("cut.ldf"), good.substr(0, good.size() - 10));
  EXPECT_THROW(kept.LoadFromFile(Path("cut.ldf")), EInvalidFile);
  EXPECT_FLOAT_EQ(kept.GetLDataFloat(0, 1), 2.5f);
}

TEST_F(OrvexStreamTest, MalformedStreamsAreRejectedWithAReason) {
  TLogData d;
  MakeSmallSurvey(d);
  const std::string base = Save(d);
  // Overwrites bytes in place without changing the length, so the only damage is the value meant.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = base;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // The value is found by searching for the whole record and stepping over its five header bytes.
  const size_t colCountValue = base.find(Rec(2, I32(1))) + 5;
  const size_t rowCountValue = base.find(Rec(3, I32(3))) + 5;
  const size_t rowSizeValue = base.find(Rec(4, I32(4))) + 5;
  // Builds a day record with free choice of first row, row count and rows. Rows 40 to 48 would
  // need a 49th row, so a first row of 40 with 9 rows does not fit the day.
  auto day = [](int first, int count, const std::string& rows) {
    return Rec(8, Byte(0xFF) + I32(4) + I32(first) + I32(count) + std::string(6, '\0') + rows);
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", "Invalid Orvex File! (the data is too short)"},
      {"wrong magic", "\x01\x02\x03\x04" + base.substr(4), "Invalid Orvex File! (04030201)"},
      {"negative length", base + "\x14" + I32(-1), "negative length"},
      {"record past the end", base + "\x10" + I32(100) + "abc", "past the end"},
      {"header past the end", base + "\x10\x01", "past the end"},
      {"long survey name", base + Rec(16, std::string(256, 'a')), "longer than 255"},
      {"long title", base + ColRec(6, 0, std::string(256, 'a')), "longer than 255"},
      {"long flags", base + ColRec(13, 0, std::string(300, 'a')), "longer than 255"},
      {"short title record", base + Rec(6, "x"), "too short"},
      {"long type name", base + Rec(18, std::string(256, 'a')), "longer than 255"},
      {"day beyond its end", base + day(40, 9, std::string(36, '\0')), "does not fit its day"},
      {"day before its start", base + day(-1, 1, std::string(4, '\0')), "does not fit its day"},
      {"negative row count in a day", base + day(0, -1, ""), "does not fit its day"},
      {"day rows past the end", base + day(0, 48, std::string(100, '\0')), "past the end"},
      {"day marker past the end", base + "\x08" + I32(1), "past the end"},
      {"period of 0", patched(kPeriodValue, F64(0)), "logging period is out of range"},
      {"negative period", patched(kPeriodValue, F64(-1.0 / 48)), "logging period"},
      {"period of a microsecond", patched(kPeriodValue, F64(1e-11)), "logging period"},
      {"period of five days", patched(kPeriodValue, F64(5)), "logging period"},
      {"period not a number", patched(kPeriodValue, F64(NAN)), "logging period"},
      {"period after the days", base + Rec(1, F64(1.0 / 96)), "changes after the day data"},
      {"start not a number", patched(4 + 5, F64(NAN)), "start date is out of range"},
      {"start far away", patched(4 + 5, F64(1e300)), "start date is out of range"},
      {"negative column count", patched(colCountValue, I32(-1)), "negative column count"},
      {"negative row count", patched(rowCountValue, I32(-5)), "negative row count"},
      {"row size that the columns do not give", patched(rowSizeValue, I32(8)),
       "Invalid Orvex File! (Code 1)"},
      {"column type changed after the days", base + ColRec(5, 0, Byte(lvtDouble)),
       "Invalid Orvex File! (Code 1)"},
      {"start of the wrong size", base + Rec(0, I32(0)), "record 0 has a length of 4"},
      {"column byte of the wrong size", base + ColRec(7, 0, "ab"), "record 7 has a length of 4"},
  };
  for (const auto& c : cases) {
    TLogData back;
    try {
      Load(back, c.bytes);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const EInvalidFile& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.name << ": " << e.Message();
      // Whatever the reason given, the message must begin with the same words, so finding the
      // reason alone is not enough.
      EXPECT_EQ(e.Message().rfind("Invalid Orvex File! (", 0), 0u) << c.name;
    }
  }
}

TEST_F(OrvexStreamTest, MoreThan2000ColumnsHitTheColumnLimit) {
  TLogData d;
  MakeSmallSurvey(d);
  std::string bytes = Save(d);
  const size_t at = bytes.find(Rec(2, I32(1))) + 5;
  // One case is a single column over the limit, the other the largest count the field can hold. No
  // column may be made before the refusal, or the second would ask for a huge amount of memory.
  for (int32_t n : {2001, INT32_MAX}) {
    bytes.replace(at, 4, I32(n));
    TLogData back;
    try {
      Load(back, bytes);
      ADD_FAILURE() << n;
    } catch (const EColumnOverflow& e) {
      EXPECT_EQ(e.Message(), "TLogData already at column limit!");
    }
    EXPECT_EQ(back.ColCount(), 0);
  }
}

TEST_F(OrvexStreamTest, ShortStringLengthsBeyondTheColumnAreHeldToIt) {
  TLogData d;
  d.Columns().Add("Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  d.SetStartDateTime(Day(2026, 3, 3));
  d.SetLDataAsString(0, 0, "D");
  d.SetLDataFloat(1, 0, 9);
  std::string bytes = Save(d);
  // A row is 2 bytes of text and 4 of Single, and the day record closes the stream, so its 48 rows
  // are the last 288 bytes.
  const size_t rows = bytes.size() - 48 * 6;
  ASSERT_EQ(bytes.substr(rows, 2),
            "\x01"
            "D");
  bytes[rows] = '\xC8';      // a length of 200 in a one-character column
  bytes[rows + 6] = '\x7F';  // bytes in row 1, which does not exist
  TLogData back;
  Load(back, bytes);
  // The stored length of 200 is limited to the one character the column holds, so the read does
  // not run into the next column.
  EXPECT_EQ(back.GetLDataAsString(0, 0), "D");
  // Row 1 comes into being here, and the stray byte read from the stream must not show in its
  // text.
  back.SetLDataFloat(1, 1, 2);
  EXPECT_EQ(back.GetLDataAsString(0, 1), "") << "a row made later starts empty";
  // Only the byte of the missing row is put back. The false length in row 0 stays and must be
  // written out again unchanged.
  bytes[rows + 6] = '\0';
  TLogData without;
  Load(without, bytes);
  EXPECT_EQ(Save(without), bytes) << "the stored bytes of existing rows are kept";
}

// Every damaged form of a valid stream either loads into a survey that can be
// read and saved, or fails with a reading error; nothing else happens.
class DamagedStreams : public OrvexStreamTest {
 protected:
  // Two exception types count as a proper refusal and any other is a failure. A stream that loads
  // has to pass the reading and saving below.
  void Check(const std::string& bytes, const std::string& what) {
    TLogData back;
    try {
      Load(back, bytes);
    } catch (const EInvalidFile&) {
      return;
    } catch (const EColumnOverflow&) {
      return;
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": unexpected " << e.what();
      return;
    }
    // A changed byte can make the row count very large, so only the first few rows are read.
    const int rows = std::min(back.RowCount(), 5);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < back.ColCount(); ++c) {
        // The values do not matter; the reads only have to finish without an error.
        back.GetLDataFloat(c, r);
        back.GetLDataAsString(c, r);
      }
    // Saving a survey without rows raises, so there is nothing more to check here.
    if (back.RowCount() <= 0) return;
    const std::string saved = Save(back);
    TLogData again;
    Load(again, saved);
    // The first save may tidy what the damage left, so the second save is compared with the first
    // and not with the damaged bytes.
    ASSERT_EQ(Save(again), saved) << what;
  }

  // A few columns of each kind a download has, four periods a day over
  // three days (the middle one empty), with marks, pulses and metadata.
  std::string Sample() {
    TLogData d;
    d.SetPeriodLen(1.0 / 4);
    auto& c = d.Columns();
    c.Add("Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
    c.Add("Tot kVA", lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0");
    c.Add("Tot kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
    c.Add("kW (L1)", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.1");
    c.Add("kVAr (L1)", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.1");
    c.Add("Pulse1(kWh)", lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse");
    d.SetStartDateTime(At(2026, 3, 1, 6, 0));
    d.SetSurveyName("Boiler house");
    d.SetLoggedDataType(ldt_Zarn3000_5000);
    d.Metadata() = {"Serial 1234/56"};
    // A start at 06:00 gives offset 1 with four rows a day, so rows 0 to 2 fill day 0 and rows 7,
    // 8 and 10 fall on day 2. Day 1 would be rows 3 to 6, which are left out.
    for (int r : {0, 1, 2, 7, 8, 10}) {
      d.SetLDataAsString(0, r, r % 2 ? "D" : "R");
      for (int k = 1; k < 5; ++k)
        d.SetLDataFloat(k, r, r + k * 0.5);
      d.SetLDataAsInteger(5, r, r * 10);
    }
    EXPECT_EQ(d.DataCount(), 3);
    EXPECT_EQ(d.Day(1), nullptr);
    return Save(d);
  }
};

TEST_F(DamagedStreams, EveryTruncationFailsCleanly) {
  const std::string bytes = Sample();
  // The full length is not tried, so each stream lacks at least its last byte. A cut that still
  // loads passes as long as it saves consistently.
  for (size_t n = 0; n < bytes.size(); ++n)
    Check(bytes.substr(0, n), "cut at " + std::to_string(n));
}

TEST_F(DamagedStreams, EveryFlippedByteFailsCleanlyOrLoadsConsistently) {
  const std::string bytes = Sample();
  // Inverting all bits makes large errors, such as a negative length from a high byte of 0, while
  // flipping the lowest bit makes near misses, such as a count one too high.
  for (size_t i = 0; i < bytes.size(); ++i)
    for (uint8_t mask : {0xFF, 0x01}) {
      // Each case starts from a fresh copy, so exactly one byte differs from the valid stream.
      std::string bad = bytes;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      Check(bad, "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
    }
}

}  // namespace
