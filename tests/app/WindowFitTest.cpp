// The window on screens of many sizes: the designed size where it fits,
// otherwise inside the available area with its content scrolling, and no
// control cut off or out of reach. Each screen needs an application of its
// own, so each case runs this test program again on an offscreen screen of
// that size.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

struct ScreenCase {
  const char* what;
  int width, height;  // in the screen's own pixels
  int dpi;            // 96 is 100 %
  bool designFits;
};

TEST(WindowFit, OpensInsideTheScreenWithEveryControlReachable) {
  const ScreenCase cases[] = {
      {"a desktop", 1920, 1080, 96, true},
      {"a laptop of 1366 x 768", 1366, 768, 96, false},
      {"a 1920 x 1080 screen at 150 %", 1920, 1080, 144, false},
      {"a netbook of 1024 x 600", 1024, 600, 96, false},
      {"a screen of 800 x 600", 800, 600, 96, false},
      {"a screen narrower than the window", 640, 480, 96, false},
  };
  EnsureApplication();
  QTemporaryDir dir;
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const QString config =
        dir.filePath(QString("screen-%1x%2@%3.json").arg(c.width).arg(c.height).arg(c.dpi));
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2,
                        "logicalDpi": %3, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(c.width)
                .arg(c.height)
                .arg(c.dpi)
                .toUtf8());
    f.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    env.insert("ZARN_FIT_DESIGN_FITS", c.designFits ? "1" : "0");
    env.insert("ZARN_FIT_FOLDER", dir.path());
    // A picture of each case, to look at by hand.
    const QByteArray shots = qgetenv("ZARN_FIT_SHOTS");
    if (!shots.isEmpty())
      env.insert("ZARN_FIT_SHOT",
                 QString::fromLocal8Bit(shots) +
                     QString("/window-%1x%2@%3.png").arg(c.width).arg(c.height).arg(c.dpi));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=WindowFitOnThisScreen.DISABLED_FitsAndReachesEverything",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
  }
}

// One case of the test above, on the screen the environment gives.
TEST(WindowFitOnThisScreen, DISABLED_FitsAndReachesEverything) {
  EnsureApplication();
  const bool designFits = qgetenv("ZARN_FIT_DESIGN_FITS") == "1";
  ListedPorts ports;
  ports.names = {"COM3"};
  const std::string settings =
      qEnvironmentVariable("ZARN_FIT_FOLDER").toStdString() + "/VantrelZarn Logger Check/x.ini";
  TestWindow w(settings, ClosedPorts(), ports);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  qttest::RunEvents(100);  // the fit after the first show

  const QRect available = w.screen()->availableGeometry();
  SCOPED_TRACE(
      QString("available %1 x %2").arg(available.width()).arg(available.height()).toStdString());
  const QRect outer = w.frameGeometry();
  EXPECT_TRUE(available.contains(outer)) << "window " << outer.x() << "," << outer.y() << " "
                                         << outer.width() << " x " << outer.height();
  if (designFits) {
    EXPECT_EQ(w.size(), QSize(780, 809)) << "the designed size";
  } else {
    EXPECT_LT(available.height(), 809 + 39) << "a screen too small for the designed size";
    EXPECT_LT(w.height(), 809);
  }

  auto* scroll = w.findChild<QScrollArea*>("sbBody");
  ASSERT_NE(scroll, nullptr);
  QWidget* body = scroll->widget();
  ASSERT_NE(body, nullptr);
  // The body never gets smaller than the design's smallest size, so no
  // control overlaps another or is cut at the body's edge ...
  EXPECT_GE(body->width(), 780);
  EXPECT_GE(body->height(), 777);
  for (QWidget* control : body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_TRUE(body->rect().contains(control->geometry()));
  }
  // ... and what the window cannot show at once scrolls into view.
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(),
            std::max(0, body->height() - scroll->viewport()->height()));
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(),
            std::max(0, body->width() - scroll->viewport()->width()));
  if (designFits) {
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  }
  if (available.width() >= 820) {
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "only the height scrolls";
  }
  for (QWidget* control : std::initializer_list<QWidget*>{w.btnConnect, w.mResults, w.lblNotice,
                                                          w.btnCancel, w.btnSaveReport}) {
    SCOPED_TRACE(control->objectName().toStdString());
    // Scrolled as far as its bottom right corner needs.
    const QRect inBody(control->mapTo(body, QPoint(0, 0)), control->size());
    scroll->verticalScrollBar()->setValue(inBody.bottom() + 1 - scroll->viewport()->height());
    scroll->horizontalScrollBar()->setValue(inBody.right() + 1 - scroll->viewport()->width());
    const QRect shown(control->mapTo(&w, QPoint(0, 0)), control->size());
    const QRect view(scroll->viewport()->mapTo(&w, QPoint(0, 0)), scroll->viewport()->size());
    // (One wider than the window, on the narrowest screen, is reached in
    // parts through the ranges checked above.)
    if (control->width() <= view.width()) {
      EXPECT_TRUE(view.contains(shown)) << "scrolled into view whole";
    }
  }
  scroll->verticalScrollBar()->setValue(0);
  scroll->horizontalScrollBar()->setValue(0);

  const QString shot = qEnvironmentVariable("ZARN_FIT_SHOT");
  if (!shot.isEmpty()) {
    EXPECT_TRUE(w.grab().save(shot));
  }
}

}  // namespace
