// Program entry: the console check for --check, otherwise the version and the
// serial ports. (The window program will start here, where the version is
// printed now.)
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ConsoleCheck.h"
#include "CryptoProvider.h"
#include "DurableFileStore.h"
#include "FileStore.h"
#include "LocaleFormats.h"
#include "OpenSslCrypto.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Zarn Logger Check");
  ApplyUserLocaleFormats();
  static TOpenSslCrypto crypto;
  SetCryptoProvider(&crypto);
  static TDurableFileStore store;
  SetFileStore(&store);

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(ConsoleUsage().c_str(), stdout);
    return kExitAllPassed;
  }
  TConsoleOptions options;
  const std::string error = ParseConsoleArgs(args, options);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n\n%s", error.c_str(), ConsoleUsage().c_str());
    return kExitCouldNotRun;
  }
  if (!options.check) return PrintVersionAndPorts(options, stdout, ZARN_VERSION);
  return RunConsoleCheck(options, stdout, std::cin);
}
