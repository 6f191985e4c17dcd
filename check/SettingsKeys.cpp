#include "SettingsKeys.h"

#include "IniFile.h"

namespace settings {

namespace {
const char* const kComms = "Comms";
const char* const kPort = "Port";
const char* const kClockSet = "ClockSet";
const char* const kTerms = "Terms";
const char* const kAcceptedVersion = "AcceptedVersion";
const char* const kAcceptedOn = "AcceptedOn";
const char* const kPorts = "Ports";
constexpr double kMinDay = -693593.0;  // 1 Jan 0001
constexpr double kMaxDay = 2958466.0;  // 1 Jan 10000
}  // namespace

int ReadCommsPort(const std::string& settingsFile) {
  return TIniFile(settingsFile).ReadInteger(kComms, kPort, 0);
}

void WriteCommsPort(const std::string& settingsFile, int comNumber) {
  TIniFile(settingsFile).WriteInteger(kComms, kPort, comNumber);
}

TDateTime ReadClockSet(const std::string& settingsFile, const std::string& serialKey) {
  if (serialKey.empty()) return 0;
  const double day = TIniFile(settingsFile).ReadFloat(kClockSet, serialKey, 0);
  // Outside the calendar's years 1 to 9999 the entry is no date this program
  // wrote; it counts as unreadable rather than overflowing the age sums.
  return day >= kMinDay && day < kMaxDay ? day : 0;
}

void WriteClockSet(const std::string& settingsFile, const std::string& serialKey, TDateTime when) {
  TIniFile(settingsFile).WriteFloat(kClockSet, serialKey, when);
}

std::string ReadTermsVersion(const std::string& settingsFile) {
  return TIniFile(settingsFile).ReadString(kTerms, kAcceptedVersion, "");
}

void WriteTermsAccepted(const std::string& settingsFile, const std::string& version,
                        TDateTime when) {
  // One replacement of the file: never a version without its date.
  TIniFile(settingsFile)
      .WriteStrings(kTerms, {{kAcceptedVersion, version},
                             {kAcceptedOn, rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", when)}});
}

std::vector<std::string> ReadPortOverrides(const std::string& settingsFile) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : TIniFile(settingsFile).ReadSectionValues(kPorts))
    entries.push_back(key + "=" + value);
  return entries;
}

}  // namespace settings
