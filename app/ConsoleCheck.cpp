/*
 * Runs the logger check from the command line and prints it as text. RunConsoleCheck tests the
 * download target, settles the terms of use, then joins a TCheckController to a TConsoleView,
 * which prints what the controller shows, and to a TConsoleRun, which polls the controller on a
 * timer and steps through connecting, findings, clock set and download. When the port is to be
 * found, ProbePort first tries the ports with short-lived controllers of their own. A stop signal
 * only sets a flag that the timer steps read, so the link is closed in order. The exit code joins
 * the controller's findings with whether the run was cut short.
 */
#include "ConsoleCheck.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "CheckReport.h"
#include "ComPorts.h"
#include "Controller.h"
#include "DelphiRtl.h"
#include "IniFile.h"
#include "LfzFile.h"
#include "QtPortSources.h"
#include "QtSerialPort.h"
#include "ReportWriter.h"
#include "SettingsKeys.h"
#include "SettingsPath.h"
#include "uTerms.h"

namespace {

// How long the console waits for each step before it gives up on it. The
// link engine's own retry limits normally end a dead link sooner.
constexpr uint64_t kConnectBoundMs = 120000;
// Covers the first clock reply, a final clock verdict and the first live reading together.
constexpr uint64_t kFindingsBoundMs = 30000;
constexpr uint64_t kClockWatchBoundMs = 60000;
// Counted from the last reply and not from the start, so a long download that keeps moving is not
// cut off.
constexpr uint64_t kDownloadSilenceBoundMs = 120000;

const char* const kAgreeAnswer = "I agree";

// Ctrl-C or a termination request: the run disconnects in order (which ends
// a download and puts the logger's sampling back) before it exits. A second
// signal ends the program at once.
volatile std::sig_atomic_t gStopRequested = 0;
// Does no more than set the flag and restore the default action, since very little is allowed
// inside a signal handler. The timer steps do the real work.
extern "C" void RequestStop(int sig) {
  gStopRequested = 1;
  std::signal(sig, SIG_DFL);
}

// "COM5" (any letter case) -> 5.
bool ParseComName(const std::string& text, int& n) {
  // At least one character must follow "COM". "com12" gives 12, while "COM" and "COM0" are
  // refused; n is written only on success.
  if (text.size() < 4 || rtl::UpperCase(text.substr(0, 3)) != "COM") return false;
  int value = 0;
  if (!comports_detail::ParseDecimal(text.substr(3), kMaxComNumber, value) || value < 1)
    return false;
  n = value;
  return true;
}

}  // namespace

// Makes text fit to print on a terminal: undecodable bytes and control or format characters become
// '?', so that text from a device cannot steer the terminal.
std::string ConsoleSafeText(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    uint32_t cp = 0;
    if (!rtl::DecodeUtf8(text, i, cp)) {
      safe += '?';
      // Steps past the bad byte; without this the loop could stay on it for good.
      ++i;
    } else if (rtl::IsControlOrFormatChar(cp)) {
      safe += '?';
    } else {
      // Copies the character's own bytes, from start to where the decoder left i, so multi-byte
      // letters come through whole.
      safe.append(text, start, i - start);
    }
  }
  return safe;
}

// Giving up outranks the findings: a run that was cut short is not a pass, even when no check has
// failed.
int ConsoleExitCode(const TCheckFindings& findings, bool gaveUp) {
  return EveryCheckThatRanPassed(findings) && !gaveUp ? kExitAllPassed : kExitFailed;
}

// Compares whole sentences or their beginnings, so a status whose wording changes falls through
// and is shown as it is. An empty result means that nothing is printed.
std::string ConsoleStatusText(const std::string& status) {
  // The window's ways (buttons, the port box) in the console's.
  if (status == "Connect the logger to the PC, switch it on, choose the port and press Connect.")
    return std::string();  // the command line chose the port, and the check starts at once
  if (status == "No serial port selected. Plug in your USB-to-serial adapter and press Refresh.")
    return "No serial port selected. Plug in your USB-to-serial adapter and name its port with "
           "--check COMn.";
  // The console tries the other ports in one go.
  const size_t others = status.find(", or try another port (");
  // Everything from ", or try another port (" onwards is replaced. "No logger found. Check the
  // lead, or try another port (COM3)." ends as "Check the lead, or try every port with --check
  // auto."
  if (status.rfind("No logger found.", 0) == 0 && others != std::string::npos)
    return status.substr(0, others) + ", or try every port with --check auto.";
  return status;
}

std::string ConsoleTermsText() {
  // The closing paragraph tells the window's user which button to click; the
  // console's prompt that follows says what to type instead.
  std::string text = TermsText();
  const size_t last = text.rfind("\n\n");
  // The last paragraph goes only if it speaks of clicking; otherwise the terms are shown complete.
  if (last != std::string::npos && text.find("Click", last) != std::string::npos) text.erase(last);
  return text;
}

// --- Arguments -------------------------------------------------------------------

std::string ConsoleUsage() {
  // Keep this in step with ParseConsoleArgs and with the exit codes that RunConsoleCheck returns.
  return "Usage: zarn-logger-check --check COMn|auto [--set-clock] [--download FILE]\n"
         "                         [--report FILE] [--port COMn=PATH]... [--accept-terms]\n"
         "       zarn-logger-check --version [--port COMn=PATH]...   (version and serial ports)\n"
         "       zarn-logger-check [--port COMn=PATH]... [--simulator COMn=PATH]   (the window)\n"
         "\n"
         "  --check COMn       check the logger on port COMn: connection, clock, live readings\n"
         "  --check auto       look for the logger on each port in turn (the port used last\n"
         "                     first) and check the first where a Zarn 3000 / 5000 answers\n"
         "  --set-clock        also set the logger clock to this PC's time and watch it\n"
         "  --download FILE    also download the stored records and save them locked to FILE\n"
         "  --report FILE      at the end, save a report of the check to FILE (PDF for .pdf,\n"
         "                     otherwise plain text)\n"
         "  --port COMn=PATH   give port COMn the device PATH (for example a pseudo-terminal)\n"
         "  --simulator COMn=PATH  (the window) as --port, for the simulated logger: listed\n"
         "                     as such and chosen at start\n"
         "  --accept-terms     accept the terms of use without being asked\n"
         "\n"
         "Exit status: 0 when every check that ran passed, 1 when one FAILED or did not\n"
         "finish, 2 when it could not run (bad arguments, no such port, no port answered,\n"
         "terms not accepted).\n";
}

// Returns an empty string on success and otherwise the message to show. The result is built in a
// local copy, so the caller's options stay untouched when an argument is refused.
std::string ParseConsoleArgs(const std::vector<std::string>& args, TConsoleOptions& options) {
  TConsoleOptions o;
  bool wantsCheckOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // Splits at the first '=' only: "--port=COM5=/dev/x" gives the name "--port" and the value
    // "COM5=/dev/x".
    const size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Takes the part after '=', or else the next argument. Moving i on keeps the main loop from
    // reading that argument as an option.
    const auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "--check") {
      if (!takeValue()) return "--check needs a port, such as --check COM3, or auto.";
      // Both fields are set afresh each time, so the last --check given decides between a search
      // and a fixed port.
      o.findPort = rtl::UpperCase(value) == "AUTO";
      o.comNumber = 0;
      if (!o.findPort && !ParseComName(value, o.comNumber))
        return "Not a port name: " + value + " (use COM1 to COM255, or auto).";
      o.check = true;
    } else if (name == "--set-clock" && !hasValue) {
      // Options without a value require !hasValue, so "--set-clock=yes" ends up as an unknown
      // option.
      o.setClock = wantsCheckOnly = true;
    } else if (name == "--download") {
      if (!takeValue() || value.empty()) return "--download needs a file name.";
      o.downloadFile = value;
      wantsCheckOnly = true;
    } else if (name == "--report") {
      if (!takeValue() || value.empty()) return "--report needs a file name.";
      o.reportFile = value;
      wantsCheckOnly = true;
    } else if (name == "--accept-terms" && !hasValue) {
      o.acceptTerms = wantsCheckOnly = true;
    } else if (name == "--port") {
      if (!takeValue()) return "--port needs COMn=PATH.";
      int n = 0;
      std::string path;
      if (!ParsePortOverride(value, n, path)) return "Not a port override: " + value + ".";
      o.portOverrides.emplace_back(n, path);
    } else {
      // Uses args[i] and not name, so the message shows the option as typed, with any "=value"
      // part.
      return "Unknown option: " + args[i] + ".";
    }
  }
  // Tested after the loop, so that these options may also stand before --check.
  if (wantsCheckOnly && !o.check)
    return "--set-clock, --download, --report and --accept-terms need --check COMn (or auto).";
  if (!o.reportFile.empty() && !o.downloadFile.empty()) {
    // The report written last must not replace the data it reports on.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path report = fs::absolute(fs::u8path(o.reportFile), ec).lexically_normal();
    const fs::path data = fs::absolute(fs::u8path(o.downloadFile), ec).lexically_normal();
    // The normalised paths catch spellings such as "a/../x.pdf" and "x.pdf". equivalent() adds
    // links to one existing file; with ec it returns false for missing files and does not throw.
    if (report == data || fs::equivalent(report, data, ec))
      return "--report and --download need different files.";
  }
  options = o;
  return std::string();
}

// Arguments that do not parse count as not needing graphics, since only an error message follows
// from them.
bool ConsoleNeedsGraphics(const std::vector<std::string>& args) {
  TConsoleOptions o;
  return ParseConsoleArgs(args, o).empty() && IsPdfReportName(o.reportFile);
}

// --- The view --------------------------------------------------------------------

TConsoleView::TConsoleView(std::FILE* out, bool terminal) : FOut(out), FTerminal(terminal) {
  // The grid's fixed texts, as the window sets them when it is created.
  const char* header[kLiveCols] = {"", "Amps", "kW", "kVAr", "kVA", "Power factor"};
  // Cells are [col][row]: the header fills row 0 across the columns. The loop below starts at row
  // 1 because the corner is already set.
  for (int c = 0; c < kLiveCols; ++c)
    FCells[c][0] = header[c];
  const char* rows[kLiveRows] = {"", "L1", "L2", "L3", "Total"};
  for (int r = 1; r < kLiveRows; ++r)
    FCells[0][r] = rows[r];
}

void TConsoleView::Print(const std::string& line) {
  PrintLines({line});
}

// Ends an open progress line first, or the text would be added to it. The flush makes the lines
// appear at once, also through a pipe.
void TConsoleView::PrintLines(const std::vector<std::string>& lines) {
  EndProgressLine();
  // Each line on its own: a line break inside one is text from outside.
  for (const std::string& line : lines) {
    std::fputs(ConsoleSafeText(line).c_str(), FOut);
    std::fputc('\n', FOut);
  }
  std::fflush(FOut);
}

void TConsoleView::EndProgressLine() {
  if (!FProgressOpen) return;
  std::fputc('\n', FOut);
  FProgressOpen = false;
  // The next progress text starts on a fresh line, so there is no older text left to blank out.
  FProgressWidth = 0;
}

void TConsoleView::PrintNote(const std::string& text) {
  Print("Note: " + text);
}

// Stores every label but prints only the status and the download progress. PrintLoggerDetails and
// PrintLiveTable read the others back later.
void TConsoleView::SetLabel(TCheckLabel label, const std::string& text) {
  FLabels[label] = text;
  switch (label) {
    case TCheckLabel::lblStatus: {
      const std::string shown = ConsoleStatusText(text);
      if (!shown.empty()) Print("Status: " + shown);
      break;
    }
    case TCheckLabel::lblLiveInfo:
      // Step waits for this count to pass zero before it prints the live table.
      if (!text.empty()) ++FLiveReadings;
      break;
    case TCheckLabel::lblDownload:
      // Other download texts, such as the outcome, are stored above but not printed here.
      if (text.rfind("Received ", 0) != 0) break;
      // The text carries the percentage and, once known, the time left.
      if (FTerminal) {
        // One line, rewritten in place; blanks clear what is left of a longer
        // old text.
        const std::string shown = ConsoleSafeText(text);
        // An old text of 60 bytes and a new one of 52 give 8 blanks. The comparison is needed
        // because the unsigned difference would wrap when the new text is longer.
        const size_t clear = FProgressWidth > shown.size() ? FProgressWidth - shown.size() : 0;
        std::fprintf(FOut, "\r%s%s", shown.c_str(), std::string(clear, ' ').c_str());
        std::fflush(FOut);
        FProgressWidth = shown.size();
        FProgressOpen = true;
      } else if (FPercent / 10 != FProgressPrinted) {
        // In a file or pipe one line per ten percent is enough: 37 and 39 both give 3 and print
        // once, 40 gives 4 and prints again. The percentage is the one last passed to SetProgress.
        FProgressPrinted = FPercent / 10;
        Print(text);
      }
      break;
    default:
      break;
  }
}

std::string TConsoleView::Label(TCheckLabel label) const {
  // Looks up without inserting; a label that was never set reads as empty.
  auto it = FLabels.find(label);
  return it == FLabels.end() ? std::string() : it->second;
}

// Nothing is coloured here; the verdict's words are printed with the logger details.
void TConsoleView::SetVerdictColour(TColour) {}

void TConsoleView::SetLiveCell(int col, int row, const std::string& text) {
  if (col >= 0 && col < kLiveCols && row >= 0 && row < kLiveRows) FCells[col][row] = text;
}

void TConsoleView::SetProgress(int percent) {
  FPercent = percent;
}

void TConsoleView::AddResultLine(const std::string& line) {
  Print(line);
}

void TConsoleView::SetControlEnabled(TCheckControl, bool) {}
void TConsoleView::SetConnectCaption(const std::string&) {}

void TConsoleView::SetPortList(const TPortList& entries, int selected) {
  FPorts = entries;
  FSelected = selected;
}

std::string TConsoleView::SelectedPortText() {
  // A selection of -1, or one past the end of the list, reads as no port chosen.
  return FSelected >= 0 && FSelected < static_cast<int>(FPorts.size()) ? FPorts[FSelected]
                                                                       : std::string();
}

// Goes by the opening words of the question, so other questions, or a reworded one, are answered
// no. AfterFindings sets allowClockSet just before the clock set is started.
bool TConsoleView::Confirm(const std::string& question) {
  // The command line asked for the clock set beforehand; nothing else is
  // agreed to on the user's behalf.
  if (question.rfind("Set the logger clock", 0) == 0) return allowClockSet;
  return false;
}

bool TConsoleView::ChooseSaveFile(const TSaveDialogOptions&, std::string& fileName) {
  // An empty saveFile acts like a cancelled dialog.
  if (saveFile.empty()) return false;
  fileName = saveFile;
  return true;
}

void TConsoleView::ProcessPendingEvents() {
  // Nothing can click here, but keep to the rule of every view.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TConsoleView::Sleep(unsigned ms) {
  QThread::msleep(ms);
}

std::string TConsoleView::DocumentsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

void TConsoleView::PrintLiveTable() {
  std::vector<std::string> table = {"Live readings"};
  for (int r = 0; r < kLiveRows; ++r) {
    char line[160];
    // Five padded columns, with the power factor last and unpadded. snprintf cuts a line that
    // would not fit the buffer, so long cell texts cannot overrun it.
    std::snprintf(line, sizeof line, "  %-6s %10s %10s %10s %10s  %s", FCells[0][r].c_str(),
                  FCells[1][r].c_str(), FCells[2][r].c_str(), FCells[3][r].c_str(),
                  FCells[4][r].c_str(), FCells[5][r].c_str());
    std::string s = line;
    // Drops trailing blanks. For a line of blanks alone npos + 1 becomes 0 and the line ends up
    // empty.
    s.erase(s.find_last_not_of(' ') + 1);
    table.push_back(s);
  }
  table.push_back("  " + Label(TCheckLabel::lblLiveInfo));
  PrintLines(table);
}

void TConsoleView::PrintLoggerDetails() {
  const std::pair<const char*, TCheckLabel> rows[] = {
      {"Model", TCheckLabel::lblModel},
      {"Serial number", TCheckLabel::lblSerial},
      {"Logger software", TCheckLabel::lblSoftware},
      {"Records stored", TCheckLabel::lblReadings},
      {"Memory used", TCheckLabel::lblMemory},
      {"Status", TCheckLabel::lblLogging},
      {"Survey name", TCheckLabel::lblSurvey},
      {"Logging interval", TCheckLabel::lblInterval},
  };
  std::vector<std::string> text = {"Logger"};
  for (const auto& [caption, label] : rows) {
    char line[64];
    // Pads the caption to 18 places after two blanks, so that all the values start in the same
    // column.
    std::snprintf(line, sizeof line, "  %-18s", caption);
    text.push_back(line + Label(label));
  }
  text.push_back("Clock");
  const std::pair<const char*, TCheckLabel> clockRows[] = {
      {"Logger time", TCheckLabel::lblLoggerTime},
      {"PC time", TCheckLabel::lblPCTime},
      {"Difference", TCheckLabel::lblDiff},
  };
  for (const auto& [caption, label] : clockRows) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-18s", caption);
    text.push_back(line + Label(label));
  }
  text.push_back("  " + Label(TCheckLabel::lblVerdict));
  // Sent as one block, so the lines stay together and are flushed once.
  PrintLines(text);
}

// --- The run ---------------------------------------------------------------------

namespace {

// The view of a search on one port while looking for the logger: it shows
// nothing, and its port is fixed.
class TProbeView : public TBlankCheckView {
 public:
  explicit TProbeView(std::string item) : FItem(std::move(item)) {}
  // The controller asks the view for its port, so a fixed answer is all that ties the search to
  // this one port.
  std::string SelectedPortText() override { return FItem; }
  void ProcessPendingEvents() override {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void Sleep(unsigned ms) override { QThread::msleep(ms); }

 private:
  std::string FItem;
};

// What a port said to the normal search.
struct TProbeResult {
  // paNone is also the result when the time limit runs out, since the poll leaves the default in
  // place then.
  enum TAnswer { paLogger, paNone, paUnsupported, paNotOpened, paStopped } answer = paNone;
  uint16_t model = 0;
  std::string status;  // the search's last status
};

// Runs the normal search on one port with a controller of its own, so that
// the ports that do not answer leave no finding in the check itself. It stops
// as soon as a Zarn 3000 / 5000 has named itself.
TProbeResult ProbePort(const std::string& item, const SerialPortFactory& makePort,
                       IPortSources& sources, const std::string& settingsFile) {
  // Declared before the controller, and so destroyed after it, because the controller works on
  // this view.
  TProbeView view(item);
  TCheckController probe(view, makePort, sources, settingsFile);
  TProbeResult result;
  probe.btnConnectClick();
  // Still disconnected right after the click means that the port did not open; the status text
  // says why.
  if (probe.State() == lsDisconnected) {
    result.answer = TProbeResult::paNotOpened;
    result.status = probe.StatusText();
    return result;
  }
  constexpr uint64_t kProbeBoundMs = 60000;  // the link's own retries end it far sooner
  const uint64_t start = Clock().TickCount64();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(static_cast<int>(TCheckController::kPollIntervalMs));
  QObject::connect(&poll, &QTimer::timeout, [&] {
    probe.tmrPollTimer();
    // The findings are looked at only when the controller is not busy; the next tick tries again.
    if (probe.Busy()) return;
    bool over = true;
    // The order matters: a logger that has named itself wins even if the link has just ended or a
    // stop was requested. Step deals with the stop request afterwards.
    if (probe.Findings().logger.boxInfo) {
      result.answer = TProbeResult::paLogger;
      result.model = probe.Findings().logger.model;
    } else if (probe.State() == lsDisconnected) {
      result.model = probe.Findings().connection.unsupportedModel;
      result.answer = result.model != 0 ? TProbeResult::paUnsupported : TProbeResult::paNone;
    } else if (gStopRequested) {
      result.answer = TProbeResult::paStopped;
    } else {
      over = Clock().TickCount64() - start > kProbeBoundMs;
    }
    if (over) {
      poll.stop();
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  // Read before the disconnect, which may change the status. The disconnect then frees the port,
  // so the next controller can open it.
  result.status = probe.StatusText();
  probe.DisconnectLogger();
  return result;
}

class TConsoleRun {
 public:
  // Options, view, controller and sources are held by reference and must outlive the run. The port
  // factory and the settings file name are its own copies.
  TConsoleRun(const TConsoleOptions& options, TConsoleView& view, TCheckController& ctl,
              SerialPortFactory makePort, IPortSources& sources, std::string settingsFile)
      : FOptions(options),
        FView(view),
        FCtl(ctl),
        FMakePort(std::move(makePort)),
        FSources(sources),
        FSettingsFile(std::move(settingsFile)) {}

  int Exec() {
    // Must come first: the port list and the selection used next are those the controller hands to
    // the view.
    FCtl.FormCreate();
    const int index =
        FOptions.findPort ? FindLogger() : FindPortItem(FView.Ports(), FOptions.comNumber);
    // A failed search has already printed its own note, so only a port given by number is
    // explained here.
    if (index < 0) {
      if (!FOptions.findPort)
        FView.PrintNote("COM" + std::to_string(FOptions.comNumber) +
                        " is not a serial port of this PC. Give a device with --port COMn=PATH.");
      return kExitCouldNotRun;
    }
    FView.SelectPort(index);
    FCtl.btnConnectClick();
    if (FCtl.State() == lsDisconnected) return kExitCouldNotRun;  // the port did not open

    FPhase = phConnecting;
    FPhaseStart = Clock().TickCount64();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(static_cast<int>(TCheckController::kPollIntervalMs));
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Polls first and steps second, so each step judges the newest state.
      FCtl.tmrPollTimer();
      if (Step()) {
        poll.stop();
        loop.quit();
      }
    });
    poll.start();
    loop.exec();
    // A run that finished or lost its link is already disconnected; this covers any other way out
    // of the loop.
    if (FCtl.State() != lsDisconnected) FCtl.DisconnectLogger();
    return ConsoleExitCode(FCtl.Findings(), FIncomplete);
  }

 private:
  // The phases run in this order, but the clock set and the download are entered only when asked
  // for. phDone makes Step disconnect.
  enum TPhase { phConnecting, phFindings, phSetClock, phDownload, phDone };

  // --check auto: the normal search on each port in turn, the port used
  // last first. The index of the first port where a Zarn 3000 / 5000
  // answered, or -1 when none did (said in a note).
  int FindLogger() {
    const TPortList& ports = FView.Ports();
    if (ports.empty()) {
      FView.PrintNote(
          "This PC has no serial ports to try. Plug in your USB-to-serial adapter, or give a "
          "device with --port COMn=PATH.");
      return -1;
    }
    // The controller has chosen the port used last, where it is still there.
    const int first = std::max(FView.SelectedIndex(), 0);
    // With four ports and the third selected, the order is 2, 0, 1, 3. Without a selection it
    // starts at 0.
    std::vector<int> order = {first};
    for (int i = 0; i < static_cast<int>(ports.size()); ++i)
      if (i != first) order.push_back(i);
    // Read before the searches, which store their own ports. 0 means that nothing is remembered,
    // and then nothing is written back below.
    const int remembered =
        TIniFile(FSettingsFile).FileExists() ? settings::ReadCommsPort(FSettingsFile) : 0;
    std::string names;
    for (int i : order)
      names += (names.empty() ? "" : ", ") + PortName(ports[i]);
    // The selection may be another port if the remembered one has gone, so the numbers are
    // compared before the note says "used last".
    const bool usedLast = remembered != 0 && PortNumberOfItem(ports[first]) == remembered;
    // names starts with the first port's name, so the substr continues the list after it: "COM5
    // (used last), COM3, COM4".
    FView.PrintNote("Looking for a Zarn 3000 / 5000 on each port in turn: " +
                    (usedLast ? PortName(ports[first]) + " (used last)" +
                                    names.substr(PortName(ports[first]).size())
                              : names) +
                    ".");
    for (int i : order) {
      const std::string name = PortName(ports[i]);
      const TProbeResult r = ProbePort(ports[i], FMakePort, FSources, FSettingsFile);
      switch (r.answer) {
        case TProbeResult::paLogger:
          FView.PrintNote(name + ": a Zarn " + std::to_string(r.model) +
                          " answered. Checking the logger on " + name + ".");
          // Ends the search without restoring the remembered port, since the check goes on with
          // this one.
          return i;
        case TProbeResult::paNone:
          FView.PrintNote(name + ": no logger answered.");
          break;
        case TProbeResult::paUnsupported:
          FView.PrintNote(name + ": a logger answered, but model " + std::to_string(r.model) +
                          " is not supported.");
          break;
        case TProbeResult::paNotOpened:
          FView.PrintNote(name + ": " + r.status);
          break;
        case TProbeResult::paStopped:
          FView.PrintNote("Stopped on request.");
          return -1;
      }
    }
    // The searches remembered each port they opened; the one used last
    // stays the one to try first.
    if (remembered != 0) {
      // Restoring the port is a convenience; a settings file that cannot be written must not hide
      // the result of the search.
      try {
        settings::WriteCommsPort(FSettingsFile, remembered);
      } catch (const std::exception&) {
      }
    }
    FView.PrintNote("No Zarn 3000 / 5000 answered on any port (" + names +
                    "). Check the power and the serial lead.");
    return -1;
  }
  static std::string PortName(const std::string& item) {
    return "COM" + std::to_string(PortNumberOfItem(item));
  }

  uint64_t InPhase() const { return Clock().TickCount64() - FPhaseStart; }
  // Restarts the phase clock, so each time limit counts from the start of its own phase.
  void Enter(TPhase phase) {
    FPhase = phase;
    FPhaseStart = Clock().TickCount64();
  }
  // Does not disconnect by itself: it sets phDone, and the end of Step closes the link in the same
  // tick.
  void GiveUp(const std::string& what) {
    FView.PrintNote(what);
    FIncomplete = true;
    Enter(phDone);
  }
  // After the findings: the clock set, then the download, when asked.
  void AfterFindings() {
    if (FOptions.setClock) {
      // Must be set before the click, because the controller's question to Confirm is answered
      // from this flag.
      FView.allowClockSet = true;
      FCtl.btnSetClockClick();
      Enter(phSetClock);
    } else {
      StartDownloadOrFinish();
    }
  }
  void StartDownloadOrFinish() {
    // The clock watch may have ended with the link gone, so the connection is checked again before
    // a download.
    if (FOptions.downloadFile.empty() || FCtl.State() != lsConnected) {
      Enter(phDone);
      return;
    }
    FCtl.btnDownloadClick();
    // No readings, or the start failed: the results log says so.
    Enter(FCtl.State() == lsDownloading ? phDownload : phDone);
  }

  // One step after each poll tick; true when the run is over.
  bool Step() {
    // While the controller is busy nothing is judged, not even a stop request; the flag stays set
    // for a later tick.
    if (FCtl.Busy()) return false;
    if (gStopRequested && FPhase != phDone) {
      // Cleared because it is now being handled. The code below then finds phDone and disconnects.
      gStopRequested = 0;
      GiveUp("Stopped on request; disconnecting from the logger.");
    }
    if (FCtl.State() == lsDisconnected) {
      // The link ended by itself: no logger, or contact lost. A no-logger
      // report says FAILED; a lost contact leaves the check unfinished.
      if (FPhase != phDone) FIncomplete = true;
      // The link is already down, so there is nothing to disconnect.
      return true;
    }
    switch (FPhase) {
      case phConnecting:
        if (FCtl.State() == lsConnected)
          Enter(phFindings);
        else if (InPhase() > kConnectBoundMs)
          GiveUp("The logger did not finish connecting within " +
                 std::to_string(kConnectBoundMs / 1000) + " seconds.");
        break;
      case phFindings:
        // The clock's verdict is final once it was seen to move or watched
        // long enough to tell that it does not: a stopped clock must not pass.
        if (FCtl.ClockReported() && FCtl.Findings().clock.verdictFinal &&
            FView.LiveReadingsShown() > 0) {
          FView.PrintLoggerDetails();
          FView.PrintLiveTable();
          AfterFindings();
        } else if (InPhase() > kFindingsBoundMs) {
          FView.PrintNote(
              std::string(!FCtl.ClockReported() ? "No clock reply" : "No live reading") +
              " arrived within " + std::to_string(kFindingsBoundMs / 1000) + " seconds.");
          // The run goes on to the clock set and the download, but this flag keeps it from
          // counting as passed.
          FIncomplete = true;
          FView.PrintLoggerDetails();
          AfterFindings();
        }
        break;
      case phSetClock:
        // The watch has ended, confirmed or not. The download follows in either case, and the
        // findings decide the exit code.
        if (!FCtl.ClockWatchRunning())
          StartDownloadOrFinish();
        else if (InPhase() > kClockWatchBoundMs)
          GiveUp("The clock set was not confirmed within " +
                 std::to_string(kClockWatchBoundMs / 1000) + " seconds.");
        break;
      case phDownload:
        if (FCtl.State() == lsConnected)
          Enter(phDone);  // saved, or not: the results log says which
        else if (Clock().TickCount64() - FCtl.LastReplyTick() > kDownloadSilenceBoundMs)
          GiveUp("The download made no progress for " +
                 std::to_string(kDownloadSilenceBoundMs / 1000) + " seconds.");
        break;
      case phDone:
        break;
    }
    // Tested after the switch, so a phase that has just ended the run disconnects in this tick and
    // not the next.
    if (FPhase == phDone) {
      FCtl.btnConnectClick();  // disconnect
      return true;
    }
    return false;
  }

  const TConsoleOptions& FOptions;
  TConsoleView& FView;
  TCheckController& FCtl;
  SerialPortFactory FMakePort;
  IPortSources& FSources;
  std::string FSettingsFile;
  TPhase FPhase = phConnecting;
  uint64_t FPhaseStart = 0;
  // Passed to ConsoleExitCode as gaveUp; once set it is not cleared again.
  bool FIncomplete = false;
};

// Decides how TConsoleView shows progress: one line rewritten in place on a terminal, separate
// lines elsewhere.
bool IsTerminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

void ApplyPortOverrides(const TConsoleOptions& options, const std::string& settingsFile) {
  // The settings file's [Ports] first, so that the command line wins.
  SetComPortOverrides(settings::ReadPortOverrides(settingsFile));
  for (const auto& [n, path] : options.portOverrides)
    SetComPortOverride(n, path);
}

}  // namespace

// Returns an empty string when the target can be used. It is called before the check starts, so a
// bad path is reported at once and not after a long download.
std::string DownloadTargetProblem(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Made absolute so that a bare file name also has a parent folder to test. The calls with ec
  // report failure through their result and do not throw.
  const fs::path target = fs::absolute(fs::u8path(file), ec).lexically_normal();
  if (fs::is_directory(target, ec))
    return "Cannot save the download as \"" + target.u8string() +
           "\": it is a folder. Give a file name in it.";
  const fs::path folder = target.parent_path();
  const std::string named = "Cannot save the download in \"" + folder.u8string() + "\": ";
  if (!fs::exists(folder, ec)) return named + "the folder does not exist.";
  if (!fs::is_directory(folder, ec)) return named + "it is not a folder.";
  // Only trying tells: permissions, a read-only disk, a full quota.
  QTemporaryFile probe(QString::fromStdString((folder / ".zarn-check-XXXXXX").u8string()));
  // Creates a real file in the folder; QTemporaryFile removes it again when probe goes out of
  // scope.
  if (!probe.open())
    return named + "it cannot be written (" + probe.errorString().toStdString() + ").";
  return std::string();
}

int RunConsoleCheck(const TConsoleOptions& options, std::FILE* out, std::istream& in) {
  if (!options.downloadFile.empty()) {
    if (const std::string problem = DownloadTargetProblem(options.downloadFile); !problem.empty()) {
      std::fprintf(out, "%s\n", ConsoleSafeText(problem).c_str());
      return kExitCouldNotRun;
    }
  }
  const std::string settingsFile = SettingsFileName();
  // Needed before the ports are listed or opened, as the overrides decide which device a COM
  // number stands for.
  ApplyPortOverrides(options, settingsFile);

  const bool accepted = CheckTermsAccepted(settingsFile, [&]() -> bool {
    std::fprintf(out, "%s\n\n", ConsoleTermsText().c_str());
    if (options.acceptTerms) {
      std::fprintf(out, "The terms of use were accepted with --accept-terms.\n");
      return true;
    }
    std::fprintf(out,
                 "Type \"%s\" to accept these terms, anything else declines them: ", kAgreeAnswer);
    std::fflush(out);
    std::string answer;
    // Closed or empty input counts as declining, so an unattended run does not accept the terms by
    // accident.
    if (!std::getline(in, answer)) answer.clear();
    // Case and surrounding blanks are ignored: " i AGREE " accepts.
    return rtl::UpperCase(rtl::Trim(answer)) == rtl::UpperCase(kAgreeAnswer);
  });
  if (!accepted) {
    std::fprintf(out, "The terms of use were not accepted, so the check does not run.\n");
    return kExitCouldNotRun;
  }

  TConsoleView view(out, IsTerminal(out));
  if (!options.downloadFile.empty())
    view.saveFile =
        std::filesystem::absolute(std::filesystem::u8path(options.downloadFile)).u8string();
  TQtPortSources sources;
  // Makes a new port object on each call, so the searches and the check itself do not share one.
  const SerialPortFactory makePort = [] { return std::make_unique<TQtSerialPort>(); };
  TCheckController ctl(view, makePort, sources, settingsFile);
  ctl.SetFileHasher(Sha256OfFile);
  TConsoleRun run(options, view, ctl, makePort, sources, settingsFile);
  // Cleared before the handlers are installed, so a request left from an earlier run cannot stop
  // this one.
  gStopRequested = 0;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  int code = run.Exec();
  // With the default actions back, Ctrl-C during the saving of the report ends the program
  // directly.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  // Also done after a failed run or one that could not start, so that the report can say so.
  if (!options.reportFile.empty()) {
    const std::string reportFile =
        std::filesystem::absolute(std::filesystem::u8path(options.reportFile)).u8string();
    try {
      SaveReport(BuildCheckReport(ctl.Findings(), Now()), reportFile);
      view.PrintNote("Report saved to " + reportFile);
    } catch (const std::exception& e) {
      // The report was asked for: a run without it has not done its job.
      view.PrintNote(std::string("The report could not be saved: ") + e.what());
      // Only a pass is lowered; a code that already tells of a failure or of a run that could not
      // start is kept.
      if (code == kExitAllPassed) code = kExitFailed;
    }
  }
  return code;
}

int PrintVersionAndPorts(const TConsoleOptions& options, std::FILE* out, const char* version) {
  std::fprintf(out, "Zarn Logger Check %s%s\n", version,
               BuiltInKeyIsDevelopment() ? " (development key)" : "");
  // Applied first, so that the list shows the ports a check with the same options would see.
  ApplyPortOverrides(options, SettingsFileName());
  TQtPortSources sources;
  PrintPortList(out, sources);
  return kExitAllPassed;
}

// Returns false when there is no port to list; PrintVersionAndPorts does not treat that as a
// failure.
bool PrintPortList(std::FILE* out, IPortSources& sources) {
  TPortList ports;
  if (!ListSerialPorts(ports, sources)) {
    std::fprintf(out, "No serial ports found.\n");
    return false;
  }
  // Device captions are the devices' own text.
  for (const std::string& p : ports)
    std::fprintf(out, "%s\n", ConsoleSafeText(p).c_str());
  return true;
}
