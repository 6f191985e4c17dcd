// Writes a check report in two forms: plain text (UTF-8) and a PDF drawn
// with Qt's own PDF writer, one A4 page for a normal session. Both forms are
// made from the same list of lines, so they say the same thing. Every text
// is drawn as plain text, and control characters in it (a survey name is
// the logger's to choose) become '?', so nothing can change the layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CheckReport.h"

struct TReportLine {
  enum TKind { rlTitle, rlHeading, rlField, rlGridRow, rlText, rlOverall };
  TKind kind = rlText;
  std::string caption;             // rlField: the caption
  std::string text;                // rlField: the value; the others but rlGridRow: the text
  std::vector<std::string> cells;  // rlGridRow: the row name and the values
};

// The report's lines, top to bottom, every text made safe.
std::vector<TReportLine> ReportLines(const TCheckReport& report);

// The text form, lines ended by "\n".
std::string ReportText(const TCheckReport& report);
// The PDF form as bytes. Needs a QGuiApplication (the offscreen platform
// will do) for its fonts; throws Exception without one.
std::string ReportPdf(const TCheckReport& report);

// Saves the report safely (the old file stays whole if saving fails): a PDF
// when the name ends in ".pdf" (any case), otherwise the text form. Throws
// Exception on failure.
void SaveReport(const TCheckReport& report, const std::string& fileName);
bool IsPdfReportName(const std::string& fileName);

// The lower-case hex SHA-256 of a file's bytes; throws Exception when it
// cannot be read.
std::string Sha256OfFile(const std::string& fileName);

// Control characters (C0, DEL, C1), line and paragraph separators, format
// characters (rtl::IsControlOrFormatChar) and malformed UTF-8 as '?', a tab
// as a blank.
std::string ReportSafeText(const std::string& text);
