/*
 * Works out from the simulator's truth file which rows a download must produce, and compares them
 * with a saved, locked data file. CompareLockedFile unlocks and loads the file through OpenLocked
 * and hands it to CompareWithTruth, which builds the expected rows by time, checks the survey's
 * span and names, and then goes through the rows. TComparison collects the differences as text up
 * to a limit. An empty result means the file agrees, and a file that cannot be opened becomes a
 * finding, not an exception.
 */
#include "SoakTruth.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "CryptoProvider.h"
#include "LfzFile.h"
#include "LogClasses.h"
#include "OpenSslCrypto.h"
#include "Streams.h"
#include "ZarnUtils.h"

namespace soak {

namespace {

// One row as the download assembly must build it, in whole seconds.
struct TExpectedRow {
  // 'F', 'R' or 'D'. 0 is the state of a row just created by the map's operator[], before a mark
  // is set.
  char mark = 0;
  QJsonObject reading;  // empty for a row made by a mark alone
};

// Rounds towards minus infinity, whereas C++ division cuts towards zero: -7 / 2 is -3 there and -4
// here. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The multiple of P nearest to t, halves to the even multiple.
int64_t NearestMultiple(int64_t t, int64_t P) {
  // Whole numbers keep the halfway case exact. With P = 900, t = 1350 lies halfway between 900 and
  // 1800 and goes to 1800, the even multiple; t = 450 goes to 0. P must be positive, so that r is
  // never negative.
  const int64_t q = FloorDiv(t, P);
  const int64_t r = t - q * P;
  if (2 * r < P) return q * P;
  if (2 * r > P) return (q + 1) * P;
  return (q % 2 == 0 ? q : q + 1) * P;
}

// JSON numbers arrive as doubles, which hold whole seconds exactly. A missing value counts as 0.
int64_t Secs(const QJsonValue& v) {
  return static_cast<int64_t>(v.toDouble());
}

// Both passes of the assembly over the records in the logger's order: a
// reading fills the period it closes; a time stamp marks the periods its off
// and on times fall in. "D" never replaces "F" or "R"; "R" never replaces "F".
std::map<int64_t, TExpectedRow> ExpectedRows(const QJsonArray& records, int count, int64_t P) {
  // Keyed by the start of the period in logger seconds. The map's order lets CompareWithTruth take
  // the first and last row from its two ends. count must not exceed the number of records.
  std::map<int64_t, TExpectedRow> rows;
  for (int i = 0; i < count; ++i) {
    const QJsonObject r = records[i].toObject();
    if (r["type"].toString() == "reading") {
      // The time tag is the end of the period, so one period is taken off: with P = 900, a tag of
      // 1805 becomes 905 and lands in row 900. A second reading for the same row replaces the
      // first.
      TExpectedRow& row = rows[NearestMultiple(Secs(r["time_tag"]) - P, P)];
      if (row.mark != 'F' && row.mark != 'R') row.mark = 'D';
      row.reading = r;
    } else {
      // With P = 900, off at 1000 and on at 1500 both fall in period 900, which gets 'R'. Off at
      // 1000 and on at 2000 gives 'F' at 900 and 'R' at 1800. Periods wholly between the two get
      // no row, and the file must have none there either.
      const int64_t off = FloorDiv(Secs(r["off_time"]), P) * P;
      const int64_t on = FloorDiv(Secs(r["on_time"]), P) * P;
      if (off == on) {
        if (rows[on].mark != 'F') rows[on].mark = 'R';
      } else {
        // 'F' is the strongest mark and is set without a test.
        rows[off].mark = 'F';
        if (rows[on].mark != 'F') rows[on].mark = 'R';
      }
    }
  }
  return rows;
}

// The stored (not derived) column with this title, or -1.
int StoredColumn(TLogData& ld, const std::string& title) {
  for (int i = 0; i < ld.ColCount(); ++i)
    if (!ld.GetCol(i)->IsVirtual() && ld.GetCol(i)->Title() == title) return i;
  return -1;
}

// Nine significant digits are enough to tell any two different floats apart, so a reported
// difference shows in the text.
std::string Fmt(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

class TComparison {
 public:
  // Keeps a reference only, so the data must outlive the comparison.
  TComparison(TLogData& ld, size_t maxFindings) : FLd(ld), FMax(maxFindings) {}

  void Finding(const std::string& text) {
    // Findings over the limit are dropped, so a file that is wrong throughout does not flood the
    // report.
    if (FFindings.size() < FMax) FFindings.push_back(text);
  }

  // The column's value in row r against the expected float.
  void Value(int r, const std::string& title, float expected) {
    const int c = Column(title);
    if (c < 0) return;
    const float got = static_cast<float>(FLd.GetLDataFloat(c, r));
    // Compared without tolerance. This works because the expected value is rounded in the same
    // steps as the stored one, see kilo and phase in CompareRow.
    if (got != expected)
      Finding("row " + std::to_string(r) + " " + title + ": " + Fmt(got) + ", the logger holds " +
              Fmt(expected));
  }
  void Integer(int r, const std::string& title, int32_t expected) {
    const int c = Column(title);
    if (c < 0) return;
    const int32_t got = FLd.GetLDataAsInteger(c, r);
    if (got != expected)
      Finding("row " + std::to_string(r) + " " + title + ": " + std::to_string(got) +
              ", the logger holds " + std::to_string(expected));
  }

  // Moves the list out, so it is to be called last.
  std::vector<std::string> Take() { return std::move(FFindings); }

 private:
  int Column(const std::string& title) {
    auto it = FColumns.find(title);
    if (it == FColumns.end()) {
      // The result is remembered even when it is -1, so a missing column is reported once and not
      // again for each row.
      it = FColumns.emplace(title, StoredColumn(FLd, title)).first;
      if (it->second < 0) Finding("no column \"" + title + "\"");
    }
    return it->second;
  }

  TLogData& FLd;
  size_t FMax;
  std::vector<std::string> FFindings;
  std::map<std::string, int> FColumns;
};

float F(const QJsonValue& v) {
  return static_cast<float>(v.toDouble());
}

// Checks only the channels switched on in the logger's setup. A row made by a mark alone has no
// reading, and its values must be zero.
void CompareRow(TComparison& cmp, int r, const QJsonObject& reading, const QJsonObject& setup,
                const std::string pulseTitles[2]) {
  const bool has = !reading.isEmpty();
  auto on = [&](const char* channel) { return setup[channel].toInt() == 1; };
  // Powers are stored in kilo units, worked out in double precision.
  auto kilo = [&](const char* key) {
    // Narrowed to float first, then multiplied as double, then narrowed again. Another order can
    // change the last bit and fail the exact comparison.
    return has ? static_cast<float>(static_cast<double>(F(reading[key])) * 0.001) : 0.0f;
  };
  auto phase = [&](const char* key, int p, double scale) {
    return has ? static_cast<float>(static_cast<double>(F(reading[key].toArray()[p])) * scale)
               : 0.0f;
  };
  if (on("total_watts")) cmp.Value(r, "Tot kW", kilo("total_watts"));
  if (on("total_VA")) cmp.Value(r, "Tot kVA", kilo("total_VA"));
  if (on("total_iwatts")) cmp.Value(r, "Tot kVAr", kilo("total_iwatts"));
  if (on("total_lagging_iwatts")) cmp.Value(r, "Tot kVArl", kilo("total_lagging_iwatts"));
  static const char* const names[3] = {" (L1)", " (L2)", " (L3)"};
  for (int p = 0; p < 3; ++p) {
    if (on("ct_amps")) cmp.Value(r, std::string("Amps") + names[p], phase("ct_amps", p, 1));
    if (on("ct_watts")) cmp.Value(r, std::string("kW") + names[p], phase("ct_watts", p, 0.001));
    if (on("ct_iwatts")) cmp.Value(r, std::string("kVAr") + names[p], phase("ct_iwatts", p, 0.001));
    if (on("ct_lagging_iwatts"))
      cmp.Value(r, std::string("kVArl") + names[p], phase("ct_lagging_iwatts", p, 0.001));
    // The reading holds a single voltage, which is expected in the columns of all three phases.
    if (on("volts")) cmp.Value(r, std::string("Volts") + names[p], has ? F(reading["volts"]) : 0);
  }
  if (on("frequency")) cmp.Value(r, "Freq (Hz)", has ? F(reading["frequency"]) : 0.0f);
  if (on("pulses")) {
    const QJsonArray pulses = reading["pulses"].toArray();
    for (int i = 0; i < 2; ++i)
      cmp.Integer(r, pulseTitles[i], has ? pulses[i].toInt() : 0);
  }
}

}  // namespace

// A missing or unreadable file gives an empty object, which CompareWithTruth reports as a truth
// without a period.
QJsonObject ReadTruth(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// A file that cannot be opened yields an empty string, just as an empty file does. Pass ok to tell
// them apart.
std::string ReadWholeFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> CompareWithTruth(TLogData& ld, const QJsonObject& truth, int recordCount,
                                          size_t maxFindings) {
  TComparison cmp(ld, maxFindings);
  const QJsonArray records = truth["records"].toArray();
  const QJsonObject setup = truth["setup"].toObject();
  const int64_t P = static_cast<int64_t>(truth["schedule"].toObject()["period"].toDouble());
  // A negative count stands for all records, as used for complete downloads. Partial ones pass the
  // number that arrived.
  if (recordCount < 0) recordCount = static_cast<int>(records.size());
  // Must precede ExpectedRows, which divides by P and reads the records up to the count.
  if (P <= 0 || recordCount > records.size()) {
    cmp.Finding("the truth file holds no period or too few records (" +
                std::to_string(records.size()) + ")");
    return cmp.Take();
  }
  const std::map<int64_t, TExpectedRow> expected = ExpectedRows(records, recordCount, P);
  if (expected.empty()) {
    if (ld.RowCount() != 0) cmp.Finding("rows saved although no record arrived");
    return cmp.Take();
  }
  const int64_t first = expected.begin()->first;
  const int64_t last = expected.rbegin()->first;
  // Both ends count: first 900 and last 4500 with P = 900 make 5 rows, including those no record
  // reaches.
  const int rows = static_cast<int>((last - first) / P + 1);
  if (ld.RowCount() != rows)
    cmp.Finding(std::to_string(ld.RowCount()) + " rows, the records span " + std::to_string(rows));
  // The file holds its period in days, so 900 s is 900 / 86400. The tolerance only absorbs
  // rounding in that division.
  if (std::fabs(ld.PeriodLen() - static_cast<double>(P) / 86400) > 1e-12)
    cmp.Finding("period " + Fmt(ld.PeriodLen() * 86400) + " s, the logger's is " +
                std::to_string(P) + " s");
  if (std::fabs(ld.StartDateTime() - LoggerTimeToDateTime(static_cast<uint32_t>(first))) > 1e-9)
    cmp.Finding("the survey starts at " + Fmt(ld.StartDateTime()) +
                ", the first record's period at " +
                Fmt(LoggerTimeToDateTime(static_cast<uint32_t>(first))));
  const std::string survey = setup["survey_name"].toString().toStdString();
  if (ld.SurveyName() != survey)
    cmp.Finding("survey name \"" + ld.SurveyName() + "\", the logger's is \"" + survey + "\"");

  std::string pulseTitles[2];
  const QJsonArray units = setup["pulse_units"].toArray();
  // Builds the column titles from the setup: a first unit named "kWh" gives "Pulse1(kWh)".
  for (int i = 0; i < 2; ++i)
    pulseTitles[i] = "Pulse" + std::to_string(i + 1) + "(" +
                     units[i].toObject()["name"].toString().toStdString() + ")";
  const int typeCol = StoredColumn(ld, "Type");
  // Stops at the shorter of the two counts, so a file with too few rows, already reported above,
  // is not read past its end.
  for (int r = 0; r < std::min(rows, ld.RowCount()); ++r) {
    const auto e = expected.find(first + static_cast<int64_t>(r) * P);
    const bool want = e != expected.end();
    // A row must exist exactly where a record reaches it. After a mismatch there is nothing to
    // compare, so the values are skipped.
    if (ld.RowExists(r) != want) {
      cmp.Finding("row " + std::to_string(r) +
                  (want ? " is missing" : " exists but no record reaches it"));
      continue;
    }
    if (!want) continue;
    // Without a type column the mark reads "?", which matches no expected mark, so the rows are
    // reported.
    const std::string mark = typeCol < 0 ? "?" : ld.GetLDataAsString(typeCol, r);
    if (mark != std::string(1, e->second.mark))
      cmp.Finding("row " + std::to_string(r) + " is marked \"" + mark + "\", expected \"" +
                  std::string(1, e->second.mark) + "\"");
    CompareRow(cmp, r, e->second.reading, setup, pulseTitles);
  }
  return cmp.Take();
}

namespace {

// Opens and loads; throws on any failure.
std::unique_ptr<TLogData> OpenLocked(const std::string& lfzPath, const std::string& keyPath) {
  // Static, so that the pointer registered below stays valid after this function returns.
  static TOpenSslCrypto crypto;
  SetCryptoProvider(&crypto);
  bool okKey = false, okFile = false;
  const std::string key = ReadWholeFile(keyPath, &okKey);
  const std::string locked = ReadWholeFile(lfzPath, &okFile);
  if (!okKey) throw Exception("cannot read the key " + keyPath);
  if (!okFile) throw Exception("cannot read " + lfzPath);
  TMemoryStream stream(UnlockFile(locked, key));
  auto ld = std::make_unique<TLogData>();
  ld->LoadFromStream(stream);
  return ld;
}

}  // namespace

bool LockedFileOpens(const std::string& lfzPath, const std::string& keyPath, std::string& why) {
  try {
    // The loaded data is discarded at once; only whether it loads matters. The reason is written
    // to why on failure alone.
    OpenLocked(lfzPath, keyPath);
    return true;
  } catch (const Exception& e) {
    why = e.Message();
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

std::vector<std::string> CompareLockedFile(const std::string& lfzPath, const std::string& keyPath,
                                           const QJsonObject& truth, int recordCount) {
  // Turns an exception into a single finding, so callers need only test whether the list is empty.
  try {
    std::unique_ptr<TLogData> ld = OpenLocked(lfzPath, keyPath);
    return CompareWithTruth(*ld, truth, recordCount);
  } catch (const Exception& e) {
    return {"the saved file does not open: " + e.Message()};
  } catch (const std::exception& e) {
    return {"the saved file does not open: " + std::string(e.what())};
  }
}

}  // namespace soak
