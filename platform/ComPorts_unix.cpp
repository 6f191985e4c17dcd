// The COM rule of Linux and other Unix systems: serial devices by kernel name.
#include <sys/stat.h>

#include "ComPorts.h"

namespace {

struct TDeviceFamily {
  const char* prefix;
  int first;  // COM number of unit 0
  int units;
};

constexpr TDeviceFamily kFamilies[] = {
    {"/dev/ttyS", 1, 32},
    {"/dev/ttyUSB", 33, 32},
    {"/dev/ttyACM", 65, kMaxComNumber - 64},
};

}  // namespace

namespace comports_detail {

int SystemComNumber(const std::string& path) {
  for (const TDeviceFamily& f : kFamilies) {
    const std::string prefix = f.prefix;
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    int unit = 0;
    if (ParseDecimal(path.substr(prefix.size()), f.units - 1, unit)) return f.first + unit;
  }
  return 0;
}

std::string SystemDevicePath(int n) {
  for (const TDeviceFamily& f : kFamilies)
    if (n >= f.first && n < f.first + f.units) return f.prefix + std::to_string(n - f.first);
  return {};
}

bool DeviceExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace comports_detail
