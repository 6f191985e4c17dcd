/*
 * Checks the two-way mapping between COM numbers and device paths, the overrides laid over it, and
 * the parser for override texts. Overrides outlive a single call, so the fixture clears them
 * before and after its tests. The table of kernel names is compiled only off Windows, while the
 * override test asks the mapping itself for the built-in names and so runs on either platform.
 */
#include "ComPorts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ComPortsTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearComPortOverrides(); }
  void TearDown() override { ClearComPortOverrides(); }
};

#ifndef _WIN32
TEST_F(ComPortsTest, KernelNamesMapBothWays) {
  struct Case {
    const char* path;
    int com;
  };
  // The ranges follow one another: ttyS starts at 1, ttyUSB at 33 and ttyACM at 65, so ttyACM190
  // gives 65 + 190 = 255, the highest number.
  const Case cases[] = {
      {"/dev/ttyS0", 1},    {"/dev/ttyS31", 32},  {"/dev/ttyUSB0", 33},    {"/dev/ttyUSB31", 64},
      {"/dev/ttyACM0", 65}, {"/dev/ttyACM2", 67}, {"/dev/ttyACM190", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ComNumberForDevicePath(c.path), c.com);
    EXPECT_EQ(DevicePathForComNumber(c.com), c.path);
  }
}

TEST_F(ComPortsTest, OtherDevicesHaveNoNumber) {
  // An index past its range must not run into the next one: ttyS32 would give 33, which belongs to
  // ttyUSB0, and ttyACM191 would give 256.
  for (const char* path :
       {"", "/dev/pts/7", "/dev/ttyS", "/dev/ttyS32", "/dev/ttyUSB32", "/dev/ttyACM191",
        "/dev/ttyS01", "/dev/ttyS-1", "/dev/ttyS1x", "/dev/ttyUSB0/",
        "/dev/serial/by-id/usb-FTDI-if00", "ttyS0", "/dev/ttyS99999999999"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ComNumberForDevicePath(path), 0);
  }
  for (int n : {-1, 0, 256, 100000})
    EXPECT_EQ(DevicePathForComNumber(n), "") << n;
}
#endif

TEST_F(ComPortsTest, OverrideMapsBothWaysAndTakesTheNumber) {
  const std::string builtIn40 = DevicePathForComNumber(40);
  SetComPortOverride(40, "/dev/pts/7");
  EXPECT_EQ(ComNumberForDevicePath("/dev/pts/7"), 40);
  EXPECT_EQ(DevicePathForComNumber(40), "/dev/pts/7");

  // Overriding a number of the built-in rule takes it from its device.
  const std::string builtIn = DevicePathForComNumber(1);
  SetComPortOverride(1, "/dev/pts/8");
  EXPECT_EQ(DevicePathForComNumber(1), "/dev/pts/8");
  // A platform may have no built-in device for the number, and an empty path would prove nothing
  // here.
  if (!builtIn.empty()) {
    EXPECT_EQ(ComNumberForDevicePath(builtIn), 0);
  }

  // A path moves to its new number; an empty path removes the override.
  SetComPortOverride(41, "/dev/pts/7");
  EXPECT_EQ(DevicePathForComNumber(40), builtIn40);
  EXPECT_EQ(ComNumberForDevicePath("/dev/pts/7"), 41);
  SetComPortOverride(1, "");
  EXPECT_EQ(DevicePathForComNumber(1), builtIn);
  // Number 40 lost its path to 41 and number 1 was reset, so one override is left.
  EXPECT_EQ(ComPortOverrides().size(), 1u);

  SetComPortOverride(0, "/dev/pts/9");
  SetComPortOverride(256, "/dev/pts/9");
  EXPECT_EQ(ComNumberForDevicePath("/dev/pts/9"), 0);

  ClearComPortOverrides();
  EXPECT_TRUE(ComPortOverrides().empty());
  EXPECT_EQ(ComNumberForDevicePath("/dev/pts/7"), 0);
}

TEST_F(ComPortsTest, ParsesOverrideTexts) {
  struct Case {
    const char* text;
    int n;
    const char* path;
  };
  // Case and outer blanks do not matter, and the first equals sign splits the text, so a path may
  // contain another.
  const Case good[] = {
      {"COM40=/dev/pts/7", 40, "/dev/pts/7"},
      {"com1=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", 1,
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {" COM255 = /dev/ttyX ", 255, "/dev/ttyX"},
      {"CoM7=\\\\.\\CNCA0", 7, "\\\\.\\CNCA0"},
      {"COM3=a=b", 3, "a=b"},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    int n = -1;
    std::string path;
    ASSERT_TRUE(ParsePortOverride(c.text, n, path));
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(path, c.path);
  }

  const std::string bad[] = {
      "",
      "COM40",
      "=/dev/pts/7",
      "COM=/dev/pts/7",
      "COM0=/dev/pts/7",
      "COM256=/x",
      "COM040=/x",
      "COM-1=/x",
      "COM+1=/x",
      "COM1x=/x",
      "COM1=",
      "COM1=   ",
      "COX1=/x",
      "LPT1=/x",
      "COM99999999999=/x",
      "COM 1=/x",
      "COM1=/dev/\n",
      std::string("COM1=/dev/a\0b", 13),
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    // The start values show that a refused text leaves both outputs untouched.
    int n = -1;
    std::string path = "unchanged";
    EXPECT_FALSE(ParsePortOverride(text, n, path));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(path, "unchanged");
  }
}

}  // namespace
