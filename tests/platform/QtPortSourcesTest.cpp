/*
 * Checks how port overrides from a settings file, port labels and device descriptions turn into
 * the entries of the port list. An override gives a number its device, a label replaces the
 * general wording, and the number is finally read back from the entry's text. That is why a
 * description must not be able to pass for a port number.
 */
#include <gtest/gtest.h>

#include "ComPorts.h"
#include "QtPortSources.h"
#include "SettingsKeys.h"
#include "TestFolder.h"

namespace {

class QtPortSourcesTest : public ::testing::Test {
 protected:
  // Overrides are not part of the fixture, so they would otherwise leak into later tests.
  ~QtPortSourcesTest() override { ClearComPortOverrides(); }
  TestFolder dir;
};

TEST_F(QtPortSourcesTest, OverridesFromTheSettingsFileAreListedInNumberOrder) {
  const std::string file = dir / "Settings.ini";
  TestFolder::Write(file,
                    "[Ports]\n"
                    "COM250=/dev/pts/41\n"
                    "com249 = /dev/pts/40\n"
                    "COM0=/dev/pts/1\n"
                    "COM251=\n"
                    "LPT1=/dev/lp0\n");
  // By the rules of ParsePortOverride two of the five entries are good, COM250 and COM249, and
  // three are not: a zero number, an empty path and a name other than COM. The expected 3 is thus
  // not the number of ports loaded.
  EXPECT_EQ(SetComPortOverrides(settings::ReadPortOverrides(file)), 3);
  EXPECT_EQ(DevicePathForComNumber(249), "/dev/pts/40");
  EXPECT_EQ(DevicePathForComNumber(250), "/dev/pts/41");
  SetComPortOverride(248, "/dev/pts/39");  // as --port COM248=/dev/pts/39 would

  TQtPortSources sources;
  sources.SetPortLabel(250, "Simulated Zarn logger");  // as --simulator COM250=... would
  TPortList list;
  ASSERT_TRUE(ListSerialPorts(list, sources));
  // The machine's real devices may be listed too, so positions are compared with each other and
  // not with fixed indexes.
  const int i248 = FindPortItem(list, 248), i249 = FindPortItem(list, 249),
            i250 = FindPortItem(list, 250);
  ASSERT_GE(i248, 0);
  // Each with its device, so that the user can tell them apart.
  EXPECT_EQ(list[i248], "COM248: Serial port /dev/pts/39 (COM248)");
  EXPECT_EQ(i249, i248 + 1);
  EXPECT_EQ(list[i249], "COM249: Serial port /dev/pts/40 (COM249)");
  EXPECT_EQ(i250, i248 + 2);
  EXPECT_EQ(list[i250], "COM250: Simulated Zarn logger /dev/pts/41 (COM250)");
  // Whatever real devices this machine has, each entry names its port.
  for (const std::string& item : list)
    EXPECT_GT(PortNumberOfItem(item), 0) << item;
}

TEST_F(QtPortSourcesTest, NoSettingsFileLoadsNothing) {
  EXPECT_EQ(SetComPortOverrides(settings::ReadPortOverrides(dir / "missing/Settings.ini")), 0);
  EXPECT_TRUE(ComPortOverrides().empty());
}

TEST(PortCaptionTextTest, DeviceTextCannotNameAPortOrBreakTheLine) {
  EXPECT_EQ(PortCaptionText("CP2102 USB to UART", "x", "ttyUSB0", "/dev/ttyUSB0"),
            "CP2102 USB to UART /dev/ttyUSB0");
  EXPECT_EQ(PortCaptionText("", "Serial port", "ttyS0", "/dev/ttyS0"), "Serial port /dev/ttyS0");
  EXPECT_EQ(PortCaptionText("USB-SERIAL CH340", "x", "COM5", "\\\\.\\COM5"), "USB-SERIAL CH340");
  // Round brackets become square ones, and the carriage return and line feed become one space
  // each.
  EXPECT_EQ(PortCaptionText("Evil (COM1)\r\nline", "x", "COM5", "COM5"), "Evil [COM1]  line");
  const std::string caption =
      PortCaptionText(std::string(300, 'a') + "\xC3\xA9", "x", "COM5", "COM5");
  EXPECT_EQ(caption.size(), 100u);
  // A device name that would read as another port stays with its own.
  TPortList list;
  // The caption's own COM1 is in square brackets by now, so the number comes from the COM33 at the
  // end.
  AddPnPPort(list, PortCaptionText("Evil (COM1)", "x", "ttyUSB0", "/dev/ttyUSB0") + " (COM33)");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(PortNumberOfItem(list[0]), 33);
}

}  // namespace
