// TLogData's time base, rows and cells, and the day blocks that hold them.
#include <cfloat>
#include <climits>
#include <cmath>

#include "LogClasses.h"

// ---------------------------------------------------------------------------
// TBits

void TBits::ClearRange(int from, int to) {
  // The range is half open, with `to` left out, and is cut to the bits that exist, so callers may
  // pass bounds beyond either end.
  from = std::max(from, 0);
  to = std::min(to, FSize);
  for (int i = from; i < to; ++i)
    Set(i, false);
}

int TBits::Count() const {
  int n = 0;
  // Counts whole bytes, so padding bits after the last row must be 0 to keep the result right.
  for (uint8_t b : FBytes)
    n += __builtin_popcount(b);
  return n;
}

// ---------------------------------------------------------------------------
// TDayData

void TDayData::Assign(const TDayData& source) {
  FRowSize = source.FRowSize;
  FFirstMemRow = source.FFirstMemRow;
  FMemRowCount = source.FMemRowCount;
  FValid = source.FValid;
  FPDayData = source.FPDayData;
}

// Returns the row's address and makes room for it first if needed. Growth can move the buffer, so
// addresses handed out earlier must not be used afterwards. An item outside the day gives null.
uint8_t* TDayData::CreateRow(int itemIndex, int rpd) {
  if (itemIndex < 0 || itemIndex >= rpd) return nullptr;
  const size_t rowSize = static_cast<size_t>(FRowSize);
  if (FMemRowCount < 1) {
    FValid = TBits();
    FValid.Resize(rpd);
    // A day with few rows gets its memory in one go and needs no later growth. A longer one starts
    // with a window at the wanted row, cut off at the end of the day.
    if (rpd <= kWholeDayMaxRpd) {
      FFirstMemRow = 0;
      FMemRowCount = rpd;
    } else {
      FFirstMemRow = itemIndex;
      FMemRowCount = std::min(kWindowRows, rpd - itemIndex);
    }
    FPDayData.assign(WindowBytes(FMemRowCount), 0);
  } else if (itemIndex < FFirstMemRow) {
    // Grow at the start in whole windows, keeping the old rows at the end.
    int newFirst = FFirstMemRow - kWindowRows;
    // Were kWindowRows 100, a window starting at 450 and a wanted row 120 would step through 350,
    // 250 and 150 to 50, so 400 rows are gained at the front.
    while (newFirst > itemIndex)
      newFirst -= kWindowRows;
    if (newFirst < 0) newFirst = 0;
    const size_t gained = static_cast<size_t>(FFirstMemRow - newFirst) * rowSize;
    // The old rows move back by as many rows as FFirstMemRow goes down, so the two must change
    // together.
    FPDayData.insert(FPDayData.begin(), gained, 0);
    FMemRowCount += FFirstMemRow - newFirst;
    FFirstMemRow = newFirst;
  } else if (itemIndex > LastMemRow()) {
    int newCount = FMemRowCount;
    // With 100 again, a window of 100 rows from 200 and a wanted row 430 grows to 300 rows, which
    // reaches row 499. The cut to the day below cannot lose the wanted row, since itemIndex is
    // less than rpd.
    while (FFirstMemRow + newCount <= itemIndex)
      newCount += kWindowRows;
    newCount = std::min(newCount, rpd - FFirstMemRow);
    FMemRowCount = newCount;
    FPDayData.resize(WindowBytes(FMemRowCount), 0);
  }
  // A block made under a shorter day keeps its bits valid for the longer one.
  if (FValid.Size() < FFirstMemRow + FMemRowCount) FValid.Resize(FFirstMemRow + FMemRowCount);
  // The row counts as existing from here on, even if no cell is written; fresh rows hold zeros.
  FValid.Set(itemIndex, true);
  return FPDayData.data() + static_cast<size_t>(itemIndex - FFirstMemRow) * rowSize;
}

// Tells beforehand how many bytes CreateRow would add for the same arguments, without changing the
// block. The two must be altered together, or the figure no longer fits.
size_t TDayData::GrowthBytes(int itemIndex, int rpd) const {
  if (itemIndex < 0 || itemIndex >= rpd) return 0;
  const size_t rowSize = static_cast<size_t>(FRowSize);
  if (FMemRowCount < 1) {
    const int rows = rpd <= kWholeDayMaxRpd ? rpd : std::min(kWindowRows, rpd - itemIndex);
    // The second part is the validity bits for the whole day, rounded up to bytes: 48 rows take 6,
    // 50 rows take 7.
    return WindowBytes(rows) + (static_cast<size_t>(rpd) + 7) / 8;
  }
  // The same steps as CreateRow takes.
  if (itemIndex < FFirstMemRow) {
    int newFirst = FFirstMemRow - kWindowRows;
    while (newFirst > itemIndex)
      newFirst -= kWindowRows;
    if (newFirst < 0) newFirst = 0;
    return static_cast<size_t>(FFirstMemRow - newFirst) * rowSize;
  }
  if (itemIndex > LastMemRow()) {
    int newCount = FMemRowCount;
    while (FFirstMemRow + newCount <= itemIndex)
      newCount += kWindowRows;
    newCount = std::min(newCount, rpd - FFirstMemRow);
    return static_cast<size_t>(newCount - FMemRowCount) * rowSize;
  }
  return 0;
}

void TDayData::TrimStart(int newFirstOffset) {
  if (FMemRowCount < 1 || newFirstOffset <= FFirstMemRow) return;
  // The bits go along with the memory, so that no row is reported as existing once its bytes are
  // gone.
  FValid.ClearRange(0, newFirstOffset);
  if (newFirstOffset > LastMemRow()) {
    // Nothing is left, so the block returns to the empty state, from which CreateRow sets up a new
    // window.
    FFirstMemRow = 0;
    FMemRowCount = 0;
    FPDayData.clear();
    return;
  }
  // A window of rows 10 to 19 trimmed to start at 15 drops 5 rows and leaves 15 to 19.
  const int dropped = newFirstOffset - FFirstMemRow;
  FPDayData.erase(FPDayData.begin(),
                  FPDayData.begin() + static_cast<ptrdiff_t>(dropped) * FRowSize);
  FFirstMemRow = newFirstOffset;
  FMemRowCount -= dropped;
}

// Keeps the rows up to and including newLastOffset. A window of rows 10 to 19 cut at 14 leaves 5
// rows; the start stays, so no row moves.
void TDayData::TrimEnd(int newLastOffset) {
  if (FMemRowCount < 1 || newLastOffset >= LastMemRow()) return;
  FValid.ClearRange(newLastOffset + 1, FValid.Size());
  if (newLastOffset < FFirstMemRow) {
    FFirstMemRow = 0;
    FMemRowCount = 0;
    FPDayData.clear();
    return;
  }
  FMemRowCount = newLastOffset - FFirstMemRow + 1;
  FPDayData.resize(WindowBytes(FMemRowCount));
}

// Zeros the rows that have memory but no validity bit, so that leftover bytes in them cannot
// differ between equal blocks.
void TDayData::ClearInvalidRows() {
  const size_t rowSize = static_cast<size_t>(FRowSize);
  if (rowSize == 0) return;
  for (int k = 0; k < FMemRowCount; ++k)
    if (!FValid.Get(FFirstMemRow + k))
      std::memset(FPDayData.data() + static_cast<size_t>(k) * rowSize, 0, rowSize);
}

void TDayData::SaveBits(std::string& out, int rpd) const {
  // The output has this length whatever the block holds: missing bytes are filled with zeros,
  // extra ones left out. For 50 rows it is 7 bytes, and the last is masked with 3 to keep bits 48
  // and 49.
  const size_t n = (static_cast<size_t>(rpd) + 7) / 8;
  const std::vector<uint8_t>& bytes = FValid.Bytes();
  const size_t have = std::min(n, bytes.size());
  out.append(reinterpret_cast<const char*>(bytes.data()), have);
  out.append(n - have, '\0');
  // Bits beyond the day (a block kept from a longer day) are not written.
  if (rpd % 8 && n > 0) out.back() &= static_cast<char>((1u << (rpd % 8)) - 1);
}

// The caller must supply as many bytes as FValid needs for rpd rows. Stray bits after the last row
// are cleared, since Count would include them.
void TDayData::LoadBits(const uint8_t* bytes, int rpd) {
  FValid = TBits();
  FValid.Resize(rpd);
  std::memcpy(FValid.MutableBytes().data(), bytes, FValid.MutableBytes().size());
  FValid.ClearPadding();
}

// Belongs after LoadBits, whose bits it cuts down to the window. The caller fills the returned,
// zeroed buffer with the rows.
uint8_t* TDayData::LoadWindow(int firstRow, int rowCount) {
  FFirstMemRow = firstRow;
  FMemRowCount = rowCount;
  FPDayData.assign(WindowBytes(rowCount), 0);
  // A bit outside the window would name a row that has no memory.
  FValid.ClearRange(0, firstRow);
  FValid.ClearRange(firstRow + rowCount, FValid.Size());
  return FPDayData.data();
}

// ---------------------------------------------------------------------------
// Conversions shared by the cell operations

namespace {

// Delphi Round into an Integer: the 64-bit result's low 32 bits. False when
// the value has no integer (NaN, infinite, beyond 64 bits).
bool RoundToInt32(double v, int32_t& out) {
  // Written as a negated comparison so that NaN fails too. The bound lies just below 2 to the
  // power of 63, where the conversion to 64 bits would overflow.
  if (!(std::fabs(v) < 9.2e18)) return false;
  // The step through unsigned types keeps the low 32 bits: 3000000000 becomes -1294967296, and
  // 4294967297 becomes 1.
  out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rtl::Round(v))));
  return true;
}

int32_t RoundOrZero(double v) {
  int32_t r = 0;
  return RoundToInt32(v, r) ? r : 0;
}

float ToSingle(double v) {
  // Converting a finite value too large for a float is undefined in C++, so infinity with the
  // right sign is returned explicitly.
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return v > 0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(v);
}

template <typename T>
T Load(const uint8_t* p) {
  // Cells are packed without alignment, a Double may follow a Word directly, so the bytes are
  // copied instead of read through a typed pointer.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Characters a short-string column holds (0 for the other types).
int StringCapacity(TLogVarType t) {
  switch (t) {
    case lvtString1:
      return 1;
    case lvtString10:
      return 10;
    case lvtString40:
      return 40;
    default:
      return 0;
  }
}

bool IsStringType(TLogVarType t) {
  return StringCapacity(t) > 0;
}

// The stored text of a short-string cell (8-bit bytes). A length byte beyond
// the capacity (a damaged file) is held to the capacity.
std::string LoadShortString(const uint8_t* p, TLogVarType t) {
  const size_t len = std::min<size_t>(p[0], static_cast<size_t>(StringCapacity(t)));
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}

// Stores 8-bit text cut to the capacity; the bytes after it are cleared so
// that equal texts give equal rows.
void StoreShortString(uint8_t* p, TLogVarType t, const std::string& bytes) {
  const size_t cap = static_cast<size_t>(StringCapacity(t));
  const size_t len = std::min(bytes.size(), cap);
  p[0] = static_cast<uint8_t>(len);
  std::memcpy(p + 1, bytes.data(), len);
  std::memset(p + 1 + len, 0, cap - len);
}

// The text of a short-string cell as UTF-8. Plain ASCII, the usual case,
// is the same in both and needs no conversion.
std::string ShortStringText(const uint8_t* p, TLogVarType t) {
  const size_t len = std::min<size_t>(p[0], static_cast<size_t>(StringCapacity(t)));
  const char* text = reinterpret_cast<const char*>(p + 1);
  for (size_t k = 0; k < len; ++k)
    if (static_cast<unsigned char>(text[k]) >= 0x80)
      return rtl::Cp1252ToUtf8(std::string(text, len));
  return std::string(text, len);
}

// Stores UTF-8 text as 8-bit text, cut to the capacity after the conversion.
void StoreShortText(uint8_t* p, TLogVarType t, const std::string& utf8) {
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      // One byte above ASCII sends the whole text through the conversion. In the 8-bit form a
      // character is one byte, so the cut to the capacity cannot split one.
      StoreShortString(p, t, rtl::Utf8ToCp1252(utf8));
      return;
    }
  StoreShortString(p, t, utf8);
}

double TextToFloat(const std::string& text) {
  double v = 0;
  // Text that is not a float gets a second try as an integer; if that fails as well, the result is
  // 0.
  if (rtl::TryStrToFloat(text, v)) return v;
  return rtl::StrToIntDef(text, 0);
}

std::string DecimalText(int32_t v) {
  return std::to_string(v);
}

// The offset, within its day, of the period that `start` falls in.
int64_t PeriodOfDay(TDateTime start, TDateTime period) {
  // Negative date-times count the time of day from midnight too: -1.25 is
  // 06:00 on 29 Dec 1899.
  const double f = std::fabs(rtl::Frac(rtl::RoundTo(start, -8)));
  if (!std::isfinite(f)) return 0;
  // Rounds to the nearest period. With half hours, 06:10 is 12.33 and gives 12, while 23:50 is
  // 47.67 and gives 48, one past the last; SetStartDateTime turns that into 0.
  return rtl::Round(f / period);
}

bool ValidPeriod(TDateTime value) {
  // The negated test refuses NaN along with zero and negative lengths. What remains must give 1 to
  // 86400 periods a day after rounding, so one second passes and three days, 0.33 rounded to 0,
  // does not.
  if (!(value > 0) || !std::isfinite(value)) return false;
  const double perDay = 1.0 / value;
  return perDay < 86400.5 && rtl::Round(perDay) >= 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TLogData: life cycle

TLogData::TLogData() : FColumns(this) {
  Clear();
}

TLogData::~TLogData() {
  Clear();
  FColumns.Clear();
}

void TLogData::Clear() {
  ClearData();
  ClearMetadata();
  FColumns.Clear();
  FStartDateTime = Date();
  // These three describe the same half hour and must agree: 48 periods a day of 24 / 48 = 0.5
  // hours.
  FPeriodLen = 1.0 / 48;
  FRPD = 48;
  FMultUnits = 0.5;
  // Must go back to 0 together with the columns, because Add takes the next offset from it.
  FRowSize = 0;
  FSourceInfo.clear();
  FFileLoadPath.clear();
  FLoggedDataType = ldt_Unknown;
}

// Drops the rows but keeps the columns and the time base. The remembered row goes first, as its
// address points into a block that is about to be freed.
void TLogData::ClearData() {
  ForgetRow();
  FData.clear();
  FRowCount = 0;
  FSourceInfo.clear();
  FFileLoadPath.clear();
  FLoggedDataType = ldt_Unknown;
  FLoadDateTime = 0;
  FCurrentRec = 0;
}

void TLogData::Assign(const TLogData* source) {
  if (!source || source == this) return;
  Clear();
  FColumns.Assign(source->FColumns);
  FOnLogProgress = source->FOnLogProgress;
  FStartDateTime = source->FStartDateTime;
  FPeriodLen = source->FPeriodLen;
  FRPD = source->FRPD;
  FMultUnits = source->FMultUnits;
  FRowCount = source->FRowCount;
  FRowSize = source->FRowSize;
  FSourceInfo = source->FSourceInfo;
  FFileLoadPath = source->FFileLoadPath;
  FDataOffset = source->FDataOffset;
  FSurveyName = source->FSurveyName;
  FUseOrgFileSettings = source->FUseOrgFileSettings;
  FLoggedDataType = source->FLoggedDataType;
  if (source->FMetadata) FMetadata = std::make_unique<TStringList>(*source->FMetadata);
  FData.resize(source->FData.size());
  for (size_t d = 0; d < FData.size(); ++d) {
    // A day without a block stays a null entry, so it is missing in the copy too.
    if (!source->FData[d]) continue;
    FData[d] = std::make_unique<TDayData>(source->FData[d]->RowSize());
    FData[d]->Assign(*source->FData[d]);
  }
  // The cursor and the load time start afresh and are not taken from the source.
  ForgetRow();
  FLoadDateTime = 0;
  FCurrentRec = 0;
}

TStringList& TLogData::Metadata() {
  // Made on first use, so a null FMetadata tells Assign that there is no list to copy.
  if (!FMetadata) FMetadata = std::make_unique<TStringList>();
  return *FMetadata;
}

// ---------------------------------------------------------------------------
// Time base

void TLogData::SetStartDateTime(TDateTime value) {
  ForgetRow();
  FStartDateTime = value;
  if (FPeriodLen > 0) {
    // The start's place in its day, counted in periods: 06:00 with half hours gives 12. A start
    // that rounds up to the next midnight falls outside the day and is filed at 0.
    const int64_t o = PeriodOfDay(value, FPeriodLen);
    FDataOffset = o < FRPD ? static_cast<int>(o) : 0;
  } else {
    FDataOffset = 0;
  }
}

void TLogData::SetPeriodLen(TDateTime value) {
  // A period that does not fit a day would leave no day to file rows in.
  if (!ValidPeriod(value)) throw EInvalidOp("Invalid logging period");
  ForgetRow();
  FPeriodLen = value;
  // The same time of day as the start's setter uses, also for a start before
  // 30 Dec 1899: with 0 there, such a survey would read back with its rows
  // filed one offset away from where they were written.
  FDataOffset = static_cast<int>(PeriodOfDay(FStartDateTime, value));
  // Fifteen minutes give 96 periods a day and 24 / 96 = 0.25 hours each. FMultUnits comes from the
  // rounded count, so the two stay in step.
  FRPD = static_cast<int>(rtl::Round(1.0 / value));
  FMultUnits = 24.0 / FRPD;
}

void TLogData::SetRescaleOn(bool value) {
  // An unchanged value leaves FLoadDateTime alone. Stored cells are not touched by either setter,
  // since the factor is applied on reading.
  if (value == FRescaleOn) return;
  FRescaleOn = value;
  FLoadDateTime = Now();
}

void TLogData::SetRescaleVal(double value) {
  if (value == FRescaleVal) return;
  FRescaleVal = value;
  FLoadDateTime = Now();
}

// ---------------------------------------------------------------------------
// Finding rows and cells

uint8_t* TLogData::GetRowAddr(int rowIndex, bool forceCreate, int* blockRowSize) {
  // INT_MAX has no room for the row count that would follow it.
  if (rowIndex < 0 || rowIndex == INT_MAX) return nullptr;
  // Writing past the end raises the row count at once. Rows skipped on the way count as rows but
  // get no memory here, so RowExists can still be false for them.
  if (forceCreate && rowIndex >= FRowCount) FRowCount = rowIndex + 1;
  uint32_t d;
  int i;
  DayAndItem(rowIndex, d, i);
  TDayData* block = d < FData.size() ? FData[d].get() : nullptr;
  if (block) {
    *blockRowSize = block->RowSize();
    if (uint8_t* row = block->GetRowAddr(i, FRPD, false)) return row;
  }
  // Plain reading ends here, without creating anything.
  if (!forceCreate) return nullptr;
  // A new block or a grown window may move rows already found.
  ForgetRow();
  // Days passed over become null entries, which the day methods treat as not existing.
  if (d >= FData.size()) FData.resize(static_cast<size_t>(d) + 1);
  if (!block) {
    // A new block takes the present row size, while older blocks keep the one they were made with.
    // This is why the size is passed back through blockRowSize.
    FData[d] = std::make_unique<TDayData>(FRowSize);
    block = FData[d].get();
  }
  *blockRowSize = block->RowSize();
  return block->CreateRow(i, FRPD);
}

// Works out what GetRowAddr would add when forced, without creating anything. A row that already
// has memory gives 0.
size_t TLogData::RowGrowthBytes(int rowIndex) const {
  if (rowIndex < 0 || rowIndex == INT_MAX) return 0;
  uint32_t d;
  int i;
  DayAndItem(rowIndex, d, i);
  size_t bytes = 0;
  // With 2 days in FData and a row on day 4, three more entries are needed.
  if (d >= FData.size()) bytes += (static_cast<size_t>(d) + 1 - FData.size()) * sizeof(FData[0]);
  const TDayData* block = d < FData.size() ? FData[d].get() : nullptr;
  if (block) return bytes + block->GrowthBytes(i, FRPD);
  // An empty block made just to ask it for its first window; it is gone when the method returns.
  const TDayData fresh(FRowSize);
  return bytes + sizeof(TDayData) + fresh.GrowthBytes(i, FRPD);
}

uint8_t* TLogData::GetCellAddr(const TLDColumn& col, int rowIndex, bool forceCreate) {
  // The last row found is remembered, so going through the columns of one row looks it up once.
  if (rowIndex != FRowCacheIndex || rowIndex < 0) {
    int rowSize = 0;
    uint8_t* row = GetRowAddr(rowIndex, forceCreate, &rowSize);
    if (!row) return nullptr;
    RememberRow(rowIndex, row, rowSize);
  } else if (forceCreate && rowIndex >= FRowCount) {
    // The remembered row skips GetRowAddr, so the row count must be raised here as well.
    FRowCount = rowIndex + 1;
  }
  // A column that does not fit the block's rows (columns changed after the
  // rows were made) has no cell there.
  if (col.FColOffset + LogVarTypeSize(col.FColType) > FRowCacheBytes) return nullptr;
  return FRowCacheAddr + col.FColOffset;
}

// Finds a cell by day and item, leaving the cursor and the remembered row alone. The pointer holds
// until the block grows or is freed.
const uint8_t* TLogData::GetDayCellAddr(int colIndex, int dayIndex, int itemIndex) const {
  const TDayData* block = Day(dayIndex);
  if (!block || colIndex < 0 || colIndex >= ColCount()) return nullptr;
  const TLDColumn& col = *GetCol(colIndex);
  if (col.FColVirtual || col.FColOffset + LogVarTypeSize(col.FColType) > block->RowSize())
    return nullptr;
  // The cast does not lead to a change, because creation is turned off in the call.
  const uint8_t* row = const_cast<TDayData*>(block)->GetRowAddr(itemIndex, FRPD, false);
  return row ? row + col.FColOffset : nullptr;
}

int64_t TLogData::DateToRow(TDateTime datePeriod) const {
  // Rounded to the nearest row: with half hours, 2 hours after the start is row 4, and 10 minutes
  // before it is -0.33 and still row 0.
  const double r = (datePeriod - FStartDateTime) / FPeriodLen;
  // Huge values are caught before rounding could overflow; NaN fails the test and gives -1. A date
  // before the first row ends as -1, one far too late as INT_MAX.
  if (!(r > -1e15 && r < 1e15)) return r > 0 ? INT_MAX : -1;
  return std::clamp<int64_t>(rtl::Round(r), -1, INT_MAX);
}

int TLogData::AddRow() {
  const int row = FRowCount;
  int rowSize = 0;
  // Forcing the row just past the end raises FRowCount by one. It fails when the count has reached
  // INT_MAX.
  if (!GetRowAddr(row, true, &rowSize)) throw EColumnOverflow("Unable to add a row!");
  return row;
}

// ---------------------------------------------------------------------------
// Reading cells

namespace {

inline double ReadCellFloat(TLogVarType type, const uint8_t* p) {
  switch (type) {
    case lvtInteger:
      return Load<int32_t>(p);
    case lvtWord:
      return Load<uint16_t>(p);
    case lvtSingle:
      return Load<float>(p);
    case lvtDouble:
      return Load<double>(p);
    case lvtString1:
      return rtl::StrToIntDef(LoadShortString(p, type), 0);
    case lvtString10:
    case lvtString40:
      return TextToFloat(LoadShortString(p, type));
    default:
      return 0;
  }
}

inline int32_t ReadCellInteger(TLogVarType type, const uint8_t* p) {
  switch (type) {
    case lvtInteger:
      return Load<int32_t>(p);
    case lvtWord:
      return Load<uint16_t>(p);
    case lvtSingle:
      return RoundOrZero(Load<float>(p));
    case lvtDouble:
      return RoundOrZero(Load<double>(p));
    case lvtString1:
    case lvtString10:
    case lvtString40:
      // Text is read as a whole number here, not as a float that is then rounded as in the Single
      // and Double cases.
      return rtl::StrToIntDef(LoadShortString(p, type), 0);
    default:
      return 0;
  }
}

}  // namespace

double TLogData::ReadFloat(int colIndex, int rowIndex) {
  if (colIndex < 0 || colIndex >= ColCount() || rowIndex < 0 || rowIndex >= FRowCount) return 0;
  // Must come before the formula runs, since virtual columns take their sources from the current
  // record. A read therefore also moves the cursor.
  FCurrentRec = rowIndex;
  const TLDColumn& col = *GetCol(colIndex);
  if (col.FColVirtual) return col.FColVFunc ? col.FColVFunc() : 0;
  const uint8_t* p = FindCell(col, rowIndex);
  if (!p) return 0;
  const double v = ReadCellFloat(col.FColType, p);
  // The factor is applied to stored cells; a virtual column has returned above without it.
  return Rescales(col) ? v * FRescaleVal : v;
}

int32_t TLogData::ReadInteger(int colIndex, int rowIndex) {
  if (colIndex < 0 || colIndex >= ColCount() || rowIndex < 0 || rowIndex >= FRowCount) return 0;
  FCurrentRec = rowIndex;
  const TLDColumn& col = *GetCol(colIndex);
  if (col.FColVirtual) return col.FColVFunc ? RoundOrZero(col.FColVFunc()) : 0;
  const uint8_t* p = FindCell(col, rowIndex);
  if (!p) return 0;
  const int32_t v = ReadCellInteger(col.FColType, p);
  // The cell is already rounded when the factor is applied: 2.4 with a factor of 10 gives 20 here
  // and 24 from ReadFloat.
  return Rescales(col) ? RoundOrZero(v * FRescaleVal) : v;
}

std::string TLogData::GetLDataAsString(int colIndex, int rowIndex) {
  if (colIndex < 0 || colIndex >= ColCount() || rowIndex < 0 || rowIndex >= FRowCount) return {};
  FCurrentRec = rowIndex;
  const TLDColumn& col = *GetCol(colIndex);
  if (col.FColVirtual) {
    // A formula gives 0 when its sources are missing, so the row is tested first; a missing row
    // then shows as empty text and not as a zero.
    if (!RowExists(rowIndex)) return {};
    return rtl::FormatFixed(col.FColVFunc ? col.FColVFunc() : 0, col.FColDP);
  }
  const uint8_t* p = FindCell(col, rowIndex);
  if (!p) return {};
  if (IsStringType(col.FColType)) return ShortStringText(p, col.FColType);
  if (col.FColType > lvtDouble) return {};
  const double f = Rescales(col) ? FRescaleVal : 1.0;
  return rtl::FormatFixed(ReadCellFloat(col.FColType, p) * f, col.FColDP);
}

// ---------------------------------------------------------------------------
// Writing cells. A text conversion that fails leaves the cell as it was.

uint8_t* TLogData::WritableCell(const TLDColumn& col, int rowIndex, const char* overflowMessage) {
  if (col.FColVirtual) throw EInvalidFile("Cannot assign a value to a virtual! - ");
  // Creates the row if needed. Null comes back for a row index that is negative or INT_MAX, or
  // when the column does not fit the block's row size.
  uint8_t* p = GetCellAddr(col, rowIndex, true);
  if (!p) throw EColumnOverflow(overflowMessage);
  return p;
}

void TLogData::WriteFloat(int colIndex, int rowIndex, double value) {
  // An unknown column is ignored, while an impossible row throws. WritableCell has made the row by
  // the time the value is converted, so it exists even if nothing is stored.
  if (colIndex < 0 || colIndex >= ColCount()) return;
  const TLDColumn& col = *GetCol(colIndex);
  uint8_t* p = WritableCell(col, rowIndex, "Unable to add Float!");
  int32_t r = 0;
  switch (col.FColType) {
    case lvtInteger:
      if (RoundToInt32(value, r)) Store<int32_t>(p, r);
      break;
    case lvtWord:
      // Keeps the low 16 bits: 65537 is stored as 1 and -1 as 65535.
      if (RoundToInt32(value, r)) Store<uint16_t>(p, static_cast<uint16_t>(r));
      break;
    case lvtSingle:
      Store<float>(p, ToSingle(value));
      break;
    case lvtDouble:
      Store<double>(p, value);
      break;
    case lvtString1:
      // One character fits, so 12 is stored as "1".
      if (RoundToInt32(value, r)) StoreShortString(p, col.FColType, DecimalText(r));
      break;
    case lvtString10:
    case lvtString40:
      StoreShortString(p, col.FColType, rtl::FloatToStr(value));
      break;
    default:
      break;
  }
}

void TLogData::WriteInteger(int colIndex, int rowIndex, int32_t value) {
  if (colIndex < 0 || colIndex >= ColCount()) return;
  const TLDColumn& col = *GetCol(colIndex);
  uint8_t* p = WritableCell(col, rowIndex, "Unable to add Integer!");
  switch (col.FColType) {
    case lvtInteger:
      Store<int32_t>(p, value);
      break;
    case lvtWord:
      Store<uint16_t>(p, static_cast<uint16_t>(value));
      break;
    case lvtSingle:
      // Whole numbers beyond 2 to the power of 24 may lose their last digit: 16777217 becomes
      // 16777216.
      Store<float>(p, static_cast<float>(value));
      break;
    case lvtDouble:
      Store<double>(p, value);
      break;
    case lvtString1:
    case lvtString10:
    case lvtString40:
      StoreShortString(p, col.FColType, DecimalText(value));
      break;
    default:
      break;
  }
}

void TLogData::SetLDataAsString(int colIndex, int rowIndex, const std::string& value) {
  if (colIndex < 0 || colIndex >= ColCount()) return;
  const TLDColumn& col = *GetCol(colIndex);
  uint8_t* p = WritableCell(col, rowIndex, "Unable to add String!");
  double d = 0;
  switch (col.FColType) {
    case lvtInteger:
      // Text that is no whole number stores 0 here and in the Word case, whereas Single and Double
      // keep the old value.
      Store<int32_t>(p, rtl::StrToIntDef(value, 0));
      break;
    case lvtWord:
      Store<uint16_t>(p, static_cast<uint16_t>(rtl::StrToIntDef(value, 0)));
      break;
    case lvtSingle:
      if (rtl::TryStrToFloat(value, d)) Store<float>(p, ToSingle(d));
      break;
    case lvtDouble:
      if (rtl::TryStrToFloat(value, d)) Store<double>(p, d);
      break;
    case lvtString1:
    case lvtString10:
    case lvtString40:
      StoreShortText(p, col.FColType, value);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Date forms: the row of the period that starts at (or nearest) datePeriod.

double TLogData::GetDTDataFloat(int colIndex, TDateTime datePeriod) {
  const int64_t r = DateToRow(datePeriod);
  // A date before the first row gives 0, and the cursor stays where it is.
  return r < 0 ? 0 : GetLDataFloat(colIndex, static_cast<int>(r));
}
int32_t TLogData::GetDTDataAsInteger(int colIndex, TDateTime datePeriod) {
  const int64_t r = DateToRow(datePeriod);
  return r < 0 ? 0 : GetLDataAsInteger(colIndex, static_cast<int>(r));
}
std::string TLogData::GetDTDataAsString(int colIndex, TDateTime datePeriod) {
  const int64_t r = DateToRow(datePeriod);
  return r < 0 ? std::string() : GetLDataAsString(colIndex, static_cast<int>(r));
}
void TLogData::SetDTDataFloat(int colIndex, TDateTime datePeriod, double value) {
  const int64_t r = DateToRow(datePeriod);
  // Values dated before the first row are dropped without an error, as rows cannot be added in
  // front.
  if (r >= 0) SetLDataFloat(colIndex, static_cast<int>(r), value);
}
void TLogData::SetDTDataAsInteger(int colIndex, TDateTime datePeriod, int32_t value) {
  const int64_t r = DateToRow(datePeriod);
  if (r >= 0) SetLDataAsInteger(colIndex, static_cast<int>(r), value);
}
void TLogData::SetDTDataAsString(int colIndex, TDateTime datePeriod, const std::string& value) {
  const int64_t r = DateToRow(datePeriod);
  if (r >= 0) SetLDataAsString(colIndex, static_cast<int>(r), value);
}

// ---------------------------------------------------------------------------
// Cursor

void TLogData::Next() {
  // Stays on the last row instead of running past it.
  if (FCurrentRec < FRowCount - 1) ++FCurrentRec;
}
void TLogData::Prior() {
  if (FCurrentRec > 0) --FCurrentRec;
}
void TLogData::NextValid() {
  // Moves at least once, so a valid current row is not returned again. The search ends at Eof,
  // where the current row may be one without data.
  do {
    Next();
  } while (!Eof() && !RowExists(FCurrentRec));
}
void TLogData::GoPos(int newPos) {
  // The order of the two limits matters for an empty set: the upper one gives -1 and the lower one
  // brings it back to 0.
  FCurrentRec = std::max(0, std::min(newPos, FRowCount - 1));
}

// ---------------------------------------------------------------------------
// Days and counts

bool TLogData::RowExists(int rowIndex) const {
  if (rowIndex < 0 || rowIndex >= FRowCount) return false;
  // GetCellAddr remembers a row once it has found or made it, so no lookup is needed.
  if (rowIndex == FRowCacheIndex) return true;
  uint32_t d;
  int i;
  DayAndItem(rowIndex, d, i);
  const TDayData* block = d < FData.size() ? FData[d].get() : nullptr;
  return block && block->RowExists(i);
}

bool TLogData::DayExists(TDateTime aDate) const {
  // Compares whole dates, which gives the index into FData: from a start at 18:00 on the 1st to
  // 02:00 on the 3rd is 2, though fewer than 48 hours lie between.
  const double d = rtl::Int(aDate) - rtl::Int(FStartDateTime);
  return d >= 0 && d < DataCount() && Day(static_cast<int>(rtl::Round(d)));
}

bool TLogData::DayNoExists(int aDayNo) const {
  return Day(aDayNo) != nullptr;
}

bool TLogData::DayRowExists(int dayIndex, int itemIndex) const {
  const TDayData* block = Day(dayIndex);
  return block && block->RowExists(itemIndex);
}

int TLogData::DateFirstRow(TDateTime value) const {
  // The row of midnight on that date. For the first day it may be negative: a start at 06:00 with
  // half hours gives -12.
  const double r = (rtl::Int(value) - FStartDateTime) / FPeriodLen;
  if (!(r > INT_MIN && r < INT_MAX)) return r > 0 ? INT_MAX : INT_MIN;
  return static_cast<int>(rtl::Round(r));
}

void TLogData::FillZerosTill(TDateTime datePeriod) {
  const int64_t target = DateToRow(datePeriod);
  // Adds zeroed rows after the last one until the target row exists. Gaps before the present end
  // are not filled, and a target already reached adds nothing.
  while (FRowCount - 1 < target)
    AddRow();
}

int TLogData::DayCount() const {
  // Counts calendar dates with both ends included, so one evening to the next morning is 2 days.
  return static_cast<int>(rtl::Trunc(EndDateTime()) - rtl::Trunc(FStartDateTime) + 1);
}

int TLogData::ValidDayCount() const {
  // Days past the last entry of FData cannot exist.
  const int days = std::min(DayCount(), DataCount());
  const double first = rtl::Trunc(FStartDateTime);
  int n = 0;
  for (int k = 0; k < days; ++k)
    if (DayExists(first + k)) ++n;
  return n;
}

int TLogData::WeekCount() const {
  const int days = DayCount();
  // Weeks of seven days from the start, not calendar weeks, with a started one counted in full: 8
  // days give 2.
  return days / 7 + (days % 7 > 0 ? 1 : 0);
}

int TLogData::MonthCount() const {
  const auto e = rtl::DecodeDateTime(EndDateTime());
  const auto s = rtl::DecodeDateTime(FStartDateTime);
  // Counts the calendar months touched: November 2020 to February 2021 is 24254 - 24251 + 1 = 4.
  return (12 * e.year + e.month) - (12 * s.year + s.month) + 1;
}

int TLogData::YearCount() const {
  // Calendar years touched, so 31 December to 1 January counts as 2.
  return rtl::DecodeDateTime(EndDateTime()).year - rtl::DecodeDateTime(FStartDateTime).year + 1;
}

int TLogData::HourCount() const {
  const double h = 1.0 / 24;
  // Clock hours touched, not time elapsed: 10:50 to 11:10 on one day is 11 - 10 + 1 = 2.
  return static_cast<int>(rtl::Round(rtl::Int(EndDateTime() / h) - rtl::Int(FStartDateTime / h)) +
                          1);
}

int TLogData::MinuteCount() const {
  const double m = 1.0 / 1440;
  // The same count in clock minutes, so a start and an end within one minute give 1.
  return static_cast<int>(rtl::Round(rtl::Int(EndDateTime() / m) - rtl::Int(FStartDateTime / m)) +
                          1);
}
