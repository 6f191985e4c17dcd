// The pseudo-terminal the simulated logger sits behind.
#pragma once

#include <termios.h>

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
  // Hangs the line up: the PC's side reads end of line and errors from now on.
  void HangUp();
  const std::string& TerminalName() const { return FName; }

  // Readable when the PC opened or closed the terminal side (-1 when the
  // system cannot tell us).
  int WatchFd() const { return FWatch; }
  // Takes the open and close notices; true when the PC's last open of the
  // terminal has just closed, which also puts the terminal's settings back
  // as Open made them: a PC program that was killed leaves its own (and an
  // exclusive hold that would make every later open fail).
  bool TakeCloseNotices();

 private:
  int FMaster = -1;
  int FKeepOpen = -1;
  int FWatch = -1;
  int FOpens = 0;   // the PC's opens of the terminal side not yet closed
  termios FLine{};  // the settings Open made
  bool FHaveLine = false;
  std::string FName;
};

}  // namespace sim
