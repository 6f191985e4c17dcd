// Small helpers shared by the fuzz entry points.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "DelphiRtl.h"
#include "Environment.h"
#include "LogClasses.h"
#include "Streams.h"

namespace fuzzsupport {

// A broken invariant is a finding: report it and abort, so that the fuzzer
// keeps the input and the regression test fails on it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// Bad input ends in the program's own error, which the user is shown: it
// must say something, in whole UTF-8, on lines without control characters.
inline void CheckRefusal(const std::exception& e) {
  const std::string message = e.what();
  if (message.find_first_not_of(" \t\r\n") == std::string::npos)
    Fail("bad input was refused without a message");
  for (size_t i = 0; i < message.size();) {
    uint32_t cp = 0;
    if (!rtl::DecodeUtf8(message, i, cp)) Fail("a refusal's message is not whole UTF-8");
    if (cp != '\n' && rtl::IsControlOrFormatChar(cp))
      Fail("a refusal's message holds a control character");
  }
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

// What the program does with a survey it made (a download, an SDF file):
// write it as an Orvex stream and read that back. Both must succeed and the
// survey read back must hold the same rows and values.
inline void CheckSavesAndReadsBack(TLogData& data, int maxRows = 200) {
  if (data.RowCount() <= 0) return;  // "No Data to Save" is the writer's answer
  data.Columns().RemoveVirtuals();
  data.Columns().AddVirtuals();
  TMemoryStream stream;
  TLogData back;
  try {
    data.SaveToStream(stream);
    stream.SetPosition(0);
    back.LoadFromStream(stream);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Fail("a survey the program made does not save and read back");
  }
  if (back.RowCount() != data.RowCount() || back.ColCount() != data.ColCount())
    Fail("a survey read back has other rows or columns");
  const int rows = std::min(data.RowCount(), maxRows);
  for (int c = 0; c < data.ColCount(); ++c) {
    for (int r = 0; r < rows; ++r) {
      const double a = data.GetLDataFloat(c, r), b = back.GetLDataFloat(c, r);
      if (!(a == b || (std::isnan(a) && std::isnan(b))))
        Fail("a survey read back has other values");
      if (data.RowExists(r) != back.RowExists(r)) Fail("a survey read back has other rows");
    }
  }
}

}  // namespace fuzzsupport
