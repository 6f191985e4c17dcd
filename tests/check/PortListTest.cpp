/*
 * Checks how serial ports from three sources are merged into one list, and how the text of an
 * entry is built, read back, found and compared. The table of cases feeds fixed devices through a
 * fake source object into ListSerialPorts and compares the whole resulting list. The tests after
 * it call the text helpers directly, first with chosen strings and then with random captions.
 * Common to all of them is that an entry's port number, read back from its text, decides
 * duplicates, lookup and order.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "PortList.h"

namespace {

// Device sources that report fixed devices and can fail part-way.
struct FakeSources : IPortSources {
  // Each pair is the caption, then the port name.
  std::vector<std::pair<std::string, std::string>> devices;
  std::vector<std::string> pnp;
  std::vector<std::string> registry;
  // Each source throws after reporting this many devices (-1: never).
  int devicesFailAfter = -1, pnpFailAfter = -1, registryFailAfter = -1;

  // Throws before reporting item number failAfter, counted from 0: with 1 and two devices, the
  // first is reported and the second is not.
  template <typename List, typename Report>
  static void Enum(const List& items, int failAfter, Report report) {
    int n = 0;
    for (const auto& item : items) {
      if (n++ == failAfter) throw std::runtime_error("device query failed");
      report(item);
    }
    // Reached when failAfter is not below the number of items, so a source that is set to fail
    // does so even with an empty list.
    if (failAfter >= 0) throw std::runtime_error("device query failed");
  }
  void EnumSerialPortDevices(const DeviceFn& add) override {
    Enum(devices, devicesFailAfter, [&](const auto& d) { add(d.first, d.second); });
  }
  void EnumPnPCaptions(const TextFn& add) override { Enum(pnp, pnpFailAfter, add); }
  void EnumRegistryPorts(const TextFn& add) override { Enum(registry, registryFailAfter, add); }
};

struct ListCase {
  const char* name;
  FakeSources sources;
  TPortList expected;
};

// GoogleTest finds this overload through the namespace of ListCase and prints the case name in its
// messages instead of the object's raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ListCase> ListCases() {
  std::vector<ListCase> cases;
  {
    ListCase c{"DuplicatesAcrossSourcesListedOnceWithFirstCaption", {}, {}};
    c.sources.devices = {{"Communications Port (COM1)", "COM1"}};
    c.sources.pnp = {"Communications Port (COM1)", "USB-SERIAL CH340 (COM5)"};
    c.sources.registry = {"COM5", "COM1", "COM7"};
    // Each source has its own entry form. A device's own "(COM1)" is cut from its caption and
    // added again after a space, which leaves two spaces. A PnP caption gets its number in front,
    // and a registry port gets a fixed caption. The later COM1 and COM5 reports add nothing.
    c.expected = {"Communications Port  (COM1)", "COM5: USB-SERIAL CH340 (COM5)",
                  "COM7: Serial port (COM7)"};
    cases.push_back(c);
  }
  {
    ListCase c{"RegistryOnly", {}, {}};
    c.sources.registry = {"COM7"};
    c.expected = {"COM7: Serial port (COM7)"};
    cases.push_back(c);
  }
  {
    ListCase c{"SortedByNumberNotText", {}, {}};
    c.sources.pnp = {"USB Serial (COM10)", "Bluetooth link (COM2)"};
    c.sources.registry = {"COM3", "COM10"};
    // Sorted as text, COM10 would come before COM2.
    c.expected = {"COM2: Bluetooth link (COM2)", "COM3: Serial port (COM3)",
                  "COM10: USB Serial (COM10)"};
    cases.push_back(c);
  }
  {
    ListCase c{"BracketlessCaptionKeptWholeAndTrimmed", {}, {}};
    c.sources.devices = {{"  Serial Port 1 ", "COM1"}, {"(Internal) port (COM2)", "COM2"}};
    // A caption that starts with a bracket is not cut, so its own "(COM2)" stays and appears
    // twice.
    c.expected = {"Serial Port 1 (COM1)", "(Internal) port (COM2) (COM2)"};
    cases.push_back(c);
  }
  {
    ListCase c{"Com1IsNotCom10OrCom12", {}, {}};
    c.sources.pnp = {"Adapter A (COM10)", "Adapter B (COM12)", "Adapter C (COM1)"};
    c.sources.registry = {"com1", "COM12"};
    c.expected = {"COM1: Adapter C (COM1)", "COM10: Adapter A (COM10)", "COM12: Adapter B (COM12)"};
    cases.push_back(c);
  }
  {
    // The expected list stays empty, so this case also covers the false result of ListSerialPorts.
    ListCase c{"EntriesWithoutAUsableNumberAreSkipped", {}, {}};
    c.sources.pnp = {"No port here", "Half (COM5", "Letters (COMx)", "Zero (COM0)"};
    c.sources.registry = {"LPT1", "COM", "COM0", "COMx", "COM-3"};
    cases.push_back(c);
  }
  {
    ListCase c{"FailingSourceKeepsWhatItAddedAndTheNextRuns", {}, {}};
    c.sources.devices = {{"Port A", "COM4"}, {"Port B", "COM6"}};
    c.sources.devicesFailAfter = 1;
    c.sources.pnp = {"USB (COM9)"};
    c.sources.pnpFailAfter = 0;
    c.sources.registry = {"COM3", "COM8"};
    c.sources.registryFailAfter = 1;
    // COM4 is reported before the first source fails, the second fails before reporting COM9, and
    // the third still runs and gives COM3 before it fails. COM6, COM9 and COM8 never arrive.
    c.expected = {"COM3: Serial port (COM3)", "Port A (COM4)"};
    cases.push_back(c);
  }
  {
    // Only PnP and registry ports are checked against what is already listed; two equal devices
    // give two entries.
    ListCase c{"SerialPortDevicesAreNotDeduplicated", {}, {}};
    c.sources.devices = {{"Port", "COM1"}, {"Port", "COM1"}};
    c.expected = {"Port (COM1)", "Port (COM1)"};
    cases.push_back(c);
  }
  {
    // A device's own caption cannot name another port: the entry is chosen,
    // found and sorted by the device's own number.
    ListCase c{"CaptionsCannotNameAnotherPort", {}, {}};
    c.sources.devices = {{"COM1: Evil card", "COM6"},
                         {"COM2:COM3: Two (COM2) deep", "COM8"},
                         {"COM9: Own number", "COM9"}};
    c.sources.pnp = {"COM1: Evil USB (COM7)", "Hidden (COM1) here (COM4)"};
    c.sources.registry = {"COM1"};
    // Leading "COMn:" prefixes are stripped, even two in a row, and a bracket that names another
    // port is changed from "(COM2)" to "[COM2)". Registry COM1 is still added, since no entry has
    // taken that number.
    c.expected = {"COM1: Serial port (COM1)", "COM4: Hidden [COM1) here (COM4)",
                  "Evil card (COM6)",         "COM7: Evil USB (COM7)",
                  "Two [COM2) deep (COM8)",   "COM9: Own number (COM9)"};
    cases.push_back(c);
  }
  {
    // Direction overrides and C1 controls are dropped, not shown.
    ListCase c{"CaptionsLoseControlAndFormatCharacters", {}, {}};
    // The literals are split because a hex escape takes in every hex digit that follows: joined to
    // the next piece, \xae would swallow the "A".
    c.sources.devices = {
        {"Port \xe2\x80\xae"
         "A\xc2\x9b"
         "B\xe2\x81\xa6",
         "COM3"}};
    c.sources.pnp = {
        "USB \xe2\x80\x8b"
        "adapter\xc2\x85 (COM5)"};
    c.expected = {"Port AB (COM3)", "COM5: USB adapter (COM5)"};
    cases.push_back(c);
  }
  return cases;
}

class ListSerialPortsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListSerialPortsTest, BuildsMergedSortedList) {
  // A copy is needed because GetParam returns a const reference and the source methods are not
  // const.
  ListCase c = GetParam();
  // The old entry must be gone afterwards, which shows that the list is replaced, not added to.
  TPortList list = {"stale entry (COM99)"};
  // The result tells whether any port was listed, not whether the sources worked: it is true even
  // when all three fail part-way.
  EXPECT_EQ(ListSerialPorts(list, c.sources), !c.expected.empty());
  EXPECT_EQ(list, c.expected);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ListSerialPortsTest, ::testing::ValuesIn(ListCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The number comes from a leading "COMn:" or else from a closing "(COMn)". The result 0 means no
// number, so it can't stand for a port.
TEST(PortTextRules, PortNumberOfItem) {
  const struct {
    const char* item;
    int number;
  } cases[] = {
      {"COM5: USB-SERIAL CH340 (COM5)", 5},
      {"COM12: Serial port (COM12)", 12},
      {"Communications Port  (COM1)", 1},
      {"Serial Port 1 (COM10)", 10},
      {"COM: x", 0},
      {"COM:", 0},
      {"Serial Port 1", 0},
      {"Half (COM5", 0},
      {"Letters (COMx)", 0},
      {"", 0},
      // A device caption that begins with "COM" is read from its brackets.
      {"COM Port  (COM3)", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PortNumberOfItem(c.item), c.number) << c.item;
}

// Numbers are compared, not text, so 1 does not match COM10 or COM12. The result is an index, or
// -1 when nothing matches or the list is empty.
TEST(PortTextRules, FindPortItemMatchesWholeNumbersFromTheEnd) {
  const TPortList list = {"Communications Port  (COM1)", "COM10: A (COM10)", "COM12: B (COM12)",
                          "COM3: Serial port (COM3)", "Other (COM3)"};
  EXPECT_EQ(FindPortItem(list, 1), 0);
  EXPECT_EQ(FindPortItem(list, 10), 1);
  EXPECT_EQ(FindPortItem(list, 12), 2);
  EXPECT_EQ(FindPortItem(list, 3), 4);  // the last match wins
  EXPECT_EQ(FindPortItem(list, 2), -1);
  EXPECT_EQ(FindPortItem({"COM10: A (COM10)", "COM12: B (COM12)"}, 1), -1);
  EXPECT_EQ(FindPortItem({}, 1), -1);
}

TEST(PortTextRules, SerialPortItemTextAndCompare) {
  EXPECT_EQ(SerialPortItemText("Communications Port (COM1)", "COM1"),
            "Communications Port  (COM1)");
  EXPECT_EQ(SerialPortItemText("Serial Port 1", "COM1"), "Serial Port 1 (COM1)");
  EXPECT_EQ(SerialPortItemText("", "COM4"), " (COM4)");
  EXPECT_EQ(ComparePortItems("COM2: a (COM2)", "COM10: b (COM10)"), -1);
  EXPECT_EQ(ComparePortItems("COM10: b (COM10)", "COM2: a (COM2)"), 1);
  // Only the numbers count, so entries with different text compare equal.
  EXPECT_EQ(ComparePortItems("x (COM2)", "COM2: a (COM2)"), 0);
  // An entry without a number counts as 0 and sorts before COM1.
  EXPECT_EQ(ComparePortItems("no number", "COM1: a (COM1)"), -1);
}

}  // namespace

namespace {

TEST(PortTextRules, AnyCaptionIsHandled) {
  // The fixed seed gives the same captions on every run, so a failure can be repeated.
  std::mt19937 random(11);
  // Made of the characters that the port syntax uses, so that random captions often come close to
  // a valid or broken "COMn:" or "(COMn)".
  const std::string alphabet = "COM(): 0123456789-$xc";
  for (int round = 0; round < 5000; ++round) {
    std::string caption(random() % 24, ' ');
    for (char& c : caption)
      c = alphabet[random() % alphabet.size()];
    // The list may stay empty when the caption holds no usable port; the loop below then checks
    // nothing.
    TPortList list;
    AddPnPPort(list, caption);
    AddRegistryPort(list, caption);
    // Entries of the two numbered forms are found again by their number.
    for (const std::string& item : list) {
      EXPECT_GT(PortNumberOfItem(item), 0) << item;
      EXPECT_GE(FindPortItem(list, PortNumberOfItem(item)), 0) << item;
    }
    // The result is ignored: the call only has to cope with a port name that is itself random
    // text.
    PortNumberOfItem(SerialPortItemText(caption, caption));
    // A serial port device's entry reads as its own number, and is found
    // for no other.
    const int own = 1 + static_cast<int>(random() % 12);
    const std::string entry = SerialPortItemText(caption, "COM" + std::to_string(own));
    EXPECT_EQ(PortNumberOfItem(entry), own) << entry;
    for (int n = 1; n <= 12; ++n)
      EXPECT_EQ(FindPortItem({entry}, n), n == own ? 0 : -1) << entry << " " << n;
  }
}

}  // namespace
