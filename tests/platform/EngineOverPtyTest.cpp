// The link engine through the real Qt serial port, with a pseudo-terminal's
// master side standing for the logger.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ComPorts.h"
#include "PtyTestSupport.h"
#include "QtSerialPort.h"
#include "ZPacketComms.h"
#include "ZarnUtils.h"

namespace {

using testsupport::Pty;
using testsupport::WaitUntil;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

// "HI" and a zero byte on the console, with frame IDs 0x82 and 0x02, and the
// box-information request with ID 0x02, as they appear on the line.
const std::string kHi82 = Bytes({0x5B, 0x05, 0x23, 0x02, 0x01, 0x48, 0x49, 0x00, 0x6E, 0x5D});
const std::string kHi02 = Bytes({0x5B, 0x05, 0x02, 0x01, 0x48, 0x49, 0x00, 0x6E, 0x5D});
const std::string kBoxInfo02 = Bytes({0x5B, 0x03, 0x02, 0x47, 0x23, 0x39, 0x00, 0x5D});

class EngineOverPtyTest : public testsupport::PtyPortTest {
 protected:
  // The engine on the terminal's port; its status texts go to `statuses`.
  std::unique_ptr<TPacketQueue> MakeEngine() {
    auto engine = std::make_unique<TPacketQueue>(nullptr, std::make_unique<TQtSerialPort>());
    engine->SetComNumber(kCom);
    engine->OnPacketStatus = [this](TObject*, const std::string& text) {
      statuses.push_back(text);
    };
    return engine;
  }

  std::vector<std::string> statuses;
};

TEST_F(EngineOverPtyTest, GreetsThenSendsHelloUntilAcknowledged) {
  const auto engine = MakeEngine();

  engine->Start();
  ASSERT_TRUE(engine->Status().CommsRunning);

  std::string greeting;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i)
      greeting += kHi82;
    for (int i = 0; i < 4; ++i)
      greeting += kHi02;
  }
  std::string line = pty.Read(greeting.size() + kHi82.size());
  ASSERT_GE(line.size(), greeting.size() + kHi82.size());
  ASSERT_EQ(line.substr(0, greeting.size()), greeting);
  EXPECT_EQ(line.substr(greeting.size(), kHi82.size()), kHi82);

  // The acknowledgement completes "HI"; the next packet goes out with ID 0x02.
  ASSERT_TRUE(pty.Write(BuildAckFrame(0x82)));
  ASSERT_TRUE(WaitUntil([&] {
    line += pty.ReadAvailable();
    return line.find(kBoxInfo02, greeting.size()) != std::string::npos;
  }));
  const size_t boxAt = line.find(kBoxInfo02, greeting.size());
  // Before it, nothing but transmissions of "HI".
  const std::string hellos = line.substr(greeting.size(), boxAt - greeting.size());
  ASSERT_EQ(hellos.size() % kHi82.size(), 0u);
  for (size_t at = 0; at < hellos.size(); at += kHi82.size())
    EXPECT_EQ(hellos.substr(at, kHi82.size()), kHi82);

  EXPECT_GE(engine->Status().PacketsSent, 1);
  EXPECT_FALSE(engine->Status().TimedOut);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Looking for Logger ...");

  engine->Stop();
  EXPECT_FALSE(engine->Status().CommsRunning);
}

// The cable pulled (or the far end ended) mid-search: the port closes and the
// engine, hearing nothing, gives up as for a silent logger.
TEST_F(EngineOverPtyTest, HangUpEndsInLoggerNotFound) {
  const auto engine = MakeEngine();
  engine->Start();
  ASSERT_TRUE(engine->Status().CommsRunning);
  ASSERT_FALSE(pty.Read(1).empty());
  pty.CloseMaster();

  ASSERT_TRUE(WaitUntil([&] { return engine->Status().TimedOut; }, 10000));
  EXPECT_FALSE(engine->Status().CommsRunning);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "** Logger Not Found **");
  engine->Stop();
}

struct RecordingMessages : IMessageBox {
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  void ShowError(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

const char kPortInUseText[] =
    "This port is already in use by another program.\r\r"
    "Please make sure you do not have a personal organiser or mobile phone set up to use this "
    "port.  The phone/organiser does not have to be connected to keep the port \"in use\".";

TEST_F(EngineOverPtyTest, PortHeldByAnotherProgramShowsTheInUseMessage) {
  TQtSerialPort holder;
  ASSERT_EQ(holder.Open(kCom), ISerialPort::TOpenResult::orOk);

  RecordingMessages messages;
  TScopedMessages installed(&messages);
  TPacketQueue engine(nullptr, std::make_unique<TQtSerialPort>());
  engine.SetComNumber(kCom);
  engine.Start();
  EXPECT_FALSE(engine.Status().CommsRunning);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], kPortInUseText);
  EXPECT_EQ(pty.ReadAvailable(), "");
}

// A port the user may not open (not in the dialout group) is no port in use:
// Start fails without a word. Run without root's privileges, which pass every
// permission.
TEST_F(EngineOverPtyTest, PortWithoutAccessRightsStartsNothingAndShowsNothing) {
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
  const int code = testsupport::RunUnprivileged([&] {
    RecordingMessages messages;
    TScopedMessages installed(&messages);
    TPacketQueue engine(nullptr, std::make_unique<TQtSerialPort>());
    engine.SetComNumber(kCom);
    engine.Start();
    return (engine.Status().CommsRunning ? 1 : 0) + (messages.shown.empty() ? 0 : 2);
  });
  EXPECT_EQ(code, 0) << "1: started, 2: showed a message";
  EXPECT_EQ(pty.ReadAvailable(), "");
}

}  // namespace
