// Loading a survey from an SDF file: a dBase-layout table whose first records
// carry the logger's total setup and whose remaining records are readings,
// each stamped with the logger time at the end of its period.
//
// The file is outside input: every read is bounded by the bytes the file
// holds, and a layout the records cannot be walked by is refused as invalid.

#include <algorithm>
#include <climits>
#include <cstring>

#include "FileStore.h"
#include "Loggers.h"

namespace {

constexpr size_t kSdfHeaderSize = 32;
constexpr size_t kSdfDescriptorSize = 32;
constexpr size_t kSdfNameSize = 11;
constexpr size_t kSetupSize = sizeof(TOTAL_SETUP_TYPE);

struct TSdfColumnDef {
  const char* name;
  const char* title;
  TLogVarType type;
  uint8_t dp;
  bool graphable;
  TColSumType sum;
  TEnergyType energy;
  TEnergyUnit unit;
  const char* flags;
  double scale;  // the power fields hold W, VAr and VA; the columns kilo-units
};

const TSdfColumnDef kSdfColumns[] = {
    {"TYPE", "Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "", 1},
    {"TIME", "Time", lvtInteger, 0, false, stAdd, etNotEnergy, euNumber, "", 1},
    {"TOTVA", "Tot kVA", lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0", 0.001},
    {"TOTW", "Tot kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0", 0.001},
    {"TOTIWL", "Tot kVArl", lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.0", 0.001},
    {"TOTIW", "Tot kVAr", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.0", 0.001},
    {"CTRI", "Amps (L1)", lvtSingle, 2, true, stAverage, etElectric, euAmps, "Gp.1", 1},
    {"CTYI", "Amps (L2)", lvtSingle, 2, true, stAverage, etElectric, euAmps, "Gp.2", 1},
    {"CTBI", "Amps (L3)", lvtSingle, 2, true, stAverage, etElectric, euAmps, "Gp.3", 1},
    {"CTRW", "kW (L1)", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.1", 0.001},
    {"CTYW", "kW (L2)", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.2", 0.001},
    {"CTBW", "kW (L3)", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.3", 0.001},
    {"CTRVAR", "kVAr (L1)", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.1", 0.001},
    {"CTYVAR", "kVAr (L2)", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.2", 0.001},
    {"CTBVAR", "kVAr (L3)", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.3", 0.001},
    {"CTRVARL", "kVArl (L1)", lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.1", 0.001},
    {"CTYVARL", "kVArl (L2)", lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.2", 0.001},
    {"CTBVARL", "kVArl (L3)", lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.3", 0.001},
    {"CTRV", "Volts (L1)", lvtSingle, 2, true, stAverage, etElectric, euVolts, "Gp.1", 1},
    {"CTYV", "Volts (L2)", lvtSingle, 2, true, stAverage, etElectric, euVolts, "Gp.2", 1},
    {"CTBV", "Volts (L3)", lvtSingle, 2, true, stAverage, etElectric, euVolts, "Gp.3", 1},
    {"FREQUENCY", "Frequency", lvtSingle, 2, true, stAverage, etElectric, euFrequency, "", 1},
    {"PULSE1", "Pulse1", lvtInteger, 0, true, stAdd, etOther, euUnits, "", 1},
    {"PULSE2", "Pulse2", lvtInteger, 0, true, stAdd, etOther, euUnits, "", 1},
    {"ERROR", "Error", lvtString1, 0, true, stAdd, etNotEnergy, euText, "", 1},
};

const TSdfColumnDef* FindSdfColumn(const std::string& upperName) {
  for (const TSdfColumnDef& d : kSdfColumns)
    if (upperName == d.name) return &d;
  return nullptr;
}

// Bytes a value of a known field takes in a record body.
size_t SdfValueSize(TLogVarType t) {
  return t == lvtString1 ? 1 : 4;
}

// Bounded little-endian reads from the file's bytes; reading past the end
// is the file layer's error.
class TSdfBytes {
 public:
  explicit TSdfBytes(const std::string& bytes) : FBytes(bytes) {}
  size_t Size() const { return FBytes.size(); }
  void Need(size_t offset, size_t count) const {
    if (offset > FBytes.size() || count > FBytes.size() - offset)
      throw EInOutError("Read beyond end of file");
  }
  const char* At(size_t offset, size_t count) const {
    Need(offset, count);
    return FBytes.data() + offset;
  }
  template <class T>
  T Value(size_t offset) const {
    T v;
    std::memcpy(&v, At(offset, sizeof(T)), sizeof(T));
    return v;
  }

 private:
  const std::string& FBytes;
};

// One field of the table: its column (-1 for a name outside the table) and
// its length in the record body.
struct TSdfField {
  int column;
  size_t length;
};

// Logger time, possibly before 1970 (a time minus a period), as a date-time.
TDateTime LoggerSecondsToDateTime(double secs) {
  return secs / 86400.0 + rtl::kUnixDateDelta;
}

}  // namespace

void TZarn5000Logger::LoadSDFFile(const std::string& FileSpec) {
  IFileStore& store = FileStore();
  if (!store.FileExists(FileSpec)) {
    Messages().ShowMessage("File Not Found: " + FileSpec);
    return;
  }

  TLogData& ld = LogData();
  ld.Clear();
  // One scale per column: a table with more known fields than usual still
  // gets a factor for each of them.
  std::vector<double> fieldScale;
  int timeCol = -1;

  const std::string content = store.ReadFile(FileSpec);
  const TSdfBytes file(content);
  file.Need(0, kSdfHeaderSize);

  const int32_t recordCount = file.Value<int32_t>(4);
  const uint16_t headerLen = file.Value<uint16_t>(8);
  const size_t fieldCount = headerLen >= kSdfHeaderSize ? (headerLen - kSdfHeaderSize) / 32 : 0;

  std::vector<TSdfField> fields;
  size_t R = 0;  // bytes in a record body
  size_t pos = kSdfHeaderSize;
  for (size_t i = 0; i < fieldCount; ++i, pos += kSdfDescriptorSize) {
    const char* d = file.At(pos, kSdfDescriptorSize);
    const size_t nameLen = strnlen(d, kSdfNameSize);
    const std::string name = rtl::UpperCase(std::string(d, nameLen));
    const size_t length = static_cast<uint8_t>(d[16]);
    R += length;
    int column = -1;
    if (const TSdfColumnDef* def = FindSdfColumn(name)) {
      column = ld.GetColCount();
      ld.Columns().Add(def->title, def->type, def->dp, def->graphable, def->sum, def->energy,
                       def->unit, def->flags);
      fieldScale.push_back(def->scale);
      if (std::strcmp(def->name, "TIME") == 0) timeCol = column;
    }
    fields.push_back({column, length});
  }

  if (timeCol < 0) throw EInvalidFile("Invalid SDF File! (No \"Time\" field)");

  // Known fields are read by their column's storage size, other fields are
  // passed over by their length; the walk must stay within the body, and the
  // body must hold at least the setup's length word.
  size_t walk = 0;
  for (const TSdfField& f : fields)
    walk += f.column >= 0 ? SdfValueSize(ld.GetCol(f.column)->DataType()) : f.length;
  if (R < 2 || walk > R) throw EInvalidFile("Invalid SDF File!");

  const size_t recordSize = 1 + R;     // flag byte, then the body
  const size_t firstRecord = pos + 1;  // after the byte that ends the header
  auto body = [&](size_t record) { return firstRecord + record * recordSize + 1; };

  if (file.Value<uint16_t>(body(0)) != kSetupSize) throw EInvalidFile("Invalid SDF File!");

  // The setup runs on from the first body into as many records as it needs.
  std::string setupBytes(file.At(body(0) + 2, std::min(R - 2, kSetupSize)),
                         std::min(R - 2, kSetupSize));
  size_t used = 1;
  while (setupBytes.size() < kSetupSize) {
    const size_t take = std::min(R, kSetupSize - setupBytes.size());
    setupBytes.append(file.At(body(used), take), take);
    ++used;
  }
  const TOTAL_SETUP_TYPE setup = RecordFromBytes<TOTAL_SETUP_TYPE>(setupBytes);
  const uint32_t period = setup.schedule.period;
  if (period == 0 || 86400 % period != 0)
    throw EInvalidFile("Period Length not exactly divisible into day! - " + std::to_string(period) +
                       " seconds");
  const double P = static_cast<double>(period) / 86400.0;
  ld.SetPeriodLen(P);

  // First pass: the data records as they stand, one row each. A file shorter
  // than its record count fails before any row is made.
  const int64_t remaining = static_cast<int64_t>(recordCount) - static_cast<int64_t>(used);
  if (remaining > 0) {
    const uint64_t records = static_cast<uint64_t>(remaining);
    if (records > (file.Size() - std::min(file.Size(), body(used) - 1)) / recordSize)
      throw EInOutError("Read beyond end of file");
  }
  uint32_t smallest = UINT32_MAX;
  uint32_t largest = 0;
  for (int64_t k = 0; k < remaining; ++k) {
    const char* b = file.At(body(used + static_cast<size_t>(k)), R);
    const int row = ld.AddRow();
    size_t off = 0;
    for (const TSdfField& f : fields) {
      if (f.column < 0) {
        off += f.length;
        continue;
      }
      switch (ld.GetCol(f.column)->DataType()) {
        case lvtInteger: {
          int32_t v;
          std::memcpy(&v, b + off, 4);
          ld.SetLDataAsInteger(f.column, row, v);
          if (f.column == timeCol) {
            const uint32_t t = static_cast<uint32_t>(v);
            if (t < smallest) smallest = t;
            if (t > largest) largest = t;
          }
          off += 4;
          break;
        }
        case lvtSingle: {
          float v;
          std::memcpy(&v, b + off, 4);
          ld.SetLDataFloat(f.column, row, static_cast<double>(v));
          off += 4;
          break;
        }
        default:  // one character
          ld.SetLDataAsString(f.column, row, rtl::Cp1252ToUtf8(std::string(1, b[off])));
          off += 1;
          break;
      }
    }
  }

  // Second pass: each row to the period its time closes.
  const double first = static_cast<double>(smallest) - period;
  const double last = static_cast<double>(largest) - period;
  const double low = rtl::Int(LoggerSecondsToDateTime(first) / P) * P;
  const double high = rtl::Int(LoggerSecondsToDateTime(last) / P) * P + P;

  auto T = std::make_unique<TLogData>();
  T->Assign(&ld);
  T->ClearData();
  T->SetStartDateTime(low);
  const int rows = ld.RowCount();
  const int cols = ld.GetColCount();
  for (int r = 0; r < rows; ++r) {
    const uint32_t t = static_cast<uint32_t>(ld.GetLDataAsInteger(timeCol, r));
    const double a = LoggerSecondsToDateTime(static_cast<double>(t) - period);
    if (a < low || a > high) continue;
    const double n = static_cast<double>(rtl::Round((a - low) / P));
    if (!(n >= 0) || n >= static_cast<double>(INT_MAX - 1)) continue;
    const int row = static_cast<int>(n);
    for (int c = 0; c < cols; ++c) {
      switch (ld.GetCol(c)->DataType()) {
        case lvtInteger:
          T->SetLDataAsInteger(c, row, ld.GetLDataAsInteger(c, r));
          break;
        case lvtSingle:
          T->SetLDataFloat(c, row, ld.GetLDataFloat(c, r) * fieldScale[static_cast<size_t>(c)]);
          break;
        default:
          T->SetLDataAsString(c, row, ld.GetLDataAsString(c, r));
          break;
      }
    }
  }

  ld.ClearData();
  ld.Assign(T.get());
  ld.SetLoggedDataType(ldt_Zarn3000_5000);
}
