/*
 * Connects to a data logger over a serial port, shows its clock, status and live readings, can set
 * its clock, and downloads and saves its survey, noting the outcome in FFindings on the way.
 * Button handlers move FState along, packets come in through the handlers that AttachEvents sets,
 * and tmrPollTimer does the follow-up: model fallback, time-outs, the step to connected and the
 * end of a download. Packet handlers therefore leave flags such as FRestartModel and
 * FDownloadResult for the next tick. FState decides which clicks and packets count, and FBusy
 * keeps the tick out while a disconnect or a save is in progress. FLogger exists only between
 * ConnectLogger and DisconnectLogger.
 */
#include "Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ControllerTexts.h"
#include "IniFile.h"
#include "LfzFile.h"
#include "LogClasses.h"
#include "SettingsKeys.h"
#include "Streams.h"

namespace {

// Milliseconds for measuring intervals. Now() would not do for this, because a correction of the
// PC clock would shift it in the middle of a wait.
uint64_t Tick() {
  return Clock().TickCount64();
}

// Copies the bytes out instead of casting the pointer, so the packet buffer needs no particular
// alignment for T. The caller must know that p points to at least sizeof(T) bytes, and T must be a
// plain record that memcpy may fill.
template <class T>
T CopyRecord(const void* p) {
  T record;
  std::memcpy(&record, p, sizeof(T));
  return record;
}

// The attribute lets the compiler check the arguments against the format string, which the
// variable argument list would otherwise hide.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up its argument list, so the second call needs a copy of its own, made
  // before the first one runs.
  va_list again;
  va_copy(again, args);
  // With no buffer, vsnprintf only returns the length needed. "COM%d" with 12 gives 5; the text
  // grows to 6 to leave room for the closing zero and is then cut back to 5. An error gives a
  // negative number and so an empty text.
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

// Why the port did not open. Only a port that another program holds gets the
// question about such a program; otherwise the port's device and the system's
// reason, where the port gave them.
std::string CouldNotOpenText(int com, TPacketQueue::TStartFailure failure,
                             const ISerialPort::TOpenError& error) {
  if (failure == TPacketQueue::sfInUse)
    return Printf("Could not open COM%d. Is another program (such as Lumexa) using it?", com);
  std::string text = Printf("Could not open COM%d", com);
  // On Windows the device is the port's own name.
  const std::string name = Printf("COM%d", com);
  // The device is added only where it says more than the port number. For COM7, both "com7" and
  // "\\.\COM7" count as the same name, while "/dev/ttyUSB0" is shown in brackets.
  if (!error.device.empty() && rtl::UpperCase(error.device) != name &&
      rtl::UpperCase(error.device) != "\\\\.\\" + name)
    text += " (" + error.device + ")";
  // The system's reason may or may not end in a full stop; one is added only where it is missing.
  if (!error.reason.empty())
    return text + ": " + error.reason + (error.reason.back() == '.' ? "" : ".");
  return text + (failure == TPacketQueue::sfNoPort ? ": this PC has no such port." : ".");
}

const char* const kClockSetQuestion =
    "Set the logger clock to this PC's time?\n\nCheck the PC clock is right first. If the logger "
    "holds a survey you want, download it first, because changing the clock can disturb it.";

}  // namespace

// Gives one line for each kind of record left out, and an empty list when nothing was.
// SaveDownloadAs relies on that: a list with lines in it makes the saved data count as partial.
std::vector<std::string> DownloadLeftOutLines(const TDownloadLeftOut& left) {
  std::vector<std::string> lines;
  auto records = [](int n) { return n == 1 ? std::string("1 record") : Printf("%d records", n); };
  auto was = [](int n) { return n == 1 ? "was" : "were"; };
  if (left.BeyondMemory > 0)
    lines.push_back(Printf(
        "Download FAILED: the logger sent %s more than its memory can hold; "
        "%s left out.",
        records(left.BeyondMemory).c_str(), left.BeyondMemory == 1 ? "it was" : "they were"));
  if (left.ImpossibleTime > 0)
    lines.push_back(Printf("Download FAILED: %s had impossible time tags and %s left out.",
                           records(left.ImpossibleTime).c_str(), was(left.ImpossibleTime)));
  // The shift by 20 turns the byte limit into whole megabytes for the message.
  if (left.TooLarge > 0)
    lines.push_back(
        Printf("Download FAILED: %s %s left out: their times are spread so far apart "
               "that the survey would take more than %d MB of memory.",
               records(left.TooLarge).c_str(), was(left.TooLarge),
               static_cast<int>(kMaxSurveyBytes >> 20)));
  return lines;
}

TCheckController::TCheckController(ICheckView& view, SerialPortFactory makePort,
                                   IPortSources& portSources, std::string settingsFile)
    : FView(view),
      FMakePort(std::move(makePort)),
      FPortSources(portSources),
      FSettingsFile(std::move(settingsFile)) {}

// Lets go of the link without the request to go idle and the wait that DisconnectLogger makes.
// When the window has already disconnected, FLogger is null and nothing is left to do.
TCheckController::~TCheckController() {
  // The link's handlers point here; they must not outlive the controller.
  if (FLogger) DetachEvents();
  FLogger.reset();
}

// --- Window handlers ---------------------------------------------------------

void TCheckController::FormCreate() {
  // The order matters at the end: UpdateButtons enables Connect by the selected port, so the port
  // list has to be filled before it runs.
  ClearLoggerInfo();
  LoadPortList();
  UpdateButtons();
  SetStatus("Connect the logger to the PC, switch it on, choose the port and press Connect.");
}

// Returning false keeps the window open and the download running. The question comes up only
// during a download; in other states the link is closed without asking.
bool TCheckController::FormCloseQuery() {
  if (FState == lsDownloading && !FView.Confirm("A download is running. Stop it and close?"))
    return false;
  DisconnectLogger();
  return true;
}

void TCheckController::FormDestroy() {
  // Set first, so that DisconnectLogger leaves the buttons alone while the window is being taken
  // down. After a normal close the link is already gone and the call returns at once.
  FDestroying = true;
  DisconnectLogger();
}

void TCheckController::btnRefreshClick() {
  // Only while disconnected, so the list never changes under a connection.
  if (FState != lsDisconnected) return;
  LoadPortList();
  UpdateButtons();
}

void TCheckController::btnConnectClick() {
  // One button serves both ways. It also ends a search or a download, since those states are not
  // lsDisconnected either.
  if (FState != lsDisconnected) {
    DisconnectLogger();
    SetStatus("Disconnected.");
    return;
  }
  ClearLoggerInfo();
  // Reset here and not in ConnectLogger, because the fallback in tmrPollTimer calls ConnectLogger
  // too. Clearing it there would let two model numbers send the connection back and forth without
  // end.
  FTriedOtherModel = false;
  ConnectLogger(kModel5000);
}

// --- Connect and disconnect ----------------------------------------------------

void TCheckController::ConnectLogger(uint16_t model) {
  // Starts one attempt for one model. It expects no open link: both callers have either found the
  // state disconnected or just called DisconnectLogger. The flags below belong to a single
  // connection, so "reported once" starts afresh with each attempt, while the other findings carry
  // over.
  const int com = SelectedComNumber();
  if (com == 0) {
    SetStatus("No serial port selected. Plug in your USB-to-serial adapter and press Refresh.");
    return;
  }
  FModel = model;
  FRestartModel = 0;
  FSerial.clear();
  FClockReported = false;
  FSetClockTick = 0;
  FTimeMovedTick = 0;
  FStoppedReported = false;
  FRestoredReported = false;
  FUnsupportedModel = 0;
  FDownloadResult = drNone;
  FClockFirstTick = 0;
  FClockMoved = false;
  FUnsupportedNoted = false;
  FStrayBoxInfoNoted = false;
  FFindings.clock.reported = false;
  FFindings.clock.verdictFinal = false;

  FLogger = std::make_unique<TZarn5000Logger>(this, FMakePort);
  TPacketQueue& pq = PQ();
  pq.SetModelRequired(model);
  pq.SetComNumber(static_cast<uint16_t>(com));
  // The handlers go on before the start, so that a packet or a failure that the start itself
  // brings is not lost.
  AttachEvents();
  pq.Start();

  // Start returns no result here; whether the port opened is read from the status afterwards.
  if (pq.Status().CommsRunning) {
    try {
      settings::WriteCommsPort(FSettingsFile, com);
    } catch (const std::exception&) {
      // Remembering the port only saves a choice next time; the check goes on.
    }
    FState = lsSearching;
    FLastReplyTick = Tick();
    TCheckFindings::TConnection& found = FFindings.connection;
    // The start time is taken at the first attempt whose port opened and then stays. A fallback to
    // the other model counts as a further attempt.
    if (found.attempts++ == 0) found.started = Now();
    found.port = FView.SelectedPortText();
    found.searching = true;
    SetStatus(Printf("Looking for a logger on COM%d ...", com));
  } else {
    // Both values are taken before the logger object is released, and the message is built from
    // these copies.
    const TPacketQueue::TStartFailure failure = pq.StartFailure();
    const ISerialPort::TOpenError error = pq.StartError();
    DetachEvents();
    FLogger.reset();
    SetStatus(CouldNotOpenText(com, failure, error));
  }
  UpdateButtons();
}

// The handlers capture this controller, so they have to be cleared before it goes. DetachEvents
// does it for a failed start and in the destructor; DisconnectLogger clears them itself, in
// stages.
void TCheckController::AttachEvents() {
  TPacketQueue& pq = PQ();
  pq.OnDataPacketReceived = [this](TObject* sender, uint8_t type, void* packet) {
    LoggerPacketReceived(sender, type, packet);
  };
  pq.OnDownloadProgress = [this](int received, int total, float percent) {
    LoggerDownloadProgress(received, total, percent);
  };
  pq.OnTickFailed = [this](TObject*, const std::string& message) { LoggerTickFailed(message); };
}

void TCheckController::DetachEvents() {
  PQ().OnTickFailed = nullptr;
  PQ().OnDownloadProgress = nullptr;
  PQ().OnDataPacketReceived = nullptr;
}

// Ends the link in a fixed order: quiet the progress display, ask the logger to go idle, give that
// request time to leave, then stop and release. It may be called at any time, as without a logger
// it returns at once.
void TCheckController::DisconnectLogger() {
  if (!FLogger) return;
  {
    // Puts FBusy back also when an exception passes.
    struct TRestoreBusy {
      bool& busy;
      const bool value;
      ~TRestoreBusy() { busy = value; }
    } restore{FBusy, FBusy};
    // The wait below handles window events, and a poll tick among them must not act on a link that
    // is being closed. The earlier value is put back, not false, because a caller may already have
    // set FBusy.
    FBusy = true;

    // Cleared ahead of the wait, so that late progress does not move the display. Packet and
    // failure handlers stay until the queue has had its chance to empty.
    PQ().OnDownloadProgress = nullptr;
    if (PQ().Status().Active && PQ().Status().CommsRunning) {
      if (FState == lsDownloading)
        PQ().AbandonDownload();
      else
        PQ().GoIdle();
      // Let the engine send what it just queued (the logger's return to idle).
      const uint64_t start = Tick();
      // Waits until the queue is empty, but no longer than kDisconnectWaitMs, so a logger that has
      // stopped answering cannot hold up the window.
      while (PQ().Count() > 0 && Tick() - start < kDisconnectWaitMs) {
        FView.ProcessPendingEvents();
        FView.Sleep(kDisconnectStepMs);
      }
    }
    PQ().OnDataPacketReceived = nullptr;
    PQ().OnTickFailed = nullptr;
    if (PQ().Status().CommsRunning || PQ().Status().TimedOut) PQ().Stop();
    FLogger.reset();
    // Only a download still marked as running becomes cancelled. After lost contact
    // KeepWhatArrived has already set an outcome, such as saved, and FState is still lsDownloading
    // here, so the test keeps that outcome.
    if (FState == lsDownloading && FFindings.download.outcome == TDownloadOutcome::doRunning)
      FFindings.download.outcome = TDownloadOutcome::doCancelled;
    FState = lsDisconnected;
    FDownloadResult = drNone;
    LinkEnded();
  }
  if (!FDestroying) UpdateButtons();
}

// --- Poll tick ------------------------------------------------------------------

void TCheckController::tmrPollTimer() {
  // Updated ahead of the FBusy test, so the PC time keeps running on screen even while the rest of
  // the tick is held off.
  FView.SetLabel(TCheckLabel::lblPCTime, rtl::FormatDateTime("dd mmm yyyy  hh:nn:ss", Now()));
  // The steps below are ordered: fallback, time-out, link established, restored sampling, finished
  // download, and last the silence message. Those that close the link or open a dialog return
  // straight away, as the state has changed under the later ones.
  if (FBusy || !FLogger) return;

  if (FRestartModel != 0) {
    // Before the time-out check: the engine gives up as soon as another model
    // answers, and the fallback must win over the no-logger report.
    const uint16_t model = FRestartModel;
    DisconnectLogger();
    ConnectLogger(model);
    return;
  }

  if (PQ().Status().TimedOut) {
    // Empty when the logger simply stopped answering; otherwise it holds the text on the port that
    // went away, and the message points to the adapter and not to the logger.
    const std::string portLost = PQ().PortLost();
    if (FState == lsSearching) {
      FFindings.connection.noLogger = true;
      if (portLost.empty()) {
        // Has to come before DisconnectLogger, because NoLoggerStatus asks the logger object which
        // port was tried.
        SetStatus(NoLoggerStatus());
        AddResult("Connection FAILED: no Zarn 3000 / 5000 answered.");
      } else {
        SetStatus("The serial port went away: " + portLost + ". Check the USB adapter.");
        AddResult("Connection FAILED: the serial port went away (" + portLost + ").");
      }
    } else {
      FFindings.connection.lost = true;
      const std::string lost =
          portLost.empty()
              ? std::string("Contact with the logger was lost.")
              : "Contact with the logger was lost: the serial port went away (" + portLost + ").";
      SetStatus(lost);
      AddResult(lost);
      // The labels keep the last clock reply; the verdict says it is old.
      FView.SetLabel(TCheckLabel::lblVerdict, "The clock is no longer being read");
      FView.SetVerdictColour(kVerdictGrey);
      // The records that arrived belong to FLogger, so they are converted and offered for saving
      // before DisconnectLogger below releases it.
      if (FState == lsDownloading) KeepWhatArrived();
    }
    DisconnectLogger();
    return;
  }

  // The step to connected is made here, on the tick, and only from the searching state, so it
  // happens once for each attempt.
  if (FState == lsSearching && FLogger->Active()) LinkEstablished();

  const uint32_t restoredFrom = PQ().Status().SamplingRestoredFrom;
  // Zero means that no slowed sampling was found. The flag is cleared only in ConnectLogger, so
  // the line appears once for each connection.
  if (!FRestoredReported && FState != lsSearching && restoredFrom > 0) {
    FRestoredReported = true;
    const uint32_t sampleInt = PQ().LatestPacket().Schedule.sample_int;
    AddResult(
        Printf("The logger was sampling every %u s, left slowed by an earlier download that "
               "did not finish. It has been put back to every %u s.",
               restoredFrom, sampleInt));
  }

  // The packet handler has only noted how the transfer ended. The save, with its dialogs, runs
  // from here and not inside the handling of a packet.
  if (FDownloadResult != drNone) {
    FinishDownload();
    return;
  }

  if (FState == lsConnected || FState == lsDownloading) {
    // Whole seconds are shown, so 12,300 ms reads as 12. Once replies come back the next tick
    // restores the plain text, so nothing else needs to clear the warning.
    const uint64_t silent = Tick() - FLastReplyTick;
    if (silent > kSilenceMs)
      SetStatus(Printf("No reply from the logger for %llu seconds - check the lead and power.",
                       static_cast<unsigned long long>(silent / 1000)));
    else
      SetStatus(FState == lsConnected ? "Connected." : "Downloading ...");
  }
}

// --- Packets -----------------------------------------------------------------------

void TCheckController::LoggerPacketReceived(TObject*, uint8_t packetType, void* dpacket) {
  // Any packet shows that the logger is alive, even one without contents or of a type not handled
  // below, so the silence is reset before anything else is tested.
  FLastReplyTick = Tick();
  if (!dpacket) return;
  switch (packetType) {
    case ptTimeReply:
      ClockReceived(CopyRecord<uint32_t>(dpacket));
      break;
    case ptBoxInfoReply:
      ShowBoxInfo(CopyRecord<GET_BOX_INFO_TYPE>(dpacket));
      break;
    case ptStatusReply:
      ShowLoggerStatus(CopyRecord<GET_STATUS_TYPE>(dpacket));
      break;
    case ptLastReadingReply:
      // A reading that arrives during the search or a download is dropped.
      if (FState == lsConnected) ShowLiveReading(CopyRecord<FULL_VAL_TYPE>(dpacket));
      break;
    case ptLogDataEnd:
      // Counts only while downloading. After a cancel the state is lsConnected, so an end that was
      // still on its way cannot start a save.
      if (FState == lsDownloading) FDownloadResult = drComplete;
      break;
    case ptLogDataFailed:
      if (FState == lsDownloading) FDownloadResult = drFailed;
      break;
    default:
      break;
  }
}

void TCheckController::LoggerTickFailed(const std::string& message) {
  // The engine has finished its own steps; what failed is the handling of a
  // reply here or in the logger object. A download that met it cannot be
  // trusted to hold what the logger sent, so it ends without a save.
  if (FState == lsDownloading) {
    // The engine may have left download mode before the failure was passed on, so there is not
    // always a transfer to abandon.
    if (PQ().Mode() == pmDownload) PQ().AbandonDownload();
    PQ().GoRealtime();
    FState = lsConnected;
    // An end of data may already have been noted. Without this the next tick would call
    // FinishDownload and save the very data that was just rejected.
    FDownloadResult = drNone;
    FFindings.download.outcome = TDownloadOutcome::doNotTaken;
    FFindings.download.error = message;
    FView.SetProgress(0);
    ShowDownloadText("The download could not be completed: " + message);
    AddResult("Download FAILED: " + message);
    UpdateButtons();
    return;
  }
  AddResult("FAILED while handling the logger's reply: " + message);
}

// Sorts the reply by model: the expected one fills in the logger's details, a known other one asks
// for a reconnect, and the rest is noted at most once. The order of the branches matters, since an
// identified logger must be ruled out before a fallback is considered.
void TCheckController::ShowBoxInfo(const GET_BOX_INFO_TYPE& boxInfo) {
  const uint16_t model = boxInfo.model_number;
  if (model == FModel) {
    const uint32_t serial = boxInfo.serial_number;
    // A filled FSerial also marks the logger as identified: clock reports and live readings wait
    // for it. FSerialKey is the plain decimal number, under which the settings file keeps the time
    // of a clock set.
    FSerial = SerialNumberText(serial);
    FSerialKey = std::to_string(serial);
    FModelText = std::to_string(model);
    FView.SetLabel(TCheckLabel::lblModel, FModelText);
    FView.SetLabel(TCheckLabel::lblSerial, FSerial);
    // The minor version is padded to two digits, so major 3 with minor 7 reads 3.07, distinct from
    // 3.70.
    FView.SetLabel(TCheckLabel::lblSoftware,
                   Printf("%d.%.2d", static_cast<int>(boxInfo.version_major),
                          static_cast<int>(boxInfo.version_minor)));
    TCheckFindings::TLogger& found = FFindings.logger;
    found.boxInfo = true;
    found.model = model;
    found.serial = serial;
    found.versionMajor = boxInfo.version_major;
    found.versionMinor = boxInfo.version_minor;
  } else if (FState != lsSearching || !FSerial.empty()) {
    // Once the logger has named itself, a box information naming another
    // model is a stray frame, never a reason to reconnect; it is noted once.
    if (!FStrayBoxInfoNoted) {
      FStrayBoxInfoNoted = true;
      AddResult(
          Printf("The logger sent box information naming model %u while connected as a "
                 "Zarn %s; it was ignored.",
                 static_cast<unsigned>(model), FModelText.c_str()));
    }
  } else if (FRestartModel != 0) {
    // The fallback is already on its way; more frames of this attempt change nothing.
  } else if ((model == kModel3000 || model == kModel5000) && !FTriedOtherModel) {
    // Allows one change of model for each press of Connect. If the attempt starts as kModel5000
    // and kModel3000 answers, the next tick reconnects as kModel3000; a further mismatch then ends
    // up in the branch for unsupported models.
    FTriedOtherModel = true;
    FRestartModel = model;
  } else if (!FUnsupportedNoted) {
    FUnsupportedNoted = true;
    FFindings.connection.unsupportedModel = model;
    // Kept until the search times out, when NoLoggerStatus uses it to say that something did
    // answer.
    FUnsupportedModel = model;
    AddResult(
        Printf("A logger answered, but model %u is not supported.", static_cast<unsigned>(model)));
  }
}

void TCheckController::ShowLoggerStatus(const GET_STATUS_TYPE& status) {
  FView.SetLabel(TCheckLabel::lblReadings, std::to_string(status.data_count));
  const int32_t memorySize = status.memory_size;
  // Guards the division. With 250,000 bits used of 1,000,000 the label reads 25.0 %; a size of
  // zero or less leaves the label as it was.
  if (memorySize > 0) {
    const double used = static_cast<double>(status.bits_used) / memorySize * 100;
    FView.SetLabel(TCheckLabel::lblMemory, rtl::FormatFixed(used, 1) + " %");
  }
  FView.SetLabel(TCheckLabel::lblLogging, LoggingStateText(status.logging));
  TCheckFindings::TLogger& found = FFindings.logger;
  found.status = true;
  found.recordsStored = status.data_count;
  found.bitsUsed = status.bits_used;
  // Kept as shown: a size of zero or less leaves the earlier figure.
  if (memorySize > 0) found.memorySize = memorySize;
  found.logging = status.logging;
}

void TCheckController::LinkEstablished() {
  // Set first, because the clock report, the live readings and the buttons all go by this state.
  FState = lsConnected;
  FLogger->GetConfigFromPackets();
  // The survey name comes as Windows-1252 text, while the labels and the findings get UTF-8.
  FView.SetLabel(TCheckLabel::lblSurvey, rtl::Cp1252ToUtf8(FLogger->SurveyName()));
  // Two different figures come from this copy: the period goes to the interval label and the
  // findings, sample_int to the result line.
  const SCHEDULE_TYPE schedule = PQ().LatestPacket().Schedule;
  FFindings.connection.connected = true;
  FFindings.connection.searching = false;
  FFindings.logger.setup = true;
  FFindings.logger.survey = rtl::Cp1252ToUtf8(FLogger->SurveyName());
  FFindings.logger.periodSecs = schedule.period;
  FView.SetLabel(TCheckLabel::lblInterval, DurationText(schedule.period));
  AddResult(Printf("Connected to a Zarn %s, serial number %s, sampling every %u s.",
                   FModelText.c_str(), FSerial.c_str(), schedule.sample_int));
  SetStatus("Connected.");
  PQ().GoRealtime();
  UpdateButtons();
}

std::string TCheckController::NoLoggerStatus() const {
  // Something answered, only not a logger this tool knows.
  if (FUnsupportedModel != 0)
    return Printf(
        "A logger answered, but model %u is not supported. This tool checks the Zarn "
        "3000 and 5000.",
        static_cast<unsigned>(FUnsupportedModel));
  // Without a logger object this is 0, which matches no listed port, so the port just tried would
  // be offered as another one to try. Call it while the logger still exists.
  const int com = FLogger ? FLogger->PacketQueue().ComNumber() : 0;
  std::vector<std::string> others;
  for (const std::string& item : FPortList) {
    const int n = PortNumberOfItem(item);
    // Items without a usable number are left out, and so is the port that was just tried.
    if (n > 0 && n != com) others.push_back(Printf("COM%d", n));
  }
  if (others.empty())
    return "No logger found. Check the power, the serial lead and the port, then try again.";
  // The list box may hold many; the first few make the point.
  constexpr size_t kNamed = 3;
  std::string names;
  // With COM3 tried and COM1, COM4, COM5 and COM6 also listed, the text becomes "COM1, COM4, COM5,
  // ...".
  for (size_t i = 0; i < others.size() && i < kNamed; ++i)
    names += (i > 0 ? ", " : "") + others[i];
  if (others.size() > kNamed) names += ", ...";
  return "No logger found. Check the power and the serial lead, or try another port (" + names +
         ").";
}

// --- Displays ------------------------------------------------------------------------

void TCheckController::SetStatus(const std::string& text) {
  // The tick sets the status four times a second; only a change is shown.
  if (text == FStatusText) return;
  // This copy stands for what the label shows. Writing lblStatus in another way would leave it out
  // of date, and a later text equal to the copy would not appear.
  FStatusText = text;
  FView.SetLabel(TCheckLabel::lblStatus, text);
}

// The window and the findings get the same line, time included, so what is reported later matches
// what was on screen.
void TCheckController::AddResult(const std::string& text) {
  const std::string line = rtl::FormatDateTime("hh:nn:ss", Now()) + "  " + text;
  FFindings.results.push_back(line);
  FView.AddResultLine(line);
}

// Works out the controls from FState alone, apart from the port selection, so it has to be called
// after each change of state.
void TCheckController::UpdateButtons() {
  const bool disconnected = FState == lsDisconnected;
  FView.SetConnectCaption(disconnected ? "Connect" : "Disconnect");
  // While a link is open the button means Disconnect and must stay usable whatever the port box
  // holds; only a new connection needs a selected port.
  FView.SetControlEnabled(TCheckControl::btnConnect,
                          !disconnected || !FView.SelectedPortText().empty());
  FView.SetControlEnabled(TCheckControl::cbPort, disconnected);
  FView.SetControlEnabled(TCheckControl::btnRefresh, disconnected);
  FView.SetControlEnabled(TCheckControl::btnSetClock, FState == lsConnected);
  FView.SetControlEnabled(TCheckControl::btnDownload, FState == lsConnected);
  FView.SetControlEnabled(TCheckControl::btnCancel, FState == lsDownloading);
}

// Empties the display for a new connection. Apart from FModelText it touches only the view; the
// findings of earlier connections stay.
void TCheckController::ClearLoggerInfo() {
  FModelText = "-";
  for (TCheckLabel l : {TCheckLabel::lblModel, TCheckLabel::lblSerial, TCheckLabel::lblSoftware,
                        TCheckLabel::lblReadings, TCheckLabel::lblMemory, TCheckLabel::lblLogging,
                        TCheckLabel::lblSurvey, TCheckLabel::lblInterval,
                        TCheckLabel::lblLoggerTime, TCheckLabel::lblDiff})
    FView.SetLabel(l, "-");
  for (TCheckLabel l :
       {TCheckLabel::lblVerdict, TCheckLabel::lblLiveInfo, TCheckLabel::lblDownload})
    FView.SetLabel(l, "");
  FView.SetProgress(0);
  // Row 0 and column 0 are passed over and keep the text they have.
  for (int row = 1; row < ICheckView::kLiveRows; ++row)
    for (int col = 1; col < ICheckView::kLiveCols; ++col)
      FView.SetLiveCell(col, row, "");
}

void TCheckController::ShowDownloadText(const std::string& text) {
  FView.SetLabel(TCheckLabel::lblDownload, text);
}

void TCheckController::LiveCell(int col, int row, const std::string& text) {
  // The grid in the findings is indexed by row first, whereas the view takes the column first.
  // Keeping both in this one method makes sure that the findings hold the text that was shown.
  if (col >= 0 && col < ICheckView::kLiveCols && row >= 0 && row < ICheckView::kLiveRows)
    FFindings.live.grid[row][col] = text;
  FView.SetLiveCell(col, row, text);
}

void TCheckController::LinkEnded() {
  FFindings.connection.searching = false;
  // A clock set that was still being watched can no longer be judged, so it gets an outcome of its
  // own. One already judged has FSetClockTick at 0 and another outcome, and keeps it.
  if (FSetClockTick != 0 || FFindings.clock.set == TClockSetOutcome::soWatching) {
    FSetClockTick = 0;
    FFindings.clock.set = TClockSetOutcome::soLinkEnded;
  }
}

// --- Port list -----------------------------------------------------------------------

int TCheckController::SelectedComNumber() {
  // Returns 0 when no port is selected; ConnectLogger and LoadPortList both treat that as no
  // choice.
  const std::string item = FView.SelectedPortText();
  return item.empty() ? 0 : PortNumberOfItem(item);
}

void TCheckController::LoadPortList() {
  // Read before the list is replaced below, so that Refresh keeps the user's choice. The
  // remembered port is used only when nothing is selected.
  int n = SelectedComNumber();
  if (n == 0 && TIniFile(FSettingsFile).FileExists()) n = settings::ReadCommsPort(FSettingsFile);
  TPortList list;
  ListSerialPorts(list, FPortSources);
  FPortList = list;
  int selected = -1;
  if (!list.empty()) {
    selected = FindPortItem(list, n);
    // A port that is no longer present falls back to the first item: wanting COM7 when only COM3
    // and COM5 exist selects COM3. An empty list passes -1, meaning no selection.
    if (selected < 0) selected = 0;
  }
  FView.SetPortList(list, selected);
}

// --- Clock ---------------------------------------------------------------------------

void TCheckController::ClockReceived(uint32_t time) {
  // Runs for each clock reply: it tracks whether the reading moves, updates the display, and then
  // either judges a recent set or makes the reports due once per connection.
  const uint64_t now = Tick();
  // The first reply has nothing to be compared with, so it only starts the watch. Movement can be
  // seen from the second reply on.
  if (FClockFirstTick == 0) {
    FClockFirstTick = now;
  } else if (time != FLastTime) {
    FClockMoved = true;
  }
  // Remembers when the reading last changed. The same reading can turn up twice within a second on
  // a good clock, so only one unchanged for kClockStoppedMs counts as stopped.
  if (FTimeMovedTick == 0 || time != FLastTime) {
    FLastTime = time;
    FTimeMovedTick = now;
  }
  const bool stopped = now - FTimeMovedTick >= kClockStoppedMs;

  const TDateTime loggerTime = LoggerTimeToDateTime(time);
  // Date values count in days, so the factor 86400 gives seconds: a logger ten seconds ahead gives
  // 10, one ten seconds behind gives -10. A clock that is far out is held at the limit instead of
  // overflowing.
  FClockDiff = SaturatedSeconds((loggerTime - Now()) * 86400.0);
  FView.SetLabel(TCheckLabel::lblLoggerTime,
                 rtl::FormatDateTime("dd mmm yyyy  hh:nn:ss", loggerTime));
  FView.SetLabel(TCheckLabel::lblDiff, ClockDiffText(FClockDiff));
  const TClockVerdict verdict = ClockVerdict(FClockDiff, stopped);
  FView.SetLabel(TCheckLabel::lblVerdict, verdict.text);
  FView.SetVerdictColour(verdict.colour);
  TCheckFindings::TClock& found = FFindings.clock;
  found.read = true;
  found.loggerTime = time;
  found.pcTime = Now();
  found.diffSecs = FClockDiff;
  found.stopped = stopped;
  // Final once the clock was seen to move, or watched long enough to tell
  // that it does not.
  if (FClockMoved || now - FClockFirstTick >= kClockStoppedMs) found.verdictFinal = true;

  // The display above is updated in any state, but a report needs an identified logger, because
  // the record of an earlier clock set is looked up by its serial number.
  if (FState != lsConnected || FSerial.empty()) return;
  // While a set is being watched the ordinary reports wait, so the old time or the change-over
  // does not show up as a finding.
  if (FSetClockTick != 0) {
    WatchClockAfterSet(time);
    return;
  }
  if (!FClockReported) {
    FClockReported = true;
    found.reported = true;
    found.reportedDiffSecs = FClockDiff;
    // A stopped clock is wrong even if its reading happens to be close to the PC's time.
    found.wrong = stopped || !ClockKeptTime(FClockDiff);
    AddResult("Clock on connection: " + verdict.text + " (" + ClockDiffText(FClockDiff) + ").");
    ReportClockSetRecord();
  }
  // WatchClockAfterSet sets the same flag when it finds the clock standing still, so the fault is
  // not reported a second time here.
  if (stopped && !FStoppedReported) {
    FStoppedReported = true;
    found.notMoving = true;
    AddResult("Clock FAILED: the logger clock is not moving.");
  }
}

void TCheckController::btnSetClockClick() {
  if (FState != lsConnected) return;
  if (!FView.Confirm(kClockSetQuestion)) return;
  // The link may have dropped while the question was open.
  if (FState != lsConnected || !FLogger) return;
  FLogger->SetDateTime(Now());
  // A value other than 0 is what makes ClockReceived pass its replies to WatchClockAfterSet.
  FSetClockTick = Tick();
  FSetFirstTick = 0;
  TCheckFindings::TClock& found = FFindings.clock;
  // Taken before the outcome is overwritten below. Once true it stays true, so a later good set
  // does not hide an earlier failure; a link that ended during the watch does not count as one.
  found.setFailedBefore = found.setFailedBefore || found.set == TClockSetOutcome::soNotMoving ||
                          found.set == TClockSetOutcome::soRunningSlow ||
                          found.set == TClockSetOutcome::soNotTaken;
  found.set = TClockSetOutcome::soWatching;
  found.setText.clear();
  AddResult("Setting the logger clock, then watching it for a few seconds ...");
}

// Called for each clock reply after a set, in three stages: let the new time settle, take a first
// reading, then compare once kSetWatchMs has passed. It uses FClockDiff, which ClockReceived has
// just worked out from the same reply.
void TCheckController::WatchClockAfterSet(uint32_t time) {
  const uint64_t now = Tick();
  if (now - FSetClockTick < kSetSettleMs) return;  // still taking the new time
  if (FSetFirstTick == 0) {
    FSetFirstTick = now;
    FSetFirstTime = time;
    return;
  }
  if (now - FSetFirstTick < kSetWatchMs) return;
  const int64_t elapsed = static_cast<int64_t>((now - FSetFirstTick) / 1000);
  // Worked out in signed 64 bits, so a clock that jumped back gives a negative count and not a
  // huge one; it is then judged as running slow. A reading going from 1000 to 1010 gives 10.
  const int64_t counted = static_cast<int64_t>(time) - static_cast<int64_t>(FSetFirstTime);
  // Ends the watch before the judgement, so the next reply takes the ordinary path again.
  FSetClockTick = 0;

  // Widened before the sign is turned, because the lowest value of a narrower type has no positive
  // counterpart.
  const int64_t absDiff = FClockDiff < 0 ? -static_cast<int64_t>(FClockDiff) : FClockDiff;
  TCheckFindings::TClock& found = FFindings.clock;
  const auto judged = [&](TClockSetOutcome outcome, const std::string& text) {
    found.set = outcome;
    found.setText = text;
    AddResult(text);
  };
  // A clock that took the time and then stopped falls behind during the watch itself. The
  // allowance of 60 seconds covers that, and tells it from a clock that kept its old time.
  if (counted == 0) {
    FStoppedReported = true;
    found.notMoving = true;
    judged(TClockSetOutcome::soNotMoving,
           absDiff <= 60 ? "Clock FAILED: it took the new time but is not moving."
                         : "Clock FAILED: it did not take the new time and is not moving.");
  } else if (counted < elapsed - 3) {
    // Three seconds are allowed for whole-second rounding and late replies: with 10 seconds
    // elapsed, a count of 7 passes and 6 is slow.
    judged(TClockSetOutcome::soRunningSlow,
           Printf("Clock FAILED: it is running slow (%lld seconds counted in %lld).",
                  static_cast<long long>(counted), static_cast<long long>(elapsed)));
  } else if (absDiff > 5) {
    // The clock runs, but the time is off. A difference of 5 seconds either way still passes; 6
    // does not.
    judged(TClockSetOutcome::soNotTaken,
           "Clock FAILED to set: it is still " + ClockDiffText(FClockDiff) + ".");
  } else {
    std::string recordError;
    try {
      // A failure to write is kept aside, so that the success is reported first and the problem
      // with the record after it.
      settings::WriteClockSet(FSettingsFile, FSerialKey, Now());
    } catch (const std::exception& e) {
      recordError = e.what();
    }
    found.wrong = false;
    judged(TClockSetOutcome::soConfirmed,
           "Clock set and confirmed. To test the clock battery: disconnect, switch the logger off "
           "for a few hours (overnight is better), then connect again.");
    // The set itself worked; say so, and say that the battery test cannot
    // use it, rather than let the error end the check.
    if (!recordError.empty())
      AddResult("The clock set could not be recorded on this PC: " + recordError);
  }
}

// Compares the clock with the time this PC last set it, which is how the battery test gets its
// result. Without a settings file or a record for this serial number it says nothing.
void TCheckController::ReportClockSetRecord() {
  if (!TIniFile(FSettingsFile).FileExists()) return;
  const TDateTime setAt = settings::ReadClockSet(FSettingsFile, FSerialKey);
  // Written this way round so that a value that is not a number is turned away along with zero.
  if (!(setAt > 0)) return;
  // Whole minutes via whole milliseconds, so that 90 minutes is not read as 89.
  const double ms = std::fabs(Now() - setAt) * 86400000.0;
  // The limit keeps the conversion within 64 bits, whose largest value is about 9.22e18. In the
  // normal case 5,400,000 ms divided by 60,000 gives exactly 90 minutes.
  const int64_t minutes =
      ms >= 9.0e18 ? INT64_MAX / 60000 : static_cast<int64_t>(rtl::Round(ms)) / 60000;
  const std::string age = ClockAgeText(minutes);
  TCheckFindings::TClock& found = FFindings.clock;
  found.recordRead = true;
  found.recordKept = ClockKeptTime(FClockDiff);
  if (found.recordKept)
    found.recordText = "This PC set the clock " + age +
                       " and it has kept time. (This tests the battery only "
                       "if the logger has been switched off since then.)";
  else
    found.recordText = "This PC set the clock " + age +
                       " and it has NOT kept time. If the logger has been "
                       "switched off since then, the clock battery may be failing.";
  AddResult(found.recordText);
}

// --- Live readings -------------------------------------------------------------------

void TCheckController::ShowLiveReading(const FULL_VAL_TYPE& reading) {
  // Readings are shown only after the box information has named the logger.
  if (FSerial.empty()) return;
  const MEASUREMENT_TYPE measurement = PQ().TotalSetup().params.measurement;
  // With any other measurement type only the first phase is used; rows 2 and 3 then show dashes.
  const int phases = measurement == THREE_PHASE ? 3 : 1;
  const double volts = reading.volts;
  double totalAmps = 0, totalKW = 0, totalKVAr = 0, totalKVA = 0;
  for (int i = 1; i <= 3; ++i) {
    const PHASE_READING_TYPE block = reading.readings[i - 1];
    // A phase that is not in use or carries a flag shows dashes and is left out of the totals.
    // Rows count from 1 because row 0 is not a phase, while the readings in the packet count from
    // 0.
    if (i > phases || block.flag != 0) {
      LiveCell(0, i, "L" + std::to_string(i));
      for (int col = 1; col < ICheckView::kLiveCols; ++col)
        LiveCell(col, i, "-");
      continue;
    }
    const double amps = block.amps;
    const double kW = block.watts / 1000.0;
    const double kVAr = block.iwatts / 1000.0;
    // One voltage serves all phases. At 230 V, 10 A gives 2.30 kVA; with 1840 W, or 1.84 kW, the
    // last column then shows 0.80.
    const double kVA = amps * volts / 1000.0;
    ShowLiveRow(i, amps, kW, kVAr, kVA);
    totalAmps += amps;
    totalKW += kW;
    totalKVAr += kVAr;
    totalKVA += kVA;
  }
  // The kVA total is the plain sum of the phases, so the ratio in this row is total kW over that
  // sum. With no usable phase the row shows zeros and a dash.
  ShowLiveRow(4, totalAmps, totalKW, totalKVAr, totalKVA);
  const std::string info =
      "Volts " + rtl::FormatFixed(volts, 1) + "     Frequency " +
      rtl::FormatFixed(reading.freq, 2) + " Hz     Reading taken " +
      rtl::FormatDateTime("dd mmm yyyy hh:nn:ss", LoggerTimeToDateTime(reading.time_tag)) +
      " (logger time)";
  FView.SetLabel(TCheckLabel::lblLiveInfo, info);
  FFindings.live.received = true;
  FFindings.live.reading = reading;
  FFindings.live.info = info;
}

void TCheckController::ShowLiveRow(int row, double amps, double kW, double kVAr, double kVA) {
  LiveCell(1, row, rtl::FormatFixed(amps, 2));
  LiveCell(2, row, rtl::FormatFixed(kW, 2));
  LiveCell(3, row, rtl::FormatFixed(kVAr, 2));
  LiveCell(4, row, rtl::FormatFixed(kVA, 2));
  // The ratio is given only when both figures are above zero. That avoids a division by zero, and
  // power flowing the other way gets a dash.
  LiveCell(5, row, kVA > 0 && kW > 0 ? rtl::FormatFixed(kW / kVA, 2) : "-");
}

// --- Download and save -------------------------------------------------------------

void TCheckController::btnDownloadClick() {
  if (FState != lsConnected || !FLogger) return;
  TCheckFindings::TDownload& found = FFindings.download;
  // Comes from the latest status reply. It is also kept as recordsAtStart, against which
  // FinishDownload checks how many records really came.
  const int32_t recordsAtStart = PQ().LatestPacket().LoggerStatus.data_count;
  if (recordsAtStart < 1) {
    // An earlier download's finding stays; this one tested nothing.
    if (found.outcome == TDownloadOutcome::doNone) found.outcome = TDownloadOutcome::doNoReadings;
    ShowDownloadText("The logger holds no readings. Let it log for a while, then try again.");
    AddResult("Download not tested: the logger holds no readings.");
    return;
  }
  // Worked out while the previous attempt's outcome is still there, since the fresh record below
  // replaces it.
  found.failedBefore = found.failedBefore || DownloadFailed(found);
  {
    // Starting from an empty record makes sure that no error text, file name or hash of an earlier
    // download survives; only the earlier failure and the attempt count are carried over.
    TCheckFindings::TDownload fresh;
    fresh.failedBefore = found.failedBefore;
    fresh.attempts = found.attempts + 1;
    fresh.outcome = TDownloadOutcome::doRunning;
    fresh.recordsAtStart = recordsAtStart;
    fresh.totalFrames = recordsAtStart;
    found = fresh;
  }
  FLogger->GetConfigFromPackets();
  FLogger->SetDownloadScale(1.0);
  FView.SetProgress(0);
  FProgressStarted = false;
  FDownloadResult = drNone;
  // Has to be set before GoDownload, because progress and end packets are ignored in any other
  // state.
  FState = lsDownloading;
  UpdateButtons();
  // Before the first progress, which the start itself may bring.
  SetStatus("Downloading ...");
  try {
    TPacketQueue& pq = PQ();
    pq.GoIdle();
    // Slow the logger's sampling during the download rather than stop it.
    pq.SetPauseDuringDownload(false);
    pq.GoDownload();
  } catch (const std::exception& e) {
    // A failed start puts the engine back to live readings and the state back to connected, so the
    // user can try again without reconnecting.
    PQ().GoRealtime();
    FState = lsConnected;
    found.outcome = TDownloadOutcome::doFailedToStart;
    found.error = e.what();
    ShowDownloadText(std::string("Download could not start: ") + e.what());
    AddResult(std::string("Download FAILED to start: ") + e.what());
    UpdateButtons();
  }
}

void TCheckController::LoggerDownloadProgress(int framesReceived, int totalFrames,
                                              float percentComplete) {
  // Progress counts as a sign of life just as packets do; otherwise a long transfer could be shown
  // as silence.
  FLastReplyTick = Tick();
  if (FState != lsDownloading) return;
  FFindings.download.framesReceived = framesReceived;
  FFindings.download.totalFrames = totalFrames;
  // A value that is not finite would pass through the clamp or be undefined when turned into a
  // whole number, so it counts as 0.
  double percent = std::isfinite(percentComplete) ? percentComplete : 0.0;
  // The engine says 100 at the logger's end of data; a logger that ended
  // short has not given all it reported.
  if (totalFrames > 0 && framesReceived < totalFrames)
    percent = std::min(percent, 100.0 * framesReceived / totalFrames);
  const int shownPercent = static_cast<int>(rtl::Round(std::clamp(percent, 0.0, 100.0)));
  FView.SetProgress(shownPercent);
  // The rate is measured from the first progress on, so that the time the
  // logger took to start sending does not count.
  const uint64_t now = Tick();
  if (!FProgressStarted) {
    FProgressStarted = true;
    FProgressFirstTick = now;
    FProgressFirstFrames = framesReceived;
  }
  // Stays at -1 while there is no estimate to show.
  int64_t secondsLeft = -1;
  const int64_t since = framesReceived - FProgressFirstFrames;
  const uint64_t elapsed = now - FProgressFirstTick;
  // Both limits must be reached first, as a rate taken from a few records or a short time would
  // jump about. If 200 records came in 4,000 ms and 800 remain, the result is 800 * 4000 / 200 /
  // 1000 = 16 seconds.
  if (since >= kEstimateAfterRecords && elapsed >= kEstimateAfterMs && totalFrames > framesReceived)
    secondsLeft =
        static_cast<int64_t>(static_cast<double>(totalFrames - framesReceived) *
                             static_cast<double>(elapsed) / static_cast<double>(since) / 1000.0);
  ShowDownloadText(DownloadProgressText(framesReceived, totalFrames, shownPercent, secondsLeft));
}

void TCheckController::btnCancelClick() {
  if (FState != lsDownloading || !FLogger) return;
  PQ().AbandonDownload();
  PQ().GoRealtime();
  FState = lsConnected;
  // Drops an end of data that was noted but not yet handled, so the next tick does not offer to
  // save a download the user has cancelled.
  FDownloadResult = drNone;
  FFindings.download.outcome = TDownloadOutcome::doCancelled;
  FView.SetProgress(0);
  ShowDownloadText("Download cancelled.");
  UpdateButtons();
}

void TCheckController::FinishDownload() {
  // Read before FDownloadResult is cleared below; the clearing makes sure that the next tick does
  // not finish the same download again.
  const bool partial = FDownloadResult == drFailed;
  // A logger that ends with fewer records than it said it held has not
  // given them all.
  const int received = PQ().Status().FramesReceived;
  const int reported = FFindings.download.recordsAtStart;
  // Compared with the count at the start: 480 of 500 is a shortfall, while 510 is not, since the
  // logger may go on recording during the transfer. A transfer that the logger itself reported as
  // failed gets its own message.
  const bool fewer = !partial && received < reported;
  FDownloadResult = drNone;
  FState = lsConnected;
  PQ().GoRealtime();
  UpdateButtons();
  // The save opens dialogs, during which timer ticks may still arrive. A time-out handled in such
  // a tick would release the logger object whose data is being saved.
  FBusy = true;
  struct TDone {
    TCheckController& c;
    // Runs on each way out, an exception included; without it a failed save would leave the poll
    // tick switched off.
    ~TDone() {
      c.FBusy = false;
      // The time the user spent in the save dialog is not silence.
      c.FLastReplyTick = Tick();
    }
  } done{*this};
  FFindings.download.framesReceived = received;
  if (fewer) {
    AddResult(Printf("Download FAILED: the logger sent %d of the %d records it reported.", received,
                     reported));
    SaveDownloadAs(TDownloadShortfall::dsFewerRecords);
  } else {
    SaveDownload(partial);
  }
}

void TCheckController::KeepWhatArrived() {
  TPacketQueue& pq = PQ();
  // The counts are read before the engine is stopped, as they describe the transfer that was cut
  // off.
  const int received = pq.Status().FramesReceived;
  const int total = pq.Status().TotalFrames;
  // Nothing more can arrive; the port is closed before the user is asked.
  pq.Stop();
  FFindings.download.framesReceived = received;
  AddResult(Printf("Download FAILED: contact was lost after %d of %d records.", received, total));
  try {
    // The engine ends a lost transfer without its end handlers: convert the
    // records that arrived as after the logger's own failure reply.
    HandleDownloadFailed(FLogger.get(), true);
  } catch (const std::exception& e) {
    FFindings.download.shortfall = TDownloadShortfall::dsContactLost;
    FFindings.download.outcome = TDownloadOutcome::doNoUsableRows;
    AddResult(std::string("Download FAILED: the records that arrived could not be used: ") +
              e.what());
    return;
  }
  // Keeps the tick from entering the same time-out branch again while the save dialog is open.
  // tmrPollTimer disconnects once this method has returned.
  FBusy = true;
  struct TDone {
    TCheckController& c;
    ~TDone() { c.FBusy = false; }
  } done{*this};
  SaveDownloadAs(TDownloadShortfall::dsContactLost);
}

void TCheckController::SaveDownload(bool partial) {
  SaveDownloadAs(partial ? TDownloadShortfall::dsLoggerFailed : TDownloadShortfall::dsNone);
}

// Shared end of complete, short, failed and lost downloads. The shortfall decides the wording and
// whether the check passes, but whatever usable rows there are can be saved in each case.
void TCheckController::SaveDownloadAs(TDownloadShortfall shortfall) {
  bool partial = shortfall != TDownloadShortfall::dsNone;
  TLogData& data = FLogger->LogData();
  TCheckFindings::TDownload& found = FFindings.download;
  found.shortfall = shortfall;
  if (shortfall == TDownloadShortfall::dsLoggerFailed)
    AddResult("Download FAILED part way through.");
  // Records left out fail the check; the rest are still saved, as after a
  // download that failed part way.
  found.recordsLeftOut = FLogger->DownloadLeftOut().Total();
  const std::vector<std::string> leftOut = DownloadLeftOutLines(FLogger->DownloadLeftOut());
  for (const std::string& line : leftOut)
    AddResult(line);
  // Records left out make even a transfer that ended normally partial, so it is not reported as a
  // download that worked.
  if (!leftOut.empty()) partial = true;
  if (data.RowCount() < 1) {
    found.outcome = TDownloadOutcome::doNoUsableRows;
    ShowDownloadText("No usable readings were received.");
    AddResult("Download FAILED: no usable readings were received.");
    return;
  }
  data.SetLoadDateTime(Now());
  data.Columns().RemoveVirtuals();
  data.Columns().AddVirtuals();

  namespace fs = std::filesystem;
  TSaveDialogOptions dialog;
  dialog.title = "Save the downloaded data";
  dialog.filter = "Lumexa data (*.lfz)|*.lfz";
  dialog.defaultExt = "lfz";
  const std::string documents = FView.DocumentsFolder();
  // With no documents folder the name alone is used, which is relative to the current folder.
  dialog.initialFolder =
      documents.empty() ? std::string("Zarn Logger Check") : documents + "/" + "Zarn Logger Check";
  {
    std::error_code ec;  // a folder that cannot be made still lets the user choose another
    fs::create_directories(fs::u8path(dialog.initialFolder), ec);
  }
  std::string serial = FSerial;
  // A slash in the serial number would be read as a folder separator in the file name, so 12/345
  // becomes 12-345.
  std::replace(serial.begin(), serial.end(), '/', '-');
  dialog.proposedName =
      "Zarn " + serial + " " + rtl::FormatDateTime("yyyy-mm-dd hhnn", Now()) + ".lfz";

  // The survey stays in memory until it is saved or the user gives it up:
  // a cancelled dialog or a failed save asks whether to choose again.
  std::string fileName;
  std::string summary;
  // Leaves by a successful save or by the user giving the data up. Cancelling the dialog and
  // failing to write both lead to a question, so a slip does not cost a long download.
  for (;;) {
    if (!FView.ChooseSaveFile(dialog, fileName)) {
      if (FView.Confirm("The downloaded data has not been saved. Choose where to save it?\n\n"
                        "If not, it is given up and must be downloaded again."))
        continue;
      found.outcome = TDownloadOutcome::doNotSaved;
      ShowDownloadText("Downloaded, but not saved.");
      AddResult("Data downloaded but not saved to a file.");
      return;
    }
    if (TrySave(data, fileName, summary)) break;
    // TrySave has already recorded the failure and its text, so a refusal here can simply return
    // and leave that outcome standing.
    if (!FView.Confirm("The data could not be saved: " + found.error +
                       "\n\nChoose another place to save it? If not, it is given up and must be "
                       "downloaded again."))
      return;
    // Offers the name the user chose last time, without its folder, in case only the place was the
    // trouble.
    dialog.proposedName = std::filesystem::u8path(fileName).filename().u8string();
  }

  found.outcome = TDownloadOutcome::doSaved;
  found.summary = summary;
  found.savedFile = fileName;
  found.sha256.clear();
  found.hashError.clear();
  if (FFileHasher) {
    // Worked out now, as written, so that the report vouches for this file.
    try {
      // A failure here does not undo the save; its text is kept next to an empty hash.
      found.sha256 = FFileHasher(fileName);
    } catch (const std::exception& e) {
      found.hashError = e.what();
    }
  }
  if (!partial) {
    // Only a complete download fills the bar; partial data leaves it where the transfer stopped.
    FView.SetProgress(100);
    AddResult("Download worked: " + summary + ".");
  } else {
    AddResult("Partial data saved: " + summary + ".");
  }
  AddResult("Saved to " + fileName);
  AddResult("Open this file in Lumexa Professional Plus to see the data.");
  ShowDownloadText(summary);
}

// Writes the survey and builds its summary. Errors derived from std::exception become a false
// return with the text in FFindings, from which SaveDownloadAs takes it for its question.
bool TCheckController::TrySave(TLogData& data, const std::string& fileName, std::string& summary) {
  TCheckFindings::TDownload& found = FFindings.download;
  try {
    TMemoryStream stream;
    data.SaveToStream(stream);
    const std::string key = BuiltInPublicKey();
    SaveLockedFile(stream, fileName, key);
    // The summary is read from a second object loaded from the stream, so it describes the survey
    // as it was written out, and a stream that cannot be loaded again counts as a failed save.
    TLogData readBack;
    // Goes back to the start, since loading reads from the current position.
    stream.SetPosition(0);
    readBack.LoadFromStream(stream);
    // The period length is in days. Ten minutes is about 0.0069444, which times 86400 comes close
    // to 600 but not always exactly, hence the rounding.
    summary = Printf("%d periods of %s, from %s to %s", readBack.RowCount(),
                     DurationText(rtl::Round(readBack.PeriodLen() * 86400)).c_str(),
                     rtl::FormatDateTime("dd mmm yyyy hh:nn", readBack.StartDateTime()).c_str(),
                     rtl::FormatDateTime("dd mmm yyyy hh:nn", readBack.EndDateTime()).c_str());
    return true;
  } catch (const std::exception& e) {
    found.outcome = TDownloadOutcome::doSaveFailed;
    found.error = e.what();
    ShowDownloadText(std::string("The data could not be saved: ") + e.what());
    AddResult(std::string("Saving FAILED: ") + e.what());
    return false;
  }
}
