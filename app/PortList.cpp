#include "PortList.h"

#include <algorithm>

#include "DelphiRtl.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The number in "(COMn)" somewhere in the text, 0 when there is none.
int BracketedComNumber(const std::string& text) {
  const size_t open = text.find("(COM");
  if (open == std::string::npos) return 0;
  const size_t close = text.find(')', open);
  if (close == std::string::npos) return 0;
  return rtl::StrToIntDef(text.substr(open + 4, close - open - 4), 0);
}

// Runs one device source; whatever it throws ends that source only.
template <typename Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

std::string SerialPortItemText(const std::string& caption, const std::string& deviceId) {
  std::string description = rtl::Trim(caption);
  // "Communications Port (COM1)" loses its own "(COM1)"; the space before it
  // stays, so the entry shows two spaces before the device id.
  if (!description.empty() && description.back() == ')') {
    const size_t open = description.find('(');
    if (open != std::string::npos && open > 0) description.erase(open);
  }
  return description + " (" + deviceId + ")";
}

void AddPnPPort(TPortList& list, const std::string& caption) {
  const size_t open = caption.find("(COM");
  if (open == std::string::npos) return;
  const size_t close = caption.find(')', open);
  if (close == std::string::npos) return;
  const int n = rtl::StrToIntDef(caption.substr(open + 4, close - open - 4), 0);
  if (n > 0 && FindPortItem(list, n) < 0)
    list.push_back("COM" + std::to_string(n) + ": " + caption);
}

void AddRegistryPort(TPortList& list, const std::string& name) {
  if (rtl::UpperCase(name.substr(0, 3)) != "COM") return;
  const int n = rtl::StrToIntDef(name.substr(3), 0);
  if (n > 0 && FindPortItem(list, n) < 0) {
    const std::string number = std::to_string(n);
    list.push_back("COM" + number + ": Serial port (COM" + number + ")");
  }
}

int PortNumberOfItem(const std::string& item) {
  if (StartsWith(item, "COM")) {
    const size_t colon = item.find(':');
    if (colon != std::string::npos && colon >= 4) {
      const int n = rtl::StrToIntDef(item.substr(3, colon - 3), 0);
      if (n != 0) return n;
    }
    // A device caption that itself begins with "COM" still names its port
    // in brackets, "COM Port  (COM3)": read it there rather than give 0.
  }
  return BracketedComNumber(item);
}

int FindPortItem(const TPortList& list, int n) {
  const std::string number = std::to_string(n);
  const std::string prefix = "COM" + number + ":";
  const std::string bracketed = "(COM" + number + ")";
  for (size_t i = list.size(); i-- > 0;)
    if (StartsWith(list[i], prefix) || list[i].find(bracketed) != std::string::npos)
      return static_cast<int>(i);
  return -1;
}

int ComparePortItems(const std::string& a, const std::string& b) {
  const int na = PortNumberOfItem(a), nb = PortNumberOfItem(b);
  return na == nb ? 0 : na < nb ? -1 : 1;
}

bool ListSerialPorts(TPortList& list, IPortSources& sources) {
  list.clear();
  // Serial port devices are listed as they come, without a duplicate check.
  Guarded([&] {
    sources.EnumSerialPortDevices([&](const std::string& caption, const std::string& deviceId) {
      list.push_back(SerialPortItemText(caption, deviceId));
    });
  });
  Guarded([&] {
    sources.EnumPnPCaptions([&](const std::string& caption) { AddPnPPort(list, caption); });
  });
  Guarded([&] {
    sources.EnumRegistryPorts([&](const std::string& name) { AddRegistryPort(list, name); });
  });
  if (list.empty()) return false;
  // Stable, so that entries of one number keep the order their sources gave.
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return ComparePortItems(a, b) < 0;
  });
  return true;
}
