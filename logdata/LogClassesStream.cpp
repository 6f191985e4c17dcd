// The Orvex data stream: a survey written as tagged records (tag byte, 32-bit
// length, value) after a four-byte magic, and read back from any bytes.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FileStore.h"
#include "LogClasses.h"

namespace {

// ReadStream compares this with four bytes copied into an integer in host order, so the byte
// sequence given here holds on a little-endian machine.
constexpr uint32_t kOrvexMagic = 0x19012002;                // bytes 02 20 01 19
const char kLockedFileMagic[4] = {0x4C, 0x46, 0x5A, 0x01};  // "LFZ" 1
// Counted in bytes after conversion to code page 1252. Writing cuts a longer text to this length,
// while reading refuses it.
constexpr size_t kMaxText = 255;                            // short-string fields

// Start date-times outside 1 Jan 0001 .. 31 Dec 9999 are no dates.
constexpr double kMinDateTime = -693594.0;
// An exclusive bound: day 2958465 is 31 Dec 9999, so every time on that last day still passes.
constexpr double kMaxDateTime = 2958466.0;

// These numbers are stored in the data, so changing one makes existing surveys unreadable.
// ReadStream takes tagDataType as the highest tag it knows; a new tag above it is skipped until
// that limit is raised too.
enum TTag : uint8_t {
  tagStart = 0,
  tagPeriod = 1,
  tagColCount = 2,
  tagRowCount = 3,
  tagRowSize = 4,
  tagColType = 5,
  tagColTitle = 6,
  tagColDP = 7,
  tagDay = 8,
  tagColEnergyType = 9,
  tagColEnergyUnit = 10,
  tagColGraphable = 11,
  tagColSumType = 12,
  tagColFlags = 13,
  tagDataCount = 14,
  tagDataOffset = 15,
  tagSurveyName = 16,
  tagMetadata = 17,
  tagDataType = 18,
};

[[noreturn]] void Invalid(const std::string& why) {
  throw EInvalidFile("Invalid Orvex File! (" + why + ")");
}

// ---- writing

template <typename T>
void Put(std::string& out, T v) {
  // Copies the value's bytes as they lie in memory, so the stored byte order is the machine's own.
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

// The length counts the value alone, not the five header bytes. A double under tagStart has a
// length of 8 and takes 13 bytes in all.
void PutRecord(std::string& out, uint8_t tag, const std::string& value) {
  Put<uint8_t>(out, tag);
  Put<int32_t>(out, static_cast<int32_t>(value.size()));
  out += value;
}

template <typename T>
void PutValueRecord(std::string& out, uint8_t tag, T v) {
  std::string value;
  Put<T>(value, v);
  PutRecord(out, tag, value);
}

std::string ShortText(const std::string& utf8) {
  // Conversion comes before the cut, so the limit counts single-byte characters and cannot split a
  // UTF-8 sequence.
  std::string bytes = rtl::Utf8ToCp1252(utf8);
  if (bytes.size() > kMaxText) bytes.resize(kMaxText);
  return bytes;
}

// The value is a 16-bit column index and one byte, the 3 bytes that ReadStream demands for these
// tags.
void PutColumnByte(std::string& out, uint8_t tag, uint16_t index, uint8_t b) {
  std::string value;
  Put<uint16_t>(value, index);
  Put<uint8_t>(value, b);
  PutRecord(out, tag, value);
}

void PutColumnText(std::string& out, uint8_t tag, uint16_t index, const std::string& utf8) {
  std::string value;
  Put<uint16_t>(value, index);
  value += ShortText(utf8);
  PutRecord(out, tag, value);
}

// ---- reading

template <typename T>
T Get(const std::string& value, size_t at = 0) {
  T v;
  std::memcpy(&v, value.data() + at, sizeof v);
  return v;
}

void NeedLength(int64_t length, int64_t expected, int tag) {
  if (length != expected)
    Invalid("record " + std::to_string(tag) + " has a length of " + std::to_string(length));
}

std::string CheckedText(const std::string& bytes) {
  if (bytes.size() > kMaxText) Invalid("a text is longer than 255 bytes");
  return rtl::Cp1252ToUtf8(bytes);
}

// UTF-16 little-endian text of `units` code units, up to its first NUL.
std::string Utf16ToUtf8(const std::string& bytes, size_t units) {
  std::string out;
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = Get<uint16_t>(bytes, 2 * k);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < units) {
      const uint32_t lo = Get<uint16_t>(bytes, 2 * (k + 1));
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Joins a surrogate pair into one code point. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, and the extra step of k passes over the low half.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++k;
      }
    }
    // A joined pair is at least 0x10000 by now, so only an unpaired half is replaced here.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
    rtl::AppendUtf8(out, u);
  }
  return out;
}

// Lines of a text broken at CR, LF or CR LF; a break at the end adds no line.
TStringList SplitLines(const std::string& text) {
  TStringList lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n')
      ++i;
    lines.push_back(text.substr(start, i - start));
    // Two separate tests make CR LF one break, while LF CR counts as two. "a\r\n\r\nb" gives "a",
    // an empty line and "b".
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

// Metadata in either form: 8-bit text ended by one NUL, or UTF-16 text
// (recognised by a NUL byte before the last one).
TStringList DecodeMetadata(const std::string& value) {
  // "AB" and a NUL has its first NUL at the last byte, so it is read as 8-bit text. The bytes 41
  // 00 42 00 have one at index 1 of 4, so they are read as two UTF-16 units. With no NUL at all,
  // the whole value is taken as 8-bit text.
  const size_t nul = value.find('\0');
  if (nul != std::string::npos && nul + 1 < value.size())
    return SplitLines(Utf16ToUtf8(value, value.size() / 2));
  return SplitLines(rtl::Cp1252ToUtf8(value.substr(0, nul)));
}

std::string ExtractFileName(const std::string& path) {
  // The colon counts as a separator too, so "C:data" gives "data". A path ending in a separator
  // gives an empty name.
  const size_t p = path.find_last_of("/\\:");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and periods

std::vector<TTitleSequence>& KnownTitleSequences() {
  // The list is built on the first call and shared by all callers, who may add to it through the
  // reference. Its order matters, because GuessLoggedDataType takes the first match.
  static std::vector<TTitleSequence> sequences;
  return sequences;
}

// Returns the text unchanged or nothing at all: one bad character empties the whole name. The test
// looks at the low byte of each code point, so "é" (0xE9, 233) fails, while the euro sign (0x20AC,
// low byte 172) passes.
std::string CleanSurveyName(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!rtl::DecodeUtf8(text, i, cp)) return {};
    const uint32_t low = cp & 0xFF;
    if (low < 32 || low > 185) return {};
  }
  return text;
}

// Restores a period that was stored rounded to four decimals. The candidates are 1/i of a day for
// whole-minute periods from 12 hours (i = 2) down to 12 minutes (i = 120). A stored 0.0208 matches
// 1/48 = 0.0208333..., so it becomes exactly 30 minutes. A period that matches no candidate is
// returned as it came.
TDateTime CorrectRoundedPeriod(TDateTime x) {
  TDateTime result = x;
  for (int i = 2; i <= 120; ++i) {
    if (1440 % i != 0) continue;
    const double exact = 1.0 / i;
    // The second test passes over fractions that four decimals hold exactly, such as 0.5. The
    // result then equals the input, and ReadStream does not record a correction.
    if (std::fabs(rtl::RoundTo(exact, -4) - x) <= 1e-9 && !(std::fabs(exact - x) <= 1e-9))
      result = exact;
  }
  return result;
}

// Joins the column titles, each followed by "|", and looks for a known sequence at the start of
// the result. Columns after the matched ones do not matter. A sequence "Time|Flow|" matches
// "Time|Flow|Temp|" but not "Time|Flowrate|", thanks to the closing bar. Without a match the type
// stays as it was.
void TLogData::GuessLoggedDataType() {
  std::string titles;
  for (int i = 0; i < ColCount(); ++i)
    titles += GetCol(i)->Title() + "|";
  for (const TTitleSequence& s : KnownTitleSequences()) {
    if (!s.titles.empty() && titles.compare(0, s.titles.size(), s.titles) == 0) {
      FLoggedDataType = s.type;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Writing

void TLogData::SaveToStream(TStream& stream) {
  if (FRowCount <= 0) throw EInvalidOp("No Data to Save");
  // Done while the virtual columns are still in place, as they are when FinishRead makes the same
  // guess.
  if (FLoggedDataType == ldt_Unknown) GuessLoggedDataType();
  // Virtual columns are not stored. They must be out before the column count and indexes are
  // written, and both ways out of the try block put them back.
  FColumns.RemoveVirtuals();
  try {
    std::string out;
    Put<uint32_t>(out, kOrvexMagic);
    PutValueRecord<double>(out, tagStart, FStartDateTime);
    PutValueRecord<double>(out, tagPeriod, FPeriodLen);
    // For other readers of the format: ReadStream skips this record.
    PutValueRecord<int32_t>(out, tagDataCount, DataCount());
    PutValueRecord<int32_t>(out, tagDataOffset, FDataOffset);
    PutRecord(out, tagSurveyName, ShortText(FSurveyName));
    PutRecord(out, tagDataType, ShortText(LoggedDataTypeName(FLoggedDataType)));
    if (FMetadata && !FMetadata->empty()) {
      std::string text;
      for (const std::string& line : *FMetadata)
        text += line + "\r\n";
      // The closing NUL must be the only one, since DecodeMetadata takes an earlier NUL as a sign
      // of UTF-16. The 255-byte limit does not apply to this text.
      PutRecord(out, tagMetadata, rtl::Utf8ToCp1252(text) + '\0');
    }
    // The count has to come before the column records, because ReadStream ignores a record whose
    // index has no column yet. The row size and column types must likewise come before the first
    // day, which is checked against them.
    PutValueRecord<int32_t>(out, tagColCount, ColCount());
    PutValueRecord<int32_t>(out, tagRowCount, FRowCount);
    PutValueRecord<int32_t>(out, tagRowSize, FRowSize);
    for (int i = 0; i < ColCount(); ++i) {
      const TLDColumn& c = *GetCol(i);
      const uint16_t idx = static_cast<uint16_t>(i);
      PutColumnByte(out, tagColType, idx, c.DataType());
      PutColumnText(out, tagColTitle, idx, c.Title());
      PutColumnByte(out, tagColDP, idx, c.DP());
      PutColumnByte(out, tagColEnergyType, idx, c.EnergyType());
      PutColumnByte(out, tagColEnergyUnit, idx, c.EnergyUnit());
      PutColumnByte(out, tagColGraphable, idx, c.Graphable() ? 1 : 0);
      PutColumnByte(out, tagColSumType, idx, c.SumType());
      PutColumnText(out, tagColFlags, idx, c.Flags());
    }
    // The day blocks' lengths first: a day too large to save stops the save
    // before anything is written, and the whole size is known.
    const int64_t bitBytes = (FRPD + 7) / 8;
    int64_t total = static_cast<int64_t>(out.size());
    for (const auto& day : FData) {
      int64_t length = 1;
      if (day) {
        // Bits, three 32-bit numbers, rows and the marker byte. With 48 periods, all 48 rows held
        // and 10 bytes a row, that is 6 + 12 + 480 + 1 = 499, and 504 with the record header. The
        // sum is 64-bit so that it can be compared with the limit of the 32-bit length field.
        length = bitBytes + 12 + static_cast<int64_t>(day->MemRowCount()) * day->RowSize() + 1;
        if (length > INT32_MAX) throw EInvalidOp("A day of data is too large to save");
      }
      total += 5 + length;
    }
    // A memory stream takes the whole size at once rather than growing (and
    // copying what it holds) as the days go in.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
      const int64_t at = memory->Position();
      if (at + total > memory->Size()) {
        memory->SetSize(at + total);
        memory->SetPosition(at);
      }
    }
    // The rows go from the day blocks straight into the stream; the small
    // records between them are gathered in `out`.
    for (const auto& day : FData) {
      // A day without data still gets a record, with a zero marker as its whole value, so that the
      // days after it keep their places.
      if (!day) {
        Put<uint8_t>(out, tagDay);
        Put<int32_t>(out, 1);
        Put<uint8_t>(out, 0);
        continue;
      }
      const int64_t rowBytes = static_cast<int64_t>(day->MemRowCount()) * day->RowSize();
      Put<uint8_t>(out, tagDay);
      Put<int32_t>(out, static_cast<int32_t>(bitBytes + 12 + rowBytes + 1));
      // From here the order is fixed by ReadDayBlock: marker, row size, first row, row count,
      // bits, rows.
      Put<uint8_t>(out, 0xFF);
      Put<int32_t>(out, day->RowSize());
      Put<int32_t>(out, day->FirstMemRow());
      Put<int32_t>(out, day->MemRowCount());
      day->SaveBits(out, FRPD);
      if (rowBytes > 0) {
        // The gathered bytes must go out before the rows they describe. A day with no rows leaves
        // them in `out` for the next write.
        stream.WriteBytes(out);
        out.clear();
        stream.Write(day->Memory(), rowBytes);
      }
    }
    stream.WriteBytes(out);
  } catch (...) {
    FColumns.AddVirtuals();
    throw;
  }
  FColumns.AddVirtuals();
  if (FOnLogProgress) FOnLogProgress(*this, "Written Orvex records", FRowCount);
}

void TLogData::SaveToFile(const std::string& fileSpec) {
  if (FRowCount <= 0) {
    Messages().ShowMessage("No Data to Save");
    return;
  }
  // The whole survey is built in memory first, so a save that throws does so before the file is
  // touched.
  TMemoryStream stream;
  SaveToStream(stream);
  SafeReplaceFile(fileSpec, stream.Bytes(),
                  "The file \"" + fileSpec + "\" did not read back as it was written.");
  FSourceInfo = ExtractFileName(fileSpec);
  FFileLoadPath = fileSpec;
}

// ---------------------------------------------------------------------------
// Reading

int TLogData::RecalcRowLayout() {
  // Packs the stored columns one after another without padding: sizes 8, 4 and 2 get offsets 0, 8
  // and 12 and a row size of 14.
  int total = 0;
  for (int i = 0; i < ColCount(); ++i) {
    TLDColumn& c = *GetCol(i);
    if (c.IsVirtual()) continue;
    const int size = LogVarTypeSize(c.DataType());
    if (size == 0) continue;  // not stored: keeps its size, takes no room
    // Offsets and sizes are 16-bit. On overflow the too-large total is returned and FRowSize stays
    // as it was, so callers must check the result.
    if (total + size > 0xFFFF) return total + size;
    c.SetOffset(static_cast<uint16_t>(total));
    c.SetSize(static_cast<uint16_t>(size));
    total += size;
  }
  FRowSize = total;
  return total;
}

void TLogData::ReadDayBlock(TStream& stream, int64_t length) {
  if (FData.empty()) {
    // Taken before the call, which overwrites FRowSize. Only the first day block makes this check;
    // ReadStream checks the columns again at the end.
    const int remembered = FRowSize;
    if (RecalcRowLayout() != remembered) throw EInvalidFile("Invalid Orvex File! (Code 1)");
  }
  uint8_t marker = 0;
  if (length < 1 || stream.Remaining() < 1) Invalid("a day block runs past the end of the data");
  stream.ReadBuffer(&marker, 1);
  if (marker == 0) {
    // An empty entry keeps the later days at their right index.
    FData.emplace_back();
    return;
  }
  if (stream.Remaining() < 12) Invalid("a day block runs past the end of the data");
  int32_t head[3];  // stored row size (the columns give it), first row, row count
  stream.ReadBuffer(head, sizeof head);
  // Widened to 64 bits so that adding two large stored numbers cannot overflow before the test.
  const int64_t first = head[1], count = head[2];
  if (first < 0 || count < 0 || first + count > FRPD) Invalid("a day block does not fit its day");
  const int64_t bitBytes = (FRPD + 7) / 8;
  const int64_t rowBytes = count * FRowSize;  // at most 86400 x 65535: no overflow
  // Checked before the day is created, so a false row count is refused before room is made for its
  // rows.
  if (bitBytes + rowBytes > stream.Remaining())
    Invalid("a day block runs past the end of the data");
  auto day = std::make_unique<TDayData>(FRowSize);
  std::vector<uint8_t> bits(static_cast<size_t>(bitBytes));
  stream.ReadBuffer(bits.data(), bitBytes);
  day->LoadBits(bits.data(), FRPD);
  // The rows are read straight into the day's own memory, without a buffer between.
  uint8_t* rows = day->LoadWindow(static_cast<int>(first), static_cast<int>(count));
  stream.ReadBuffer(rows, rowBytes);
  day->ClearInvalidRows();
  FData.push_back(std::move(day));
}

void TLogData::ReadStream(TStream& stream) {
  uint8_t magic[4];
  if (stream.Remaining() < 4) Invalid("the data is too short");
  stream.ReadBuffer(magic, 4);
  uint32_t m;
  std::memcpy(&m, magic, 4);
  if (m != kOrvexMagic) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", m);
    Invalid(hex);
  }
  std::string value;
  while (stream.Position() < stream.Size()) {
    if (stream.Remaining() < 5) Invalid("a record runs past the end of the data");
    uint8_t tag;
    int32_t length;
    stream.ReadBuffer(&tag, 1);
    stream.ReadBuffer(&length, 4);
    if (length < 0) Invalid("a record has a negative length");
    // Day blocks branch off before the value is read, so their rows do not pass through `value`.
    if (tag == tagDay) {
      ReadDayBlock(stream, length);
      continue;
    }
    if (length > stream.Remaining()) Invalid("a record runs past the end of the data");
    // Unknown tags are skipped by their length, which lets data with additional record types still
    // load. tagDataCount is treated the same way.
    const bool known = tag <= tagDataType && tag != tagDataCount;
    if (!known) {
      stream.SetPosition(stream.Position() + length);  // skipped unread
      continue;
    }
    value.resize(static_cast<size_t>(length));
    stream.ReadBuffer(value.data(), length);

    switch (tag) {
      case tagStart: {
        NeedLength(length, 8, tag);
        const double v = Get<double>(value);
        // Written as a negated range so that a NaN, which fails every comparison, is refused as
        // well.
        if (!(v >= kMinDateTime && v < kMaxDateTime)) Invalid("the start date is out of range");
        SetStartDateTime(v);
        break;
      }
      case tagPeriod: {
        NeedLength(length, 8, tag);
        const double stored = Get<double>(value);
        const double p = CorrectRoundedPeriod(stored);
        const double perDay = 1.0 / p;
        // The upper limit keeps a day to 86400 periods, which the row arithmetic in ReadDayBlock
        // relies on. A zero or NaN period fails the earlier tests before Round is reached. A
        // period of 2.5 days gives 0.4 a day, rounds to 0 and is refused.
        if (!(p > 0) || !(perDay < 86400.5) || rtl::Round(perDay) < 1)
          Invalid("the logging period is out of range");
        // The day blocks already read hold one bit per period of the day.
        if (!FData.empty() && rtl::Round(perDay) != FRPD)
          Invalid("the logging period changes after the day data");
        // Kept for LoadFromBytes, which tells the user about the correction once the load is done.
        if (p != stored) FRoundedPeriod = stored;
        SetPeriodLen(p);
        break;
      }
      case tagColCount: {
        NeedLength(length, 4, tag);
        const int32_t n = Get<int32_t>(value);
        if (n < 0) Invalid("a negative column count");
        // The new columns are added to those already there, so the limit is tested on the sum, in
        // 64 bits.
        if (static_cast<int64_t>(ColCount()) + n > TLDColumns::kMaxColumns)
          throw EColumnOverflow("TLogData already at column limit!");
        for (int32_t k = 0; k < n; ++k)
          FColumns.AddBlank();
        break;
      }
      case tagRowCount: {
        NeedLength(length, 4, tag);
        const int32_t n = Get<int32_t>(value);
        if (n < 0) Invalid("a negative row count");
        FRowCount = n;
        break;
      }
      case tagRowSize:
        NeedLength(length, 4, tag);
        FRowSize = Get<uint16_t>(value);
        break;
      case tagColType:
      case tagColDP:
      case tagColEnergyType:
      case tagColEnergyUnit:
      case tagColGraphable:
      case tagColSumType: {
        NeedLength(length, 3, tag);
        const int idx = Get<uint16_t>(value);
        const uint8_t b = static_cast<uint8_t>(value[2]);
        // A record for a column that does not exist is ignored rather than treated as an error.
        if (idx >= ColCount()) break;
        TLDColumn& c = *GetCol(idx);
        if (tag == tagColType) c.SetDataType(static_cast<TLogVarType>(b));
        if (tag == tagColDP) c.SetDP(b);
        if (tag == tagColEnergyType) c.SetEnergyType(static_cast<TEnergyType>(b));
        if (tag == tagColEnergyUnit) {
          c.SetEnergyUnit(static_cast<TEnergyUnit>(b));
          // With FUseOrgFileSettings off, the sum type follows from the unit and the stored one is
          // ignored below. With it on, the stored one is used.
          if (!FUseOrgFileSettings) c.SetSumTypeFromUnitType();
        }
        if (tag == tagColGraphable) c.SetGraphable(b != 0);
        if (tag == tagColSumType && FUseOrgFileSettings) c.SetSumType(static_cast<TColSumType>(b));
        break;
      }
      case tagColTitle:
      case tagColFlags: {
        if (length < 2) Invalid("record " + std::to_string(tag) + " is too short");
        // The text is checked before the index, so an overlong one is refused even when its column
        // does not exist.
        const std::string text = CheckedText(value.substr(2));
        const int idx = Get<uint16_t>(value);
        if (idx >= ColCount()) break;
        if (tag == tagColTitle)
          GetCol(idx)->SetTitle(text);
        else
          GetCol(idx)->SetFlags(text);
        break;
      }
      case tagDataOffset: {
        NeedLength(length, 4, tag);
        const int64_t stored = Get<int32_t>(value);
        if (stored == FDataOffset) break;
        // A start that rounds up to the next midnight gives the reader an
        // offset of a whole day where the writer wrapped it to 0; the day
        // blocks were filed by the writer's offset.
        const bool wrapped = FDataOffset >= FRPD && stored == 0;
        // A difference of one period is put down to rounding and the stored offset wins: 17 here
        // and 18 stored becomes 18. With 48 periods a day, 48 here and 0 stored is the wrapped
        // case and becomes 0. Any other difference keeps the computed offset and warns the user.
        if (wrapped || (std::llabs(stored - FDataOffset) == 1 && stored >= 0 && stored < FRPD)) {
          ForgetRow();
          FDataOffset = static_cast<int>(stored);
        } else if (!FTrialLoad) {
          Messages().ShowMessage(
              "This data saved with a previous version, data may not display correctly.\r"
              "If problems occur then email \"" +
              MakerSettings().supportEmail + "\".");
        }
        break;
      }
      case tagSurveyName:
        FSurveyName = CleanSurveyName(CheckedText(value));
        break;
      case tagMetadata:
        FMetadata = std::make_unique<TStringList>(DecodeMetadata(value));
        break;
      case tagDataType:
        FLoggedDataType = LoggedDataTypeFromName(CleanSurveyName(CheckedText(value)));
        break;
      default:
        break;
    }
  }
  // The rows read must match the columns as they stand at the end.
  const int rowSize = FRowSize;
  const int total = RecalcRowLayout();
  if (total > 0xFFFF || (!FData.empty() && total != rowSize))
    throw EInvalidFile("Invalid Orvex File! (Code 1)");
}

void TLogData::FinishRead(const std::string& fileName) {
  FSourceInfo = ExtractFileName(fileName);
  FFileLoadPath = fileName;
  FLoadDateTime = Now();
  FColumns.UpdateTitles();
  // Removing before adding keeps virtual columns from appearing twice.
  FColumns.RemoveVirtuals();
  FColumns.AddVirtuals();
  if (FOnLogProgress) FOnLogProgress(*this, "Loaded Orvex records", FRowCount);
  // Comes last because the guess depends on the updated titles and the full set of columns. A type
  // read from the data is kept.
  if (FLoggedDataType == ldt_Unknown) GuessLoggedDataType();
}

void TLogData::LoadFromStream(TStream& stream) {
  Clear();
  // Reset so that a correction from an earlier load is not reported for this one.
  FRoundedPeriod = 0;
  ReadStream(stream);
  FinishRead("");
}

void TLogData::LoadFromBytes(const std::string& bytes, const std::string& fileSpec) {
  Clear();
  FRoundedPeriod = 0;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kLockedFileMagic, 4) == 0)
    throw EInvalidFile("This data file can only be opened in " + MakerSettings().viewerName);
  TMemoryStream stream(bytes);
  ReadStream(stream);
  FinishRead(fileSpec);
  // For a stored 0.0208 the message names 00:29:57 and 00:30:00.
  if (FRoundedPeriod > 0 && !FTrialLoad)
    Messages().ShowMessage(
        "This file was saved by an older version with the logging period rounded to " +
        rtl::FormatDateTime("hh:nn:ss", FRoundedPeriod) + ".\rIt has been read as " +
        rtl::FormatDateTime("hh:nn:ss", FPeriodLen) + ".\rSave the data to keep the correction.");
}

void TLogData::LoadFromFile(const std::string& fileSpec) {
  if (!FileStore().FileExists(fileSpec)) {
    Messages().ShowError("File not found!");
    return;
  }
  // The file is read once, so both loads below parse the same bytes.
  const std::string bytes = FileStore().ReadFile(fileSpec);
  {
    // A file that fails to load leaves this object as it was.
    TLogData trial;
    // Keeps the trial from showing the warnings that the real load will show. The setting copied
    // next makes both loads treat the sum types alike.
    trial.FTrialLoad = true;
    trial.FUseOrgFileSettings = FUseOrgFileSettings;
    trial.LoadFromBytes(bytes, fileSpec);
  }
  // Reached only if the trial did not throw. LoadFromBytes clears this object before it parses, so
  // a failure has to be found earlier, on the trial.
  LoadFromBytes(bytes, fileSpec);
}
