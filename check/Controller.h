// The check controller: the test logic behind the main window. It owns at
// most one logger object at a time, connects (falling back once to the other
// model), keeps the link in realtime mode while connected, watches for
// silence and lost contact, checks and sets the clock, shows live readings,
// downloads and saves the stored records, and writes what it finds to the
// results log. It talks to the user only through ICheckView and runs on one
// thread, driven by the button handlers, the 250 ms poll tick and the link
// engine's events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CheckFindings.h"
#include "CheckView.h"
#include "DelphiRtl.h"
#include "Loggers.h"
#include "PortList.h"
#include "SerialPort.h"
#include "ZarnUtils.h"

// The results lines of the records a download left out, one per reason.
std::vector<std::string> DownloadLeftOutLines(const TDownloadLeftOut& left);

enum TLinkState { lsDisconnected, lsSearching, lsConnected, lsDownloading };
enum TDownloadResult { drNone, drComplete, drFailed };

class TCheckController : public TObject {
 public:
  static constexpr uint16_t kModel5000 = 5000;
  static constexpr uint16_t kModel3000 = 3000;
  static constexpr uint64_t kPollIntervalMs = 250;
  static constexpr uint64_t kSilenceMs = 8000;
  static constexpr uint64_t kDisconnectWaitMs = 3000;
  static constexpr unsigned kDisconnectStepMs = 10;
  static constexpr uint64_t kClockStoppedMs = 10000;
  static constexpr uint64_t kSetSettleMs = 3000;
  static constexpr uint64_t kSetWatchMs = 8000;
  // The download's time left is estimated once this many records arrived
  // over at least this long, after the first progress.
  static constexpr int kEstimateAfterRecords = 10;
  static constexpr uint64_t kEstimateAfterMs = 5000;

  // makePort makes the serial port of each new logger object; settingsFile
  // is the per-user settings file.
  TCheckController(ICheckView& view, SerialPortFactory makePort, IPortSources& portSources,
                   std::string settingsFile);
  ~TCheckController() override;
  TCheckController(const TCheckController&) = delete;
  TCheckController& operator=(const TCheckController&) = delete;

  // --- Window handlers -----------------------------------------------------
  // Prepares the displays and the port list; the window calls it once, after
  // setting up the live grid's fixed texts.
  void FormCreate();
  // True when the window may close (asks first while a download runs); the
  // link is then already stopped.
  bool FormCloseQuery();
  // The window is going: stop the link, touch no control afterwards.
  void FormDestroy();
  void btnRefreshClick();
  void btnConnectClick();
  void btnSetClockClick();
  void btnDownloadClick();
  void btnCancelClick();
  void tmrPollTimer();

  // --- Operations ----------------------------------------------------------
  void ConnectLogger(uint16_t model);
  void DisconnectLogger();
  void LinkEstablished();
  void LoggerPacketReceived(TObject* sender, uint8_t packetType, void* dpacket);
  void LoggerDownloadProgress(int framesReceived, int totalFrames, float percentComplete);
  void LoggerTickFailed(const std::string& message);
  void ShowBoxInfo(const GET_BOX_INFO_TYPE& boxInfo);
  void ShowLoggerStatus(const GET_STATUS_TYPE& status);
  void SetStatus(const std::string& text);
  void AddResult(const std::string& text);
  void UpdateButtons();
  void ClearLoggerInfo();
  void LoadPortList();
  int SelectedComNumber();

  void ClockReceived(uint32_t time);
  void WatchClockAfterSet(uint32_t time);
  void ReportClockSetRecord();

  void ShowLiveReading(const FULL_VAL_TYPE& reading);
  void ShowLiveRow(int row, double amps, double kW, double kVAr, double kVA);

  void FinishDownload();
  void SaveDownload(bool partial);
  // Saves what arrived of a download that ended short: the logger's failure
  // reply, lost contact, or fewer records than it reported.
  void SaveDownloadAs(TDownloadShortfall shortfall);

  // --- State, for the front ends and tests -----------------------------------
  TLinkState State() const { return FState; }
  bool Busy() const { return FBusy; }
  TZarn5000Logger* Logger() const { return FLogger.get(); }
  uint16_t Model() const { return FModel; }
  const std::string& Serial() const { return FSerial; }
  const std::string& SerialKey() const { return FSerialKey; }
  TDownloadResult DownloadResult() const { return FDownloadResult; }
  uint64_t LastReplyTick() const { return FLastReplyTick; }
  int32_t ClockDiff() const { return FClockDiff; }
  bool ClockReported() const { return FClockReported; }
  bool StoppedReported() const { return FStoppedReported; }
  bool ClockWatchRunning() const { return FSetClockTick != 0; }
  const std::string& StatusText() const { return FStatusText; }
  const std::string& SettingsFile() const { return FSettingsFile; }
  // What the session has found so far, as typed facts.
  const TCheckFindings& Findings() const { return FFindings; }

  // Works out the lower-case hex SHA-256 of a saved file (throws on failure),
  // so that the findings vouch for the file as written; unset, no hash is
  // recorded.
  using TFileHasher = std::function<std::string(const std::string& fileName)>;
  void SetFileHasher(TFileHasher hasher) { FFileHasher = std::move(hasher); }

 private:
  TPacketQueue& PQ() const { return FLogger->PacketQueue(); }
  void AttachEvents();
  void DetachEvents();
  void ShowDownloadText(const std::string& text);
  // The status after a search that found no logger.
  std::string NoLoggerStatus() const;
  void LiveCell(int col, int row, const std::string& text);
  // The link has ended: a clock watch still running can no longer judge.
  void LinkEnded();
  // Contact was lost during a download: keep and save the records that arrived.
  void KeepWhatArrived();
  // One save attempt; false with the message shown and logged when it failed.
  bool TrySave(TLogData& data, const std::string& fileName, std::string& summary);

  ICheckView& FView;
  SerialPortFactory FMakePort;
  IPortSources& FPortSources;
  std::string FSettingsFile;
  bool FDestroying = false;

  // Link.
  std::unique_ptr<TZarn5000Logger> FLogger;
  TLinkState FState = lsDisconnected;
  bool FBusy = false;
  uint16_t FModel = 0;
  uint16_t FRestartModel = 0;
  bool FTriedOtherModel = false;
  std::string FSerial;
  std::string FSerialKey;
  uint64_t FLastReplyTick = 0;
  bool FRestoredReported = false;
  TDownloadResult FDownloadResult = drNone;
  bool FProgressStarted = false;  // this download has reported progress
  uint64_t FProgressFirstTick = 0;
  int FProgressFirstFrames = 0;
  uint16_t FUnsupportedModel = 0;  // a model that answered but is not supported
  TPortList FPortList;             // the port list as last loaded

  // Clock.
  int32_t FClockDiff = 0;
  uint32_t FLastTime = 0;
  uint64_t FTimeMovedTick = 0;
  bool FClockReported = false;
  bool FStoppedReported = false;
  uint64_t FSetClockTick = 0;
  uint64_t FSetFirstTick = 0;
  uint32_t FSetFirstTime = 0;
  bool FUnsupportedNoted = false;   // the not-supported line is written once per connection
  bool FStrayBoxInfoNoted = false;  // so is the note of a stray box information
  uint64_t FClockFirstTick = 0;     // the connection's first clock reply; 0: none yet
  bool FClockMoved = false;         // the clock was seen to move in this connection

  TCheckFindings FFindings;
  TFileHasher FFileHasher;

  // What the window shows, where the controller needs it back.
  std::string FStatusText;
  std::string FModelText = "-";
};
