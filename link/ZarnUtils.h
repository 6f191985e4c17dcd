// The Zarn 3000/5000 wire protocol: the bracketed, escaped frame with its
// checksum, the packet types, the logger's record layouts and the small
// conversions used to read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "DelphiRtl.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the logger records are used as little-endian memory images"
#endif

// ---------------------------------------------------------------------------
// Frame codec

// Two's complement of the low 8 bits of the byte sum: bytes plus checksum sum
// to 0 modulo 256. Empty input gives 0.
uint8_t PacketChecksum(const void* bytes, size_t length);
uint8_t PacketChecksum(const std::string& bytes);

// The 7-bit escaping of a byte sequence and its lenient inverse.
std::string EscapeFrameBytes(const std::string& bytes);
std::string UnescapeFrameBytes(const std::string& chars);

// packet = packet type followed by its payload.
std::string BuildDataFrame(const std::string& packet, uint8_t frameId);
std::string BuildAckFrame(uint8_t frameId);

// Characters stored between the brackets of one frame; the rest are dropped.
constexpr size_t kMaxRawFrameChars = 300;

// Collects the characters between '[' and ']' from the incoming stream.
class TFrameAssembler {
 public:
  // True when c closed a frame; Raw() then holds its (escaped) contents.
  bool Feed(uint8_t c);
  const std::string& Raw() const { return FRaw; }
  bool Accepting() const { return FAccepting; }
  void Reset();

 private:
  std::string FRaw;
  bool FAccepting = false;
};

enum class TFrameKind { fkNone, fkAck, fkData };

struct TFrame {
  TFrameKind kind = TFrameKind::fkNone;
  uint8_t id = 0;  // frame ID, or the acknowledged ID
  uint8_t type = 0;
  std::string payload;
};

// Acknowledgement, valid data frame, or nothing (corrupt, truncated, noise).
TFrame ClassifyFrame(const std::string& raw);

// ---------------------------------------------------------------------------
// Packet types

// Commands sent to the logger.
constexpr uint8_t ptNop = 0;
constexpr uint8_t ptConsole = 1;  // also the logger's console text reply
constexpr uint8_t ptStartNewLog = 50;
constexpr uint8_t ptSetTime = 51;
constexpr uint8_t ptGetTime = 52;
constexpr uint8_t ptGetCurrentPhase = 58;
constexpr uint8_t ptSetSchedule = 60;
constexpr uint8_t ptGetSchedule = 61;
constexpr uint8_t ptSetSetupType = 63;
constexpr uint8_t ptGetSetupType = 64;
constexpr uint8_t ptGetBoxInfo = 71;
constexpr uint8_t ptGetStatus = 73;
constexpr uint8_t ptTakeReading = 83;
constexpr uint8_t ptGetLastReading = 85;
constexpr uint8_t ptGetLogData = 87;
constexpr uint8_t ptGetSurveyName = 92;
constexpr uint8_t ptSetSurveyName = 93;
constexpr uint8_t ptGetSetupName = 95;
constexpr uint8_t ptSetSetupName = 96;
constexpr uint8_t ptGetPulseUnits = 98;
constexpr uint8_t ptSetPulseUnits = 99;
constexpr uint8_t ptGoBeep = 101;
constexpr uint8_t ptSetCtScale = 107;
constexpr uint8_t ptGetCtScale = 108;
constexpr uint8_t ptSetVoltsScale = 110;
constexpr uint8_t ptGetVoltsScale = 111;

// Replies from the logger.
constexpr uint8_t ptTimeReply = 53;
constexpr uint8_t ptCurrentPhaseReply = 59;
constexpr uint8_t ptScheduleReply = 62;
constexpr uint8_t ptSetupTypeReply = 65;
constexpr uint8_t ptBoxInfoReply = 72;
constexpr uint8_t ptStatusReply = 74;
constexpr uint8_t ptReadingReply = 84;
constexpr uint8_t ptLastReadingReply = 86;
constexpr uint8_t ptLogDataReply = 88;
constexpr uint8_t ptTimeStampReply = 89;
constexpr uint8_t ptLogDataEnd = 90;
constexpr uint8_t ptLogDataFailed = 91;
constexpr uint8_t ptSurveyNameReply = 94;
constexpr uint8_t ptSetupNameReply = 97;
constexpr uint8_t ptPulseUnitsReply = 100;
constexpr uint8_t ptHeapStatusReply = 103;
constexpr uint8_t ptExpiryTimeReply = 106;
constexpr uint8_t ptCtScaleReply = 109;
constexpr uint8_t ptVoltsScaleReply = 112;

// The reply that completes a command, or 0 when its acknowledgement does.
// A log data request (87) awaits 88; a time stamp (89) completes it too.
uint8_t AwaitedReplyType(uint8_t command);

// A command without parameters travels as its type and that type's checksum.
std::string RequestPacket(uint8_t command);

// ---------------------------------------------------------------------------
// Logger records: packed little-endian, at once wire payload and memory.
// Their multi-byte fields may sit at odd addresses: read and write them by
// value; never bind a reference or pointer to one (copy it first).

using TZarn80Char = char[80];

enum MEASUREMENT_TYPE : uint16_t { THREE_PHASE = 0, ONE_PHASE = 1 };
enum MAINS_STATE_TYPE : uint16_t { NORMAL = 0, REVERSED = 1 };
enum START_NEW_LOG_TYPE : uint16_t { GO_NOW = 0, GO_AFTER_RESET = 1 };

#pragma pack(push, 1)

struct SCHEDULE_TYPE {
  uint32_t period;      // logging period, seconds
  uint32_t sample_int;  // sampling interval within a period, seconds
  uint32_t start_time;  // logger time
  uint8_t checksum;     // over the bytes before it
};

// Channel flags: 1 = recorded, anything else = not recorded.
struct SETUP_TYPE {
  MEASUREMENT_TYPE measurement;
  uint16_t total_watts;
  uint16_t total_iwatts;
  uint16_t total_lagging_iwatts;
  uint16_t total_VA;
  uint16_t ct_amps;
  uint16_t ct_watts;
  uint16_t ct_iwatts;
  uint16_t ct_lagging_iwatts;
  uint16_t pulses;
  uint16_t volts;
  uint16_t frequency;
  uint16_t wraparound;
  uint16_t fixed_phase_setting;
  uint16_t guess_phase;
  uint16_t sounder_on;
  uint8_t checksum;  // over the bytes before it
};

struct PHASE_ALLOCATION_TYPE {
  uint8_t ct[6];
  MAINS_STATE_TYPE mains_phase;
  uint8_t checksum;  // carried unchanged
};

struct TIMESTAMP_TYPE {
  uint32_t off_time;  // logging stopped (logger time)
  uint32_t on_time;   // logging resumed (logger time)
};

// One phase block of a reading.
struct PHASE_READING_TYPE {
  uint16_t flag;  // non-zero: no valid reading on this phase
  uint8_t reserved[2];
  float amps;
  float watts;
  float iwatts;
  float lagging_iwatts;
};

struct FULL_VAL_TYPE {
  PHASE_READING_TYPE readings[3];  // L1, L2, L3
  float total_watts;
  float total_iwatts;
  float total_lagging_iwatts;
  float total_VA;
  int32_t pulse[2];
  float freq;
  float volts;
  uint8_t ct[6];
  float phaser_angle;
  uint32_t time_tag;  // logger time
};

struct GET_BOX_INFO_TYPE {
  int16_t version_major;
  int16_t version_minor;
  uint32_t version_time;
  TZarn80Char version_name;
  uint32_t serial_number;
  uint16_t model_number;  // 3000 or 5000
  uint8_t padding[20];
};

struct GET_STATUS_TYPE {
  int32_t data_count;  // records stored
  int32_t bits_used;
  int32_t memory_size;
  uint16_t wrapped;
  uint32_t time_started;
  uint32_t last_log_time;
  uint16_t logging;  // 1 = logging
  uint16_t started;
};

struct GET_LOG_DATA_TYPE {
  uint16_t init_read;  // 1 = from the first record, 0 = continue
  uint16_t max_items;
};

struct PULSE_UNITS_TYPE {
  double scale[2];
  double offset[2];
  char name[2][10];
};

struct HEAP_STATUS_TYPE {
  int16_t status;
  int32_t free;
};

struct TOTAL_SETUP_TYPE {
  uint16_t version;
  TZarn80Char setup_name;
  TZarn80Char survey_name;
  TZarn80Char default_path;
  SETUP_TYPE params;
  PHASE_ALLOCATION_TYPE phasing;
  uint16_t default_mains_phase;
  uint16_t sounder_timeout;
  PULSE_UNITS_TYPE pulse;
  SCHEDULE_TYPE schedule;
  START_NEW_LOG_TYPE start_log;
  uint16_t printer_port;
  uint16_t printer_type;
  double scale_factor_ct;
  double scale_factor_volts;
};

#pragma pack(pop)

static_assert(sizeof(SCHEDULE_TYPE) == 13, "SCHEDULE_TYPE layout");
static_assert(sizeof(SETUP_TYPE) == 33, "SETUP_TYPE layout");
static_assert(sizeof(PHASE_ALLOCATION_TYPE) == 9, "PHASE_ALLOCATION_TYPE layout");
static_assert(sizeof(TIMESTAMP_TYPE) == 8, "TIMESTAMP_TYPE layout");
static_assert(sizeof(PHASE_READING_TYPE) == 20, "PHASE_READING_TYPE layout");
static_assert(sizeof(FULL_VAL_TYPE) == 106, "FULL_VAL_TYPE layout");
static_assert(sizeof(GET_BOX_INFO_TYPE) == 114, "GET_BOX_INFO_TYPE layout");
static_assert(sizeof(GET_STATUS_TYPE) == 26, "GET_STATUS_TYPE layout");
static_assert(sizeof(GET_LOG_DATA_TYPE) == 4, "GET_LOG_DATA_TYPE layout");
static_assert(sizeof(PULSE_UNITS_TYPE) == 52, "PULSE_UNITS_TYPE layout");
static_assert(sizeof(HEAP_STATUS_TYPE) == 6, "HEAP_STATUS_TYPE layout");
static_assert(sizeof(TOTAL_SETUP_TYPE) == 375, "TOTAL_SETUP_TYPE layout");
static_assert(offsetof(FULL_VAL_TYPE, time_tag) == 102, "FULL_VAL_TYPE layout");
static_assert(offsetof(TOTAL_SETUP_TYPE, schedule) == 340, "TOTAL_SETUP_TYPE layout");

// The latest reply of each kind, as the link engine keeps them. All zero
// when the engine is created.
struct TLatestPackets {
  GET_BOX_INFO_TYPE BoxInfo;
  GET_STATUS_TYPE LoggerStatus;
  FULL_VAL_TYPE LoggerReading;
  SETUP_TYPE SetupType;
  TZarn80Char SurveyName;
  TZarn80Char SetupName;
  PULSE_UNITS_TYPE PulseUnits;
  PHASE_ALLOCATION_TYPE PhaseAllocation;
  HEAP_STATUS_TYPE HeapStatus;
  uint32_t ExpiryTime;
  double CtScale;
  double VoltsScale;
  SCHEDULE_TYPE Schedule;
  TIMESTAMP_TYPE TimeStamp;
  uint32_t ZarnTime;  // logger time
};

// ---------------------------------------------------------------------------
// Records <-> bytes

// The record's bytes as they travel.
template <class T>
std::string RecordBytes(const T& record) {
  static_assert(std::is_trivially_copyable<T>::value, "plain records only");
  return std::string(reinterpret_cast<const char*>(&record), sizeof(T));
}

// Fills a record from received bytes: as many as arrived (at most its size),
// the rest zero. Never reads past the bytes given.
void CopyRecordBytes(void* record, size_t size, const std::string& bytes);

template <class T>
T RecordFromBytes(const std::string& bytes) {
  static_assert(std::is_trivially_copyable<T>::value, "plain records only");
  T record;
  CopyRecordBytes(&record, sizeof(T), bytes);
  return record;
}

// Stores the checksum of the first size - 1 bytes in the last byte.
void SetRecordChecksum(void* record, size_t size);
template <class T>
void SetRecordChecksum(T& record) {
  SetRecordChecksum(&record, sizeof(T));
}

// ---------------------------------------------------------------------------
// Log data records (payload of reply 88): time_tag, then one 4-byte value per
// recorded channel in a fixed order.

constexpr int kLogChannelCount = 20;

// Byte offsets into FULL_VAL_TYPE of the recorded channels, in record order.
std::vector<size_t> LogDataChannelOffsets(const SETUP_TYPE& setup);
// Length in bytes of one log data record for this setup (4 + 4 per channel).
size_t LogDataRecordLength(const SETUP_TYPE& setup);
// The log data record of a reading (time_tag and the recorded channels).
std::string PackLogData(const SETUP_TYPE& setup, const FULL_VAL_TYPE& reading);
// Copies a log data record into a reading. Fields of channels not recorded
// keep their values; recorded channels beyond the bytes received become 0.
void UnpackLogDataRecord(const SETUP_TYPE& setup, const std::string& payload,
                         FULL_VAL_TYPE& reading);

// ---------------------------------------------------------------------------
// Conversions

TDateTime LoggerTimeToDateTime(uint32_t secs);
uint32_t DateTimeToLoggerTime(TDateTime value);

// Characters up to the first zero byte, at most maxLen (Windows-1252 bytes).
std::string FixedCharsToString(const char* chars, size_t maxLen);
// Copies min(text length, maxLen) characters, then a zero byte when fewer
// than maxLen were copied; the rest of the array is left as it was.
void StringToFixedChars(const std::string& text, char* chars, size_t maxLen);

template <size_t N>
std::string FixedCharsToString(const char (&chars)[N]) {
  return FixedCharsToString(chars, N);
}
template <size_t N>
void StringToFixedChars(const std::string& text, char (&chars)[N]) {
  StringToFixedChars(text, chars, N);
}

// 123456 -> "1234/56", 12 -> "/12", 5 -> "5/".
std::string SerialNumberText(uint32_t serial);
// "Logging" for 1, otherwise "Not Logging".
std::string LoggingStateText(uint16_t logging);
