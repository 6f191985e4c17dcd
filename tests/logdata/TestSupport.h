// Shared fixtures of the logged-data tests: a fixed clock, recorded message
// boxes, the decimal separator, and the column set of a full Zarn download.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DownloadColumns.h"
#include "LogClasses.h"

namespace testsupport {

class FixedClock : public IClock {
 public:
  TDateTime now = rtl::EncodeDateTime(2026, 3, 3, 14, 7, 0);
  uint64_t TickCount64() override { return 0; }
  TDateTime Now() override { return now; }
};

class RecordedMessages : public IMessageBox {
 public:
  std::vector<std::string> messages, errors;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
};

// Installs the clock and message boxes and a '.' decimal separator.
class LogDataTest : public ::testing::Test {
 protected:
  LogDataTest() : FScopedClock(&clock), FScopedMessages(&boxes) {
    rtl::Formats().decimalSeparator = '.';
  }
  ~LogDataTest() override { rtl::Formats().decimalSeparator = '.'; }

  FixedClock clock;
  RecordedMessages boxes;

 private:
  TScopedClock FScopedClock;
  TScopedMessages FScopedMessages;
};

inline TDateTime Day(int y, int m, int d) {
  return rtl::EncodeDate(y, m, d);
}
inline TDateTime At(int y, int m, int d, int h, int n, int s = 0) {
  return rtl::EncodeDateTime(y, m, d, h, n, s);
}

inline std::vector<std::string> Titles(const TLogData& data) {
  std::vector<std::string> t;
  for (int i = 0; i < data.ColCount(); ++i)
    t.push_back(data.GetCol(i)->Title());
  return t;
}

}  // namespace testsupport
