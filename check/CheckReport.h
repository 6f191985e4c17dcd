// The check report: what one check session found, as a plain record that
// the report writer turns into a text file or a one-page PDF. It is built
// from the controller's typed findings alone, with a word for every check
// that did not run, and the overall line.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "CheckFindings.h"
#include "CheckView.h"
#include "DelphiRtl.h"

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

  bool passed = false;                    // all four checks ran to their end and passed
  std::vector<std::string> failedChecks;  // in the report's order
  std::string overall;                    // "All checks passed", or what failed or did not run
};

// The report of `findings`, made at `madeAt`.
TCheckReport BuildCheckReport(const TCheckFindings& findings, TDateTime madeAt);

// The report's file name as the data file's is proposed: "Zarn %s %s
// report.pdf" with the serial number ('/' as '-') and "yyyy-mm-dd hhnn".
std::string ProposedReportName(const std::string& serial, TDateTime at);
// The folder to propose for it: the saved data file's, otherwise the data
// files' usual folder under `documentsFolder`.
std::string ProposedReportFolder(const TCheckFindings& findings,
                                 const std::string& documentsFolder);
