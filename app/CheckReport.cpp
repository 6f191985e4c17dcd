/*
 * Keeps what a check session showed and turns it into a report record. TCheckRecorder stands
 * between the controller and a view: it forwards each call and stores labels, live cells, results
 * lines and the saved file's hash in one snapshot on the way. BuildCheckReport works from that
 * snapshot afterwards, without the logger. It finds failed checks by the wording of the results
 * lines, so the phrases matched here must stay in step with the lines that are written. The last
 * two functions propose a name and folder for the report.
 */
#include "CheckReport.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "ControllerTexts.h"
#include "ReportWriter.h"

#ifndef ZARN_VERSION
// Used when the build sets no version; the report then carries the word "unknown".
#define ZARN_VERSION "unknown"
#endif

namespace {

// As in Delphi format strings, "nn" is the minutes and "mmm" the short month name.
const char* const kTimeFormat = "dd mmm yyyy  hh:nn:ss";  // as the clock labels show it
const char* const kDataFolder = "Zarn Logger Check";      // where data files are proposed

// compare() limits the length to what s has, so a text shorter than the prefix is simply unequal
// and nothing is read past its end.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// A results line without its "hh:nn:ss  " stamp.
std::string Unstamped(const std::string& line) {
  // The size test must come first, as the others read up to index 9. "12:34:56  Saved to x"
  // becomes "Saved to x".
  if (line.size() >= 10 && line[2] == ':' && line[5] == ':' && line[8] == ' ' && line[9] == ' ')
    return line.substr(10);
  return line;
}

// A label's text, or `none` where the controller showed nothing ("-" or "").
std::string Shown(const std::string& text, const char* none) {
  return text.empty() || text == "-" ? std::string(none) : text;
}

// The check a FAILED line belongs to, by the words before "FAILED".
std::string FailedCheck(const std::string& text) {
  // "Saving" and "Partial" lines count as the Download check, so a failed save is listed under the
  // same name as a failed transfer.
  static const std::pair<const char*, const char*> kChecks[] = {
      {"Connection", "Connection"}, {"Clock", "Clock"},      {"Download", "Download"},
      {"Saving", "Download"},       {"Partial", "Download"},
  };
  for (const auto& [prefix, check] : kChecks)
    if (StartsWith(text, prefix)) return check;
  // "Memory: FAILED (x)" is cut to "Memory: " and then to "Memory". When nothing but blanks and
  // colons precedes FAILED, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is
  // erased, which leads to "Other".
  std::string words = text.substr(0, text.find("FAILED"));
  words.erase(words.find_last_not_of(" :") + 1);
  return words.empty() ? std::string("Other") : words;
}

// "Received 120 of 120 records" -> "120 of 120".
std::string ReceivedCount(const std::string& progress) {
  // Both numbers must be read for the short form. sscanf does not report a mismatch after the
  // second one, so extra words at the end do no harm.
  int got = 0, total = 0;
  if (std::sscanf(progress.c_str(), "Received %d of %d records", &got, &total) == 2)
    return std::to_string(got) + " of " + std::to_string(total);
  return progress;
}

}  // namespace

// --- Snapshot and recorder -----------------------------------------------------

TCheckSnapshot::TCheckSnapshot() {
  const char* header[ICheckView::kLiveCols] = {"", "Amps", "kW", "kVAr", "kVA", "Power factor"};
  for (int c = 0; c < ICheckView::kLiveCols; ++c)
    cells[c][0] = header[c];
  const char* rows[ICheckView::kLiveRows] = {"", "L1", "L2", "L3", "Total"};
  for (int r = 1; r < ICheckView::kLiveRows; ++r)
    cells[0][r] = rows[r];
}

// Only a reference is kept, so the inner view must outlive the recorder.
TCheckRecorder::TCheckRecorder(ICheckView& inner) : FInner(inner) {}

void TCheckRecorder::SetLabel(TCheckLabel label, const std::string& text) {
  const auto index = static_cast<size_t>(label);
  // A label beyond the array is not stored, but it still reaches the inner view below.
  if (index < FSnap.labels.size()) FSnap.labels[index] = text;
  if (label == TCheckLabel::lblLoggerTime && text != "-")
    FSnap.pcTimeAtReply = rtl::FormatDateTime(kTimeFormat, Now());
  if (label == TCheckLabel::lblDownload && !text.empty()) {
    // The download facts stay until the next download starts, also when a
    // new connection clears the window's label.
    if (StartsWith(text, "Received ")) {
      // Progress text arriving after an outcome or a saved file means that a new download has
      // begun, so the old facts go. During one download both are empty and only the progress text
      // is replaced.
      if (!FSnap.downloadOutcome.empty() || !FSnap.savedFile.empty()) {
        FSnap.downloadOutcome.clear();
        FSnap.savedFile.clear();
        FSnap.savedFileSha256.clear();
        FSnap.savedFileError.clear();
      }
      FSnap.downloadProgress = text;
    } else {
      FSnap.downloadOutcome = text;
    }
  }
  FInner.SetLabel(label, text);
}

void TCheckRecorder::SetVerdictColour(TColour colour) {
  FInner.SetVerdictColour(colour);
}

void TCheckRecorder::SetLiveCell(int col, int row, const std::string& text) {
  // Cells outside the grid are not kept; the inner view still gets them and decides for itself.
  if (col >= 0 && col < kLiveCols && row >= 0 && row < kLiveRows) FSnap.cells[col][row] = text;
  FInner.SetLiveCell(col, row, text);
}

void TCheckRecorder::SetProgress(int percent) {
  FInner.SetProgress(percent);
}

void TCheckRecorder::AddResultLine(const std::string& line) {
  FSnap.results.push_back(line);
  const std::string text = Unstamped(line);
  // The dialog's answer counts as saved only when a results line names exactly that file. Clearing
  // FChosenFile then keeps a repeated line from hashing the file again.
  if (!FChosenFile.empty() && text == "Saved to " + FChosenFile) {
    FSnap.savedFile = FChosenFile;
    FChosenFile.clear();
    // Hashed now, as written, so that the report vouches for this file.
    try {
      FSnap.savedFileSha256 = Sha256OfFile(FSnap.savedFile);
      FSnap.savedFileError.clear();
    } catch (const std::exception& e) {
      // A failed hash is kept as text and not thrown on, so the results line still reaches the
      // inner view.
      FSnap.savedFileSha256.clear();
      FSnap.savedFileError = e.what();
    }
  }
  FInner.AddResultLine(line);
}

void TCheckRecorder::SetControlEnabled(TCheckControl control, bool enabled) {
  FInner.SetControlEnabled(control, enabled);
}

void TCheckRecorder::SetConnectCaption(const std::string& caption) {
  // "Disconnect" is shown from the moment a connection is being tried.
  if (caption == "Disconnect") {
    // Only the first attempt sets the start time, while the port below is read anew at each
    // attempt.
    if (FSnap.started == 0) FSnap.started = Now();
    FSnap.port = FInner.SelectedPortText();
  }
  FInner.SetConnectCaption(caption);
}

void TCheckRecorder::SetPortList(const TPortList& entries, int selected) {
  FInner.SetPortList(entries, selected);
}

std::string TCheckRecorder::SelectedPortText() {
  return FInner.SelectedPortText();
}

bool TCheckRecorder::Confirm(const std::string& question) {
  return FInner.Confirm(question);
}

bool TCheckRecorder::ChooseSaveFile(const TSaveDialogOptions& dialog, std::string& fileName) {
  const bool chosen = FInner.ChooseSaveFile(dialog, fileName);
  // A cancelled dialog also drops an earlier choice, so a later "Saved to" line cannot match it.
  FChosenFile = chosen ? fileName : std::string();
  return chosen;
}

void TCheckRecorder::ProcessPendingEvents() {
  FInner.ProcessPendingEvents();
}

void TCheckRecorder::Sleep(unsigned ms) {
  FInner.Sleep(ms);
}

std::string TCheckRecorder::DocumentsFolder() {
  return FInner.DocumentsFolder();
}

// --- The report ----------------------------------------------------------------

TCheckReport BuildCheckReport(const TCheckSnapshot& s, TDateTime madeAt) {
  TCheckReport r;
  r.madeAt = rtl::FormatDateTime(kTimeFormat, madeAt);
  r.startedAt = s.started > 0 ? rtl::FormatDateTime(kTimeFormat, s.started)
                              : std::string("No connection was tried");
  r.version = ZARN_VERSION;
  r.port = Shown(s.port, "None chosen");

  using L = TCheckLabel;
  const char* const notRead = "Not read";
  r.logger = {Shown(s.Label(L::lblModel), notRead),    Shown(s.Label(L::lblSerial), notRead),
              Shown(s.Label(L::lblSoftware), notRead), Shown(s.Label(L::lblReadings), notRead),
              Shown(s.Label(L::lblMemory), notRead),   Shown(s.Label(L::lblLogging), notRead),
              Shown(s.Label(L::lblSurvey), notRead),   Shown(s.Label(L::lblInterval), notRead)};

  // The results log: which checks failed, the clock set's outcome and the
  // record of an earlier set.
  const std::string wrongClock = ClockVerdict(INT32_MAX, false).text;
  // Both phrases come from ClockVerdict itself, so the search below follows any change in its
  // wording.
  const std::string stoppedClock = ClockVerdict(0, true).text;
  // (results line, check) for each failure, put in line order at the end.
  std::vector<std::pair<size_t, std::string>> failures;
  // SIZE_MAX stands for "none", as no results line can have that index.
  size_t clockWrongLine = SIZE_MAX;  // the latest wrong clock not since set right
  bool setStarted = false;
  std::string setOutcome;
  std::string setRecord;
  for (size_t i = 0; i < s.results.size(); ++i) {
    r.results.push_back(s.results[i]);
    const std::string text = Unstamped(s.results[i]);
    if (Contains(text, "FAILED")) failures.emplace_back(i, FailedCheck(text));
    // Losing the logger part way is no pass, though the line does not say FAILED.
    if (StartsWith(text, "Contact with the logger was lost"))
      failures.emplace_back(i, "Connection");
    // Each new connection's clock line replaces the last finding: a good clock clears it, a wrong
    // or stopped one moves it to this line.
    if (StartsWith(text, "Clock on connection: "))
      clockWrongLine = Contains(text, wrongClock) || Contains(text, stoppedClock) ? i : SIZE_MAX;
    if (StartsWith(text, "Setting the logger clock")) {
      setStarted = true;
      // A further clock set starts with no outcome, so the report shows the last set and not a mix
      // of two.
      setOutcome.clear();
    } else if (setStarted && setOutcome.empty() && StartsWith(text, "Clock ") &&
               !StartsWith(text, "Clock on connection")) {
      // The first "Clock " line after the start is the outcome. "Clock on connection" is excluded
      // because it belongs to a reconnect.
      setOutcome = text;
      if (StartsWith(text, "Clock set and confirmed")) clockWrongLine = SIZE_MAX;
    }
    if (StartsWith(text, "This PC set the clock ")) setRecord = text;
  }
  // A clock found wrong is a failed check even though its line does not say
  // FAILED, unless a set has since been confirmed.
  if (clockWrongLine != SIZE_MAX) failures.emplace_back(clockWrongLine, "Clock");
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each check is named once, at its first failure, however many lines it failed on.
  for (const auto& failure : failures)
    if (std::find(r.failedChecks.begin(), r.failedChecks.end(), failure.second) ==
        r.failedChecks.end())
      r.failedChecks.push_back(failure.second);

  // An empty fallback makes "-" and "" both mean that no clock reply was shown.
  const bool clockRead = !Shown(s.Label(L::lblLoggerTime), "").empty();
  r.clock.loggerTime = Shown(s.Label(L::lblLoggerTime), "Not read: no clock reply");
  r.clock.pcTime = clockRead ? Shown(s.pcTimeAtReply, notRead) : "Not read: no clock reply";
  r.clock.difference = Shown(s.Label(L::lblDiff), "Not measured");
  r.clock.verdict = Shown(s.Label(L::lblVerdict), "Not tested");
  r.clock.setAndWatch = !setStarted          ? "Not run"
                        : setOutcome.empty() ? "Started, but not finished"
                                             : setOutcome;
  r.clock.setRecord = !setRecord.empty() ? setRecord
                      : clockRead        ? "None: this PC has no record of setting this clock"
                                         : "Not tested";

  r.live.received = !s.Label(L::lblLiveInfo).empty();
  // The snapshot holds [col][row] and the report [row][col], hence the swapped indexes.
  for (int row = 0; row < ICheckView::kLiveRows; ++row)
    for (int col = 0; col < ICheckView::kLiveCols; ++col)
      r.live.grid[row][col] = s.cells[col][row];
  r.live.info =
      r.live.received ? s.Label(L::lblLiveInfo) : "Not tested: no live reading was received";

  // Either text proves a start. With "Received 40 of 120 records" and no outcome, the report says
  // "40 of 120" and "Did not finish".
  const bool downloadTried = !s.downloadProgress.empty() || !s.downloadOutcome.empty();
  r.download.recordsReceived = !s.downloadProgress.empty() ? ReceivedCount(s.downloadProgress)
                               : downloadTried             ? "None"
                                                           : "Not run";
  r.download.outcome = !s.downloadOutcome.empty() ? s.downloadOutcome
                       : downloadTried            ? "Did not finish"
                                                  : "Not run";
  r.download.savedFile = !s.savedFile.empty() ? s.savedFile
                         : downloadTried      ? "Not saved"
                                              : "Not run";
  r.download.sha256 = !s.savedFileSha256.empty()  ? s.savedFileSha256
                      : !s.savedFileError.empty() ? "Could not be worked out: " + s.savedFileError
                                                  : std::string("No file saved");

  // An empty log is not a pass. Checks that were not run do not prevent one, as only failures are
  // listed.
  r.passed = !s.results.empty() && r.failedChecks.empty();
  if (s.results.empty()) {
    r.overall = "No check has run";
  } else if (r.passed) {
    r.overall = "All checks passed";
  } else {
    std::string list;
    for (const std::string& c : r.failedChecks)
      list += (list.empty() ? "" : ", ") + c;
    r.overall = "Checks that FAILED: " + list;
  }
  return r;
}

std::string ProposedReportName(const std::string& serial, TDateTime at) {
  std::string name = serial.empty() ? std::string("unknown") : serial;
  // A '/' in the serial number would otherwise be taken as a folder separator.
  std::replace(name.begin(), name.end(), '/', '-');
  return "Zarn " + name + " " + rtl::FormatDateTime("yyyy-mm-dd hhnn", at) + " report.pdf";
}

std::string ProposedReportFolder(const TCheckSnapshot& snapshot,
                                 const std::string& documentsFolder) {
  if (!snapshot.savedFile.empty()) {
    // The name is held as UTF-8, so u8path is needed for letters outside ASCII. A bare file name
    // has no parent folder and falls through to the usual folder.
    const std::filesystem::path folder = std::filesystem::u8path(snapshot.savedFile).parent_path();
    if (!folder.empty()) return folder.u8string();
  }
  return documentsFolder.empty() ? std::string(kDataFolder) : documentsFolder + "/" + kDataFolder;
}
