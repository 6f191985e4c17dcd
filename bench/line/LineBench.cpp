// Download over the line: the console check downloads 300 stored records,
// every channel recorded, from the simulated logger paced at 9600 baud 7E1.
// A relay between the two counts the logger's characters and times every
// frame, so the download time can be set against the time those characters
// need on the line (960 a second), and the rest of the time put down to what
// the line waited for.
//
//   line_bench [--records N] [--baud B]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZarnUtils.h"

extern char** environ;

namespace {

double NowS() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env,
            const std::string& out) {
  std::vector<std::string> envText(env);
  for (char** e = environ; *e; ++e)
    envText.emplace_back(*e);  // ours first: getenv takes the first
  std::vector<char*> argv, envp;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

// One direction of the line: characters with their arrival times, split
// into frames.
struct TDirection {
  TFrameAssembler assembler;
  struct TFrameSeen {
    double start, end;
    TFrame frame;
  };
  std::vector<TFrameSeen> frames;
  std::vector<double> charTimes;
  double frameStart = 0;

  void Feed(const char* p, ssize_t n, double t) {
    for (ssize_t i = 0; i < n; ++i) {
      charTimes.push_back(t);
      const uint8_t c = static_cast<uint8_t>(p[i]);
      if (c == '[') frameStart = t;
      if (assembler.Feed(c)) frames.push_back({frameStart, t, ClassifyFrame(assembler.Raw())});
    }
  }
};

bool WriteAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        usleep(100);
        continue;
      }
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  int records = 300;
  unsigned baud = 9600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--baud") == 0) baud = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  const double charsPerSecond = baud / 10.0;  // 7E1: start, 7 data, parity, stop
  char tmpl[] = "/tmp/zarn-line-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string simLink = dir + "/logger", checkLink = dir + "/pc", home = dir + "/home";
  std::filesystem::create_directories(home);

  const pid_t sim =
      Spawn({ZARN_SIM_PATH, "--baud", std::to_string(baud), "--records", std::to_string(records),
             "--channels", "all", "--not-logging", "--seed", "5", "--link", simLink},
            {}, dir + "/sim.out");
  for (int i = 0; i < 500 && !std::filesystem::exists(simLink); ++i)
    usleep(10000);
  const int loggerFd = open(simLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (loggerFd < 0) {
    std::fprintf(stderr, "line_bench: the simulator did not start\n");
    return 1;
  }
  MakeRaw(loggerFd);

  // The PC's side: a pseudo-terminal of the relay's own.
  const int pcFd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  grantpt(pcFd);
  unlockpt(pcFd);
  const std::string pcName = ptsname(pcFd);
  symlink(pcName.c_str(), checkLink.c_str());
  // Held open so the master never sees a hang-up between the check's opens.
  const int pcHold = open(pcName.c_str(), O_RDWR | O_NOCTTY);
  MakeRaw(pcHold);

  const pid_t check =
      Spawn({ZARN_CHECK_PATH, "--check", "COM7", "--port", "COM7=" + checkLink, "--download",
             dir + "/out.lfz", "--accept-terms"},
            {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "QT_QPA_PLATFORM=offscreen"},
            dir + "/check.out");

  TDirection fromLogger, fromPc;
  std::vector<char> buf(4096);
  int status = 0;
  const double bound = NowS() + 900;
  while (waitpid(check, &status, WNOHANG) == 0 && NowS() < bound) {
    pollfd p[2] = {{loggerFd, POLLIN, 0}, {pcFd, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    const double t = NowS();
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(loggerFd, buf.data(), buf.size());
      if (n > 0) {
        fromLogger.Feed(buf.data(), n, t);
        WriteAll(pcFd, buf.data(), n);
      }
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(pcFd, buf.data(), buf.size());
      if (n > 0) {
        fromPc.Feed(buf.data(), n, t);
        WriteAll(loggerFd, buf.data(), n);
      }
    }
  }
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  const std::string out = ReadFile(dir + "/check.out");
  const bool worked = out.find("Download worked: ") != std::string::npos;

  // The download: from the PC's first request for the records from the
  // start to the last character of the logger's end-of-data reply.
  double start = -1, end = -1;
  for (const auto& f : fromPc.frames)
    if (f.frame.kind == TFrameKind::Data && f.frame.type == ptGetLogData &&
        f.frame.payload.size() >= 2 && f.frame.payload[0] == 1) {
      start = f.start;
      break;
    }
  int got = 0;
  for (const auto& f : fromLogger.frames) {
    if (f.start < start || f.frame.kind != TFrameKind::Data) continue;
    if (f.frame.type == ptLogDataReply || f.frame.type == ptTimeStampReply) ++got;
    if (f.frame.type == ptLogDataEnd) {
      end = f.end;
      break;
    }
  }
  if (!worked || start < 0 || end < 0) {
    std::fprintf(stderr, "line_bench: the download did not work (see %s)\n", dir.c_str());
    return 1;
  }
  size_t chars = 0;
  for (double t : fromLogger.charTimes)
    chars += t >= start && t <= end;
  const double lineTime = static_cast<double>(chars) / charsPerSecond;
  const double took = end - start;

  // Where the line from the logger stood still: each pause between its
  // characters (beyond one character time), put down to what the PC sent
  // last before the logger spoke again.
  std::map<std::string, std::pair<double, int>> waits;
  const double charTime = 1.0 / charsPerSecond;
  std::vector<double> lt;
  for (double t : fromLogger.charTimes)
    if (t >= start && t <= end) lt.push_back(t);
  size_t pcIndex = 0;
  for (size_t i = 1; i < lt.size(); ++i) {
    const double gap = lt[i] - lt[i - 1] - charTime;
    if (gap < 1.5 * charTime) continue;
    std::string cause = "the logger's own pause";
    while (pcIndex < fromPc.frames.size() && fromPc.frames[pcIndex].end < lt[i]) {
      const TFrame& f = fromPc.frames[pcIndex].frame;
      if (fromPc.frames[pcIndex].end > lt[i - 1])
        cause = f.kind == TFrameKind::Ack ? "waiting for the PC's acknowledgement"
                : f.type == ptGetLogData  ? "the next batch request (GetLogData) round trip"
                : f.type == ptGetStatus   ? "the status request round trip"
                                          : "a request of type " + std::to_string(f.type);
      ++pcIndex;
    }
    waits[cause].first += gap;
    waits[cause].second += 1;
  }
  // How long the PC took to acknowledge each record: the tick spacing.
  double ackSum = 0, ackMax = 0;
  int ackN = 0;
  for (const auto& f : fromLogger.frames) {
    if (f.start < start || f.end > end || f.frame.kind != TFrameKind::Data) continue;
    if (f.frame.type != ptLogDataReply && f.frame.type != ptTimeStampReply) continue;
    for (const auto& a : fromPc.frames)
      if (a.frame.kind == TFrameKind::Ack && a.frame.id == f.frame.id && a.end >= f.end) {
        ackSum += a.end - f.end;
        ackMax = std::max(ackMax, a.end - f.end);
        ++ackN;
        break;
      }
  }
  int pcFrames = 0;
  for (const auto& f : fromPc.frames)
    pcFrames += f.start >= start && f.end <= end;

  std::printf("Download over the line: %d records (every channel), %u baud 7E1\n", got, baud);
  std::printf("  logger characters on the line     %zu\n", chars);
  std::printf("  their time at %.0f chars/s          %.2f s\n", charsPerSecond, lineTime);
  std::printf("  download time                     %.2f s\n", took);
  std::printf("  PC frames meanwhile               %d\n", pcFrames);
  std::printf("  record to its acknowledgement     mean %.1f ms, max %.1f ms (%d records)\n",
              ackN ? ackSum / ackN * 1000 : 0.0, ackMax * 1000, ackN);
  std::printf("  where the logger's line stood still:\n");
  for (const auto& [cause, w] : waits)
    std::printf("    %-50s %6.2f s in %d pauses\n", cause.c_str(), w.first, w.second);
  std::printf("ratio (download time / line time, at most 1.3): %.3f\n", took / lineTime);
  close(pcHold);
  close(pcFd);
  close(loggerFd);
  std::filesystem::remove_all(dir);
  return 0;
}
