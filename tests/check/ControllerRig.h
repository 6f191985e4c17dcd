// The controller over a recording view, the scripted serial line and a
// virtual clock: the engine's tick every 55 ms and the poll tick every 250 ms,
// in virtual time, with a logger whose clock runs (or not) as a test says.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CheckView.h"
#include "Controller.h"
#include "FakeLink.h"
#include "PortList.h"
#include "TestFolder.h"

// Remembers everything the controller shows; answers dialogs as scripted.
class RecordingView : public ICheckView {
 public:
  std::map<TCheckLabel, std::string> labels;
  std::vector<std::string> statuses;      // every status written, in order
  std::vector<std::string> shown;         // every status and download text, in order
  std::vector<std::string> modelHistory;  // every text written to lblModel
  std::vector<std::string> lines;         // the results log, time stamps included
  std::array<std::array<std::string, kLiveRows>, kLiveCols> cells{};
  std::vector<int> progress{0};
  TColour verdictColour{};
  std::map<TCheckControl, bool> enabled;
  std::string connectCaption;
  TPortList ports;
  int selected = -1;

  std::deque<bool> confirmAnswers;  // empty: No
  std::vector<std::string> questions;
  std::function<void()> onConfirm;  // runs while the question is open
  // Answers the save dialog; unset: cancelled.
  std::function<bool(const TSaveDialogOptions&, std::string&)> onSave;
  std::vector<TSaveDialogOptions> saveDialogs;

  std::function<void()> pump;
  std::function<void(unsigned)> sleep;
  int pumps = 0;
  std::string documents;

  void SetLabel(TCheckLabel label, const std::string& text) override {
    labels[label] = text;
    if (label == TCheckLabel::lblStatus) statuses.push_back(text);
    if (label == TCheckLabel::lblStatus || label == TCheckLabel::lblDownload) shown.push_back(text);
    if (label == TCheckLabel::lblModel) modelHistory.push_back(text);
  }
  void SetVerdictColour(TColour colour) override { verdictColour = colour; }
  void SetLiveCell(int col, int row, const std::string& text) override {
    ASSERT_TRUE(col >= 0 && col < kLiveCols && row >= 0 && row < kLiveRows);
    cells[col][row] = text;
  }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void AddResultLine(const std::string& line) override { lines.push_back(line); }
  void SetControlEnabled(TCheckControl control, bool on) override { enabled[control] = on; }
  void SetConnectCaption(const std::string& caption) override { connectCaption = caption; }
  void SetPortList(const TPortList& entries, int sel) override {
    ports = entries;
    selected = sel;
  }
  std::string SelectedPortText() override {
    return selected >= 0 && selected < static_cast<int>(ports.size()) ? ports[selected] : "";
  }
  bool Confirm(const std::string& question) override {
    questions.push_back(question);
    if (onConfirm) onConfirm();
    if (confirmAnswers.empty()) return false;
    const bool yes = confirmAnswers.front();
    confirmAnswers.pop_front();
    return yes;
  }
  bool ChooseSaveFile(const TSaveDialogOptions& dialog, std::string& fileName) override {
    saveDialogs.push_back(dialog);
    return onSave && onSave(dialog, fileName);
  }
  void ProcessPendingEvents() override {
    ++pumps;
    if (pump) pump();
  }
  void Sleep(unsigned ms) override {
    if (sleep) sleep(ms);
  }
  std::string DocumentsFolder() override { return documents; }

  std::string Label(TCheckLabel l) const {
    auto it = labels.find(l);
    return it == labels.end() ? std::string() : it->second;
  }
  // The results log without the time stamps ("hh:nn:ss  ").
  std::vector<std::string> Results() const {
    std::vector<std::string> texts;
    for (const auto& l : lines)
      texts.push_back(l.size() >= 10 ? l.substr(10) : l);
    return texts;
  }
  int CountResults(const std::string& text) const {
    int n = 0;
    for (const auto& r : Results())
      n += r == text;
    return n;
  }
  bool HasResultStartingWith(const std::string& prefix) const {
    for (const auto& r : Results())
      if (r.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  std::vector<std::string> Row(int row) const {
    std::vector<std::string> r;
    for (int c = 0; c < kLiveCols; ++c)
      r.push_back(cells[c][row]);
    return r;
  }
};

// One port, COM1, from the system's serial port map.
class OnePortSources : public IPortSources {
 public:
  std::vector<std::string> names{"COM1"};
  void EnumSerialPortDevices(const DeviceFn&) override {}
  void EnumPnPCaptions(const TextFn&) override {}
  void EnumRegistryPorts(const TextFn& add) override {
    for (const auto& n : names)
      add(n);
  }
};

class ControllerRig : public ::testing::Test {
 protected:
  static constexpr uint64_t kEngineTickMs = 55;
  static constexpr uint64_t kPollMs = TCheckController::kPollIntervalMs;

  ControllerRig() {
    view.documents = folder / "Documents";
    view.pump = [this] { EngineIfDue(); };
    view.sleep = [this](unsigned ms) { clock.Advance(ms); };
    logger.intercept = [this](const TFrame& f) { return Intercept(f); };
    rtl::Formats() = rtl::TFormatSettings();
  }
  ~ControllerRig() override { rtl::Formats() = rtl::TFormatSettings(); }

  // --- The logger's clock: PC time plus an offset, running at a rate ------
  double clockOffsetSecs = 0;  // logger minus PC when last set
  double clockRate = 1.0;      // logger seconds per PC second
  bool clockStopped = false;   // the time never changes
  bool ignoresClockSet = false;
  bool answerClock = true;  // false: clock requests are acknowledged only
  TDateTime clockBase = 0;  // PC time of the last set (0: since ever)
  uint32_t stoppedAt = 0;

  uint32_t LoggerClock() {
    const TDateTime now = clock.Now();
    if (clockStopped) return stoppedAt;
    const double sinceBase = (now - clockBase) * 86400.0;
    const double secs = (clockBase * 86400.0) + sinceBase * clockRate + clockOffsetSecs;
    return DateTimeToLoggerTime(secs / 86400.0);
  }
  void StopLoggerClock() {
    stoppedAt = LoggerClock();
    clockStopped = true;
  }

  bool Intercept(const TFrame& f) {
    if (f.type == ptGetTime) {
      if (!answerClock) return true;
      logger.Send(ptTimeReply, RecordBytes(LoggerClock()));
      return true;
    }
    if (f.type == ptSetTime) {
      ++clockSets;
      if (!ignoresClockSet && !clockStopped) {
        const uint32_t t = RecordFromBytes<uint32_t>(f.payload);
        clockBase = clock.Now();
        clockOffsetSecs = (LoggerTimeToDateTime(t) - clockBase) * 86400.0;
      }
      return false;
    }
    if (onFrame) return onFrame(f);
    return false;
  }

  // --- Time ----------------------------------------------------------------
  void EngineIfDue() {
    if (clock.TickCount64() < nextEngine) return;
    nextEngine = clock.TickCount64() + kEngineTickMs;
    if (line->beforeTick) line->beforeTick();
    line->FireTrigger();
  }
  // Runs engine ticks and poll ticks for `ms` of virtual time.
  void Run(uint64_t ms) {
    const uint64_t end = clock.TickCount64() + ms;
    RunUntil([] { return false; }, end);
  }
  // Runs until `done` holds (checked after every step) or `ms` have passed;
  // returns whether it held.
  bool RunFor(uint64_t ms, const std::function<bool()>& done) {
    return RunUntil(done, clock.TickCount64() + ms);
  }
  bool RunUntil(const std::function<bool()>& done, uint64_t end) {
    if (nextEngine == 0) nextEngine = clock.TickCount64() + kEngineTickMs;
    if (nextPoll == 0) nextPoll = clock.TickCount64() + kPollMs;
    while (clock.TickCount64() < end) {
      const uint64_t next = std::min({nextEngine, nextPoll, end});
      if (next > clock.TickCount64()) clock.Advance(next - clock.TickCount64());
      if (clock.TickCount64() >= nextEngine) EngineIfDue();
      if (clock.TickCount64() >= nextPoll) {
        nextPoll += kPollMs;
        ctl.tmrPollTimer();
      }
      if (done()) return true;
    }
    return done();
  }

  // Connect pressed, then run until the link is established.
  void Connect() {
    ctl.FormCreate();
    ctl.btnConnectClick();
    ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsConnected; }))
        << "status: " << ctl.StatusText();
  }
  // Connected and the clock report written.
  void ConnectAndReport() {
    Connect();
    ASSERT_TRUE(RunFor(10000, [this] { return ctl.ClockReported(); }));
  }

  VirtualClock clock;
  TScopedClock useClock{&clock};
  RecordingMessages messages;
  TScopedMessages useMessages{&messages};
  TestFolder folder;  // HOME and XDG_CONFIG_HOME are never used
  std::string settingsFile = folder / "VantrelZarn Logger Check/Settings.ini";
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  FakeLogger logger{line};
  std::function<bool(const TFrame&)> onFrame;
  int clockSets = 0;
  OnePortSources sources;
  RecordingView view;
  TCheckController ctl{view, line->Factory(), sources, settingsFile};
  uint64_t nextEngine = 0, nextPoll = 0;
};
