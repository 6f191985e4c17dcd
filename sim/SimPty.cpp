#include "SimPty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

TSimPty::~TSimPty() {
  if (FWatch >= 0) close(FWatch);
  if (FKeepOpen >= 0) close(FKeepOpen);
  if (FMaster >= 0) close(FMaster);
}

void TSimPty::HangUp() {
  if (FKeepOpen >= 0) close(FKeepOpen);
  if (FMaster >= 0) close(FMaster);
  FKeepOpen = FMaster = -1;
}

std::string TSimPty::Open() {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (FMaster < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
    return std::string("grantpt/unlockpt: ") + std::strerror(errno);
  const char* name = ptsname(FMaster);
  if (!name) return std::string("ptsname: ") + std::strerror(errno);
  FName = name;
  FKeepOpen = open(FName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (FKeepOpen < 0) return "open " + FName + ": " + std::strerror(errno);
  termios tio{};
  if (tcgetattr(FKeepOpen, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(FKeepOpen, TCSANOW, &tio);
    FHaveLine = tcgetattr(FKeepOpen, &FLine) == 0;
  }
  // Watched only now, so that our own open is not counted. Without a watch
  // the simulator still works; it only cannot tidy up after a killed PC.
  FWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FWatch >= 0 && inotify_add_watch(FWatch, FName.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(FWatch);
    FWatch = -1;
  }
  return "";
}

bool TSimPty::TakeCloseNotices() {
  if (FWatch < 0) return false;
  alignas(inotify_event) char buf[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = read(FWatch, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++FOpens;
      if ((e->mask & IN_CLOSE) && FOpens > 0 && --FOpens == 0) closed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  // Only when nobody has it open any more: an open that followed at once
  // keeps its own settings.
  if (!closed || FOpens > 0) return false;
  // Every flag as it was: a PC program reading the settings back may refuse
  // one it did not expect (Qt fails its open with "Invalid argument").
  if (FHaveLine) tcsetattr(FKeepOpen, TCSANOW, &FLine);
  // A PC program's exclusive mode outlives it while we hold the terminal.
  ioctl(FKeepOpen, TIOCNXCL);
  return true;
}

}  // namespace sim
