/*
 * Runs the Qt serial port adapter against a pseudo-terminal: the test writes and reads on the
 * master side while the adapter opens the slave side through kCom. Received bytes, trigger ticks
 * and hang-ups reach the adapter through the event loop, so the tests wait with WaitUntil or
 * RunEvents instead of sleeping. Cases that depend on access rights run without root's privileges,
 * because root passes those checks.
 */
#include "QtSerialPort.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ComPorts.h"
#include "PtyTestSupport.h"

namespace {

using testsupport::Pty;
using testsupport::WaitUntil;
using TOpenResult = ISerialPort::TOpenResult;

class QtSerialPortTest : public testsupport::PtyPortTest {
 protected:
  // Takes every byte the port has, running the event loop, until `count`.
  std::string Receive(TQtSerialPort& port, size_t count) {
    std::string got;
    // A timeout is not reported here: the caller gets a short string and its comparison fails. The
    // string may also be longer than asked for, so surplus bytes show up as well.
    WaitUntil([&] {
      while (port.CharReady())
        got.push_back(static_cast<char>(port.GetChar()));
      return got.size() >= count;
    });
    return got;
  }
};

// What the adapter makes of `path` for a user without root's privileges.
TOpenResult OpenAsUnprivileged(const std::string& path) {
  // The result travels back as a plain number, so the enum is cast to int on the way out and back
  // again below.
  const int code = testsupport::RunUnprivileged([&] {
    TQtSerialPort port;
    return static_cast<int>(port.OpenDevice(path));
  });
  EXPECT_TRUE(code >= 0 && code <= 2) << "child ended with " << code;
  return static_cast<TOpenResult>(code);
}

TEST_F(QtSerialPortTest, OpensAt9600SevenEvenOneAndMovesEveryByteBothWays) {
  TQtSerialPort port;
  EXPECT_TRUE(port.PortExists(kCom));
  ASSERT_EQ(port.Open(kCom), TOpenResult::orOk);
  EXPECT_TRUE(port.IsOpen());

  const QSerialPort& device = port.Device();
  EXPECT_EQ(device.baudRate(), 9600);
  EXPECT_EQ(device.dataBits(), QSerialPort::Data7);
  EXPECT_EQ(device.parity(), QSerialPort::EvenParity);
  EXPECT_EQ(device.stopBits(), QSerialPort::OneStop);
  EXPECT_EQ(device.flowControl(), QSerialPort::NoFlowControl);
  // What reached the device: a pseudo-terminal keeps the speed but the kernel
  // forces 8 data bits without parity on it.
  termios tio{};
  // On Linux the master side reports the settings of the slave, so this reads what the adapter
  // set.
  ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B9600);
  EXPECT_EQ(::cfgetispeed(&tio), B9600);
  EXPECT_FALSE(tio.c_cflag & CSTOPB);
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  // With ISTRIP the byte 0x80 would arrive as 0x00, and with IXON the bytes 0x11 and 0x13 would be
  // taken as flow control and not sent on.
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | ISTRIP));

  const std::string all = testsupport::AllByteValues();
  ASSERT_TRUE(pty.Write(all + all));
  EXPECT_EQ(Receive(port, 512), all + all);
  EXPECT_FALSE(port.CharReady());

  port.PutString(all);
  // The length is given because a string made from the bare literal would end at the first zero
  // byte; 256 + 2 makes the 258 bytes read below.
  port.PutString(std::string("\0\0", 2));
  EXPECT_EQ(pty.Read(258), all + std::string("\0\0", 2));

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.CharReady());
}

TEST_F(QtSerialPortTest, OpenDiscardsOldInputAndFlushDiscardsUnread) {
  // Bytes waiting before the port opens belong to no conversation.
  ASSERT_TRUE(pty.Write("stale"));
  TQtSerialPort port;
  ASSERT_EQ(port.Open(kCom), TOpenResult::orOk);
  ASSERT_TRUE(pty.Write("A"));
  // Receive takes whatever is there, so leftover bytes would stand in front of the "A".
  EXPECT_EQ(Receive(port, 1), "A");

  ASSERT_TRUE(pty.Write("unread"));
  // Without this wait the flush could run before the bytes arrive, and they would turn up
  // afterwards.
  ASSERT_TRUE(WaitUntil([&] { return port.CharReady(); }));
  port.FlushInBuffer();
  port.FlushOutBuffer();
  EXPECT_FALSE(port.CharReady());
  ASSERT_TRUE(pty.Write("B"));
  EXPECT_EQ(Receive(port, 1), "B");

  port.PutString("C");
  EXPECT_EQ(pty.Read(1), "C");
}

TEST_F(QtSerialPortTest, PortsThatDoNotExist) {
  TQtSerialPort port;
  // The number is valid and mapped, but its device is missing; number 0 below has no device at
  // all.
  SetComPortOverride(41, "/dev/pts/does-not-exist");
  EXPECT_FALSE(port.PortExists(41));
  EXPECT_EQ(port.Open(41), TOpenResult::orFailed);
  EXPECT_FALSE(port.PortExists(0));
  EXPECT_EQ(port.Open(0), TOpenResult::orFailed);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(QtSerialPortTest, TriggerFiresOncePerArmingOnTheCreatingThread) {
  TQtSerialPort port;
  int fired = 0;
  std::thread::id firedOn;
  port.SetOnTriggerTimer([&] {
    ++fired;
    firedOn = std::this_thread::get_id();
  });

  port.SetTimerTrigger(1, true);
  ASSERT_TRUE(WaitUntil([&] { return fired == 1; }));
  EXPECT_EQ(firedOn, std::this_thread::get_id());
  // Three ticks leave enough time for a wrong second firing to show.
  testsupport::RunEvents(3 * TQtSerialPort::kTickMs);
  EXPECT_EQ(fired, 1);

  // Disarmed before it is due: it never fires.
  port.SetTimerTrigger(1, true);
  port.SetTimerTrigger(1, false);
  testsupport::RunEvents(3 * TQtSerialPort::kTickMs);
  EXPECT_EQ(fired, 1);

  // Re-armed from its own handler, as the engine's tick does.
  port.SetOnTriggerTimer([&] {
    // The count enters at 1: the firings that make it 2 and 3 arm the trigger again, and the one
    // that makes it 4 does not.
    if (++fired < 4) port.SetTimerTrigger(1, true);
  });
  port.SetTimerTrigger(1, true);
  ASSERT_TRUE(WaitUntil([&] { return fired == 4; }));
  testsupport::RunEvents(3 * TQtSerialPort::kTickMs);
  EXPECT_EQ(fired, 4);
}

TEST_F(QtSerialPortTest, PortHeldThroughLockFileIsInUse) {
  TQtSerialPort holder;
  ASSERT_EQ(holder.Open(kCom), TOpenResult::orOk);
  TQtSerialPort port;
  EXPECT_EQ(port.Open(kCom), TOpenResult::orInUse);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.PortExists(kCom));

  holder.Close();
  // A refused open leaves the object usable, so the same port succeeds once the holder has closed.
  EXPECT_EQ(port.Open(kCom), TOpenResult::orOk);
}

TEST_F(QtSerialPortTest, PortHeldByFlockIsInUse) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test, and O_NONBLOCK
  // keeps the open from waiting for a carrier.
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open file description, so it conflicts with the adapter's own even
  // within one process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  TQtSerialPort port;
  EXPECT_EQ(port.Open(kCom), TOpenResult::orInUse);
  EXPECT_FALSE(port.IsOpen());

  ::flock(fd, LOCK_UN);
  EXPECT_EQ(port.Open(kCom), TOpenResult::orOk);
  ::close(fd);
}

TEST_F(QtSerialPortTest, PortHeldExclusivelyIsInUse) {
  // Access is opened to everyone so that the unprivileged attempt fails on exclusive use and not
  // on permissions.
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // The kernel now refuses further opens with EBUSY, except to a privileged process, which is why
  // the attempts below run unprivileged.
  ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
  EXPECT_EQ(OpenAsUnprivileged(pty.slavePath()), TOpenResult::orInUse);

  ::ioctl(fd, TIOCNXCL);
  EXPECT_EQ(OpenAsUnprivileged(pty.slavePath()), TOpenResult::orOk);
  ::close(fd);
}

TEST_F(QtSerialPortTest, PortWithoutAccessRightsFailsButIsNotInUse) {
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
  EXPECT_EQ(OpenAsUnprivileged(pty.slavePath()), TOpenResult::orFailed);
}

// Received characters are reported as they come, on the creating thread, so
// the engine can read them without waiting for its trigger; a handler that
// throws does not end the program.
TEST_F(QtSerialPortTest, ReportsReceivedCharactersAsTheyArrive) {
  TQtSerialPort port;
  ASSERT_EQ(port.Open(kCom), TOpenResult::orOk);
  std::string got;
  int reports = 0;
  std::thread::id reportedOn;
  port.SetOnTriggerAvail([&] {
    ++reports;
    reportedOn = std::this_thread::get_id();
    while (port.CharReady())
      got.push_back(static_cast<char>(port.GetChar()));
  });
  ASSERT_TRUE(pty.Write("[ab]"));
  ASSERT_TRUE(WaitUntil([&] { return got == "[ab]"; }));
  EXPECT_EQ(reportedOn, std::this_thread::get_id());
  // The four bytes may come in more than one report, so the count is noted here and not assumed to
  // be 1.
  const int afterFirst = reports;
  testsupport::RunEvents(3 * TQtSerialPort::kTickMs);
  EXPECT_EQ(reports, afterFirst);  // nothing new, no report

  port.SetOnTriggerAvail([&] {
    ++reports;
    throw std::runtime_error("handler failed");
  });
  ASSERT_TRUE(pty.Write("x"));
  // Getting past this wait also shows that the exception did not escape from the event loop.
  ASSERT_TRUE(WaitUntil([&] { return reports > afterFirst; }));

  // Once the handler is gone the characters wait for a reader.
  port.SetOnTriggerAvail(nullptr);
  // The throwing handler never read the "x", which would otherwise come before "cd".
  port.FlushInBuffer();
  ASSERT_TRUE(pty.Write("cd"));
  EXPECT_EQ(Receive(port, 2), "cd");
}

TEST_F(QtSerialPortTest, HangUpClosesThePortAndTheTriggerKeepsRunning) {
  TQtSerialPort port;
  ASSERT_EQ(port.Open(kCom), TOpenResult::orOk);
  pty.CloseMaster();
  // The hang-up is noticed in the event loop, so the port is not expected to be closed at once.
  ASSERT_TRUE(WaitUntil([&] { return !port.IsOpen(); }));
  EXPECT_FALSE(port.CharReady());
  // Writing to the closed port must neither throw nor disturb the trigger checked next.
  port.PutString("ignored");

  // The engine goes on ticking and times out as for a silent logger.
  int fired = 0;
  port.SetOnTriggerTimer([&] { ++fired; });
  port.SetTimerTrigger(1, true);
  EXPECT_TRUE(WaitUntil([&] { return fired == 1; }));
}

}  // namespace
