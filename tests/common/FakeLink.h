// Test doubles for the link's platform seam: a scripted serial line with its
// one-shot trigger, a virtual clock, recorded message boxes, and helpers to
// read what the engine wrote and to build what a logger would answer.
//
// Typical use:
//   auto line = std::make_shared<FakeLine>();
//   VirtualClock clock;  TScopedClock useClock(&clock);
//   TPacketQueue q(nullptr, line->MakePort());
//   q.Start();
//   line->Inject(FakeLine::Ack(0x82));
//   line->Tick(clock);            // advances the clock 55 ms and fires the trigger
//   auto sent = line->TakeFrames(); // data and ack frames written since last taken
//   line->Arrive(FakeLine::Ack(0x02)); // delivered and reported at once, no tick
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DelphiRtl.h"
#include "Environment.h"
#include "SerialPort.h"
#include "ZarnUtils.h"

// A settable millisecond tick counter and wall clock that move together.
class VirtualClock : public IClock {
 public:
  explicit VirtualClock(TDateTime now = rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0),
                        uint64_t ticks = 1000)
      : FTicks(ticks), FNow(now) {}
  uint64_t TickCount64() override { return FTicks; }
  TDateTime Now() override { return FNow; }
  void Advance(uint64_t ms) {
    FTicks += ms;
    FNow += static_cast<double>(ms) / 86400000.0;
  }
  void SetTicks(uint64_t ticks) { FTicks = ticks; }
  void SetNow(TDateTime now) { FNow = now; }

 private:
  uint64_t FTicks;
  TDateTime FNow;
};

// Message boxes that only remember what they were asked to show.
class RecordingMessages : public IMessageBox {
 public:
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> shown;
  std::vector<std::string> errors;
};

// The serial line as both ports see it: what exists, what the program wrote,
// what the far end will deliver, and the one-shot trigger. Ports made by
// MakePort() share it, so a test can follow reconnects.
class FakeLine : public std::enable_shared_from_this<FakeLine> {
 public:
  std::set<uint16_t> existing{1};  // COM numbers that exist
  std::set<uint16_t> inUse;        // ... held by another program
  std::set<uint16_t> failing;      // ... that fail to open for another reason
  // What the port says about a failed PortExists or Open.
  ISerialPort::TOpenError openError;

  bool open = false;
  uint16_t openCom = 0;
  int opens = 0, closes = 0, flushIns = 0, flushOuts = 0;
  std::vector<std::string> writes;  // every PutString, in order
  std::deque<uint8_t> incoming;     // bytes waiting to be read
  std::string lostReason;           // the open port has gone away (a pulled adapter)

  bool armed = false;
  unsigned armedTicks = 0;
  std::function<void()> handler;       // the trigger's handler (the engine's tick)
  std::function<void()> availHandler;  // told when characters arrive
  int availReports = 0;                // times availHandler was told

  // Called after every PutString; a scripted logger can Inject() answers here.
  std::function<void(const std::string& bytes)> onWrite;
  // Called by Tick() before the trigger fires: the far end's chance to send.
  std::function<void()> beforeTick;

  std::unique_ptr<ISerialPort> MakePort();
  SerialPortFactory Factory() {
    auto self = shared_from_this();
    return [self] { return self->MakePort(); };
  }

  // Puts bytes in the input buffer without telling anyone: the next tick
  // finds them.
  void Inject(const std::string& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  }
  // Puts bytes in the input buffer and reports them, as a real port does
  // when characters come in.
  void Arrive(const std::string& bytes) {
    Inject(bytes);
    ReportArrival();
  }
  void ReportArrival() {
    if (!availHandler) return;
    ++availReports;
    auto h = availHandler;  // the handler may replace itself
    h();
  }

  // Fires the trigger if it is armed (it disarms itself first, like a
  // one-shot timer). Returns whether a tick ran.
  bool FireTrigger() {
    if (!armed || !handler) return false;
    armed = false;
    auto h = handler;  // the handler may replace itself
    h();
    return true;
  }
  // Advances the clock by one tick period, then fires the trigger.
  bool Tick(VirtualClock& clock, uint64_t ms = 55) {
    clock.Advance(ms);
    if (beforeTick) beforeTick();
    return FireTrigger();
  }

  std::string Written() const {
    std::string all;
    for (const auto& w : writes)
      all += w;
    return all;
  }
  // Frames written since the last call (each frame decoded).
  std::vector<TFrame> TakeFrames() {
    std::string all;
    for (size_t i = FTaken; i < writes.size(); ++i)
      all += writes[i];
    FTaken = writes.size();
    return DecodeFrames(all);
  }
  void ForgetWrites() {
    writes.clear();
    FTaken = 0;
  }

  // --- What a logger sends ---------------------------------------------------
  static std::string Ack(uint8_t id) { return BuildAckFrame(id); }
  static std::string Reply(uint8_t type, const std::string& payload, uint8_t id) {
    return BuildDataFrame(static_cast<char>(type) + payload, id);
  }
  template <class T>
  static std::string ReplyRecord(uint8_t type, const T& record, uint8_t id) {
    return Reply(type, RecordBytes(record), id);
  }

  // Every frame in a byte stream, in order (noise outside brackets skipped).
  static std::vector<TFrame> DecodeFrames(const std::string& stream) {
    std::vector<TFrame> frames;
    TFrameAssembler a;
    for (char c : stream) {
      if (a.Feed(static_cast<uint8_t>(c))) frames.push_back(ClassifyFrame(a.Raw()));
    }
    return frames;
  }

 private:
  size_t FTaken = 0;
};

class FakeSerialPort : public ISerialPort {
 public:
  explicit FakeSerialPort(std::shared_ptr<FakeLine> line) : FLine(std::move(line)) {}
  ~FakeSerialPort() override {
    if (FOwnsHandler) {
      FLine->handler = nullptr;
      FLine->armed = false;
    }
    if (FOwnsAvail) FLine->availHandler = nullptr;
    if (FOpened) FLine->open = false;
  }

  bool PortExists(uint16_t com) override { return FLine->existing.count(com) > 0; }
  TOpenResult Open(uint16_t com) override {
    if (!PortExists(com)) return TOpenResult::orFailed;
    if (FLine->inUse.count(com)) return TOpenResult::orInUse;
    if (FLine->failing.count(com)) return TOpenResult::orFailed;
    FLine->open = true;
    FLine->lostReason.clear();
    FLine->openCom = com;
    ++FLine->opens;
    FOpened = true;
    return TOpenResult::orOk;
  }
  void Close() override {
    if (FOpened && FLine->open) ++FLine->closes;
    if (FOpened) FLine->open = false;
    FOpened = false;
  }
  bool IsOpen() const override { return FOpened && FLine->open; }
  TOpenError LastOpenError() const override { return FLine->openError; }
  std::string LostReason() const override { return FOpened ? FLine->lostReason : std::string(); }
  void FlushInBuffer() override {
    ++FLine->flushIns;
    FLine->incoming.clear();
  }
  void FlushOutBuffer() override { ++FLine->flushOuts; }
  bool CharReady() override { return IsOpen() && !FLine->incoming.empty(); }
  uint8_t GetChar() override {
    if (FLine->incoming.empty()) return 0;
    const uint8_t c = FLine->incoming.front();
    FLine->incoming.pop_front();
    return c;
  }
  void PutString(const std::string& bytes) override {
    FLine->writes.push_back(bytes);
    if (FLine->onWrite) FLine->onWrite(bytes);
  }
  void SetTimerTrigger(unsigned ticks, bool activate) override {
    FLine->armed = activate;
    FLine->armedTicks = activate ? ticks : 0;
  }
  void SetOnTriggerTimer(std::function<void()> h) override {
    FLine->handler = std::move(h);
    FOwnsHandler = static_cast<bool>(FLine->handler);
  }
  void SetOnTriggerAvail(std::function<void()> h) override {
    FLine->availHandler = std::move(h);
    FOwnsAvail = static_cast<bool>(FLine->availHandler);
  }

 private:
  std::shared_ptr<FakeLine> FLine;
  bool FOpened = false;
  bool FOwnsHandler = false;
  bool FOwnsAvail = false;
};

inline std::unique_ptr<ISerialPort> FakeLine::MakePort() {
  return std::make_unique<FakeSerialPort>(shared_from_this());
}

// A scripted Zarn logger at the far end of a FakeLine. It acknowledges
// commands, answers requests from its records, sends stored records in
// batches for log data requests, and delivers at most one frame per tick,
// waiting for the acknowledgement of each data frame before the next, as the
// real logger does at 9600 baud.
class FakeLogger {
 public:
  explicit FakeLogger(std::shared_ptr<FakeLine> line) : FLine(std::move(line)) {
    boxInfo.model_number = 5000;
    boxInfo.serial_number = 123456;
    boxInfo.version_major = 2;
    boxInfo.version_minor = 5;
    setup.total_watts = 1;
    setup.volts = 1;
    schedule.period = 900;
    schedule.sample_int = 3;
    SetRecordChecksum(schedule);
    SetRecordChecksum(setup);
    FLine->onWrite = [this](const std::string& bytes) { OnWrite(bytes); };
    FLine->beforeTick = [this] { Deliver(); };
  }
  ~FakeLogger() {
    FLine->onWrite = nullptr;
    FLine->beforeTick = nullptr;
  }
  FakeLogger(const FakeLogger&) = delete;
  FakeLogger& operator=(const FakeLogger&) = delete;

  // What the logger holds.
  GET_BOX_INFO_TYPE boxInfo{};
  GET_STATUS_TYPE status{};
  SETUP_TYPE setup{};
  SCHEDULE_TYPE schedule{};
  PHASE_ALLOCATION_TYPE phasing{};
  PULSE_UNITS_TYPE pulse{};
  std::string surveyName = "Survey";
  std::string setupName = "Setup";
  double ctScale = 1.0;
  double voltsScale = 1.0;
  uint32_t clock = 1773482400;  // logger time: 14 Mar 2026 10:00:00
  FULL_VAL_TYPE reading{};
  // Stored records, in order: each is the reply type (88 or 89) followed by
  // its payload.
  std::vector<std::string> records;
  bool failDownload = false;  // end a transfer with 91 instead of 90
  // Records count to report in status replies; by default records.size().
  std::optional<int32_t> reportedCount;

  // The ID of the logger's first data frame; later ones count up from it,
  // wrapping from 255 to 0. Unset: 1, 2, 3, ... skipping 0 on the wrap.
  std::optional<uint8_t> firstId;

  bool silent = false;  // hears nothing, answers nothing
  // Answers as fast as the line allows instead of one frame per tick: each
  // acknowledgement as soon as the frame is heard, and each data frame as
  // soon as the previous one has been acknowledged, delivered with Arrive.
  bool atOnce = false;
  // Sees each new data frame from the PC first; return true when handled.
  std::function<bool(const TFrame&)> intercept;

  std::vector<TFrame> received;  // new data frames from the PC, in order
  std::vector<uint8_t> acksReceived;

  // Queues a data frame to the PC (sent in turn, one per tick).
  void Send(uint8_t type, const std::string& payload) { FOutbox.push_back({type, payload}); }
  void SendAck(uint8_t id) { FAcks.push_back(id); }
  bool Idle() const { return FOutbox.empty() && FAcks.empty(); }

  // Appends a reading record and a time stamp record made from values.
  void AddReadingRecord(uint32_t timeTag, float watts, float volts) {
    FULL_VAL_TYPE r{};
    r.time_tag = timeTag;
    r.total_watts = watts;
    r.volts = volts;
    records.push_back(static_cast<char>(ptLogDataReply) + PackLogData(setup, r));
  }
  void AddTimeStampRecord(uint32_t off, uint32_t on) {
    TIMESTAMP_TYPE t{off, on};
    records.push_back(static_cast<char>(ptTimeStampReply) + RecordBytes(t));
  }

 private:
  struct Outgoing {
    uint8_t type;
    std::string payload;
  };

  void OnWrite(const std::string& bytes) {
    if (silent) return;
    for (const TFrame& f : FakeLine::DecodeFrames(bytes)) {
      if (f.kind == TFrameKind::fkAck) {
        acksReceived.push_back(f.id);
        if (FWaitingAck && f.id == FSentId) {
          FWaitingAck = false;
          FOutbox.pop_front();
        }
        continue;
      }
      if (f.kind != TFrameKind::fkData) continue;
      SendAck(f.id);
      if (FHaveLastId && f.id == FLastId) continue;  // a retransmission
      FHaveLastId = true;
      FLastId = f.id;
      received.push_back(f);
      if (intercept && intercept(f)) continue;
      Answer(f);
    }
    if (atOnce) DeliverAtOnce();
  }

  // Everything that may go now. The engine may be reading already (this is
  // its own acknowledgement being written): then the characters wait in the
  // buffer and it reads them before its read ends.
  void DeliverAtOnce() {
    std::string bytes;
    for (uint8_t id : FAcks)
      bytes += FakeLine::Ack(id);
    FAcks.clear();
    if (!FWaitingAck && !FOutbox.empty()) {
      FWaitTicks = 0;
      if (++FSendId == 0) FSendId = 1;
      FSentId = FSendId;
      FWaitingAck = true;
      bytes += FakeLine::Reply(FOutbox.front().type, FOutbox.front().payload, FSentId);
    }
    if (!bytes.empty()) FLine->Arrive(bytes);
  }

  void Answer(const TFrame& f) {
    switch (f.type) {
      case ptGetTime:
        Send(ptTimeReply, RecordBytes(clock));
        break;
      case ptGetCurrentPhase:
        Send(ptCurrentPhaseReply, RecordBytes(phasing));
        break;
      case ptGetSchedule:
        Send(ptScheduleReply, RecordBytes(schedule));
        break;
      case ptGetSetupType:
        Send(ptSetupTypeReply, RecordBytes(setup));
        break;
      case ptGetBoxInfo:
        Send(ptBoxInfoReply, RecordBytes(boxInfo));
        break;
      case ptGetStatus:
        status.data_count = reportedCount ? *reportedCount : static_cast<int32_t>(records.size());
        Send(ptStatusReply, RecordBytes(status));
        break;
      case ptGetLastReading:
        Send(ptLastReadingReply, RecordBytes(reading));
        break;
      case ptGetSurveyName:
        Send(ptSurveyNameReply, Name80(surveyName));
        break;
      case ptGetSetupName:
        Send(ptSetupNameReply, Name80(setupName));
        break;
      case ptGetPulseUnits:
        Send(ptPulseUnitsReply, RecordBytes(pulse));
        break;
      case ptGetCtScale:
        Send(ptCtScaleReply, RecordBytes(ctScale));
        break;
      case ptGetVoltsScale:
        Send(ptVoltsScaleReply, RecordBytes(voltsScale));
        break;
      case ptSetSchedule:
        schedule = RecordFromBytes<SCHEDULE_TYPE>(f.payload);
        break;
      case ptSetTime:
        clock = RecordFromBytes<uint32_t>(f.payload);
        break;
      case ptGetLogData: {
        const auto req = RecordFromBytes<GET_LOG_DATA_TYPE>(f.payload);
        if (req.init_read == 1) FNextRecord = 0;
        for (unsigned i = 0; i < req.max_items && FNextRecord < records.size(); ++i) {
          const std::string& r = records[FNextRecord++];
          Send(static_cast<uint8_t>(r[0]), r.substr(1));
        }
        if (FNextRecord >= records.size()) Send(failDownload ? ptLogDataFailed : ptLogDataEnd, "");
        break;
      }
      default:
        break;  // the acknowledgement is all
    }
  }

  static std::string Name80(const std::string& text) {
    std::string s = text.substr(0, 80);
    s.resize(80, '\0');
    return s;
  }

  // One frame per tick: pending acknowledgements first, then the next data
  // frame once the previous one has been acknowledged.
  void Deliver() {
    if (silent) return;
    if (!FAcks.empty()) {
      for (uint8_t id : FAcks)
        FLine->Inject(FakeLine::Ack(id));
      FAcks.clear();
      return;
    }
    if (FWaitingAck) {
      // No acknowledgement: send the same frame again after a while.
      if (++FWaitTicks < kResendTicks) return;
      FWaitTicks = 0;
      FLine->Inject(FakeLine::Reply(FOutbox.front().type, FOutbox.front().payload, FSentId));
      return;
    }
    if (FOutbox.empty()) return;
    FWaitTicks = 0;
    if (firstId && !FSentAny)
      FSendId = *firstId;
    else if (++FSendId == 0 && !firstId)
      FSendId = 1;
    FSentAny = true;
    FSentId = FSendId;
    FWaitingAck = true;
    FLine->Inject(FakeLine::Reply(FOutbox.front().type, FOutbox.front().payload, FSentId));
  }

  static constexpr int kResendTicks = 6;

  std::shared_ptr<FakeLine> FLine;
  std::deque<Outgoing> FOutbox;
  int FWaitTicks = 0;
  std::vector<uint8_t> FAcks;
  bool FWaitingAck = false;
  uint8_t FSendId = 0, FSentId = 0;
  bool FSentAny = false;
  bool FHaveLastId = false;
  uint8_t FLastId = 0;
  size_t FNextRecord = 0;
};
