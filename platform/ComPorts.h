// COM numbers for serial devices: the one rule by which the program names a
// port to the user and to the link engine (`ComNumber`, COM1 = 1).
//
// On Windows port n is COMn. On Linux and other systems:
//   /dev/ttyS<k>    is COM k+1   (k 0..31,  COM1..COM32)
//   /dev/ttyUSB<k>  is COM k+33  (k 0..31,  COM33..COM64)
//   /dev/ttyACM<k>  is COM k+65  (k 0..190, COM65..COM255)
// Any other device (a pseudo-terminal, a /dev/serial/by-id link) gets a
// number through an override "COMn=PATH", given under [Ports] in the settings
// file or as --port COMn=PATH on the command line. An override takes the
// number away from the built-in rule: with COM1=/dev/pts/7, /dev/ttyS0 has no
// number.
#pragma once

#include <map>
#include <string>
#include <vector>

// Highest COM number the program uses.
constexpr int kMaxComNumber = 255;

// The COM number of a device path, 0 when it has none. Overrides first.
int ComNumberForDevicePath(const std::string& path);

// The device path of COM n, empty when there is none. Overrides first.
std::string DevicePathForComNumber(int n);

// Gives COM n the device `path` (n 1..255). A path already given to another
// number moves to n; an empty path removes the override of n.
void SetComPortOverride(int n, const std::string& path);
void ClearComPortOverrides();
// Applies "COMn=PATH" texts (the settings file's [Ports] entries) in order;
// entries that are not a valid override are skipped. Returns how many were.
int SetComPortOverrides(const std::vector<std::string>& entries);
const std::map<int, std::string>& ComPortOverrides();

// Parses "COMn=PATH" (case-insensitive "COM", n 1..255 without leading zeros,
// PATH non-empty without control characters; blanks around either side are
// dropped). On failure returns false and leaves n and path unchanged.
bool ParsePortOverride(const std::string& text, int& n, std::string& path);

// True when the device of COM n exists, also when another program holds it.
bool ComPortExists(int n);

namespace comports_detail {
// The system's own rule, without overrides (ComPorts_<system>.cpp).
int SystemComNumber(const std::string& path);
std::string SystemDevicePath(int n);
bool DeviceExists(const std::string& path);
// Reads a decimal number without sign or leading zeros from the whole of
// `digits`; false when it is not one or exceeds `max`.
bool ParseDecimal(const std::string& digits, int max, int& value);
}  // namespace comports_detail
