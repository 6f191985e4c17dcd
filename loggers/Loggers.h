// The logger object: the program's handle on one Zarn 3000/5000 logger. It
// owns the link engine and the logged data, decodes the logger's setup into
// a configuration, estimates how long the memory lasts, assembles a download
// into rows of its logged data, sends a configuration to the logger and
// loads a survey from a setup definition (SDF) file.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DelphiRtl.h"
#include "LogClasses.h"
#include "LoggerConfig.h"
#include "SerialPort.h"
#include "ZPacketComms.h"
#include "ZarnUtils.h"

// ---------------------------------------------------------------------------
// Starting a new survey

enum TSurveyStartZ5000 : uint8_t { ssz5_Now, ssz5_Reset, ssz5_AtTime };

struct TNSZ5000 {
  TSurveyStartZ5000 StartType = ssz5_Now;
  TDateTime StartDateTime = 0;  // used only with ssz5_AtTime
};

// ---------------------------------------------------------------------------
// The base of logger objects: owns the logged data a download fills.

class TCustomLogger : public TObject {
 public:
  explicit TCustomLogger(TObject* owner);
  ~TCustomLogger() override;
  TCustomLogger(const TCustomLogger&) = delete;
  TCustomLogger& operator=(const TCustomLogger&) = delete;

  TObject* Owner() const { return FOwner; }
  TLogData& LogData() const { return *FLogData; }
  // Takes `value` as the logged data (an empty one when null) and hands the
  // previous one back to the caller.
  std::unique_ptr<TLogData> SetLogData(std::unique_ptr<TLogData> value);

  const TLoggerStatusEvent& OnLoggerStatus() const { return FOnLoggerStatus; }
  void SetOnLoggerStatus(TLoggerStatusEvent e) { FOnLoggerStatus = std::move(e); }
  const TLoggerStatusEvent& OnDebugInStatus() const { return FOnDebugInStatus; }
  void SetOnDebugInStatus(TLoggerStatusEvent e) { FOnDebugInStatus = std::move(e); }
  const TLoggerStatusEvent& OnDebugOutStatus() const { return FOnDebugOutStatus; }
  void SetOnDebugOutStatus(TLoggerStatusEvent e) { FOnDebugOutStatus = std::move(e); }

 protected:
  std::unique_ptr<TLogData> FLogData;

 private:
  TObject* FOwner;
  TLoggerStatusEvent FOnLoggerStatus;
  TLoggerStatusEvent FOnDebugInStatus;
  TLoggerStatusEvent FOnDebugOutStatus;
};

// ---------------------------------------------------------------------------
// The download handlers, installed on the link engine by TZarn5000Logger.
// Sender is the engine's owner, the logger object; the start, complete and
// failed handlers raise EInvalidOp for any other Sender.

void HandleDownloadStart(TObject* Sender);
void HandleReadingReceived(TObject* Sender, FULL_VAL_TYPE& Reading);
void HandleTimeStampReceived(TObject* Sender, TIMESTAMP_TYPE& TimeStamp);
void HandleDownloadComplete(TObject* Sender);
void HandleDownloadFailed(TObject* Sender, bool SavePartial);

// How long a logger set up as `setup` can log: a whole number of hours (unit
// 0), days (1) or weeks (2). Only the period and the channel words count.
struct TStorageDuration {
  int Number;
  int Unit;
};
TStorageDuration StorageDuration(const TOTAL_SETUP_TYPE& setup);

// Column indexes of one download's columns; -1 for a column not added.
struct TDownloadColumns {
  int Type = -1;
  int TotkVA = -1;
  int TotkW = -1;
  int TotkVArl = -1;
  int TotkVAr = -1;
  int Amps[3] = {-1, -1, -1};
  int kW[3] = {-1, -1, -1};
  int kVAr[3] = {-1, -1, -1};
  int kVArl[3] = {-1, -1, -1};
  int Volts[3] = {-1, -1, -1};
  int Freq = -1;
  int Pulse[2] = {-1, -1};
};

// The records of one download that did not become rows, by reason. A
// logger of its own making could otherwise make the survey take memory
// without bound; these keep what is left out counted.
struct TDownloadLeftOut {
  // Arrived after the most records the logger's memory can hold.
  int BeyondMemory = 0;
  // Time tags that place them outside any row the survey can have.
  int ImpossibleTime = 0;
  // Would have grown the survey past the memory it may take.
  int TooLarge = 0;
  int Total() const { return BeyondMemory + ImpossibleTime + TooLarge; }
};

// The logger's memory: 524288 units, and no record takes fewer than 39 of
// them (a time stamp, or a reading of no channel).
constexpr int kLoggerMemoryUnits = 524288;
constexpr int kSmallestRecordUnits = 39;
constexpr int kMaxLoggerRecords = kLoggerMemoryUnits / kSmallestRecordUnits;
// The memory a downloaded survey's rows may take. A full logger needs a few
// megabytes at any period; records spread far apart (each on a day of its
// own, at one-second periods) could need gigabytes.
constexpr size_t kMaxSurveyBytes = size_t{64} << 20;

// ---------------------------------------------------------------------------
// The Zarn 3000/5000 logger object.

class TZarn5000Logger : public TCustomLogger {
 public:
  // The link engine is created with a port from `makePort`; the port stays
  // closed until StartComms.
  TZarn5000Logger(TObject* owner, SerialPortFactory makePort);
  ~TZarn5000Logger() override;

  // Link
  bool Active() const { return PQ->Status().Active; }
  TPacketQueue& PacketQueue() const { return *PQ; }
  void StartComms() { PQ->Start(); }
  void StopComms() { PQ->Stop(); }
  void SetDateTime(TDateTime newDateTime) { PQ->SetLoggerTime(newDateTime); }

  // Configuration. Texts are Windows-1252 bytes; writes cut them to their
  // field's length and do nothing else.
  const TZ5000Config& Config() const { return FConfig; }
  void SetConfig(const TZ5000Config& value) { FConfig = value; }
  std::string SetupName() const { return FConfig.SetupName; }
  void SetSetupName(const std::string& v) { FConfig.SetupName = v; }
  std::string SurveyName() const { return FConfig.SurveyName; }
  void SetSurveyName(const std::string& v) { FConfig.SurveyName = v; }
  std::string P1Units() const { return FConfig.P1Units; }
  void SetP1Units(const std::string& v) { FConfig.P1Units = v; }
  std::string P2Units() const { return FConfig.P2Units; }
  void SetP2Units(const std::string& v) { FConfig.P2Units = v; }
  double AmpsScale() const { return FConfig.AmpsScale; }
  void SetAmpsScale(double v) { FConfig.AmpsScale = v; }
  double P1Offset() const { return FConfig.P1Offset; }
  void SetP1Offset(double v) { FConfig.P1Offset = v; }
  double P2Offset() const { return FConfig.P2Offset; }
  void SetP2Offset(double v) { FConfig.P2Offset = v; }
  double P1Scale() const { return FConfig.P1Scale; }
  void SetP1Scale(double v) { FConfig.P1Scale = v; }
  double P2Scale() const { return FConfig.P2Scale; }
  void SetP2Scale(double v) { FConfig.P2Scale = v; }
  double VoltsScale() const { return FConfig.VoltsScale; }
  void SetVoltsScale(double v) { FConfig.VoltsScale = v; }
  TDateTime PeriodLen() const { return FConfig.PeriodLen; }
  void SetPeriodLen(TDateTime v) { FConfig.PeriodLen = v; }
  TZ5000CtSet IncludeCtVals() const { return FConfig.IncludeCtVals; }
  void SetIncludeCtVals(TZ5000CtSet v) { FConfig.IncludeCtVals = v; }
  TZ5000GenSet IncludeGeneralVals() const { return FConfig.IncludeGeneralVals; }
  void SetIncludeGeneralVals(TZ5000GenSet v) { FConfig.IncludeGeneralVals = v; }
  TZ5000PhaseType PhaseType() const { return FConfig.PhaseType; }
  void SetPhaseType(TZ5000PhaseType v) { FConfig.PhaseType = v; }
  TZ5000SupplyType SupplyType() const { return FConfig.SupplyType; }
  void SetSupplyType(TZ5000SupplyType v) { FConfig.SupplyType = v; }
  bool WrapData() const { return FConfig.WrapData; }
  void SetWrapData(bool v) { FConfig.WrapData = v; }
  // Hour, minute and second of the period's time of day.
  int Period_H() const;
  int Period_M() const;
  int Period_S() const;

  const std::string& ProfileName() const { return FProfileName; }
  void SetProfileName(const std::string& v) { FProfileName = v; }
  const std::string& ProfileFilename() const { return FProfileFilename; }
  void SetProfileFilename(const std::string& v) { FProfileFilename = v; }
  double DownloadScale() const { return FDownloadScale; }
  void SetDownloadScale(double v) { FDownloadScale = v; }

  // Rebuilds the configuration from the replies the link engine holds.
  void GetConfigFromPackets();
  // "<n> Hours", "<n> Days" or "<n> Weeks".
  std::string StorageCapacity(const TZ5000Config& AConfig) const;
  // Sends the configuration and starts a new survey as `ANewSurvey` says.
  void SetPacketsFromConfigAndTransmit(const TZ5000Config& AConfig, const TNSZ5000& ANewSurvey);
  // Fills the logged data from an SDF file (a logger setup, then readings).
  void LoadSDFFile(const std::string& FileSpec);

  // The download in progress: records received so far (null between
  // downloads), the columns its start added, and the accepted time window.
  bool Downloading() const { return FDownloadList != nullptr; }
  size_t DownloadRecordCount() const { return FDownloadList ? FDownloadList->size() : 0; }
  const TDownloadColumns& DownloadColumns() const { return FColumns; }
  // What the last download left out; cleared when a download starts.
  const TDownloadLeftOut& DownloadLeftOut() const { return FLeftOut; }

 private:
  friend void HandleDownloadStart(TObject* Sender);
  friend void HandleReadingReceived(TObject* Sender, FULL_VAL_TYPE& Reading);
  friend void HandleTimeStampReceived(TObject* Sender, TIMESTAMP_TYPE& TimeStamp);
  friend void HandleDownloadComplete(TObject* Sender);
  friend void HandleDownloadFailed(TObject* Sender, bool SavePartial);

  using TDownloadList = std::vector<std::unique_ptr<TZ5000ListItem>>;

  void StartDownload();
  void BuildDownloadColumns();
  void FreeDownloadList() { FDownloadList.reset(); }
  void ConvertDownload();
  void PlaceReading(const FULL_VAL_TYPE& reading);
  void PlaceTimeStamp(const TIMESTAMP_TYPE& timeStamp);
  // Keeps a record in the download list unless the logger's memory could
  // not have held it.
  void KeepRecord(std::unique_ptr<TZ5000ListItem> item);
  // True when rows `a` and `b` (the same row, or -1 for none) fit the
  // survey's memory; counts their memory when they do.
  bool RowsFit(int a, int b);

  std::string FProfileName;
  std::string FProfileFilename;
  TZ5000Config FConfig;
  double FDownloadScale = 1.0;

  std::unique_ptr<TDownloadList> FDownloadList;
  TDownloadColumns FColumns;
  int FDownloadColCount = 0;  // columns the start built
  TDateTime FTimeWindowLow = 0;
  TDateTime FTimeWindowHigh = 0;
  TDownloadLeftOut FLeftOut;
  size_t FSurveyBytes = 0;  // memory the conversion's rows took so far

  // Declared last so that it goes first: the engine closes the port and
  // ends any transfer before the download state and the logged data go.
  std::unique_ptr<TPacketQueue> PQ;
};
