// One survey of logged data in memory (TLogData): a regular time series of
// fixed-size rows grouped in calendar-day blocks with a validity bit per
// period, its column set with derived (virtual) columns, and the Orvex data
// stream in which a survey is written and read back.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DelphiRtl.h"
#include "Streams.h"

// ---------------------------------------------------------------------------
// Errors

// A data stream or file that cannot be read, or a write the data cannot take.
class EInvalidFile : public Exception {
 public:
  using Exception::Exception;
};
// A column set or row that cannot grow any further.
class EColumnOverflow : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Names the texts need. The program may override them at start-up.

// The support address the program was built with.
const char* BuiltInSupportEmail();

struct TMakerSettings {
  std::string companyName = "Vantrel Software Ltd";
  // Named in the message about files of older versions: the build setting
  // ZARN_SUPPORT_EMAIL (a placeholder in the ".example" domain unless set).
  std::string supportEmail = BuiltInSupportEmail();
  std::string viewerName = "Lumexa Professional Plus";
};
TMakerSettings& MakerSettings();

// ---------------------------------------------------------------------------
// Enumerations. Their ordinals are stored in data files as single bytes; a
// file may carry an ordinal this program does not know, which is kept as is.

enum TLogVarType : uint8_t {
  lvtInteger,
  lvtWord,
  lvtSingle,
  lvtDouble,
  lvtString1,
  lvtString10,
  lvtString40,
  lvtSpare1,
  lvtSpare2,
  lvtSpare3,
  lvtSpare4,
  lvtSpare5,
};

enum TEnergyType : uint8_t {
  etElectric,
  etElectricX,
  etGas,
  etWater,
  etOil,
  etSteam,
  etOther,
  etNotEnergy,
};

enum TEnergyUnit : uint8_t {
  eukW,
  eukVA,
  eukVAr,
  euPF,
  euCF,
  euCM,
  euTherms,
  euLitres,
  euGallons,
  euLbPerHr,
  euKgPerHr,
  euUnits,
  euText,
  euFrequency,
  euVolts,
  eukVArl,
  euAmps,
  euNumber,
  euTHD,
};

enum TColSumType : uint8_t { stAdd, stAverage };

// Where a survey came from: this program's downloads, or the other loggers'
// and programs' files that the foreign-format importers read.
enum TLoggedDataType : uint8_t {
  ldt_Unknown = 0,
  ldt_OrvexText = 1,
  ldt_Zarn3000_5000 = 2,
  ldt_GenericCsv = 3,
  ldt_DayRowsCsv = 4,
  ldt_TimeColumnsCsv = 5,
  ldt_ProfileText = 6,
  ldt_HalfHourProfile = 7,
  ldt_Spreadsheet = 8,
  ldt_DatabaseTable = 9,
  ldt_MeterReadings = 10,
  ldt_PulseCsv = 11,
  ldt_GasCsv = 12,
  ldt_WaterCsv = 13,
  ldt_UserFormat1 = 14,
  ldt_UserFormat2 = 15,
};
constexpr int kLoggedDataTypeCount = 16;

// Bytes a value of each storage type takes in a row (0: not stored).
inline int LogVarTypeSize(TLogVarType t) {
  static constexpr uint8_t kSizes[] = {4, 2, 4, 8, 2, 11, 41};
  return t < 7 ? kSizes[t] : 0;
}
// Display texts; empty for a value outside the table.
std::string LogVarTypeText(TLogVarType t);
std::string EnergyTypeText(TEnergyType t);
std::string EnergyUnitText(TEnergyUnit u);
std::string SumTypeText(TColSumType s);
// The stream name of a source kind ("Unknown", "Zarn3000_5000", ...).
std::string LoggedDataTypeName(TLoggedDataType t);
// The exact (case-sensitive) name of a known kind, else ldt_Unknown.
TLoggedDataType LoggedDataTypeFromName(const std::string& name);
// Summing rule and demand flag of a unit.
TColSumType SumTypeForUnit(TEnergyUnit u);
bool UnitDemandValid(TEnergyUnit u);
// Units whose values the rescale factor multiplies: the quantities, not the
// ratios, frequencies, volts, counts and texts.
inline bool UnitRescalable(TEnergyUnit u) {
  constexpr uint32_t kRescalable = (1u << eukW) | (1u << eukVA) | (1u << eukVAr) | (1u << euCF) |
                                   (1u << euCM) | (1u << euTherms) | (1u << euLitres) |
                                   (1u << euGallons) | (1u << euLbPerHr) | (1u << euKgPerHr) |
                                   (1u << euUnits) | (1u << eukVArl) | (1u << euAmps);
  return u < 32 && ((kRescalable >> u) & 1);
}

// Column title sequences of other loggers' data ("Title|Title|...|"), by
// which a survey of unknown source is recognised. The foreign-format
// importers register theirs; this program's downloads never need them.
struct TTitleSequence {
  std::string titles;
  TLoggedDataType type;
};
std::vector<TTitleSequence>& KnownTitleSequences();

// A survey name as read from a file, or empty when it holds characters
// outside the printable range (the mark of a damaged or foreign name).
std::string CleanSurveyName(const std::string& text);
// A period stored rounded to four decimals of a day, back to its exact value.
TDateTime CorrectRoundedPeriod(TDateTime x);

// ---------------------------------------------------------------------------
// A small bit vector, stored least significant bit first, eight to a byte,
// exactly as the day blocks' bit maps are laid out in the stream.

class TBits {
 public:
  int Size() const { return FSize; }
  void Resize(int bits) {  // new bits are clear
    FSize = bits < 0 ? 0 : bits;
    FBytes.resize((static_cast<size_t>(FSize) + 7) / 8, 0);
    ClearPadding();
  }
  bool Get(int i) const {
    return static_cast<unsigned>(i) < static_cast<unsigned>(FSize) &&
           ((FBytes[static_cast<unsigned>(i) >> 3] >> (i & 7)) & 1);
  }
  void Set(int i, bool v) {
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(FSize)) return;
    uint8_t& b = FBytes[static_cast<unsigned>(i) >> 3];
    const uint8_t m = static_cast<uint8_t>(1u << (i & 7));
    b = v ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
  }
  // Clears bits [from, to).
  void ClearRange(int from, int to);
  int Count() const;  // number of set bits
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::vector<uint8_t>& MutableBytes() { return FBytes; }
  // Keeps the unused high bits of a partial last byte clear.
  void ClearPadding() {
    if (FSize % 8 && !FBytes.empty())
      FBytes.back() &= static_cast<uint8_t>((1u << (FSize % 8)) - 1);
  }

 private:
  int FSize = 0;
  std::vector<uint8_t> FBytes;
};

// ---------------------------------------------------------------------------
// One calendar day of rows: a window of rows in memory and a bit per period.

class TDayData : public TObject {
 public:
  // Rows in a window when a day has more periods than a minute each.
  static constexpr int kWindowRows = 720;
  // Up to this many periods a day the whole day is held at once.
  static constexpr int kWholeDayMaxRpd = 1440;

  explicit TDayData(int aRowSize) : FRowSize(aRowSize) {}
  void Assign(const TDayData& source);

  int RowSize() const { return FRowSize; }
  int FirstMemRow() const { return FFirstMemRow; }
  int LastMemRow() const { return FFirstMemRow + FMemRowCount - 1; }
  int MemRowCount() const { return FMemRowCount; }
  const TBits& Valid() const { return FValid; }
  const uint8_t* Memory() const { return FPDayData.data(); }

  // The row of item `itemIndex`, or null. With forceCreate the row is made
  // (the window grows as needed) and marked valid.
  uint8_t* GetRowAddr(int itemIndex, int rpd, bool forceCreate) {
    const unsigned rel = static_cast<unsigned>(itemIndex - FFirstMemRow);
    if (rel < static_cast<unsigned>(FMemRowCount) && FValid.Get(itemIndex))
      return FPDayData.data() + static_cast<size_t>(rel) * static_cast<size_t>(FRowSize);
    return forceCreate ? CreateRow(itemIndex, rpd) : nullptr;
  }
  bool RowExists(int itemIndex) const {
    return static_cast<unsigned>(itemIndex - FFirstMemRow) < static_cast<unsigned>(FMemRowCount) &&
           FValid.Get(itemIndex);
  }
  // The bytes that making row `itemIndex` would add to the block (0 when its
  // memory is already there).
  size_t GrowthBytes(int itemIndex, int rpd) const;

  // Drops the rows before item `newFirstOffset` / after item `newLastOffset`.
  void TrimStart(int newFirstOffset);
  void TrimEnd(int newLastOffset);

  // The bit map in the stream's layout: ceil(rpd / 8) bytes.
  void SaveBits(std::string& out, int rpd) const;
  // Replaces the bit map with `rpd` bits from `bytes` (ceil(rpd / 8) of them).
  void LoadBits(const uint8_t* bytes, int rpd);
  // Sets the window from a stream (after LoadBits) and returns its memory
  // for the rows to be read into; the caller has checked that the window
  // fits the day.
  uint8_t* LoadWindow(int firstRow, int rowCount);
  // Zeroes the rows of the window whose bit is clear, so that a row made
  // there later starts empty.
  void ClearInvalidRows();

 private:
  friend class TLogData;
  uint8_t* CreateRow(int itemIndex, int rpd);
  // Memory for a window of `rows` rows. One byte more keeps a row address
  // valid (not null) when rows take no bytes at all.
  size_t WindowBytes(int rows) const {
    return static_cast<size_t>(rows) * static_cast<size_t>(FRowSize) + 1;
  }

  int FRowSize;
  int FFirstMemRow = 0;
  int FMemRowCount = 0;
  TBits FValid;
  std::vector<uint8_t> FPDayData;
};

// ---------------------------------------------------------------------------
// Columns

class TLogData;
class TLDColumns;
class TLDColumn;

using TlvtDouble = double;
using TVirtualFunc = std::function<TlvtDouble()>;

// What a virtual column is computed from: up to three column indexes.
struct TVirtualSource {
  int cols[3] = {-1, -1, -1};
  int count = 0;
};

class TLDColumn : public TObject {
 public:
  explicit TLDColumn(TLDColumns* aParent) : FParent(aParent) {}
  TLDColumn(const TLDColumn&) = delete;
  TLDColumn& operator=(const TLDColumn&) = delete;

  void Assign(const TLDColumn& source);
  void SetSumTypeFromUnitType() { FColSumType = SumTypeForUnit(FColEnergyUnit); }
  // The display text of one property by name; empty for an unknown name.
  std::string ConvertToString(const std::string& param) const;
  // Group from the flags' "Gp.<n>" tag: -1 without one, 0 when n is no number.
  int GroupNo() const;

  const std::string& Title() const { return FColTitle; }
  void SetTitle(const std::string& v) { FColTitle = v; }
  uint8_t DP() const { return FColDP; }
  void SetDP(uint8_t v) { FColDP = v; }
  uint16_t Size() const { return FColSize; }
  void SetSize(uint16_t v) { FColSize = v; }
  uint16_t Offset() const { return FColOffset; }
  void SetOffset(uint16_t v) { FColOffset = v; }
  TLogVarType DataType() const { return FColType; }
  void SetDataType(TLogVarType v) { FColType = v; }
  TEnergyType EnergyType() const { return FColEnergyType; }
  void SetEnergyType(TEnergyType v) { FColEnergyType = v; }
  TEnergyUnit EnergyUnit() const { return FColEnergyUnit; }
  void SetEnergyUnit(TEnergyUnit v) {
    FColEnergyUnit = v;
    FColDemandVal = UnitDemandValid(v);
  }
  bool Graphable() const { return FColGraphable; }
  void SetGraphable(bool v) { FColGraphable = v; }
  TColSumType SumType() const { return FColSumType; }
  void SetSumType(TColSumType v) { FColSumType = v; }
  const std::string& Flags() const { return FColFlags; }
  void SetFlags(const std::string& v) { FColFlags = v; }
  bool IsVirtual() const { return FColVirtual; }
  const TVirtualSource& VPData() const { return FColVPData; }
  const TVirtualFunc& VFunc() const { return FColVFunc; }
  const std::string& VTitle() const { return FColVTitle; }
  bool DemandValid() const { return FColDemandVal; }
  void SetDemandValid(bool v) { FColDemandVal = v; }
  bool DemandStore() const { return FColDemandStore; }
  void SetDemandStore(bool v) { FColDemandStore = v; }
  bool DemandFetch() const { return FColDemandFetch; }
  void SetDemandFetch(bool v) { FColDemandFetch = v; }

 private:
  friend class TLDColumns;
  friend class TLogData;
  // Makes this a virtual column of kind `vTitle` over `source`.
  void MakeVirtual(const std::string& vTitle, const TVirtualSource& source);
  void BindValueFunction();
  double Source(int k) const;

  std::string FColTitle;
  uint8_t FColDP = 2;
  uint16_t FColSize = 0;
  uint16_t FColOffset = 0;
  TLogVarType FColType = lvtInteger;
  TEnergyType FColEnergyType = etElectric;
  TEnergyUnit FColEnergyUnit = eukW;
  bool FColGraphable = true;
  TColSumType FColSumType = stAdd;
  std::string FColFlags;
  bool FColVirtual = false;
  TVirtualSource FColVPData;
  TVirtualFunc FColVFunc;
  std::string FColVTitle;
  TLDColumns* FParent;
  bool FColDemandVal = true;
  bool FColDemandStore = true;
  bool FColDemandFetch = true;
};

class TLDColumns : public TObject {
 public:
  static constexpr int kMaxColumns = 2000;

  explicit TLDColumns(TLogData* aParent) : FParent(aParent) {}
  TLDColumns(const TLDColumns&) = delete;
  TLDColumns& operator=(const TLDColumns&) = delete;

  int Count() const { return static_cast<int>(FColArray.size()); }
  TLDColumn* GetCol(int index) const { return FColArray[static_cast<size_t>(index)].get(); }
  TLDColumn* operator[](int index) const { return GetCol(index); }
  TLogData* Parent() const { return FParent; }

  void Clear() { FColArray.clear(); }
  void Assign(const TLDColumns& source);

  // Appends a stored column at the end of the row.
  void Add(const std::string& cName, TLogVarType cVarType, uint8_t cDPlaces, bool cGraphable,
           TColSumType cSumType, TEnergyType cEnergyType, TEnergyUnit cEnergyUnit,
           const std::string& cFlags);
  // Appends a column with the initial attributes, titled Ct<n> (readers fill it).
  void AddBlank();
  // Derives the virtual columns of the stored ones (power factors, kVA, kW,
  // then totals) / drops every virtual column.
  void AddVirtuals();
  void RemoveVirtuals();
  void AddVColKva(int indexKw, int indexPf, const std::string& aTitle);
  // Renames columns that carry the titles of older versions.
  void UpdateTitles();

 private:
  friend class TLogData;
  // A virtual column worked out but not yet appended.
  struct TNewVirtual {
    std::string title, kind, flags, limit;
    uint8_t dp = 2;
    TColSumType sumType = stAdd;
    TEnergyUnit unit = eukW;
    int group = -1;
    TVirtualSource source;
  };

  TLDColumn& Append(const std::string& limitMessage);
  void PlanGroupVirtuals(std::vector<TNewVirtual>& plan) const;
  void PlanTotalVirtuals(std::vector<TNewVirtual>& plan) const;
  // The group scans; mainPf is the set's main power factor, or -1.
  bool ScanForPFs(const std::vector<int>& run, int group, std::vector<TNewVirtual>& plan) const;
  void ScanFor_kVA_kW(const std::vector<int>& run, int group, int mainPf,
                      std::vector<TNewVirtual>& plan) const;
  static TNewVirtual TotalVirtual(const TVirtualSource& cols, TEnergyUnit uType);

  std::vector<std::unique_ptr<TLDColumn>> FColArray;
  TLogData* FParent;
};

// ---------------------------------------------------------------------------
// The survey

using TStringList = std::vector<std::string>;
using TLogProgressEvent =
    std::function<void(TLogData& sender, const std::string& desc, int recCount)>;

class TLogData : public TObject {
 public:
  TLogData();
  ~TLogData() override;
  TLogData(const TLogData&) = delete;
  TLogData& operator=(const TLogData&) = delete;

  // Life cycle
  void Clear();
  void ClearData();
  void ClearMetadata() { FMetadata.reset(); }
  void Assign(const TLogData* source);

  // Time base. A period must be positive and give 1 to 86400 periods a day.
  TDateTime StartDateTime() const { return FStartDateTime; }
  void SetStartDateTime(TDateTime value);
  TDateTime PeriodLen() const { return FPeriodLen; }
  void SetPeriodLen(TDateTime value);
  double MultUnits() const { return FMultUnits; }
  int ReadingsPerDay() const { return FRPD; }
  int DataOffset() const { return FDataOffset; }
  int DataCount() const { return static_cast<int>(FData.size()); }
  TDateTime LoadDateTime() const { return FLoadDateTime; }
  void SetLoadDateTime(TDateTime value) { FLoadDateTime = value; }
  bool RescaleOn() const { return FRescaleOn; }
  void SetRescaleOn(bool value);
  double RescaleVal() const { return FRescaleVal; }
  void SetRescaleVal(double value);
  TLoggedDataType LoggedDataType() const { return FLoggedDataType; }
  void SetLoggedDataType(TLoggedDataType value) { FLoggedDataType = value; }
  bool UseOrgFileSettings() const { return FUseOrgFileSettings; }
  void SetUseOrgFileSettings(bool value) { FUseOrgFileSettings = value; }
  bool TrialLoad() const { return FTrialLoad; }
  TDateTime RoundedPeriod() const { return FRoundedPeriod; }

  int RowCount() const { return FRowCount; }
  int RowSize() const { return FRowSize; }
  void SetRowSize(uint16_t value) { FRowSize = value; }
  int ColCount() const { return FColumns.Count(); }
  int GetColCount() const { return FColumns.Count(); }
  TLDColumns& Columns() { return FColumns; }
  const TLDColumns& Columns() const { return FColumns; }
  TLDColumn* GetCol(int index) const { return FColumns.GetCol(index); }

  // Naming and metadata
  std::string SurveyName() const { return FSurveyName.empty() ? "Unnamed Survey" : FSurveyName; }
  void SetSurveyName(const std::string& value) { FSurveyName = value; }
  std::string SurveyAndSource() const { return SurveyName() + " (" + FSourceInfo + ")"; }
  const std::string& SourceInfo() const { return FSourceInfo; }
  void SetSourceInfo(const std::string& value) { FSourceInfo = value; }
  const std::string& FileLoadPath() const { return FFileLoadPath; }
  void SetFileLoadPath(const std::string& value) { FFileLoadPath = value; }
  bool HasMetadata() const { return FMetadata != nullptr; }
  TStringList& Metadata();  // made on first use
  void SetMetadata(TStringList lines) {
    FMetadata = std::make_unique<TStringList>(std::move(lines));
  }
  const TLogProgressEvent& OnLogProgress() const { return FOnLogProgress; }
  void SetOnLogProgress(TLogProgressEvent handler) { FOnLogProgress = std::move(handler); }

  // Rows and cells. Reads out of range or of a missing row give 0 or "".
  int AddRow();
  double GetLDataFloat(int colIndex, int rowIndex);
  int32_t GetLDataAsInteger(int colIndex, int rowIndex);
  std::string GetLDataAsString(int colIndex, int rowIndex);
  // Writes create the row. A negative row index has no cell (EColumnOverflow).
  void SetLDataFloat(int colIndex, int rowIndex, double value);
  void SetLDataAsInteger(int colIndex, int rowIndex, int32_t value);
  void SetLDataAsString(int colIndex, int rowIndex, const std::string& value);

  double GetCDataFloat(int colIndex) { return GetLDataFloat(colIndex, FCurrentRec); }
  int32_t GetCDataAsInteger(int colIndex) { return GetLDataAsInteger(colIndex, FCurrentRec); }
  std::string GetCDataAsString(int colIndex) { return GetLDataAsString(colIndex, FCurrentRec); }
  void SetCDataFloat(int colIndex, double v) { SetLDataFloat(colIndex, FCurrentRec, v); }
  void SetCDataAsInteger(int colIndex, int32_t v) { SetLDataAsInteger(colIndex, FCurrentRec, v); }
  void SetCDataAsString(int colIndex, const std::string& v) {
    SetLDataAsString(colIndex, FCurrentRec, v);
  }

  double GetDTDataFloat(int colIndex, TDateTime datePeriod);
  int32_t GetDTDataAsInteger(int colIndex, TDateTime datePeriod);
  std::string GetDTDataAsString(int colIndex, TDateTime datePeriod);
  void SetDTDataFloat(int colIndex, TDateTime datePeriod, double value);
  void SetDTDataAsInteger(int colIndex, TDateTime datePeriod, int32_t value);
  void SetDTDataAsString(int colIndex, TDateTime datePeriod, const std::string& value);

  // Cursor
  void First() { FCurrentRec = 0; }
  void Last() { FCurrentRec = FRowCount - 1; }
  void Next();
  void Prior();
  void NextValid();
  void GoPos(int newPos);
  bool Bof() const { return FCurrentRec == 0; }
  bool Eof() const { return FCurrentRec >= FRowCount - 1; }
  int CursorPos() const { return FCurrentRec; }
  TDateTime CDateTime() const { return FStartDateTime + FCurrentRec * FPeriodLen; }

  // Days and counts
  TDateTime EndDateTime() const { return FStartDateTime + (FRowCount - 1) * FPeriodLen; }
  bool RowExists(int rowIndex) const;
  bool DayExists(TDateTime aDate) const;
  bool DayNoExists(int aDayNo) const;
  bool DayRowExists(int dayIndex, int itemIndex) const;
  int DateFirstRow(TDateTime value) const;
  void FillZerosTill(TDateTime datePeriod);
  int DayCount() const;
  int ValidDayCount() const;
  int WeekCount() const;
  int MonthCount() const;
  int YearCount() const;
  int HourCount() const;
  int MinuteCount() const;
  // The block of day `dayIndex`, or null for an empty or absent entry.
  const TDayData* Day(int dayIndex) const {
    return static_cast<unsigned>(dayIndex) < FData.size() ? FData[dayIndex].get() : nullptr;
  }
  // The bytes of one cell, without creating anything; null when absent.
  const uint8_t* GetDayCellAddr(int colIndex, int dayIndex, int itemIndex) const;
  // About how many bytes writing a cell of row `rowIndex` would allocate: a
  // new day entry, a new block or a grown window; 0 when the row's memory is
  // there already. Lets a filler that takes rows from outside keep a survey
  // within a memory budget before it grows.
  size_t RowGrowthBytes(int rowIndex) const;

  // The Orvex data stream.
  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileSpec);
  void LoadFromFile(const std::string& fileSpec);
  // Sets the source kind from the column titles, when they match a known set.
  void GuessLoggedDataType();

 private:
  friend class TLDColumn;
  friend class TLDColumns;
  uint8_t* GetCellAddr(const TLDColumn& col, int rowIndex, bool forceCreate);
  // The cell a setter writes, its row created if needed; a virtual column or
  // no room raises the setter's error.
  uint8_t* WritableCell(const TLDColumn& col, int rowIndex, const char* overflowMessage);
  // The cell of an existing row (rowIndex 0 .. FRowCount - 1), without
  // creating anything: the fast path of every read.
  const uint8_t* FindCell(const TLDColumn& col, int rowIndex) const;
  // Looks up existing row `rowIndex` (>= 0) and remembers it; false when it
  // does not exist.
  bool FindRow(int rowIndex) const;
  // The day and the item within it of row `rowIndex` (>= 0).
  void DayAndItem(int rowIndex, uint32_t& day, int& item) const;
  void RememberRow(int rowIndex, uint8_t* row, int rowBytes) const {
    FRowCacheIndex = rowIndex;
    FRowCacheAddr = row;
    FRowCacheBytes = rowBytes;
  }
  // Called by everything that may move, free or drop rows, or change which
  // row lies where (new blocks or windows, a new time base, clearing).
  void ForgetRow() const {
    FRowCacheIndex = -1;
    FRowCacheAddr = nullptr;
    FRowCacheBytes = 0;
  }
  // GetLDataFloat for every cell that the inline path leaves: another row
  // than the last one, virtual columns, texts, out of range.
  double ReadFloat(int colIndex, int rowIndex);
  // The same for the integer read and the number writes.
  int32_t ReadInteger(int colIndex, int rowIndex);
  void WriteFloat(int colIndex, int rowIndex, double value);
  void WriteInteger(int colIndex, int rowIndex, int32_t value);
  // The stored number column `colIndex` of the remembered row, when the
  // inline paths may take it: nullptr otherwise.
  const TLDColumn* PlainCellColumn(int colIndex, int rowIndex) const {
    if (rowIndex != FRowCacheIndex ||
        static_cast<unsigned>(rowIndex) >= static_cast<unsigned>(FRowCount) ||
        static_cast<unsigned>(colIndex) >= FColumns.FColArray.size())
      return nullptr;
    const TLDColumn* col = FColumns.FColArray[static_cast<size_t>(colIndex)].get();
    if (col->FColVirtual || col->FColType > lvtDouble ||
        col->FColOffset + LogVarTypeSize(col->FColType) > FRowCacheBytes)
      return nullptr;
    return col;
  }
  uint8_t* GetRowAddr(int rowIndex, bool forceCreate, int* blockRowSize);
  int64_t DateToRow(TDateTime datePeriod) const;
  bool Rescales(const TLDColumn& col) const {
    return FRescaleOn && UnitRescalable(col.FColEnergyUnit);
  }
  // Stream reading (LogClassesStream.cpp).
  void ReadStream(TStream& stream);
  void ReadDayBlock(TStream& stream, int64_t length);
  int RecalcRowLayout();
  void FinishRead(const std::string& fileName);
  void LoadFromBytes(const std::string& bytes, const std::string& fileSpec);

  TDateTime FStartDateTime = 0;
  TDateTime FPeriodLen = 1.0 / 48;
  double FMultUnits = 0.5;
  int FRowCount = 0;
  int FRowSize = 0;  // 0 to 65535
  TLDColumns FColumns;
  std::vector<std::unique_ptr<TDayData>> FData;
  int FDataOffset = 0;
  std::string FSurveyName;
  int FRPD = 0;
  TLogProgressEvent FOnLogProgress;
  std::string FSourceInfo;
  std::string FFileLoadPath;
  TDateTime FLoadDateTime = 0;
  int FCurrentRec = 0;
  bool FRescaleOn = false;
  double FRescaleVal = 1.0;
  std::unique_ptr<TStringList> FMetadata;
  bool FUseOrgFileSettings = false;
  TLoggedDataType FLoggedDataType = ldt_Unknown;
  bool FTrialLoad = false;
  TDateTime FRoundedPeriod = 0;
  // The day of the last row looked up, so that reading along the rows
  // needs no division: rows FCacheBase .. FCacheBase + FCacheRpd - 1 (plus
  // FDataOffset) lie in day FCacheDay.
  mutable uint32_t FCacheBase = 0;
  mutable uint32_t FCacheRpd = 0;
  mutable uint32_t FCacheDay = 0;
  // The last row found or made, so that the cells of one row are found
  // with one compare: row FRowCacheIndex lies at FRowCacheAddr, in a block
  // of FRowCacheBytes-byte rows. -1: none.
  mutable int FRowCacheIndex = -1;
  mutable uint8_t* FRowCacheAddr = nullptr;
  mutable int FRowCacheBytes = 0;
};

// ---------------------------------------------------------------------------
// The cell read path, inline: the remembered row, else a day by the cached
// division, a bit test and an offset into a packed row.

inline void TLogData::DayAndItem(int rowIndex, uint32_t& day, int& item) const {
  // rowIndex < INT_MAX and FDataOffset <= FRPD <= 86400: no overflow.
  const uint32_t a = static_cast<uint32_t>(rowIndex) + static_cast<uint32_t>(FDataOffset);
  const uint32_t rpd = static_cast<uint32_t>(FRPD);
  if (a - FCacheBase >= rpd || FCacheRpd != rpd) {
    FCacheDay = a / rpd;
    FCacheBase = FCacheDay * rpd;
    FCacheRpd = rpd;
  }
  day = FCacheDay;
  item = static_cast<int>(a - FCacheBase);
}

inline bool TLogData::FindRow(int rowIndex) const {
  if (rowIndex < 0) return false;
  uint32_t d;
  int i;
  DayAndItem(rowIndex, d, i);
  if (d >= FData.size()) return false;
  TDayData* block = FData[d].get();
  if (!block) return false;
  uint8_t* row = block->GetRowAddr(i, FRPD, false);
  if (!row) return false;
  RememberRow(rowIndex, row, block->RowSize());
  return true;
}

inline const uint8_t* TLogData::FindCell(const TLDColumn& col, int rowIndex) const {
  if (rowIndex != FRowCacheIndex && !FindRow(rowIndex)) return nullptr;
  // A column that does not fit the block's rows (columns changed after the
  // rows were made) has no cell there.
  if (col.FColOffset + LogVarTypeSize(col.FColType) > FRowCacheBytes) return nullptr;
  return FRowCacheAddr + col.FColOffset;
}

// The usual read, a number in the row just read, has no call and no store on
// its way, so that a caller's loop over the cells of a row keeps its values in
// registers. A read that moves the cursor (the first of a row) takes the full
// path, which moves it.
inline double TLogData::GetLDataFloat(int colIndex, int rowIndex) {
  const TLDColumn* col = PlainCellColumn(colIndex, rowIndex);
  if (__builtin_expect_with_probability(col && rowIndex == FCurrentRec, 1, 0.999)) {
    const TLogVarType type = col->FColType;
    const uint8_t* p = FRowCacheAddr + col->FColOffset;
    double v;
    if (type == lvtSingle) {
      float f;
      std::memcpy(&f, p, sizeof f);
      v = f;
    } else if (type == lvtInteger) {
      int32_t i;
      std::memcpy(&i, p, sizeof i);
      v = i;
    } else if (type == lvtDouble) {
      std::memcpy(&v, p, sizeof v);
    } else {
      uint16_t w;
      std::memcpy(&w, p, sizeof w);
      v = w;
    }
    return Rescales(*col) ? v * FRescaleVal : v;
  }
  return ReadFloat(colIndex, rowIndex);
}

// Likewise the usual integer read and the number writes into the row just
// found or made; everything else takes the full path.
inline int32_t TLogData::GetLDataAsInteger(int colIndex, int rowIndex) {
  const TLDColumn* col = PlainCellColumn(colIndex, rowIndex);
  if (__builtin_expect_with_probability(
          col && rowIndex == FCurrentRec && col->FColType == lvtInteger && !Rescales(*col), 1,
          0.999)) {
    int32_t i;
    std::memcpy(&i, FRowCacheAddr + col->FColOffset, sizeof i);
    return i;
  }
  return ReadInteger(colIndex, rowIndex);
}

inline void TLogData::SetLDataFloat(int colIndex, int rowIndex, double value) {
  const TLDColumn* col = PlainCellColumn(colIndex, rowIndex);
  if (__builtin_expect_with_probability(col != nullptr, 1, 0.999)) {
    uint8_t* p = FRowCacheAddr + col->FColOffset;
    if (col->FColType == lvtSingle && std::fabs(value) <= FLT_MAX) {
      const float f = static_cast<float>(value);
      std::memcpy(p, &f, sizeof f);
      return;
    }
    if (col->FColType == lvtDouble) {
      std::memcpy(p, &value, sizeof value);
      return;
    }
  }
  WriteFloat(colIndex, rowIndex, value);
}

inline void TLogData::SetLDataAsInteger(int colIndex, int rowIndex, int32_t value) {
  const TLDColumn* col = PlainCellColumn(colIndex, rowIndex);
  if (__builtin_expect_with_probability(col && col->FColType == lvtInteger, 1, 0.999)) {
    std::memcpy(FRowCacheAddr + col->FColOffset, &value, sizeof value);
    return;
  }
  WriteInteger(colIndex, rowIndex, value);
}
