// The simulated logger's end of the serial line: assembles the PC's frames,
// acknowledges them (again for a repeat, without acting twice), answers each
// request with its reply in frames of its own, one at a time, each sent
// again with the same ID until the PC acknowledges it; paces the line; and
// spoils its own frames on demand. Bytes in, bytes out, time given by the
// caller: no file descriptors, no clock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "SimLine.h"
#include "SimLogger.h"
#include "SimOptions.h"
#include "SimRandom.h"
#include "ZarnUtils.h"

namespace sim {

// What happened on the line, for the truth file and the tests.
struct TSimLineStats {
  uint64_t framesReceived = 0;  // valid data frames from the PC, repeats included
  uint64_t repeatsReceived = 0;
  uint64_t acksReceived = 0;
  uint64_t badFrames = 0;   // frames the PC sent that were not valid
  uint64_t framesSent = 0;  // data frames, first transmissions
  uint64_t retransmissions = 0;
  uint64_t framesAbandoned = 0;  // never acknowledged
  uint64_t acksSent = 0;
  uint64_t dropped = 0, corrupted = 0, repeated = 0, extraBytes = 0, noise = 0;
  uint64_t connections = 0;  // greetings seen
  uint64_t recordsSent = 0;  // stored records delivered (acknowledged)
  uint64_t downloads = 0;    // log data requests from the first record
};

class TSimDevice {
 public:
  // How long a frame waits for its acknowledgement after its last character
  // has left, and how often it is sent in all.
  static constexpr uint64_t kAckWaitUs = 400000;
  static constexpr int kMaxTransmissions = 6;

  TSimDevice(const TSimOptions& options, uint32_t startLoggerTime, uint64_t nowUs);

  // Characters from the PC, as the terminal delivered them at nowUs.
  void Receive(const std::string& bytes, uint64_t nowUs);
  // Runs everything due by nowUs; returns the characters that have crossed
  // the line to the PC by then.
  std::string Poll(uint64_t nowUs);
  // When Poll next has something to do (UINT64_MAX: only on new input).
  uint64_t NextWakeUs() const;
  // The PC has gone (terminal closed): forget the conversation, keep the logger.
  void Disconnected();

  // True once the line should hang up (after the records asked for).
  bool HangUpDue() const {
    return FOptions.HangUpAfterRecords >= 0 &&
           FStats.recordsSent >= static_cast<uint64_t>(FOptions.HangUpAfterRecords);
  }

  TSimLogger& Logger() { return FLogger; }
  const TSimLogger& Logger() const { return FLogger; }
  const TSimLineStats& Stats() const { return FStats; }
  bool Silent() const { return FSilent; }
  uint64_t LastInputUs() const { return FLastInputUs; }

 private:
  struct TOutPacket {
    std::string packet;  // type + payload
    uint64_t notBeforeUs;
    bool isRecord;
  };
  struct TInFlight {
    bool busy = false;
    TOutPacket out;
    uint8_t id = 0;
    int transmissions = 0;
    bool acked = false;
    uint64_t deadlineUs = 0;
  };

  void HandleRaw(const std::string& raw, uint64_t nowUs);
  void HandleCommand(const TFrame& frame, uint64_t nowUs);
  void HandleLogData(const std::string& payload, uint64_t nowUs);
  void Reply(uint8_t type, const std::string& payload, uint64_t nowUs, bool isRecord = false);
  void SendAck(uint8_t id, uint64_t nowUs);
  void Transmit(uint64_t nowUs);
  void PutOnLine(const std::string& frame, bool isData, uint64_t nowUs);
  void FinishInFlight();
  void ResetConversation();
  void CheckSilence(uint64_t nowUs);
  void GoSilent();
  bool RecordLimitReached() const;

  TSimOptions FOptions;
  TSimLogger FLogger;
  TSimPacer FIn, FOut;
  TFrameAssembler FAssembler;
  TSimRandom FFaults;
  TSimLineStats FStats;

  bool FHaveReceiveId = false;
  uint8_t FReceiveId = 0;
  uint8_t FSendId = FOptions.FirstId;
  bool FLastWasGreeting = false;
  std::deque<TOutPacket> FQueue;
  TInFlight FFlight;

  // Download position: the next stored record to send, and how many this
  // download has sent.
  size_t FReadPos = 0;
  uint64_t FReadSurvey = 0;
  int FDownloadSent = 0;
  bool FStraySent = false;

  bool FSilent = false;
  uint64_t FStartUs;
  uint64_t FLastInputUs;
};

}  // namespace sim
