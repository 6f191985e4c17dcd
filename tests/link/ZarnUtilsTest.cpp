#include <gtest/gtest.h>

#include <cmath>

#include "ZarnUtils.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v);
  return s;
}

// Packed fields may sit at odd addresses: compare copies, not references.
template <class T>
T V(T value) {
  return value;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// --- Frames on the wire ----------------------------------------------------

struct FrameCase {
  const char* name;
  std::string packet;
  uint8_t id;
  std::string wire;
};

TEST(FrameCodec, DataFramesAreByteExact) {
  const FrameCase cases[] = {
      {"greeting 0x82", Bytes({0x01, 'H', 'I', 0x00}), 0x82,
       Bytes({0x5B, 0x05, 0x23, 0x02, 0x01, 0x48, 0x49, 0x00, 0x6E, 0x5D})},
      {"greeting 0x02", Bytes({0x01, 'H', 'I', 0x00}), 0x02,
       Bytes({0x5B, 0x05, 0x02, 0x01, 0x48, 0x49, 0x00, 0x6E, 0x5D})},
      {"box info request", RequestPacket(ptGetBoxInfo), 2,
       Bytes({0x5B, 0x03, 0x02, 0x47, 0x23, 0x39, 0x00, 0x5D})},
      {"log data request", Bytes({0x57, 0x01, 0x00, 0x0A, 0x00}), 5,
       Bytes({0x5B, 0x06, 0x05, 0x57, 0x01, 0x00, 0x0A, 0x00, 0x23, 0x1E, 0x5D})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(BuildDataFrame(c.packet, c.id)), Hex(c.wire)) << c.name;
    // The frame reads back as what was sent.
    const std::string raw = c.wire.substr(1, c.wire.size() - 2);
    const TFrame f = ClassifyFrame(raw);
    ASSERT_EQ(f.kind, TFrameKind::fkData) << c.name;
    EXPECT_EQ(f.id, c.id) << c.name;
    EXPECT_EQ(f.type, static_cast<uint8_t>(c.packet[0])) << c.name;
    EXPECT_EQ(f.payload, c.packet.substr(1)) << c.name;
  }
}

TEST(FrameCodec, AckFramesAreByteExact) {
  EXPECT_EQ(Hex(BuildAckFrame(2)), "5B 01 02 5D");
  EXPECT_EQ(Hex(BuildAckFrame(0x82)), "5B 01 23 02 5D");
  EXPECT_EQ(Hex(BuildAckFrame(0x5B)), "5B 01 21 31 5D");
  for (int id : {0, 2, 0x21, 0x5B, 0x82, 0xA1, 0xFF}) {
    const std::string wire = BuildAckFrame(static_cast<uint8_t>(id));
    const TFrame f = ClassifyFrame(wire.substr(1, wire.size() - 2));
    EXPECT_EQ(f.kind, TFrameKind::fkAck) << id;
    EXPECT_EQ(f.id, id);
  }
}

TEST(FrameCodec, RequestPacketsCarryTheirOwnChecksum) {
  EXPECT_EQ(Hex(RequestPacket(ptGetBoxInfo)), "47 B9");
  EXPECT_EQ(Hex(RequestPacket(ptGetStatus)), "49 B7");
}

TEST(FrameCodec, Checksum) {
  EXPECT_EQ(PacketChecksum("abc"), 0xDA);
  EXPECT_EQ(PacketChecksum(std::string()), 0x00);
  EXPECT_EQ(PacketChecksum(Bytes({0x00})), 0x00);
  EXPECT_EQ(PacketChecksum(Bytes({0xFF, 0x01})), 0x00);
  EXPECT_EQ(PacketChecksum(Bytes({0x01})), 0xFF);
}

TEST(FrameCodec, EscapeTable) {
  const struct {
    int byte;
    std::string written;
  } cases[] = {
      {0x5B, "!1"},
      {0x5D, "!2"},
      {0x21, "!3"},
      {0x23, "!4"},
      {0xDB, "!5"},
      {0xDD, "!6"},
      {0xA1, "!7"},
      {0xA3, "!8"},
      {0xC1, "#A"},
      {0x80, Bytes({'#', 0x00})},
      {0xFF, Bytes({'#', 0x7F})},
      {0x00, Bytes({0x00})},
      {0x01, Bytes({0x01})},
      {0x7F, Bytes({0x7F})},
      {'A', "A"},
  };
  for (const auto& c : cases) {
    const std::string b(1, static_cast<char>(c.byte));
    EXPECT_EQ(Hex(EscapeFrameBytes(b)), Hex(c.written)) << c.byte;
    EXPECT_EQ(Hex(UnescapeFrameBytes(c.written)), Hex(b)) << c.byte;
  }
  // Nothing special and no 8-bit character ever reaches the line, and every
  // byte value survives the round trip.
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  const std::string escaped = EscapeFrameBytes(all);
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto c = static_cast<unsigned char>(escaped[i]);
    EXPECT_LT(c, 0x80);
    EXPECT_NE(c, '[');
    EXPECT_NE(c, ']');
  }
  EXPECT_EQ(UnescapeFrameBytes(escaped), all);
}

TEST(FrameCodec, UnescapeIsLenient) {
  const struct {
    const char* name;
    std::string chars;
    std::string bytes;
  } cases[] = {
      {"unknown ! pair", "a!9b", "ab"},
      {"! with zero", Bytes({'!', 0x00, 'x'}), "x"},
      {"trailing !", "ab!", "ab"},
      {"trailing #", "ab#", "ab"},
      {"# with 8-bit char wraps", Bytes({'#', 0x90}), Bytes({0x10})},
      {"# with #", "##", Bytes({0xA3})},
      {"empty", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hex(UnescapeFrameBytes(c.chars)), Hex(c.bytes)) << c.name;
}

// --- Classification of received contents ------------------------------------

std::string RawOf(const std::string& unescaped) {
  return EscapeFrameBytes(unescaped);
}

TEST(FrameCodec, ClassifyEdgeCases) {
  const std::string good = Bytes({0x05, 0x07, 0x01, 'H', 'I', 0x00, 0x6E});
  const struct {
    const char* name;
    std::string raw;
    TFrameKind kind;
    std::string payload;
  } cases[] = {
      {"valid", RawOf(good), TFrameKind::fkData, "HI" + Bytes({0})},
      {"one extra byte is cut off", RawOf(good + "Z"), TFrameKind::fkData, "HI" + Bytes({0})},
      {"byte missing", RawOf(good.substr(0, good.size() - 1)), TFrameKind::fkNone, ""},
      {"wrong checksum", RawOf(good.substr(0, 6) + Bytes({0x6F})), TFrameKind::fkNone, ""},
      {"empty payload", RawOf(Bytes({0x02, 0x09, 0x34, 0xCC})), TFrameKind::fkData, ""},
      {"length 1 is no frame", RawOf(Bytes({0x01, 0x00, 0x00, 0x00})), TFrameKind::fkNone, ""},
      {"length 0 is no frame", RawOf(Bytes({0x00, 0x00, 0x00, 0x00})), TFrameKind::fkNone, ""},
      {"too short after unescape", "!9!9", TFrameKind::fkNone, ""},
      {"empty", "", TFrameKind::fkNone, ""},
      {"one char", Bytes({0x01}), TFrameKind::fkNone, ""},
      {"two chars not ack", "xy", TFrameKind::fkNone, ""},
      {"ack with bad escape", "\x01!9", TFrameKind::fkNone, ""},
  };
  for (const auto& c : cases) {
    const TFrame f = ClassifyFrame(c.raw);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    if (c.kind == TFrameKind::fkData) {
      EXPECT_EQ(f.payload, c.payload) << c.name;
    }
  }
  const TFrame f = ClassifyFrame(RawOf(good));
  EXPECT_EQ(f.id, 7);
  EXPECT_EQ(f.type, 1);
}

TEST(FrameCodec, ClassifyNeverReadsPastShortOrHugeLengths) {
  // Every length byte against a short body; the sanitizer build checks reads.
  for (int n = 0; n < 256; ++n) {
    for (int extra = 0; extra < 4; ++extra) {
      std::string b = Bytes({n, 1, 2});
      b.append(static_cast<size_t>(extra), 'x');
      const TFrame f = ClassifyFrame(RawOf(b));
      if (f.kind == TFrameKind::fkData) {
        EXPECT_EQ(f.payload.size(), static_cast<size_t>(n - 2));
      }
    }
  }
}

// --- Receive assembler --------------------------------------------------------

std::vector<std::string> FeedAll(TFrameAssembler& a, const std::string& stream) {
  std::vector<std::string> frames;
  for (char c : stream) {
    if (a.Feed(static_cast<uint8_t>(c))) frames.push_back(a.Raw());
  }
  return frames;
}

TEST(FrameAssembler, BracketsNoiseAndRestart) {
  const struct {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;
  } cases[] = {
      {"one frame", "[abc]", {"abc"}},      {"noise outside", "xx[abc]yy", {"abc"}},
      {"] without [", "]]x", {}},           {"second [ restarts", "[ab[cd]", {"cd"}},
      {"two frames", "[a][b]", {"a", "b"}}, {"empty frame", "[]", {""}},
      {"unfinished", "[abc", {}},
  };
  for (const auto& c : cases) {
    TFrameAssembler a;
    EXPECT_EQ(FeedAll(a, c.stream), c.frames) << c.name;
  }
}

TEST(FrameAssembler, KeepsOnlyThe300FirstCharacters) {
  TFrameAssembler a;
  const std::string body(350, 'q');
  const auto frames = FeedAll(a, "[" + body + "]");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], body.substr(0, 300));

  // A valid frame followed by junk past the limit is judged on what was kept:
  // the extra bytes are cut off.
  std::string good = EscapeFrameBytes(Bytes({0x05, 0x07, 0x01, 'H', 'I', 0x00, 0x6E}));
  const auto f2 = FeedAll(a, "[" + good + std::string(400, 'z') + "]");
  ASSERT_EQ(f2.size(), 1u);
  EXPECT_EQ(f2[0].size(), 300u);
  EXPECT_EQ(ClassifyFrame(f2[0]).kind, TFrameKind::fkData);
}

TEST(FrameAssembler, StateAcrossCalls) {
  TFrameAssembler a;
  a.Feed('[');
  a.Feed('x');
  EXPECT_TRUE(a.Accepting());
  EXPECT_EQ(a.Raw(), "x");
  EXPECT_TRUE(a.Feed(']'));
  EXPECT_FALSE(a.Accepting());
  a.Feed('[');
  a.Reset();
  EXPECT_FALSE(a.Accepting());
  EXPECT_EQ(a.Raw(), "");
}

// --- Awaited replies ------------------------------------------------------------

TEST(PacketTable, AwaitedReplies) {
  const std::pair<int, int> table[] = {
      {0, 0},   {1, 0},   {50, 0},    {51, 0},  {52, 53},   {58, 59},  {60, 0},
      {61, 62}, {63, 0},  {64, 65},   {71, 72}, {73, 74},   {83, 84},  {85, 86},
      {87, 88}, {92, 94}, {93, 0},    {95, 97}, {96, 0},    {98, 100}, {99, 0},
      {101, 0}, {107, 0}, {108, 109}, {110, 0}, {111, 112}, {200, 0},  {255, 0},
  };
  for (auto [cmd, reply] : table)
    EXPECT_EQ(AwaitedReplyType(cmd), reply) << cmd;
}

// --- Records -----------------------------------------------------------------------

TEST(Records, FieldOffsets) {
  EXPECT_EQ(offsetof(SETUP_TYPE, frequency), 22u);
  EXPECT_EQ(offsetof(SETUP_TYPE, checksum), 32u);
  EXPECT_EQ(offsetof(PHASE_ALLOCATION_TYPE, mains_phase), 6u);
  EXPECT_EQ(offsetof(FULL_VAL_TYPE, total_watts), 60u);
  EXPECT_EQ(offsetof(FULL_VAL_TYPE, pulse), 76u);
  EXPECT_EQ(offsetof(FULL_VAL_TYPE, freq), 84u);
  EXPECT_EQ(offsetof(FULL_VAL_TYPE, volts), 88u);
  EXPECT_EQ(offsetof(FULL_VAL_TYPE, ct), 92u);
  EXPECT_EQ(offsetof(FULL_VAL_TYPE, phaser_angle), 98u);
  EXPECT_EQ(offsetof(GET_BOX_INFO_TYPE, serial_number), 88u);
  EXPECT_EQ(offsetof(GET_BOX_INFO_TYPE, model_number), 92u);
  EXPECT_EQ(offsetof(GET_STATUS_TYPE, time_started), 14u);
  EXPECT_EQ(offsetof(GET_STATUS_TYPE, logging), 22u);
  EXPECT_EQ(offsetof(PULSE_UNITS_TYPE, name), 32u);
  EXPECT_EQ(offsetof(TOTAL_SETUP_TYPE, params), 242u);
  EXPECT_EQ(offsetof(TOTAL_SETUP_TYPE, phasing), 275u);
  EXPECT_EQ(offsetof(TOTAL_SETUP_TYPE, pulse), 288u);
  EXPECT_EQ(offsetof(TOTAL_SETUP_TYPE, start_log), 353u);
  EXPECT_EQ(offsetof(TOTAL_SETUP_TYPE, scale_factor_ct), 359u);
  EXPECT_EQ(offsetof(TOTAL_SETUP_TYPE, scale_factor_volts), 367u);
}

TEST(Records, LittleEndianOnTheWire) {
  SCHEDULE_TYPE s{};
  s.period = 900;
  s.sample_int = 3;
  s.start_time = 0x01020304;
  SetRecordChecksum(s);
  EXPECT_EQ(Hex(RecordBytes(s)), "84 03 00 00 03 00 00 00 04 03 02 01 6C");
  EXPECT_EQ(PacketChecksum(RecordBytes(s)), 0);
}

TEST(Records, ShortReplyCopiesWhatArrivedAndZeroesTheRest) {
  GET_STATUS_TYPE st;
  std::memset(&st, 0xEE, sizeof st);
  CopyRecordBytes(&st, sizeof st, Bytes({0x19, 0x00}));
  EXPECT_EQ(V(st.data_count), 0x19);
  EXPECT_EQ(V(st.logging), 0);
  EXPECT_EQ(V(st.started), 0);
  // A longer payload fills the record and the rest is ignored.
  const auto t = RecordFromBytes<TIMESTAMP_TYPE>(Bytes({1, 0, 0, 0, 2, 0, 0, 0, 9, 9}));
  EXPECT_EQ(V(t.off_time), 1u);
  EXPECT_EQ(V(t.on_time), 2u);
}

TEST(Records, SetRecordChecksumCoversAllButTheLastByte) {
  SETUP_TYPE setup{};
  setup.total_watts = 1;
  setup.volts = 1;
  SetRecordChecksum(setup);
  EXPECT_EQ(setup.checksum, static_cast<uint8_t>(0x100 - 2));
  uint8_t one[1] = {7};
  SetRecordChecksum(one, 1);
  EXPECT_EQ(one[0], 0);
  SetRecordChecksum(one, 0);  // nothing to do, nothing touched
  EXPECT_EQ(one[0], 0);
}

// --- Log data records ---------------------------------------------------------------

SETUP_TYPE AllChannels() {
  SETUP_TYPE s{};
  for (uint16_t* f :
       {&s.total_watts, &s.total_iwatts, &s.total_lagging_iwatts, &s.total_VA, &s.ct_amps,
        &s.ct_watts, &s.ct_iwatts, &s.ct_lagging_iwatts, &s.pulses, &s.volts, &s.frequency})
    *f = 1;
  return s;
}

TEST(LogData, RecordLengths) {
  SETUP_TYPE wattsVolts{};
  wattsVolts.total_watts = 1;
  wattsVolts.volts = 1;
  EXPECT_EQ(LogDataRecordLength(wattsVolts), 12u);
  EXPECT_EQ(LogDataRecordLength(AllChannels()), 84u);
  EXPECT_EQ(LogDataRecordLength(SETUP_TYPE{}), 4u);
  SETUP_TYPE notOne{};
  notOne.total_watts = 2;  // only 1 means recorded
  notOne.volts = 0xFFFF;
  EXPECT_EQ(LogDataRecordLength(notOne), 4u);
}

TEST(LogData, WattsAndVoltsRecord) {
  SETUP_TYPE s{};
  s.total_watts = 1;
  s.volts = 1;
  FULL_VAL_TYPE before{};
  before.total_iwatts = 5.0f;
  before.freq = 50.0f;
  FULL_VAL_TYPE r = before;
  std::string payload = Bytes({0x10, 0, 0, 0});
  const float w = 1234.5f, v = 240.25f;
  payload.append(reinterpret_cast<const char*>(&w), 4);
  payload.append(reinterpret_cast<const char*>(&v), 4);
  UnpackLogDataRecord(s, payload, r);
  EXPECT_EQ(V(r.time_tag), 0x10u);
  EXPECT_EQ(V(r.total_watts), w);
  EXPECT_EQ(V(r.volts), v);
  EXPECT_EQ(V(r.total_iwatts), 5.0f);  // not recorded: kept
  EXPECT_EQ(V(r.freq), 50.0f);
  EXPECT_EQ(PackLogData(s, r), payload);
}

TEST(LogData, AllChannelsInRecordOrder) {
  const SETUP_TYPE s = AllChannels();
  std::string payload = Bytes({1, 2, 3, 4});
  for (int i = 0; i < kLogChannelCount; ++i) {
    const int32_t v = 100 + i;
    payload.append(reinterpret_cast<const char*>(&v), 4);
  }
  FULL_VAL_TYPE r{};
  UnpackLogDataRecord(s, payload, r);
  auto bits = [](float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i;
  };
  EXPECT_EQ(V(r.time_tag), 0x04030201u);
  EXPECT_EQ(bits(r.total_watts), 100);
  EXPECT_EQ(bits(r.total_VA), 103);
  EXPECT_EQ(bits(r.readings[0].amps), 104);
  EXPECT_EQ(bits(r.readings[2].amps), 106);
  EXPECT_EQ(bits(r.readings[0].watts), 107);
  EXPECT_EQ(bits(r.readings[1].iwatts), 111);
  EXPECT_EQ(bits(r.readings[2].lagging_iwatts), 115);
  EXPECT_EQ(V(r.pulse[0]), 116);
  EXPECT_EQ(V(r.pulse[1]), 117);
  EXPECT_EQ(bits(r.volts), 118);  // volts come before frequency in the record
  EXPECT_EQ(bits(r.freq), 119);
  EXPECT_EQ(PackLogData(s, r), payload);
}

TEST(LogData, ShortRecordZeroesMissingChannels) {
  const SETUP_TYPE s = AllChannels();
  FULL_VAL_TYPE r{};
  r.volts = 230.0f;
  r.freq = 50.0f;
  r.readings[0].amps = 9.0f;
  // time_tag and the first value plus half of the second.
  UnpackLogDataRecord(s, Bytes({7, 0, 0, 0, 0, 0, 0x80, 0x3F, 0x01, 0x02}), r);
  EXPECT_EQ(V(r.time_tag), 7u);
  EXPECT_EQ(V(r.total_watts), 1.0f);
  EXPECT_EQ(V(r.readings[0].amps), 0.0f);
  EXPECT_EQ(V(r.volts), 0.0f);
  EXPECT_EQ(V(r.freq), 0.0f);
  FULL_VAL_TYPE e{};
  e.freq = 1.0f;
  UnpackLogDataRecord(s, std::string(), e);
  EXPECT_EQ(V(e.freq), 0.0f);
}

// --- Conversions -----------------------------------------------------------------------

TEST(Conversions, LoggerTime) {
  EXPECT_EQ(LoggerTimeToDateTime(0), rtl::EncodeDate(1970, 1, 1));
  EXPECT_EQ(LoggerTimeToDateTime(86400), rtl::EncodeDate(1970, 1, 2));
  EXPECT_EQ(DateTimeToLoggerTime(rtl::EncodeDate(1970, 1, 2)), 86400u);
  EXPECT_EQ(DateTimeToLoggerTime(rtl::EncodeDateTime(1970, 1, 1, 0, 0, 1)), 1u);
  // On or before the epoch only the time of day counts.
  EXPECT_EQ(DateTimeToLoggerTime(rtl::EncodeDate(1970, 1, 1)), 0u);
  EXPECT_EQ(DateTimeToLoggerTime(rtl::EncodeDateTime(1969, 12, 31, 6, 0, 0)), 21600u);
  EXPECT_EQ(DateTimeToLoggerTime(rtl::EncodeDateTime(1950, 5, 5, 12, 0, 30)), 43230u);
  EXPECT_EQ(DateTimeToLoggerTime(-1.25), 21600u);  // 29 Dec 1899 06:00
  // To the nearest second.
  EXPECT_EQ(DateTimeToLoggerTime(rtl::kUnixDateDelta + 10.4 / 86400), 10u);
  EXPECT_EQ(DateTimeToLoggerTime(rtl::kUnixDateDelta + 10.6 / 86400), 11u);
  // Round trip over a realistic range.
  for (uint32_t secs : {1u, 59u, 1700000000u, 4000000000u, 0xFFFFFFFFu})
    EXPECT_EQ(DateTimeToLoggerTime(LoggerTimeToDateTime(secs)), secs) << secs;
  // Beyond the 32-bit range the low 32 bits are kept; junk gives 0.
  EXPECT_EQ(DateTimeToLoggerTime(LoggerTimeToDateTime(0xFFFFFFFFu) + 2.0 / 86400), 1u);
  EXPECT_EQ(DateTimeToLoggerTime(std::nan("")), 0u);
}

TEST(Conversions, FixedChars) {
  char a[5] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(FixedCharsToString(a), "abcde");  // no zero: whole array
  EXPECT_EQ(FixedCharsToString(a, 3), "abc");
  StringToFixedChars("xy", a);
  EXPECT_EQ(std::string(a, 5), std::string("xy\0de", 5));  // rest left alone
  EXPECT_EQ(FixedCharsToString(a), "xy");
  StringToFixedChars("123456789", a);
  EXPECT_EQ(std::string(a, 5), "12345");  // full: no zero byte
  StringToFixedChars("", a);
  EXPECT_EQ(a[0], '\0');
  EXPECT_EQ(a[1], '2');
}

TEST(Conversions, SerialNumberAndLoggingTexts) {
  const std::pair<uint32_t, const char*> serials[] = {
      {123456, "1234/56"}, {123, "1/23"}, {12345, "123/45"},           {12, "/12"},
      {5, "5/"},           {0, "0/"},     {4294967295u, "42949672/95"}};
  for (auto [n, text] : serials)
    EXPECT_EQ(SerialNumberText(n), text) << n;
  EXPECT_EQ(LoggingStateText(1), "Logging");
  EXPECT_EQ(LoggingStateText(0), "Not Logging");
  EXPECT_EQ(LoggingStateText(2), "Not Logging");
}

}  // namespace
