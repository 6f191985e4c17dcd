// The engine's message boxes as modal QMessageBox dialogs titled with the
// application's name.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "Environment.h"

class TQtMessageBox : public IMessageBox {
 public:
  explicit TQtMessageBox(QWidget* parent = nullptr) : FParent(parent) {}

  void ShowMessage(const std::string& text) override;  // information
  void ShowError(const std::string& text) override;    // critical

 private:
  QPointer<QWidget> FParent;
};
