// A small seeded random source of our own, so that a seed gives the same
// records and the same faults on every machine and with every standard
// library (the distributions of <random> are not portable).
#pragma once

#include <cstdint>

namespace sim {

class TSimRandom {
 public:
  explicit TSimRandom(uint64_t seed = 1) : FState(seed) {}

  // splitmix64: good enough spread for test data, and trivially reproducible.
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [lo, hi] (inclusive), for lo <= hi.
  int64_t Range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int64_t>(span == 0 ? Next() : Next() % span);
  }
  // True with the given probability (0 never, 1 always).
  bool Chance(double p) { return p > 0 && Unit() < p; }

 private:
  uint64_t FState;
};

}  // namespace sim
