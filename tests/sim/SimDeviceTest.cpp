/*
 * Drives the simulated logger from the PC's side and checks what comes back over the line. A
 * TSimPc sends frames into its Device and moves simulated time on with Run, in microseconds;
 * acknowledgements and data frames then collect in Acks and Data until Clear. Clear leaves the
 * device and its statistics as they are, so counts build up over a test. Some tests use a
 * TSimLogger directly, without a line. Most switch off the pacing of characters and change one
 * option at a time, and random choices come from fixed seeds, so runs can be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "SimPc.h"

using namespace simtest;

namespace {

// --- Greeting, acknowledgements, repeats --------------------------------------

TEST(SimProtocol, GreetingIsAcknowledgedFrameByFrameAndStartsOneConnection) {
  // The greeting consists of sixteen frames under only two IDs, 0x82 and 0x02, in groups of four.
  // Each one is acknowledged, although most carry the ID of the frame before, and together they
  // count as one connection.
  TSimPc pc(Unpaced());
  pc.SendGreeting();
  pc.Run(100000);
  const std::vector<uint8_t> expected = {0x82, 0x82, 0x82, 0x82, 0x02, 0x02, 0x02, 0x02,
                                         0x82, 0x82, 0x82, 0x82, 0x02, 0x02, 0x02, 0x02};
  EXPECT_EQ(pc.Acks, expected);
  EXPECT_TRUE(pc.Data.empty()) << "the console greeting has no reply";
  EXPECT_EQ(pc.Device.Stats().connections, 1u);

  // The PC's queued console frame follows under ID 0x82, then its requests
  // from ID 2: the logger takes none of them for a repeat of the greeting.
  pc.Send(ptConsole, std::string("HI\0", 3), 0x82);
  pc.SendRequest(ptGetBoxInfo, 2);
  pc.Run(100000);
  const auto box = RecordFromBytes<GET_BOX_INFO_TYPE>(pc.Only(ptBoxInfoReply));
  EXPECT_EQ(V(box.model_number), 5000);
  EXPECT_EQ(V(box.serial_number), 123456u);
  EXPECT_EQ(pc.Device.Stats().connections, 1u);
  // By default the logger numbers its frames from 1 (--first-id changes it).
  ASSERT_EQ(pc.OfType(ptBoxInfoReply).size(), 1u);
  EXPECT_NE(pc.OfType(ptBoxInfoReply)[0].id, 0);
}

TEST(SimProtocol, FirstIdOptionNumbersEachConversationFromIt) {
  for (const uint8_t first : {0, 1, 200}) {
    SCOPED_TRACE(static_cast<int>(first));
    sim::TSimOptions o = Unpaced();
    o.FirstId = first;
    TSimPc pc(o);
    // The second round shows that a greeting starts the numbering again: its first reply carries
    // the configured ID once more and does not continue from the first round.
    for (int conversation = 0; conversation < 2; ++conversation) {
      pc.Clear();
      pc.SendGreeting();
      // The length 3 keeps the closing zero, which a string made from the bare literal would lose.
      pc.Send(ptConsole, std::string("HI\0", 3), 0x82);
      pc.SendRequest(ptGetBoxInfo, 2);
      pc.SendRequest(ptGetStatus, 3);
      pc.Run(200000);
      ASSERT_EQ(pc.Data.size(), 2u);
      EXPECT_EQ(pc.Data[0].id, first);
      EXPECT_EQ(pc.Data[1].id, static_cast<uint8_t>(first + 1));
    }
  }
}

TEST(SimProtocol, UnacknowledgedFrameIsSentAgainWithTheSameIdThenDropped) {
  TSimPc pc(Unpaced());
  // With no acknowledgements from the PC, the device has to repeat its reply until it gives up.
  // Five simulated seconds leave time for all its transmissions.
  pc.AutoAck = false;
  pc.SendRequest(ptGetStatus, 3);
  pc.Run(5000000);
  const auto replies = pc.OfType(ptStatusReply);
  ASSERT_EQ(replies.size(), size_t(sim::TSimDevice::kMaxTransmissions));
  for (const TFrame& f : replies)
    EXPECT_EQ(f.id, replies[0].id);
  EXPECT_EQ(pc.Device.Stats().framesAbandoned, 1u);

  // The next reply goes out under the next ID, and stops once acknowledged.
  pc.Clear();
  pc.AutoAck = true;
  pc.SendRequest(ptGetTime, 4);
  pc.Run(2000000);
  const auto next = pc.OfType(ptTimeReply);
  ASSERT_EQ(next.size(), 1u);
  // An abandoned frame has used up its ID, so the next reply takes the one after it. The cast lets
  // 255 be followed by 0.
  EXPECT_EQ(next[0].id, static_cast<uint8_t>(replies[0].id + 1));
}

TEST(SimProtocol, RepeatedFrameIsAcknowledgedAgainButActedOnOnce) {
  sim::TSimOptions o = Unpaced();
  // More than one batch of ten, so that a second batch started by mistake would have records to
  // send.
  o.Records = 30;
  TSimPc pc(o);
  pc.SendRequest(ptGetStatus, 7);
  pc.SendRequest(ptGetStatus, 7);
  pc.Run(200000);
  // The repeat must be acknowledged as well: a PC that sends again may have missed the first
  // acknowledgement and would otherwise go on repeating.
  EXPECT_EQ(pc.Acks, (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(pc.OfType(ptStatusReply).size(), 1u);

  // A log data request sent again never starts a second batch.
  pc.Clear();
  // The 1 asks to start from the first record and the 10 limits the batch.
  const GET_LOG_DATA_TYPE req{1, 10};
  pc.Send(ptGetLogData, Bytes(req), 8);
  pc.Run(50000);
  pc.Send(ptGetLogData, Bytes(req), 8);
  pc.Run(1000000);
  EXPECT_EQ(pc.OfType(ptLogDataReply).size(), 10u);
  // One repeated status request and one repeated log data request; the Clear between them does not
  // reset this count.
  EXPECT_EQ(pc.Device.Stats().repeatsReceived, 2u);
}

TEST(SimProtocol, InvalidFramesAreIgnoredWithoutAcknowledgement) {
  TSimPc pc(Unpaced());
  std::string bad = BuildDataFrame(RequestPacket(ptGetStatus), 5);
  bad[3] ^= 0x01;  // wrong checksum
  // The bad frame stands between a stray end character and a frame that is begun but never ended,
  // so the receiver has to cope with all three in one piece of input.
  pc.Device.Receive("noise]" + bad + "[\x01", pc.NowUs);
  pc.Run(100000);
  EXPECT_TRUE(pc.Acks.empty());
  EXPECT_TRUE(pc.Data.empty());
  EXPECT_GE(pc.Device.Stats().badFrames, 1u);
}

TEST(SimProtocol, NewGreetingDropsWhatWasOwedToThePreviousConnection) {
  TSimPc pc(Unpaced());
  pc.AutoAck = false;
  pc.SendRequest(ptGetStatus, 3);
  // Long enough for the first transmission but not for a second one, so the reply is still waiting
  // for its acknowledgement when the greeting arrives.
  pc.Run(10000);
  ASSERT_EQ(pc.OfType(ptStatusReply).size(), 1u);
  pc.Clear();
  pc.SendGreeting();
  pc.Run(3000000);
  EXPECT_TRUE(pc.OfType(ptStatusReply).empty()) << "no retransmission to the new connection";
  // The request sent before the greeting did not count as a connection.
  EXPECT_EQ(pc.Device.Stats().connections, 1u);
}

TEST(SimProtocol, SurvivesGarbageAndStillAnswers) {
  sim::TSimOptions o = Unpaced();
  o.Records = 20;
  TSimPc pc(o);
  // A fixed seed, so a failure comes back with the same junk on the next run.
  sim::TSimRandom rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string junk;
    const int kind = static_cast<int>(rng.Range(0, 2));
    if (kind == 0) {  // any characters at all
      for (int k = 0, n = static_cast<int>(rng.Range(1, 40)); k < n; ++k)
        junk += static_cast<char>(rng.Range(0, 255));
    } else {  // valid frames of any type with payloads of any length
      std::string packet(1, static_cast<char>(rng.Range(0, 255)));
      for (int k = 0, n = static_cast<int>(rng.Range(0, 120)); k < n; ++k)
        packet += static_cast<char>(rng.Range(0, 255));
      junk = BuildDataFrame(packet, static_cast<uint8_t>(rng.Range(0, 255)));
      // Kind 2 cuts a valid frame after 1 or more characters, so many of these frames have no end
      // and run into the junk that follows.
      if (kind == 2) junk = junk.substr(0, static_cast<size_t>(rng.Range(1, junk.size())));
    }
    pc.Device.Receive(junk, pc.NowUs);
    pc.Run(5000);
  }
  // Ends a frame the last junk may have left open; without it the first real request could be
  // swallowed as part of that frame.
  pc.Device.Receive("]", pc.NowUs);
  pc.Run(3000000);
  pc.Clear();
  pc.SendRequest(ptGetStatus, 0x41);  // might pass for a repeat of the last junk frame
  // Its ID differs from that of the request just before, so it cannot pass for a repeat. That is
  // why only this reply is required below.
  pc.SendRequest(ptGetBoxInfo, 0x42);
  pc.Run(3000000);
  ASSERT_FALSE(pc.OfType(ptBoxInfoReply).empty());
  // The junk may have contained valid set commands, so schedule, names and clock may have changed.
  // The serial number is not among the things set that way, which makes it a fair check.
  EXPECT_EQ(
      V(RecordFromBytes<GET_BOX_INFO_TYPE>(pc.OfType(ptBoxInfoReply).back().payload).serial_number),
      123456u);
}

// --- Set commands change what the logger answers -------------------------------

TEST(SimLogger, EverySetCommandChangesTheAnswer) {
  TSimPc pc(Unpaced());
  uint8_t id = 10;
  // Sends a set command, then the matching request, and returns the payload of the reply. Each
  // call uses two new IDs, since a reused one would be acknowledged but not acted on, and the
  // Clear ensures that the reply belongs to this call.
  auto roundTrip = [&](uint8_t setType, const std::string& payload, uint8_t getType,
                       uint8_t replyType) {
    pc.Clear();
    pc.Send(setType, payload, id++);
    pc.SendRequest(getType, id++);
    pc.Run(300000);
    return pc.Only(replyType);
  };

  SCHEDULE_TYPE sched{1800, 30, 1700000000, 0};
  // The checksum comes after the fields are filled in, because it is worked out from them.
  SetRecordChecksum(sched);
  EXPECT_EQ(roundTrip(ptSetSchedule, Bytes(sched), ptGetSchedule, ptScheduleReply), Bytes(sched));

  SETUP_TYPE setup{};
  setup.measurement = ONE_PHASE;
  setup.total_watts = 1;
  setup.volts = 1;
  SetRecordChecksum(setup);
  EXPECT_EQ(roundTrip(ptSetSetupType, Bytes(setup), ptGetSetupType, ptSetupTypeReply),
            Bytes(setup));

  char name[80] = {};
  StringToFixedChars("Kitchen \xE9t\xE9", name);  // Windows-1252 text travels as bytes
  // Built with its length, so that the zeros after the text are sent and compared too. The names
  // travel as fields of 80 bytes.
  const std::string name80(name, 80);
  EXPECT_EQ(roundTrip(ptSetSurveyName, name80, ptGetSurveyName, ptSurveyNameReply), name80);
  StringToFixedChars("Setup B", name);
  const std::string setup80(name, 80);
  EXPECT_EQ(roundTrip(ptSetSetupName, setup80, ptGetSetupName, ptSetupNameReply), setup80);

  PULSE_UNITS_TYPE units{};
  units.scale[0] = 2.5;
  units.offset[1] = -1;
  StringToFixedChars("kWh", units.name[0], 10);
  EXPECT_EQ(roundTrip(ptSetPulseUnits, Bytes(units), ptGetPulseUnits, ptPulseUnitsReply),
            Bytes(units));
  EXPECT_EQ(roundTrip(ptSetCtScale, Bytes(2.5), ptGetCtScale, ptCtScaleReply), Bytes(2.5));
  EXPECT_EQ(roundTrip(ptSetVoltsScale, Bytes(0.5), ptGetVoltsScale, ptVoltsScaleReply), Bytes(0.5));

  const uint32_t set = 1600000000;
  const auto t =
      RecordFromBytes<uint32_t>(roundTrip(ptSetTime, Bytes(set), ptGetTime, ptTimeReply));
  // The logger's clock runs on during the 0.3 s of the round trip, so it may have moved to the
  // next second.
  EXPECT_GE(t, set);
  EXPECT_LE(t, set + 1);

  // A new survey: no records, logging from now.
  const uint16_t goNow = GO_NOW;
  const auto status = RecordFromBytes<GET_STATUS_TYPE>(
      roundTrip(ptStartNewLog, Bytes(goNow), ptGetStatus, ptStatusReply));
  EXPECT_EQ(V(status.data_count), 0);
  EXPECT_EQ(V(status.bits_used), 0);
  EXPECT_EQ(V(status.logging), 1);

  // Each set command is on record for the truth file.
  std::vector<std::string> commands;
  for (const auto& e : pc.Device.Logger().Events())
    commands.push_back(e.command);
  // The set commands in the order sent above; the requests between them leave no entry. A set
  // command added to this test needs its name added here.
  EXPECT_EQ(commands, (std::vector<std::string>{"SetSchedule", "SetSetupType", "SetSurveyName",
                                                "SetSetupName", "SetPulseUnits", "SetCtScale",
                                                "SetVoltsScale", "SetTime", "StartNewLog"}));
}

TEST(SimLogger, ShortSetCommandChangesNothing) {
  TSimPc pc(Unpaced());
  const SCHEDULE_TYPE before = pc.Device.Logger().Schedule();
  // Five bytes are fewer than a schedule record has. The frame itself is valid, so it is
  // acknowledged, but its contents must be neither applied nor put on record.
  pc.Send(ptSetSchedule, std::string(5, '\x01'), 3);
  pc.Run(100000);
  EXPECT_EQ(pc.Acks, std::vector<uint8_t>{3});
  EXPECT_EQ(Bytes(pc.Device.Logger().Schedule()), Bytes(before));
  EXPECT_TRUE(pc.Device.Logger().Events().empty());
}

TEST(SimLogger, LiveReadingsHonourSinglePhaseAndPhaseFlags) {
  sim::TSimOptions o = Unpaced();
  // The index counts from 0, so this is the third phase.
  o.DeadPhase[2] = true;
  TSimPc pc(o);
  pc.SendRequest(ptGetLastReading, 3);
  pc.Run(100000);
  const auto three = RecordFromBytes<FULL_VAL_TYPE>(pc.Only(ptLastReadingReply));
  EXPECT_EQ(V(three.readings[0].flag), 0);
  EXPECT_EQ(V(three.readings[1].flag), 0);
  // A flag other than 0 marks a phase without a valid reading. The total below must then be the
  // sum of the first two phases only.
  EXPECT_NE(V(three.readings[2].flag), 0);
  EXPECT_GT(V(three.volts), 200.f);
  EXPECT_NEAR(V(three.freq), 50.f, 0.5f);
  EXPECT_GT(V(three.readings[0].amps), 0.f);
  EXPECT_NEAR(V(three.total_watts), V(three.readings[0].watts) + V(three.readings[1].watts), 1.f);

  // Starts from the logger's own setup, so that the measurement type is the only field that
  // differs.
  SETUP_TYPE single = pc.Device.Logger().SetupType();
  single.measurement = ONE_PHASE;
  pc.Clear();
  pc.Send(ptSetSetupType, Bytes(single), 4);
  pc.SendRequest(ptGetLastReading, 5);
  pc.Run(100000);
  const auto one = RecordFromBytes<FULL_VAL_TYPE>(pc.Only(ptLastReadingReply));
  EXPECT_EQ(V(one.readings[0].flag), 0);
  EXPECT_NE(V(one.readings[1].flag), 0);
  EXPECT_EQ(V(one.readings[1].amps), 0.f);
}

TEST(SimLogger, KeepsLoggingOneRecordPerPeriod) {
  sim::TSimOptions o = Unpaced();
  o.Period = 60;
  o.Records = 5;
  const uint32_t start = 1800000030;  // half a period in
  sim::TSimLogger logger(o, start, 1);
  ASSERT_EQ(logger.Records().size(), 5u);
  // The last stored period ended at 1800000000 and the next ends at 1800000060, which is 30 s
  // after the start.
  EXPECT_EQ(logger.Records().back().TimeTag(), 1800000000u);
  // Advance takes a point in time, not a step. The 1 is the microsecond at which the logger was
  // created, so this is 29 s later, one second before the period ends.
  logger.Advance(1 + 29000000ull);
  EXPECT_EQ(logger.Records().size(), 5u);
  logger.Advance(1 + 31000000ull);
  ASSERT_EQ(logger.Records().size(), 6u);
  EXPECT_EQ(logger.Records().back().TimeTag(), 1800000060u);
  logger.Advance(1 + 151000000ull);
  // 151 s after the start the clock shows 1800000181. Periods have ended at 060, 120 and 180, so 5
  // records have become 8: one call must add more than one record when several periods have
  // passed.
  EXPECT_EQ(logger.Records().size(), 8u);
  EXPECT_EQ(V(logger.Status().data_count), 8);

  sim::TSimOptions off = o;
  off.Logging = false;
  sim::TSimLogger idle(off, start, 1);
  idle.Advance(1 + 600000000ull);
  // Ten minutes would have added ten records with logging on.
  EXPECT_EQ(idle.Records().size(), 5u);
  EXPECT_EQ(V(idle.Status().logging), 0);
}

TEST(SimLogger, ClockFaults) {
  const uint32_t start = 1800000000;
  const uint64_t tenSeconds = 1 + 10000000ull;
  struct Case {
    const char* name;
    double rate;
    bool ignoresSet;
    uint32_t after10s;      // with no SetTime
    uint32_t afterSetTime;  // SetTime(1000) at 10 s, read at 20 s
  } cases[] = {
      {"normal", 1.0, false, start + 10, 1010},
      {"stopped", 0.0, false, start, 1000},
      {"slow", 0.5, false, start + 5, 1005},
      {"ignores SetTime", 1.0, true, start + 10, start + 20},
  };
  for (const Case& c : cases) {
    sim::TSimOptions o = Unpaced();
    o.ClockRate = c.rate;
    o.ClockIgnoresSet = c.ignoresSet;
    sim::TSimLogger logger(o, start, 1);
    EXPECT_EQ(logger.LoggerTime(tenSeconds), c.after10s) << c.name;
    logger.SetTime(1000, tenSeconds);
    EXPECT_EQ(logger.LoggerTime(tenSeconds + 10000000ull), c.afterSetTime) << c.name;
    // A command the clock ignores is still put on record, marked as not applied.
    EXPECT_EQ(logger.Events().back().applied, !c.ignoresSet) << c.name;
  }
}

TEST(SimLogger, SamplingIntervalNormalOrLeftSlowed) {
  const struct {
    uint32_t period;
    bool leftSlowed;
    uint32_t sampleInt;
  } cases[] = {{900, false, 3}, {900, true, 30}, {60, true, 6},
               {15, false, 3},  {15, true, 2},   {30, false, 2}};
  for (const auto& c : cases) {
    sim::TSimOptions o = Unpaced();
    o.Period = c.period;
    o.LeftSlowed = c.leftSlowed;
    sim::TSimLogger logger(o, 1800000000, 1);
    EXPECT_EQ(V(logger.Schedule().sample_int), c.sampleInt) << c.period << " " << c.leftSlowed;
  }
}

// --- Stored records and batches ------------------------------------------------

struct Download {
  std::vector<TFrame> frames;  // 88, 89, 90, 91 in arrival order
  int requests = 0;
};

// Fetches in batches of ten the way the PC does, until reply 90 or 91, or
// until a batch brings nothing.
Download FetchAll(TSimPc& pc, uint8_t& id) {
  // The caller's ID is advanced through the reference, so requests sent after this call get new
  // IDs and are not taken for repeats.
  Download d;
  // Only the first request asks to start from the first record. The later ones carry 0 and
  // continue where the last batch stopped, so a 1 each time would bring the same ten records
  // again.
  uint16_t init = 1;
  // The limit keeps a device that never reports an end from holding up the tests for ever.
  for (int guard = 0; guard < 1000; ++guard) {
    pc.Clear();
    const GET_LOG_DATA_TYPE req{init, 10};
    pc.Send(ptGetLogData, Bytes(req), id++);
    ++d.requests;
    init = 0;
    pc.Run(400000);
    bool end = false;
    for (const TFrame& f : pc.Data) {
      // Records, the end, and any box information sent unasked among them.
      if ((f.type >= ptLogDataReply && f.type <= ptLogDataFailed) || f.type == ptBoxInfoReply)
        d.frames.push_back(f);
      end = end || f.type == ptLogDataEnd || f.type == ptLogDataFailed;
    }
    if (end || pc.Data.empty()) break;
  }
  return d;
}

TEST(SimDownload, BatchesOfMaxItemsThenEndOfData) {
  sim::TSimOptions o = Unpaced();
  o.Records = 25;
  TSimPc pc(o);
  uint8_t id = 5;
  const Download d = FetchAll(pc, id);
  // 25 records make batches of 10, 10 and 5. The third runs out early and brings the end with it,
  // so there is no fourth request, and there are 25 + 1 frames.
  EXPECT_EQ(d.requests, 3);
  ASSERT_EQ(d.frames.size(), 26u);
  EXPECT_EQ(d.frames.back().type, ptLogDataEnd);
  const auto& records = pc.Device.Logger().Records();
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(d.frames[i].type, ptLogDataReply);
    EXPECT_EQ(d.frames[i].payload, pc.Device.Logger().RecordPayload(records[i])) << i;
    EXPECT_EQ(d.frames[i].payload.size(), 84u) << "every channel recorded";
  }
  // Time tags at the ends of consecutive periods.
  for (size_t i = 1; i < 25; ++i)
    EXPECT_EQ(records[i].TimeTag() - records[i - 1].TimeTag(), 900u);

  // Asking again after the end: reply 90 alone. From the start again: all of it.
  pc.Clear();
  const GET_LOG_DATA_TYPE more{0, 10};
  pc.Send(ptGetLogData, Bytes(more), id++);
  pc.Run(200000);
  ASSERT_EQ(pc.Data.size(), 1u);
  EXPECT_EQ(pc.Data[0].type, ptLogDataEnd);
  EXPECT_EQ(FetchAll(pc, id).frames.size(), 26u);
}

TEST(SimDownload, RecordsFollowTheRecordedChannels) {
  sim::TSimOptions o = Unpaced();
  o.Records = 3;
  ASSERT_EQ(sim::ParseSimOptions({"--channels", "total_watts,volts"}, o), "");
  TSimPc pc(o);
  uint8_t id = 2;
  const Download d = FetchAll(pc, id);
  ASSERT_EQ(d.frames.size(), 4u);
  const std::string& p = d.frames[0].payload;
  // Three values of 4 bytes. Channels that are not recorded take no room, so the length of a
  // record depends on the setup.
  ASSERT_EQ(p.size(), 12u);  // time tag, total real power, volts
  const auto& r = pc.Device.Logger().Records()[0].reading;
  EXPECT_EQ(RecordFromBytes<uint32_t>(p.substr(0, 4)), V(r.time_tag));
  EXPECT_EQ(RecordFromBytes<float>(p.substr(4, 4)), V(r.total_watts));
  EXPECT_EQ(RecordFromBytes<float>(p.substr(8, 4)), V(r.volts));
}

TEST(SimDownload, GapsAndInterruptionsFromTheSeed) {
  sim::TSimOptions o = Unpaced();
  o.Records = 400;
  o.Gaps = true;
  o.Interruptions = true;
  o.Seed = 11;
  // Two loggers with the same options and seed, to be compared record by record.
  const sim::TSimLogger a(o, 1800000000, 1), b(o, 1800000000, 1);
  const auto& ra = a.Records();
  ASSERT_EQ(ra.size(), 400u);
  int stamps = 0, gaps = 0;
  uint32_t lastEnd = 0;
  for (size_t i = 0; i < ra.size(); ++i) {
    EXPECT_EQ(a.RecordPayload(ra[i]), b.RecordPayload(b.Records()[i])) << "same seed, same records";
    if (ra[i].isTimeStamp) {
      ++stamps;
      // The power went off after the last full period ended and came back later still, so time
      // stamps stand in order between the readings.
      EXPECT_GT(V(ra[i].stamp.off_time), lastEnd);
      EXPECT_GT(V(ra[i].stamp.on_time), V(ra[i].stamp.off_time));
      continue;
    }
    const uint32_t t = ra[i].TimeTag();
    EXPECT_EQ(t % 900, 0u) << "time tags at the ends of periods";
    // A jump after a time stamp is explained by the interruption and is not counted. Between two
    // readings, a difference of 1800 instead of 900 means one period is missing. The test for 0
    // skips the first record, which has none before it.
    if (lastEnd && t - lastEnd > 900 && !ra[i - 1].isTimeStamp) ++gaps;
    lastEnd = t;
  }
  EXPECT_GT(stamps, 0);
  EXPECT_GT(gaps, 0);
  EXPECT_FALSE(ra.front().isTimeStamp);
  EXPECT_FALSE(ra.back().isTimeStamp);
  // Integer division followed by multiplication gives the end of the last full period.
  EXPECT_EQ(ra.back().TimeTag(), 1800000000u / 900 * 900);

  // Time stamps travel as reply 89.
  TSimPc pc(o);
  uint8_t id = 2;
  const Download d = FetchAll(pc, id);
  int seen89 = 0;
  for (const TFrame& f : d.frames)
    seen89 += f.type == ptTimeStampReply;
  EXPECT_EQ(seen89, stamps);
  // 400 readings and time stamps together, and the frame that ends the data.
  EXPECT_EQ(d.frames.size(), 401u);
}

TEST(SimDownload, DownloadFaults) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t records;    // 88s received
    uint8_t lastType;  // 0: nothing after them
  } cases[] = {
      {"fails after 15", {"--fail-after", "15"}, 15, ptLogDataFailed},
      {"end only", {"--end-only"}, 0, ptLogDataEnd},
      {"no records", {"--no-records"}, 0, ptLogDataEnd},
      {"silent after 12", {"--silent-after-records", "12"}, 12, 0},
      {"silent at the first request", {"--silent-after-records", "0"}, 0, 0},
      {"ends after 20 of 40", {"--end-after-records", "20"}, 20, ptLogDataEnd},
  };
  // After 12 records the second batch stops at two. FetchAll still asks a third time, gets nothing
  // and gives up, which is how the silent cases end without a last frame.
  for (const Case& c : cases) {
    sim::TSimOptions o = Unpaced();
    o.Records = 40;
    // Parsed on top of the 40 records set above, so an option such as --no-records has the last
    // word.
    ASSERT_EQ(sim::ParseSimOptions(c.args, o), "") << c.name;
    TSimPc pc(o);
    uint8_t id = 2;
    const Download d = FetchAll(pc, id);
    size_t readings = 0;
    for (const TFrame& f : d.frames)
      readings += f.type == ptLogDataReply;
    EXPECT_EQ(readings, c.records) << c.name;
    if (c.lastType) {
      ASSERT_FALSE(d.frames.empty()) << c.name;
      EXPECT_EQ(d.frames.back().type, c.lastType) << c.name;
    } else {
      // There is no closing frame to look at, so the device itself is asked whether it has gone
      // silent.
      EXPECT_TRUE(pc.Device.Silent()) << c.name;
    }
  }
}

TEST(SimDownload, StrayBoxInformationAndHangUp) {
  sim::TSimOptions o = Unpaced();
  o.Records = 30;
  ASSERT_EQ(sim::ParseSimOptions({"--stray-box-info", "5", "--hangup-after-records", "25"}, o), "");
  TSimPc pc(o);
  uint8_t id = 2;
  EXPECT_FALSE(pc.Device.HangUpDue());
  const Download d = FetchAll(pc, id);
  // One box information of the other model, after the fifth record.
  size_t readings = 0, boxInfos = 0;
  for (const TFrame& f : d.frames) {
    if (f.type == ptLogDataReply) ++readings;
    if (f.type != ptBoxInfoReply) continue;
    ++boxInfos;
    // Frames are kept in the order they arrived, so the readings counted so far give the position
    // of the stray frame.
    EXPECT_EQ(readings, 5u);
    // The simulated logger is a 5000 by default, so 3000 cannot be its own answer.
    EXPECT_EQ(RecordFromBytes<GET_BOX_INFO_TYPE>(f.payload).model_number, 3000);
  }
  EXPECT_EQ(boxInfos, 1u);
  // The 26th record never goes out: it would reach the PC before the hang-up.
  EXPECT_EQ(readings, 25u);
  EXPECT_TRUE(pc.Device.HangUpDue());
}

TEST(SimProtocol, SilentLoggerNeverAnswers) {
  sim::TSimOptions o = Unpaced();
  // Silent from second 0, that is from the start. Wire must stay empty, which rules out
  // acknowledgements as well as replies.
  o.SilentAfterSecs = 0;
  TSimPc pc(o);
  pc.SendGreeting();
  pc.SendRequest(ptGetBoxInfo, 2);
  pc.Run(1000000);
  EXPECT_TRUE(pc.Wire.empty());
}

TEST(SimProtocol, RepliesWaitForTheConfiguredDelay) {
  sim::TSimOptions o = Unpaced();
  o.ReplyDelayMs = 300;
  TSimPc pc(o);
  pc.SendRequest(ptGetStatus, 2);
  // At 250 ms the delay of 300 ms has not passed. The next run reaches 350 ms, when the reply must
  // be there.
  pc.Run(250000);
  EXPECT_EQ(pc.Acks, std::vector<uint8_t>{2}) << "the acknowledgement is not delayed";
  EXPECT_TRUE(pc.Data.empty());
  pc.Run(100000);
  EXPECT_EQ(pc.OfType(ptStatusReply).size(), 1u);
}

TEST(SimLine, PacedAtTenBitsPerCharacter) {
  sim::TSimOptions o;  // 9600 baud, 7E1: ten bit times, 1041 us, per character
  TSimPc pc(o);
  // 10 bits at 9600 baud take 1041.67 us, cut to whole microseconds.
  const uint64_t charUs = 1041;
  const std::string request = BuildDataFrame(RequestPacket(ptGetBoxInfo), 2);  // 8 characters
  pc.Device.Receive(request, pc.NowUs);
  // The request is whole after 8 character times; the first poll after that
  // (at 10 ms) acknowledges it and starts the reply behind the acknowledgement.
  pc.Run(5000);
  // The 8 characters of the request need 8 * 1041 = 8328 us, so after 5000 us the device cannot
  // have the whole of it.
  EXPECT_TRUE(pc.Seen.empty());
  pc.Run(15000);
  EXPECT_EQ(pc.Acks, std::vector<uint8_t>{2});
  EXPECT_TRUE(pc.Data.empty());

  // Built with ID 1, the first ID the device uses by default, so that it can be compared with the
  // wire character by character.
  const std::string reply = BuildDataFrame(
      std::string(1, static_cast<char>(ptBoxInfoReply)) + Bytes(pc.Device.Logger().BoxInfo()), 1);
  // The device polls at 10001 us, 10 ms after the start at 1. The 4 characters of the
  // acknowledgement cross first and the reply follows directly behind them.
  const uint64_t replyDoneUs = 10001 + (4 + reply.size()) * charUs;
  pc.Run(replyDoneUs - 2000 - pc.NowUs);
  EXPECT_TRUE(pc.Data.empty()) << "not before its last character has crossed";
  pc.Run(10000);
  ASSERT_EQ(pc.OfType(ptBoxInfoReply).size(), 1u);
  EXPECT_EQ(pc.Wire.substr(4), reply);
}

// --- Line faults ---------------------------------------------------------------

// A PC in miniature: sends each request until its reply comes (one
// transmission every 250 ms, same ID), acknowledges every valid frame, and
// takes a frame with the last accepted ID for a repeat.
class TMiniPc {
 public:
  // Automatic acknowledgement is off because DownloadAll sends its own, for repeats too.
  explicit TMiniPc(const sim::TSimOptions& o) : FPc(o) { FPc.AutoAck = false; }

  std::vector<std::string> DownloadAll() {
    std::vector<std::string> records;
    uint8_t id = 2;
    bool first = true, done = false;
    for (int batch = 0; !done && batch < 200; ++batch) {
      const GET_LOG_DATA_TYPE req{static_cast<uint16_t>(first ? 1 : 0), 10};
      first = false;
      const std::string packet = std::string(1, static_cast<char>(ptGetLogData)) + Bytes(req);
      bool answered = false;
      int inBatch = 0;
      // At most 400 steps of 5 ms, so 2 s for a batch. The loop ends sooner once ten records or
      // the end have arrived.
      for (int k = 0; k < 400 && !done && inBatch < 10; ++k) {
        // 50 steps make the 250 ms between transmissions. Keeping the ID lets the device see a
        // second copy as a repeat; with a new ID it would start another batch and records would be
        // skipped. Once a record has come, the request is known to have arrived.
        if (!answered && k % 50 == 0) FPc.SendPacket(packet, id);
        FPc.Run(5000);
        for (const TFrame& f : FPc.Data) {
          // Acknowledged before the check for a repeat, because a repeat often means that the last
          // acknowledgement was lost. Skipping it would make the device send the same frame until
          // it gave up.
          FPc.Device.Receive(BuildAckFrame(f.id), FPc.NowUs);
          if (FHaveLast && f.id == FLastId) continue;  // repeat
          FHaveLast = true;
          FLastId = f.id;
          if (f.type == ptLogDataReply || f.type == ptTimeStampReply) {
            records.push_back(f.payload);
            answered = true;
            ++inBatch;
          } else if (f.type == ptLogDataEnd) {
            done = true;
          }
        }
        FPc.Data.clear();
      }
      // The next batch is a new request, so it needs a new ID.
      id = static_cast<uint8_t>(id + 1);
    }
    return records;
  }
  TSimPc& Pc() { return FPc; }

 private:
  TSimPc FPc;
  // Needed because FLastId starts at 0, which is also a valid ID: without this flag a first frame
  // numbered 0 would be dropped as a repeat.
  bool FHaveLast = false;
  uint8_t FLastId = 0;
};

// The rates are low enough for the retransmissions to make good the losses, yet over 300 records
// each kind of fault should turn up.
sim::TSimOptions Faulty(uint64_t seed) {
  sim::TSimOptions o = Unpaced();
  o.Records = 300;
  o.Seed = seed;
  o.DropFraction = 0.02;
  o.CorruptFraction = 0.01;
  o.RepeatFraction = 0.01;
  o.ExtraByteFraction = 0.01;
  o.NoiseFraction = 0.05;
  return o;
}

TEST(SimFaults, EveryRecordArrivesExactlyOnceThroughAFaultyLine) {
  TMiniPc mini(Faulty(3));
  const auto got = mini.DownloadAll();
  const auto& stats = mini.Pc().Device.Stats();
  // These checks show that each kind of fault did occur. Without them the comparison below could
  // pass on a line that had spoiled nothing.
  EXPECT_GT(stats.dropped, 0u);
  EXPECT_GT(stats.corrupted, 0u);
  EXPECT_GT(stats.repeated, 0u);
  EXPECT_GT(stats.extraBytes, 0u);
  EXPECT_GT(stats.noise, 0u);
  const auto& records = mini.Pc().Device.Logger().Records();
  // A lost record would make this too small, and a repeat taken as new would make it too large.
  ASSERT_EQ(got.size(), records.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], mini.Pc().Device.Logger().RecordPayload(records[i])) << i;
}

TEST(SimFaults, SameSeedSpoilsTheSameFrames) {
  auto wire = [](uint64_t seed) {
    TMiniPc mini(Faulty(seed));
    mini.DownloadAll();
    return mini.Pc().Wire;  // the characters of the last batch
  };
  auto stats = [](uint64_t seed) {
    TMiniPc mini(Faulty(seed));
    mini.DownloadAll();
    const auto& s = mini.Pc().Device.Stats();
    return std::vector<uint64_t>{s.dropped,    s.corrupted, s.repeated,
                                 s.extraBytes, s.noise,     s.retransmissions};
  };
  EXPECT_EQ(wire(5), wire(5));
  EXPECT_EQ(stats(5), stats(5));
  // Guards against a seed that has no effect, which the two checks above would not notice.
  EXPECT_NE(stats(5), stats(6));
}

TEST(SimFaults, CorruptedFramesNeverPassAsValid) {
  sim::TSimOptions o = Unpaced();
  // A fraction of 1 spoils each frame the device sends, acknowledgements included.
  o.CorruptFraction = 1;
  TSimPc pc(o);
  pc.AutoAck = false;
  pc.SendRequest(ptGetBoxInfo, 2);
  pc.Run(4000000);
  EXPECT_TRUE(pc.Data.empty());
  EXPECT_TRUE(pc.Acks.empty());
  EXPECT_EQ(pc.Device.Stats().corrupted,
            1u + sim::TSimDevice::kMaxTransmissions);  // the ack and every transmission
}

TEST(SimFaults, ExtraByteAfterTheChecksumStillReadsAsTheFrame) {
  sim::TSimOptions o = Unpaced();
  o.ExtraByteFraction = 1;
  TSimPc pc(o);
  pc.SendRequest(ptGetStatus, 2);
  pc.Run(100000);
  ASSERT_EQ(pc.OfType(ptStatusReply).size(), 1u);
  const std::string clean = BuildDataFrame(
      std::string(1, static_cast<char>(ptStatusReply)) + Bytes(pc.Device.Logger().Status()),
      pc.OfType(ptStatusReply)[0].id);
  // The raw text is held without the two characters that open and close a frame, hence - 2, and
  // the extra byte adds 1.
  EXPECT_EQ(pc.Seen.back().raw.size(), clean.size() - 2 + 1);
}

// --- Options -------------------------------------------------------------------

TEST(SimOptions, ParsesAndRejects) {
  sim::TSimOptions o;
  // Values may follow after a blank or after an equals sign; both forms are used here.
  EXPECT_EQ(sim::ParseSimOptions({"--model", "3000", "--baud=0", "--drop", "0.02", "--records",
                                  "2000", "--period", "60", "--channels", "volts,frequency",
                                  "--software", "3.07", "--silent", "--first-id", "0"},
                                 o),
            "");
  EXPECT_EQ(o.Model, 3000);
  EXPECT_EQ(o.Baud, 0u);
  EXPECT_DOUBLE_EQ(o.DropFraction, 0.02);
  EXPECT_EQ(o.Records, 2000);
  EXPECT_EQ(o.Period, 60u);
  EXPECT_TRUE(o.Channels[sim::chVolts] && o.Channels[sim::chFrequency]);
  // Naming channels replaces the default choice, so one that is not named is off.
  EXPECT_FALSE(o.Channels[sim::chTotalWatts]);
  // The digits after the point are read as a whole number, so "3.07" gives 7.
  EXPECT_EQ(o.VersionMinor, 7);
  EXPECT_EQ(o.SilentAfterSecs, 0);
  EXPECT_EQ(o.FirstId, 0);

  // Values out of range, text that is not a number or has letters after it, a missing value, and
  // names that are not known. 256 is refused because frame IDs have 8 bits; reduced to fit, it
  // would silently become 0.
  const std::vector<std::vector<std::string>> bad = {
      {"--drop", "1.5"},      {"--drop", "x"},       {"--records", "-1"},   {"--period", "0"},
      {"--channels", "amps"}, {"--model"},           {"--frobnicate"},      {"--seed", "12abc"},
      {"--software", "2"},    {"--dead-phase", "4"}, {"--first-id", "256"},
  };
  for (const auto& args : bad) {
    sim::TSimOptions x;
    EXPECT_NE(sim::ParseSimOptions(args, x), "") << args[0];
  }
}

}  // namespace
