// The serial line between the PC and the logger: characters take their time
// to cross it (one start bit, 7 data bits, parity, one stop bit: ten bit
// times each). A pseudo-terminal delivers at once, so the simulator holds
// each character back until it would have arrived.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace sim {

class TSimPacer {
 public:
  // baud 0: no pacing, every character passes at once.
  explicit TSimPacer(uint32_t baud) : FCharUs(baud == 0 ? 0 : 10000000ull / baud) {}

  void Push(const std::string& bytes, uint64_t nowUs) {
    if (FLineFreeUs < nowUs) FLineFreeUs = nowUs;
    for (char c : bytes) {
      FLineFreeUs += FCharUs;
      FQueue.push_back({c, FLineFreeUs});
    }
  }
  // The characters that have finished crossing the line by nowUs.
  std::string Release(uint64_t nowUs) {
    std::string out;
    while (!FQueue.empty() && FQueue.front().doneUs <= nowUs) {
      out += FQueue.front().c;
      FQueue.pop_front();
    }
    return out;
  }
  bool Empty() const { return FQueue.empty(); }
  size_t Size() const { return FQueue.size(); }
  // When the next character is through; UINT64_MAX when none is waiting.
  uint64_t NextReleaseUs() const { return FQueue.empty() ? UINT64_MAX : FQueue.front().doneUs; }
  // When everything pushed so far will be through.
  uint64_t DrainedUs() const { return FLineFreeUs; }
  // Drops what has not crossed yet; the line is free again.
  void Clear() {
    FQueue.clear();
    FLineFreeUs = 0;
  }

 private:
  struct TChar {
    char c;
    uint64_t doneUs;
  };
  uint64_t FCharUs;
  uint64_t FLineFreeUs = 0;
  std::deque<TChar> FQueue;
};

}  // namespace sim
