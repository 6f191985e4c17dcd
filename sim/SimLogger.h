// The simulated logger's state: what a Zarn 3000/5000 holds (box, setup,
// schedule, names, scales, clock, stored records) and how the PC's set
// commands change it. Time comes from the caller as microseconds of a
// monotonic clock, so tests can drive it without waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "SimRecords.h"
#include "ZarnUtils.h"

namespace sim {

// Something the PC did to the logger, for the truth file.
struct TSimEvent {
  std::string command;     // "SetTime", "SetSchedule", "StartNewLog", ...
  uint32_t loggerTime;     // the logger's clock when it happened (before a SetTime)
  uint64_t atUs;           // the monotonic time of the run
  SCHEDULE_TYPE schedule;  // SetSchedule: what was set
  uint32_t value;          // SetTime: the time set; StartNewLog: the mode
  bool applied;            // false when the logger ignored it
};

class TSimLogger {
 public:
  // startLoggerTime: the logger clock at nowUs (the PC's local time plus the
  // configured offset).
  TSimLogger(const TSimOptions& options, uint32_t startLoggerTime, uint64_t nowUs);

  // Runs the clock and the logging up to nowUs: one new record per period.
  void Advance(uint64_t nowUs);
  uint32_t LoggerTime(uint64_t nowUs) const;

  // Replies' contents.
  GET_BOX_INFO_TYPE BoxInfo() const { return FBox; }
  GET_STATUS_TYPE Status() const;
  FULL_VAL_TYPE LiveReading(uint64_t nowUs) const;
  const SETUP_TYPE& SetupType() const { return FSetup; }
  const SCHEDULE_TYPE& Schedule() const { return FSchedule; }
  const PHASE_ALLOCATION_TYPE& Phasing() const { return FPhasing; }
  const PULSE_UNITS_TYPE& PulseUnits() const { return FPulse; }
  std::string SetupName() const { return std::string(FSetupName, sizeof FSetupName); }
  std::string SurveyName() const { return std::string(FSurveyName, sizeof FSurveyName); }
  double CtScale() const { return FCtScale; }
  double VoltsScale() const { return FVoltsScale; }
  const std::vector<TSimRecord>& Records() const { return FRecords; }
  // The bytes of a stored record as reply 88 or 89 carries them.
  std::string RecordPayload(const TSimRecord& record) const;

  // The PC's set commands.
  void SetTime(uint32_t secs, uint64_t nowUs);
  void SetSchedule(const SCHEDULE_TYPE& schedule, uint64_t nowUs);
  void SetSetupType(const SETUP_TYPE& setup, uint64_t nowUs);
  void SetSetupName(const std::string& chars80, uint64_t nowUs);
  void SetSurveyName(const std::string& chars80, uint64_t nowUs);
  void SetPulseUnits(const PULSE_UNITS_TYPE& units, uint64_t nowUs);
  void SetCtScale(double scale, uint64_t nowUs);
  void SetVoltsScale(double scale, uint64_t nowUs);
  void StartNewLog(uint16_t mode, uint64_t nowUs);

  const std::vector<TSimEvent>& Events() const { return FEvents; }
  // Counts every change of what the logger holds; the truth file is
  // rewritten when it moves.
  uint64_t Generation() const { return FGeneration; }
  // Bumped by StartNewLog: a download reading position is then stale.
  uint64_t Survey() const { return FSurvey; }

 private:
  void AddEvent(const char* command, uint64_t nowUs, uint32_t value = 0, bool applied = true);
  void Append(const TSimRecord& record);
  void AlignLogging(uint32_t loggerTime);

  TSimOptions FOptions;
  TSimSignals FSignals;
  GET_BOX_INFO_TYPE FBox{};
  SETUP_TYPE FSetup{};
  PHASE_ALLOCATION_TYPE FPhasing{};
  SCHEDULE_TYPE FSchedule{};
  PULSE_UNITS_TYPE FPulse{};
  char FSetupName[80] = {};
  char FSurveyName[80] = {};
  double FCtScale = 1.0;
  double FVoltsScale = 1.0;

  // Clock: FClockBase seconds at FClockBaseUs, running at FOptions.ClockRate.
  double FClockBase;
  uint64_t FClockBaseUs;

  bool FLogging;
  bool FStarted;
  bool FWrapped = false;
  uint32_t FTimeStarted;
  uint32_t FLastLogTime = 0;
  uint32_t FLastPeriodEnd = 0;  // end of the last period that has been logged
  int32_t FBitsUsed = 0;
  std::vector<TSimRecord> FRecords;
  std::vector<TSimEvent> FEvents;
  uint64_t FGeneration = 0;
  uint64_t FSurvey = 0;
};

}  // namespace sim
