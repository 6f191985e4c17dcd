// What the check controller drives: the window's displays, buttons and
// dialogs, named as the window names them. The Qt window implements it; so do
// the console front end and the tests' recording view. Every call comes on the
// one thread that runs the controller.
#pragma once

#include <cstdint>
#include <string>

#include "PortList.h"

// The value labels of the window, and the status line.
enum class TCheckLabel {
  lblStatus,  // what the link is doing now (the controller writes it only on change)
  lblModel,
  lblSerial,
  lblSoftware,
  lblReadings,
  lblMemory,
  lblLogging,
  lblSurvey,
  lblInterval,
  lblLoggerTime,
  lblPCTime,
  lblDiff,
  lblVerdict,
  lblLiveInfo,
  lblDownload,
};

// The controls whose enabled state the controller sets.
enum class TCheckControl { cbPort, btnRefresh, btnConnect, btnSetClock, btnDownload, btnCancel };

struct TColour {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TColour& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const TColour& o) const { return !(*this == o); }
};
constexpr TColour kVerdictGreen{0, 128, 0};
constexpr TColour kVerdictAmber{192, 112, 0};
constexpr TColour kVerdictRed{255, 0, 0};
constexpr TColour kVerdictGrey{128, 128, 128};  // the clock is no longer being read

// How the save dialog is set up.
struct TSaveDialogOptions {
  std::string title;          // "Save the downloaded data"
  std::string filter;         // "Lumexa data (*.lfz)|*.lfz"
  std::string defaultExt;     // "lfz"
  std::string initialFolder;  // UTF-8
  std::string proposedName;   // file name only, UTF-8
  // Fixed for this dialog: asks before overwriting, hides read-only, the
  // folder must exist, resizable.
};

class ICheckView {
 public:
  // Live grid: 6 columns (0 row names, 1..5 values) and 5 rows (0 header).
  static constexpr int kLiveCols = 6;
  static constexpr int kLiveRows = 5;

  virtual ~ICheckView() = default;

  virtual void SetLabel(TCheckLabel label, const std::string& text) = 0;
  virtual void SetVerdictColour(TColour colour) = 0;
  virtual void SetLiveCell(int col, int row, const std::string& text) = 0;
  virtual void SetProgress(int percent) = 0;  // pbDownload, 0..100
  // Appends one line, already stamped with its time, to the results log.
  virtual void AddResultLine(const std::string& line) = 0;
  virtual void SetControlEnabled(TCheckControl control, bool enabled) = 0;
  virtual void SetConnectCaption(const std::string& caption) = 0;

  // The port box: replaces its entries and selects one (-1: none).
  virtual void SetPortList(const TPortList& entries, int selected) = 0;
  // The selected entry's text; empty when nothing is selected.
  virtual std::string SelectedPortText() = 0;

  // A modal Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& question) = 0;
  // The modal save dialog; true with the chosen file name (UTF-8), false
  // when cancelled. Its modal loop must block input to the window itself.
  virtual bool ChooseSaveFile(const TSaveDialogOptions& dialog, std::string& fileName) = 0;

  // Runs pending timer and serial events, but no user input: a click handled
  // here would re-enter Connect or Disconnect while the logger object is
  // being freed.
  virtual void ProcessPendingEvents() = 0;
  virtual void Sleep(unsigned ms) = 0;

  // The user's Documents folder (UTF-8, no trailing separator).
  virtual std::string DocumentsFolder() = 0;
};

// A view that shows nothing and says no to every question: the base of the
// views that only watch a run (the search on one port of `--check auto`, the
// report tests, the fuzzer), which override what they need.
class TBlankCheckView : public ICheckView {
 public:
  void SetLabel(TCheckLabel, const std::string&) override {}
  void SetVerdictColour(TColour) override {}
  void SetLiveCell(int, int, const std::string&) override {}
  void SetProgress(int) override {}
  void AddResultLine(const std::string&) override {}
  void SetControlEnabled(TCheckControl, bool) override {}
  void SetConnectCaption(const std::string&) override {}
  void SetPortList(const TPortList&, int) override {}
  std::string SelectedPortText() override { return std::string(); }
  bool Confirm(const std::string&) override { return false; }
  bool ChooseSaveFile(const TSaveDialogOptions&, std::string&) override { return false; }
  void ProcessPendingEvents() override {}
  void Sleep(unsigned) override {}
  std::string DocumentsFolder() override { return std::string(); }
};
