// Idle cost: the check controller connected to the simulated logger (paced
// at 9600 baud) in realtime mode, polling status, clock and readings, for
// 30 s. The program's CPU time over that window against the window's length.
//
// The controller runs here in this process, with the console's view, the Qt
// serial port and the same 250 ms poll timer as the console check: the
// console check itself leaves realtime mode as soon as its findings are in.
//
//   idle_bench [--seconds N]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ComPorts.h"
#include "ConsoleCheck.h"
#include "Controller.h"
#include "PortList.h"
#include "QtPortSources.h"
#include "QtSerialPort.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Runs the event loop until done() or the time is up; false on time-out.
// done() is looked at every 50 ms; in between the loop sleeps in the event
// dispatcher like the program's own.
bool RunUntil(const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  bool met = false;
  QTimer look, limit;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (done()) {
      met = true;
      loop.quit();
    }
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  look.start(50);
  limit.setSingleShot(true);
  limit.start(ms);
  loop.exec();
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

  QTemporaryDir dir;
  const QString link = dir.path() + "/logger";
  QProcess sim;
  sim.setProgram(ZARN_SIM_PATH);
  sim.setArguments({"--baud", "9600", "--records", "20", "--link", link});
  sim.start();
  if (!RunUntil([&] { return QFile::exists(link); }, 10000)) {
    std::fprintf(stderr, "idle_bench: the simulator did not start\n");
    return 1;
  }
  constexpr int kCom = 7;
  SetComPortOverride(kCom, link.toStdString());

  std::FILE* quiet = std::fopen("/dev/null", "w");
  TConsoleView view(quiet, false);
  QtPortSources sources;
  TCheckController ctl(
      view, [] { return std::make_unique<QtSerialPort>(); }, sources,
      (dir.path() + "/Settings.ini").toStdString());
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] { ctl.tmrPollTimer(); });
  poll.start(static_cast<int>(TCheckController::kPollIntervalMs));

  ctl.FormCreate();
  view.SelectPort(FindPortItem(view.Ports(), kCom));
  ctl.btnConnectClick();
  // Connected, with the first clock verdict and live reading in.
  if (!RunUntil(
          [&] {
            return ctl.State() == lsConnected && ctl.ClockReported() &&
                   view.LiveReadingsShown() > 0;
          },
          60000)) {
    std::fprintf(stderr, "idle_bench: the logger did not connect\n");
    return 1;
  }

  const int readingsBefore = view.LiveReadingsShown();
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  {
    QEventLoop window;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &window, &QEventLoop::quit);
    window.exec();
  }
  const double cpu = CpuSeconds() - cpu0;
  const double elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  const int readings = view.LiveReadingsShown() - readingsBefore;
  const bool stillConnected = ctl.State() == lsConnected;

  ctl.DisconnectLogger();
  sim.terminate();
  sim.waitForFinished(5000);
  std::fclose(quiet);

  std::printf("Idle cost: connected in realtime mode, 9600 baud 7E1, for %.1f s\n", elapsed);
  std::printf("  live readings shown meanwhile     %d%s\n", readings,
              stillConnected ? "" : " (the link was lost)");
  std::printf("  CPU time (user + system)          %.3f s\n", cpu);
  std::printf("  share of one core                 %.2f %%\n", cpu / elapsed * 100);
  std::printf("ratio (CPU time / wall time, under 0.02): %.4f\n", cpu / elapsed);
  return stillConnected && readings > 0 ? 0 : 1;
}
