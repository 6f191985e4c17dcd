// The process-wide clock and message boxes through which the plain C++
// layers reach the world. The defaults (the system clock, messages on
// standard error) are in DelphiRtl.cpp; the window program installs Qt's
// message boxes (platform/), tests a virtual clock and recorded messages.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;  // days since 30 Dec 1899, fraction = time of day

// Millisecond tick counter and wall clock.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t TickCount64() = 0;
  uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }
  virtual TDateTime Now() = 0;  // local date and time
};

// Modal message boxes of the plain subsystems.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void ShowMessage(const std::string& text) = 0;  // information, OK button
  virtual void ShowError(const std::string& text) = 0;    // error, OK button
};

// The process-wide clock and message boxes. Defaults: the system clock and
// messages written to standard error. The program and tests install their own.
IClock& Clock();
IMessageBox& Messages();
void SetClock(IClock* clock);             // nullptr restores the default
void SetMessages(IMessageBox* messages);  // nullptr restores the default

// Installs a clock or message box for a scope (tests).
class TScopedClock {
 public:
  explicit TScopedClock(IClock* c) { SetClock(c); }
  ~TScopedClock() { SetClock(nullptr); }
  TScopedClock(const TScopedClock&) = delete;
  TScopedClock& operator=(const TScopedClock&) = delete;
};
class TScopedMessages {
 public:
  explicit TScopedMessages(IMessageBox* m) { SetMessages(m); }
  ~TScopedMessages() { SetMessages(nullptr); }
  TScopedMessages(const TScopedMessages&) = delete;
  TScopedMessages& operator=(const TScopedMessages&) = delete;
};
