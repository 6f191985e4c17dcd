/*
 * Exercises TPacketQueue over a fake serial line and a virtual clock, so that retries and
 * time-outs run without real waiting. LinkTest wires the queue's events to vectors; a test puts
 * frames on the line with Inject (read by the next tick) or Arrive (reported at once), runs ticks,
 * then compares the vectors, the line's writes and Status(). Where a real conversation is needed,
 * a FakeLogger on the same line answers the queue. DownloadTest builds on that for record
 * transfers. Tests that loop over a table of cases mostly build their own line and queue, so that
 * one case leaves nothing behind for the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "FakeLink.h"
#include "ZPacketComms.h"

namespace {

// The comparison macros take their arguments by reference, and a reference cannot be bound to a
// packed field. Returning by value gives them an ordinary, aligned temporary instead.
template <class T>
T V(T value) {  // packed fields: compare copies
  return value;
}

// The explicit length 4 keeps the trailing zero byte, which a plain C string would lose. The first
// byte is the packet type and the rest its payload, the layout that RequestPacket and the case
// table in CompletionRules use too.
const std::string kHelloPacket = std::string("\x01HI\0", 4);

class LinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  VirtualClock clock;
  // The clock and the message sink are declared before q because members are built in this order
  // and destroyed in reverse: both are in place when the queue is built and are still there when
  // it is destroyed.
  TScopedClock useClock{&clock};
  RecordingMessages messages;
  TScopedMessages useMessages{&messages};
  // Passed to the queue as its owner. The download events (start, reading, time stamp, complete,
  // failed) name this object as their sender, while OnDataPacketReceived and OnTickFailed name the
  // queue itself.
  TObject owner;
  std::unique_ptr<TPacketQueue> q = std::make_unique<TPacketQueue>(&owner, line->MakePort());

  std::vector<std::string> packetStatus, modeStatus, timeStatus;
  std::vector<uint8_t> packets;  // types seen by OnDataPacketReceived
  struct Progress {
    int frames, total;
    float pct;
  };
  std::vector<Progress> progress;
  std::vector<FULL_VAL_TYPE> readings;
  std::vector<TIMESTAMP_TYPE> stamps;
  int completes = 0;
  // One entry for each OnDownloadFailed, holding its partial flag: true after the logger itself
  // reported a failure, false after AbandonDownload.
  std::vector<bool> failures;
  std::vector<TObject*> senders;

  // A test may replace a handler after this. The matching vector then stays as it is unless the
  // new handler fills it, which matters to helpers such as Finished that read packetStatus.
  LinkTest() {
    q->OnPacketStatus = [this](TObject*, const std::string& s) { packetStatus.push_back(s); };
    q->OnModeStatus = [this](TObject*, const std::string& s) { modeStatus.push_back(s); };
    q->OnTimeStatus = [this](TObject*, const std::string& s) { timeStatus.push_back(s); };
    q->OnDataPacketReceived = [this](TObject*, uint8_t type, void*) { packets.push_back(type); };
    q->OnDownloadProgress = [this](int f, int t, float p) { progress.push_back({f, t, p}); };
    q->OnReadingReceived = [this](TObject* s, FULL_VAL_TYPE& r) {
      senders.push_back(s);
      readings.push_back(r);
    };
    q->OnTimeStampReceived = [this](TObject* s, TIMESTAMP_TYPE& t) {
      senders.push_back(s);
      stamps.push_back(t);
    };
    q->OnDownloadComplete = [this](TObject* s) {
      senders.push_back(s);
      ++completes;
    };
    q->OnDownloadFailed = [this](TObject* s, bool partial) {
      senders.push_back(s);
      failures.push_back(partial);
    };
  }

  // False means that no tick ran, as after Stop or once the link has timed out. Loops such as
  // while (Tick()) rely on this to end.
  bool Tick() { return line->Tick(clock); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i)
      Tick();
  }
  template <class Pred>
  bool TickUntil(Pred pred, int limit = 3000) {
    // The predicate is asked before each tick, so a condition that already holds costs no tick.
    // When the line stops ticking it is asked once more, because the last tick may have made it
    // true. The limit keeps a condition that is never met from hanging the test program.
    for (int i = 0; i < limit; ++i) {
      if (pred()) return true;
      if (!Tick()) return pred();
    }
    return pred();
  }
  bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // Data frames written since the last call.
  std::vector<TFrame> DataSent() {
    std::vector<TFrame> out;
    // Acknowledgements taken from the line by the same call are discarded here; use AcksWritten to
    // count those.
    for (const TFrame& f : line->TakeFrames())
      if (f.kind == TFrameKind::fkData) out.push_back(f);
    return out;
  }
  int AcksWritten(uint8_t id) {
    int n = 0;
    // Compares whole writes, so it relies on an acknowledgement going out as one write of its own.
    // The count runs from the last ForgetWrites, not from the last call.
    for (const auto& w : line->writes)
      n += w == BuildAckFrame(id);
    return n;
  }
};

// ---------------------------------------------------------------------------
// Start

TEST_F(LinkTest, GreetingBurstThenHelloWithId82) {
  q->Start();
  ASSERT_TRUE(q->Status().CommsRunning);
  EXPECT_EQ(packetStatus, std::vector<std::string>{"Looking for Logger ..."});
  EXPECT_GE(line->flushIns, 1);
  EXPECT_GE(line->flushOuts, 1);
  EXPECT_TRUE(line->armed);
  EXPECT_EQ(line->armedTicks, 1u);

  // The two frames differ in their ID alone: 0x82 travels as the two bytes 23 02, hence ten bytes
  // against nine. The byte 6E brings the packet's 01 48 49 00, which add up to 92 hex, to 100 hex,
  // which is zero in eight bits. The lengths are given because of the zero byte inside.
  const std::string g82("\x5B\x05\x23\x02\x01\x48\x49\x00\x6E\x5D", 10);
  const std::string g02("\x5B\x05\x02\x01\x48\x49\x00\x6E\x5D", 9);
  std::string burst;
  // Two rounds of four and four make 16 frames, 8 x 10 + 8 x 9 = 152 bytes, all written inside
  // Start before the first tick.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i)
      burst += g82;
    for (int i = 0; i < 4; ++i)
      burst += g02;
  }
  EXPECT_EQ(line->Written(), burst);
  // The burst bypasses the queue. What waits here is the hello packet and three requests, the
  // types 1, 71, 73 and 101 that ConnectsReadsTheSetupAndBecomesActive sees first.
  EXPECT_EQ(q->Count(), 4);

  line->ForgetWrites();
  Tick();
  ASSERT_FALSE(line->writes.empty());
  EXPECT_EQ(line->writes[0], g82);  // the queued "HI", first of the queue
  EXPECT_TRUE(line->armed);         // re-armed for the next tick
}

// Whatever the reason Start gives up, it must leave nothing behind: no byte written, no open port,
// no armed tick. The port in use is the one case that the user is told about; the other three end
// silently.
TEST_F(LinkTest, StartWithoutAUsablePortDoesNothing) {
  const struct {
    const char* name;
    uint16_t com;
    bool inUse, failing;
    bool message;
  } cases[] = {
      {"missing port", 2, false, false, false},
      {"COM0", 0, false, false, false},
      {"open fails", 1, false, true, false},
      {"in use", 1, true, false, true},
  };
  for (const auto& c : cases) {
    auto l = std::make_shared<FakeLine>();
    l->existing = {0, 1};  // even a port 0 is never tried
    if (c.inUse) l->inUse = {1};
    if (c.failing) l->failing = {1};
    // A sink for this case alone, so that the size of 1 below cannot include a message from an
    // earlier case.
    RecordingMessages m;
    TScopedMessages use(&m);
    TPacketQueue e(nullptr, l->MakePort());
    e.SetComNumber(c.com);
    e.Start();
    EXPECT_FALSE(e.Status().CommsRunning) << c.name;
    EXPECT_TRUE(l->writes.empty()) << c.name;
    EXPECT_FALSE(l->open) << c.name;
    EXPECT_FALSE(l->armed) << c.name;
    if (c.message) {
      ASSERT_EQ(m.shown.size(), 1u) << c.name;
      EXPECT_EQ(m.shown[0],
                "This port is already in use by another program.\r\rPlease make sure you do not "
                "have a personal organiser or mobile phone set up to use this port.  The "
                "phone/organiser does not have to be connected to keep the port \"in use\".");
    } else {
      EXPECT_TRUE(m.shown.empty()) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Retransmission and time-out

TEST_F(LinkTest, UnansweredPacketIsSentTenTimesThenTheLinkTimesOut) {
  // Also across the wrap-around of the 32-bit tick counter.
  for (uint64_t startTicks : {uint64_t{1000}, uint64_t{0xFFFFFF00}}) {
    auto l = std::make_shared<FakeLine>();
    TPacketQueue e(nullptr, l->MakePort());
    std::vector<std::string> status;
    e.OnPacketStatus = [&](TObject*, const std::string& s) { status.push_back(s); };
    // 0xFFFFFF00 lies 256 ms before the 32-bit counter wraps, so the wrap falls close to the first
    // resend. An elapsed time that went wrong there would show as a gap outside the bounds checked
    // below.
    clock.SetTicks(startTicks);
    e.Start();
    l->ForgetWrites();
    std::vector<uint64_t> sentAt;
    // Set after Start and ForgetWrites, so the greeting burst is not counted among the ten
    // transmissions.
    l->onWrite = [&](const std::string&) { sentAt.push_back(clock.TickCount64()); };
    int ticks = 0;
    while (l->Tick(clock) && ticks < 1000)
      ++ticks;

    ASSERT_EQ(sentAt.size(), 10u) << startTicks;
    for (const auto& w : l->writes)
      EXPECT_EQ(w, BuildDataFrame(kHelloPacket, 0x82));
    // A packet falls due 250 ms after its last transmission but can go out on a tick only, so the
    // gap may be longer by up to one tick, allowed for here as 55 ms.
    for (size_t i = 1; i < sentAt.size(); ++i) {
      EXPECT_GE(sentAt[i] - sentAt[i - 1], 250u);
      EXPECT_LE(sentAt[i] - sentAt[i - 1], 250u + 55u);
    }
    EXPECT_EQ(status.back(), "** Logger Not Found **");
    EXPECT_TRUE(e.Status().TimedOut);
    EXPECT_FALSE(e.Status().CommsRunning);
    EXPECT_FALSE(l->armed);       // no further tick
    EXPECT_TRUE(l->open);         // open until Stop
    // Start queued four packets, and dropping the hello leaves three. The nine others match in
    // number the requests 64, 95, 92, 61, 98, 58, 108, 111 and 101 that follow the first four when
    // a logger answers.
    EXPECT_EQ(e.Count(), 3 + 9);  // "HI" dropped; setup requests queued meanwhile
    e.Stop();
    EXPECT_FALSE(l->open);
  }
}

// ---------------------------------------------------------------------------
// Completion rules

TEST_F(LinkTest, CompletionRules) {
  GET_STATUS_TYPE st{};
  TIMESTAMP_TYPE ts{};
  GET_BOX_INFO_TYPE box{};
  // Model 5000 is one the queue accepts. WrongModelTimesOutButStillReportsTheBoxInfo shows that a
  // reply with model 3000 does not lead to a connection, which would spoil the cases that await
  // the box information.
  box.model_number = 5000;
  const std::string logData = std::string("\x01\x00\x0A\x00", 4);
  // Each case puts one packet at the head of the queue, lets the frames arrive within one tick and
  // tells whether the head is then done. Commands are completed by an acknowledgement with their
  // ID, requests by the reply they ask for.
  const struct {
    const char* name;
    std::string head;             // packet at the head of the queue
    std::vector<std::string> in;  // frames arriving within one tick
    bool done;
  } cases[] = {
      {"ack completes a command", kHelloPacket, {FakeLine::Ack(0x82)}, true},
      {"ack of another ID", kHelloPacket, {FakeLine::Ack(0x02)}, false},
      {"reply without ack does not complete a command",
       kHelloPacket,
       {FakeLine::ReplyRecord(ptStatusReply, st, 7)},
       false},
      {"ack does not complete a request", RequestPacket(ptGetStatus), {FakeLine::Ack(0x82)}, false},
      {"awaited reply",
       RequestPacket(ptGetStatus),
       {FakeLine::ReplyRecord(ptStatusReply, st, 7)},
       true},
      {"other reply",
       RequestPacket(ptGetStatus),
       {FakeLine::ReplyRecord(ptTimeReply, 5u, 7)},
       false},
      {"88 awaited, 89 arrives",
       static_cast<char>(ptGetLogData) + logData,
       {FakeLine::ReplyRecord(ptTimeStampReply, ts, 7)},
       true},
      {"88 awaited, 88 arrives",
       static_cast<char>(ptGetLogData) + logData,
       {FakeLine::Reply(ptLogDataReply, std::string(8, '\0'), 7)},
       true},
      {"89 does not stand for other replies",
       RequestPacket(ptGetBoxInfo),
       {FakeLine::ReplyRecord(ptTimeStampReply, ts, 7)},
       false},
      {"only the last reply of a tick counts",
       RequestPacket(ptGetBoxInfo),
       {FakeLine::ReplyRecord(ptBoxInfoReply, box, 7), FakeLine::ReplyRecord(ptStatusReply, st, 8)},
       false},
      {"the later one wins",
       RequestPacket(ptGetBoxInfo),
       {FakeLine::ReplyRecord(ptStatusReply, st, 7), FakeLine::ReplyRecord(ptBoxInfoReply, box, 8)},
       true},
  };
  // The frames either wait for the tick, or are reported one by one as they
  // arrive between two ticks: handled and acknowledged at once, but whether
  // they complete the head packet is still the tick's decision.
  for (bool reported : {false, true}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (reported ? " (reported)" : " (in the tick)");
      auto l = std::make_shared<FakeLine>();
      TPacketQueue e(nullptr, l->MakePort());
      e.Start();
      // Drops the packets that Start queued, so that the case's own packet becomes the head. Its
      // first byte goes in as the type and the rest as the payload.
      e.Clear();
      e.AddDataPacket(static_cast<uint8_t>(c.head[0]), c.head.substr(1));
      l->Tick(clock);  // sends the head with ID 0x82; the setup requests follow it
      ASSERT_EQ(e.Status().LastSentID, 0x82) << name;
      l->ForgetWrites();
      for (const auto& f : c.in) {
        // Arrive hands the frame to the queue at once, between ticks; Inject leaves it on the line
        // until the next tick reads it.
        if (reported)
          l->Arrive(f);
        else
          l->Inject(f);
      }
      if (reported) {
        EXPECT_EQ(e.Status().PacketsSent, 0) << name;
        // Nothing but the acknowledgements of the data frames.
        std::vector<TFrame> written = l->TakeFrames();
        // An acknowledgement coming in gets no answer, so just the data frames of the case are
        // counted. Two replies must give two writes, a lone acknowledgement none.
        size_t dataIn = 0;
        for (const auto& f : c.in)
          dataIn += FakeLine::DecodeFrames(f)[0].kind == TFrameKind::fkData;
        EXPECT_EQ(written.size(), dataIn) << name;
        for (const TFrame& f : written)
          EXPECT_EQ(f.kind, TFrameKind::fkAck) << name;
      }
      l->Tick(clock);
      EXPECT_EQ(e.Status().PacketsSent, c.done ? 1 : 0) << name;
      // SentCount is 1 either way and cannot tell the outcomes apart; PacketsSent does that. What
      // this line adds is that an unfinished head was not sent again early, and that a finished
      // one made way for the next packet within the same tick.
      EXPECT_EQ(e.Status().SentCount, 1) << name;  // done: next went out at once; else waits
    }
  }
}

// A logger acknowledges every transmission it hears: the second
// acknowledgement of a packet sent twice can arrive after the packet is done,
// before the next one has gone out. It must not complete that one unsent.
TEST_F(LinkTest, ALateSecondAckDoesNotCompleteAPacketNotYetSent) {
  // Realtime mode is chosen first so that the queue has polls to add once the time has been set.
  // These supply the unsent packet that the late acknowledgement could wrongly complete.
  q->GoRealtime();
  q->Start();
  q->Clear();
  q->SetLoggerTime(rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0));  // done by its ack
  Tick();
  line->Inject(FakeLine::Ack(0x82));
  Tick();  // done; the realtime poll is queued behind it
  ASSERT_EQ(q->Status().PacketsSent, 1);
  ASSERT_EQ(q->Count(), 2);
  line->ForgetWrites();
  // 0x82 is still the last ID sent, since the status request behind it has not gone out. Matching
  // on the ID alone would complete that request here, leaving PacketsSent at 2 and one packet in
  // the queue.
  line->Inject(FakeLine::Ack(0x82));
  Ticks(6);
  EXPECT_EQ(q->Status().PacketsSent, 1);
  EXPECT_EQ(q->Count(), 2);
  const auto frames = DataSent();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].type, ptGetStatus);
  EXPECT_EQ(frames[0].id, 0x02);
}

// IDs start at 0x82 and go on with 2, so the first frame stands where 1 would be.
TEST_F(LinkTest, FrameIdsRunFrom82Then2AndUp) {
  FakeLogger logger(line);
  q->Start();
  // The greeting burst alternates between the IDs 0x82 and 0x02; left in place, it would put those
  // pairs at the front of the list.
  line->ForgetWrites();
  std::vector<int> ids;
  for (int i = 0; i < 400 && ids.size() < 8; ++i) {
    Tick();
    // An ID equal to the last one is skipped, because a resent packet keeps its ID. The list
    // therefore shows how IDs advance, whatever the number of transmissions.
    for (const TFrame& f : DataSent())
      if (ids.empty() || ids.back() != f.id) ids.push_back(f.id);
  }
  EXPECT_EQ(ids, (std::vector<int>{0x82, 2, 3, 4, 5, 6, 7, 8}));
}

// ---------------------------------------------------------------------------
// Receiving

TEST_F(LinkTest, RepeatIsAcknowledgedTwiceAndHandledOnce) {
  // The repeat must be acknowledged as well: a logger that missed the first acknowledgement would
  // otherwise keep sending. It must not be handled again, or a record could be counted twice.
  q->Start();
  Tick();
  GET_STATUS_TYPE st{};
  st.data_count = 42;
  const std::string frame = FakeLine::ReplyRecord(ptStatusReply, st, 9);
  line->Inject(frame);
  Tick();
  line->Inject(frame);
  Tick();
  EXPECT_EQ(AcksWritten(9), 2);
  EXPECT_EQ(std::count(packets.begin(), packets.end(), ptStatusReply), 1);
  EXPECT_EQ(V(q->LatestPacket().LoggerStatus.data_count), 42);
}

TEST_F(LinkTest, AckIsWrittenOnlyAfterEveryHandlerReturned) {
  q->Start();
  Tick();
  GET_STATUS_TYPE st{};
  const std::string frame = FakeLine::ReplyRecord(ptStatusReply, st, 9);
  // Starts at -1, so that a handler that never ran cannot pass for one that saw no
  // acknowledgement.
  int acksDuringHandler = -1;
  int events = 0;
  q->OnDataPacketReceived = [&](TObject* sender, uint8_t type, void* record) {
    EXPECT_EQ(sender, q.get());
    EXPECT_EQ(type, ptStatusReply);
    // The handler gets a pointer to the field in LatestPacket itself, already filled in, and not
    // to a separate copy.
    EXPECT_EQ(static_cast<const void*>(record),
              static_cast<const void*>(&q->LatestPacket().LoggerStatus));
    ++events;
    acksDuringHandler = AcksWritten(9);
    // The logger gives up waiting and sends the frame again meanwhile.
    line->Inject(frame);
  };
  line->Inject(frame);
  Tick();
  EXPECT_EQ(acksDuringHandler, 0);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(AcksWritten(9), 2);  // once after handling, once for the repeat
}

TEST_F(LinkTest, FirstFrameAfterStartIsNewWhateverItsId) {
  // ReceiveID is 0 after Start; a logger that numbers its frames from 0 must
  // still be heard, and repeat detection starts with the second frame.
  for (const uint8_t firstId : {0, 1, 0x82, 255}) {
    SCOPED_TRACE(static_cast<int>(firstId));
    // Each pass opens a new conversation and ends it with Stop, which is what makes firstId the
    // first ID of a conversation four times over.
    q->Start();
    Tick();
    packets.clear();
    line->ForgetWrites();
    GET_STATUS_TYPE st{};
    // One more than the ID, so that the value is never zero and a record left at its initial state
    // cannot pass the check, even for ID 0.
    st.data_count = firstId + 1;
    const std::string first = FakeLine::ReplyRecord(ptStatusReply, st, firstId);
    line->Inject(first);
    Tick();
    EXPECT_EQ(packets, std::vector<uint8_t>{ptStatusReply});
    EXPECT_EQ(V(q->LatestPacket().LoggerStatus.data_count), firstId + 1);
    line->Inject(first);  // the logger missed the acknowledgement
    Tick();
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_EQ(AcksWritten(firstId), 2);
    // The cast wraps 255 to 0, so the last pass also covers a logger whose numbering runs over: ID
    // 0 straight after 255 is a new frame.
    const uint8_t next = static_cast<uint8_t>(firstId + 1);
    line->Inject(FakeLine::ReplyRecord(ptStatusReply, st, next));
    Tick();
    EXPECT_EQ(packets.size(), 2u);
    EXPECT_EQ(AcksWritten(next), 1);
    q->Stop();
  }
}

// The remembered ID 7 has to go with the old conversation. If it stayed, the first frame after the
// restart would look like a repeat, acknowledged but not handled, and the count would remain 1.
TEST_F(LinkTest, RestartForgetsTheLastFrameOfTheOldConversation) {
  q->Start();
  Tick();
  const std::string frame = FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 7);
  line->Inject(frame);
  Tick();
  q->Stop();
  q->Start();
  Tick();
  line->Inject(frame);
  Tick();
  EXPECT_EQ(std::count(packets.begin(), packets.end(), ptStatusReply), 2);
}

TEST_F(LinkTest, BadFramesAndNoiseAreDroppedWithoutAck) {
  q->Start();
  Tick();
  line->ForgetWrites();
  GET_STATUS_TYPE st{};
  std::string good = FakeLine::ReplyRecord(ptStatusReply, st, 9);
  std::string corrupt = good;
  // Second from the end is the last byte before the closing bracket, which belongs to the
  // checksum.
  corrupt[corrupt.size() - 2] ^= 0x01;  // checksum no longer matches
  std::string truncated = good;
  truncated.erase(truncated.size() - 3, 1);
  const std::string overlong = "[" + std::string(5000, 'x') + "]";
  // All the damage arrives in one read, so the receiver must find its footing after each piece by
  // itself. The last piece has no end and stays in assembly: InPacket holds its text without the
  // opening bracket.
  line->Inject("noise]]" + corrupt + truncated + overlong + "[half");
  Tick();
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(AcksWritten(9), 0);
  EXPECT_TRUE(q->Status().AcceptingInput);
  EXPECT_EQ(q->Status().InPacket, "half");
  // A new '[' restarts the frame; the good frame then goes through.
  line->Inject(good);
  Tick();
  EXPECT_EQ(packets, std::vector<uint8_t>{ptStatusReply});
  EXPECT_EQ(AcksWritten(9), 1);
  EXPECT_FALSE(q->Status().AcceptingInput);
}

TEST_F(LinkTest, ShortRepliesAreZeroFilledAndLongOnesCut) {
  q->Start();
  Tick();
  // The full record comes first so that its 7, 1 and 1 are in place when the short reply arrives.
  // The two bytes 05 00 set data_count to 5, and the fields they do not reach must read 0 rather
  // than keep the earlier values.
  GET_STATUS_TYPE st{};
  st.data_count = 7;
  st.logging = 1;
  st.started = 1;
  line->Inject(FakeLine::ReplyRecord(ptStatusReply, st, 9));
  Tick();
  line->Inject(FakeLine::Reply(ptStatusReply, std::string("\x05\x00", 2), 10));
  Tick();
  const GET_STATUS_TYPE got = q->LatestPacket().LoggerStatus;
  EXPECT_EQ(V(got.data_count), 5);
  EXPECT_EQ(V(got.logging), 0);
  EXPECT_EQ(V(got.started), 0);
  // Every reply type with an empty payload and an oversized one: no read
  // past the payload, no write past the record (the sanitizers watch).
  GET_BOX_INFO_TYPE box{};
  box.model_number = 5000;  // so that the junk box information is not the first
  line->Inject(FakeLine::ReplyRecord(ptBoxInfoReply, box, 200));
  Tick();
  uint8_t id = 11;
  for (int type = 0; type < 256; ++type) {
    // These two replies are covered by EndAndFailureRepliesOutsideADownloadOnlyFireTheEvent.
    if (type == ptLogDataEnd || type == ptLogDataFailed) continue;
    line->Inject(FakeLine::Reply(static_cast<uint8_t>(type), "", id++));
    line->Inject(FakeLine::Reply(static_cast<uint8_t>(type), std::string(80, '\x7F'), id++));
    // The ID is a single byte and wraps after 255. Two frames a pass and this reset give the order
    // 253, 254, 255, 0, 11, 12, so no two frames in a row share an ID and none is skipped as a
    // repeat.
    if (id < 11) id = 11;
    Tick();
  }
  ASSERT_TRUE(q->Status().CommsRunning);

  // A log data record shorter than its channels: what is missing reads 0.
  SETUP_TYPE all{};
  // Switches all these channels on, so that a log data record is expected to hold a value for each
  // of them.
  all.total_watts = all.total_iwatts = all.total_lagging_iwatts = all.total_VA = 1;
  all.ct_amps = all.ct_watts = all.ct_iwatts = all.ct_lagging_iwatts = all.pulses = 1;
  all.volts = all.frequency = 1;
  line->Inject(FakeLine::ReplyRecord(ptSetupTypeReply, all, 201));
  Tick();
  FULL_VAL_TYPE full{};
  // Puts 230 and 50 into the latest reading first. The log data record that follows has just a
  // time tag and one float, eight bytes, so any 230 or 50 found afterwards would be left over from
  // here.
  full.volts = 230;
  full.freq = 50;
  line->Inject(FakeLine::ReplyRecord(ptLastReadingReply, full, 202));
  Tick();
  const float watts = 1000;
  line->Inject(
      FakeLine::Reply(ptLogDataReply, RecordBytes(uint32_t{77}) + RecordBytes(watts), 203));
  Tick();
  const FULL_VAL_TYPE r = q->LatestPacket().LoggerReading;
  EXPECT_EQ(V(r.time_tag), 77u);
  EXPECT_EQ(V(r.total_watts), 1000.0f);
  EXPECT_EQ(V(r.volts), 0.0f);
  EXPECT_EQ(V(r.freq), 0.0f);
}

// Console text raises OnModeStatus in place of OnDataPacketReceived, yet the frame is acknowledged
// like any other. The single byte E9 comes out as the UTF-8 pair C3 A9, the letter e with an acute
// accent.
TEST_F(LinkTest, ConsoleTextGoesToModeStatus) {
  q->Start();
  Tick();
  modeStatus.clear();
  line->Inject(FakeLine::Reply(ptConsole, "OK \xE9", 9));
  Tick();
  EXPECT_EQ(modeStatus, std::vector<std::string>{"OK \xC3\xA9"});
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(AcksWritten(9), 1);
}

TEST_F(LinkTest, TimeReplyText) {
  q->Start();
  Tick();
  // The offsets straddle a limit of ten minutes in both directions: 599 s passes without a remark
  // and 601 s adds the warning. The value at exactly 600 s is left open.
  const uint32_t pcTime = 1773482400;  // the virtual clock's 14 Mar 2026 10:00:00
  const struct {
    int64_t offset;
    bool late;
  } cases[] = {{0, false}, {599, false}, {-599, false}, {601, true}, {-601, true}};
  uint8_t id = 9;
  for (const auto& c : cases) {
    timeStatus.clear();
    const uint32_t secs = static_cast<uint32_t>(pcTime + c.offset);
    // A new ID for each case; with the same one, the second reply would be taken for a repeat and
    // give no text.
    line->Inject(FakeLine::ReplyRecord(ptTimeReply, secs, id++));
    // Set again in every case because ticks move the clock on. Starting 55 ms early makes up for
    // the tick that reads the reply.
    clock.SetNow(rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0) - 55.0 / 86400000.0);
    Tick();
    ASSERT_EQ(timeStatus.size(), 1u);
    const std::string base =
        "Zarn Time : " + rtl::FormatDateTime("dddddd tt", LoggerTimeToDateTime(secs));
    EXPECT_EQ(timeStatus[0], c.late ? base + " - ** Time Needs Correcting **" : base) << c.offset;
    EXPECT_EQ(V(q->LatestPacket().ZarnTime), secs);
  }
  // The last case, 601 s before ten o'clock, still falls on Saturday 14 March 2026. "Zarn Time : "
  // has 12 characters and "Saturday," nine, which gives the 21.
  EXPECT_EQ(timeStatus[0].substr(0, 21), "Zarn Time : Saturday,");
}

// The texts for log data and time stamps end with the ID of the frame that brought them, here 22
// and 23. The text for a reading carries the clock's time instead.
TEST_F(LinkTest, ReplyStatusTexts) {
  q->Start();
  Tick();
  packetStatus.clear();
  line->Inject(FakeLine::ReplyRecord(ptLastReadingReply, FULL_VAL_TYPE{}, 21));
  Tick();
  line->Inject(FakeLine::Reply(ptLogDataReply, std::string(4, '\0'), 22));
  Tick();
  line->Inject(FakeLine::ReplyRecord(ptTimeStampReply, TIMESTAMP_TYPE{}, 23));
  Tick();
  ASSERT_EQ(packetStatus.size(), 3u);
  EXPECT_EQ(packetStatus[0], "Reading updated at " + rtl::FormatDateTime("tt", clock.Now()));
  EXPECT_EQ(packetStatus[1], "Got Logged Data (22)");
  EXPECT_EQ(packetStatus[2], "Got TimeStamp 23");
}

TEST_F(LinkTest, EndAndFailureRepliesOutsideADownloadOnlyFireTheEvent) {
  q->Start();
  Tick();
  packetStatus.clear();
  modeStatus.clear();
  std::vector<uint8_t> recordBytes;
  // These replies are sent with an empty payload, and the pointer leads to the reply's type byte.
  // The handler reads that single byte and no more.
  q->OnDataPacketReceived = [&](TObject*, uint8_t type, void* record) {
    packets.push_back(type);
    recordBytes.push_back(*static_cast<uint8_t*>(record));
  };
  line->Inject(FakeLine::Reply(ptLogDataEnd, "", 9));
  line->Inject(FakeLine::Reply(ptLogDataFailed, "", 10));
  Tick();
  EXPECT_EQ(packets, (std::vector<uint8_t>{ptLogDataEnd, ptLogDataFailed}));
  EXPECT_EQ(recordBytes, (std::vector<uint8_t>{ptLogDataEnd, ptLogDataFailed}));
  EXPECT_EQ(completes, 0);
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(packetStatus.empty());
  EXPECT_TRUE(modeStatus.empty());
}

// ---------------------------------------------------------------------------
// Connecting

TEST_F(LinkTest, ConnectsReadsTheSetupAndBecomesActive) {
  FakeLogger logger(line);
  logger.surveyName = "Main board";
  logger.ctScale = 2.5;
  q->Start();
  // The logger has already collected the burst that Start wrote. Clearing its list makes the
  // comparison below begin with the packets of the queue.
  logger.received.clear();  // the greeting burst
  ASSERT_TRUE(TickUntil([&] { return q->Active(); }));
  EXPECT_EQ(packetStatus,
            (std::vector<std::string>{"Looking for Logger ...", "Logger Found ...",
                                      "Link Established - Setup Information Received"}));
  // Before contact a packet is given up after ten transmissions; once the logger has answered, the
  // allowance is 300.
  EXPECT_EQ(q->Status().RetryCount, 300);
  EXPECT_TRUE(q->Status().GotAllSetup);
  EXPECT_TRUE(q->Status().GotOrgSchedule);
  // Four packets from Start, then nine that read the setup. Since the whole list is compared, a
  // packet sent twice or out of turn fails the test too.
  std::vector<int> sent;
  for (const TFrame& f : logger.received)
    sent.push_back(f.type);
  // The beep after the volts scale goes out in the tick that completed it.
  EXPECT_EQ(sent, (std::vector<int>{1, 71, 73, 101, 64, 95, 92, 61, 98, 58, 108, 111, 101}));
  EXPECT_EQ(V(q->LatestPacket().BoxInfo.model_number), 5000);
  EXPECT_EQ(FixedCharsToString(q->TotalSetup().survey_name), "Main board");
  EXPECT_EQ(V(q->TotalSetup().scale_factor_ct), 2.5);
  EXPECT_EQ(V(q->TotalSetup().schedule.period), 900u);
  EXPECT_EQ(V(q->TotalSetup().params.total_watts), 1);
}

// Guards against taking ID 0 for a repeat merely because ReceiveID is 0 after Start. The box
// information would then be acknowledged but never handled, and the link would not become active.
TEST_F(LinkTest, LoggerNumberingItsFramesFromZeroConnects) {
  FakeLogger logger(line);
  logger.firstId = 0;
  q->Start();
  // Also stops at a time-out, so that a failure shows at once and not after 3000 ticks.
  ASSERT_TRUE(TickUntil([&] { return q->Active() || q->Status().TimedOut; }));
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(std::count(packets.begin(), packets.end(), ptBoxInfoReply), 1);
  EXPECT_EQ(AcksWritten(0), 1);
}

// The reply is acknowledged, reported and stored, so a program can tell the user which model was
// found, but it does not count as contact: the hello and its followers run into the same time-out
// as with no logger at all.
TEST_F(LinkTest, WrongModelTimesOutButStillReportsTheBoxInfo) {
  FakeLogger logger(line);
  logger.boxInfo.model_number = 3000;
  q->Start();
  TickUntil([&] { return q->Status().TimedOut; });
  EXPECT_TRUE(q->Status().TimedOut);
  EXPECT_FALSE(q->Status().CommsRunning);
  EXPECT_EQ(packetStatus.back(), "** Logger Not Found **");
  EXPECT_EQ(std::count(packets.begin(), packets.end(), ptBoxInfoReply), 1);
  EXPECT_EQ(V(q->LatestPacket().BoxInfo.model_number), 3000);
  EXPECT_FALSE(line->armed);
}

// The handler closes the port while the tick that called it is still under way. After it returns,
// the tick must not write, re-arm or go on with the queue.
TEST_F(LinkTest, StopFromInsideAnEventEndsTheTickCleanly) {
  FakeLogger logger(line);
  q->OnPacketStatus = [&](TObject*, const std::string& s) {
    packetStatus.push_back(s);
    if (s == "Logger Found ...") q->Stop();
  };
  q->Start();
  TickUntil([&] { return !q->Status().CommsRunning; });
  EXPECT_EQ(packetStatus.back(), "Logger Found ...");
  EXPECT_FALSE(line->open);
  EXPECT_FALSE(line->armed);
  // Taken after the stop, to show that a further call to Tick neither runs nor writes.
  const size_t writes = line->writes.size();
  EXPECT_FALSE(Tick());
  EXPECT_EQ(line->writes.size(), writes);
  // And it starts again from the top.
  q->Start();
  EXPECT_TRUE(q->Status().CommsRunning);
  EXPECT_TRUE(line->armed);
}

// When the handler returns, the old tick still has ID 9 in hand. Storing it now would mark the new
// conversation as having received a frame, and a first frame with ID 9 would be taken for a
// repeat.
TEST_F(LinkTest, RestartFromInsideAnEventBeginsAFreshConversation) {
  q->Start();
  Tick();
  bool restarted = false;
  q->OnDataPacketReceived = [&](TObject*, uint8_t, void*) {
    if (restarted) return;
    restarted = true;
    q->Stop();
    q->Start();
  };
  line->Inject(FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 9));
  Tick();
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(q->Status().CommsRunning);
  EXPECT_EQ(q->Status().ReceiveID, 0);  // the old frame does not leak into the new session
  EXPECT_FALSE(q->Status().PacketReceived);
  // The four packets of a new Start, with none of the old queue left.
  EXPECT_EQ(q->Count(), 4);
  EXPECT_TRUE(line->armed);
}

// ---------------------------------------------------------------------------
// Receiving as the port reports characters

TEST_F(LinkTest, ArrivingFramesAreHandledAndAcknowledgedWithoutATick) {
  // The tick is needed so that the hello has gone out; ForgetWrites then leaves the
  // acknowledgement as the sole write to expect.
  q->Start();
  Tick();
  line->ForgetWrites();
  GET_STATUS_TYPE st{};
  st.data_count = 42;
  const std::string frame = FakeLine::ReplyRecord(ptStatusReply, st, 9);
  // The first characters are only assembled.
  line->Arrive(frame.substr(0, 5));
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(line->writes.empty());
  line->Arrive(frame.substr(5));
  EXPECT_EQ(packets, std::vector<uint8_t>{ptStatusReply});
  EXPECT_EQ(V(q->LatestPacket().LoggerStatus.data_count), 42);
  // Compares the full list of writes: an arrival leads to an acknowledgement but does not send a
  // packet from the queue, which is left to the tick.
  EXPECT_EQ(line->writes, std::vector<std::string>{BuildAckFrame(9)});
  // Sent again: acknowledged again, not handled again.
  line->Arrive(frame);
  EXPECT_EQ(AcksWritten(9), 2);
  EXPECT_EQ(packets.size(), 1u);
  // The tick that follows finds nothing left to read.
  Tick();
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_EQ(AcksWritten(9), 2);
}

TEST_F(LinkTest, NothingIsReadOnArrivalOutsideTheConversation) {
  const std::string frame = FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 9);
  line->Arrive(frame);  // not started: the port is closed
  EXPECT_TRUE(packets.empty());
  // With the port closed nobody took the characters; they are removed here so that the next part
  // starts with an empty line.
  line->incoming.clear();

  // Reported while Start's first event runs: Start flushes it unread.
  q->OnPacketStatus = [&](TObject*, const std::string& s) {
    if (s == "Looking for Logger ...") line->Arrive(frame);
  };
  q->Start();
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(line->incoming.empty());
  // The handler captures the frame and would deliver it again at the next Start. An empty handler
  // is allowed.
  q->OnPacketStatus = nullptr;
  q->Stop();

  q->Start();
  // Nobody answers, so this ends when the hello has used up its ten transmissions and no further
  // tick is armed.
  while (Tick()) {
  }
  ASSERT_TRUE(q->Status().TimedOut);
  ASSERT_TRUE(line->open);  // open until Stop
  line->ForgetWrites();
  line->Arrive(frame);
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(line->writes.empty());
  EXPECT_FALSE(line->armed);
}

// A handler that pumps events lets the port report more characters and the
// trigger fire while its frame is being handled. Neither may run inside it:
// the characters are read once the frame is done, the tick waits for the
// next trigger.
TEST_F(LinkTest, ReportsAndTicksWhileAFrameIsHandledWaitForIt) {
  for (bool reported : {false, true}) {
    const std::string name = reported ? "first frame reported" : "first frame in the tick";
    auto l = std::make_shared<FakeLine>();
    TPacketQueue e(nullptr, l->MakePort());
    e.Start();
    l->Tick(clock);
    const std::string first = FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 9);
    const std::string second = FakeLine::ReplyRecord(ptTimeReply, 1773482400u, 10);
    std::vector<uint8_t> handled;
    bool inside = false;
    int nested = 0;
    // The inside flag turns any nested call into a failure: if the second frame were handled while
    // the first still is, the flag would be found set on entry.
    e.OnDataPacketReceived = [&](TObject*, uint8_t type, void*) {
      EXPECT_FALSE(inside) << name;
      inside = true;
      handled.push_back(type);
      if (type == ptStatusReply) {
        const size_t writes = l->writes.size();
        const uint16_t sentCount = e.Status().SentCount;
        l->Arrive(second);
        // 300 ms is past the 250 ms resend interval. An unguarded tick would therefore send the
        // head packet again, and SentCount and the number of writes would give it away.
        clock.Advance(300);  // the head packet is due again
        const bool ticked = l->FireTrigger();
        nested = ticked ? 1 : 0;
        EXPECT_EQ(handled.size(), 1u) << name;
        EXPECT_EQ(l->writes.size(), writes) << name;  // no ack, no transmission yet
        EXPECT_EQ(e.Status().SentCount, sentCount) << name;
      }
      inside = false;
    };
    l->ForgetWrites();
    if (reported) {
      l->Arrive(first);
    } else {
      l->Inject(first);
      l->Tick(clock);
    }
    EXPECT_EQ(handled, (std::vector<uint8_t>{ptStatusReply, ptTimeReply})) << name;
    const std::string written = l->Written();
    // Searches the combined output, since other packets may be written around the
    // acknowledgements. What counts is that 9 comes before 10, the order of arrival.
    const size_t ack9 = written.find(BuildAckFrame(9)), ack10 = written.find(BuildAckFrame(10));
    ASSERT_NE(ack9, std::string::npos) << name;
    ASSERT_NE(ack10, std::string::npos) << name;
    EXPECT_LT(ack9, ack10) << name;
    // The trigger that fired inside was put off to the next tick, which runs.
    if (reported) {
      EXPECT_EQ(nested, 1) << name;
    }
    EXPECT_TRUE(l->armed) << name;
    EXPECT_TRUE(l->Tick(clock)) << name;
  }
}

// Characters reported while the tick's later steps run a handler (here the
// download progress of the first batch request) are read when the tick ends.
TEST_F(LinkTest, AReportDuringTheTickIsReadWhenTheTickEnds) {
  q->Start();
  Tick();
  q->GoDownload();
  // Progress can be reported more than once. The flag keeps the frame from being delivered a
  // second time, which would add an acknowledgement to the one expected.
  bool reportedInside = false;
  q->OnDownloadProgress = [&](int, int, float) {
    if (reportedInside) return;
    reportedInside = true;
    line->Arrive(FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 9));
    // Nothing may be read yet: the tick is still in the middle of its steps. The same two checks
    // after the tick show the opposite.
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(AcksWritten(9), 0);
  };
  Tick();
  ASSERT_TRUE(reportedInside);
  EXPECT_EQ(packets, std::vector<uint8_t>{ptStatusReply});
  EXPECT_EQ(AcksWritten(9), 1);
}

TEST_F(LinkTest, StopOrRestartInsideAReportedFrameEndsThatRead) {
  for (bool restart : {false, true}) {
    const std::string name = restart ? "restart" : "stop";
    auto l = std::make_shared<FakeLine>();
    TPacketQueue e(nullptr, l->MakePort());
    e.Start();
    l->Tick(clock);
    std::vector<uint8_t> handled;
    e.OnDataPacketReceived = [&](TObject*, uint8_t type, void*) {
      handled.push_back(type);
      // If a second frame did get through, it is recorded without another stop, so the comparison
      // below shows it plainly.
      if (handled.size() > 1) return;
      e.Stop();
      if (restart) e.Start();
    };
    l->ForgetWrites();
    // Both frames arrive in one piece, so the second is already waiting when the handler stops the
    // queue. It has to be dropped, not handed to the restarted session.
    l->Arrive(FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 9) +
              FakeLine::ReplyRecord(ptTimeReply, 1773482400u, 10));
    EXPECT_EQ(handled, std::vector<uint8_t>{ptStatusReply}) << name;
    EXPECT_EQ(e.Status().ReceiveID, 0) << name;  // the frame does not leak into a new session
    EXPECT_FALSE(e.Status().PacketReceived) << name;
    // After a restart the new greeting burst is among the writes, so the check looks for
    // acknowledgements and does not demand an empty line.
    for (const TFrame& f : l->TakeFrames())
      EXPECT_NE(f.kind, TFrameKind::fkAck) << name;  // neither frame acknowledged
    EXPECT_EQ(e.Status().CommsRunning, restart) << name;
    EXPECT_EQ(l->open, restart) << name;
    EXPECT_EQ(l->armed, restart) << name;
    if (restart) {
      EXPECT_EQ(e.Count(), 4) << name;
      EXPECT_TRUE(l->Tick(clock)) << name;
      EXPECT_EQ(handled.size(), 1u) << name;  // the second frame went with the old session
    }
  }
}

TEST_F(LinkTest, BuffersAreFlushedWhileAPacketHasBeenSent150TimesOrMore) {
  FakeLogger logger(line);
  q->Start();
  // Waits for the allowance of 300; with the ten that apply before contact, the packet would be
  // dropped long before its 150th transmission.
  ASSERT_TRUE(TickUntil([&] { return q->Status().RetryCount == 300; }));
  logger.silent = true;
  ASSERT_TRUE(TickUntil([&] { return q->Status().SentCount == 149; }));
  // The steps below follow the count through 150. The tick that makes the 150th transmission does
  // not flush yet, the next two ticks flush once each, and after the count has reached 151 a
  // further tick leaves the buffers alone.
  int flushes = line->flushIns;
  TickUntil([&] { return q->Status().SentCount == 150; });
  EXPECT_EQ(line->flushIns, flushes);  // the flush runs before the send of the tick
  Tick();
  EXPECT_EQ(line->flushIns, flushes + 1);
  Tick();
  EXPECT_EQ(line->flushIns, flushes + 2);
  TickUntil([&] { return q->Status().SentCount == 151; });
  flushes = line->flushIns;
  Tick();
  EXPECT_EQ(line->flushIns, flushes);
}

// ---------------------------------------------------------------------------
// Queue and polling

TEST_F(LinkTest, QueueHoldsAtMost100Packets) {
  // Start is not called, so nothing drains the queue. The three calls after the hundredth packet
  // use different ways of adding, and each is refused silently: Count stays at 100 and no error
  // comes back.
  for (int i = 0; i < 100; ++i)
    q->AddRequestPacket(ptGetStatus);
  EXPECT_EQ(q->Count(), 100);
  q->AddRequestPacket(ptGetTime);
  q->AddDataPacket(ptSetTime, std::string(4, '\0'));
  q->AddMyGoBeep();
  EXPECT_EQ(q->Count(), 100);
  q->Clear();
  EXPECT_EQ(q->Count(), 0);
}

TEST_F(LinkTest, IdlePollingOnThe31stTick) {
  FakeLogger logger(line);
  q->Start();
  ASSERT_TRUE(TickUntil([&] { return q->Active(); }));
  std::vector<int> resets;
  for (int tick = 1; tick <= 200; ++tick) {
    // Read before the tick, because the polling tick itself adds two packets and the queue would
    // no longer look empty.
    const bool wasEmpty = q->Count() == 0;
    Tick();
    // A counter back at 0 marks the tick that queued a poll.
    if (q->Status().StatusTickCount == 0) {
      // The first poll waited for the setup to finish; later ones find the
      // queue already empty.
      if (!resets.empty()) {
        EXPECT_TRUE(wasEmpty);
      }
      resets.push_back(tick);
      EXPECT_EQ(q->Count(), 2);  // status and time, behind nothing
    }
  }
  // Three polls give at least two distances to measure; 200 ticks leave room for about six.
  ASSERT_GE(resets.size(), 3u);
  for (size_t i = 1; i < resets.size(); ++i)
    EXPECT_EQ(resets[i] - resets[i - 1], 31);
  int status = 0, time = 0;
  for (const TFrame& f : logger.received) {
    status += f.type == ptGetStatus;
    time += f.type == ptGetTime;
  }
  // Start queues one status request of its own, so three polls bring the number to four, while the
  // time is asked for by the polls alone.
  EXPECT_GE(status, 4);
  EXPECT_GE(time, 3);
}

// The index is the size of the logger's list noted before an action, so the result holds what the
// action caused and leaves out the history.
std::vector<int> TypesAfter(const std::vector<TFrame>& frames, size_t from) {
  std::vector<int> out;
  for (size_t i = from; i < frames.size(); ++i)
    out.push_back(frames[i].type);
  return out;
}

TEST_F(LinkTest, RealtimeAlternatesStatusAndTimeWithLastReading) {
  FakeLogger logger(line);
  q->Start();
  // Also waits for an empty queue, so that no setup request can mix with the polling pattern.
  ASSERT_TRUE(TickUntil([&] { return q->Active() && q->Count() == 0; }));
  q->GoRealtime();
  EXPECT_EQ(modeStatus.back(), "Realtime/Monitoring Mode");
  const size_t from = logger.received.size();
  // Nine frames are three full rounds of status, time and last reading, enough to show that the
  // order repeats.
  TickUntil([&] { return logger.received.size() >= from + 9; });
  EXPECT_EQ(TypesAfter(logger.received, from),
            (std::vector<int>{73, 52, 85, 73, 52, 85, 73, 52, 85}));
  q->GoIdle();
  EXPECT_EQ(modeStatus.back(), "Idle ...");
}

TEST_F(LinkTest, StartKeepsTheMode) {
  FakeLogger logger(line);
  q->Start();
  ASSERT_TRUE(TickUntil([&] { return q->Active() && q->Count() == 0; }));
  q->GoRealtime();
  Ticks(20);
  q->Stop();
  EXPECT_FALSE(line->open);
  q->Start();
  EXPECT_EQ(q->Mode(), pmRealtime);
  EXPECT_FALSE(q->Active());
  // Noted after Start, which leaves the greeting burst out of the list.
  const size_t from = logger.received.size();
  Ticks(300);
  const std::vector<int> types = TypesAfter(logger.received, from);
  ASSERT_GE(types.size(), 10u);
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 4), (std::vector<int>{1, 71, 73, 101}));
  // Polling goes on where it left off: last reading, or status and time.
  std::vector<int> polls(types.begin() + 4, types.begin() + 7);
  // Stop may have come at either point of the alternation. If the last reading is due first the
  // three arrive as 85, 73, 52, and moving the first to the end gives the order compared below.
  if (polls[0] == ptGetLastReading) std::rotate(polls.begin(), polls.begin() + 1, polls.end());
  EXPECT_EQ(polls, (std::vector<int>{73, 52, 85}));
  // In realtime mode the setup is not read again after a restart, which is why Active stays false
  // although the logger answers.
  EXPECT_EQ(std::count(types.begin(), types.end(), ptGetSetupType), 0);
  EXPECT_FALSE(q->Active());
}

// The values given are not sent blindly: the checksum is worked out again and the sampling
// interval of 99 gives way to the normal one for the period, which is 3 for 1800 s.
TEST_F(LinkTest, SendTotalSetupWritesTheSetupThenReadsItAgain) {
  FakeLogger logger(line);
  q->Start();
  ASSERT_TRUE(TickUntil([&] { return q->Active() && q->Count() == 0; }));
  TOTAL_SETUP_TYPE ts{};
  ts.params.total_watts = 1;
  ts.params.checksum = 0x55;  // stale: recomputed
  StringToFixedChars("New survey", ts.survey_name);
  StringToFixedChars("Setup A", ts.setup_name);
  ts.schedule.period = 1800;
  ts.schedule.sample_int = 99;  // replaced by the normal interval
  ts.scale_factor_ct = 1.5;
  ts.scale_factor_volts = 2.0;
  ts.start_log = GO_AFTER_RESET;
  q->SendTotalSetup(ts);
  // Sending the setup withdraws Active until everything has been read back. The wait below
  // therefore covers both halves, nine packets out and nine for the reading.
  EXPECT_FALSE(q->Active());
  const size_t from = logger.received.size();
  ASSERT_TRUE(TickUntil([&] { return q->Active(); }));
  const std::vector<int> types = TypesAfter(logger.received, from);
  EXPECT_EQ(types, (std::vector<int>{63, 96, 93, 60, 99, 107, 110, 50, 101,     // the setup
                                     64, 95, 92, 61, 98, 58, 108, 111, 101}));  // read back
  const auto& f = logger.received;
  EXPECT_EQ(f[from].payload.size(), 33u);
  // The sum over the whole payload, checksum byte included, has to be zero; the stale 0x55 would
  // not give that.
  EXPECT_EQ(PacketChecksum(f[from].payload), 0);
  EXPECT_EQ(f[from + 1].payload.size(), 80u);
  EXPECT_EQ(FixedCharsToString(f[from + 2].payload.data(), 80), "New survey");
  const auto sched = RecordFromBytes<SCHEDULE_TYPE>(f[from + 3].payload);
  EXPECT_EQ(V(sched.sample_int), 3u);
  EXPECT_EQ(PacketChecksum(f[from + 3].payload), 0);
  EXPECT_EQ(f[from + 4].payload.size(), 52u);
  EXPECT_EQ(RecordFromBytes<double>(f[from + 5].payload), 1.5);
  EXPECT_EQ(RecordFromBytes<double>(f[from + 6].payload), 2.0);
  EXPECT_EQ(f[from + 7].payload, std::string("\x01\x00", 2));
  EXPECT_EQ(f[from + 8].payload, std::string("\x00\x00\x96\x00\x96\x00", 6));
}

TEST_F(LinkTest, SetLoggerTimeSendsTheLoggerTime) {
  q->Start();
  // Removes the packets of Start, so that the time command is the first to go out. ForgetWrites
  // does the same for the greeting burst already written.
  q->Clear();
  q->SetLoggerTime(rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0));
  line->ForgetWrites();
  Tick();
  const auto frames = DataSent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, ptSetTime);
  EXPECT_EQ(frames[0].payload, RecordBytes(uint32_t{1773482400}));
}

// ---------------------------------------------------------------------------
// Download transfer

class DownloadTest : public LinkTest {
 protected:
  // Belongs to the derived class, so it is built after the base fixture, when line already exists.
  FakeLogger logger{line};

  // A failed ASSERT leaves this helper alone, not the test that called it; such a test runs on
  // against a link that is not ready.
  void Connect() {
    q->Start();
    ASSERT_TRUE(TickUntil([&] { return q->Active() && q->Count() == 0; }));
  }
  // Schedules the PC sent since frame index `from`.
  std::vector<SCHEDULE_TYPE> SchedulesSent(size_t from = 0) {
    std::vector<SCHEDULE_TYPE> out;
    for (size_t i = from; i < logger.received.size(); ++i) {
      const TFrame& f = logger.received[i];
      if (f.type != ptSetSchedule) continue;
      // Checked for every schedule found, whichever test asks: 13 bytes with the checksum
      // included, adding up to zero.
      EXPECT_EQ(f.payload.size(), 13u);
      EXPECT_EQ(PacketChecksum(f.payload), 0);
      out.push_back(RecordFromBytes<SCHEDULE_TYPE>(f.payload));
    }
    return out;
  }
  std::vector<GET_LOG_DATA_TYPE> LogDataRequests(size_t from = 0) {
    std::vector<GET_LOG_DATA_TYPE> out;
    for (size_t i = from; i < logger.received.size(); ++i)
      if (logger.received[i].type == ptGetLogData)
        out.push_back(RecordFromBytes<GET_LOG_DATA_TYPE>(logger.received[i].payload));
    return out;
  }
  bool Finished() {
    // Looks for either text anywhere in packetStatus, so it stays true once a download has ended.
    // A second download in the same test would need the list cleared first.
    return Has(packetStatus, "Download Complete!") || Has(packetStatus, "Download Failed!");
  }
};

// Records come in batches of up to ten, so 25 take three requests: 10, 10 and 5. The first alone
// sets init_read; the others carry on from where the logger stands.
TEST_F(DownloadTest, TwentyFiveRecordsInThreeBatches) {
  for (int i = 0; i < 25; ++i) {
    if (i == 12)
      logger.AddTimeStampRecord(1000, 2000);
    else
      logger.AddReadingRecord(1773480000 + 900 * i, 100.0f + i, 230.0f);
  }
  Connect();
  ASSERT_EQ(V(q->LatestPacket().LoggerStatus.data_count), 25);
  const size_t from = logger.received.size();
  q->GoDownload();
  EXPECT_EQ(q->Mode(), pmDownload);
  EXPECT_TRUE(q->Status().InitDownload);
  EXPECT_EQ(modeStatus.back(), "Download Data Mode");
  // The empty queue matters as well as the final text: the schedule that restores the sampling is
  // sent after the transfer.
  ASSERT_TRUE(TickUntil([&] { return Finished() && q->Count() == 0; }));
  EXPECT_TRUE(Has(packetStatus, "Download Complete!"));

  const auto requests = LogDataRequests(from);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(V(requests[0].init_read), 1);
  EXPECT_EQ(V(requests[1].init_read), 0);
  EXPECT_EQ(V(requests[2].init_read), 0);
  for (const auto& r : requests)
    EXPECT_EQ(V(r.max_items), 10);

  ASSERT_EQ(readings.size(), 24u);
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(V(readings[0].time_tag), 1773480000u);
  // Record 12 is a time stamp and goes to stamps, so the last of the 24 readings is record 24 with
  // 100 + 24 = 124.
  EXPECT_EQ(V(readings[23].total_watts), 124.0f);
  EXPECT_EQ(V(stamps[0].on_time), 2000u);
  EXPECT_EQ(completes, 1);
  for (TObject* s : senders)
    EXPECT_EQ(s, &owner);

  // 0 of 25 at the start, every count once or repeated, 100 at the end.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().frames, 0);
  EXPECT_EQ(progress.front().total, 25);
  EXPECT_EQ(progress.front().pct, 0.0f);
  std::vector<int> counts;
  for (const auto& p : progress) {
    EXPECT_EQ(p.total, 25);
    // A count may be reported several times in a row and is kept once here. The list then has to
    // run from 0 to 25 without a gap, so a record that was missed or counted twice shows up.
    if (counts.empty() || counts.back() != p.frames) counts.push_back(p.frames);
    // The closing event is checked separately below. For the others the share follows from the
    // count, for example 5 of 25 is 20.
    if (&p != &progress.back()) {
      EXPECT_FLOAT_EQ(p.pct, p.frames * 100.0f / 25);
    }
  }
  std::vector<int> expected;
  for (int i = 0; i <= 25; ++i)
    expected.push_back(i);
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(progress.back().frames, 25);
  EXPECT_EQ(progress.back().pct, 100.0f);

  // Sampling slowed for the transfer (900 s period: 30 s), then restored.
  const auto schedules = SchedulesSent(from);
  ASSERT_EQ(schedules.size(), 2u);
  EXPECT_EQ(V(schedules[0].sample_int), 30u);
  EXPECT_EQ(V(schedules[1].sample_int), 3u);
  EXPECT_EQ(V(schedules[1].period), 900u);
  EXPECT_EQ(q->Mode(), pmIdle);
  EXPECT_EQ(modeStatus.back(), "Idle ...");
  EXPECT_FALSE(q->Status().InSlowSchedule);
  EXPECT_EQ(packetStatus.back(), "Download Complete!");
}

// A logger answering as fast as the line allows: every record is
// acknowledged as it arrives, so the next one follows without waiting for a
// tick, and the transfer takes fewer ticks than it has records.
TEST_F(DownloadTest, RecordsAreAcknowledgedAsTheyArrive) {
  logger.atOnce = true;
  for (int i = 0; i < 25; ++i)
    logger.AddReadingRecord(1773480000 + 900 * i, 100.0f + i, 230.0f);
  Connect();
  const size_t from = logger.received.size();
  q->GoDownload();
  int ticks = 0;
  while (!(Finished() && q->Count() == 0) && ticks < 3000) {
    ASSERT_TRUE(Tick());
    ++ticks;
  }
  EXPECT_TRUE(Has(packetStatus, "Download Complete!"));
  ASSERT_EQ(readings.size(), 25u);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(V(readings[i].total_watts), 100.0f + i);
  EXPECT_EQ(LogDataRequests(from).size(), 3u);
  // If an acknowledgement had to wait for a tick, the 25 records alone would take at least as many
  // ticks.
  EXPECT_LT(ticks, 25);
  EXPECT_TRUE(logger.Idle());  // every frame it sent was acknowledged
}

TEST_F(DownloadTest, SlowingAndRestoringTheSampling) {
  // The slowed values fit a tenth of the period held between 2 and 30 s: 300 gives 30, 15 gives
  // 1.5 and so 2, 900 gives 90 and so 30. With 60 the tenth is 6, which the logger already has, so
  // nothing is sent. The restored value is the normal interval for the period, not the one found
  // before the download: 60 s sampling every 6 ends at 3.
  const struct {
    const char* name;
    uint32_t period, sampleInt;
    bool pause;
    uint32_t slowed;  // 0: no schedule sent at the start
    uint32_t restored;
  } cases[] = {
      {"900 s period sampling every 3 s", 900, 3, false, 30, 3},
      {"60 s sampling every 6 s is slow enough", 60, 6, false, 0, 3},
      {"15 s period: at least 2 s", 15, 1, false, 2, 3},
      {"300 s period: a tenth", 300, 3, false, 30, 3},
      {"paused during download", 900, 3, true, 32767, 3},
      {"already slower than the slowed interval", 900, 60, false, 0, 3},
  };
  for (const auto& c : cases) {
    auto l = std::make_shared<FakeLine>();
    FakeLogger lg(l);
    lg.schedule.period = c.period;
    lg.schedule.sample_int = c.sampleInt;
    lg.AddReadingRecord(1, 1, 1);
    TPacketQueue e(nullptr, l->MakePort());
    std::vector<std::string> status;
    e.OnPacketStatus = [&](TObject*, const std::string& s) { status.push_back(s); };
    e.Start();
    // Download as soon as the setup is in, before the left-slowed check on
    // connecting could change the interval.
    for (int i = 0; i < 3000 && !e.Active(); ++i)
      l->Tick(clock);
    ASSERT_TRUE(e.Active()) << c.name;
    const size_t from = lg.received.size();
    e.SetPauseDuringDownload(c.pause);
    e.GoDownload();
    for (int i = 0; i < 3000 && !(Has(status, "Download Complete!") && e.Count() == 0); ++i)
      l->Tick(clock);
    ASSERT_TRUE(Has(status, "Download Complete!")) << c.name;

    std::vector<uint32_t> sent;
    size_t firstRequest = 0;
    for (size_t i = from; i < lg.received.size(); ++i) {
      const TFrame& f = lg.received[i];
      // One more than the number of schedules sent before the first data request, so that 0 can
      // mean that none was seen yet. The value 2 says that the slowing went ahead of the request,
      // 1 that there was none.
      if (f.type == ptGetLogData && firstRequest == 0) firstRequest = sent.size() + 1;
      if (f.type == ptSetSchedule) {
        const auto s = RecordFromBytes<SCHEDULE_TYPE>(f.payload);
        EXPECT_EQ(V(s.period), c.period) << c.name;
        EXPECT_EQ(PacketChecksum(f.payload), 0) << c.name;
        sent.push_back(s.sample_int);
      }
    }
    std::vector<uint32_t> expected;
    if (c.slowed) expected.push_back(c.slowed);
    expected.push_back(c.restored);
    ASSERT_GE(sent.size(), expected.size()) << c.name;
    sent.resize(expected.size());  // a later left-slowed check may follow
    EXPECT_EQ(sent, expected) << c.name;
    EXPECT_EQ(firstRequest, c.slowed ? 2u : 1u) << c.name;  // slowed before the first request
  }
}

// The table fits this rule: below 60 s, the smallest of 2, 3, 5, 7 and 11 that divides the period,
// or 2 if none does; from 60 s on, 3. So 35 gives 5, 49 gives 7, 13 falls back to 2, and 77 gives
// 3 although 7 divides it.
TEST_F(DownloadTest, CalcSampleIntTable) {
  const std::pair<int, int> table[] = {
      {0, 2},  {1, 2},  {2, 2},   {30, 2},    {58, 2}, {59, 2}, {9, 3},  {15, 3},
      {21, 3}, {57, 3}, {25, 5},  {35, 5},    {55, 5}, {7, 7},  {49, 7}, {11, 11},
      {60, 3}, {61, 3}, {900, 3}, {86400, 3}, {13, 2}, {77, 3},
  };
  for (auto [period, expected] : table)
    EXPECT_EQ(TPacketQueue::CalcSampleInt(period), expected) << period;
}

TEST_F(DownloadTest, ALoggerLeftSlowedIsRestoredOnConnecting) {
  // An interval is put right when it is one that a download leaves behind: 30 for a 900 s period,
  // 6 for 60 s, or 32767 from a paused transfer. An interval of 20 at 900 s matches none of these
  // and is taken as somebody's choice.
  const struct {
    uint32_t period, sampleInt;
    uint32_t restoredFrom;  // 0: left alone
  } cases[] = {
      {900, 30, 30}, {900, 20, 0}, {900, 32767, 32767}, {60, 6, 6},
      {900, 3, 0},   {0, 30, 0},   {15, 2, 0},  // the slowed interval is the normal one
  };
  for (const auto& c : cases) {
    auto l = std::make_shared<FakeLine>();
    FakeLogger lg(l);
    lg.schedule.period = c.period;
    lg.schedule.sample_int = c.sampleInt;
    TPacketQueue e(nullptr, l->MakePort());
    e.Start();
    for (int i = 0; i < 3000 && !(e.Active() && e.Count() == 0 && e.Status().CheckedSampling); ++i)
      l->Tick(clock);
    ASSERT_TRUE(e.Status().CheckedSampling) << c.period << "/" << c.sampleInt;
    // The check may just have queued the schedule; these ticks let it reach the logger before the
    // frames are counted.
    for (int i = 0; i < 20; ++i)
      l->Tick(clock);
    EXPECT_EQ(e.Status().SamplingRestoredFrom, c.restoredFrom) << c.period << "/" << c.sampleInt;
    int schedulesSent = 0;
    for (const TFrame& f : lg.received) {
      if (f.type != ptSetSchedule) continue;
      ++schedulesSent;
      EXPECT_EQ(V(RecordFromBytes<SCHEDULE_TYPE>(f.payload).sample_int),
                static_cast<uint32_t>(TPacketQueue::CalcSampleInt(c.period)));
    }
    EXPECT_EQ(schedulesSent, c.restoredFrom ? 1 : 0) << c.period << "/" << c.sampleInt;
    if (c.restoredFrom) {
      const uint32_t normal = static_cast<uint32_t>(TPacketQueue::CalcSampleInt(c.period));
      // Three places have to agree after the restore: the latest schedule record, the total setup
      // and the logger itself. A program that shows the setup would otherwise still show the
      // slowed interval.
      EXPECT_EQ(V(e.LatestPacket().Schedule.sample_int), normal);
      EXPECT_EQ(V(e.TotalSetup().schedule.sample_int), normal);
      EXPECT_EQ(V(lg.schedule.sample_int), normal);
    }
  }
}

// The share is worked out from the reported total, so 0 would divide by zero and -3 would give
// negative values. Records that arrive regardless must be delivered, and the progress must stay a
// finite number from 0 to 100.
TEST_F(DownloadTest, ZeroRecordsReportedWhileRecordsArrive) {
  for (int32_t reported : {0, -3}) {
    auto l = std::make_shared<FakeLine>();
    FakeLogger lg(l);
    for (int i = 0; i < 12; ++i)
      lg.AddReadingRecord(i + 1, 1, 1);
    lg.reportedCount = reported;
    TPacketQueue e(nullptr, l->MakePort());
    std::vector<std::string> status;
    std::vector<float> pcts;
    int records = 0;
    e.OnPacketStatus = [&](TObject*, const std::string& s) { status.push_back(s); };
    e.OnDownloadProgress = [&](int, int, float p) { pcts.push_back(p); };
    e.OnReadingReceived = [&](TObject*, FULL_VAL_TYPE&) { ++records; };
    e.Start();
    for (int i = 0; i < 3000 && !(e.Active() && e.Count() == 0); ++i)
      l->Tick(clock);
    e.GoDownload();
    for (int i = 0; i < 3000 && !Has(status, "Download Complete!"); ++i)
      l->Tick(clock);
    EXPECT_TRUE(Has(status, "Download Complete!")) << reported;
    EXPECT_EQ(records, 12);
    ASSERT_FALSE(pcts.empty());
    for (float p : pcts) {
      EXPECT_TRUE(std::isfinite(p));
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 100.0f);
    }
    EXPECT_EQ(pcts.back(), 100.0f);
    // The odd count is kept as the logger gave it; it is the share alone that is kept within
    // bounds.
    EXPECT_EQ(e.Status().TotalFrames, reported);
  }
}

TEST_F(DownloadTest, LoggerFailureKeepsPartialData) {
  for (int i = 0; i < 3; ++i)
    logger.AddReadingRecord(i + 1, 1, 1);
  logger.failDownload = true;
  Connect();
  q->GoDownload();
  ASSERT_TRUE(TickUntil([&] { return Finished(); }));
  // True because the logger ended the transfer itself, after three records had been delivered.
  // OnDownloadComplete must not fire as well.
  EXPECT_EQ(failures, std::vector<bool>{true});
  EXPECT_EQ(completes, 0);
  EXPECT_EQ(readings.size(), 3u);
  EXPECT_EQ(packetStatus.back(), "Download Failed!");
  EXPECT_EQ(q->Mode(), pmIdle);
  // The failure reply itself is reported after the failure was handled.
  EXPECT_EQ(packets.back(), ptLogDataFailed);
}

// The tick is the boundary for a handler's exception: the engine's own steps
// after the handler (the acknowledgement, the sampling restore, the idle mode,
// the reply's event, re-arming) still happen, and the failure is reported once
// the tick is done.
TEST_F(DownloadTest, AThrowingCompletionHandlerStillAcknowledgesRestoresAndReports) {
  for (int i = 0; i < 3; ++i)
    logger.AddReadingRecord(i + 1, 1, 1);
  Connect();
  std::vector<std::string> failed;
  // Holds how many reply events had fired when the failure was reported; equal to the final
  // number, it shows that the report came after them.
  int packetsAtFailure = -1;
  q->OnTickFailed = [&](TObject* sender, const std::string& message) {
    EXPECT_EQ(sender, q.get());
    failed.push_back(message);
    packetsAtFailure = static_cast<int>(packets.size());
  };
  q->OnDownloadComplete = [](TObject*) { throw Exception("The survey cannot take these records"); };
  const size_t from = logger.received.size();
  q->GoDownload();
  ASSERT_TRUE(TickUntil([&] { return !failed.empty(); }));
  EXPECT_EQ(failed, std::vector<std::string>{"The survey cannot take these records"});
  // The end-of-data reply's event fired before the report, inside the tick.
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back(), ptLogDataEnd);
  EXPECT_EQ(packetsAtFailure, static_cast<int>(packets.size()));
  EXPECT_EQ(q->Mode(), pmIdle);
  EXPECT_EQ(packetStatus.back(), "Download Complete!");
  EXPECT_TRUE(line->armed);
  // Acknowledged: the logger does not send the end-of-data reply again, and
  // the restored sampling reaches it.
  const size_t endReplies = std::count(packets.begin(), packets.end(), ptLogDataEnd);
  ASSERT_TRUE(TickUntil([&] { return q->Count() == 0; }));
  // Gives the logger ample time to send the reply again if its acknowledgement had been lost in
  // the exception.
  Ticks(50);
  EXPECT_EQ(static_cast<size_t>(std::count(packets.begin(), packets.end(), ptLogDataEnd)),
            endReplies);
  const auto schedules = SchedulesSent(from);
  ASSERT_FALSE(schedules.empty());
  EXPECT_EQ(V(schedules.back().sample_int), 3u);
  EXPECT_EQ(V(logger.schedule.sample_int), 3u);
  // The handler threw once, and the ticks since then must not report the same failure again.
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_FALSE(q->Status().TimedOut);
}

// Any handler of the tick: the frame is acknowledged and handled once, the
// tick keeps running, and the first failure of a tick is the one reported.
TEST_F(LinkTest, AThrowingReplyHandlerStillAcknowledgesTheFrame) {
  q->Start();
  Tick();
  std::vector<std::string> failed;
  q->OnTickFailed = [&](TObject*, const std::string& m) { failed.push_back(m); };
  int events = 0;
  q->OnDataPacketReceived = [&](TObject*, uint8_t, void*) {
    ++events;
    throw std::runtime_error("no room for the reply");
  };
  // Gives the tick a second source of exceptions; its text must not appear in the report.
  q->OnPacketStatus = [](TObject*, const std::string&) { throw std::runtime_error("second"); };
  GET_STATUS_TYPE st{};
  line->Inject(FakeLine::ReplyRecord(ptStatusReply, st, 9));
  line->Inject(FakeLine::ReplyRecord(ptStatusReply, st, 10));
  EXPECT_TRUE(Tick());
  EXPECT_EQ(events, 2);
  EXPECT_EQ(AcksWritten(9), 1);
  EXPECT_EQ(AcksWritten(10), 1);
  // Both frames threw within one tick, yet there is one report, and it carries the text of the
  // first exception.
  EXPECT_EQ(failed, std::vector<std::string>{"no room for the reply"});
  EXPECT_TRUE(line->armed);
  EXPECT_TRUE(q->Status().CommsRunning);
  // A repeat of a handled frame is only acknowledged again.
  line->Inject(FakeLine::ReplyRecord(ptStatusReply, st, 10));
  EXPECT_TRUE(Tick());
  EXPECT_EQ(events, 2);
  EXPECT_EQ(AcksWritten(10), 2);
  EXPECT_EQ(failed.size(), 1u);
}

// Characters the port reports between ticks are read inside the same
// boundary: the frame is acknowledged, the failure reported, and nothing
// reaches the port's event.
TEST_F(LinkTest, AThrowingHandlerOfArrivedCharactersStillAcknowledgesTheFrame) {
  q->Start();
  Tick();
  std::vector<std::string> failed;
  q->OnTickFailed = [&](TObject*, const std::string& m) { failed.push_back(m); };
  q->OnDataPacketReceived = [](TObject*, uint8_t, void*) { throw Exception("no room"); };
  // Arrive stands for the event of the port, so an exception that escaped here would end up in the
  // port's own code.
  EXPECT_NO_THROW(line->Arrive(FakeLine::ReplyRecord(ptStatusReply, GET_STATUS_TYPE{}, 9)));
  EXPECT_EQ(AcksWritten(9), 1);
  EXPECT_EQ(failed, std::vector<std::string>{"no room"});
  EXPECT_TRUE(Tick());
  EXPECT_TRUE(q->Status().CommsRunning);
  // The tick in between must not bring up the failure of the earlier read a second time.
  EXPECT_EQ(failed.size(), 1u);
}

// Outside the tick the engine's caller hears the exception itself.
TEST_F(DownloadTest, AThrowingHandlerOutsideTheTickReachesTheCaller) {
  Connect();
  bool reported = false;
  q->OnTickFailed = [&](TObject*, const std::string&) { reported = true; };
  q->OnDownloadFailed = [](TObject*, bool) { throw Exception("cannot"); };
  q->GoDownload();
  // Called directly by the test, with no tick around it, so there is a caller who can catch the
  // exception; OnTickFailed is left out.
  EXPECT_THROW(q->AbandonDownload(), Exception);
  EXPECT_FALSE(reported);
}

// The flag is false although five or more records had been delivered: it tells how the download
// ended, not whether any data came.
TEST_F(DownloadTest, AbandonEndsAsFailedWithoutPartialData) {
  for (int i = 0; i < 30; ++i)
    logger.AddReadingRecord(i + 1, 1, 1);
  Connect();
  q->GoDownload();
  ASSERT_TRUE(TickUntil([&] { return readings.size() >= 5; }));
  q->AbandonDownload();
  EXPECT_EQ(failures, std::vector<bool>{false});
  EXPECT_EQ(packetStatus.back(), "Download Failed!");
  EXPECT_EQ(q->Mode(), pmIdle);
  // Cleared at once, while the schedule that restores the sampling is still waiting in the queue.
  EXPECT_FALSE(q->Status().InSlowSchedule);
  // The restore goes out once the request in flight is done.
  const size_t from = logger.received.size();
  TickUntil([&] { return !SchedulesSent(from).empty(); });
  ASSERT_EQ(SchedulesSent(from).size(), 1u);
  EXPECT_EQ(V(SchedulesSent(from)[0].sample_int), 3u);
}

// The second call shows its message and changes nothing: no second start event, and the first
// download stays in its opening state.
TEST_F(DownloadTest, GoDownloadTwiceShowsAlreadyDownloading) {
  Connect();
  int starts = 0;
  q->OnDownloadStart = [&](TObject* s) {
    EXPECT_EQ(s, &owner);
    ++starts;
  };
  q->GoDownload();
  q->GoDownload();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Already Downloading!"});
  EXPECT_EQ(q->Mode(), pmDownload);
  EXPECT_TRUE(q->Status().InitDownload);
}

// OnDownloadStart runs before the queue changes anything, so a handler can refuse by throwing. The
// exception reaches the caller, and the mode, its status text and the sampling stay as they were.
TEST_F(DownloadTest, ARefusedDownloadStartsNoTransfer) {
  logger.AddReadingRecord(1, 1, 1);
  Connect();
  q->GoRealtime();
  modeStatus.clear();
  q->OnDownloadStart = [](TObject*) { throw Exception("The period does not divide a day"); };
  EXPECT_THROW(q->GoDownload(), Exception);
  EXPECT_EQ(q->Mode(), pmRealtime);
  EXPECT_FALSE(q->Status().InitDownload);
  EXPECT_TRUE(modeStatus.empty());
  const size_t from = logger.received.size();
  // Long enough for a request or a slowed schedule to go out, had one been queued before the
  // handler threw.
  Ticks(100);
  EXPECT_TRUE(LogDataRequests(from).empty());
  EXPECT_TRUE(SchedulesSent(from).empty());
  EXPECT_TRUE(readings.empty());
}

// When the record count is a multiple of the batch size, the last request
// asks past the end and the logger answers with the end-of-data reply alone.
// That reply must complete the request, or it would be sent until the link
// gives up and the sampling restore behind it would never go out.
class EndOfDataAloneTest : public DownloadTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndOfDataAloneTest, CompletesTheRequestAndTheSamplingIsRestored) {
  const int records = GetParam();
  {
    for (int i = 0; i < records; ++i)
      logger.AddReadingRecord(1773480000 + 900 * i, 100.0f + i, 230.0f);
    Connect();
    const size_t from = logger.received.size();
    q->GoDownload();
    // Waiting for the empty queue is the heart of the test: a last request left incomplete would
    // stay at the head and hold up the schedule behind it.
    ASSERT_TRUE(TickUntil([&] { return Finished() && q->Count() == 0; }));
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(static_cast<int>(readings.size()), records);
    EXPECT_EQ(progress.back().pct, 100.0f);
    // One request more than there are full batches: 0 records take 1, 10 take 2 and 20 take 3, the
    // last one bringing no record.
    EXPECT_EQ(LogDataRequests(from).size(), static_cast<size_t>(records / 10 + 1));
    EXPECT_FALSE(q->Status().AwaitingResponse);
    const auto schedules = SchedulesSent(from);
    ASSERT_FALSE(schedules.empty());
    EXPECT_EQ(V(schedules.back().sample_int), 3u);  // restored after the transfer
    EXPECT_EQ(q->Mode(), pmIdle);
    EXPECT_FALSE(q->Status().TimedOut);
  }
}

// All three are multiples of the batch size of ten. With 0 the very first request is the one that
// finds no data, and the download must still complete at 100 percent.
INSTANTIATE_TEST_SUITE_P(RecordCounts, EndOfDataAloneTest, ::testing::Values(0, 10, 20));

}  // namespace
