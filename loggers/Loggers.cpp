/*
 * Turns the packets held by the link engine PQ into a configuration and rows of logged data, and
 * turns a configuration back into a setup to transmit. For a download, the engine calls the free
 * handler functions with the logger as Sender: the start clears the logged data and builds the
 * columns, records are queued in FDownloadList, and completion converts the queue into rows.
 * Conversion waits for the end because the time of the first row is known only once the whole
 * queue has been scanned. A non-null FDownloadList marks a download as open, and the column
 * indexes, time window and counters beside it belong to that one download.
 */
#include "Loggers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// ---------------------------------------------------------------------------
// TCustomLogger

TCustomLogger::TCustomLogger(TObject* owner)
    : FLogData(std::make_unique<TLogData>()), FOwner(owner) {}

TCustomLogger::~TCustomLogger() = default;

std::unique_ptr<TLogData> TCustomLogger::SetLogData(std::unique_ptr<TLogData> value) {
  // A null is replaced before the swap, so FLogData stays non-null and LogData() can dereference
  // it without a check. A swap in the middle of a download is allowed; ConvertDownload compares
  // column counts before it places anything.
  if (!value) value = std::make_unique<TLogData>();
  std::swap(FLogData, value);
  return value;
}

// ---------------------------------------------------------------------------
// Creation

TZarn5000Logger::TZarn5000Logger(TObject* owner, SerialPortFactory makePort)
    : TCustomLogger(owner) {
  if (!makePort) throw std::invalid_argument("TZarn5000Logger needs a serial port factory");
  PQ = std::make_unique<TPacketQueue>(this, makePort());
  PQ->SetModelRequired(5000);
  PQ->OnReadingReceived = HandleReadingReceived;
  PQ->OnTimeStampReceived = HandleTimeStampReceived;
  PQ->OnDownloadStart = HandleDownloadStart;
  PQ->OnDownloadFailed = HandleDownloadFailed;
  PQ->OnDownloadComplete = HandleDownloadComplete;
}

TZarn5000Logger::~TZarn5000Logger() {
  // The engine goes first: it closes the port, and no callback can reach the
  // download state or the logged data once they are being freed.
  PQ.reset();
}

// ---------------------------------------------------------------------------
// Period parts

namespace {

// Dropping the whole days makes both forms of a period equal: 1/48 and 1 Jan 1970 plus 1/48 leave
// the same half hour. A period of exactly one day has no fraction left and shows as 0:00:00.
rtl::TDateTimeParts PeriodParts(TDateTime periodLen) {
  return rtl::DecodeDateTime(rtl::Frac(periodLen));
}

}  // namespace

int TZarn5000Logger::Period_H() const {
  return PeriodParts(FConfig.PeriodLen).hour;
}
int TZarn5000Logger::Period_M() const {
  return PeriodParts(FConfig.PeriodLen).minute;
}
int TZarn5000Logger::Period_S() const {
  return PeriodParts(FConfig.PeriodLen).second;
}

// ---------------------------------------------------------------------------
// Setup decode

void TZarn5000Logger::GetConfigFromPackets() {
  // The new configuration is built in a local and assigned at the end, so an exception while
  // decoding leaves FConfig as it was.
  const TOTAL_SETUP_TYPE ts = PQ->TotalSetup();
  const SETUP_TYPE p = ts.params;
  const PULSE_UNITS_TYPE pulse = ts.pulse;
  TZ5000Config c;

  c.SetupName = FixedCharsToString(ts.setup_name);
  c.SurveyName = FixedCharsToString(ts.survey_name);
  c.AmpsScale = ts.scale_factor_ct;
  c.P1Offset = pulse.offset[0];
  c.P2Offset = pulse.offset[1];
  c.P1Scale = pulse.scale[0];
  c.P2Scale = pulse.scale[1];
  c.P1Units = FixedCharsToString(pulse.name[0]);
  c.P2Units = FixedCharsToString(pulse.name[1]);
  c.PeriodLen = LoggerTimeToDateTime(ts.schedule.period);

  // A channel counts only when its word is exactly 1.
  c.IncludeCtVals.Clear();
  if (p.ct_watts == 1) c.IncludeCtVals.Include(cvkW);
  if (p.ct_iwatts == 1) c.IncludeCtVals.Include(cvkVAr);
  if (p.ct_lagging_iwatts == 1) c.IncludeCtVals.Include(cvkVArLag);
  if (p.ct_amps == 1) c.IncludeCtVals.Include(cvAmps);

  c.IncludeGeneralVals.Clear();
  if (p.total_watts == 1) c.IncludeGeneralVals.Include(gvkW);
  if (p.total_iwatts == 1) c.IncludeGeneralVals.Include(gvkVAr);
  if (p.total_lagging_iwatts == 1) c.IncludeGeneralVals.Include(gvkVArLag);
  if (p.total_VA == 1) c.IncludeGeneralVals.Include(gvkVA);
  // No word of the setup stands for gvPF, so it is derived from its two sources here. ChannelWords
  // has nothing to write for it in the other direction.
  if (p.total_watts == 1 && p.total_VA == 1) c.IncludeGeneralVals.Include(gvPF);
  if (p.volts == 1) c.IncludeGeneralVals.Include(gvVolts);
  if (p.pulses == 1) c.IncludeGeneralVals.Include(gvEnablePulseInputs);
  if (p.frequency == 1) c.IncludeGeneralVals.Include(gvFrequency);

  c.PhaseType = p.guess_phase == 1 ? ptAutomatic : ptPhasor;
  // Any measurement value other than THREE_PHASE decodes as single phase, just as any guess_phase
  // other than 1 decodes as ptPhasor.
  c.SupplyType = p.measurement == THREE_PHASE ? stThreePhase : stSinglePhase;
  c.VoltsScale = ts.scale_factor_volts;
  // Taken from the logger's status in the latest packet, not from the setup's wraparound word that
  // a transmit writes.
  c.WrapData = PQ->LatestPacket().LoggerStatus.wrapped == 1;
  FConfig = c;
}

// ---------------------------------------------------------------------------
// Storage capacity

namespace {

// The channel words of a configuration, 1 for a member of its sets.
SETUP_TYPE ChannelWords(const TZ5000Config& c) {
  // Starts from all zeros, so the words that are not channels (wraparound, phase and measurement)
  // stay 0 until the transmit fills them in. The capacity estimate and the transmit both use this
  // function, so the estimate counts the same channels that are sent.
  SETUP_TYPE p{};
  p.ct_watts = c.IncludeCtVals.Has(cvkW) ? 1 : 0;
  p.ct_iwatts = c.IncludeCtVals.Has(cvkVAr) ? 1 : 0;
  p.ct_lagging_iwatts = c.IncludeCtVals.Has(cvkVArLag) ? 1 : 0;
  p.ct_amps = c.IncludeCtVals.Has(cvAmps) ? 1 : 0;
  p.total_watts = c.IncludeGeneralVals.Has(gvkW) ? 1 : 0;
  p.total_iwatts = c.IncludeGeneralVals.Has(gvkVAr) ? 1 : 0;
  p.total_lagging_iwatts = c.IncludeGeneralVals.Has(gvkVArLag) ? 1 : 0;
  p.total_VA = c.IncludeGeneralVals.Has(gvkVA) ? 1 : 0;
  p.volts = c.IncludeGeneralVals.Has(gvVolts) ? 1 : 0;
  p.pulses = c.IncludeGeneralVals.Has(gvEnablePulseInputs) ? 1 : 0;
  p.frequency = c.IncludeGeneralVals.Has(gvFrequency) ? 1 : 0;
  return p;
}

}  // namespace

// Adds up the memory units one record takes with the enabled channels, then divides the whole
// memory by that size and by the number of records per hour. As in the decode, a channel counts
// only when its word is exactly 1.
TStorageDuration StorageDuration(const TOTAL_SETUP_TYPE& setup) {
  constexpr double kMemoryUnits = 524288;
  const SETUP_TYPE p = setup.params;
  auto on = [](uint16_t word) { return word == 1; };

  // The size of a record with no channel, the same figure as kSmallestRecordUnits. That constant
  // caps the download list, so the two have to change together.
  int size = 39;
  const bool totals[4] = {on(p.total_watts), on(p.total_iwatts), on(p.total_lagging_iwatts),
                          on(p.total_VA)};
  // The totals share one charge of 6 however many are on, plus 11 for each: all four cost 50. The
  // per-phase channels below follow the same pattern with 6 plus 33 each.
  if (totals[0] || totals[1] || totals[2] || totals[3]) size += 6;
  for (bool t : totals)
    if (t) size += 11;
  if (on(p.pulses)) size += 48;
  if (on(p.volts)) size += 10;
  if (on(p.frequency)) size += 15;
  if (on(p.ct_amps)) size += 39;
  const bool cts[3] = {on(p.ct_watts), on(p.ct_iwatts), on(p.ct_lagging_iwatts)};
  if (cts[0] || cts[1] || cts[2]) size += 6;
  for (bool c : cts)
    if (c) size += 33;

  uint32_t period = setup.schedule.period;
  // A zero period would make the next line divide by zero, so it is estimated as one second.
  if (period == 0) period = 1;
  const double periodsPerHour = 3600.0 / static_cast<double>(period);
  // With every channel on, a record takes 306 units. At 1800 s there are 2 periods per hour, so
  // 262144 / 306 gives 856 whole hours, which is 35 days and is reported as 5 weeks. Each step
  // rounds down; hours are used up to 47, days from 2 to 20, and weeks from 21 days on.
  const int64_t hours = rtl::Round(kMemoryUnits / periodsPerHour) / size;
  if (hours <= 47) return {static_cast<int>(hours), 0};
  const int64_t days = hours / 24;
  if (days <= 20) return {static_cast<int>(days), 1};
  return {static_cast<int>(days / 7), 2};
}

std::string TZarn5000Logger::StorageCapacity(const TZ5000Config& AConfig) const {
  TOTAL_SETUP_TYPE ts{};
  ts.schedule.period = DateTimeToLoggerTime(AConfig.PeriodLen);
  ts.params = ChannelWords(AConfig);
  const TStorageDuration d = StorageDuration(ts);
  static const char* const kUnits[3] = {" Hours", " Days", " Weeks"};
  return std::to_string(d.Number) + kUnits[d.Unit];
}

// ---------------------------------------------------------------------------
// Setup transmit

void TZarn5000Logger::SetPacketsFromConfigAndTransmit(const TZ5000Config& AConfig,
                                                      const TNSZ5000& ANewSurvey) {
  TOTAL_SETUP_TYPE ts{};
  StringToFixedChars(AConfig.SetupName, ts.setup_name);
  StringToFixedChars(AConfig.SurveyName, ts.survey_name);
  ts.scale_factor_ct = AConfig.AmpsScale;

  PULSE_UNITS_TYPE pulse{};
  pulse.offset[0] = AConfig.P1Offset;
  pulse.offset[1] = AConfig.P2Offset;
  pulse.scale[0] = AConfig.P1Scale;
  pulse.scale[1] = AConfig.P2Scale;
  StringToFixedChars(AConfig.P1Units, pulse.name[0]);
  StringToFixedChars(AConfig.P2Units, pulse.name[1]);
  ts.pulse = pulse;

  SCHEDULE_TYPE schedule{};
  schedule.period = DateTimeToLoggerTime(AConfig.PeriodLen);
  // A start at a set time also sends GO_NOW; only the non-zero start_time tells it from an
  // immediate start. An unknown start type is handled as an immediate one.
  switch (ANewSurvey.StartType) {
    case ssz5_Reset:
      schedule.start_time = 0;
      ts.start_log = GO_AFTER_RESET;
      break;
    case ssz5_AtTime:
      schedule.start_time = DateTimeToLoggerTime(ANewSurvey.StartDateTime);
      ts.start_log = GO_NOW;
      break;
    case ssz5_Now:
    default:
      schedule.start_time = 0;
      ts.start_log = GO_NOW;
      break;
  }
  ts.schedule = schedule;

  SETUP_TYPE p = ChannelWords(AConfig);
  p.wraparound = AConfig.WrapData ? 1 : 0;
  p.guess_phase = AConfig.PhaseType == ptAutomatic ? 1 : 0;
  p.fixed_phase_setting = 0;
  p.measurement = AConfig.SupplyType == stThreePhase ? THREE_PHASE : ONE_PHASE;
  ts.params = p;
  ts.scale_factor_volts = AConfig.VoltsScale;

  // The engine works out the sampling interval and the checksums.
  PQ->SendTotalSetup(ts);
}

// ---------------------------------------------------------------------------
// Download handlers

namespace {

// A null Sender fails the cast as well and raises EInvalidOp. The two record handlers do their own
// cast instead, and silently ignore a foreign Sender.
TZarn5000Logger& AsLogger(TObject* sender) {
  auto* logger = dynamic_cast<TZarn5000Logger*>(sender);
  if (!logger) throw EInvalidOp("Invalid class typecast");
  return *logger;
}

}  // namespace

void HandleDownloadStart(TObject* Sender) {
  AsLogger(Sender).StartDownload();
}

void HandleReadingReceived(TObject* Sender, FULL_VAL_TYPE& Reading) {
  auto* logger = dynamic_cast<TZarn5000Logger*>(Sender);
  // Outside a download there is no list to keep the record in.
  if (!logger || !logger->FDownloadList) return;
  auto item = std::make_unique<TZ5000ListItem>();
  item->StoreReading(Reading);
  logger->KeepRecord(std::move(item));
}

void HandleTimeStampReceived(TObject* Sender, TIMESTAMP_TYPE& TimeStamp) {
  auto* logger = dynamic_cast<TZarn5000Logger*>(Sender);
  if (!logger || !logger->FDownloadList) return;
  auto item = std::make_unique<TZ5000ListItem>();
  item->StoreTimeStamp(TimeStamp);
  logger->KeepRecord(std::move(item));
}

void TZarn5000Logger::KeepRecord(std::unique_ptr<TZ5000ListItem> item) {
  // Callers have already checked that the list exists. The cap is 524288 / 39 = 13443 records; a
  // later one is counted and destroyed on return, while the download itself goes on.
  if (FDownloadList->size() >= static_cast<size_t>(kMaxLoggerRecords)) {
    ++FLeftOut.BeyondMemory;
    return;
  }
  FDownloadList->push_back(std::move(item));
}

void HandleDownloadComplete(TObject* Sender) {
  TZarn5000Logger& logger = AsLogger(Sender);
  try {
    logger.ConvertDownload();
  } catch (...) {
    // The list has to go on the error path too: while it exists, Downloading() stays true and
    // further records would still be collected. The exception then continues to the engine.
    logger.FreeDownloadList();
    throw;
  }
  logger.FreeDownloadList();
}

void HandleDownloadFailed(TObject* Sender, bool SavePartial) {
  TZarn5000Logger& logger = AsLogger(Sender);
  try {
    // Without SavePartial the queued records are dropped. The data held before the download does
    // not come back, because the start has already cleared it.
    if (SavePartial) logger.ConvertDownload();
  } catch (...) {
    logger.FreeDownloadList();
    throw;
  }
  logger.FreeDownloadList();
}

// ---------------------------------------------------------------------------
// Download start and columns

void TZarn5000Logger::StartDownload() {
  FreeDownloadList();
  FDownloadList = std::make_unique<TDownloadList>();
  FColumns = TDownloadColumns{};
  FLeftOut = TDownloadLeftOut{};
  FSurveyBytes = 0;
  TLogData& ld = LogData();
  ld.Clear();
  ld.SetLoadDateTime(Now());

  // Rows must line up with midnight, so the period has to divide a day: 1800 s gives 48 rows,
  // while 7 s leaves a remainder of 6 and is refused. Zero is tested first because a remainder by
  // zero is undefined. The logged data has been emptied by this point, even when the start is
  // refused.
  const uint32_t period = PQ->LatestPacket().Schedule.period;
  if (period == 0 || 86400 % period != 0) {
    // No transfer follows: nothing may be collected for this start.
    FreeDownloadList();
    throw EInvalidFile("Period Length not exactly divisible into day! - " + std::to_string(period));
  }
  ld.SetPeriodLen(static_cast<double>(period) / 86400.0);
  BuildDownloadColumns();
  // Kept so that ConvertDownload can notice logged data that was swapped in after this start.
  FDownloadColCount = ld.ColCount();
}

void TZarn5000Logger::BuildDownloadColumns() {
  TLogData& ld = LogData();
  // The channels come from FConfig, whereas the period came from the latest packet, so FConfig has
  // to match the logger's setup before the download starts. A channel left out here keeps index
  // -1, and PlaceReading then skips its values. gvPF adds no column.
  const TZ5000GenSet gen = FConfig.IncludeGeneralVals;
  const TZ5000CtSet ct = FConfig.IncludeCtVals;
  const char* const phase[3] = {" (L1)", " (L2)", " (L3)"};
  const char* const group[3] = {"Gp.1", "Gp.2", "Gp.3"};

  auto add = [&](int& index, const std::string& title, TLogVarType type, uint8_t dp, bool graphable,
                 TColSumType sum, TEnergyType et, TEnergyUnit unit, const std::string& flags) {
    // The count before the addition is the index the new column gets.
    index = ld.GetColCount();
    ld.Columns().Add(title, type, dp, graphable, sum, et, unit, flags);
  };
  auto addPhases = [&](int(&index)[3], const std::string& name, TColSumType sum, TEnergyUnit unit) {
    for (int i = 0; i < 3; ++i)
      add(index[i], name + phase[i], lvtSingle, 2, true, sum, etElectric, unit, group[i]);
  };

  add(FColumns.Type, "Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
  if (gen.Has(gvkVA))
    add(FColumns.TotkVA, "Tot kVA", lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0");
  if (gen.Has(gvkW))
    add(FColumns.TotkW, "Tot kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
  if (gen.Has(gvkVArLag))
    add(FColumns.TotkVArl, "Tot kVArl", lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.0");
  if (gen.Has(gvkVAr))
    add(FColumns.TotkVAr, "Tot kVAr", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.0");
  if (ct.Has(cvAmps)) addPhases(FColumns.Amps, "Amps", stAverage, euAmps);
  if (ct.Has(cvkW)) addPhases(FColumns.kW, "kW", stAdd, eukW);
  if (ct.Has(cvkVAr)) addPhases(FColumns.kVAr, "kVAr", stAdd, eukVAr);
  if (ct.Has(cvkVArLag)) addPhases(FColumns.kVArl, "kVArl", stAdd, eukVArl);
  if (gen.Has(gvVolts)) addPhases(FColumns.Volts, "Volts", stAverage, euVolts);
  if (gen.Has(gvFrequency))
    add(FColumns.Freq, "Freq (Hz)", lvtSingle, 2, true, stAverage, etElectric, euFrequency, "");
  if (gen.Has(gvEnablePulseInputs)) {
    // The units are Windows-1252 bytes; titles are held as Unicode text.
    const std::string t1 = rtl::Cp1252ToUtf8("Pulse1(" + FConfig.P1Units.Str() + ")");
    const std::string t2 = rtl::Cp1252ToUtf8("Pulse2(" + FConfig.P2Units.Str() + ")");
    add(FColumns.Pulse[0], t1, lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse");
    add(FColumns.Pulse[1], t2, lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse");
  }
}

// ---------------------------------------------------------------------------
// Conversion

namespace {

// A row index the logged data can hold, or -1. Rows the data cannot index
// (before its start, or beyond the range of a row number) are not placed.
int64_t UsableRow(double row) {
  // Written as a negated comparison so that NaN is rejected along with negative rows. The upper
  // limit is checked before the cast, since converting a double that is out of range is undefined,
  // and callers narrow the result to int.
  if (!(row >= 0) || row >= static_cast<double>(INT_MAX - 1)) return -1;
  return static_cast<int64_t>(row);
}

}  // namespace

void TZarn5000Logger::ConvertDownload() {
  if (!FDownloadList || FDownloadList->empty()) return;
  TLogData& ld = LogData();
  // Logged data swapped in during the transfer lacks the columns its start
  // built: the records have nowhere to go.
  if (ld.ColCount() != FDownloadColCount) return;
  const double P = ld.PeriodLen();

  // Times are day numbers, so these extremes give way to the first record widened. The list is
  // known not to be empty here.
  double low = 2147483647.0;
  double high = 0.0;
  auto widen = [&](double t) {
    if (t < low) low = t;
    if (t > high) high = t;
  };
  auto periodFloor = [&](uint32_t t) {
    // The small addend, a millionth of a period, absorbs division error: a quotient of 47.9999999
    // that stands for 48 would otherwise floor to 47 and land one period early.
    return static_cast<double>(rtl::Floor(LoggerTimeToDateTime(t) / P + 0.000001)) * P;
  };
  for (const auto& item : *FDownloadList) {
    if (item->RecordType() == lrtReading) {
      // A reading is tagged with the end of its period, so one period is taken off: at 30 minutes,
      // a tag of 10:30 belongs to the row starting at 10:00. The result is rounded to the nearest
      // whole period.
      const double T = LoggerTimeToDateTime(item->Reading().time_tag);
      widen(static_cast<double>(rtl::Round((T - P) / P)) * P);
    } else {
      const TIMESTAMP_TYPE ts = item->TimeStamp();
      widen(periodFloor(ts.off_time));
      widen(periodFloor(ts.on_time));
    }
  }
  // The margins cover the gap between raw times and the rounded ones collected above. A reading
  // may start up to half a period before its rounded row: one starting at 9:50 rounds to 10:00,
  // and the window opens at 9:45. A time stamp may lie almost a full period after its floored
  // start.
  FTimeWindowLow = low - P / 2;
  FTimeWindowHigh = high + P;

  // Makes the earliest period row 0. This has to come before the second pass, because both Place
  // methods compute rows relative to StartDateTime().
  ld.SetStartDateTime(low);
  ld.SetSurveyName(rtl::Cp1252ToUtf8(FConfig.SurveyName));
  ld.SetSourceInfo("Zarn Logger");
  ld.SetLoggedDataType(ldt_Zarn3000_5000);

  FSurveyBytes = 0;
  for (const auto& item : *FDownloadList) {
    if (item->RecordType() == lrtReading)
      PlaceReading(item->Reading());
    else
      PlaceTimeStamp(item->TimeStamp());
  }
}

bool TZarn5000Logger::RowsFit(int a, int b) {
  const TLogData& ld = LogData();
  // Two rows of one block may share the growth; counting both keeps to the
  // safe side.
  const size_t need = ld.RowGrowthBytes(a) + (b != a ? ld.RowGrowthBytes(b) : 0);
  // Compares against the bytes left instead of adding to the total, so the unsigned sum cannot
  // overflow. A refused record adds nothing to FSurveyBytes, so a later one that needs less can
  // still fit. Both Place methods ask before writing a cell, so a refused record leaves no
  // half-filled row.
  if (need > kMaxSurveyBytes - std::min(FSurveyBytes, kMaxSurveyBytes)) {
    ++FLeftOut.TooLarge;
    return false;
  }
  FSurveyBytes += need;
  return true;
}

void TZarn5000Logger::PlaceReading(const FULL_VAL_TYPE& r) {
  TLogData& ld = LogData();
  const double P = ld.PeriodLen();
  const double s = LoggerTimeToDateTime(r.time_tag) - P;  // start of the period it closes
  const int64_t row64 =
      s < FTimeWindowLow || s > FTimeWindowHigh
          ? -1
          : UsableRow(static_cast<double>(rtl::Round((s - ld.StartDateTime()) / P)));
  if (row64 < 0) {
    ++FLeftOut.ImpossibleTime;
    return;
  }
  const int row = static_cast<int>(row64);
  if (!RowsFit(row, row)) return;

  const std::string mark = ld.GetLDataAsString(FColumns.Type, row);
  // A mark set by an earlier time stamp outranks the plain "D" of a reading; the values are still
  // written to that row.
  if (mark != "F" && mark != "R") ld.SetLDataAsString(FColumns.Type, row, "D");

  // The logger reports watts, VAr and VA; the columns hold kilo-units.
  const double f = FDownloadScale * 0.001;
  // Amps take the download scale alone: at scale 1, 2500 W becomes 2.5 kW while 12 A stays 12.
  // Volts, frequency and pulse counts are stored unscaled.
  const double g = FDownloadScale;
  auto put = [&](int col, double value) {
    if (col >= 0) ld.SetLDataFloat(col, row, value);
  };
  put(FColumns.TotkVA, static_cast<double>(r.total_VA) * f);
  put(FColumns.TotkW, static_cast<double>(r.total_watts) * f);
  put(FColumns.TotkVArl, static_cast<double>(r.total_lagging_iwatts) * f);
  put(FColumns.TotkVAr, static_cast<double>(r.total_iwatts) * f);
  for (int i = 0; i < 3; ++i)
    put(FColumns.Amps[i], static_cast<double>(r.readings[i].amps) * g);
  for (int i = 0; i < 3; ++i)
    put(FColumns.kW[i], static_cast<double>(r.readings[i].watts) * f);
  for (int i = 0; i < 3; ++i)
    put(FColumns.kVAr[i], static_cast<double>(r.readings[i].iwatts) * f);
  for (int i = 0; i < 3; ++i)
    put(FColumns.kVArl[i], static_cast<double>(r.readings[i].lagging_iwatts) * f);
  for (int i = 0; i < 3; ++i)
    put(FColumns.Volts[i], static_cast<double>(r.volts));
  put(FColumns.Freq, static_cast<double>(r.freq));
  put(FColumns.Pulse[0], static_cast<double>(r.pulse[0]));
  put(FColumns.Pulse[1], static_cast<double>(r.pulse[1]));
}

void TZarn5000Logger::PlaceTimeStamp(const TIMESTAMP_TYPE& t) {
  TLogData& ld = LogData();
  const double P = ld.PeriodLen();
  const double start = ld.StartDateTime();
  auto inWindow = [&](double x) { return x >= FTimeWindowLow && x <= FTimeWindowHigh; };

  const double a = LoggerTimeToDateTime(t.off_time);
  const double b = LoggerTimeToDateTime(t.on_time);
  // Rows are floored here, not rounded as for readings, because a time stamp belongs to the period
  // that contains it. With a start of 10:00 and 30-minute periods, off at 10:50 gives row 1 and on
  // at 12:10 gives row 4.
  const int64_t offRow =
      inWindow(a) ? UsableRow(static_cast<double>(rtl::Floor((a - start) / P + 0.000001))) : -1;
  const int64_t onRow =
      inWindow(b) ? UsableRow(static_cast<double>(rtl::Floor((b - start) / P + 0.000001))) : -1;
  // Both ends must be usable; one bad time drops the whole time stamp, which counts once.
  if (offRow < 0 || onRow < 0) {
    ++FLeftOut.ImpossibleTime;
    return;
  }
  if (!RowsFit(static_cast<int>(offRow), static_cast<int>(onRow))) return;

  const int col = FColumns.Type;
  // Off and on within one period leave a single "R", unless an earlier time stamp already marked
  // the row "F".
  if (onRow == offRow) {
    if (ld.GetLDataAsString(col, static_cast<int>(onRow)) != "F")
      ld.SetLDataAsString(col, static_cast<int>(onRow), "R");
    return;
  }
  // "F" replaces whatever mark the row had, while "R" gives way to an existing "F". Rows strictly
  // between the two are not touched.
  ld.SetLDataAsString(col, static_cast<int>(offRow), "F");
  if (ld.GetLDataAsString(col, static_cast<int>(onRow)) != "F")
    ld.SetLDataAsString(col, static_cast<int>(onRow), "R");
}
