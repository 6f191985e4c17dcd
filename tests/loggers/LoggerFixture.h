// A logger object connected to the scripted logger of the link tests, on a
// virtual clock, and small builders for the records a download delivers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeLink.h"
#include "Loggers.h"

template <class T>
T V(T value) {  // packed fields: compare copies
  return value;
}

// Logger time of a local date and time.
inline uint32_t LT(int y, int mo, int d, int h, int mi, int s) {
  return DateTimeToLoggerTime(rtl::EncodeDateTime(y, mo, d, h, mi, s));
}
inline TDateTime DT(int y, int mo, int d, int h, int mi, int s = 0) {
  return rtl::EncodeDateTime(y, mo, d, h, mi, s);
}

class LoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  VirtualClock clock;
  TScopedClock useClock{&clock};
  RecordingMessages messages;
  TScopedMessages useMessages{&messages};
  FakeLogger fake{line};
  TObject owner;
  std::unique_ptr<TZarn5000Logger> logger =
      std::make_unique<TZarn5000Logger>(&owner, line->Factory());

  TPacketQueue& q() { return logger->PacketQueue(); }

  bool TickUntil(const std::function<bool()>& done, int maxTicks = 20000) {
    for (int i = 0; i < maxTicks; ++i) {
      if (done()) return true;
      if (!line->Tick(clock)) return done();
    }
    return done();
  }
  // Starts the link and runs it until the setup has been read and the send
  // queue is empty.
  void Connect() {
    logger->StartComms();
    ASSERT_TRUE(TickUntil([&] { return logger->Active() && q().Count() == 0; }));
  }
  TLogData& Data() { return logger->LogData(); }
  int Col(const std::string& title) {
    for (int i = 0; i < Data().ColCount(); ++i)
      if (Data().GetCol(i)->Title() == title) return i;
    ADD_FAILURE() << "no column " << title;
    return -1;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> t;
    for (int i = 0; i < Data().ColCount(); ++i)
      t.push_back(Data().GetCol(i)->Title());
    return t;
  }
  std::string Mark(int row) { return Data().GetLDataAsString(0, row); }
  // The row of a period that starts at `t`.
  int RowAt(TDateTime t) {
    return static_cast<int>(rtl::Round((t - Data().StartDateTime()) / Data().PeriodLen()));
  }
};

inline FULL_VAL_TYPE Reading(uint32_t timeTag, float watts = 0, float volts = 0) {
  FULL_VAL_TYPE r{};
  r.time_tag = timeTag;
  r.total_watts = watts;
  r.volts = volts;
  return r;
}
