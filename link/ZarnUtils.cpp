/*
 * Turns packets into the bracketed character frames of the serial link and back, and converts log
 * records, times and names between logger and program form. On the way out, a packet gains a
 * length, an ID and a checksum, and is then escaped so that no bracket occurs inside the frame. On
 * the way in, TFrameAssembler collects the characters between brackets, and ClassifyFrame
 * unescapes and verifies them. Log data records have no fixed layout: one channel table, filtered
 * by the flags of the setup, drives their length, packing and unpacking. Only the assembler keeps
 * state between calls.
 */
#include "ZarnUtils.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Frame codec

uint8_t PacketChecksum(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i)
    sum += p[i];
  // Two's complement of the byte sum, so the bytes plus their checksum add up to 0 modulo 256.
  // When the low byte of the sum is already 0, the 0x100 narrows to 0.
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

uint8_t PacketChecksum(const std::string& bytes) {
  return PacketChecksum(bytes.data(), bytes.size());
}

namespace {

// Bytes with escapes of their own; the index + 1 is the digit after '!'.
// The four 8-bit ones are here because their '#' form would put a bracket,
// '!' or '#' on the line.
constexpr uint8_t kBangEscaped[8] = {0x5B, 0x5D, 0x21, 0x23, 0xDB, 0xDD, 0xA1, 0xA3};

}  // namespace

std::string EscapeFrameBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    const uint8_t* hit = std::find(std::begin(kBangEscaped), std::end(kBangEscaped), b);
    if (hit != std::end(kBangEscaped)) {
      out += '!';
      // For example 0xDB, at index 4, goes out as "!5".
      out += static_cast<char>('1' + (hit - std::begin(kBangEscaped)));
    } else if (b >= 0x80) {
      // The remaining high bytes lose their top bit: 0x90 becomes '#' followed by 0x10.
      out += '#';
      out += static_cast<char>(b - 0x80);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string UnescapeFrameBytes(const std::string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char c = chars[i];
    if (c == '!' || c == '#') {
      if (i + 1 >= chars.size()) break;  // a lone escape character at the end
      const auto next = static_cast<uint8_t>(chars[++i]);
      if (c == '#') {
        // Undoes the subtraction of 0x80; the mask keeps the result a byte even if the character
        // after '#' was itself above 0x7F.
        out += static_cast<char>((next + 0x80) & 0xFF);
      } else if (next >= '1' && next <= '8') {
        out += static_cast<char>(kBangEscaped[next - '1']);
      }
      // '!' with any other character stands for nothing.
    } else {
      out += c;
    }
  }
  return out;
}

// The packet is the type byte plus its data. The length byte counts the packet and the checksum
// but not itself or the ID, so a 3-byte packet gives length 4 and 6 bytes before escaping. The
// packet may hold at most 254 bytes, because the length has to fit in one byte.
std::string BuildDataFrame(const std::string& packet, uint8_t frameId) {
  std::string seq;
  seq.reserve(packet.size() + 3);
  seq += static_cast<char>((packet.size() + 1) & 0xFF);
  seq += static_cast<char>(frameId);
  seq += packet;
  // Covers the packet only, not the length or the frame ID, which matches the range ClassifyFrame
  // checks.
  seq += static_cast<char>(PacketChecksum(packet));
  return '[' + EscapeFrameBytes(seq) + ']';
}

// An acknowledgement has no checksum. Between the brackets it is 0x01 and the ID, so 2 characters,
// or 3 if the ID needs an escape; ClassifyFrame tells it from a data frame by that size.
std::string BuildAckFrame(uint8_t frameId) {
  return std::string("[\x01", 2) + EscapeFrameBytes(std::string(1, static_cast<char>(frameId))) +
         ']';
}

bool TFrameAssembler::Feed(uint8_t c) {
  // An opening bracket restarts collection even in the middle of a frame. Brackets inside a frame
  // are escaped, so a lost ']' costs just the broken frame.
  if (c == '[') {
    FRaw.clear();
    FAccepting = true;
    return false;
  }
  if (c == ']') {
    if (!FAccepting) return false;
    FAccepting = false;
    return true;
  }
  // Characters outside a frame are ignored, and those beyond the limit are dropped. The closing
  // bracket still reports such a cut frame, leaving its length and checksum to ClassifyFrame.
  if (FAccepting && FRaw.size() < kMaxRawFrameChars) FRaw += static_cast<char>(c);
  return false;
}

void TFrameAssembler::Reset() {
  FRaw.clear();
  FAccepting = false;
}

// A frame that fails any test comes back with the kind a new TFrame has. The smallest data frame
// is length, ID, type and checksum, so 4 raw characters or more can only be data.
TFrame ClassifyFrame(const std::string& raw) {
  TFrame frame;
  if (raw.size() >= 4) {
    std::string b = UnescapeFrameBytes(raw);
    if (b.size() < 3) return frame;
    const size_t n = static_cast<uint8_t>(b[0]);
    // A data frame holds at least its type and checksum; a shorter length
    // byte would make the checksum cover nothing and the payload negative.
    if (n < 2) return frame;
    // Surplus bytes after the announced length are cut off; too few bytes reject the frame.
    if (b.size() > n + 2) b.resize(n + 2);
    if (b.size() != n + 2) return frame;
    // The checksum covers the type and payload, n - 1 bytes from index 2, and sits right behind
    // them at index n + 1. With n = 4 that is bytes 2 to 4, checked against byte 5.
    if (PacketChecksum(b.data() + 2, n - 1) != static_cast<uint8_t>(b[n + 1])) return frame;
    frame.kind = TFrameKind::fkData;
    frame.id = static_cast<uint8_t>(b[1]);
    frame.type = static_cast<uint8_t>(b[2]);
    frame.payload = b.substr(3, n - 2);
    return frame;
  }
  if ((raw.size() == 2 || raw.size() == 3) && raw[0] == '\x01') {
    const std::string b = UnescapeFrameBytes(raw);
    // An incomplete or unknown escape yields no byte, which would leave no ID to read.
    if (b.size() < 2) return frame;
    frame.kind = TFrameKind::fkAck;
    frame.id = static_cast<uint8_t>(b[1]);
  }
  return frame;
}

// ---------------------------------------------------------------------------
// Packet types

uint8_t AwaitedReplyType(uint8_t command) {
  switch (command) {
    case ptGetTime:
      return ptTimeReply;
    case ptGetCurrentPhase:
      return ptCurrentPhaseReply;
    case ptGetSchedule:
      return ptScheduleReply;
    case ptGetSetupType:
      return ptSetupTypeReply;
    case ptGetBoxInfo:
      return ptBoxInfoReply;
    case ptGetStatus:
      return ptStatusReply;
    case ptTakeReading:
      return ptReadingReply;
    case ptGetLastReading:
      return ptLastReadingReply;
    case ptGetLogData:
      return ptLogDataReply;
    case ptGetSurveyName:
      return ptSurveyNameReply;
    case ptGetSetupName:
      return ptSetupNameReply;
    case ptGetPulseUnits:
      return ptPulseUnitsReply;
    case ptGetCtScale:
      return ptCtScaleReply;
    case ptGetVoltsScale:
      return ptVoltsScaleReply;
    default:
      return 0;
  }
}

// The packet carries a checksum of its own besides the one of the frame. Command 0x05 gives 0x05
// 0xFB; these sum to 0 modulo 256, so BuildDataFrame adds a frame checksum of 0.
std::string RequestPacket(uint8_t command) {
  std::string packet(1, static_cast<char>(command));
  packet += static_cast<char>(PacketChecksum(packet));
  return packet;
}

// ---------------------------------------------------------------------------
// Records <-> bytes

void CopyRecordBytes(void* record, size_t size, const std::string& bytes) {
  const size_t n = std::min(size, bytes.size());
  if (n > 0) std::memcpy(record, bytes.data(), n);
  if (n < size) std::memset(static_cast<uint8_t*>(record) + n, 0, size - n);
}

// The last byte of the record is its checksum, so it must be set after all other fields are final.
void SetRecordChecksum(void* record, size_t size) {
  if (size == 0) return;
  auto* p = static_cast<uint8_t*>(record);
  p[size - 1] = PacketChecksum(p, size - 1);
}

// ---------------------------------------------------------------------------
// Log data records

namespace {

constexpr size_t PhaseField(int phase, size_t field) {
  return offsetof(FULL_VAL_TYPE, readings) + phase * sizeof(PHASE_READING_TYPE) + field;
}

// One 4-byte value of a log record: the setup flag that enables it and where it lives in the full
// reading.
struct TLogChannel {
  uint16_t SETUP_TYPE::*flag;
  size_t offset;  // into FULL_VAL_TYPE
};

// The row order is the order of the values in the record, so moving a row changes how records are
// read and written. One flag can enable several rows, as ct_amps does for the three phases.
const TLogChannel kLogChannels[kLogChannelCount] = {
    {&SETUP_TYPE::total_watts, offsetof(FULL_VAL_TYPE, total_watts)},
    {&SETUP_TYPE::total_iwatts, offsetof(FULL_VAL_TYPE, total_iwatts)},
    {&SETUP_TYPE::total_lagging_iwatts, offsetof(FULL_VAL_TYPE, total_lagging_iwatts)},
    {&SETUP_TYPE::total_VA, offsetof(FULL_VAL_TYPE, total_VA)},
    {&SETUP_TYPE::ct_amps, PhaseField(0, offsetof(PHASE_READING_TYPE, amps))},
    {&SETUP_TYPE::ct_amps, PhaseField(1, offsetof(PHASE_READING_TYPE, amps))},
    {&SETUP_TYPE::ct_amps, PhaseField(2, offsetof(PHASE_READING_TYPE, amps))},
    {&SETUP_TYPE::ct_watts, PhaseField(0, offsetof(PHASE_READING_TYPE, watts))},
    {&SETUP_TYPE::ct_watts, PhaseField(1, offsetof(PHASE_READING_TYPE, watts))},
    {&SETUP_TYPE::ct_watts, PhaseField(2, offsetof(PHASE_READING_TYPE, watts))},
    {&SETUP_TYPE::ct_iwatts, PhaseField(0, offsetof(PHASE_READING_TYPE, iwatts))},
    {&SETUP_TYPE::ct_iwatts, PhaseField(1, offsetof(PHASE_READING_TYPE, iwatts))},
    {&SETUP_TYPE::ct_iwatts, PhaseField(2, offsetof(PHASE_READING_TYPE, iwatts))},
    {&SETUP_TYPE::ct_lagging_iwatts, PhaseField(0, offsetof(PHASE_READING_TYPE, lagging_iwatts))},
    {&SETUP_TYPE::ct_lagging_iwatts, PhaseField(1, offsetof(PHASE_READING_TYPE, lagging_iwatts))},
    {&SETUP_TYPE::ct_lagging_iwatts, PhaseField(2, offsetof(PHASE_READING_TYPE, lagging_iwatts))},
    {&SETUP_TYPE::pulses, offsetof(FULL_VAL_TYPE, pulse)},
    {&SETUP_TYPE::pulses, offsetof(FULL_VAL_TYPE, pulse) + 4},
    // The record carries volts before frequency, unlike FULL_VAL_TYPE.
    {&SETUP_TYPE::volts, offsetof(FULL_VAL_TYPE, volts)},
    {&SETUP_TYPE::frequency, offsetof(FULL_VAL_TYPE, freq)},
};

}  // namespace

std::vector<size_t> LogDataChannelOffsets(const SETUP_TYPE& setup) {
  std::vector<size_t> offsets;
  for (const TLogChannel& ch : kLogChannels) {
    // Only the value 1 enables a channel; any other non-zero flag counts as off.
    if (setup.*ch.flag == 1) offsets.push_back(ch.offset);
  }
  return offsets;
}

size_t LogDataRecordLength(const SETUP_TYPE& setup) {
  // 4 bytes of time tag, then 4 per enabled channel. With just ct_amps and volts on there are 3 +
  // 1 channels, giving 20 bytes.
  return 4 + 4 * LogDataChannelOffsets(setup).size();
}

std::string PackLogData(const SETUP_TYPE& setup, const FULL_VAL_TYPE& reading) {
  const auto* src = reinterpret_cast<const char*>(&reading);
  std::string out(src + offsetof(FULL_VAL_TYPE, time_tag), 4);
  for (size_t offset : LogDataChannelOffsets(setup))
    out.append(src + offset, 4);
  return out;
}

// Must be given the setup the record was logged with, since the record does not say which channels
// it holds. Fields of channels that are off keep what the reading held before.
void UnpackLogDataRecord(const SETUP_TYPE& setup, const std::string& payload,
                         FULL_VAL_TYPE& reading) {
  auto* dst = reinterpret_cast<uint8_t*>(&reading);
  // Each value is taken from the bytes that arrived; a short record gives 0
  // for what is missing.
  auto take = [&](size_t from, size_t to) {
    uint8_t value[4] = {0, 0, 0, 0};
    // The test also keeps the unsigned subtraction below from wrapping. With a 10-byte payload the
    // value at 8 gets 2 bytes and 2 zeros.
    if (from < payload.size())
      std::memcpy(value, payload.data() + from, std::min<size_t>(4, payload.size() - from));
    std::memcpy(dst + to, value, 4);
  };
  take(0, offsetof(FULL_VAL_TYPE, time_tag));
  size_t from = 4;
  for (size_t offset : LogDataChannelOffsets(setup)) {
    take(from, offset);
    from += 4;
  }
}

// ---------------------------------------------------------------------------
// Conversions

TDateTime LoggerTimeToDateTime(uint32_t secs) {
  // A TDateTime counts days, so 43200 seconds become the epoch's day number plus 0.5.
  return static_cast<double>(secs) / 86400.0 + rtl::kUnixDateDelta;
}

namespace {

// Nearest whole second (halves to even), kept to its low 32 bits.
uint32_t LowSeconds(double secs) {
  if (!std::isfinite(secs)) return 0;
  // Reducing modulo 2^32 first keeps the cast defined, as converting an out-of-range double is
  // not. fmod keeps the sign, so -1 is lifted to 4294967295.
  double r = std::fmod(std::nearbyint(secs), 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<uint32_t>(r);
}

}  // namespace

uint32_t DateTimeToLoggerTime(TDateTime value) {
  if (value > rtl::kUnixDateDelta) return LowSeconds((value - rtl::kUnixDateDelta) * 86400.0);
  // Before the logger's epoch only the time of day can be expressed; for
  // dates before 1899 the time of day is the fraction's magnitude.
  return LowSeconds(std::fabs(rtl::Frac(value)) * 86400.0);
}

// The array needs no terminator when the text fills it; at most maxLen characters are read.
std::string FixedCharsToString(const char* chars, size_t maxLen) {
  size_t n = 0;
  while (n < maxLen && chars[n] != '\0')
    ++n;
  return std::string(chars, n);
}

void StringToFixedChars(const std::string& text, char* chars, size_t maxLen) {
  const size_t n = std::min(text.size(), maxLen);
  if (n > 0) std::memcpy(chars, text.data(), n);
  // Text of maxLen characters or more is cut and gets no terminator, as FixedCharsToString
  // expects. Bytes behind a terminator are left as they were.
  if (n < maxLen) chars[n] = '\0';
}

std::string SerialNumberText(uint32_t serial) {
  std::string s = std::to_string(serial);
  // The slash goes before the last two digits: 12345 becomes "123/45". A single digit is handled
  // apart because size - 2 would wrap.
  if (s.size() >= 2) return s.insert(s.size() - 2, "/");
  return s + "/";
}

std::string LoggingStateText(uint16_t logging) {
  return logging == 1 ? "Logging" : "Not Logging";
}
