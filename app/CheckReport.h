// The check report: what one check session found, as a plain record that
// the report writer turns into a text file or a one-page PDF.
//
// The controller formats its findings straight into the view, so the facts
// are kept by TCheckRecorder, a view that sits between the controller and the
// real view: it passes every call on and keeps what the controller said
// (labels, live grid, results lines, the chosen save file). BuildCheckReport
// then turns that snapshot into the report, with a word for every check that
// did not run, and the overall line.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "CheckView.h"
#include "DelphiRtl.h"

// What the controller told the view during a session.
struct TCheckSnapshot {
  static constexpr int kLabels = static_cast<int>(TCheckLabel::lblDownload) + 1;

  TDateTime started = 0;  // the session's first connection attempt; 0: none
  std::string port;       // the port entry of the latest connection attempt
  std::array<std::string, kLabels> labels{};
  // The PC's time when the latest logger time was shown, in the same form.
  std::string pcTimeAtReply;
  // The live grid, [col][row], with the window's fixed header and row names.
  std::array<std::array<std::string, ICheckView::kLiveRows>, ICheckView::kLiveCols> cells{};
  // The latest download: its last progress text ("Received %d of %d
  // records"), the text it ended with, and the file it was saved to.
  std::string downloadProgress;
  std::string downloadOutcome;
  std::string savedFile;
  std::string savedFileSha256;       // lower-case hex; empty: see savedFileError
  std::string savedFileError;        // why the saved file could not be hashed
  std::vector<std::string> results;  // every results line, stamped, in order

  const std::string& Label(TCheckLabel l) const { return labels[static_cast<size_t>(l)]; }
  // Starts with the live grid's fixed header and row names.
  TCheckSnapshot();
};

// Passes every call to `inner` and keeps the session's snapshot.
class TCheckRecorder : public ICheckView {
 public:
  explicit TCheckRecorder(ICheckView& inner);

  const TCheckSnapshot& Snapshot() const { return FSnap; }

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

 private:
  ICheckView& FInner;
  TCheckSnapshot FSnap;
  std::string FChosenFile;  // the save dialog's answer, until "Saved to" confirms it
};

// One check session's report.
struct TCheckReport {
  // Heading.
  std::string madeAt;     // when the report was made
  std::string startedAt;  // when the session's first connection was tried
  std::string version;    // this tool's version
  std::string port;

  struct TLogger {
    std::string model, serial, software, recordsStored, memoryUsed, logging, survey, interval;
  } logger;

  struct TClock {
    std::string loggerTime;  // at the latest clock reply
    std::string pcTime;      // this PC's time at that reply
    std::string difference;
    std::string verdict;
    std::string setAndWatch;  // the clock set's outcome
    std::string setRecord;    // what this PC's record of an earlier set says
  } clock;

  struct TLive {
    bool received = false;
    // [row][col]; row 0 is the header, column 0 the row names.
    std::array<std::array<std::string, ICheckView::kLiveCols>, ICheckView::kLiveRows> grid{};
    std::string info;  // the info line, or what happened instead
  } live;

  struct TDownload {
    std::string recordsReceived;
    std::string outcome;  // the summary of what was saved, or what happened
    std::string savedFile;
    std::string sha256;
  } download;

  std::vector<std::string> results;

  bool passed = false;
  std::vector<std::string> failedChecks;  // in the order they first failed
  std::string overall;                    // "All checks passed", or which failed
};

// The report of `snapshot`, made at `madeAt`.
TCheckReport BuildCheckReport(const TCheckSnapshot& snapshot, TDateTime madeAt);

// The report's file name as the data file's is proposed: "Zarn %s %s
// report.pdf" with the serial number ('/' as '-') and "yyyy-mm-dd hhnn".
std::string ProposedReportName(const std::string& serial, TDateTime at);
// The folder to propose for it: the saved data file's, otherwise the data
// files' usual folder under `documentsFolder`.
std::string ProposedReportFolder(const TCheckSnapshot& snapshot,
                                 const std::string& documentsFolder);
