/*
 * Produces the measurements of the simulated logger and works out how much memory a record takes.
 * TSimSignals fixes its amplitudes and phases from the seed once, after which At is a pure
 * function of time and PeriodAverage a mean over calls to it. GenerateRecords first lays out the
 * times of a history and then fills in the readings from the same signals that later live logging
 * uses, so the curves run on without a break.
 */
#include "SimRecords.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr uint64_t kMaxSamplesPerPeriod = 2000;  // keeps long periods cheap to generate
constexpr double kLaggingShare = 0.96;           // a little of the reactive power leads
}  // namespace

TSimSignals::TSimSignals(uint64_t seed, const bool (&deadPhase)[3]) {
  // The changed seed gives a different number stream from a TSimRandom seeded with the plain
  // value, as the logger uses for its history.
  TSimRandom rng(seed ^ 0x5349474E414C53ull);
  // The order of the draws is part of the result: adding or moving one changes the signals for a
  // given seed. Dead phases draw too, so marking one leaves the others' curves alone.
  for (int p = 0; p < 3; ++p) {
    FDead[p] = deadPhase[p];
    FBaseAmps[p] = 8 + rng.Unit() * 20;
    FPhaseA[p] = rng.Unit() * kTwoPi;
    FPhaseB[p] = rng.Unit() * kTwoPi;
    FPfPhase[p] = rng.Unit() * kTwoPi;
  }
  FVoltsPhase = rng.Unit() * kTwoPi;
  FFreqPhase = rng.Unit() * kTwoPi;
}

FULL_VAL_TYPE TSimSignals::At(double t, bool singlePhase) const {
  FULL_VAL_TYPE r{};
  const double volts = 230 + 4 * std::sin(kTwoPi * t / 1800 + FVoltsPhase);
  r.volts = static_cast<float>(volts);
  r.freq = static_cast<float>(50 + 0.08 * std::sin(kTwoPi * t / 420 + FFreqPhase));
  double tw = 0, tq = 0, tl = 0, ts = 0;
  for (int p = 0; p < 3; ++p) {
    // The phase keeps zero readings with its flag set and adds nothing to the totals.
    if (FDead[p] || (singlePhase && p > 0)) {
      r.readings[p].flag = 1;
      continue;
    }
    const double amps = FBaseAmps[p] * (1 + 0.3 * std::sin(kTwoPi * t / 3600 + FPhaseA[p]) +
                                        0.05 * std::sin(kTwoPi * t / 97 + FPhaseB[p]));
    const double pf = 0.9 + 0.06 * std::sin(kTwoPi * t / 2400 + FPfPhase[p]);
    const double va = volts * amps;
    const double w = va * pf;
    // With va 1000 and a factor of 0.9, w is 900 and q is the root of 190000, about 436. The max
    // keeps rounding from handing sqrt a negative number.
    const double q = std::sqrt(std::max(0.0, va * va - w * w));
    r.readings[p].amps = static_cast<float>(amps);
    r.readings[p].watts = static_cast<float>(w);
    r.readings[p].iwatts = static_cast<float>(q);
    r.readings[p].lagging_iwatts = static_cast<float>(q * kLaggingShare);
    tw += w;
    tq += q;
    tl += q * kLaggingShare;
    ts += va;
  }
  r.total_watts = static_cast<float>(tw);
  r.total_iwatts = static_cast<float>(tq);
  r.total_lagging_iwatts = static_cast<float>(tl);
  r.total_VA = static_cast<float>(ts);
  // Limited first, because converting an out-of-range double to an unsigned integer is undefined.
  r.time_tag = t <= 0 ? 0 : static_cast<uint32_t>(std::min(t, 4294967295.0));
  return r;
}

// Samples backwards from the end of the period: 900 at an interval of 3 takes 300 samples, from
// end to end - 897. An interval longer than the period still gives one sample, at the end.
FULL_VAL_TYPE TSimSignals::PeriodAverage(uint32_t end, uint32_t period, uint32_t sampleInt,
                                         bool singlePhase) const {
  if (sampleInt == 0) sampleInt = 1;
  uint64_t samples = std::max<uint64_t>(1, period / sampleInt);
  double step = sampleInt;
  if (samples > kMaxSamplesPerPeriod) {
    samples = kMaxSamplesPerPeriod;
    step = static_cast<double>(period) / static_cast<double>(samples);
  }
  double acc[3][4] = {}, tot[4] = {}, volts = 0, freq = 0;
  FULL_VAL_TYPE r{};
  for (uint64_t k = 0; k < samples; ++k) {
    const FULL_VAL_TYPE s =
        At(static_cast<double>(end) - static_cast<double>(k) * step, singlePhase);
    for (int p = 0; p < 3; ++p) {
      acc[p][0] += s.readings[p].amps;
      acc[p][1] += s.readings[p].watts;
      acc[p][2] += s.readings[p].iwatts;
      acc[p][3] += s.readings[p].lagging_iwatts;
      // The last sample's flag stands for the period, as it depends on the phase and setup and not
      // on the time.
      r.readings[p].flag = s.readings[p].flag;
    }
    tot[0] += s.total_watts;
    tot[1] += s.total_iwatts;
    tot[2] += s.total_lagging_iwatts;
    tot[3] += s.total_VA;
    volts += s.volts;
    freq += s.freq;
  }
  const double n = static_cast<double>(samples);
  for (int p = 0; p < 3; ++p) {
    r.readings[p].amps = static_cast<float>(acc[p][0] / n);
    r.readings[p].watts = static_cast<float>(acc[p][1] / n);
    r.readings[p].iwatts = static_cast<float>(acc[p][2] / n);
    r.readings[p].lagging_iwatts = static_cast<float>(acc[p][3] / n);
  }
  r.total_watts = static_cast<float>(tot[0] / n);
  r.total_iwatts = static_cast<float>(tot[1] / n);
  r.total_lagging_iwatts = static_cast<float>(tot[2] / n);
  r.total_VA = static_cast<float>(tot[3] / n);
  r.volts = static_cast<float>(volts / n);
  r.freq = static_cast<float>(freq / n);
  // Pulse input 1 counts 10 Wh per pulse; input 2 a slow meter's count.
  const int32_t p0 = static_cast<int32_t>(std::lround(tot[0] / n * period / 3600.0 / 10.0));
  const int32_t p1 = static_cast<int32_t>((end / (period ? period : 1)) % 7);
  // An average of 9000 W over 900 seconds is 2250 Wh, or 225 pulses; the logger's pulse scale of
  // 10 turns that back into Wh.
  r.pulse[0] = p0;
  r.pulse[1] = p1;
  r.time_tag = end;
  return r;
}

std::vector<TSimRecord> GenerateRecords(const TSimOptions& o, const TSimSignals& source,
                                        uint32_t lastTime, uint32_t sampleInt, TSimRandom& rng) {
  std::vector<TSimRecord> records;
  if (o.Records <= 0 || o.Period == 0) return records;
  const int64_t P = o.Period;
  // Lay the records out on a relative time line that starts at a period
  // boundary, then move the whole line so that the last reading closes the
  // last period that has ended by lastTime.
  int64_t t = 0;  // end of the last reading so far
  records.reserve(static_cast<size_t>(o.Records));
  while (static_cast<int>(records.size()) < o.Records) {
    const bool first = records.empty();
    const int left = o.Records - static_cast<int>(records.size());
    // Needs room for two, since a time stamp is followed by a reading in the same pass; this keeps
    // the count exact. The history thus begins and ends with a reading.
    if (!first && left >= 2 && o.Interruptions && rng.Chance(0.03)) {
      TSimRecord stamp;
      stamp.isTimeStamp = true;
      const int64_t off = t + rng.Range(1, P > 1 ? P - 1 : 1);
      // With a period of 900 and t at 9000, off may be 9300 and on 9300 + 1800 + 100 = 11200. Then
      // t becomes 10800 and the next reading closes at 11700.
      const int64_t on = off + rng.Range(1, 6) * P + rng.Range(0, P - 1);
      stamp.stamp.off_time = static_cast<uint32_t>(off);
      stamp.stamp.on_time = static_cast<uint32_t>(on);
      records.push_back(stamp);
      // The logger writes a reading for the period in which it came back on.
      t = on / P * P;
    } else if (!first && o.Gaps && rng.Chance(0.04)) {
      t += rng.Range(1, 12) * P;  // periods the memory holds nothing for
    }
    TSimRecord reading;
    t += P;
    reading.reading.time_tag = static_cast<uint32_t>(t);
    records.push_back(reading);
  }
  // Both terms are multiples of the period, so the shift keeps readings on boundaries. It may be
  // negative, hence the signed 64-bit type.
  const int64_t shift = static_cast<int64_t>(lastTime) / P * P - t;
  const bool single = o.SinglePhase;
  for (TSimRecord& r : records) {
    if (r.isTimeStamp) {
      r.stamp.off_time = static_cast<uint32_t>(r.stamp.off_time + shift);
      r.stamp.on_time = static_cast<uint32_t>(r.stamp.on_time + shift);
    } else {
      const uint32_t end = static_cast<uint32_t>(r.reading.time_tag + shift);
      // Averaged only now, because the signals depend on the absolute time, which is known after
      // the shift.
      r.reading = source.PeriodAverage(end, o.Period, sampleInt, single);
    }
  }
  return records;
}

// The logger adds this up as bits used. A channel counts when its flag is exactly 1, and the
// totals and the per-phase powers each cost 6 more once per group. Total watts alone gives 39 + 6
// + 11 = 56, all channels 306, and a time stamp 39 whatever the setup.
int32_t RecordSize(const TSimRecord& record, const SETUP_TYPE& s) {
  int32_t size = 39;
  if (record.isTimeStamp) return size;
  const uint16_t totals[] = {s.total_watts, s.total_iwatts, s.total_lagging_iwatts, s.total_VA};
  const uint16_t phases[] = {s.ct_watts, s.ct_iwatts, s.ct_lagging_iwatts};
  if (std::any_of(std::begin(totals), std::end(totals), [](uint16_t f) { return f == 1; }))
    size += 6;
  for (uint16_t f : totals)
    if (f == 1) size += 11;
  if (s.pulses == 1) size += 48;
  if (s.volts == 1) size += 10;
  if (s.frequency == 1) size += 15;
  if (s.ct_amps == 1) size += 39;
  if (std::any_of(std::begin(phases), std::end(phases), [](uint16_t f) { return f == 1; }))
    size += 6;
  for (uint16_t f : phases)
    if (f == 1) size += 33;
  return size;
}

}  // namespace sim
