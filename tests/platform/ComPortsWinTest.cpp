// The COM rule of Windows, and a port that another program holds: a COM
// port opens exclusively, a second open fails with ERROR_ACCESS_DENIED (the
// error the serial port adapter reports as "in use"), and the port still
// exists meanwhile. The held port is ZARN_TEST_COM (a number), which
// scripts/windows-check maps to a pseudo-terminal through Wine's serial
// ports (HKLM\Software\Wine\Ports, which Wine links in its dosdevices).
#include <cstdlib>
#include <string>

#include "ComPorts.h"
#include "WinTestSupport.h"

namespace {

TEST(ComPortsWinTest, PortNIsTheDeviceCOMn) {
  const struct {
    const char* path;
    int number;
  } cases[] = {
      {"COM1", 1},   {"com7", 7},  {"\\\\.\\COM12", 12}, {"\\\\.\\com255", 255},
      {"COM256", 0}, {"COM0", 0},  {"COM05", 0},         {"COM", 0},
      {"COM3:", 0},  {"LPT1", 0},  {"\\\\.\\LPT1", 0},   {"/dev/ttyS0", 0},
      {"COM-1", 0},  {"COM 1", 0}, {"\\\\?\\COM1", 0},   {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComNumberForDevicePath(c.path), c.number) << c.path;
  EXPECT_EQ(DevicePathForComNumber(1), "COM1");
  EXPECT_EQ(DevicePathForComNumber(255), "COM255");
  EXPECT_EQ(DevicePathForComNumber(0), "");
  EXPECT_EQ(DevicePathForComNumber(256), "");
}

TEST(ComPortsWinTest, APortWithoutADeviceDoesNotExist) {
  // COM255 is never mapped by the test set-up.
  EXPECT_FALSE(ComPortExists(255));
}

HANDLE OpenCom(int n) {
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// The COM port of the held-port tests, or 0 (the test then skips).
int TestCom() {
  const char* com = std::getenv("ZARN_TEST_COM");
  return com && *com ? std::atoi(com) : 0;
}

constexpr char kNoTestCom[] =
    "needs ZARN_TEST_COM, a COM port number mapped to a serial device "
    "(scripts/windows-check maps one to a pseudo-terminal)";

TEST(ComPortsWinTest, APortAnotherProgramHoldsIsStillListed) {
  const int n = TestCom();
  if (n == 0) GTEST_SKIP() << kNoTestCom;
  EXPECT_TRUE(ComPortExists(n));
  HANDLE held = OpenCom(n);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << "COM" << n << " does not open: " << GetLastError();
  EXPECT_TRUE(ComPortExists(n)) << "a held port must still be listed";
  CloseHandle(held);
  // Free again once the holder lets go.
  HANDLE again = OpenCom(n);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

TEST(ComPortsWinTest, ASecondOpenOfAHeldPortIsDeniedAccess) {
  // The serial port adapter reports ERROR_ACCESS_DENIED as the port being in
  // use; this is where that error comes from.
  const int n = TestCom();
  if (n == 0) GTEST_SKIP() << kNoTestCom;
  HANDLE first = OpenCom(n);
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << "COM" << n << " does not open: " << GetLastError();
  HANDLE second = OpenCom(n);
  const DWORD error = GetLastError();
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  CloseHandle(first);
  if (wintest::WineVersion() && second != INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "Wine " << wintest::WineVersion()
                 << " opens a COM port more than once (Windows' serial driver refuses a second "
                    "open with ERROR_ACCESS_DENIED); this test runs on Windows";
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
