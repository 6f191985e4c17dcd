// The pseudo-terminal the simulated logger sits behind.
#pragma once

#include <string>

namespace sim {

class TSimPty {
 public:
  TSimPty() = default;
  ~TSimPty();
  TSimPty(const TSimPty&) = delete;
  TSimPty& operator=(const TSimPty&) = delete;

  // Opens the pair. The terminal side is set raw at 9600 baud, 7 data bits,
  // even parity, and kept open by us too, so that the PC closing it is not a
  // hang-up and the PC can open it again. Returns an error text, or "".
  std::string Open();
  int MasterFd() const { return FMaster; }
  const std::string& TerminalName() const { return FName; }

 private:
  int FMaster = -1;
  int FKeepOpen = -1;
  std::string FName;
};

}  // namespace sim
