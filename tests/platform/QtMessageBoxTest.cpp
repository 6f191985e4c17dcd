/*
 * Checks the title, text, icon and text format of the message boxes by reading the live widget.
 * The boxes are modal, so a timer has to inspect and close them from inside their own event loop.
 */
#include "QtMessageBox.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "PtyTestSupport.h"

namespace {

struct Shown {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
};

// Shows a box through `show`, reads it once it is up and closes it.
template <typename ShowFn>
Shown Capture(ShowFn show) {
  Shown seen;
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The timer may fire before the box is up; the next tick, 5 ms later, tries again.
    if (!box) return;
    seen = {box->windowTitle(), box->text(), box->icon(), box->textFormat()};
    box->accept();
  });
  // The timer must run before the box is shown, since control returns here only after the box is
  // closed.
  closer.start();
  show();
  return seen;
}

TEST(QtMessageBoxTest, ShowsPlainTextTitledWithTheApplicationName) {
  testsupport::EnsureApplication();
  TQtMessageBox boxes;
  // The tags must appear as typed, and the last two bytes are one UTF-8 letter that must survive
  // the conversion to QString.
  const std::string text = "This port is <b>already</b> in use.\r\rKeep \"in use\".  \xC3\xA9";

  const Shown info = Capture([&] { boxes.ShowMessage(text); });
  EXPECT_EQ(info.title, QString("Zarn Logger Check"));
  EXPECT_EQ(info.text, QString::fromStdString(text));
  EXPECT_EQ(info.icon, QMessageBox::Information);
  EXPECT_EQ(info.format, Qt::PlainText);

  const Shown error = Capture([&] { boxes.ShowError("Already Downloading!"); });
  EXPECT_EQ(error.title, QString("Zarn Logger Check"));
  EXPECT_EQ(error.text, QString("Already Downloading!"));
  EXPECT_EQ(error.icon, QMessageBox::Critical);
}

}  // namespace
