// What reaches the console from outside, other than the logger's frames: the
// command line, port overrides, the system's device captions, and the text
// filters every such text goes through before it is shown. The first byte
// modulo 4 picks the reader, the rest is its input:
//   0 the console's arguments, separated by NUL bytes
//   1 one port override "COMn=PATH"
//   2 device sources: NUL-separated texts, each first byte naming the
//     source (serial device caption with a COM number, plug-and-play
//     caption, port-map name)
//   3 a text through the console's and the report's filters
// Invariants: a filtered text is whole UTF-8 without control or format
// characters and filters to itself; an override read is one the rules
// give back; a port list entry holds no control or format character, and a
// serial device's entry reads as its own port and no other.

#include <string>
#include <vector>

#include "ComPorts.h"
#include "ConsoleCheck.h"
#include "DelphiRtl.h"
#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "PortList.h"
#include "ReportWriter.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nul = text.find('\0', start);
    parts.push_back(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return parts;
}

void CheckFiltered(const std::string& shown) {
  for (size_t i = 0; i < shown.size();) {
    uint32_t cp = 0;
    if (!rtl::DecodeUtf8(shown, i, cp)) fuzzsupport::Fail("a filtered text is not whole UTF-8");
    if (rtl::IsControlOrFormatChar(cp)) fuzzsupport::Fail("a control character got through");
  }
}

void CheckText(const std::string& text) {
  const std::string console = ConsoleSafeText(text);
  CheckFiltered(console);
  if (ConsoleSafeText(console) != console) fuzzsupport::Fail("the console filter is not stable");
  const std::string report = ReportSafeText(text);
  CheckFiltered(report);
  if (ReportSafeText(report) != report) fuzzsupport::Fail("the report filter is not stable");
}

void CheckArguments(const std::string& input) {
  const std::vector<std::string> args = Split(input);
  TConsoleOptions options;
  const std::string error = ParseConsoleArgs(args, options);
  (void)ConsoleNeedsGraphics(args);
  CheckText(error);
  if (error.empty() && options.check &&
      (options.comNumber < 1 || options.comNumber > kMaxComNumber))
    fuzzsupport::Fail("a check of a port that has no number");
}

void CheckOverride(const std::string& text) {
  int n = 0;
  std::string path;
  if (!ParsePortOverride(text, n, path)) return;
  if (n < 1 || n > kMaxComNumber || path.empty()) fuzzsupport::Fail("an override out of range");
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) fuzzsupport::Fail("an override path with a control character");
  SetComPortOverride(n, path);
  if (DevicePathForComNumber(n) != path || ComNumberForDevicePath(path) != n)
    fuzzsupport::Fail("an override does not read back");
  ClearComPortOverrides();
}

class Sources : public IPortSources {
 public:
  std::vector<std::pair<std::string, std::string>> devices;
  std::vector<std::string> pnp, registry;
  void EnumSerialPortDevices(const DeviceFn& add) override {
    for (const auto& d : devices)
      add(d.first, d.second);
  }
  void EnumPnPCaptions(const TextFn& add) override {
    for (const auto& c : pnp)
      add(c);
  }
  void EnumRegistryPorts(const TextFn& add) override {
    for (const auto& r : registry)
      add(r);
  }
};

void CheckPortList(const std::string& input) {
  Sources sources;
  for (const std::string& part : Split(input)) {
    if (part.empty()) continue;
    const std::string text = part.substr(1);
    switch (static_cast<uint8_t>(part[0]) % 3) {
      case 0: {
        const int own = 1 + static_cast<uint8_t>(part[0]) % kMaxComNumber;
        const std::string entry = SerialPortItemText(text, "COM" + std::to_string(own));
        if (PortNumberOfItem(entry) != own)
          fuzzsupport::Fail("a device's entry names another port");
        if (FindPortItem({entry}, own) != 0) fuzzsupport::Fail("a device's entry is not found");
        if (FindPortItem({entry}, own % kMaxComNumber + 1) >= 0)
          fuzzsupport::Fail("a device's entry is found for another port");
        sources.devices.emplace_back(text, "COM" + std::to_string(own));
        break;
      }
      case 1:
        sources.pnp.push_back(text);
        break;
      default:
        sources.registry.push_back(text);
        break;
    }
  }
  TPortList list;
  ListSerialPorts(list, sources);
  for (const std::string& entry : list) {
    // The window shows an entry as it is, the console through its filter.
    CheckFiltered(entry);
    CheckText(entry);
    const int n = PortNumberOfItem(entry);
    if (n > 0 && FindPortItem(list, n) < 0) fuzzsupport::Fail("an entry is not found again");
  }
}

}  // namespace

int FuzzConsoleText(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      CheckArguments(input);
      break;
    case 1:
      CheckOverride(input);
      break;
    case 2:
      CheckPortList(input);
      break;
    default:
      CheckText(input);
      break;
  }
  return 0;
}
