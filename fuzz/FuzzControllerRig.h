// The check controller on the scripted serial line and a virtual clock, with
// a view that answers every question yes and saves into a scratch folder:
// the controller target replays a logger's characters through it, and the
// seed writer records a session against the simulated logger with it.
//
// One step: an action, then the logger's characters, then 55 ms of virtual
// time (one engine tick, and the poll tick when it is due). Actions:
//   1 Connect (or Disconnect) pressed   2 Download pressed
//   3 Set clock pressed                 4 Cancel pressed
//   5 three seconds pass before the tick (silence)
//   6 Refresh pressed                   others: nothing
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "CheckReport.h"
#include "CheckView.h"
#include "Controller.h"
#include "FakeLink.h"
#include "PortList.h"
#include "ReportWriter.h"

namespace fuzzrig {

enum : uint8_t {
  kConnect = 1,
  kDownload,
  kSetClock,
  kCancel,
  kSilence,
  kRefresh,
};

// A scratch folder for the whole process (saved files and settings), gone
// when the process ends.
inline const std::string& ScratchFolder() {
  struct Folder {
    std::string path;
    Folder() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "zarn-fuzz-controller-XXXXXX").string();
      if (::mkdtemp(&pattern[0])) path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Says yes to everything and saves where the scratch folder is.
class YesView : public TBlankCheckView {
 public:
  std::function<void()> pump;
  std::function<void(unsigned)> sleep;
  TPortList ports;
  int selected = -1;

  void SetPortList(const TPortList& entries, int sel) override {
    ports = entries;
    selected = sel;
  }
  std::string SelectedPortText() override {
    return selected >= 0 && selected < static_cast<int>(ports.size()) ? ports[selected] : "";
  }
  bool Confirm(const std::string&) override { return true; }
  bool ChooseSaveFile(const TSaveDialogOptions&, std::string& fileName) override {
    fileName = ScratchFolder() + "/download.lfz";
    return true;
  }
  void ProcessPendingEvents() override {
    if (pump) pump();
  }
  void Sleep(unsigned ms) override {
    if (sleep) sleep(ms);
  }
  std::string DocumentsFolder() override { return ScratchFolder(); }
};

class OnePort : public IPortSources {
 public:
  void EnumSerialPortDevices(const DeviceFn&) override {}
  void EnumPnPCaptions(const TextFn&) override {}
  void EnumRegistryPorts(const TextFn& add) override { add("COM1"); }
};

class ControllerRig {
 public:
  static constexpr uint64_t kEngineTickMs = 55;

  ControllerRig() {
    view.pump = [this] { EngineIfDue(); };
    view.sleep = [this](unsigned ms) { clock.Advance(ms); };
    ctl.FormCreate();
  }
  ~ControllerRig() { ctl.FormDestroy(); }
  ControllerRig(const ControllerRig&) = delete;
  ControllerRig& operator=(const ControllerRig&) = delete;

  void Step(uint8_t action, const std::string& characters) {
    uint64_t wait = kEngineTickMs;
    switch (action) {
      case kConnect:
        ctl.btnConnectClick();
        break;
      case kDownload:
        ctl.btnDownloadClick();
        break;
      case kSetClock:
        ctl.btnSetClockClick();
        break;
      case kCancel:
        ctl.btnCancelClick();
        break;
      case kSilence:
        wait = 3000;
        break;
      case kRefresh:
        ctl.btnRefreshClick();
        break;
      default:
        break;
    }
    line->Inject(characters);
    Run(wait);
  }

  // The report of the session, in its text form.
  std::string Report() { return ReportText(BuildCheckReport(ctl.Findings(), clock.Now())); }

  VirtualClock clock;
  TScopedClock useClock{&clock};
  RecordingMessages messages;
  TScopedMessages useMessages{&messages};
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  YesView view;
  OnePort sources;
  TCheckController ctl{view, line->Factory(), sources, ScratchFolder() + "/Settings.ini"};

 private:
  void EngineIfDue() {
    if (clock.TickCount64() < FNextEngine) return;
    FNextEngine = clock.TickCount64() + kEngineTickMs;
    line->FireTrigger();
  }
  void Run(uint64_t ms) {
    const uint64_t end = clock.TickCount64() + ms;
    if (FNextEngine == 0) FNextEngine = clock.TickCount64() + kEngineTickMs;
    if (FNextPoll == 0) FNextPoll = clock.TickCount64() + TCheckController::kPollIntervalMs;
    while (clock.TickCount64() < end) {
      const uint64_t next = std::min({FNextEngine, FNextPoll, end});
      if (next > clock.TickCount64()) clock.Advance(next - clock.TickCount64());
      if (clock.TickCount64() >= FNextEngine) EngineIfDue();
      if (clock.TickCount64() >= FNextPoll) {
        FNextPoll += TCheckController::kPollIntervalMs;
        ctl.tmrPollTimer();
      }
    }
  }

  uint64_t FNextEngine = 0, FNextPoll = 0;
};

}  // namespace fuzzrig
