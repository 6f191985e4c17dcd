#include "ZPacketComms.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

const char kPortInUseText[] =
    "This port is already in use by another program.\r\r"
    "Please make sure you do not have a personal organiser or mobile phone set up to use this "
    "port.  The phone/organiser does not have to be connected to keep the port \"in use\".";

// The console greeting: "HI" and a zero byte.
const std::string kHello("HI\0", 3);

// Seconds the logger's clock may differ from the PC's before we say so.
constexpr double kClockToleranceSecs = 600;

std::string ConsolePacket() {
  return std::string(1, static_cast<char>(ptConsole)) + kHello;
}

// Marks the engine busy for a scope; restores what it found, so that scopes
// may nest (Start called from a handler).
class TBusyScope {
 public:
  explicit TBusyScope(bool& busy) : FBusy(busy), FWas(busy) { FBusy = true; }
  ~TBusyScope() { FBusy = FWas; }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  bool& FBusy;
  bool FWas;
};

}  // namespace

TPacketQueue::TPacketQueue(TObject* owner, std::unique_ptr<ISerialPort> port)
    : FOwner(owner), FPort(std::move(port)) {
  if (!FPort) throw std::invalid_argument("TPacketQueue needs a serial port");
  FPort->SetOnTriggerTimer([this] { TimerTick(); });
  FPort->SetOnTriggerAvail([this] { CharsAvailable(); });
}

TPacketQueue::~TPacketQueue() {
  FPort->SetTimerTrigger(0, false);
  FPort->SetOnTriggerTimer(nullptr);
  FPort->SetOnTriggerAvail(nullptr);
  FPort->Close();
}

// ---------------------------------------------------------------------------
// Link control

void TPacketQueue::Start() {
  // Why it did not start, for the caller to tell the user.
  const auto fail = [this](TStartFailure failure) {
    FStartFailure = failure;
    FStartError = FPort->LastOpenError();
  };
  FStartFailure = sfNone;
  FStartError = ISerialPort::TOpenError();
  // COM numbers start at 1.
  if (FComNumber == 0) return fail(sfNoPort);
  try {
    if (!FPort->PortExists(FComNumber)) return fail(sfNoPort);
  } catch (...) {
    return fail(sfNoPort);
  }

  // A test open tells a port that another program holds from one we may use.
  try {
    const ISerialPort::TOpenResult r = FPort->Open(FComNumber);
    if (r == ISerialPort::TOpenResult::orInUse) {
      fail(sfInUse);
      Messages().ShowMessage(kPortInUseText);
      return;
    }
    if (r != ISerialPort::TOpenResult::orOk) return fail(sfFailed);
    FPort->Close();
  } catch (...) {
    return fail(sfFailed);
  }

  ++FSession;
  PS = TPacketStatus();
  FPortLost.clear();
  PS.RetryCount = kSearchRetries;
  PS.FirstSend = true;
  FAwaitingFirstFrame = true;
  FAssembler.Reset();

  PS.CommsRunning = true;
  try {
    if (FPort->Open(FComNumber) != ISerialPort::TOpenResult::orOk) {
      // The port went away since the test open: report it as not started.
      PS.CommsRunning = false;
      return fail(sfFailed);
    }
  } catch (...) {
    PS.CommsRunning = false;
    throw;
  }
  const unsigned session = FSession;
  {
    // Nothing is read before the buffers are flushed, even if the handler
    // pumps events.
    TBusyScope busy(FBusy);
    FirePacketStatus("Looking for Logger ...");
  }
  if (session != FSession) return;  // the handler stopped or restarted the link
  FAvailPending = false;

  FPort->FlushInBuffer();
  FPort->FlushOutBuffer();
  FPort->SetTimerTrigger(1, true);
  Clear();

  const std::string hello82 = BuildDataFrame(ConsolePacket(), 0x82);
  const std::string hello02 = BuildDataFrame(ConsolePacket(), 0x02);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i)
      SendNow(hello82);
    for (int i = 0; i < 4; ++i)
      SendNow(hello02);
  }

  AddDataPacket(ptConsole, kHello);
  AddRequestPacket(ptGetBoxInfo);
  AddRequestPacket(ptGetStatus);
  AddMyGoBeep();
}

void TPacketQueue::Stop() {
  ++FSession;
  PS.CommsRunning = false;
  FPort->SetTimerTrigger(0, false);
  if (FPort->IsOpen()) {
    FPort->FlushInBuffer();
    FPort->FlushOutBuffer();
  }
  FPort->Close();
}

void TPacketQueue::GoIdle() {
  FMode = pmIdle;
  FireModeStatus("Idle ...");
}

void TPacketQueue::GoRealtime() {
  FMode = pmRealtime;
  FireModeStatus("Realtime/Monitoring Mode");
}

// ---------------------------------------------------------------------------
// The send queue

void TPacketQueue::AddPacket(std::string packet) {
  if (FPacketList.size() >= kMaxQueuedPackets) return;
  FPacketList.push_back(std::move(packet));
}

void TPacketQueue::AddDataPacket(uint8_t command, const void* dataBlock, uint16_t dataLength) {
  std::string packet(1, static_cast<char>(command));
  if (dataLength > 0) packet.append(static_cast<const char*>(dataBlock), dataLength);
  AddPacket(std::move(packet));
}

void TPacketQueue::AddDataPacket(uint8_t command, const std::string& data) {
  AddPacket(static_cast<char>(command) + data);
}

void TPacketQueue::AddRequestPacket(uint8_t command) {
  AddPacket(RequestPacket(command));
}

void TPacketQueue::AddMyGoBeep() {
  static const uint8_t beep[6] = {0x00, 0x00, 0x96, 0x00, 0x96, 0x00};  // Words 0, 150, 150
  AddDataPacket(ptGoBeep, beep, sizeof beep);
}

void TPacketQueue::SendNow(const std::string& packetStr) {
  // Stop may have closed the port from inside an event handler.
  if (!FPort->IsOpen()) return;
  FPort->PutString(packetStr);
}

void TPacketQueue::SendCurrentPacket() {
  const uint32_t now = Clock().TickCount();
  if (PS.FirstSend) {
    LastSentTickCount = now;
    PS.FirstSend = false;
  } else {
    if (now - LastSentTickCount < kSendSpacingMs) return;  // wraps correctly
    LastSentTickCount = now;
  }
  if (FPacketList.empty()) return;

  uint8_t id;
  switch (PS.PacketsSent) {
    case 0:
      id = 0x82;
      break;
    case 1:
      id = 0x02;
      break;
    case 2:
      id = 0x03;
      PS.SendID = 3;
      break;
    default:
      id = PS.SendID;
      break;
  }

  const std::string& packet = FPacketList.front();
  PS.ResponseType = AwaitedReplyType(static_cast<uint8_t>(packet[0]));
  if (PS.ResponseType != 0) PS.AwaitingResponse = true;

  SendNow(BuildDataFrame(packet, id));
  PS.LastSentID = id;
  ++PS.SentCount;
}

void TPacketQueue::PacketDone() {
  if (!FPacketList.empty()) FPacketList.pop_front();
  ++PS.SendID;
  PS.AwaitingResponse = false;
  PS.ResponseType = 0;
  PS.SentCount = 0;
  PS.FirstSend = true;
  ++PS.PacketsSent;
}

void TPacketQueue::LinkTimedOut() {
  PS.TimedOut = true;
  PS.CommsRunning = false;
  PS.Active = false;
  PacketDone();
  FirePacketStatus("** Logger Not Found **");
}

// ---------------------------------------------------------------------------
// The tick

template <class F>
void TPacketQueue::Guarded(F&& call) {
  if (!FInTick) {
    call();
    return;
  }
  try {
    call();
  } catch (const std::exception& e) {
    NoteTickFailure(e.what());
  } catch (...) {
    NoteTickFailure("an unknown error");
  }
}

void TPacketQueue::NoteTickFailure(const std::string& message) {
  if (FTickFailure.empty()) FTickFailure = message.empty() ? "an unknown error" : message;
}

// The tick and the read of arrived characters are the boundary for
// exceptions: nothing they call may skip the engine's own steps or unwind
// into the event loop that fired them. The first failure is reported once
// the steps are done.
template <class F>
void TPacketQueue::AsBoundary(F&& steps) {
  FInTick = true;
  FTickFailure.clear();
  try {
    steps();
  } catch (const std::exception& e) {
    NoteTickFailure(e.what());
  } catch (...) {
    NoteTickFailure("an unknown error");
  }
  FInTick = false;
  if (FTickFailure.empty()) return;
  const std::string failure = std::move(FTickFailure);
  FTickFailure.clear();
  if (OnTickFailed) OnTickFailed(this, failure);
}

void TPacketQueue::TimerTick() {
  if (FBusy) {
    // A frame's handler pumps events: never a tick inside its handling.
    FPort->SetTimerTrigger(1, true);
    return;
  }
  {
    TBusyScope busy(FBusy);
    Tick();
  }
  // Characters reported while the tick ran (a handler pumped events).
  if (FAvailPending) CharsAvailable();
}

void TPacketQueue::CharsAvailable() {
  if (FBusy) {
    FAvailPending = true;  // read when the running tick or read has ended
    return;
  }
  FAvailPending = false;
  // After Stop or a time-out nothing is read until the next Start.
  if (!PS.CommsRunning) return;
  TBusyScope busy(FBusy);
  // Frames are handled and acknowledged at once; whether one completes the
  // head packet is still decided by the next tick.
  AsBoundary([this] { ReadPort(); });
}

void TPacketQueue::Tick() {
  const unsigned session = FSession;
  // Keep the link ticking whatever happens below: a tick that is not re-armed
  // would leave the engine silently dead with CommsRunning set. Declared
  // first, so that it runs last, after the failure report too.
  struct TRearm {
    TPacketQueue& q;
    unsigned session;
    ~TRearm() {
      if (q.FSession == session && q.PS.CommsRunning) q.FPort->SetTimerTrigger(1, true);
    }
  } rearm{*this, session};

  AsBoundary([this] { TickSteps(); });
}

void TPacketQueue::TickSteps() {
  const unsigned session = FSession;
  ReadPort();
  if (session != FSession) return;
  // A port that has gone away never answers again: end the link now rather
  // than after every retry.
  if (std::string lost = FPort->LostReason(); !lost.empty()) {
    FPortLost = std::move(lost);
    LinkTimedOut();
    return;
  }

  if (PS.GotACK) {
    // An acknowledgement is for a packet that has gone out: a late second one
    // for the packet just done (the logger acknowledges every transmission it
    // hears) carries the same ID but must not complete the next one unsent.
    if (!PS.AwaitingResponse && PS.SentCount > 0 && PS.ACK_ID == PS.LastSentID) PacketDone();
    PS.GotACK = false;
  }

  if (PS.AwaitingResponse && PS.PacketReceived) {
    // A log data request is answered by a record, or by the end-of-data or
    // failure reply when the logger has nothing more: a request that asked
    // past the last record (the record count a multiple of the batch size)
    // would otherwise be sent until the link gives up, and the sampling
    // restore queued behind it would never reach the logger.
    const bool logDataAnswered =
        PS.ResponseType == ptLogDataReply &&
        (PS.ReceiveType == ptTimeStampReply || PS.ReceiveType == ptLogDataEnd ||
         PS.ReceiveType == ptLogDataFailed);
    if (PS.ReceiveType == PS.ResponseType || logDataAnswered) PacketDone();
  }
  PS.PacketReceived = false;

  if (PS.SentCount >= 150 && PS.SentCount % 10 == 0) {
    FPort->FlushInBuffer();
    FPort->FlushOutBuffer();
  }

  if (PS.SentCount < PS.RetryCount)
    SendCurrentPacket();
  else
    LinkTimedOut();
  if (session != FSession) return;

  ModeTick();
}

void TPacketQueue::ReadPort() {
  const unsigned session = FSession;
  while (FPort->IsOpen() && FPort->CharReady()) {
    const uint8_t c = FPort->GetChar();
    if (FAssembler.Feed(c)) {
      PS.AcceptingInput = false;
      HandleFrame(FAssembler.Raw());
      if (session != FSession) return;
    }
  }
  PS.InPacket = FAssembler.Raw();
  PS.AcceptingInput = FAssembler.Accepting();
}

void TPacketQueue::HandleFrame(const std::string& raw) {
  const TFrame frame = ClassifyFrame(raw);
  switch (frame.kind) {
    case TFrameKind::fkNone:
      return;
    case TFrameKind::fkAck:
      PS.ACK_ID = frame.id;
      PS.GotACK = true;
      return;
    case TFrameKind::fkData:
      break;
  }
  if (!FAwaitingFirstFrame && frame.id == PS.ReceiveID) {
    // The logger missed our acknowledgement and sent the frame again.
    SendNow(BuildAckFrame(frame.id));
    return;
  }

  const unsigned session = FSession;
  HandleReply(frame.type, frame.id, frame.payload);
  if (session != FSession) return;  // stopped or restarted from a handler

  // Acknowledge only once every handler has returned.
  SendNow(BuildAckFrame(frame.id));
  PS.ReceiveType = frame.type;
  PS.PacketReceived = true;
  PS.ReceiveID = frame.id;
  FAwaitingFirstFrame = false;
}

void TPacketQueue::HandleReply(uint8_t type, uint8_t id, const std::string& payload) {
  const unsigned session = FSession;
  void* record = nullptr;
  uint8_t typeByte = type;
  // Handling done after OnDataPacketReceived has fired.
  std::function<void()> after;

  auto store = [&](auto& field) {
    CopyRecordBytes(&field, sizeof field, payload);
    record = &field;
  };

  switch (type) {
    case ptConsole:
      FireModeStatus(rtl::Cp1252ToUtf8(payload));
      return;
    case ptTimeReply:
      store(LP.ZarnTime);
      after = [this] { TimeStatus(); };
      break;
    case ptCurrentPhaseReply:
      store(LP.PhaseAllocation);
      FTotalSetup.phasing = LP.PhaseAllocation;
      break;
    case ptScheduleReply:
      store(LP.Schedule);
      if (!PS.GotOrgSchedule) {
        OrgSchedule = LP.Schedule;
        PS.GotOrgSchedule = true;
      }
      FTotalSetup.schedule = LP.Schedule;
      break;
    case ptSetupTypeReply:
      store(LP.SetupType);
      FTotalSetup.params = LP.SetupType;
      break;
    case ptBoxInfoReply:
      store(LP.BoxInfo);
      if (!PS.BoxInfoReceived) {
        if (LP.BoxInfo.model_number == FModelRequired) {
          PS.RetryCount = kFoundRetries;
          FirePacketStatus("Logger Found ...");
        } else {
          LinkTimedOut();
        }
        PS.BoxInfoReceived = true;
      }
      break;
    case ptStatusReply:
      store(LP.LoggerStatus);
      after = [this] {
        if (FMode == pmDownload) UpdateTotalFrames();
      };
      break;
    case ptLastReadingReply:
      store(LP.LoggerReading);
      after = [this] {
        FirePacketStatus("Reading updated at " + rtl::FormatDateTime("tt", Now()));
      };
      break;
    case ptLogDataReply:
      UnpackLogData(payload);
      record = &LP.LoggerReading;
      after = [this, id] {
        FirePacketStatus("Got Logged Data (" + std::to_string(id) + ")");
        if (FMode == pmDownload) RecordReceived(ptLogDataReply);
      };
      break;
    case ptTimeStampReply:
      store(LP.TimeStamp);
      after = [this, id] {
        FirePacketStatus("Got TimeStamp " + std::to_string(id));
        if (FMode == pmDownload) RecordReceived(ptTimeStampReply);
      };
      break;
    case ptLogDataEnd:
      if (FMode == pmDownload) DownloadComplete();
      record = &typeByte;
      break;
    case ptLogDataFailed:
      if (FMode == pmDownload) DownloadFailed(true);
      record = &typeByte;
      break;
    case ptSurveyNameReply:
      store(LP.SurveyName);
      std::memcpy(FTotalSetup.survey_name, LP.SurveyName, sizeof LP.SurveyName);
      break;
    case ptSetupNameReply:
      store(LP.SetupName);
      std::memcpy(FTotalSetup.setup_name, LP.SetupName, sizeof LP.SetupName);
      break;
    case ptPulseUnitsReply:
      store(LP.PulseUnits);
      FTotalSetup.pulse = LP.PulseUnits;
      break;
    case ptHeapStatusReply:
      store(LP.HeapStatus);
      break;
    case ptExpiryTimeReply:
      store(LP.ExpiryTime);
      break;
    case ptCtScaleReply:
      store(LP.CtScale);
      FTotalSetup.scale_factor_ct = LP.CtScale;
      break;
    case ptVoltsScaleReply:
      store(LP.VoltsScale);
      // The last of the setup replies.
      PS.Active = true;
      PS.GotAllSetup = true;
      FirePacketStatus("Link Established - Setup Information Received");
      FTotalSetup.scale_factor_volts = LP.VoltsScale;
      break;
    default:
      return;  // acknowledged, otherwise ignored
  }

  if (session != FSession) return;  // a status handler stopped the link
  if (OnDataPacketReceived) Guarded([&] { OnDataPacketReceived(this, type, record); });
  if (after && session == FSession) after();
}

void TPacketQueue::UnpackLogData(const std::string& payload) {
  UnpackLogDataRecord(LP.SetupType, payload, LP.LoggerReading);
}

void TPacketQueue::TimeStatus() {
  if (!OnTimeStatus) return;
  const TDateTime zarnTime = LoggerTimeToDateTime(LP.ZarnTime);
  std::string text = "Zarn Time : " + rtl::FormatDateTime("dddddd tt", zarnTime);
  if (std::fabs(zarnTime - Now()) * 86400.0 > kClockToleranceSecs)
    text += " - ** Time Needs Correcting **";
  Guarded([&] { OnTimeStatus(this, text); });
}

void TPacketQueue::ModeTick() {
  if (PS.GotAllSetup && PS.GotOrgSchedule && !PS.CheckedSampling && FMode != pmDownload &&
      FPacketList.empty())
    CheckSampling();

  switch (FMode) {
    case pmIdle:
      if (!PS.GotAllSetup && !PS.AskedForAllSetup) GetAllSetupInfo();
      ++PS.StatusTickCount;
      if (PS.StatusTickCount > 30 && FPacketList.empty()) {
        AddRequestPacket(ptGetStatus);
        AddRequestPacket(ptGetTime);
        PS.StatusTickCount = 0;
      }
      break;
    case pmRealtime:
      if (FPacketList.empty()) RealtimeRequest();
      break;
    case pmDownload:
      if (PS.InitDownload) StartDownload();
      break;
  }
}

void TPacketQueue::RealtimeRequest() {
  if (CRealtimeRequest == pkStatus) {
    AddRequestPacket(ptGetStatus);
    AddRequestPacket(ptGetTime);
    CRealtimeRequest = pkLastReading;
  } else {
    AddRequestPacket(ptGetLastReading);
    CRealtimeRequest = pkStatus;
  }
}

// ---------------------------------------------------------------------------
// Command sequences

void TPacketQueue::GetAllSetupInfo() {
  PS.GotAllSetup = false;
  PS.AskedForAllSetup = true;
  for (uint8_t request : {ptGetSetupType, ptGetSetupName, ptGetSurveyName, ptGetSchedule,
                          ptGetPulseUnits, ptGetCurrentPhase, ptGetCtScale, ptGetVoltsScale})
    AddRequestPacket(request);
  AddMyGoBeep();
}

void TPacketQueue::SendTotalSetup(const TOTAL_SETUP_TYPE& newTotalSetup) {
  TOTAL_SETUP_TYPE setup = newTotalSetup;
  setup.schedule.sample_int =
      static_cast<uint32_t>(CalcSampleInt(static_cast<int>(setup.schedule.period)));
  SetRecordChecksum(setup.params);
  SetRecordChecksum(setup.schedule);

  AddDataPacket(ptSetSetupType, RecordBytes(setup.params));
  AddDataPacket(ptSetSetupName, setup.setup_name, sizeof setup.setup_name);
  AddDataPacket(ptSetSurveyName, setup.survey_name, sizeof setup.survey_name);
  AddDataPacket(ptSetSchedule, RecordBytes(setup.schedule));
  AddDataPacket(ptSetPulseUnits, RecordBytes(setup.pulse));
  const double ctScale = setup.scale_factor_ct;
  const double voltsScale = setup.scale_factor_volts;
  AddDataPacket(ptSetCtScale, RecordBytes(ctScale));
  AddDataPacket(ptSetVoltsScale, RecordBytes(voltsScale));
  const uint16_t startLog = setup.start_log;
  AddDataPacket(ptStartNewLog, RecordBytes(startLog));
  AddMyGoBeep();

  // Read the whole setup again and treat the next box information as the first.
  PS.Active = false;
  PS.GotACK = false;
  PS.BoxInfoReceived = false;
  PS.GotAllSetup = false;
  PS.AskedForAllSetup = false;
  PS.GotOrgSchedule = false;
  PS.InSlowSchedule = false;
  PS.InitDownload = false;
  PS.CheckedSampling = false;
}

void TPacketQueue::SetLoggerTime(TDateTime newDateTime) {
  const uint32_t secs = DateTimeToLoggerTime(newDateTime);
  AddDataPacket(ptSetTime, RecordBytes(secs));
}

// ---------------------------------------------------------------------------
// Download transfer

void TPacketQueue::GoDownload() {
  if (FMode == pmDownload) {
    Messages().ShowMessage("Already Downloading!");
    return;
  }
  const TPacketMode previousMode = FMode;
  PS.InitDownload = true;
  FMode = pmDownload;
  try {
    if (OnDownloadStart) OnDownloadStart(FOwner);
  } catch (...) {
    // The owner refused the download: no transfer may start.
    FMode = previousMode;
    PS.InitDownload = false;
    throw;
  }
  FireModeStatus("Download Data Mode");
}

void TPacketQueue::AbandonDownload() {
  DownloadFailed(false);
}

void TPacketQueue::StartDownload() {
  SetSlowSchedule();
  RequestLogData(true);
  PS.InitDownload = false;
}

void TPacketQueue::RequestLogData(bool fromStart) {
  if (fromStart) {
    PS.FramesReceived = 0;
    PS.PercentComplete = 0;
    PS.TotalFrames = LP.LoggerStatus.data_count;
  }
  FireProgress();
  PS.FrameCount = 0;
  GET_LOG_DATA_TYPE request;
  request.init_read = fromStart ? 1 : 0;
  request.max_items = kLogDataBatch;
  AddDataPacket(ptGetLogData, RecordBytes(request));
  AddRequestPacket(ptGetStatus);
}

float TPacketQueue::Percent() const {
  // A logger that reports no stored records while sending some: no
  // meaningful fraction, and never a division by zero.
  if (PS.TotalFrames <= 0 || PS.FramesReceived <= 0) return 0;
  return static_cast<float>(static_cast<double>(PS.FramesReceived) / PS.TotalFrames * 100.0);
}

void TPacketQueue::FireProgress() {
  if (OnDownloadProgress)
    Guarded([&] { OnDownloadProgress(PS.FramesReceived, PS.TotalFrames, PS.PercentComplete); });
}

void TPacketQueue::RecordReceived(uint8_t type) {
  if (type == ptLogDataReply) {
    if (OnReadingReceived) Guarded([&] { OnReadingReceived(FOwner, LP.LoggerReading); });
  } else {
    if (OnTimeStampReceived) Guarded([&] { OnTimeStampReceived(FOwner, LP.TimeStamp); });
  }
  ++PS.FrameCount;
  ++PS.FramesReceived;
  PS.PercentComplete = Percent();
  FireProgress();
  if (PS.FrameCount == kLogDataBatch) RequestLogData(false);
}

void TPacketQueue::UpdateTotalFrames() {
  PS.TotalFrames = LP.LoggerStatus.data_count;
  PS.PercentComplete = Percent();
  FireProgress();
}

void TPacketQueue::DownloadComplete() {
  // The restore below goes out also when the owner cannot take the download.
  if (OnDownloadComplete) Guarded([&] { OnDownloadComplete(FOwner); });
  PS.PercentComplete = 100;
  FireProgress();
  GoIdle();
  SetFastSchedule();
  FirePacketStatus("Download Complete!");
}

void TPacketQueue::DownloadFailed(bool savePartial) {
  if (OnDownloadFailed) Guarded([&] { OnDownloadFailed(FOwner, savePartial); });
  GoIdle();
  SetFastSchedule();
  FirePacketStatus("Download Failed!");
}

int TPacketQueue::CalcSampleInt(int periodSecs) {
  if (periodSecs >= 60) return 3;
  static const int candidates[] = {2, 3, 5, 7, 11};
  int best = candidates[0];
  int bestRemainder = periodSecs % best;
  for (int d : candidates) {
    const int remainder = periodSecs % d;
    if (remainder < bestRemainder) {
      best = d;
      bestRemainder = remainder;
    }
  }
  return best;
}

void TPacketQueue::SetSampleInt(uint32_t secs) {
  if (!PS.Active || !PS.GotAllSetup) return;
  SCHEDULE_TYPE schedule = LP.Schedule;
  if (secs > 1) schedule.sample_int = secs;
  SetRecordChecksum(schedule);
  AddDataPacket(ptSetSchedule, RecordBytes(schedule));
}

uint32_t TPacketQueue::SlowSampleInt(uint32_t period) const {
  const uint32_t slow = period <= 300 ? period / 10 : 30;
  return slow < 2 ? 2 : slow;
}

void TPacketQueue::SetSlowSchedule() {
  if (!PS.Active || !PS.GotOrgSchedule) return;
  const uint32_t slow = PS.DLPauseLogging ? kPausedSampleInt : SlowSampleInt(LP.Schedule.period);
  if (slow > LP.Schedule.sample_int) {
    SetSampleInt(slow);
    PS.InSlowSchedule = true;
  }
}

void TPacketQueue::SetFastSchedule() {
  if (!PS.Active || !PS.GotOrgSchedule) return;
  OrgSchedule.sample_int =
      static_cast<uint32_t>(CalcSampleInt(static_cast<int>(OrgSchedule.period)));
  SetRecordChecksum(OrgSchedule);
  AddDataPacket(ptSetSchedule, RecordBytes(OrgSchedule));
  PS.InSlowSchedule = false;
}

void TPacketQueue::CheckSampling() {
  PS.CheckedSampling = true;
  const uint32_t period = LP.Schedule.period;
  if (period == 0) return;
  const uint32_t normal = static_cast<uint32_t>(CalcSampleInt(static_cast<int>(period)));
  const uint32_t slow = SlowSampleInt(period);
  const uint32_t sampleInt = LP.Schedule.sample_int;
  if (sampleInt <= normal) return;
  // Only the intervals a transfer sets count as left slowed; any other slow
  // interval is the owner's choice.
  if (sampleInt == slow || sampleInt == kPausedSampleInt) {
    PS.SamplingRestoredFrom = sampleInt;
    SetFastSchedule();
    LP.Schedule.sample_int = normal;
    FTotalSetup.schedule = LP.Schedule;
  }
}

// ---------------------------------------------------------------------------

void TPacketQueue::FirePacketStatus(const std::string& text) {
  if (OnPacketStatus) Guarded([&] { OnPacketStatus(this, text); });
}

void TPacketQueue::FireModeStatus(const std::string& text) {
  if (OnModeStatus) Guarded([&] { OnModeStatus(this, text); });
}
