// The Qt application object for tests that need one, and bounded waits on
// the event loop.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <functional>

namespace qttest {

// One application object for the whole test program, created on first use,
// drawing offscreen unless the environment chooses a platform.
inline void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
