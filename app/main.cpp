// Program entry: the window program, unless the command line asks for the
// console check (--check), its usage (--help) or the version and the serial
// ports (--version).
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleCheck.h"
#include "CryptoProvider.h"
#include "DurableFileStore.h"
#include "FileStore.h"
#include "GuiMain.h"
#include "LocaleFormats.h"
#include "SystemCrypto.h"

namespace {

bool WantsConsole(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--check" || a.rfind("--check=", 0) == 0 || a == "--help" || a == "-h" ||
        a == "--version")
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The window program makes its own QApplication, so it starts before any
  // application object exists.
  if (!WantsConsole(args)) return RunWindow(argc, argv);

  // A PDF report needs Qt's fonts, so the graphics side of Qt, with no screen.
  std::unique_ptr<QCoreApplication> app;
  if (ConsoleNeedsGraphics(args)) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName("Zarn Logger Check");
  ApplyUserLocaleFormats();
  static TSystemCrypto crypto;
  SetCryptoProvider(&crypto);
  static TDurableFileStore store;
  SetFileStore(&store);

  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(ConsoleUsage().c_str(), stdout);
    return kExitAllPassed;
  }
  TConsoleOptions options;
  std::vector<std::string> consoleArgs;
  for (const std::string& a : args)
    if (a != "--version") consoleArgs.push_back(a);
  const std::string error = ParseConsoleArgs(consoleArgs, options);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n\n%s", ConsoleSafeText(error).c_str(), ConsoleUsage().c_str());
    return kExitCouldNotRun;
  }
  if (!options.check) return PrintVersionAndPorts(options, stdout, ZARN_VERSION);
  return RunConsoleCheck(options, stdout, std::cin);
}
