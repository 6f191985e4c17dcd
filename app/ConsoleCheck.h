// The console front end: the same check controller as the window, driven
// from the command line through a view that prints what the window would
// show. It connects, waits for the clock verdict and a live reading, sets and
// watches the clock and downloads and saves when asked, then disconnects.
//
//   zarn-logger-check --check COMn|auto [--set-clock] [--download FILE]
//                     [--report FILE] [--port COMn=PATH]... [--accept-terms]
//
// With "auto" it first looks for the logger on each port in turn (the port
// used last first) and checks the first one where a Zarn 3000 / 5000 answers.
//
// Exit codes: 0 when every check that ran passed, 1 when one failed or did
// not finish, 2 when the check could not run (bad arguments, no such port, a
// port that will not open, no port answered, terms not accepted).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CheckFindings.h"
#include "CheckView.h"
#include "PortList.h"

struct TConsoleOptions {
  bool check = false;     // --check given; otherwise the version and the ports
  int comNumber = 0;      // 0 with findPort
  bool findPort = false;  // --check auto: try each port in turn
  bool setClock = false;
  std::string downloadFile;  // empty: no download
  std::string reportFile;    // empty: no report; a PDF for ".pdf", otherwise text
  bool acceptTerms = false;
  std::vector<std::pair<int, std::string>> portOverrides;  // --port, in order
};

// Reads the arguments (without the program name). Returns an empty string,
// or what is wrong with them.
std::string ParseConsoleArgs(const std::vector<std::string>& args, TConsoleOptions& options);
std::string ConsoleUsage();
// True when the arguments ask for a PDF report, which needs a QGuiApplication
// (the offscreen platform will do) for its fonts.
bool ConsoleNeedsGraphics(const std::vector<std::string>& args);

// A status text of the controller as the console says it: the window's ways
// (press Connect, Refresh) in the console's; empty when the console has
// nothing to say for it.
std::string ConsoleStatusText(const std::string& status);
// The terms of use as the console shows them, without the window's closing
// words about which button to click.
std::string ConsoleTermsText();

// Text from the logger or from files as the console may print it, one line:
// control characters (line breaks among them), format characters (direction
// overrides, invisible marks) and malformed UTF-8 become '?', so that a
// survey name can neither forge a results line, move the cursor nor send the
// terminal escape sequences.
std::string ConsoleSafeText(const std::string& text);

// Exit codes.
constexpr int kExitAllPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCouldNotRun = 2;

// The exit code of a check that ran, from its findings: 0 only when every
// check that ran passed and the console did not have to give up on one.
int ConsoleExitCode(const TCheckFindings& findings, bool gaveUp);

// Prints what the window would show: each status change and results line as
// it happens, the download's progress (on one updating line on a terminal),
// and on request the logger's details and the live readings as a table.
class TConsoleView : public ICheckView {
 public:
  TConsoleView(std::FILE* out, bool terminal);

  void SetLabel(TCheckLabel label, const std::string& text) override;
  void SetVerdictColour(TColour colour) override;
  void SetLiveCell(int col, int row, const std::string& text) override;
  void SetProgress(int percent) override;
  void AddResultLine(const std::string& line) override;
  void SetControlEnabled(TCheckControl control, bool enabled) override;
  void SetConnectCaption(const std::string& caption) override;
  void SetPortList(const TPortList& entries, int selected) override;
  std::string SelectedPortText() override;
  bool Confirm(const std::string& question) override;
  bool ChooseSaveFile(const TSaveDialogOptions& dialog, std::string& fileName) override;
  void ProcessPendingEvents() override;
  void Sleep(unsigned ms) override;
  std::string DocumentsFolder() override;

  // The console's answers to the dialogs.
  bool allowClockSet = false;
  std::string saveFile;  // the save dialog's answer; empty: cancelled

  const TPortList& Ports() const { return FPorts; }
  void SelectPort(int index) { FSelected = index; }
  int SelectedIndex() const { return FSelected; }

  int LiveReadingsShown() const { return FLiveReadings; }
  std::string Label(TCheckLabel label) const;

  // The live grid and its info line as a small table.
  void PrintLiveTable();
  // The logger's details and the clock, as the window's two groups show them.
  void PrintLoggerDetails();
  // A note of the console's own (not a results line).
  void PrintNote(const std::string& text);

 private:
  void Print(const std::string& line);
  void PrintLines(const std::vector<std::string>& lines);
  void EndProgressLine();

  std::FILE* FOut;
  bool FTerminal;
  std::map<TCheckLabel, std::string> FLabels;
  std::array<std::array<std::string, kLiveRows>, kLiveCols> FCells{};
  TPortList FPorts;
  int FSelected = -1;
  int FLiveReadings = 0;
  bool FProgressOpen = false;  // a progress line waits for its line break
  size_t FProgressWidth = 0;   // the length of the progress text on that line
  int FProgressPrinted = -1;   // last tenth of the way printed (not a terminal)
  int FPercent = 0;
};

// Empty when the download can be saved as `file`, otherwise why not, naming
// the folder: it does not exist, is not a folder, or cannot be written. The
// console asks before it connects, so that a download is never made for
// nothing.
std::string DownloadTargetProblem(const std::string& file);

// Runs the check described by `options` (options.check must be set) with the
// system's serial ports, settings file and terms; `in` answers the terms
// question. Needs a QCoreApplication. Returns the exit code.
int RunConsoleCheck(const TConsoleOptions& options, std::FILE* out, std::istream& in);

// Prints the version and the serial ports this PC has (with the settings
// file's and the options' port overrides).
int PrintVersionAndPorts(const TConsoleOptions& options, std::FILE* out, const char* version);

// Prints the serial ports `sources` give, one a line, or "No serial ports
// found."; false when there are none.
bool PrintPortList(std::FILE* out, IPortSources& sources);
