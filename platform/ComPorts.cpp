/*
 * Translates between COM numbers and device paths, asking a process-wide override table before the
 * system's rule. Text entries are parsed first and then stored by SetComPortOverride, which keeps
 * each path under a single number, so lookups in both directions agree. The table has no lock, so
 * changes must not overlap with lookups.
 */
#include "ComPorts.h"

#include <iterator>

namespace {

// Built on first use, so it is ready even for a call made during static initialisation.
std::map<int, std::string>& Overrides() {
  static std::map<int, std::string> overrides;
  return overrides;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b]))
    ++b;
  while (e > b && IsBlank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

bool HasControlChar(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsValidNumber(int n) {
  return n >= 1 && n <= kMaxComNumber;
}

}  // namespace

namespace comports_detail {

bool ParseDecimal(const std::string& digits, int max, int& value) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
  // overflow. A lone "0" passes.
  if (digits.empty() || digits.size() > 9) return false;
  if (digits.size() > 1 && digits[0] == '0') return false;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  value = v;
  return true;
}

}  // namespace comports_detail

int ComNumberForDevicePath(const std::string& path) {
  if (path.empty()) return 0;
  // Paths are compared as text: a link and its target count as different devices.
  for (const auto& [n, p] : Overrides())
    if (p == path) return n;
  const int n = comports_detail::SystemComNumber(path);
  // A number given to another device by an override is no longer this one's.
  if (n == 0 || Overrides().count(n) != 0) return 0;
  return n;
}

std::string DevicePathForComNumber(int n) {
  if (!IsValidNumber(n)) return {};
  const auto it = Overrides().find(n);
  if (it != Overrides().end()) return it->second;
  return comports_detail::SystemDevicePath(n);
}

void SetComPortOverride(int n, const std::string& path) {
  if (!IsValidNumber(n)) return;
  auto& overrides = Overrides();
  // With COM3=/dev/pts/7 stored, giving that path to COM5 drops COM3. erase returns the next
  // iterator, so the walk stays valid.
  for (auto it = overrides.begin(); it != overrides.end();)
    it = (it->second == path && it->first != n) ? overrides.erase(it) : std::next(it);
  if (path.empty())
    overrides.erase(n);
  else
    overrides[n] = path;
}

void ClearComPortOverrides() {
  Overrides().clear();
}

const std::map<int, std::string>& ComPortOverrides() {
  return Overrides();
}

int SetComPortOverrides(const std::vector<std::string>& entries) {
  int skipped = 0;
  for (const std::string& entry : entries) {
    int n = 0;
    std::string path;
    if (ParsePortOverride(entry, n, path))
      SetComPortOverride(n, path);
    else
      ++skipped;
  }
  return skipped;
}

bool ParsePortOverride(const std::string& text, int& n, std::string& path) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = Trim(text.substr(0, eq));
  const std::string value = Trim(text.substr(eq + 1));
  if (name.size() < 4 || value.empty() || HasControlChar(value)) return false;
  // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
  for (size_t i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != "com"[i]) return false;
  int number = 0;
  if (!comports_detail::ParseDecimal(name.substr(3), kMaxComNumber, number) || number < 1)
    return false;
  n = number;
  path = value;
  return true;
}

bool ComPortExists(int n) {
  const std::string path = DevicePathForComNumber(n);
  return !path.empty() && comports_detail::DeviceExists(path);
}
