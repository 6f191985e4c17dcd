// Connecting, the model fallback, silence, lost contact and disconnecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ControllerRig.h"
#include "IniFile.h"
#include "SettingsKeys.h"

namespace {

using L = TCheckLabel;

// Adds two helpers to ControllerRig: one advances the protocol engine while the controller's poll
// tick stands still, the other counts connection attempts from the line's open counter.
class ConnectTest : public ControllerRig {
 protected:
  // Runs the engine alone (no poll tick) until `done` or `ms` pass.
  bool EngineOnlyFor(uint64_t ms, const std::function<bool()>& done) {
    const uint64_t end = clock.TickCount64() + ms;
    // A zero means that no engine tick is scheduled yet, so the first is set one period ahead.
    if (nextEngine == 0) nextEngine = clock.TickCount64() + kEngineTickMs;
    while (clock.TickCount64() < end && !done()) {
      // Jumps straight to the next tick, so simulated time costs no real waiting. The last jump
      // can pass the end by less than one engine period.
      clock.Advance(nextEngine - clock.TickCount64());
      EngineIfDue();
    }
    // Asked once more after the loop, so a condition met by the last tick still counts.
    return done();
  }
  // Connection attempts: Start test-opens the port, then opens it.
  int Attempts() const { return line->opens / 2; }
};

TEST_F(ConnectTest, NoPortSelectedOnlySaysSo) {
  // Emptied before FormCreate, which fills the port list.
  sources.names.clear();
  ctl.FormCreate();
  EXPECT_EQ(view.selected, -1);
  EXPECT_FALSE(view.enabled[TCheckControl::btnConnect]);
  EXPECT_EQ(view.Label(L::lblStatus),
            "Connect the logger to the PC, switch it on, choose the port and press Connect.");
  // Calls the handler directly, although the button is disabled, to show that the handler makes
  // its own check.
  ctl.btnConnectClick();
  EXPECT_EQ(view.Label(L::lblStatus),
            "No serial port selected. Plug in your USB-to-serial adapter and press Refresh.");
  EXPECT_EQ(ctl.State(), lsDisconnected);
  EXPECT_EQ(ctl.Logger(), nullptr);
  EXPECT_EQ(line->opens, 0);
  // The port is remembered only after it has opened, so a refused press must not create the
  // settings file.
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ConnectTest, PortThatWillNotOpenFreesTheLoggerAndNamesThePort) {
  // The set holds port numbers, so 1 makes COM1 fail to open.
  line->failing.insert(1);
  // The device name and the system's reason. The device appears in brackets in the message because
  // it differs from the name COM1.
  line->openError = {"/dev/ttyUSB0", "Permission denied"};
  ctl.FormCreate();
  ctl.btnConnectClick();
  EXPECT_EQ(view.Label(L::lblStatus), "Could not open COM1 (/dev/ttyUSB0): Permission denied.");
  EXPECT_EQ(ctl.State(), lsDisconnected);
  // The logger object made for the attempt must be gone again, or the next press would start from
  // a half-open connection.
  EXPECT_EQ(ctl.Logger(), nullptr);
  EXPECT_EQ(view.connectCaption, "Connect");
  EXPECT_TRUE(view.enabled[TCheckControl::btnRefresh]);
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
  Run(2000);  // nothing left ticking
  EXPECT_TRUE(view.lines.empty());
}

// Only a port that another program holds gets the question about such a
// program; every other failure says what the system said.
TEST_F(ConnectTest, AFailedOpenSaysWhyInTheSystemsWords) {
  struct Case {
    const char* what;
    bool exists, inUse;
    ISerialPort::TOpenError error;
    const char* status;
  };
  // The rows cover the choice of message. A held port gets the question in place of the system's
  // words, a device named like the port is not repeated in brackets, and with no words the message
  // stops after the port unless the port is missing altogether.
  const Case cases[] = {
      {"gone",
       false,
       false,
       {"/dev/pts/9", "there is no such device (is it plugged in?)"},
       "Could not open COM1 (/dev/pts/9): there is no such device (is it plugged in?)."},
      {"refused",
       true,
       false,
       {"/dev/pts/9", "Invalid argument"},
       "Could not open COM1 (/dev/pts/9): Invalid argument."},
      {"Windows names the device as the port",
       true,
       false,
       {"COM1", "Access is denied."},
       "Could not open COM1: Access is denied."},
      {"no words", true, false, {}, "Could not open COM1."},
      {"no words, no port", false, false, {}, "Could not open COM1: this PC has no such port."},
      {"held",
       true,
       true,
       {"/dev/ttyUSB0", "another program holds it"},
       "Could not open COM1. Is another program (such as Lumexa) using it?"},
  };
  ctl.FormCreate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake line keeps its settings between rounds, so each round sets the failure, the holder
    // and the error again.
    line->failing = {1};
    line->inUse.clear();
    if (c.inUse) line->inUse.insert(1);
    line->openError = c.error;
    // The port stays listed; only opening it fails.
    line->existing = {1};
    // With the port gone from the line but still in the list, the missing port is discovered while
    // opening it.
    if (!c.exists) line->existing.clear();
    // Goes past the button and straight to the attempt, so the port selected by FormCreate is used
    // in every round.
    ctl.ConnectLogger(TCheckController::kModel5000);
    EXPECT_EQ(view.Label(L::lblStatus), c.status);
    EXPECT_EQ(ctl.State(), lsDisconnected);
    line->existing = {1};
  }
}

TEST_F(ConnectTest, PortHeldByAnotherProgramIsToldByTheEngineOnce) {
  line->inUse.insert(1);
  ctl.FormCreate();
  ctl.btnConnectClick();
  EXPECT_EQ(view.Label(L::lblStatus),
            "Could not open COM1. Is another program (such as Lumexa) using it?");
  // Both kinds of message box are added up, so the test requires exactly one without fixing which
  // kind it is.
  EXPECT_EQ(messages.shown.size() + messages.errors.size(), 1u);
  EXPECT_EQ(ctl.Logger(), nullptr);
}

TEST_F(ConnectTest, MemoryUsedRoundsAHalfAwayFromZero) {
  ctl.FormCreate();
  // The first four ratios end in an exact half: 49/400 is 12.25 %, 1/80 is 1.25 %, 3/80 is 3.75 %
  // and 7/16 is 43.75 %. Rounding halves to the even digit would give 12.2 and 1.2 for the first
  // two. The thirds check ordinary rounding.
  const struct {
    int32_t used, size;
    const char* text;
  } cases[] = {{49, 400, "12.3 %"}, {1, 80, "1.3 %"}, {3, 80, "3.8 %"},
               {7, 16, "43.8 %"},   {1, 3, "33.3 %"}, {2, 3, "66.7 %"}};
  for (const auto& c : cases) {
    GET_STATUS_TYPE st{};
    st.bits_used = c.used;
    st.memory_size = c.size;
    // The packet is handed over with no connection and no sender, so the label depends on these
    // two fields alone.
    ctl.LoggerPacketReceived(nullptr, ptStatusReply, &st);
    EXPECT_EQ(view.Label(L::lblMemory), c.text) << c.used << "/" << c.size;
  }
}

TEST_F(ConnectTest, AZarn5000ConnectsAndShowsWhatItIs) {
  // 100 of 800 bits used gives the 12.5 % expected below.
  logger.status.memory_size = 800;
  logger.status.bits_used = 100;
  logger.status.logging = 1;
  // A single byte in the logger's text must reach the label as the two UTF-8 bytes c3 a9.
  logger.surveyName = "Caf\xe9 board";  // Windows-1252 e-acute
  Connect();
  // The whole list is compared, so any additional line written while connecting would fail the
  // test.
  EXPECT_EQ(view.Results(),
            std::vector<std::string>{
                "Connected to a Zarn 5000, serial number 1234/56, sampling every 3 s."});
  EXPECT_EQ(view.Label(L::lblStatus), "Connected.");
  EXPECT_EQ(view.Label(L::lblModel), "5000");
  EXPECT_EQ(view.Label(L::lblSerial), "1234/56");
  EXPECT_EQ(view.Label(L::lblSoftware), "2.05");
  EXPECT_EQ(view.Label(L::lblSurvey), "Caf\xc3\xa9 board");
  EXPECT_EQ(view.Label(L::lblInterval), "15 minute(s)");
  // The slash is dropped because this form serves as the key for the logger's records in the
  // settings file.
  EXPECT_EQ(ctl.SerialKey(), "123456");
  // Gives the poll time to fetch the status from which the next three labels are filled.
  Run(3000);
  EXPECT_EQ(view.Label(L::lblReadings), "0");
  EXPECT_EQ(view.Label(L::lblMemory), "12.5 %");
  EXPECT_EQ(view.Label(L::lblLogging), "Logging");
  // Buttons for the connected state.
  EXPECT_EQ(view.connectCaption, "Disconnect");
  EXPECT_TRUE(view.enabled[TCheckControl::btnConnect]);
  EXPECT_FALSE(view.enabled[TCheckControl::cbPort]);
  EXPECT_FALSE(view.enabled[TCheckControl::btnRefresh]);
  EXPECT_TRUE(view.enabled[TCheckControl::btnSetClock]);
  EXPECT_TRUE(view.enabled[TCheckControl::btnDownload]);
  EXPECT_FALSE(view.enabled[TCheckControl::btnCancel]);
  // The port that opened is remembered.
  EXPECT_EQ(settings::ReadCommsPort(settingsFile), 1);
  // Results lines carry the time of day and two spaces.
  ASSERT_FALSE(view.lines.empty());
  // The expected text borrows its last seconds digit from the line itself, so connecting may take
  // anything up to 9 seconds. The ten characters are the time and two spaces.
  EXPECT_EQ(view.lines[0].substr(0, 10), "10:00:0" + view.lines[0].substr(7, 1) + "  ");
  // Each status text is written once, not on every tick.
  EXPECT_EQ(std::count(view.statuses.begin(), view.statuses.end(), "Connected."), 1);
}

TEST_F(ConnectTest, AZarn3000IsFoundByOneFallbackKeepingTheLabels) {
  logger.boxInfo.model_number = 3000;
  Connect();
  // The first attempt asks for a 5000, is answered by a 3000 and is followed by a second attempt
  // for that model. The user sees only the connected line.
  EXPECT_EQ(Attempts(), 2);
  EXPECT_EQ(ctl.Model(), 3000);
  EXPECT_EQ(view.Results(),
            std::vector<std::string>{
                "Connected to a Zarn 3000, serial number 1234/56, sampling every 3 s."});
  EXPECT_EQ(view.Label(L::lblModel), "3000");
  // Cleared by the window's creation and by Connect, not by the reconnect.
  EXPECT_EQ(std::count(view.modelHistory.begin(), view.modelHistory.end(), "-"), 2);
}

TEST_F(ConnectTest, AnUnsupportedModelIsNamedThenNoLoggerIsReported) {
  // Neither of the supported models, so there is nothing to fall back to and the single attempt
  // below is expected.
  logger.boxInfo.model_number = 4000;
  ctl.FormCreate();
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsDisconnected; }));
  EXPECT_EQ(view.Results(),
            (std::vector<std::string>{"A logger answered, but model 4000 is not supported.",
                                      "Connection FAILED: no Zarn 3000 / 5000 answered."}));
  // The status does not contradict the line before it.
  EXPECT_EQ(view.Label(L::lblStatus),
            "A logger answered, but model 4000 is not supported. This tool checks the Zarn 3000 "
            "and 5000.");
  EXPECT_EQ(Attempts(), 1);
  EXPECT_FALSE(line->open);
  EXPECT_EQ(view.connectCaption, "Connect");
}

// A flood of box information frames naming an unsupported model writes the
// finding once, not once per frame.
TEST_F(ConnectTest, AFloodOfUnsupportedBoxInformationIsNamedOnce) {
  logger.boxInfo.model_number = 4000;
  onFrame = [&](const TFrame& f) {
    // Returning false lets the simulated logger answer as usual; returning true tells it that the
    // frame has been dealt with here.
    if (f.type != ptGetBoxInfo) return false;
    // All 200 replies go out for one request, so the repeats meet the controller before the
    // attempt has ended.
    for (int i = 0; i < 200; ++i)
      logger.Send(ptBoxInfoReply, RecordBytes(logger.boxInfo));
    return true;
  };
  ctl.FormCreate();
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsDisconnected; }));
  EXPECT_EQ(view.CountResults("A logger answered, but model 4000 is not supported."), 1);
  EXPECT_EQ(view.Results().back(), "Connection FAILED: no Zarn 3000 / 5000 answered.");
}

// A logger that has named itself is found: box information naming the other
// model after that, still during the search, is a stray frame and no fallback.
TEST_F(ConnectTest, OtherModelBoxInformationAfterTheLoggerNamedItselfIsNoFallback) {
  // A copy with the model changed. The logger's own record stays a 5000, so its normal answers are
  // unaffected.
  GET_BOX_INFO_TYPE other = logger.boxInfo;
  other.model_number = 3000;
  onFrame = [&](const TFrame& f) {
    // Status requests sent during the search are each met by the stray frame first and then,
    // through the false below, by the proper answer.
    if (f.type == ptGetStatus && ctl.State() == lsSearching)
      logger.Send(ptBoxInfoReply, RecordBytes(other));
    return false;
  };
  ctl.FormCreate();
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsConnected; }));
  // A fallback might be started late, so the state is checked again after three more seconds.
  Run(3000);
  EXPECT_EQ(ctl.State(), lsConnected);
  EXPECT_EQ(ctl.Model(), 5000);
  EXPECT_EQ(Attempts(), 1);
  // The stray frame is mentioned in the results, but once only, even if several were sent.
  EXPECT_EQ(view.CountResults("The logger sent box information naming model 3000 while "
                              "connected as a Zarn 5000; it was ignored."),
            1);
}

TEST_F(ConnectTest, APortThatGoesAwayEndsTheLinkAtOnce) {
  // While searching: no logger, and the port is named as the reason.
  logger.silent = true;
  ctl.FormCreate();
  ctl.btnConnectClick();
  Run(1000);
  // A reason on the line stands for a port that has vanished. The two seconds allowed below are
  // well short of the 8 seconds that silence needs before it is even mentioned.
  line->lostReason = "Resource error";
  ASSERT_TRUE(RunFor(2000, [this] { return ctl.State() == lsDisconnected; }));
  EXPECT_EQ(view.Results().back(),
            "Connection FAILED: the serial port went away (Resource error).");
  // Losing the port while searching counts as a failed connection check, the same as finding no
  // logger.
  EXPECT_EQ(CheckState(ctl.Findings(), TCheck::chConnection), TCheckState::csFailed);

  // While connected: lost contact, within a couple of seconds.
  logger.silent = false;
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsConnected; }));
  line->lostReason = "Resource error";
  ASSERT_TRUE(RunFor(2000, [this] { return ctl.State() == lsDisconnected; }));
  EXPECT_EQ(view.Results().back(),
            "Contact with the logger was lost: the serial port went away (Resource error).");
  // The last verdict would otherwise stay on show as though the clock were still being read.
  EXPECT_EQ(view.Label(L::lblVerdict), "The clock is no longer being read");
  EXPECT_FALSE(line->open);
}

TEST_F(ConnectTest, ASecondMismatchAfterTheFallbackEndsTheAttempt) {
  // A 3000 first, then a 5000 answering the 3000 request.
  logger.boxInfo.model_number = 3000;
  int boxInfos = 0;
  onFrame = [&](const TFrame& f) {
    // The second request belongs to the fallback attempt. Changing the model before that request
    // is answered makes a 5000 reply where a 3000 is now expected.
    if (f.type == ptGetBoxInfo && ++boxInfos == 2) logger.boxInfo.model_number = 5000;
    return false;
  };
  ctl.FormCreate();
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsDisconnected; }));
  // The one fallback has been used, so the second mismatch ends the attempt. Without that limit
  // the two models could be tried in turn without end.
  EXPECT_EQ(Attempts(), 2);
  EXPECT_EQ(view.Results(),
            (std::vector<std::string>{"A logger answered, but model 5000 is not supported.",
                                      "Connection FAILED: no Zarn 3000 / 5000 answered."}));
  // A new press of Connect allows one fallback again.
  logger.boxInfo.model_number = 3000;
  // Counter and hook are both reset, or the model would change again in the middle of the new
  // attempt.
  boxInfos = 0;
  onFrame = nullptr;
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsConnected; }));
  EXPECT_EQ(ctl.Model(), 3000);
}

TEST_F(ConnectTest, NobodyAnsweringEndsInTheNoLoggerReport) {
  logger.silent = true;
  ctl.FormCreate();
  ctl.btnConnectClick();
  // The text appears within the click, before any time has passed on the simulated clock.
  EXPECT_EQ(view.Label(L::lblStatus), "Looking for a logger on COM1 ...");
  EXPECT_EQ(ctl.State(), lsSearching);
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsDisconnected; }));
  EXPECT_EQ(view.Results(),
            std::vector<std::string>{"Connection FAILED: no Zarn 3000 / 5000 answered."});
  EXPECT_EQ(view.Label(L::lblStatus),
            "No logger found. Check the power, the serial lead and the port, then try again.")
      << "no other port to suggest";
  // While searching there is no silence message of the controller's own.
  for (const auto& s : view.statuses)
    EXPECT_EQ(s.find("No reply"), std::string::npos) << s;
}

TEST_F(ConnectTest, NoLoggerOnOnePortSuggestsTheOthers) {
  struct Case {
    std::vector<std::string> names;
    const char* status;
  };
  // The port just tried is left out, up to three others are named in order, and dots stand for the
  // rest: with six ports listed, COM5 and COM6 are not shown.
  const Case cases[] = {
      {{"COM1", "COM3", "COM12"},
       "No logger found. Check the power and the serial lead, or try another port (COM3, COM12)."},
      {{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"},
       "No logger found. Check the power and the serial lead, or try another port (COM2, COM3, "
       "COM4, ...)."},
  };
  logger.silent = true;
  for (const Case& c : cases) {
    sources.names = c.names;
    // Called again in each round so that the list is filled from the new names.
    ctl.FormCreate();
    ctl.btnConnectClick();
    // The expected texts leave out COM1, so they hold only if that is the port tried.
    ASSERT_EQ(ctl.SelectedComNumber(), 1);
    ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsDisconnected; }));
    EXPECT_EQ(view.Label(L::lblStatus), c.status);
    // The results line stays as it is.
    EXPECT_EQ(view.Results().back(), "Connection FAILED: no Zarn 3000 / 5000 answered.");
  }
}

TEST_F(ConnectTest, EightSecondsOfSilenceIsStillConnectedOneMoreMillisecondIsNot) {
  Connect();
  Run(1000);
  logger.silent = true;
  const uint64_t last = ctl.LastReplyTick();
  // Moves to exactly 8000 ms after the last reply. Only one second has run, so the unsigned
  // subtraction cannot go below zero, and advancing the clock alone lets no engine tick change the
  // last reply.
  clock.Advance(last + 8000 - clock.TickCount64());
  ctl.tmrPollTimer();
  EXPECT_EQ(view.Label(L::lblStatus), "Connected.");
  // At 8001 ms the message appears, with the time in whole seconds: 8001 gives 8, and 10001
  // further down gives 10.
  clock.Advance(1);
  ctl.tmrPollTimer();
  EXPECT_EQ(view.Label(L::lblStatus),
            "No reply from the logger for 8 seconds - check the lead and power.");
  clock.Advance(2000);
  ctl.tmrPollTimer();
  EXPECT_EQ(view.Label(L::lblStatus),
            "No reply from the logger for 10 seconds - check the lead and power.");
  EXPECT_EQ(ctl.State(), lsConnected);  // silence alone does not disconnect
}

TEST_F(ConnectTest, LostContactIsReportedAndDisconnects) {
  Connect();
  logger.silent = true;
  // Contact is given up much later than the silence message appears, hence the generous limit. The
  // loop ends as soon as the state changes.
  ASSERT_TRUE(RunFor(200000, [this] { return ctl.State() == lsDisconnected; }));
  EXPECT_EQ(view.Label(L::lblStatus), "Contact with the logger was lost.");
  EXPECT_EQ(view.Results().back(), "Contact with the logger was lost.");
  // The logger had been found, so this ending must not be worded as a failure to connect.
  EXPECT_FALSE(view.HasResultStartingWith("Connection FAILED"));
  EXPECT_EQ(ctl.Logger(), nullptr);
  EXPECT_FALSE(line->open);
  EXPECT_EQ(view.connectCaption, "Connect");
}

TEST_F(ConnectTest, SamplingRestoredIsReportedOncePerConnectionAfterTheConnectedLine) {
  const std::string restored =
      "The logger was sampling every 30 s, left slowed by an earlier download that did not "
      "finish. It has been put back to every 3 s.";
  logger.schedule.sample_int = 30;  // left slowed by a transfer of a 900 s period
  // The record carries a checksum, which has to be worked out again after the field is changed or
  // the schedule would not be accepted as valid.
  SetRecordChecksum(logger.schedule);
  ctl.FormCreate();
  ctl.btnConnectClick();
  // With the poll tick held back, the engine restores the sampling before the controller has
  // noticed the connection. That sets up the order in question.
  ASSERT_TRUE(EngineOnlyFor(20000, [this] {
    return ctl.Logger() && ctl.Logger()->PacketQueue().Status().SamplingRestoredFrom > 0;
  }));
  EXPECT_EQ(ctl.State(), lsSearching);
  // This single tick has to write both lines, the connected line first, although the restoring was
  // already finished.
  ctl.tmrPollTimer();
  EXPECT_EQ(view.Results(),
            (std::vector<std::string>{
                "Connected to a Zarn 5000, serial number 1234/56, sampling every 3 s.", restored}));
  Run(5000);
  EXPECT_EQ(view.CountResults(restored), 1);

  // Left slowed again: the next connection says so again, once.
  ctl.btnConnectClick();
  EXPECT_EQ(view.Label(L::lblStatus), "Disconnected.");
  // The restoring put the logger's interval back to 3 s, so it is slowed again by hand for the
  // second connection.
  logger.schedule.sample_int = 30;
  SetRecordChecksum(logger.schedule);
  ctl.btnConnectClick();
  ASSERT_TRUE(RunFor(20000, [this] { return ctl.State() == lsConnected; }));
  Run(5000);
  // One line from each connection: the mark that it has been reported must be cleared on
  // connecting again.
  EXPECT_EQ(view.CountResults(restored), 2);
}

TEST_F(ConnectTest, DisconnectSendsTheReturnToIdleWithinTheBoundedWait) {
  Connect();
  Run(1000);
  // The count is compared after the disconnect. A higher value shows that the wait kept the window
  // and the engine running, which sending the return to idle depends on.
  const int pumpsBefore = view.pumps;
  ctl.btnConnectClick();
  EXPECT_EQ(view.Label(L::lblStatus), "Disconnected.");
  EXPECT_EQ(ctl.State(), lsDisconnected);
  EXPECT_EQ(ctl.Logger(), nullptr);
  // Busy is set during the wait and must be cleared by the end, or the poll tick would stay
  // inactive.
  EXPECT_FALSE(ctl.Busy());
  EXPECT_FALSE(line->open);
  EXPECT_GT(view.pumps, pumpsBefore);
  EXPECT_TRUE(view.enabled[TCheckControl::btnRefresh]);
  // A second disconnect, with nothing connected, does nothing.
  ctl.DisconnectLogger();
  EXPECT_EQ(ctl.State(), lsDisconnected);
}

TEST_F(ConnectTest, DisconnectWaitIsBoundedWhenTheLoggerStopsAnswering) {
  Connect();
  logger.silent = true;
  Run(500);  // a poll now waits for its answer
  const uint64_t start = clock.TickCount64();
  ctl.btnConnectClick();
  EXPECT_EQ(ctl.State(), lsDisconnected);
  // With no answer coming the wait runs its full length, then gives up within another 100 ms and
  // disconnects all the same.
  EXPECT_GE(clock.TickCount64() - start, TCheckController::kDisconnectWaitMs);
  EXPECT_LT(clock.TickCount64() - start, TCheckController::kDisconnectWaitMs + 100);
}

TEST_F(ConnectTest, TheTickStandsStillWhileBusy) {
  Connect();
  logger.silent = true;
  Run(500);
  // The view pumps inside the disconnect wait; a poll tick then must not act.
  int ticksInside = 0;
  // Replaces the rig's pump but keeps its engine tick, so the wait goes on as usual with a poll
  // tick added at each turn.
  view.pump = [&] {
    EngineIfDue();
    ctl.tmrPollTimer();
    ++ticksInside;
  };
  ctl.btnConnectClick();
  // Guards the test itself: if the pump were never called, the checks below would pass without
  // having tested anything.
  EXPECT_GT(ticksInside, 0);
  EXPECT_EQ(ctl.State(), lsDisconnected);
  // A poll tick that acted during the wait could have written a status of its own or begun a
  // second disconnect.
  EXPECT_EQ(view.Label(L::lblStatus), "Disconnected.");
}

TEST_F(ConnectTest, AnExceptionInsideTheDisconnectWaitStillEndsTheBusyState) {
  Connect();
  logger.silent = true;
  Run(500);
  // Any event handled while the view pumps may throw, and the exception then passes through the
  // controller's wait.
  view.pump = [] { throw std::runtime_error("event handler failed"); };
  // The exception must reach the caller, yet the busy state has to be undone on the way out.
  EXPECT_THROW(ctl.DisconnectLogger(), std::runtime_error);
  EXPECT_FALSE(ctl.Busy());
  // The poll tick is not left standing still, and a second disconnect works.
  view.pump = [this] { EngineIfDue(); };
  // The first call was cut short, so this one finishes the work: the logger is released and the
  // state becomes disconnected.
  ctl.DisconnectLogger();
  EXPECT_EQ(ctl.State(), lsDisconnected);
  EXPECT_EQ(ctl.Logger(), nullptr);
}

TEST_F(ConnectTest, RefreshKeepsTheSelectedPortAndFallsBackToTheRememberedOne) {
  sources.names = {"COM3", "COM5", "COM10"};
  // COM10 is last in the list, so choosing it shows that the remembered port goes before the first
  // entry.
  settings::WriteCommsPort(settingsFile, 10);
  ctl.FormCreate();
  ASSERT_EQ(view.ports.size(), 3u);
  EXPECT_EQ(view.SelectedPortText(), "COM10: Serial port (COM10)");
  view.selected = 1;  // the user picks COM5
  // The user's present choice goes before the remembered COM10, which is still in the list.
  ctl.btnRefreshClick();
  EXPECT_EQ(view.SelectedPortText(), "COM5: Serial port (COM5)");
  sources.names = {"COM3", "COM10"};
  view.selected = -1;
  // With nothing selected and the remembered port absent, the last resort is the first entry, here
  // COM3.
  settings::WriteCommsPort(settingsFile, 7);  // no longer present
  ctl.btnRefreshClick();
  EXPECT_EQ(view.selected, 0);
}

}  // namespace
