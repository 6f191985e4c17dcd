/*
 * Turns characters from the PC into logger actions and queued replies, and sends those replies one
 * frame at a time under faults chosen by a seeded generator. Receive only puts bytes on the
 * incoming pacer; Poll takes them off, feeds the assembler, passes complete frames through
 * HandleRaw to HandleCommand, then moves the in-flight frame on. Replies wait in FQueue, while
 * acknowledgements skip it and go straight to PutOnLine. Once FSilent is set, Poll still consumes
 * input and advances the logger but returns nothing. Callers supply the time, so Poll has to be
 * called again by NextWakeUs.
 */
#include "SimDevice.h"

#include <algorithm>

namespace sim {

namespace {

// On false, out is left as it was. Callers pass uninitialised variables, so they may read them
// only after a true result.
template <class T>
bool PayloadAs(const std::string& payload, T& out) {
  if (payload.size() < sizeof(T)) return false;  // a short set command changes nothing
  out = RecordFromBytes<T>(payload);
  return true;
}

// Copies the value's memory as it stands, in the host's byte order. The length follows the
// argument's type, so changing the return type of a getter passed here changes the size of the
// reply.
template <class T>
std::string ValueBytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Characters that may sit between frames without starting or ending one.
const char kNoise[] = "abcdefghijklmnopqrstuvwxyz0123456789 \r\n~*+-=";

}  // namespace

// FSendId takes its default from FOptions, which must therefore stay declared ahead of it in the
// class. The XOR gives the fault stream a seed value different from options.Seed itself.
TSimDevice::TSimDevice(const TSimOptions& options, uint32_t startLoggerTime, uint64_t nowUs)
    : FOptions(options),
      FLogger(options, startLoggerTime, nowUs),
      FIn(options.Baud),
      FOut(options.Baud),
      FFaults(options.Seed ^ 0x4641554C5453ull),
      FStartUs(nowUs),
      FLastInputUs(nowUs) {}

// Nothing is interpreted here; Poll does that once the characters have crossed the line. An empty
// read does not count as input, so FLastInputUs keeps its value.
void TSimDevice::Receive(const std::string& bytes, uint64_t nowUs) {
  if (bytes.empty()) return;
  FLastInputUs = nowUs;
  FIn.Push(bytes, nowUs);
}

// A negative SilentAfterSecs turns this off. With 1.5, silence starts at the first Poll at least
// 1500000 us after construction.
void TSimDevice::CheckSilence(uint64_t nowUs) {
  if (FSilent || FOptions.SilentAfterSecs < 0) return;
  if (static_cast<double>(nowUs - FStartUs) < FOptions.SilentAfterSecs * 1e6) return;
  GoSilent();
}

// Drops queued replies, the frame in flight and characters still crossing to the PC. Nothing sets
// FSilent back, not even Disconnected, so the silence lasts as long as the device object.
void TSimDevice::GoSilent() {
  FSilent = true;
  FQueue.clear();
  FFlight = TInFlight();
  FOut.Clear();
}

// The sign is tested before the cast, since a negative limit means no limit. A limit of 0 is
// reached before any record is sent.
bool TSimDevice::RecordLimitReached() const {
  return FOptions.SilentAfterRecords >= 0 &&
         FStats.recordsSent >= static_cast<uint64_t>(FOptions.SilentAfterRecords);
}

// Input goes first, so an acknowledgement arriving now is seen before the deadline check below and
// prevents a needless retransmission.
std::string TSimDevice::Poll(uint64_t nowUs) {
  CheckSilence(nowUs);
  for (char c : FIn.Release(nowUs)) {
    // Feed stands before the FSilent test so that the assembler sees each character even when its
    // frames are ignored.
    if (FAssembler.Feed(static_cast<uint8_t>(c)) && !FSilent) HandleRaw(FAssembler.Raw(), nowUs);
  }
  FLogger.Advance(nowUs);
  // Each pass either finishes the current frame and looks again, or stops after at most one
  // transmission. An unacknowledged frame is sent kMaxTransmissions times, and is given up when
  // the last wait ends; the next queued packet may then start in the same Poll.
  while (!FSilent) {
    if (FFlight.busy) {
      if (FFlight.acked) {
        FinishInFlight();
        continue;
      }
      if (nowUs < FFlight.deadlineUs) break;
      if (FFlight.transmissions < kMaxTransmissions) {
        Transmit(nowUs);
        break;
      }
      ++FStats.framesAbandoned;
      FinishInFlight();
      continue;
    }
    if (FQueue.empty() || FQueue.front().notBeforeUs > nowUs) break;
    FFlight = TInFlight();
    FFlight.busy = true;
    FFlight.out = std::move(FQueue.front());
    FQueue.pop_front();
    // The ID is fixed when a packet starts, not when it is queued. Retransmissions reuse it, which
    // lets the receiver recognise them as repeats.
    FFlight.id = FSendId;
    Transmit(nowUs);
    break;
  }
  if (FSilent) return "";
  return FOut.Release(nowUs);
}

// An acknowledged frame yields 0, meaning poll at once. While silent, only the two pacers count,
// since nothing else is due.
uint64_t TSimDevice::NextWakeUs() const {
  uint64_t next = std::min(FIn.NextReleaseUs(), FOut.NextReleaseUs());
  if (FSilent) return next;
  if (FFlight.busy)
    next = std::min(next, FFlight.acked ? 0 : FFlight.deadlineUs);
  else if (!FQueue.empty())
    next = std::min(next, FQueue.front().notBeforeUs);
  if (FOptions.SilentAfterSecs >= 0)
    next = std::min(next, FStartUs + static_cast<uint64_t>(FOptions.SilentAfterSecs * 1e6));
  return next;
}

// Clearing FHaveReceiveId matters: otherwise the next PC's first frame could carry the last ID
// seen and be taken for a repeat. Statistics and the download position are kept.
void TSimDevice::Disconnected() {
  ResetConversation();
  FHaveReceiveId = false;
  FLastWasGreeting = false;
  FAssembler.Reset();
  FIn.Clear();
  FOut.Clear();
}

void TSimDevice::ResetConversation() {
  FQueue.clear();
  FFlight = TInFlight();
  // The PC forgets the last frame ID at each start; by default the logger
  // numbers from 1.
  FSendId = FOptions.FirstId;
}

// Serves both acknowledged and abandoned frames, but only acknowledged records count as sent. The
// record flag is copied first because resetting FFlight erases it. The ID wraps from 255 to 0.
void TSimDevice::FinishInFlight() {
  const bool record = FFlight.out.isRecord;
  if (FFlight.acked && record) ++FStats.recordsSent;
  FFlight = TInFlight();
  FSendId = static_cast<uint8_t>(FSendId + 1);
  // Nothing more goes out once the last record has been taken: not even the
  // next record, which would reach the PC before the hang-up does.
  if (record && (RecordLimitReached() || HangUpDue())) GoSilent();
}

// The wait starts when the line has drained, not now. At 9600 baud a character takes 1041 us, so
// 20 characters put on an idle line at 0 drain at 20820 and the deadline is 420820. The max covers
// a dropped frame, which leaves the line's free time possibly in the past.
void TSimDevice::Transmit(uint64_t nowUs) {
  ++FFlight.transmissions;
  if (FFlight.transmissions == 1)
    ++FStats.framesSent;
  else
    ++FStats.retransmissions;
  PutOnLine(BuildDataFrame(FFlight.out.packet, FFlight.id), true, nowUs);
  FFlight.deadlineUs = std::max(FOut.DrainedUs(), nowUs) + kAckWaitUs;
}

void TSimDevice::PutOnLine(const std::string& frame, bool isData, uint64_t nowUs) {
  // The same number of draws for every frame, so that one seed spoils the
  // same frames of the same conversation.
  const bool drop = FFaults.Chance(FOptions.DropFraction);
  const bool corrupt = FFaults.Chance(FOptions.CorruptFraction);
  const bool extra = FFaults.Chance(FOptions.ExtraByteFraction);
  const bool repeat = FFaults.Chance(FOptions.RepeatFraction);
  const bool noise = FFaults.Chance(FOptions.NoiseFraction);
  const uint64_t pick = FFaults.Next();
  if (drop) {
    ++FStats.dropped;
    return;
  }
  std::string f = frame;
  if (corrupt) {
    ++FStats.corrupted;
    if (isData) {
      // Change one byte that the checksum covers (type, payload or checksum):
      // a changed length or ID byte could still pass as a valid frame.
      std::string bytes = UnescapeFrameBytes(frame.substr(1, frame.size() - 2));
      // Skips the first two bytes: with 6 bytes, the index runs from 2 to 5. The XOR value lies
      // between 1 and 255, so the byte is sure to change. Escaping is redone because the new value
      // may need it.
      const size_t at = 2 + pick % (bytes.size() - 2);
      bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + (pick >> 16) % 255));
      f = "[" + EscapeFrameBytes(bytes) + "]";
    } else {
      f[1] = 0x02;  // no longer an acknowledgement
    }
  }
  if (extra && isData) {
    ++FStats.extraBytes;
    // Goes in just before the closing bracket, so the stray character is inside the frame. The
    // size less 1 leaves out the terminating zero of kNoise.
    f.insert(f.size() - 1, 1, kNoise[(pick >> 24) % (sizeof kNoise - 1)]);
  }
  FOut.Push(f, nowUs);
  if (repeat) {
    ++FStats.repeated;
    FOut.Push(f, nowUs);
  }
  if (noise) {
    ++FStats.noise;
    std::string n;
    // One to five characters; the largest shift is 56, within the 64 bits of pick.
    for (uint64_t k = 0, len = 1 + (pick >> 32) % 5; k < len; ++k)
      n += kNoise[(pick >> (40 + 4 * k)) % (sizeof kNoise - 1)];
    FOut.Push(n, nowUs);
  }
}

void TSimDevice::SendAck(uint8_t id, uint64_t nowUs) {
  ++FStats.acksSent;
  PutOnLine(BuildAckFrame(id), false, nowUs);
}

// The delay is widened before the multiplication, so milliseconds become microseconds in 64 bits.
// It counts from the request, and a packet may wait longer behind others.
void TSimDevice::Reply(uint8_t type, const std::string& payload, uint64_t nowUs, bool isRecord) {
  FQueue.push_back({std::string(1, static_cast<char>(type)) + payload,
                    nowUs + uint64_t{FOptions.ReplyDelayMs} * 1000, isRecord});
}

void TSimDevice::HandleRaw(const std::string& raw, uint64_t nowUs) {
  const TFrame frame = ClassifyFrame(raw);
  switch (frame.kind) {
    case TFrameKind::fkNone:
      ++FStats.badFrames;
      return;
    case TFrameKind::fkAck:
      ++FStats.acksReceived;
      // A late acknowledgement of an earlier frame has another ID and is ignored. Poll does the
      // actual finishing.
      if (FFlight.busy && frame.id == FFlight.id) FFlight.acked = true;
      return;
    case TFrameKind::fkData:
      break;
  }
  ++FStats.framesReceived;
  if (FHaveReceiveId && frame.id == FReceiveId) {
    // The PC did not hear our acknowledgement: say it again, do nothing more.
    ++FStats.repeatsReceived;
    SendAck(frame.id, nowUs);
    return;
  }
  // Recorded before the command runs, and kept by ResetConversation, so that a repeated greeting
  // is acknowledged without resetting the conversation again.
  FHaveReceiveId = true;
  FReceiveId = frame.id;
  HandleCommand(frame, nowUs);
  SendAck(frame.id, nowUs);
}

void TSimDevice::HandleCommand(const TFrame& f, uint64_t nowUs) {
  // Matches any console text beginning with HI; a payload shorter than two characters simply
  // compares unequal.
  const bool greeting = f.type == ptConsole && f.payload.compare(0, 2, "HI") == 0;
  if (greeting) {
    // A PC starting a conversation: whatever we still had to say to the
    // previous one is void.
    if (!FLastWasGreeting) ++FStats.connections;
    FLastWasGreeting = true;
    ResetConversation();
    return;
  }
  FLastWasGreeting = false;
  TSimLogger& L = FLogger;
  switch (f.type) {
    case ptStartNewLog: {
      uint16_t mode;
      if (PayloadAs(f.payload, mode)) L.StartNewLog(mode, nowUs);
      break;
    }
    case ptSetTime: {
      uint32_t secs;
      if (PayloadAs(f.payload, secs)) L.SetTime(secs, nowUs);
      break;
    }
    case ptGetTime:
      Reply(ptTimeReply, ValueBytes(L.LoggerTime(nowUs)), nowUs);
      break;
    case ptGetCurrentPhase:
      Reply(ptCurrentPhaseReply, RecordBytes(L.Phasing()), nowUs);
      break;
    case ptSetSchedule: {
      SCHEDULE_TYPE s;
      if (PayloadAs(f.payload, s)) L.SetSchedule(s, nowUs);
      break;
    }
    case ptGetSchedule:
      Reply(ptScheduleReply, RecordBytes(L.Schedule()), nowUs);
      break;
    case ptSetSetupType: {
      SETUP_TYPE s;
      if (PayloadAs(f.payload, s)) L.SetSetupType(s, nowUs);
      break;
    }
    case ptGetSetupType:
      Reply(ptSetupTypeReply, RecordBytes(L.SetupType()), nowUs);
      break;
    case ptGetBoxInfo:
      Reply(ptBoxInfoReply, RecordBytes(L.BoxInfo()), nowUs);
      break;
    case ptGetStatus:
      Reply(ptStatusReply, RecordBytes(L.Status()), nowUs);
      break;
    case ptTakeReading:
      Reply(ptReadingReply, RecordBytes(L.LiveReading(nowUs)), nowUs);
      break;
    case ptGetLastReading:
      Reply(ptLastReadingReply, RecordBytes(L.LiveReading(nowUs)), nowUs);
      break;
    case ptGetLogData:
      HandleLogData(f.payload, nowUs);
      break;
    case ptGetSurveyName:
      Reply(ptSurveyNameReply, L.SurveyName(), nowUs);
      break;
    case ptSetSurveyName:
      // Names are taken as exactly 80 bytes: a shorter payload is ignored, a longer one cut.
      if (f.payload.size() >= 80) L.SetSurveyName(f.payload.substr(0, 80), nowUs);
      break;
    case ptGetSetupName:
      Reply(ptSetupNameReply, L.SetupName(), nowUs);
      break;
    case ptSetSetupName:
      if (f.payload.size() >= 80) L.SetSetupName(f.payload.substr(0, 80), nowUs);
      break;
    case ptGetPulseUnits:
      Reply(ptPulseUnitsReply, RecordBytes(L.PulseUnits()), nowUs);
      break;
    case ptSetPulseUnits: {
      PULSE_UNITS_TYPE p;
      if (PayloadAs(f.payload, p)) L.SetPulseUnits(p, nowUs);
      break;
    }
    case ptSetCtScale: {
      double d;
      if (PayloadAs(f.payload, d)) L.SetCtScale(d, nowUs);
      break;
    }
    case ptGetCtScale:
      Reply(ptCtScaleReply, ValueBytes(L.CtScale()), nowUs);
      break;
    case ptSetVoltsScale: {
      double d;
      if (PayloadAs(f.payload, d)) L.SetVoltsScale(d, nowUs);
      break;
    }
    case ptGetVoltsScale:
      Reply(ptVoltsScaleReply, ValueBytes(L.VoltsScale()), nowUs);
      break;
    default:  // console text, beep, NOP and anything unknown: the ack is all
      break;
  }
}

// Queues up to max_items records from FReadPos on. With 10 records and requests for 4, the replies
// are 4, 4, then 2 and the end marker; with 8, the second request already brings the marker. An
// empty log gives the marker alone.
void TSimDevice::HandleLogData(const std::string& payload, uint64_t nowUs) {
  GET_LOG_DATA_TYPE req;
  if (!PayloadAs(payload, req)) return;
  if (RecordLimitReached()) {  // a limit of 0: silent from the first request on
    GoSilent();
    return;
  }
  if (FOptions.EndOnly) {
    Reply(ptLogDataEnd, "", nowUs);
    return;
  }
  const uint16_t initRead = req.init_read;
  if (initRead == 1) ++FStats.downloads;
  // A survey change restarts the reading even in mid-download, because FReadPos indexes the old
  // survey's records.
  if (initRead == 1 || FReadSurvey != FLogger.Survey()) {
    FReadPos = 0;
    FDownloadSent = 0;
    FReadSurvey = FLogger.Survey();
  }
  const auto& records = FLogger.Records();
  for (uint16_t n = 0, max = req.max_items; n < max && FReadPos < records.size(); ++n) {
    // FDownloadSent runs across requests: with a limit of 3 and requests for 2, the second request
    // sends one record and then the failure. Failure is tested first, so it wins over an equal
    // EndAfterRecords.
    if (FOptions.FailAfterRecords >= 0 && FDownloadSent >= FOptions.FailAfterRecords) {
      Reply(ptLogDataFailed, "", nowUs);
      return;
    }
    if (FOptions.EndAfterRecords >= 0 && FDownloadSent >= FOptions.EndAfterRecords) {
      Reply(ptLogDataEnd, "", nowUs);
      return;
    }
    // Happens once per device, and counts neither towards max_items nor as a record.
    if (!FStraySent && FOptions.StrayBoxInfoAfter >= 0 &&
        FDownloadSent >= FOptions.StrayBoxInfoAfter) {
      // A frame of another box on the line: its model is the other one.
      FStraySent = true;
      GET_BOX_INFO_TYPE other = FLogger.BoxInfo();
      other.model_number = other.model_number == 3000 ? 5000 : 3000;
      Reply(ptBoxInfoReply, RecordBytes(other), nowUs);
    }
    const TSimRecord& r = records[FReadPos++];
    Reply(r.isTimeStamp ? ptTimeStampReply : ptLogDataReply, FLogger.RecordPayload(r), nowUs, true);
    ++FDownloadSent;
  }
  if (FReadPos >= records.size()) Reply(ptLogDataEnd, "", nowUs);
}

}  // namespace sim
