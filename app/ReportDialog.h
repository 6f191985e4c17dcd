// The window's side of the check report: the save dialog for it and the save.
#pragma once

#include <string>

#include "CheckReport.h"

class QFileDialog;

// Sets up the report's save dialog once: its title, "PDF report (*.pdf)" and
// "Text report (*.txt)" (the chosen filter gives a name typed without an
// extension its own), asking before overwriting.
void SetUpReportDialog(QFileDialog& dialog);
// Proposes the folder and name for a report made at `at`: the data file's
// folder when one was saved, and "Zarn %s %s report.pdf".
void ProposeReportFile(QFileDialog& dialog, const TCheckFindings& findings,
                       const std::string& documentsFolder, TDateTime at);
// The dialog's chosen file (native separators, UTF-8); empty when none.
std::string ChosenReportFile(const QFileDialog& dialog);
// Builds and saves the report: PDF or text by the file's extension. Returns
// an empty string, or why it could not be saved.
std::string SaveReportFile(const TCheckFindings& findings, TDateTime at,
                           const std::string& fileName);
