// For tests that run the simulated logger program: the application object
// that QProcess and the serial port want, and starting the simulator.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <string>

// One application object for the whole test program. Register it once per
// program: testing::AddGlobalTestEnvironment(new QtCoreEnvironment).
class QtCoreEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "zarn_tests";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { FApp.reset(); }

 private:
  std::unique_ptr<QCoreApplication> FApp;
};

// Starts the simulator with `args`, its truth file `truthPath`, and an end
// after `idleSeconds` without a connection (so that a failed test leaves no
// program behind). Returns the terminal name it prints first, empty when it
// did not start or print one within 5 s.
inline std::string StartSimulator(QProcess& sim, QStringList args, const QString& truthPath,
                                  int idleSeconds) {
  args << "--truth" << truthPath << "--exit-after-idle" << QString::number(idleSeconds);
  sim.setProgram(ZARN_SIM_BINARY);
  sim.setArguments(args);
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start();
  if (!sim.waitForStarted(5000)) return {};
  QDeadlineTimer deadline(5000);
  while (!sim.canReadLine() && !deadline.hasExpired())
    sim.waitForReadyRead(100);
  if (!sim.canReadLine()) return {};
  return sim.readLine().trimmed().toStdString();
}

// Ends a simulator still running at the end of a test.
inline void StopSimulator(QProcess& sim) {
  if (sim.state() == QProcess::NotRunning) return;
  sim.terminate();
  if (!sim.waitForFinished(5000)) sim.kill();
}
