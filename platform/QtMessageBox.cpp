/*
 * Shows a text in a modal box with an OK button, the two public methods differing only in the
 * icon.
 */
#include "QtMessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

void Show(QWidget* parent, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QGuiApplication::applicationDisplayName(), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  // The texts are the program's own words, never markup.
  box.setTextFormat(Qt::PlainText);
  // Blocks the caller until the box is closed, while timers and other events keep running.
  box.exec();
}

}  // namespace

void TQtMessageBox::ShowMessage(const std::string& text) {
  Show(FParent, QMessageBox::Information, text);
}

void TQtMessageBox::ShowError(const std::string& text) {
  Show(FParent, QMessageBox::Critical, text);
}
