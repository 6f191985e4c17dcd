// The program's keys in the per-user settings file, typed. Reads of a
// missing file give the defaults; writes create the folder and the file and
// raise EInOutError or Exception when the file cannot be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DelphiRtl.h"

namespace settings {

// [Comms] Port: COM number of the last port that opened; 0 when none.
int ReadCommsPort(const std::string& settingsFile);
void WriteCommsPort(const std::string& settingsFile, int comNumber);

// [ClockSet] <serial>: when this PC last confirmed a clock set on that logger,
// as a day number; 0 when missing or unreadable.
TDateTime ReadClockSet(const std::string& settingsFile, const std::string& serialKey);
void WriteClockSet(const std::string& settingsFile, const std::string& serialKey, TDateTime when);

// [Terms] AcceptedVersion (empty when missing) and the acceptance record:
// AcceptedVersion, then AcceptedOn as "yyyy-mm-dd hh:nn:ss", in one write.
std::string ReadTermsVersion(const std::string& settingsFile);
void WriteTermsAccepted(const std::string& settingsFile, const std::string& version,
                        TDateTime when);

// [Ports] COMn=PATH: the section's entries as "key=value" texts in file
// order, for SetComPortOverrides (the COM rule), which gives each listed COM
// number its device path (a pseudo-terminal, a /dev/serial/by-id link). Load
// these before the command line's --port entries so that those win.
std::vector<std::string> ReadPortOverrides(const std::string& settingsFile);

}  // namespace settings
