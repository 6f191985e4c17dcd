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

// A device's caption as the entry of port `own` may show it. Control and
// format characters (direction overrides, C1 controls) go, so that the text
// reads as it is stored; and the caption may name no other port: a leading
// "COMn:" would make the entry read as port n, and a "(COMn" inside it would
// make the entry be found for port n. The entry's own number is the one
// that counts.
std::string CleanCaption(const std::string& caption, int own) {
  std::string text;
  text.reserve(caption.size());
  for (size_t i = 0; i < caption.size();) {
    const size_t start = i;
    uint32_t cp = 0;
    if (!rtl::DecodeUtf8(caption, i, cp)) {
      text += '?';
      ++i;
    } else if (cp == '\t') {
      text += ' ';
    } else if (!rtl::IsControlOrFormatChar(cp)) {
      text.append(caption, start, i - start);
    }
  }
  for (;;) {
    text = rtl::Trim(text);
    if (!StartsWith(text, "COM")) break;
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 4) break;
    const int n = rtl::StrToIntDef(text.substr(3, colon - 3), 0);
    if (n == 0 || n == own) break;
    text.erase(0, colon + 1);
  }
  const std::string ownBracket = "(COM" + std::to_string(own) + ")";
  for (size_t at = text.find("(COM"); at != std::string::npos; at = text.find("(COM", at + 1))
    if (text.compare(at, ownBracket.size(), ownBracket) != 0) text[at] = '[';
  return text;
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
  std::string gap;
  if (!description.empty() && description.back() == ')') {
    const size_t open = description.find('(');
    if (open != std::string::npos && open > 0) {
      description.erase(open);
      if (description.back() == ' ') gap = " ";
    }
  }
  const int own = BracketedComNumber("(" + deviceId + ")");
  description = CleanCaption(description, own);
  if (!description.empty()) description += gap;
  return description + " (" + CleanCaption(deviceId, own) + ")";
}

void AddPnPPort(TPortList& list, const std::string& caption) {
  // The system puts the device's port last, "USB-SERIAL CH340 (COM5)"; an
  // earlier "(COMn)" is the device's own naming and names no port.
  size_t open = std::string::npos, close = std::string::npos;
  int n = 0;
  for (size_t at = caption.find("(COM"); at != std::string::npos;
       at = caption.find("(COM", at + 1)) {
    const size_t end = caption.find(')', at);
    if (end == std::string::npos) break;
    const int k = rtl::StrToIntDef(caption.substr(at + 4, end - at - 4), 0);
    if (k > 0) {
      open = at;
      close = end;
      n = k;
    }
  }
  if (n <= 0 || FindPortItem(list, n) >= 0) return;
  // The caption's own "(COMn)" stays; the text around it is cleaned.
  const std::string own = "(COM" + std::to_string(n) + ")";
  const std::string before = CleanCaption(caption.substr(0, open), n);
  const std::string after = CleanCaption(caption.substr(close + 1), n);
  std::string text = before;
  if (!text.empty()) text += ' ';
  text += own;
  if (!after.empty()) text += ' ' + after;
  list.push_back("COM" + std::to_string(n) + ": " + text);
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
