#include "QtMessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

void Show(QWidget* parent, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QGuiApplication::applicationDisplayName(), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  // The texts are the program's own words, never markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void QtMessageBox::ShowMessage(const std::string& text) {
  Show(parent_, QMessageBox::Information, text);
}

void QtMessageBox::ShowError(const std::string& text) {
  Show(parent_, QMessageBox::Critical, text);
}
