// The port list's device sources on top of Qt: the serial devices that
// QSerialPortInfo reports, numbered by the COM rule (ComPorts.h), and the COM
// port overrides ([Ports] in the settings file, --port COMn=PATH) in the place
// of the system's serial port map.
#pragma once

#include <map>
#include <string>

#include "PortList.h"

class TQtPortSources : public IPortSources {
 public:
  // Devices without a USB identity (built-in and other serial ports).
  void EnumSerialPortDevices(const DeviceFn& add) override;
  // USB serial adapters, captioned "<description> (COMn)", then the
  // overridden ports not listed so far, captioned with their device path:
  // "Serial port /dev/pts/4 (COM30)", or with their label.
  void EnumPnPCaptions(const TextFn& add) override;
  // Every overridden port as "COMn".
  void EnumRegistryPorts(const TextFn& add) override;

  // What an overridden port is, in the place of "Serial port" (for example
  // the simulated logger).
  void SetPortLabel(int comNumber, const std::string& label);

 private:
  std::map<int, std::string> FLabels;
};

// A device's description as the port list shows it: the device's own words
// (or `fallback` when it gives none) and, where the device path is not the
// port name itself, the path. Device-supplied text is cut to a sensible
// length and can neither break the line nor name a port of its own: control
// characters become blanks and round brackets become square ones.
std::string PortCaptionText(const std::string& description, const std::string& fallback,
                            const std::string& portName, const std::string& devicePath);
