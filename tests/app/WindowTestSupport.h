// The application object, a fresh folder per test, bounded waits on the event
// loop, and a main window whose dialogs the test answers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QProcess>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortList.h"
#include "QtTestApp.h"
#include "TestFolder.h"
#include "uMain.h"

namespace windowtest {

using qttest::EnsureApplication;
using qttest::WaitUntil;

// Ports as the system's serial port map would name them: "COM3", "COM5".
class ListedPorts : public IPortSources {
 public:
  std::vector<std::string> names;
  void EnumSerialPortDevices(const DeviceFn&) override {}
  void EnumPnPCaptions(const TextFn&) override {}
  void EnumRegistryPorts(const TextFn& add) override {
    for (const auto& n : names)
      add(n);
  }
};

// The main window with its modal parts answered by the test.
class TestWindow : public TfrmMain {
 public:
  using TfrmMain::TfrmMain;

  std::deque<bool> answers;  // empty: No
  std::vector<QString> questions;
  std::function<void(const QString&)> onQuestion;
  std::function<bool(QFileDialog&)> onSave;  // unset: cancelled
  int saveDialogs = 0;
  std::vector<QUrl> opened;
  std::string documents;

  std::string DocumentsFolder() override { return documents; }

 protected:
  bool ExecConfirm(const QString& question) override {
    questions.push_back(question);
    if (onQuestion) onQuestion(question);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  bool ExecSaveDialog(QFileDialog& dialog) override {
    ++saveDialogs;
    return onSave && onSave(dialog);
  }
  void OpenUrl(const QUrl& url) override { opened.push_back(url); }
};

// A serial port that is there but never opens: the window stays disconnected.
class ClosedPort : public ISerialPort {
 public:
  bool PortExists(uint16_t) override { return true; }
  TOpenResult Open(uint16_t) override { return TOpenResult::orFailed; }
  void Close() override {}
  bool IsOpen() const override { return false; }
  void FlushInBuffer() override {}
  void FlushOutBuffer() override {}
  bool CharReady() override { return false; }
  uint8_t GetChar() override { return 0; }
  void PutString(const std::string&) override {}
  void SetTimerTrigger(unsigned, bool) override {}
  void SetOnTriggerTimer(std::function<void()>) override {}
  void SetOnTriggerAvail(std::function<void()>) override {}
};
inline SerialPortFactory ClosedPorts() {
  return [] { return std::make_unique<ClosedPort>(); };
}

// zarn-logger-sim on its pseudo-terminal, ended with the test.
class SimProcess {
 public:
  explicit SimProcess(const QStringList& args) {
    FProcess.setProgram(ZARN_BINARY_DIR "/sim/zarn-logger-sim");
    FProcess.setArguments(args);
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start();
    if (!FProcess.waitForStarted(10000)) return;
    // Its first line names the terminal.
    while (!FProcess.canReadLine() && FProcess.waitForReadyRead(10000)) {
    }
    FPath = QString::fromLocal8Bit(FProcess.readLine()).trimmed().toStdString();
  }
  ~SimProcess() {
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  const std::string& Path() const { return FPath; }

 private:
  QProcess FProcess;
  std::string FPath;
};

}  // namespace windowtest
