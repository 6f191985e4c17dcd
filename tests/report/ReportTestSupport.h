// What the report tests share: a view that does nothing, a session as the
// controller reports one, and the PDF tools of poppler.
#pragma once

#include <QGuiApplication>
#include <cstdio>
#include <string>

#include "CheckReport.h"

// Draws nothing; answers the save dialog with `saveFile` (empty: cancelled).
class TQuietView : public ICheckView {
 public:
  void SetLabel(TCheckLabel, const std::string&) override {}
  void SetVerdictColour(TColour) override {}
  void SetLiveCell(int, int, const std::string&) override {}
  void SetProgress(int) override {}
  void AddResultLine(const std::string&) override {}
  void SetControlEnabled(TCheckControl, bool) override {}
  void SetConnectCaption(const std::string&) override {}
  void SetPortList(const TPortList&, int) override {}
  std::string SelectedPortText() override { return port; }
  bool Confirm(const std::string&) override { return true; }
  bool ChooseSaveFile(const TSaveDialogOptions&, std::string& fileName) override {
    if (saveFile.empty()) return false;
    fileName = saveFile;
    return true;
  }
  void ProcessPendingEvents() override {}
  void Sleep(unsigned) override {}
  std::string DocumentsFolder() override { return "/home/user/Documents"; }

  std::string port = "COM3";
  std::string saveFile;
};

// A whole session as the controller tells its view: connect, logger details,
// clock, clock set, a live reading, a download saved to `saveFile`.
inline void PlayGoodSession(TCheckRecorder& rec, TQuietView& view, const std::string& saveFile) {
  using L = TCheckLabel;
  rec.SetConnectCaption("Disconnect");
  rec.SetLabel(L::lblModel, "5000");
  rec.SetLabel(L::lblSerial, "5000/123456");
  rec.SetLabel(L::lblSoftware, "2.07");
  rec.SetLabel(L::lblReadings, "120");
  rec.SetLabel(L::lblMemory, "1.5 %");
  rec.SetLabel(L::lblLogging, "Logging");
  rec.SetLabel(L::lblSurvey, "Site A");
  rec.SetLabel(L::lblInterval, "10 minute(s)");
  rec.AddResultLine(
      "10:15:02  Connected to a Zarn 5000, serial number 5000/123456, sampling every 2 s.");
  rec.SetLabel(L::lblLoggerTime, "31 Dec 2026  10:15:03");
  rec.SetLabel(L::lblDiff, "1 second fast");
  rec.SetLabel(L::lblVerdict, "The clock is correct");
  rec.AddResultLine("10:15:03  Clock on connection: The clock is correct (1 second fast).");
  const char* row1[] = {"10.00", "2.30", "0.10", "2.40", "0.96"};
  for (int c = 1; c <= 5; ++c) {
    rec.SetLiveCell(c, 1, row1[c - 1]);
    rec.SetLiveCell(c, 4, row1[c - 1]);
  }
  rec.SetLiveCell(0, 2, "L2");
  rec.SetLiveCell(0, 3, "L3");
  for (int c = 1; c <= 5; ++c) {
    rec.SetLiveCell(c, 2, "-");
    rec.SetLiveCell(c, 3, "-");
  }
  rec.SetLabel(L::lblLiveInfo,
               "Volts 240.0     Frequency 50.00 Hz     Reading taken 31 Dec 2026 10:15:04 (logger "
               "time)");
  rec.AddResultLine("10:15:06  Setting the logger clock, then watching it for a few seconds ...");
  rec.AddResultLine(
      "10:15:18  Clock set and confirmed. To test the clock battery: disconnect, switch the "
      "logger off for a few hours (overnight is better), then connect again.");
  rec.SetLabel(L::lblDownload, "Received 60 of 120 records");
  rec.SetLabel(L::lblDownload, "Received 120 of 120 records");
  view.saveFile = saveFile;
  std::string chosen;
  rec.ChooseSaveFile(TSaveDialogOptions{}, chosen);
  rec.AddResultLine(
      "10:16:00  Download worked: 120 periods of 10 minute(s), from 30 Dec 2026 "
      "14:00 to 31 Dec 2026 10:00.");
  rec.AddResultLine("10:16:00  Saved to " + chosen);
  rec.AddResultLine("10:16:00  Open this file in Lumexa Professional Plus to see the data.");
  rec.SetLabel(L::lblDownload,
               "120 periods of 10 minute(s), from 30 Dec 2026 14:00 to 31 Dec 2026 10:00");
}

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
