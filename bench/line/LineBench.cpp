// Download over the line: the console check connects to the simulated
// logger paced at 9600 baud 7E1 and downloads its stored records, every
// channel recorded. A relay between the two notes every character of both
// directions and when it passed, so the download time can be set against the
// time all those characters need on the line (960 a second each way, one
// direction at a time: the limit of a stop-and-wait protocol), and the rest
// put down to who kept the line waiting.
//
//   line_bench [--records N] [--baud B] [--check PATH] [--sim PATH]
//
// --check and --sim run the programs of another build (say, before a change)
// under the same relay.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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

// Starts a program with stdin from /dev/null and stdout and stderr to outFd.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env, int outFd) {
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
  posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  posix_spawn_file_actions_adddup2(&fa, outFd, 2);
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

enum TSide { sideLogger, sidePc };

// Every character of both directions with the time the relay passed it on,
// and the frames they make.
struct TLine {
  struct TChar {
    double t;
    TSide side;
  };
  struct TFrameSeen {
    double start, end;
    TSide side;
    TFrame frame;
  };
  std::vector<TChar> chars;
  std::vector<TFrameSeen> frames;
  TFrameAssembler assembler[2];
  double frameStart[2] = {0, 0};

  void Feed(TSide side, const char* p, ssize_t n, double t) {
    for (ssize_t i = 0; i < n; ++i) {
      chars.push_back({t, side});
      const uint8_t c = static_cast<uint8_t>(p[i]);
      if (c == '[') frameStart[side] = t;
      if (assembler[side].Feed(c))
        frames.push_back({frameStart[side], t, side, ClassifyFrame(assembler[side].Raw())});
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

bool IsRecord(const TFrame& f) {
  return f.kind == TFrameKind::fkData && (f.type == ptLogDataReply || f.type == ptTimeStampReply);
}

std::string PcFrameName(const TFrame& f, bool afterRecord) {
  if (f.kind == TFrameKind::fkAck) return afterRecord ? "acknowledging a record" : "acknowledging";
  if (f.type == ptGetLogData) return "the next batch request (GetLogData)";
  if (f.type == ptGetStatus) return "the status request";
  return "a request of type " + std::to_string(f.type);
}

}  // namespace

int main(int argc, char** argv) {
  int records = 300;
  unsigned baud = 9600;
  std::string checkPath = ZARN_CHECK_PATH, simPath = ZARN_SIM_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--baud") == 0) baud = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--check") == 0) checkPath = argv[i + 1];
    if (std::strcmp(argv[i], "--sim") == 0) simPath = argv[i + 1];
  }
  const double charsPerSecond = baud / 10.0;  // 7E1: start, 7 data, parity, stop
  const double charTime = 1.0 / charsPerSecond;
  char tmpl[] = "/tmp/zarn-line-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string simLink = dir + "/logger", checkLink = dir + "/pc", home = dir + "/home";
  std::filesystem::create_directories(home);

  const int simOut = open((dir + "/sim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t sim =
      Spawn({simPath, "--baud", std::to_string(baud), "--records", std::to_string(records),
             "--channels", "all", "--not-logging", "--seed", "5", "--link", simLink},
            {}, simOut);
  close(simOut);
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

  // The check's console output comes through a pipe, so the moment it says
  // it is connected is seen as it happens.
  int outPipe[2];
  if (pipe(outPipe) != 0) return 1;
  const pid_t check =
      Spawn({checkPath, "--check", "COM7", "--port", "COM7=" + checkLink, "--download",
             dir + "/out.lfz", "--accept-terms"},
            {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "QT_QPA_PLATFORM=offscreen"},
            outPipe[1]);
  close(outPipe[1]);
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);

  TLine line;
  std::string out;
  double connectedAt = -1;
  std::vector<char> buf(4096);
  int status = 0;
  const double bound = NowS() + 1800;
  bool outOpen = true;
  while (waitpid(check, &status, WNOHANG) == 0 && NowS() < bound) {
    pollfd p[3] = {{loggerFd, POLLIN, 0}, {pcFd, POLLIN, 0}, {outPipe[0], POLLIN, 0}};
    if (poll(p, outOpen ? 3 : 2, 50) <= 0) continue;
    const double t = NowS();
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(loggerFd, buf.data(), buf.size());
      if (n > 0) {
        line.Feed(sideLogger, buf.data(), n, t);
        WriteAll(pcFd, buf.data(), n);
      }
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(pcFd, buf.data(), buf.size());
      if (n > 0) {
        line.Feed(sidePc, buf.data(), n, t);
        WriteAll(loggerFd, buf.data(), n);
      }
    }
    if (outOpen && (p[2].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(outPipe[0], buf.data(), buf.size());
      if (n > 0) out.append(buf.data(), static_cast<size_t>(n));
      if (n == 0) outOpen = false;
      if (connectedAt < 0 && out.find("Connected to a Zarn") != std::string::npos) connectedAt = t;
    }
  }
  for (ssize_t n; (n = read(outPipe[0], buf.data(), buf.size())) > 0;)
    out.append(buf.data(), static_cast<size_t>(n));
  close(outPipe[0]);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  const bool worked = out.find("Download worked: ") != std::string::npos;

  // Connecting: from the PC's first character to the console's connected
  // line, and to the last setup reply (the engine's part of it).
  const double first = line.chars.empty() ? -1 : line.chars.front().t;
  double setupDone = -1;
  for (const auto& f : line.frames)
    if (f.side == sideLogger && f.frame.kind == TFrameKind::fkData &&
        f.frame.type == ptVoltsScaleReply) {
      setupDone = f.end;
      break;
    }

  // The download: from the PC's first request for the records from the
  // start to the last character of the logger's end-of-data reply.
  double start = -1, end = -1;
  for (const auto& f : line.frames)
    if (f.side == sidePc && f.frame.kind == TFrameKind::fkData && f.frame.type == ptGetLogData &&
        f.frame.payload.size() >= 2 && f.frame.payload[0] == 1) {
      start = f.start;
      break;
    }
  int got = 0;
  for (const auto& f : line.frames) {
    if (start < 0 || f.start < start || f.side != sideLogger) continue;
    if (IsRecord(f.frame)) ++got;
    if (f.frame.kind == TFrameKind::fkData && f.frame.type == ptLogDataEnd) {
      end = f.end;
      break;
    }
  }
  if (!worked || start < 0 || end < 0 || connectedAt < 0) {
    std::fprintf(stderr, "line_bench: the check did not connect and download (see %s)\n",
                 dir.c_str());
    std::fputs(out.c_str(), stderr);
    return 1;
  }
  const double took = end - start;

  // The line in the download: each character takes one character time. The
  // logger's arrive paced (the simulator holds each back until it would have
  // crossed the line, so the relay sees its end); the PC writes a frame at
  // once, so its characters are laid end to end from the moment written.
  struct TSpan {
    double from, to;
    TSide side;
    size_t frame;  // index into line.frames of the frame the character belongs to
  };
  std::vector<TSpan> spans;
  size_t counts[2] = {0, 0};
  {
    double pcFree = 0, loggerDone = 0;
    // Characters to frames: the frames of each side, in order, by time.
    size_t fi[2] = {0, 0};
    std::vector<size_t> sideFrames[2];
    for (size_t i = 0; i < line.frames.size(); ++i)
      sideFrames[line.frames[i].side].push_back(i);
    for (size_t i = 0; i < line.chars.size(); ++i) {
      const TLine::TChar& c = line.chars[i];
      auto& list = sideFrames[c.side];
      size_t& k = fi[c.side];
      while (k < list.size() && line.frames[list[k]].end < c.t)
        ++k;
      const size_t frame = k < list.size() ? list[k] : SIZE_MAX;
      // The logger's characters that came in one read: they crossed one
      // after the other, the last as it was read.
      size_t burstLeft = 0;
      for (size_t j = i + 1;
           j < line.chars.size() && line.chars[j].side == c.side && line.chars[j].t == c.t; ++j)
        ++burstLeft;
      if (c.t < start || c.t > end) continue;
      ++counts[c.side];
      if (c.side == sideLogger) {
        const double done =
            std::max(c.t - static_cast<double>(burstLeft) * charTime, loggerDone + charTime);
        loggerDone = done;
        spans.push_back({done - charTime, done, sideLogger, frame});
      } else {
        const double from = std::max(c.t, pcFree);
        pcFree = from + charTime;
        spans.push_back({from, pcFree, sidePc, frame});
      }
    }
  }
  std::sort(spans.begin(), spans.end(),
            [](const TSpan& a, const TSpan& b) { return a.from < b.from; });
  const double loggerTime = static_cast<double>(counts[sideLogger]) * charTime;
  const double pcTime = static_cast<double>(counts[sidePc]) * charTime;
  const double lineTime = loggerTime + pcTime;

  // Where the line stood still (neither side sending), put down to the side
  // that spoke next and, for the PC, to what it sent.
  std::map<std::string, std::pair<double, int>> pcWaits, loggerWaits;
  double busy = 0, busyTo = start, waitsTotal = 0;
  TSide lastSide = sideLogger;
  for (const TSpan& s : spans) {
    if (s.from > busyTo) {
      const double gap = s.from - busyTo;
      waitsTotal += gap;
      if (s.side == sidePc) {
        const bool afterRecord = lastSide == sideLogger;
        const std::string what =
            s.frame == SIZE_MAX ? "noise" : PcFrameName(line.frames[s.frame].frame, afterRecord);
        pcWaits[what].first += gap;
        pcWaits[what].second += 1;
      } else {
        loggerWaits["the logger's turnaround"].first += gap;
        loggerWaits["the logger's turnaround"].second += 1;
      }
      busy += s.to - s.from;
      busyTo = s.to;
    } else if (s.to > busyTo) {
      busy += s.to - busyTo;
      busyTo = s.to;
    }
    lastSide = s.side;
  }
  const double overlap = lineTime - busy;

  // How long the PC took to acknowledge each record.
  double ackSum = 0, ackMax = 0;
  int ackN = 0;
  for (size_t i = 0; i < line.frames.size(); ++i) {
    const auto& f = line.frames[i];
    if (f.side != sideLogger || f.start < start || f.end > end || !IsRecord(f.frame)) continue;
    for (size_t j = i + 1; j < line.frames.size(); ++j) {
      const auto& a = line.frames[j];
      if (a.side == sidePc && a.frame.kind == TFrameKind::fkAck && a.frame.id == f.frame.id) {
        ackSum += a.end - f.end;
        ackMax = std::max(ackMax, a.end - f.end);
        ++ackN;
        break;
      }
    }
  }

  std::printf("Download over the line: %d records (every channel), %u baud 7E1\n", got, baud);
  std::printf("  connect: first PC character to \"Connected to a Zarn\"   %.2f s\n",
              connectedAt - first);
  if (setupDone > 0)
    std::printf("    of which to the last setup reply                  %.2f s\n",
                setupDone - first);
  std::printf("  download time                                       %.2f s\n", took);
  std::printf("  logger characters    %7zu   %.2f s on the line\n", counts[sideLogger], loggerTime);
  std::printf("  PC characters        %7zu   %.2f s on the line\n", counts[sidePc], pcTime);
  std::printf("  both directions                 %.2f s (the stop-and-wait limit)\n", lineTime);
  std::printf("  both sides sending at once     -%.2f s\n", overlap);
  std::printf("  the line standing still         %.2f s:\n", waitsTotal);
  for (const auto& [what, w] : pcWaits)
    std::printf("    PC before %-40s %6.2f s in %d pauses\n", what.c_str(), w.first, w.second);
  for (const auto& [what, w] : loggerWaits)
    std::printf("    %-50s %6.2f s in %d pauses\n", what.c_str(), w.first, w.second);
  std::printf("  record to its acknowledgement   mean %.1f ms, max %.1f ms (%d records)\n",
              ackN ? ackSum / ackN * 1000 : 0.0, ackMax * 1000, ackN);
  std::printf("  download time / logger characters' time: %.3f\n", took / loggerTime);
  if (records >= 1700)
    std::printf("  a full logger in at most 245 s: %s\n", took <= 245 ? "met" : "NOT met");
  std::printf("ratio (download time / both directions' line time, at most 1.06): %.3f\n",
              took / lineTime);
  close(pcHold);
  close(pcFd);
  close(loggerFd);
  std::filesystem::remove_all(dir);
  return 0;
}
