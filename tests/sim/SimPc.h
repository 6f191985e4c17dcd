// A scripted PC for driving the simulated logger's core in tests: it writes
// frames, reads the simulator's frames back, and acknowledges them (or not),
// all on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimDevice.h"
#include "ZarnUtils.h"

namespace simtest {

struct TSeenFrame {
  TFrame frame;
  std::string raw;
};

class TSimPc {
 public:
  static constexpr uint64_t kStepUs = 5000;

  explicit TSimPc(const sim::TSimOptions& options, uint32_t loggerTime = 1800000000)
      : Device(options, loggerTime, NowUs) {}

  void SendPacket(const std::string& packet, uint8_t id) {
    Device.Receive(BuildDataFrame(packet, id), NowUs);
  }
  void SendRequest(uint8_t type, uint8_t id) { SendPacket(RequestPacket(type), id); }
  void Send(uint8_t type, const std::string& payload, uint8_t id) {
    SendPacket(std::string(1, static_cast<char>(type)) + payload, id);
  }
  void SendGreeting() {
    const std::string hi("\x01HI\0", 4);
    for (uint8_t id : {0x82, 0x02, 0x82, 0x02})
      for (int k = 0; k < 4; ++k)
        Device.Receive(BuildDataFrame(hi, id), NowUs);
  }

  // Runs the virtual clock for `us`, collecting the simulator's frames;
  // acknowledges its data frames when AutoAck is set.
  void Run(uint64_t us) {
    for (uint64_t end = NowUs + us; NowUs < end; NowUs += kStepUs) {
      const std::string out = Device.Poll(NowUs);
      Wire += out;
      for (char c : out) {
        if (!Assembler.Feed(static_cast<uint8_t>(c))) continue;
        const TFrame f = ClassifyFrame(Assembler.Raw());
        Seen.push_back({f, Assembler.Raw()});
        if (f.kind == TFrameKind::fkData) {
          Data.push_back(f);
          if (AutoAck) Device.Receive(BuildAckFrame(f.id), NowUs);
        } else if (f.kind == TFrameKind::fkAck) {
          Acks.push_back(f.id);
        }
      }
    }
  }
  // Data frames of one type seen so far.
  std::vector<TFrame> OfType(uint8_t type) const {
    std::vector<TFrame> out;
    for (const TFrame& f : Data)
      if (f.type == type) out.push_back(f);
    return out;
  }
  // The payload of the one reply of `type` since the last Clear.
  std::string Only(uint8_t type) const {
    const auto frames = OfType(type);
    EXPECT_EQ(frames.size(), 1u) << "reply type " << int(type);
    return frames.empty() ? std::string() : frames.back().payload;
  }
  void Clear() {
    Data.clear();
    Acks.clear();
    Seen.clear();
    Wire.clear();
  }

  uint64_t NowUs = 1;
  sim::TSimDevice Device;
  TFrameAssembler Assembler;
  bool AutoAck = true;
  std::vector<TFrame> Data;
  std::vector<uint8_t> Acks;
  std::vector<TSeenFrame> Seen;
  std::string Wire;
};

inline sim::TSimOptions Unpaced() {
  sim::TSimOptions o;
  o.Baud = 0;
  return o;
}

template <class T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T V(T value) {
  return value;
}

}  // namespace simtest
