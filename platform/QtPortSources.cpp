/*
 * Lists serial ports for the port list by walking Qt's devices twice, once for those without a USB
 * vendor number and once for those with one. ForEachNumberedPort does the filtering and numbering,
 * and PortCaptionText builds the visible text. The COM port overrides are then added from
 * ComPortOverrides, with labels set earlier through SetPortLabel.
 */
#include "QtPortSources.h"

#include <QList>
#include <QSerialPortInfo>
#include <algorithm>

#include "ComPorts.h"
#include "DelphiRtl.h"

namespace {

// Counted in bytes of UTF-8, not in characters.
constexpr size_t kMaxDescription = 100;

std::string Utf8(const QString& text) {
  return text.toStdString();
}

// "Adapter (COM3)" becomes "Adapter [COM3]", so that only the "(COMn)" added by this code has
// round brackets.
std::string CleanDeviceText(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxDescription));
  for (char c : text) {
    if (out.size() >= kMaxDescription) break;
    const unsigned char u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7F ? ' ' : c == '(' ? '[' : c == ')' ? ']' : c;
  }
  // A cut must not leave half a UTF-8 character behind.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
    out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return rtl::Trim(out);
}

template <typename Fn>
void ForEachNumberedPort(bool usb, Fn&& fn) {
  const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& info : ports) {
    // Each device passes this test for just one value of usb, so the two walks do not list it
    // twice.
    if (info.hasVendorIdentifier() != usb) continue;
    const std::string path = Utf8(info.systemLocation());
    const int n = ComNumberForDevicePath(path);
    if (n <= 0) continue;  // no number: it cannot be chosen by COM number
    fn(info, path, n);
  }
}

}  // namespace

std::string PortCaptionText(const std::string& description, const std::string& fallback,
                            const std::string& portName, const std::string& devicePath) {
  std::string caption = CleanDeviceText(description);
  if (caption.empty()) caption = fallback;
  // Port name "ttyUSB0" with path "/dev/ttyUSB0" gets the path added; "COM3" with "\\.\COM3" does
  // not. Case is ignored.
  const std::string path = CleanDeviceText(devicePath);
  // On Windows the path is the port name; elsewhere it tells the adapters apart.
  if (!path.empty() && rtl::UpperCase(path) != rtl::UpperCase(portName) &&
      rtl::UpperCase(path) != "\\\\.\\" + rtl::UpperCase(portName))
    caption += " " + path;
  return caption;
}

void TQtPortSources::EnumSerialPortDevices(const DeviceFn& add) {
  // Here the number is handed over as a separate "COMn" argument, not inside the caption as for
  // USB adapters.
  ForEachNumberedPort(false, [&](const QSerialPortInfo& info, const std::string& path, int n) {
    add(PortCaptionText(Utf8(info.description()), "Serial port", Utf8(info.portName()), path),
        "COM" + std::to_string(n));
  });
}

void TQtPortSources::EnumPnPCaptions(const TextFn& add) {
  ForEachNumberedPort(true, [&](const QSerialPortInfo& info, const std::string& path, int n) {
    add(PortCaptionText(Utf8(info.description()), "USB serial adapter", Utf8(info.portName()),
                        path) +
        " (COM" + std::to_string(n) + ")");
  });
  // Overrides that name no listed device (a pseudo-terminal, a link): the
  // list drops those it has already.
  for (const auto& [n, path] : ComPortOverrides()) {
    // Without a label the empty description selects "Serial port", and the empty port name lets
    // the path be shown.
    const auto label = FLabels.find(n);
    add(PortCaptionText(label == FLabels.end() ? std::string() : label->second, "Serial port",
                        std::string(), path) +
        " (COM" + std::to_string(n) + ")");
  }
}

void TQtPortSources::SetPortLabel(int comNumber, const std::string& label) {
  // A second label for the same number replaces the first, and shows from the next enumeration on.
  FLabels[comNumber] = label;
}

void TQtPortSources::EnumRegistryPorts(const TextFn& add) {
  for (const auto& entry : ComPortOverrides())
    add("COM" + std::to_string(entry.first));
}
