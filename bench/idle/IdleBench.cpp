// Idle cost: the check connected to the simulated logger (paced at 9600
// baud) in realtime mode, polling status, clock and readings, for 30 s; the
// program's CPU time over that window against the window's length. Twice:
// with the console's view, then with the main window (offscreen), each with
// its own simulated logger, the Qt serial port and the 250 ms poll timer.
//
// Both run here in this process: the console check itself leaves realtime
// mode as soon as its findings are in.
//
//   idle_bench [--seconds N]
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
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
#include "uMain.h"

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

// The main window, counting the live readings it shows.
class TCountingWindow : public TfrmMain {
 public:
  using TfrmMain::TfrmMain;
  int readings = 0;
  void SetLabel(TCheckLabel label, const std::string& text) override {
    if (label == TCheckLabel::lblLiveInfo && !text.empty()) ++readings;
    TfrmMain::SetLabel(label, text);
  }
};

struct TIdleFigures {
  double elapsed = 0, cpu = 0;
  int readings = 0;
  bool connected = false;
};

// CPU and wall time over `seconds` of the event loop, and the readings the
// view counted meanwhile.
TIdleFigures Measure(int seconds, const std::function<int()>& readings,
                     const std::function<bool()>& connected) {
  TIdleFigures f;
  const int readingsBefore = readings();
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  {
    QEventLoop window;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &window, &QEventLoop::quit);
    window.exec();
  }
  f.cpu = CpuSeconds() - cpu0;
  f.elapsed = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  f.readings = readings() - readingsBefore;
  f.connected = connected();
  return f;
}

// A simulated logger on a link in `dir`, pointed at by COM `com`.
bool StartSim(QProcess& sim, const QString& link, int com) {
  sim.setProgram(ZARN_SIM_PATH);
  sim.setArguments({"--baud", "9600", "--records", "20", "--link", link});
  sim.start();
  if (!RunUntil([&] { return QFile::exists(link); }, 10000)) return false;
  SetComPortOverride(com, link.toStdString());
  return true;
}

void Print(const char* what, const TIdleFigures& f) {
  std::printf("%s: connected in realtime mode, 9600 baud 7E1, for %.1f s\n", what, f.elapsed);
  std::printf("  live readings shown meanwhile     %d%s\n", f.readings,
              f.connected ? "" : " (the link was lost)");
  std::printf("  CPU time (user + system)          %.3f s\n", f.cpu);
  std::printf("  share of one core                 %.2f %%\n", f.cpu / f.elapsed * 100);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  int seconds = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

  QTemporaryDir dir;
  TQtPortSources sources;

  // The console's view.
  TIdleFigures console;
  {
    QProcess sim;
    constexpr int kCom = 7;
    if (!StartSim(sim, dir.path() + "/logger1", kCom)) {
      std::fprintf(stderr, "idle_bench: the simulator did not start\n");
      return 1;
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    TConsoleView view(quiet, false);
    TCheckController ctl(
        view, [] { return std::make_unique<TQtSerialPort>(); }, sources,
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
      std::fprintf(stderr, "idle_bench: the logger did not connect to the console's view\n");
      return 1;
    }
    console = Measure(
        seconds, [&] { return view.LiveReadingsShown(); },
        [&] { return ctl.State() == lsConnected; });
    ctl.DisconnectLogger();
    sim.terminate();
    sim.waitForFinished(5000);
    std::fclose(quiet);
  }

  // The main window, shown (offscreen) as the program shows it.
  TIdleFigures window;
  {
    QProcess sim;
    constexpr int kCom = 8;
    if (!StartSim(sim, dir.path() + "/logger2", kCom)) {
      std::fprintf(stderr, "idle_bench: the simulator did not start\n");
      return 1;
    }
    TCountingWindow w((dir.path() + "/Settings2.ini").toStdString(),
                      [] { return std::make_unique<TQtSerialPort>(); }, sources);
    w.show();
    TCheckController& ctl = w.Controller();
    TPortList items;
    for (int i = 0; i < w.cbPort->count(); ++i)
      items.push_back(w.cbPort->itemText(i).toStdString());
    w.cbPort->setCurrentIndex(FindPortItem(items, kCom));
    w.btnConnectClick();
    if (!RunUntil(
            [&] { return ctl.State() == lsConnected && ctl.ClockReported() && w.readings > 0; },
            60000)) {
      std::fprintf(stderr, "idle_bench: the logger did not connect to the window\n");
      return 1;
    }
    window = Measure(
        seconds, [&] { return w.readings; }, [&] { return ctl.State() == lsConnected; });
    ctl.DisconnectLogger();
    sim.terminate();
    sim.waitForFinished(5000);
  }

  Print("Console's view", console);
  Print("Main window (offscreen)", window);
  std::printf("  window CPU / console CPU          %.2f\n", window.cpu / console.cpu);
  std::printf("ratio (CPU time / wall time, under 0.02): console %.4f, window %.4f\n",
              console.cpu / console.elapsed, window.cpu / window.elapsed);
  return console.connected && window.connected && console.readings > 0 && window.readings > 0 ? 0
                                                                                              : 1;
}
