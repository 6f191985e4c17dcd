// zarn-logger-sim: a Zarn 3000/5000 logger on the far side of a
// pseudo-terminal. Prints the terminal's name as its first line, then serves
// any number of connections until SIGTERM/SIGINT (or the idle limit).
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SimDevice.h"
#include "SimOptions.h"
#include "SimPty.h"
#include "SimTruth.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnStopSignal(int) {
  gStop = 1;
}

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The logger keeps local time without a zone: the PC's wall clock as it
// reads in this time zone, counted from 1 Jan 1970.
uint32_t LocalLoggerTime(int64_t offset) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const int64_t t = static_cast<int64_t>(now) + local.tm_gmtoff + offset;
  return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, 4294967295ll));
}

bool MakeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    // Replace an old link of ours, never a real file.
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "zarn-logger-sim: %s exists and is not a symbolic link\n", link.c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "zarn-logger-sim: cannot link %s: %s\n", link.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only while it still names our terminal.
void RemoveLink(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target) unlink(link.c_str());
}

void WriteTruth(const sim::TSimDevice& device, const std::string& path, uint64_t nowUs) {
  if (path.empty()) return;
  if (!sim::WriteFileAtomically(path, sim::TruthJson(device, nowUs)))
    std::fprintf(stderr, "zarn-logger-sim: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  sim::TSimOptions options;
  const std::string error =
      sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!error.empty()) {
    std::fprintf(stderr, "zarn-logger-sim: %s\n%s", error.c_str(), sim::SimUsage().c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(sim::SimUsage().c_str(), stdout);
    return 0;
  }

  // A test that dies must not leave its logger behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sim::TSimPty pty;
  if (const std::string e = pty.Open(); !e.empty()) {
    std::fprintf(stderr, "zarn-logger-sim: %s\n", e.c_str());
    return 1;
  }
  if (!options.LinkPath.empty() && !MakeLink(options.LinkPath, pty.TerminalName())) return 1;
  std::printf("%s\n", pty.TerminalName().c_str());
  std::fflush(stdout);

  const uint64_t startUs = MonotonicUs();
  // The core counts from 1 so that "time 0" never means "not yet".
  auto now = [startUs] { return MonotonicUs() - startUs + 1; };
  sim::TSimDevice device(options, LocalLoggerTime(options.ClockOffset), now());
  if (const int held = device.Logger().Status().data_count; held < options.Records)
    std::fprintf(stderr, "zarn-logger-sim: the memory holds only %d of the %d records asked for\n",
                 held, options.Records);
  WriteTruth(device, options.TruthPath, now());
  uint64_t writtenGeneration = device.Logger().Generation();
  uint64_t lastTruthUs = now();
  // Line counts change with every frame: they reach the file at most once a
  // second, and only when they moved.
  auto lineTotal = [&device] {
    const sim::TSimLineStats& s = device.Stats();
    return s.framesReceived + s.acksReceived + s.badFrames + s.framesSent + s.retransmissions +
           s.framesAbandoned + s.acksSent + s.connections + (device.Silent() ? 1 : 0);
  };
  uint64_t writtenLine = lineTotal();

  std::string pending;  // characters released by the line, not yet taken by the terminal
  std::vector<char> buf(4096);
  const int fd = pty.MasterFd();
  while (!gStop) {
    uint64_t t = now();
    const uint64_t wake = device.NextWakeUs();
    int timeoutMs = 200;
    if (wake != UINT64_MAX) {
      timeoutMs =
          wake <= t ? 0 : static_cast<int>(std::min<uint64_t>(200, (wake - t + 999) / 1000));
    }
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                     {pty.WatchFd(), POLLIN, 0}};
    const int n = poll(fds, pty.WatchFd() >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno != EINTR) break;
    const pollfd& p = fds[0];
    t = now();
    if (n > 0 && (fds[1].revents & POLLIN) && pty.TakeCloseNotices()) {
      // The PC let go of the terminal, perhaps without a word (killed): the
      // next program to open it starts a conversation of its own.
      device.Disconnected();
      pending.clear();
    }
    bool hungUp = n > 0 && (p.revents & (POLLHUP | POLLERR)) && (p.revents & POLLIN) == 0;
    if (n > 0 && (p.revents & POLLIN)) {
      const ssize_t got = read(fd, buf.data(), buf.size());
      if (got > 0) device.Receive(std::string(buf.data(), static_cast<size_t>(got)), t);
      if (got < 0 && errno == EIO) hungUp = true;
    }
    if (hungUp) {
      // No terminal side open (should not happen while we hold it): forget
      // the conversation and look again shortly instead of spinning.
      device.Disconnected();
      pending.clear();
      usleep(50000);
    }
    pending += device.Poll(t);
    // The truth goes to disk before the answer goes out, so a test that has
    // its answer can read what the logger did.
    const bool changed = device.Logger().Generation() != writtenGeneration;
    if (changed || (lineTotal() != writtenLine && t - lastTruthUs > 1000000)) {
      WriteTruth(device, options.TruthPath, t);
      writtenGeneration = device.Logger().Generation();
      writtenLine = lineTotal();
      lastTruthUs = t;
    }
    if (!pending.empty()) {
      const ssize_t put = write(fd, pending.data(), pending.size());
      if (put > 0) pending.erase(0, static_cast<size_t>(put));
    }
    if (device.HangUpDue()) {
      // As a pulled USB adapter: the PC's port goes away under it.
      pty.HangUp();
      break;
    }
    if (options.ExitAfterIdleSecs > 0 &&
        static_cast<double>(t - device.LastInputUs()) > options.ExitAfterIdleSecs * 1e6)
      break;
  }
  WriteTruth(device, options.TruthPath, now());
  RemoveLink(options.LinkPath, pty.TerminalName());
  return 0;
}
