// TPacketQueue: the conversation with one Zarn 3000/5000 logger over one
// serial port. Incoming frames are read, handled and acknowledged as soon as
// the port reports their characters. A one-shot timer tick of about 55 ms
// reads whatever is left, completes the head of the send queue by the
// acknowledgement or reply of that tick, sends the head at most every 250 ms
// until it is acknowledged or answered, gives up after a retry limit, and
// queues the polling requests of the current mode (idle, realtime, download).
// Everything happens on one thread; see docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "DelphiRtl.h"
#include "SerialPort.h"
#include "ZarnUtils.h"

enum TPacketMode { pmIdle, pmRealtime, pmDownload };
enum TRealtimeRequests { pkStatus, pkLastReading };

// Method events (bound to an object by the caller).
using TPacketStatusEvent = std::function<void(TObject* sender, const std::string& desc)>;
// dpacket points at the stored reply record in LatestPacket (for the end and
// failure replies of a download, at the one type byte).
using TDataPacketReceivedEvent =
    std::function<void(TObject* sender, uint8_t packetType, void* dpacket)>;
// A handler (or the port) threw inside the tick; the tick finished its own
// steps regardless. message is the exception's text.
using TTickFailedEvent = std::function<void(TObject* sender, const std::string& message)>;
using TDownloadProgressEvent =
    std::function<void(int framesReceived, int totalFrames, float percentComplete)>;

// Download callbacks; Sender is the engine's owner.
using TReadingReceivedEvent = std::function<void(TObject* sender, FULL_VAL_TYPE& loggerReading)>;
using TTimeStampReceivedEvent = std::function<void(TObject* sender, TIMESTAMP_TYPE& timeStamp)>;
using TDownloadStartEvent = std::function<void(TObject* sender)>;
using TDownloadCompleteEvent = std::function<void(TObject* sender)>;
using TDownloadFailedEvent = std::function<void(TObject* sender, bool savePartial)>;

struct TPacketStatus {
  bool CommsRunning = false;      // the tick is running
  bool Active = false;            // the full setup has been received
  std::string InPacket;           // raw contents of the frame being assembled
  int32_t PacketsSent = 0;        // packets completed since Start
  uint16_t SentCount = 0;         // transmissions of the head packet
  uint16_t RetryCount = 0;        // transmission limit per packet
  uint8_t SendID = 0;             // running frame ID
  uint8_t LastSentID = 0;         // frame ID of the last transmission
  uint8_t ReceiveID = 0;          // frame ID of the last accepted data frame
  uint8_t ACK_ID = 0;             // ID of the last acknowledgement received
  int16_t IdleCount = 0;          // not used
  uint8_t ResponseType = 0;       // reply awaited for the head packet, 0: ack
  uint8_t ReceiveType = 0;        // type of the last data frame since the last tick
  uint16_t StatusTickCount = 0;   // idle ticks since the last status poll
  bool GotACK = false;            // an acknowledgement arrived since the last tick
  bool AcceptingInput = false;    // the receive assembler is inside a frame
  bool PacketWaiting = false;     // not used
  bool TimedOut = false;          // the link gave up
  bool AwaitingResponse = false;  // the head packet waits for ResponseType
  bool BoxInfoReceived = false;   // box information handled since Start
  bool PacketReceived = false;    // a data frame was accepted since the last tick
  bool FirstSend = false;         // next transmission not held by the spacing
  bool GotAllSetup = false;
  bool AskedForAllSetup = false;
  bool GotOrgSchedule = false;  // OrgSchedule holds the first schedule since Start
  bool InSlowSchedule = false;  // the logger's sampling has been slowed
  bool InitDownload = false;    // download requested, first request not queued yet
  int32_t TotalFrames = 0;      // records expected
  int32_t FramesReceived = 0;   // records received so far
  int32_t FrameCount = 0;       // records since the last log data request
  float PercentComplete = 0;
  bool DLPauseLogging = false;  // stop sampling during a download instead of slowing it
  bool CheckedSampling = false;
  uint32_t SamplingRestoredFrom = 0;  // non-zero: a left-slowed interval that was restored
};

class TPacketQueue : public TObject {
 public:
  static constexpr size_t kMaxQueuedPackets = 100;
  static constexpr uint32_t kSendSpacingMs = 250;
  static constexpr uint16_t kSearchRetries = 10;
  static constexpr uint16_t kFoundRetries = 300;
  static constexpr uint16_t kLogDataBatch = 10;
  static constexpr uint32_t kPausedSampleInt = 32767;

  // The port stays closed until Start. owner is passed as Sender to the
  // download callbacks.
  TPacketQueue(TObject* owner, std::unique_ptr<ISerialPort> port);
  ~TPacketQueue() override;
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  TObject* Owner() const { return FOwner; }
  uint16_t ComNumber() const { return FComNumber; }
  void SetComNumber(uint16_t value) { FComNumber = value; }
  uint16_t ModelRequired() const { return FModelRequired; }
  void SetModelRequired(uint16_t value) { FModelRequired = value; }
  const TPacketStatus& Status() const { return PS; }
  // Why the last Start left CommsRunning false, with the port's words for
  // it (device and reason); sfNone once a Start opened the port.
  enum TStartFailure { sfNone, sfNoPort, sfInUse, sfFailed };
  TStartFailure StartFailure() const { return FStartFailure; }
  const ISerialPort::TOpenError& StartError() const { return FStartError; }
  // Why the link ended because its port went away; empty otherwise. Such an
  // end is also a time-out (Status().TimedOut), at once, not after the retries.
  const std::string& PortLost() const { return FPortLost; }
  const TLatestPackets& LatestPacket() const { return LP; }
  const TOTAL_SETUP_TYPE& TotalSetup() const { return FTotalSetup; }
  bool PauseDuringDownload() const { return PS.DLPauseLogging; }
  void SetPauseDuringDownload(bool value) { PS.DLPauseLogging = value; }
  bool Active() const { return PS.Active; }
  TPacketMode Mode() const { return FMode; }

  // Link control.
  void Start();
  void Stop();
  void GoIdle();
  void GoRealtime();
  void GoDownload();
  void AbandonDownload();

  // The send queue. Packets beyond the limit are dropped without notice.
  void AddDataPacket(uint8_t command, const void* dataBlock, uint16_t dataLength);
  void AddDataPacket(uint8_t command, const std::string& data);
  void AddRequestPacket(uint8_t command);
  void AddMyGoBeep();
  uint16_t Count() const { return static_cast<uint16_t>(FPacketList.size()); }
  void Clear() { FPacketList.clear(); }
  void SendCurrentPacket();  // the tick's send step
  void SendNow(const std::string& packetStr);

  // Command sequences.
  void GetAllSetupInfo();
  void SendTotalSetup(const TOTAL_SETUP_TYPE& newTotalSetup);
  void SetLoggerTime(TDateTime newDateTime);

  // Sampling during and after a download.
  static int CalcSampleInt(int periodSecs);
  void SetSampleInt(uint32_t secs);
  void SetSlowSchedule();
  void SetFastSchedule();

  // Unassigned events are skipped. Handlers may call back into the engine
  // (Stop, Start, mode changes, queueing); they must not destroy it. Inside
  // the tick or a read of arrived characters an exception from a handler
  // does not skip what the engine does after it (acknowledging the frame,
  // restoring the sampling, re-arming the tick): the engine catches it,
  // finishes, and then reports the first such failure through OnTickFailed.
  // Outside them (the engine called by its owner) exceptions pass to the
  // caller.
  TTickFailedEvent OnTickFailed;
  TDataPacketReceivedEvent OnDataPacketReceived;
  TPacketStatusEvent OnPacketStatus;
  TPacketStatusEvent OnModeStatus;
  TPacketStatusEvent OnTimeStatus;
  TDownloadProgressEvent OnDownloadProgress;
  TDownloadCompleteEvent OnDownloadComplete;
  TDownloadFailedEvent OnDownloadFailed;
  TReadingReceivedEvent OnReadingReceived;
  TTimeStampReceivedEvent OnTimeStampReceived;
  TDownloadStartEvent OnDownloadStart;

 private:
  void TimerTick();
  void Tick();
  void TickSteps();
  void CharsAvailable();
  // Runs steps of a tick or of a read of arrived characters as the boundary
  // for their handlers' exceptions (see OnTickFailed).
  template <class F>
  void AsBoundary(F&& steps);
  // Calls a handler; inside a boundary an exception is noted, not thrown.
  template <class F>
  void Guarded(F&& call);
  void NoteTickFailure(const std::string& message);
  void ReadPort();
  void HandleFrame(const std::string& raw);
  void HandleReply(uint8_t type, uint8_t id, const std::string& payload);
  void PacketDone();
  void LinkTimedOut();
  void ModeTick();
  void RealtimeRequest();
  void UnpackLogData(const std::string& payload);
  void TimeStatus();

  // Download transfer.
  void StartDownload();
  void RequestLogData(bool fromStart);
  void RecordReceived(uint8_t type);
  void UpdateTotalFrames();
  void DownloadComplete();
  void DownloadFailed(bool savePartial);
  void CheckSampling();
  uint32_t SlowSampleInt(uint32_t period) const;
  float Percent() const;
  void FireProgress();

  void FirePacketStatus(const std::string& text);
  void FireModeStatus(const std::string& text);
  void AddPacket(std::string packet);

  TObject* FOwner;
  std::unique_ptr<ISerialPort> FPort;
  std::deque<std::string> FPacketList;
  uint16_t FComNumber = 1;
  TStartFailure FStartFailure = sfNone;
  ISerialPort::TOpenError FStartError;
  TPacketStatus PS;
  TLatestPackets LP{};
  TOTAL_SETUP_TYPE FTotalSetup{};
  SCHEDULE_TYPE OrgSchedule{};
  TPacketMode FMode = pmIdle;
  uint16_t FModelRequired = 5000;
  uint32_t LastSentTickCount = 0;
  TRealtimeRequests CRealtimeRequest = pkStatus;
  TFrameAssembler FAssembler;
  // No data frame accepted since Start: ReceiveID then names no frame, so the
  // first frame is new whatever its ID (a logger may number from 0).
  bool FAwaitingFirstFrame = true;
  // Changes on every Start and Stop, so that a tick whose handler restarted
  // or stopped the link does not go on with the old conversation.
  unsigned FSession = 0;
  // A tick or a read of arrived characters is running: the one that comes
  // while a handler pumps events waits for it (the tick until the next
  // trigger, the characters until it ends).
  bool FBusy = false;
  bool FAvailPending = false;
  std::string FPortLost;
  bool FInTick = false;      // inside a boundary: a tick or a read of arrived characters
  std::string FTickFailure;  // the first failure of this boundary, reported at its end
};
