// The Qt application object for tests that need one, and bounded waits on
// the event loop.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryFile>
#include <functional>

namespace qttest {

// One application object for the whole test program, created on first use,
// drawing offscreen unless the environment chooses another platform. The
// offscreen screen is a desktop's 1920 x 1080 (Qt's own is 800 x 800, too
// small for the window's designed size).
inline void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  QTemporaryFile screen(QDir::tempPath() + "/zarn-test-screen-XXXXXX.json");
  if ((platform.isEmpty() || platform == "offscreen") && screen.open()) {
    screen.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920,
                    "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screen.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.fileName().toLocal8Bit());
  } else if (platform.isEmpty()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  static int argc = 1;
  static char name[] = "zarn_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  QApplication::setApplicationName("Zarn Logger Check");
  (void)app;
}

// Runs the event loop until `done` holds or `maxMs` has passed; returns `done`.
inline bool WaitUntil(const std::function<bool()>& done, int maxMs = 10000) {
  QDeadlineTimer deadline(maxMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void RunEvents(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace qttest
