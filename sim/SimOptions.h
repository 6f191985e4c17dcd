// What the simulated logger is and which faults it shows, as given on its
// command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The recorded channels, in the order of their flags in the logger's setup.
enum TSimChannel : int {
  chTotalWatts,
  chTotalIWatts,
  chTotalLaggingIWatts,
  chTotalVA,
  chCtAmps,
  chCtWatts,
  chCtIWatts,
  chCtLaggingIWatts,
  chPulses,
  chVolts,
  chFrequency,
  chCount
};

// Names as used on the command line and in the truth file.
const char* ChannelName(TSimChannel c);

struct TSimOptions {
  // The box.
  uint16_t Model = 5000;
  uint32_t Serial = 123456;
  int16_t VersionMajor = 2;
  int16_t VersionMinor = 5;

  // The setup and the stored survey.
  bool Channels[chCount] = {true, true, true, true, true, true, true, true, true, true, true};
  bool SinglePhase = false;
  bool DeadPhase[3] = {false, false, false};  // phase flag set: no valid reading
  std::string SetupName = "Sim setup";        // Windows-1252 bytes
  std::string SurveyName = "Sim survey";
  uint32_t Period = 900;
  int64_t SampleInt = -1;  // -1: the normal interval for the period
  bool LeftSlowed = false;
  int Records = 100;
  bool Gaps = false;
  bool Interruptions = false;
  bool Logging = true;
  bool Wraparound = false;

  // The clock.
  int64_t ClockOffset = 0;  // seconds added to the PC's local time at start
  double ClockRate = 1.0;   // 0: stopped
  bool ClockIgnoresSet = false;

  // Download faults.
  int FailAfterRecords = -1;    // reply 91 instead of the record after N records
  int SilentAfterRecords = -1;  // nothing more at all after N records sent
  double SilentAfterSecs = -1;  // nothing more at all after T seconds from start
  bool EndOnly = false;         // GetLogData answered by reply 90 alone
  int EndAfterRecords = -1;     // reply 90 after N records, whatever the status says
  int HangUpAfterRecords = -1;  // the terminal hung up after N records sent
  int StrayBoxInfoAfter = -1;   // one box information of the other model after N records

  // Line faults, applied to the simulator's own frames.
  double DropFraction = 0;
  double CorruptFraction = 0;
  double RepeatFraction = 0;
  double ExtraByteFraction = 0;
  double NoiseFraction = 0;  // frames followed by a few noise characters
  uint32_t ReplyDelayMs = 0;
  uint8_t FirstId = 1;  // frame ID of the first frame of each conversation

  // The line and the run.
  uint32_t Baud = 9600;  // 0: unpaced
  uint64_t Seed = 1;
  std::string LinkPath;
  std::string TruthPath;
  double ExitAfterIdleSecs = 0;  // 0: never
  bool Help = false;
};

// Parses the arguments (without the program name). Returns an empty string
// on success, otherwise a message for the user.
std::string ParseSimOptions(const std::vector<std::string>& args, TSimOptions& options);
std::string SimUsage();

// The normal sampling interval for a logging period, as the PC restores it.
uint32_t NormalSampleInt(uint32_t period);
// The interval a transfer leaves behind when it does not finish.
uint32_t SlowedSampleInt(uint32_t period);

}  // namespace sim
