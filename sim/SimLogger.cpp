/*
 * Builds a logger's state from the options, including a stored history, and then lets time and set
 * commands change it. The object reads no clock itself: callers pass nowUs, LoggerTime turns it
 * into logger seconds, and Advance appends averaged readings for the periods that have ended since
 * FLastPeriodEnd. Append and StartNewLog change the records and the bit count together, and set
 * commands leave an event through AddEvent. Call Advance before setting the clock or schedule,
 * because realigning skips finished periods not yet logged.
 */
#include "SimLogger.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint64_t kUsPerSec = 1000000;
// A clock moved far ahead does not make the logger invent days of records.
constexpr uint32_t kMaxCatchUpPeriods = 1000;

uint16_t Flag(bool on) {
  return on ? 1 : 0;
}

}  // namespace

TSimLogger::TSimLogger(const TSimOptions& o, uint32_t startLoggerTime, uint64_t nowUs)
    : FOptions(o),
      FSignals(o.Seed, o.DeadPhase),
      FClockBase(startLoggerTime),
      FClockBaseUs(nowUs),
      FLogging(o.Logging),
      FStarted(true),
      FTimeStarted(startLoggerTime) {
  FBox.version_major = o.VersionMajor;
  FBox.version_minor = o.VersionMinor;
  FBox.version_time = 1262304000;  // 1 Jan 2010, when this software was "built"
  StringToFixedChars("Zarn " + std::to_string(o.Model) + " Logger", FBox.version_name);
  FBox.serial_number = o.Serial;
  FBox.model_number = o.Model;

  // FSetup must be complete before the records are appended below, since Append sizes them by its
  // flags and reads its wraparound setting.
  FSetup.measurement = o.SinglePhase ? ONE_PHASE : THREE_PHASE;
  FSetup.total_watts = Flag(o.Channels[chTotalWatts]);
  FSetup.total_iwatts = Flag(o.Channels[chTotalIWatts]);
  FSetup.total_lagging_iwatts = Flag(o.Channels[chTotalLaggingIWatts]);
  FSetup.total_VA = Flag(o.Channels[chTotalVA]);
  FSetup.ct_amps = Flag(o.Channels[chCtAmps]);
  FSetup.ct_watts = Flag(o.Channels[chCtWatts]);
  FSetup.ct_iwatts = Flag(o.Channels[chCtIWatts]);
  FSetup.ct_lagging_iwatts = Flag(o.Channels[chCtLaggingIWatts]);
  FSetup.pulses = Flag(o.Channels[chPulses]);
  FSetup.volts = Flag(o.Channels[chVolts]);
  FSetup.frequency = Flag(o.Channels[chFrequency]);
  FSetup.wraparound = Flag(o.Wraparound);
  FSetup.fixed_phase_setting = 0;
  FSetup.guess_phase = 1;
  FSetup.sounder_on = 1;
  SetRecordChecksum(FSetup);

  const uint8_t ct[6] = {1, 2, 3, 0, 0, 0};
  std::copy(std::begin(ct), std::end(ct), FPhasing.ct);
  FPhasing.mains_phase = NORMAL;
  SetRecordChecksum(FPhasing);

  FPulse.scale[0] = 10.0;
  FPulse.scale[1] = 1.0;
  FPulse.offset[0] = 0.0;
  FPulse.offset[1] = 0.0;
  StringToFixedChars("Wh", FPulse.name[0], 10);
  StringToFixedChars("m3", FPulse.name[1], 10);

  StringToFixedChars(o.SetupName, FSetupName);
  StringToFixedChars(o.SurveyName, FSurveyName);

  const uint32_t P = o.Period;
  uint32_t sampleInt = o.SampleInt > 0 ? static_cast<uint32_t>(o.SampleInt) : NormalSampleInt(P);
  // Wins even over an explicit sampling interval: a period of 900 gives 3 normally and 30 here.
  if (o.LeftSlowed) sampleInt = SlowedSampleInt(P);
  FSchedule.period = P;
  FSchedule.sample_int = sampleInt;

  TSimRandom rng(o.Seed);
  for (const TSimRecord& r : GenerateRecords(o, FSignals, startLoggerTime, sampleInt, rng))
    Append(r);
  // The generated history ends on this same boundary, so Advance continues with the next period
  // and repeats none. The period must not be 0 here; the --period option accepts 1 to 86400.
  FLastPeriodEnd = startLoggerTime / P * P;
  if (!FRecords.empty()) {
    const TSimRecord& first = FRecords.front();
    // A reading is tagged with the end of its period, so its start is one period earlier. The
    // history begins with a reading, but wraparound may have dropped it and left a time stamp in
    // front.
    FTimeStarted = first.isTimeStamp ? first.stamp.off_time : first.TimeTag() - P;
  } else {
    FTimeStarted = FLastPeriodEnd;
  }
  FSchedule.start_time = FTimeStarted;
  SetRecordChecksum(FSchedule);
  // Discards the counts made by the appends above, so the number starts at 1 whatever the
  // history's length.
  FGeneration = 1;
}

// A time before the base counts as no time elapsed, which keeps the unsigned subtraction from
// wrapping. With base 1000 and rate 0.5, three seconds give 1001.5, floored to 1001. The clamp
// keeps the conversion to 32 bits defined.
uint32_t TSimLogger::LoggerTime(uint64_t nowUs) const {
  const double elapsed =
      nowUs > FClockBaseUs ? static_cast<double>(nowUs - FClockBaseUs) / kUsPerSec : 0.0;
  const double t = std::floor(FClockBase + FOptions.ClockRate * elapsed);
  return static_cast<uint32_t>(std::clamp(t, 0.0, 4294967295.0));
}

void TSimLogger::Append(const TSimRecord& record) {
  const int32_t size = RecordSize(record, FSetup);
  if (FBitsUsed + size > kMemorySize) {
    if (FSetup.wraparound != 1) {
      FLogging = false;  // memory full: the logger stops
      return;
    }
    // Counts the oldest records to give up first and erases them in one go, so the vector shifts
    // its contents once.
    size_t drop = 0;
    while (drop < FRecords.size() && FBitsUsed + size > kMemorySize)
      FBitsUsed -= RecordSize(FRecords[drop++], FSetup);
    FRecords.erase(FRecords.begin(), FRecords.begin() + static_cast<std::ptrdiff_t>(drop));
    FWrapped = true;
  }
  FRecords.push_back(record);
  FBitsUsed += size;
  FLastLogTime = record.isTimeStamp ? record.stamp.on_time : record.TimeTag();
  ++FGeneration;
}

// Treats the period containing loggerTime as open and all before it as done: 1000 with a period of
// 900 gives 900, so the next record closes at 1800.
void TSimLogger::AlignLogging(uint32_t loggerTime) {
  const uint32_t P = FSchedule.period;
  FLastPeriodEnd = P ? loggerTime / P * P : loggerTime;
}

void TSimLogger::Advance(uint64_t nowUs) {
  const uint32_t P = FSchedule.period;
  if (!FLogging || P == 0) return;
  const uint32_t now = LoggerTime(nowUs);
  if (now < FLastPeriodEnd) {  // the clock went back: carry on from there
    AlignLogging(now);
    return;
  }
  // With a period of 900 and now at 1000000, the end moves to 999900 - 900000 = 99900 and 1000
  // records follow. The subtraction cannot wrap, as now holds more than 1000 periods here.
  if ((now - FLastPeriodEnd) / P > kMaxCatchUpPeriods)
    FLastPeriodEnd = now / P * P - kMaxCatchUpPeriods * P;
  const bool single = FSetup.measurement != THREE_PHASE;
  // FLogging is tested each time round because Append clears it when the memory is full.
  while (FLogging && now - FLastPeriodEnd >= P) {
    FLastPeriodEnd += P;
    // A period must begin at or after the start time: with start 1000 and period 900, the one
    // ending at 1800 is skipped and the first record is tagged 2700.
    if (FLastPeriodEnd - P < FSchedule.start_time) continue;  // not started yet
    TSimRecord r;
    r.reading = FSignals.PeriodAverage(FLastPeriodEnd, P, FSchedule.sample_int, single);
    Append(r);
  }
}

GET_STATUS_TYPE TSimLogger::Status() const {
  GET_STATUS_TYPE s{};
  s.data_count = static_cast<int32_t>(FRecords.size());
  s.bits_used = FBitsUsed;
  s.memory_size = kMemorySize;
  s.wrapped = Flag(FWrapped);
  s.time_started = FTimeStarted;
  s.last_log_time = FLastLogTime;
  s.logging = Flag(FLogging);
  s.started = Flag(FStarted);
  return s;
}

FULL_VAL_TYPE TSimLogger::LiveReading(uint64_t nowUs) const {
  const uint32_t t = LoggerTime(nowUs);
  // One instant rather than an average; At fills in no pulse counts, so they stay zero.
  FULL_VAL_TYPE r = FSignals.At(t, FSetup.measurement != THREE_PHASE);
  r.time_tag = t;
  return r;
}

std::string TSimLogger::RecordPayload(const TSimRecord& record) const {
  return record.isTimeStamp ? RecordBytes(record.stamp) : PackLogData(FSetup, record.reading);
}

void TSimLogger::AddEvent(const char* command, uint64_t nowUs, uint32_t value, bool applied) {
  TSimEvent e{};
  e.command = command;
  e.loggerTime = LoggerTime(nowUs);
  e.atUs = nowUs;
  // Copies the schedule in force now, so a caller that changes it must do so first.
  e.schedule = FSchedule;
  e.value = value;
  e.applied = applied;
  FEvents.push_back(e);
  ++FGeneration;
}

void TSimLogger::SetTime(uint32_t secs, uint64_t nowUs) {
  // Recorded before the clock moves, so the event carries the old logger time, and also when the
  // set is ignored.
  AddEvent("SetTime", nowUs, secs, !FOptions.ClockIgnoresSet);
  if (FOptions.ClockIgnoresSet) return;
  FClockBase = secs;
  FClockBaseUs = nowUs;
  AlignLogging(secs);
}

void TSimLogger::SetSchedule(const SCHEDULE_TYPE& schedule, uint64_t nowUs) {
  // Stored first, because both the alignment and the event read FSchedule.
  FSchedule = schedule;
  AlignLogging(LoggerTime(nowUs));
  AddEvent("SetSchedule", nowUs);
}

void TSimLogger::SetSetupType(const SETUP_TYPE& setup, uint64_t nowUs) {
  FSetup = setup;
  AddEvent("SetSetupType", nowUs);
}

void TSimLogger::SetSetupName(const std::string& chars, uint64_t nowUs) {
  CopyRecordBytes(FSetupName, sizeof FSetupName, chars);
  AddEvent("SetSetupName", nowUs);
}

void TSimLogger::SetSurveyName(const std::string& chars, uint64_t nowUs) {
  CopyRecordBytes(FSurveyName, sizeof FSurveyName, chars);
  AddEvent("SetSurveyName", nowUs);
}

void TSimLogger::SetPulseUnits(const PULSE_UNITS_TYPE& units, uint64_t nowUs) {
  FPulse = units;
  AddEvent("SetPulseUnits", nowUs);
}

void TSimLogger::SetCtScale(double scale, uint64_t nowUs) {
  FCtScale = scale;
  AddEvent("SetCtScale", nowUs);
}

void TSimLogger::SetVoltsScale(double scale, uint64_t nowUs) {
  FVoltsScale = scale;
  AddEvent("SetVoltsScale", nowUs);
}

void TSimLogger::StartNewLog(uint16_t mode, uint64_t nowUs) {
  AddEvent("StartNewLog", nowUs, mode);
  const uint32_t now = LoggerTime(nowUs);
  FRecords.clear();
  FBitsUsed = 0;
  FWrapped = false;
  FTimeStarted = now;
  FLastLogTime = 0;
  // GO_AFTER_RESET waits for the box to be reset, which never happens here.
  FLogging = mode == GO_NOW;
  // Differs from FLogging later: a full memory clears FLogging but leaves this set.
  FStarted = mode == GO_NOW;
  AlignLogging(now);
  ++FSurvey;
}

}  // namespace sim
