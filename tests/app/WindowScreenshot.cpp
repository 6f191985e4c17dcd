// Takes the README's picture of the window connected to the simulated
// logger, with a clock verdict and live readings on show:
//
//   xvfb-run -a build/tests/app/window-screenshot docs/images/window.png
//
// Not a test: it uses the tests' simulator launcher and a throw-away settings
// folder, and writes one PNG.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "ComPorts.h"
#include "Controller.h"
#include "LocaleFormats.h"
#include "QtPortSources.h"
#include "QtSerialPort.h"
#include "WindowTestSupport.h"

using namespace windowtest;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-screenshot OUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zarn Logger Check");
  ApplyUserLocaleFormats();

  SimProcess sim({"--serial", "204817", "--survey-name", "Workshop feeder, board 2", "--records",
                  "1200", "--clock-offset", "14"});
  if (sim.Path().empty()) {
    std::fprintf(stderr, "window-screenshot: the simulator did not start\n");
    return 1;
  }
  constexpr int kCom = 30;
  SetComPortOverride(kCom, sim.Path());

  QTemporaryDir settings;
  TQtPortSources sources;
  TfrmMain window((settings.path() + "/Settings.ini").toStdString(),
                  [] { return std::make_unique<TQtSerialPort>(); }, sources);
  TPortList entries;
  for (int i = 0; i < window.cbPort->count(); ++i)
    entries.push_back(window.cbPort->itemText(i).toStdString());
  window.cbPort->setCurrentIndex(FindPortItem(entries, kCom));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  window.btnConnect->click();
  const bool shown = WaitUntil(
      [&] {
        return window.mResults->toPlainText().contains("Clock on connection:") &&
               window.lblLiveInfo->text().startsWith("Volts ");
      },
      60000);
  if (!shown) {
    std::fprintf(stderr, "window-screenshot: no connection: %s\n",
                 window.lblStatus->text().toLocal8Bit().constData());
    return 1;
  }
  WaitUntil([] { return false; }, 1500);  // a few more readings and ticks
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "window-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  window.btnConnect->click();  // disconnect in order
  return 0;
}
