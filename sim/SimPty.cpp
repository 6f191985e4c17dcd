#include "SimPty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

TSimPty::~TSimPty() {
  if (FKeepOpen >= 0) close(FKeepOpen);
  if (FMaster >= 0) close(FMaster);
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
  }
  return "";
}

}  // namespace sim
