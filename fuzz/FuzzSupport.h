// Small helpers shared by the fuzz entry points.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "LogClasses.h"
#include "Platform.h"

namespace fuzzsupport {

// A broken invariant is a finding: report it and abort, so that the fuzzer
// keeps the input and the regression test fails on it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// Message boxes that show nothing, for the scope of one input.
class QuietMessages : public IMessageBox {
 public:
  QuietMessages() { SetMessages(this); }
  ~QuietMessages() override { SetMessages(nullptr); }
  QuietMessages(const QuietMessages&) = delete;
  QuietMessages& operator=(const QuietMessages&) = delete;
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string&) override {}
};

// Reads every cell of the first rows of a survey in every way the program
// reads them (floats, integers, text), virtual columns included, so that a
// layout that the reader accepted but cannot be walked shows up here.
inline void WalkSurvey(TLogData& data, int maxRows = 200) {
  const int rows = std::min(data.RowCount(), maxRows);
  for (int c = 0; c < data.ColCount(); ++c) {
    for (int r = 0; r < rows; ++r) {
      (void)data.GetLDataFloat(c, r);
      (void)data.GetLDataAsInteger(c, r);
      (void)data.GetLDataAsString(c, r);
    }
  }
  // The last row too: it may sit in a day far from the first.
  if (data.RowCount() > rows) {
    for (int c = 0; c < data.ColCount(); ++c)
      (void)data.GetLDataFloat(c, data.RowCount() - 1);
  }
  (void)data.DayCount();
  (void)data.ValidDayCount();
}

}  // namespace fuzzsupport
