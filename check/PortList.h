// The list of serial ports offered in the port box: one readable entry per
// port, merged from the system's three device sources without repeating a
// port, sorted by COM number, and the text rules that read a COM number back
// from an entry.
//
// Entry forms, by source:
//   serial port devices   "Communications Port  (COM1)"   caption, then "(COMn)"
//   plug-and-play devices "COM5: USB-SERIAL CH340 (COM5)" "COMn: " + caption
//   the serial port map   "COM7: Serial port (COM7)"
#pragma once

#include <functional>
#include <string>
#include <vector>

using TPortList = std::vector<std::string>;

// The system's serial device sources. Each enumerates its devices through the
// callback it is given; a source may throw at any point, and then the devices
// it reported before the error stay listed.
class IPortSources {
 public:
  using DeviceFn = std::function<void(const std::string& caption, const std::string& deviceId)>;
  using TextFn = std::function<void(const std::string& text)>;

  virtual ~IPortSources() = default;
  // Serial port devices: a caption and a device id such as "COM1".
  virtual void EnumSerialPortDevices(const DeviceFn& add) = 0;
  // Plug-and-play devices whose caption names their port, "... (COM5)".
  virtual void EnumPnPCaptions(const TextFn& add) = 0;
  // The system's map of serial ports: port names such as "COM7".
  virtual void EnumRegistryPorts(const TextFn& add) = 0;
};

// Fills `list` (cleared first) from the sources and sorts it by COM number.
// True when it holds at least one entry. No error of a source gets out.
bool ListSerialPorts(TPortList& list, IPortSources& sources);

// The COM number an entry names, or 0 when none can be read.
int PortNumberOfItem(const std::string& item);
// Index of the last entry for COM number n, or -1.
int FindPortItem(const TPortList& list, int n);
// Entry of a serial port device.
std::string SerialPortItemText(const std::string& caption, const std::string& deviceId);
// Adds the entry of a plug-and-play device when its caption names a port that
// is not listed yet: the last "(COMn)" in it, where the system puts it.
// Entries keep no text of a caption that could name another port ("COMn:"
// at the start, another "(COMn)") nor control and format characters.
void AddPnPPort(TPortList& list, const std::string& caption);
// Adds the entry of a port-map name ("COM7") when that port is not listed yet.
void AddRegistryPort(TPortList& list, const std::string& name);
// Order by COM number: -1, 0 or 1; entries without a number come first.
int ComparePortItems(const std::string& a, const std::string& b);
