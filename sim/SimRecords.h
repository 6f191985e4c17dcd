// The electrical values the simulated logger measures, and the records it
// stores from them.
#pragma once

#include <cstdint>
#include <vector>

#include "SimOptions.h"
#include "SimRandom.h"
#include "ZarnUtils.h"

namespace sim {

// One stored record: a reading closing the period that ends at its time_tag,
// or an interruption of logging from off_time to on_time.
struct TSimRecord {
  bool isTimeStamp = false;
  FULL_VAL_TYPE reading{};
  TIMESTAMP_TYPE stamp{};
  uint32_t TimeTag() const { return reading.time_tag; }
};

// Plausible, slowly varying mains values: a load that swells over an hour,
// flickers over minutes, and differs per phase. A pure function of the seed
// and the logger time, so that a run can be repeated.
class TSimSignals {
 public:
  TSimSignals(uint64_t seed, const bool (&deadPhase)[3]);
  // The instantaneous reading at a logger time; phases 2 and 3 carry no
  // valid reading on a single-phase supply.
  FULL_VAL_TYPE At(double loggerTime, bool singlePhase) const;
  // The record of the period ending at `end`, the mean of the samples taken
  // every sampleInt seconds back from the end (pulses: counts in the period).
  FULL_VAL_TYPE PeriodAverage(uint32_t end, uint32_t period, uint32_t sampleInt,
                              bool singlePhase) const;

 private:
  bool FDead[3];
  double FBaseAmps[3], FPhaseA[3], FPhaseB[3], FPfPhase[3];
  double FVoltsPhase, FFreqPhase;
};

// Generates options.Records stored records (readings, and time stamps and
// gaps when asked), in the logger's order; the last is a reading closing the
// period that ends at or before lastTime.
std::vector<TSimRecord> GenerateRecords(const TSimOptions& options, const TSimSignals& source,
                                        uint32_t lastTime, uint32_t sampleInt, TSimRandom& rng);

// Memory taken by one record, in the logger's size units.
int32_t RecordSize(const TSimRecord& record, const SETUP_TYPE& setup);
constexpr int32_t kMemorySize = 524288;

}  // namespace sim
