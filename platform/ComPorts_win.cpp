// The COM rule of Windows: port n is the device COMn.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "ComPorts.h"

namespace comports_detail {

int SystemComNumber(const std::string& path) {
  std::string name = path;
  if (name.compare(0, 4, "\\\\.\\") == 0) name = name.substr(4);
  if (name.size() < 4) return 0;
  for (size_t i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != "com"[i]) return 0;
  int n = 0;
  if (!ParseDecimal(name.substr(3), kMaxComNumber, n) || n < 1) return 0;
  return n;
}

std::string SystemDevicePath(int n) {
  if (n < 1 || n > kMaxComNumber) return {};
  return "COM" + std::to_string(n);
}

bool DeviceExists(const std::string& path) {
  // A held port still has its DOS device name; opening it to look would fail.
  std::string name = path;
  if (name.compare(0, 4, "\\\\.\\") == 0) name = name.substr(4);
  char target[512];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace comports_detail
