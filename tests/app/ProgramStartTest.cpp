// The program's start when the window cannot open: a clear message and exit
// code 2, never Qt's abort.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "SimProcess.h"

namespace {

struct DisplayCase {
  const char* display;
  const char* what;
};

// Runs the real program as a process of its own, since a failed start of Qt would otherwise take
// the test program down with it.
TEST(ProgramStart, WithoutAUsableDisplayTheWindowSaysToUseTheConsole) {
  const DisplayCase cases[] = {
      {"", "no display at all"},
      {":987", "a display that is not there"},
      {"display.invalid:3", "a display on a host that does not exist"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Either variable could lead Qt to a usable display or platform in spite of DISPLAY, and the
    // window would open.
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", c.display);
    // Home and configuration point into a fresh folder, so anything found there at the end comes
    // from this run.
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ZARN_CHECK_BINARY, {});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray out = p.readAll();
    // An abort would show as CrashExit, and the exit code means something only after a normal
    // exit.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.constData();
    EXPECT_EQ(p.exitCode(), 2) << out.constData();
    EXPECT_TRUE(out.contains("there is no display to open the window on")) << out.constData();
    EXPECT_TRUE(out.contains("zarn-logger-check --check COMn")) << out.constData();
    EXPECT_FALSE(QDir(dir.filePath("config")).exists()) << "nothing written";
  }
}

}  // namespace
