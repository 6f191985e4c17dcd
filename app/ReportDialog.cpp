/*
 * Configures a save dialog, fills in a proposed place and name, reads back the choice and writes
 * the report there. The dialog is set up once and can then be given a new proposal for each
 * report. Failures while building or saving end here as text, so a caller of the save tests a
 * string instead of catching exceptions.
 */
#include "ReportDialog.h"

#include <QDir>
#include <QFileDialog>
#include <exception>
#include <filesystem>
#include <system_error>

#include "ReportWriter.h"

void SetUpReportDialog(QFileDialog& dialog) {
  dialog.setWindowTitle("Save the check report");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QString pdf = "PDF report (*.pdf)";
  const QString text = "Text report (*.txt)";
  dialog.setNameFilters({pdf, text});
  dialog.selectNameFilter(pdf);
  dialog.setDefaultSuffix("pdf");
  // The lambda outlives this function, so it copies the local text filter but refers to the
  // dialog, whose lifetime also bounds the connection.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, text](const QString& filter) {
                     dialog.setDefaultSuffix(filter == text ? "txt" : "pdf");
                   });
}

void ProposeReportFile(QFileDialog& dialog, const TCheckFindings& findings,
                       const std::string& documentsFolder, TDateTime at) {
  // Without box information the serial number is not read, and the name is proposed from an empty
  // one.
  const std::string serial =
      findings.logger.boxInfo ? SerialNumberText(findings.logger.serial) : std::string();
  const std::string folder = ProposedReportFolder(findings, documentsFolder);
  {
    // As for the data file: a folder that cannot be made still lets the user choose another.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
  }
  dialog.setDirectory(QString::fromStdString(folder));
  dialog.selectFile(QString::fromStdString(ProposedReportName(serial, at)));
}

std::string ChosenReportFile(const QFileDialog& dialog) {
  const QStringList chosen = dialog.selectedFiles();
  // An empty first entry counts as no choice, just like an empty list.
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::string();
  return QDir::toNativeSeparators(chosen.first()).toStdString();
}

std::string SaveReportFile(const TCheckFindings& findings, TDateTime at,
                           const std::string& fileName) {
  try {
    SaveReport(BuildCheckReport(findings, at), fileName);
    return std::string();
  } catch (const std::exception& e) {
    return e.what();
  }
}
