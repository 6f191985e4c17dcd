// A pseudo-terminal to stand for the logger's end of the cable, the Qt
// application the adapter needs, and bounded waits on the event loop.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ComPorts.h"
#include "QtTestApp.h"

namespace testsupport {

using qttest::EnsureApplication;
using qttest::RunEvents;
using qttest::WaitUntil;

// The master side of a pseudo-terminal in raw mode, non-blocking.
class Pty {
 public:
  Pty() {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return;
    const char* name = ::ptsname(FMaster);
    if (name) FSlave = name;
    termios tio{};
    ::tcgetattr(FMaster, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(FMaster, TCSANOW, &tio);
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return FMaster >= 0 && !FSlave.empty(); }
  int master() const { return FMaster; }
  const std::string& slavePath() const { return FSlave; }

  void CloseMaster() {
    if (FMaster >= 0) ::close(FMaster);
    FMaster = -1;
  }

  bool Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(FMaster, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Whatever has arrived from the slave side so far.
  std::string ReadAvailable() {
    std::string out;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(FMaster, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Collects bytes from the slave side, running the event loop, until `count`
  // have arrived or the wait runs out.
  std::string Read(size_t count, int maxMs = 5000) {
    std::string got;
    WaitUntil(
        [&] {
          got += ReadAvailable();
          return got.size() >= count;
        },
        maxMs);
    return got;
  }

 private:
  int FMaster = -1;
  std::string FSlave;
};

// A test whose port kCom is the slave side of a fresh pseudo-terminal.
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(pty.ok());
    ClearComPortOverrides();
    SetComPortOverride(kCom, pty.slavePath());
  }
  void TearDown() override { ClearComPortOverrides(); }

  static constexpr int kCom = 40;
  Pty pty;
};

// Exit code of RunUnprivileged when the child could not become unprivileged.
constexpr int kNoUnprivilegedUser = 99;

// Runs `body` in a child process without root's privileges (root passes every
// lock and permission; an ordinary user is left as is) and returns its result
// (0..98), or -1 when the child did not end normally.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = kNoUnprivilegedUser;
    if (::geteuid() != 0 ||
        (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0))
      code = body();
    ::_exit(code);  // no exit handlers: they belong to the parent
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  return bytes;
}

}  // namespace testsupport
