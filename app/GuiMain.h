// Start-up of the window program: the application object, the terms of use,
// then the main window and its event loop.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "PortList.h"
#include "SerialPort.h"
#include "uMain.h"

// What start-up needs; the program uses the system's, tests their own.
struct TWindowStartup {
  std::string settingsFile;
  SerialPortFactory makePort;
  IPortSources* portSources = nullptr;
  // Shows the terms dialog modally and returns its result code.
  std::function<int(QDialog&)> execTermsDialog = [](QDialog& d) { return d.exec(); };
};

// Asks for the terms of use when needed (declining ends here: null), then
// creates the main window, not yet shown. Needs a QApplication.
std::unique_ptr<TfrmMain> StartWindow(const TWindowStartup& startup);

// The window program: the application object (so no QCoreApplication may
// exist yet), application title "Zarn Logger Check", the user's number
// format, the cryptography and file store of the data files, the [Ports]
// overrides of the settings file and then --port COMn=PATH options, the terms,
// the window and its event loop. Returns the exit code: 0 also when the terms
// were declined, 2 for a bad command line.
int RunWindow(int argc, char** argv);
