#include "GuiMain.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <dlfcn.h>
#endif

#include "ComPorts.h"
#include "CryptoProvider.h"
#include "DurableFileStore.h"
#include "FileStore.h"
#include "LocaleFormats.h"
#include "QtMessageBox.h"
#include "QtPortSources.h"
#include "QtSerialPort.h"
#include "SettingsKeys.h"
#include "SettingsPath.h"
#include "SystemCrypto.h"
#include "TermsDialog.h"
#include "uTerms.h"

std::unique_ptr<TfrmMain> StartWindow(const TWindowStartup& startup) {
  const bool mayGoOn = CheckTermsAccepted(startup.settingsFile, [&startup] {
    std::unique_ptr<QDialog> dialog(CreateTermsForm(nullptr));
    return startup.execTermsDialog(*dialog) == QDialog::Accepted;
  });
  if (!mayGoOn) return nullptr;
  return std::make_unique<TfrmMain>(startup.settingsFile, startup.makePort, *startup.portSources);
}

namespace {

// --port COMn=PATH (or --port=COMn=PATH), any number of times, and
// --simulator COMn=PATH: the same for the simulated logger, listed as such
// and chosen at start (`simulatorPort`). False with a message on standard
// error for anything else.
bool ApplyPortOptions(const std::vector<std::string>& args, TQtPortSources& sources,
                      int& simulatorPort) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option;
    std::string value;
    for (const char* name : {"--port", "--simulator"}) {
      const std::string withValue = std::string(name) + "=";
      if (args[i] == name && i + 1 < args.size()) {
        option = name;
        value = args[++i];
      } else if (args[i].rfind(withValue, 0) == 0) {
        option = name;
        value = args[i].substr(withValue.size());
      }
      if (!option.empty()) break;
    }
    if (option.empty()) {
      std::fprintf(stderr, "zarn-logger-check: unknown option %s\n", args[i].c_str());
      return false;
    }
    int n = 0;
    std::string path;
    if (!ParsePortOverride(value, n, path)) {
      std::fprintf(stderr, "zarn-logger-check: %s wants COMn=PATH, not %s\n", option.c_str(),
                   value.c_str());
      return false;
    }
    SetComPortOverride(n, path);
    if (option == "--simulator") {
      sources.SetPortLabel(n, "Simulated Zarn logger");
      simulatorPort = n;
    }
  }
  return true;
}

#if !defined(_WIN32) && !defined(__APPLE__)
// True unless the X display that DISPLAY names is known not to answer (gone,
// or not ours to use). Asked through libxcb, as Qt's X platform asks it;
// without libxcb Qt cannot use X either and says so itself.
bool XDisplayAnswers() {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return true;
  using ConnectFn = void* (*)(const char*, int*);
  using HasErrorFn = int (*)(void*);
  using DisconnectFn = void (*)(void*);
  const auto connect = reinterpret_cast<ConnectFn>(dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasErrorFn>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<DisconnectFn>(dlsym(xcb, "xcb_disconnect"));
  bool answers = true;
  if (connect && hasError && disconnect) {
    // A failed connection is an error object that must still be freed.
    void* c = connect(nullptr, nullptr);
    answers = c && hasError(c) == 0;
    if (c) disconnect(c);
  }
  dlclose(xcb);
  return answers;
}
#endif

}  // namespace

int RunWindow(int argc, char** argv) {
#if !defined(_WIN32) && !defined(__APPLE__)
  // Without a display Qt cannot open a window and would abort; so it would
  // with a DISPLAY left over from a session that has gone.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      (qEnvironmentVariableIsEmpty("DISPLAY") || !XDisplayAnswers())) {
    std::fprintf(stderr,
                 "zarn-logger-check: there is no display to open the window on. Run the console "
                 "check instead:\n  zarn-logger-check --check COMn [--download FILE]\n"
                 "(--help lists its options)\n");
    return 2;
  }
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zarn Logger Check");
  QApplication::setApplicationDisplayName("Zarn Logger Check");
  QApplication::setWindowIcon(QIcon(":/zarn/icon.png"));
  ApplyUserLocaleFormats();
  static TSystemCrypto crypto;
  SetCryptoProvider(&crypto);
  static TDurableFileStore store;
  SetFileStore(&store);

  // Qt has taken its own options out of argv.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);

  const std::string settingsFile = SettingsFileName();
  SetComPortOverrides(settings::ReadPortOverrides(settingsFile));
  TQtPortSources portSources;
  int simulatorPort = 0;
  if (!ApplyPortOptions(args, portSources, simulatorPort)) return 2;

  TQtMessageBox messages;
  TScopedMessages installMessages(&messages);
  TWindowStartup startup;
  startup.settingsFile = settingsFile;
  startup.makePort = [] { return std::make_unique<TQtSerialPort>(); };
  startup.portSources = &portSources;

  std::unique_ptr<TfrmMain> window = StartWindow(startup);
  if (!window) return 0;
  if (simulatorPort != 0) window->SelectPort(simulatorPort);
  window->show();
  const int code = QApplication::exec();
  window.reset();  // stops the link before the message boxes go
  return code;
}
