// What the report tests share: a view that does nothing, a session as the
// controller reports one, and the PDF tools of poppler.
#pragma once

#include <QGuiApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "CheckReport.h"

// A text cut at its line breaks; a last line without one still counts.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Draws nothing; answers the save dialog with `saveFile` (empty: cancelled).
class TQuietView : public TBlankCheckView {
 public:
  std::string SelectedPortText() override { return port; }
  bool Confirm(const std::string&) override { return true; }
  bool ChooseSaveFile(const TSaveDialogOptions&, std::string& fileName) override {
    if (saveFile.empty()) return false;
    fileName = saveFile;
    return true;
  }
  std::string DocumentsFolder() override { return "/home/user/Documents"; }

  std::string port = "COM3";
  std::string saveFile;
};

// A whole session as the controller finds one: connect, logger details,
// clock, clock set, a live reading, a download saved to `saveFile` whose
// hash is `sha256`.
inline TCheckFindings GoodFindings(const std::string& saveFile, const std::string& sha256) {
  TCheckFindings f;
  f.connection.started = rtl::EncodeDate(2026, 12, 31) + (10 * 3600 + 15 * 60 + 1) / 86400.0;
  f.connection.port = "COM3";
  f.connection.attempts = 1;
  f.connection.connected = true;
  f.logger.boxInfo = true;
  f.logger.model = 5000;
  f.logger.serial = 123456;
  f.logger.versionMajor = 2;
  f.logger.versionMinor = 7;
  f.logger.status = true;
  f.logger.recordsStored = 120;
  f.logger.bitsUsed = 15;
  f.logger.memorySize = 1000;
  f.logger.logging = 1;
  f.logger.setup = true;
  f.logger.survey = "Site A";
  f.logger.periodSecs = 600;
  f.results.push_back(
      "10:15:02  Connected to a Zarn 5000, serial number 1234/56, sampling every 2 s.");

  const TDateTime loggerTime = rtl::EncodeDate(2026, 12, 31) + (10 * 3600 + 15 * 60 + 3) / 86400.0;
  f.clock.read = true;
  f.clock.loggerTime = DateTimeToLoggerTime(loggerTime);
  f.clock.pcTime = loggerTime - 1 / 86400.0;
  f.clock.diffSecs = 1;
  f.clock.reported = true;
  f.clock.reportedDiffSecs = 1;
  f.clock.verdictFinal = true;
  f.results.push_back("10:15:03  Clock on connection: The clock is correct (1 second fast).");

  f.live.received = true;
  const char* row1[] = {"10.00", "2.30", "0.10", "2.40", "0.96"};
  for (int c = 1; c <= 5; ++c) {
    f.live.grid[1][c] = row1[c - 1];
    f.live.grid[4][c] = row1[c - 1];
    f.live.grid[2][c] = "-";
    f.live.grid[3][c] = "-";
  }
  f.live.info =
      "Volts 240.0     Frequency 50.00 Hz     Reading taken 31 Dec 2026 10:15:04 (logger time)";

  f.clock.set = TClockSetOutcome::soConfirmed;
  f.clock.setText =
      "Clock set and confirmed. To test the clock battery: disconnect, switch the logger off for "
      "a few hours (overnight is better), then connect again.";
  f.results.push_back("10:15:06  Setting the logger clock, then watching it for a few seconds ...");
  f.results.push_back("10:15:18  " + f.clock.setText);

  f.download.attempts = 1;
  f.download.recordsAtStart = 120;
  f.download.framesReceived = 120;
  f.download.totalFrames = 120;
  f.download.outcome = TDownloadOutcome::doSaved;
  f.download.summary = "120 periods of 10 minute(s), from 30 Dec 2026 14:00 to 31 Dec 2026 10:00";
  f.download.savedFile = saveFile;
  f.download.sha256 = sha256;
  f.results.push_back("10:16:00  Download worked: " + f.download.summary + ".");
  f.results.push_back("10:16:00  Saved to " + saveFile);
  f.results.push_back("10:16:00  Open this file in Lumexa Professional Plus to see the data.");
  return f;
}

// SHA-256 of "abc", the bytes the report tests' data file holds.
constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The offscreen graphics the PDF writer needs.
inline void EnsureGuiApp() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "report_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

// Standard output of a command; `ok` false when it could not run or failed.
inline std::string RunCommand(const std::string& command, bool& ok) {
  std::string out;
  ok = false;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  ok = pclose(p) == 0;
  return out;
}

// Every run of white space as one blank, none at the ends.
inline std::string Squeezed(const std::string& text) {
  std::string s;
  bool blank = false;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      blank = true;
      continue;
    }
    if (blank && !s.empty()) s += ' ';
    blank = false;
    s += static_cast<char>(c);
  }
  return s;
}

// Single quotes for the shell.
inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
