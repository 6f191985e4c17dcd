// The logger object's configuration: its initial values, the decode of the
// logger's setup, the period parts, the storage estimate, and sending a
// configuration to the logger and reading it back.

#include <cstddef>
#include <cstring>

#include "LoggerFixture.h"

namespace {

// A name that fills its field: 80 characters, no NUL.
const std::string k80 = "Eighty characters exactly: " + std::string(53, 'x');

// ---------------------------------------------------------------------------
// A new object

TEST_F(LoggerTest, NewObjectHoldsTheInitialConfiguration) {
  // Half an hour, the same 1800 s that the schedule carries when an untouched TZ5000Config is
  // sent.
  EXPECT_EQ(logger->Period_H(), 0);
  EXPECT_EQ(logger->Period_M(), 30);
  EXPECT_EQ(logger->Period_S(), 0);
  EXPECT_EQ(logger->SetupName(), "Setup Name");
  EXPECT_EQ(logger->SurveyName(), "Survey Name");
  EXPECT_EQ(logger->P1Units(), "Pulses");
  EXPECT_EQ(logger->P2Units(), "Pulses");
  EXPECT_EQ(logger->IncludeCtVals(), kAllCtVals);
  EXPECT_EQ(logger->IncludeGeneralVals(), kAllGeneralVals);
  EXPECT_TRUE(logger->IncludeGeneralVals().Has(gvPF));
  EXPECT_EQ(logger->AmpsScale(), 1000.0);
  EXPECT_EQ(logger->VoltsScale(), 1.0);
  EXPECT_EQ(logger->P1Scale(), 1.0);
  EXPECT_EQ(logger->P2Offset(), 0.0);
  EXPECT_EQ(logger->PhaseType(), ptAutomatic);
  EXPECT_EQ(logger->SupplyType(), stThreePhase);
  EXPECT_FALSE(logger->WrapData());
  EXPECT_EQ(logger->DownloadScale(), 1.0);
  EXPECT_EQ(logger->ProfileName(), "");
  EXPECT_EQ(logger->ProfileFilename(), "");
  EXPECT_FALSE(logger->Active());
  EXPECT_EQ(q().ModelRequired(), 5000);
  // The queue belongs to the logger object, and the logger object to the owner it was given.
  EXPECT_EQ(q().Owner(), logger.get());
  EXPECT_EQ(logger->Owner(), &owner);
  EXPECT_FALSE(line->open);  // the port waits for StartComms
  EXPECT_EQ(Data().ColCount(), 0);
}

// Text that is too long is cut without an error: names to 80 characters, units to 10. A text that
// fills its field exactly comes back whole.
TEST_F(LoggerTest, WritesCutTextsToTheirFields) {
  logger->SetSurveyName(std::string(90, 's'));
  logger->SetSetupName(k80 + "tail");
  logger->SetP1Units("kilowatthrs");  // 11 characters
  logger->SetP2Units("m3");
  EXPECT_EQ(logger->SurveyName(), std::string(80, 's'));
  EXPECT_EQ(logger->SetupName(), k80);
  EXPECT_EQ(logger->P1Units(), "kilowatthr");
  EXPECT_EQ(logger->P2Units(), "m3");
  TZ5000Config c;
  // The same limit holds when the text comes in through a whole configuration instead of a setter.
  c.SurveyName = std::string(200, 'x');
  logger->SetConfig(c);
  EXPECT_EQ(logger->SurveyName().size(), 80u);
}

// SetLogData takes over the new object and returns the previous one, which then belongs to the
// caller. The addresses are noted before the move so that the objects can be told apart
// afterwards.
TEST_F(LoggerTest, LogDataCanBeReplacedAndTheOldOneIsHandedBack) {
  TLogData* before = &logger->LogData();
  auto replacement = std::make_unique<TLogData>();
  TLogData* r = replacement.get();
  std::unique_ptr<TLogData> old = logger->SetLogData(std::move(replacement));
  EXPECT_EQ(old.get(), before);
  EXPECT_EQ(&logger->LogData(), r);
  // LogData() returns a reference, so there has to be an object behind it; a null argument makes
  // the logger use another one.
  logger->SetLogData(nullptr);  // never left without logged data
  EXPECT_NE(&logger->LogData(), r);
}

TEST_F(LoggerTest, DestroyingTheObjectClosesThePort) {
  Connect();
  EXPECT_TRUE(line->open);
  // The line object outlives the logger, so its state can still be read after the reset.
  logger.reset();
  EXPECT_FALSE(line->open);
  EXPECT_FALSE(line->armed);
}

// ---------------------------------------------------------------------------
// Decode

TEST_F(LoggerTest, DecodeBeforeAnySetupGivesTheZeroedMirror) {
  // Both values differ from the initial ones, so a decode that reset them would show.
  logger->SetDownloadScale(2.5);
  logger->SetProfileName("profile");
  logger->GetConfigFromPackets();
  const TZ5000Config& c = logger->Config();
  EXPECT_EQ(c.SetupName.Str(), "");
  EXPECT_EQ(c.SurveyName.Str(), "");
  EXPECT_EQ(c.P1Units.Str(), "");
  EXPECT_EQ(c.AmpsScale, 0.0);
  EXPECT_EQ(c.P1Scale, 0.0);
  EXPECT_EQ(c.VoltsScale, 0.0);
  // Zero seconds is the start of 1970 in the form a decoded period has, not a TDateTime of 0.
  EXPECT_EQ(c.PeriodLen, rtl::EncodeDate(1970, 1, 1));
  EXPECT_TRUE(c.IncludeCtVals.Empty());
  EXPECT_TRUE(c.IncludeGeneralVals.Empty());
  // A zero guess_phase word means ptPhasor, although a new object starts with ptAutomatic.
  EXPECT_EQ(c.PhaseType, ptPhasor);
  EXPECT_EQ(c.SupplyType, stThreePhase);
  EXPECT_FALSE(c.WrapData);
  // Not part of the configuration.
  EXPECT_EQ(logger->DownloadScale(), 2.5);
  EXPECT_EQ(logger->ProfileName(), "profile");
}

TEST_F(LoggerTest, DecodesEveryFieldOfTheSetup) {
  // The fake logger is filled before Connect, because connecting is what reads the setup.
  fake.setupName = "Plant room";
  fake.surveyName = k80;
  fake.ctScale = 2000.0;
  fake.voltsScale = 1.25;
  fake.pulse.scale[0] = 0.5;
  fake.pulse.scale[1] = 10.0;
  fake.pulse.offset[0] = 3.0;
  fake.pulse.offset[1] = -4.0;
  // Ten bytes are copied, the whole field: three letters and seven zeros. The second name uses all
  // ten, so the decode has to stop at the field's width and not at a zero.
  std::memcpy(fake.pulse.name[0], "kWh\0\0\0\0\0\0\0", 10);
  std::memcpy(fake.pulse.name[1], "litres1234", 10);  // all ten, no NUL
  fake.schedule.period = 5400;
  // Clears the words first, so that just the channels set below are recorded.
  fake.setup = SETUP_TYPE{};
  fake.setup.measurement = ONE_PHASE;
  fake.setup.guess_phase = 1;
  fake.setup.ct_amps = 1;
  fake.setup.ct_iwatts = 1;
  fake.setup.total_VA = 1;
  fake.setup.frequency = 1;
  fake.setup.pulses = 1;
  fake.setup.wraparound = 0;
  fake.status.wrapped = 1;  // the status reply, not the setup, decides wrapping
  Connect();
  logger->GetConfigFromPackets();
  const TZ5000Config& c = logger->Config();
  EXPECT_EQ(c.SetupName.Str(), "Plant room");
  EXPECT_EQ(c.SurveyName.Str(), k80);
  EXPECT_EQ(c.AmpsScale, 2000.0);
  EXPECT_EQ(c.VoltsScale, 1.25);
  EXPECT_EQ(c.P1Scale, 0.5);
  EXPECT_EQ(c.P2Scale, 10.0);
  EXPECT_EQ(c.P1Offset, 3.0);
  EXPECT_EQ(c.P2Offset, -4.0);
  EXPECT_EQ(c.P1Units.Str(), "kWh");
  EXPECT_EQ(c.P2Units.Str(), "litres1234");
  // A decoded period is a moment in 1970, here 01:30 on 1 January, and not the fraction 5400 /
  // 86400. The period parts come from its time of day.
  EXPECT_EQ(c.PeriodLen, LoggerTimeToDateTime(5400));
  EXPECT_EQ(logger->Period_H(), 1);
  EXPECT_EQ(logger->Period_M(), 30);
  EXPECT_EQ(logger->Period_S(), 0);
  // ct_iwatts is the word behind cvkVAr, and ct_amps the one behind cvAmps.
  EXPECT_EQ(c.IncludeCtVals, (TZ5000CtSet{cvAmps, cvkVAr}));
  EXPECT_EQ(c.IncludeGeneralVals, (TZ5000GenSet{gvkVA, gvFrequency, gvEnablePulseInputs}));
  EXPECT_EQ(c.PhaseType, ptAutomatic);
  EXPECT_EQ(c.SupplyType, stSinglePhase);
  EXPECT_TRUE(c.WrapData);
}

// Each channel word and the set member it decodes to; only 1 means recorded.
struct ChannelCase {
  const char* name;
  size_t offset;  // of the word in SETUP_TYPE
  // Chooses the set that member belongs to: the general values when true, the per-phase CT values
  // when false.
  bool general;
  int member;
};

// Each case gets a new fixture, and with it a new logger object and fake.
class ChannelWordTest : public LoggerTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelWordTest, OnlyAWordOfExactlyOneIsRecorded) {
  const ChannelCase& cc = GetParam();
  // 2 catches a decode that takes any non-zero word as recorded; 0xFFFF also catches one that
  // looks only at the lowest bit.
  for (uint16_t word : {0, 1, 2, 0xFFFF}) {
    fake.setup = SETUP_TYPE{};
    // Writing through the byte offset lets one test body serve every word, whatever the field is
    // called.
    std::memcpy(reinterpret_cast<char*>(&fake.setup) + cc.offset, &word, 2);
    // Only the first pass connects; later passes read the setup again over the same link.
    if (!logger->Active()) Connect();
    // Read the setup again with the new word.
    q().GetAllSetupInfo();
    // The queue has to be empty too, so that no request is still waiting when the setup is
    // decoded.
    ASSERT_TRUE(TickUntil([&] { return q().Status().GotAllSetup && q().Count() == 0; }));
    logger->GetConfigFromPackets();
    const TZ5000Config& c = logger->Config();
    const bool has = cc.general ? c.IncludeGeneralVals.Has(static_cast<TZ5000GenVals>(cc.member))
                                : c.IncludeCtVals.Has(static_cast<TZ5000CtVals>(cc.member));
    EXPECT_EQ(has, word == 1) << cc.name << " = " << word;
    // Nothing else is set by this word (gvPF needs two).
    const int others = __builtin_popcount(c.IncludeGeneralVals.Bits()) +
                       __builtin_popcount(c.IncludeCtVals.Bits());
    // Counts the members of both sets together. A total of 1, with the expected member present,
    // means that no other was set.
    EXPECT_EQ(others, word == 1 ? 1 : 0) << cc.name;
  }
}

// The field names serve as test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Words, ChannelWordTest,
    ::testing::Values(
        ChannelCase{"ct_watts", offsetof(SETUP_TYPE, ct_watts), false, cvkW},
        ChannelCase{"ct_iwatts", offsetof(SETUP_TYPE, ct_iwatts), false, cvkVAr},
        ChannelCase{"ct_lagging_iwatts", offsetof(SETUP_TYPE, ct_lagging_iwatts), false, cvkVArLag},
        ChannelCase{"ct_amps", offsetof(SETUP_TYPE, ct_amps), false, cvAmps},
        ChannelCase{"total_watts", offsetof(SETUP_TYPE, total_watts), true, gvkW},
        ChannelCase{"total_iwatts", offsetof(SETUP_TYPE, total_iwatts), true, gvkVAr},
        ChannelCase{"total_lagging_iwatts", offsetof(SETUP_TYPE, total_lagging_iwatts), true,
                    gvkVArLag},
        ChannelCase{"total_VA", offsetof(SETUP_TYPE, total_VA), true, gvkVA},
        ChannelCase{"volts", offsetof(SETUP_TYPE, volts), true, gvVolts},
        ChannelCase{"pulses", offsetof(SETUP_TYPE, pulses), true, gvEnablePulseInputs},
        ChannelCase{"frequency", offsetof(SETUP_TYPE, frequency), true, gvFrequency}),
    [](const auto& info) { return std::string(info.param.name); });

// Power factor has no word of its own; the decode adds gvPF when total_watts and total_VA are both
// recorded.
TEST_F(LoggerTest, PowerFactorIsDecodedExactlyWhenRealAndApparentPowerAre) {
  struct Case {
    uint16_t watts, va;
    bool pf;
  };
  // In the last case total_VA is 2, which does not count as recorded, so there is no power factor
  // either.
  for (const Case& k :
       {Case{1, 0, false}, Case{0, 1, false}, Case{1, 1, true}, Case{1, 2, false}}) {
    fake.setup = SETUP_TYPE{};
    fake.setup.total_watts = k.watts;
    fake.setup.total_VA = k.va;
    if (!logger->Active()) Connect();
    q().GetAllSetupInfo();
    ASSERT_TRUE(TickUntil([&] { return q().Status().GotAllSetup && q().Count() == 0; }));
    logger->GetConfigFromPackets();
    EXPECT_EQ(logger->IncludeGeneralVals().Has(gvPF), k.pf) << k.watts << "/" << k.va;
  }
}

TEST_F(LoggerTest, SupplyAndPhaseTypesFollowTheirWords) {
  struct Case {
    uint16_t measurement, guess;
    TZ5000SupplyType supply;
    TZ5000PhaseType phase;
  };
  // The third case shows which way unexpected words fall: a measurement of 2 is taken as single
  // phase, and a guess_phase of 2 as ptPhasor. Only 0 gives three phases and only 1 gives
  // automatic.
  for (const Case& k : {Case{0, 1, stThreePhase, ptAutomatic}, Case{1, 0, stSinglePhase, ptPhasor},
                        Case{2, 2, stSinglePhase, ptPhasor}}) {
    fake.setup = SETUP_TYPE{};
    // The cast lets the test send 2, a word outside the two values the other cases use.
    fake.setup.measurement = static_cast<MEASUREMENT_TYPE>(k.measurement);
    fake.setup.guess_phase = k.guess;
    if (!logger->Active()) Connect();
    q().GetAllSetupInfo();
    ASSERT_TRUE(TickUntil([&] { return q().Status().GotAllSetup && q().Count() == 0; }));
    logger->GetConfigFromPackets();
    EXPECT_EQ(logger->SupplyType(), k.supply) << k.measurement;
    EXPECT_EQ(logger->PhaseType(), k.phase) << k.guess;
  }
}

// 86400 s decodes to midnight on 2 January 1970. Its time of day is zero, so the three parts can't
// tell a day from nothing; the seconds have to be taken from PeriodLen itself.
TEST_F(LoggerTest, ADayLongPeriodDecodesToZeroPartsAndBackToItsSeconds) {
  fake.schedule.period = 86400;
  Connect();
  logger->GetConfigFromPackets();
  EXPECT_EQ(logger->Period_H(), 0);
  EXPECT_EQ(logger->Period_M(), 0);
  EXPECT_EQ(logger->Period_S(), 0);
  EXPECT_EQ(DateTimeToLoggerTime(logger->PeriodLen()), 86400u);
}

// A period can be a fraction of a day, such as 1/48, or a moment in 1970. Both forms must give the
// same parts and the same seconds.
TEST_F(LoggerTest, PeriodPartsUseOnlyTheTimeOfDay) {
  struct Case {
    TDateTime period;
    int h, m, s;
    uint32_t secs;
  };
  for (const Case& k : {
           // 1/48 of a day is 1800 s, and 5400 s is one hour and thirty minutes.
           Case{1.0 / 48, 0, 30, 0, 1800}, Case{5400.0 / 86400, 1, 30, 0, 5400},
           Case{LoggerTimeToDateTime(5400), 1, 30, 0, 5400},
           Case{LoggerTimeToDateTime(59), 0, 0, 59, 59},
           Case{LoggerTimeToDateTime(86399), 23, 59, 59, 86399},
           Case{1.0, 0, 0, 0, 0},  // a plain whole day has no time of day
       }) {
    logger->SetPeriodLen(k.period);
    EXPECT_EQ(logger->Period_H(), k.h) << k.secs;
    EXPECT_EQ(logger->Period_M(), k.m) << k.secs;
    EXPECT_EQ(logger->Period_S(), k.s) << k.secs;
    // The seconds are worked out from the same period, so the parts and the value sent to a logger
    // agree. A plain 1.0 gives 0 s, while a day in the 1970 form gives 86400.
    EXPECT_EQ(DateTimeToLoggerTime(k.period), k.secs);
  }
}

// ---------------------------------------------------------------------------
// Storage capacity

TEST_F(LoggerTest, StorageCapacityTable) {
  // The estimate is shown in hours below 48 hours, in days below 504 hours (three weeks), and in
  // weeks from there on.
  struct Case {
    const char* what;
    uint32_t period;
    TZ5000GenSet gen;
    TZ5000CtSet ct;
    const char* expected;
  };
  // Part units are dropped: 856 / 168 is 5.1 and gives 5 weeks, 2340 / 168 is 13.9 and gives 13,
  // 503 / 24 is 20.96 and gives 20 days. The bare record lasts 6721 hours at 30 minutes, about
  // 13442 records; at one second each that is 3.7 hours, shown as 3.
  const Case cases[] = {
      {"every channel, 30 minutes: 856 hours", 1800, kAllGeneralVals, kAllCtVals, "5 Weeks"},
      {"every channel, 1 minute", 60, kAllGeneralVals, kAllCtVals, "28 Hours"},
      {"total kW only, 15 minutes: 2340 hours", 900, {gvkW}, {}, "13 Weeks"},
      {"record base only, 30 minutes: 6721 hours", 1800, {}, {}, "40 Weeks"},
      {"period 0 counts as 1 second", 0, {}, {}, "3 Hours"},
      {"period 0, every channel", 0, kAllGeneralVals, kAllCtVals, "0 Hours"},
      {"47 hours (volts, 16 s)", 16, {gvVolts}, {}, "47 Hours"},
      {"48 hours (frequency, 18 s)", 18, {gvFrequency}, {}, "2 Days"},
      {"503 hours (kVAr and kVArl per phase, 384 s)", 384, {}, {cvkVAr, cvkVArLag}, "20 Days"},
      {"504 hours (record base, 135 s)", 135, {}, {}, "3 Weeks"},
      {"gvPF adds nothing", 1800, {gvPF}, {}, "40 Weeks"},
  };
  for (const Case& k : cases) {
    // StorageCapacity takes the configuration as an argument, so neither a link nor SetConfig is
    // needed here.
    TZ5000Config c;
    // The first form, a fraction of a day: 1800 / 86400 is 1/48.
    c.PeriodLen = static_cast<double>(k.period) / 86400.0;
    c.IncludeGeneralVals = k.gen;
    c.IncludeCtVals = k.ct;
    EXPECT_EQ(logger->StorageCapacity(c), k.expected) << k.what;
    // Both forms of the period give the same estimate.
    c.PeriodLen = LoggerTimeToDateTime(k.period);
    EXPECT_EQ(logger->StorageCapacity(c), k.expected) << k.what << " (1970 form)";
  }
}

// The two words of 2 leave the record at its base size, so the result is the same 40 weeks that
// the table gives for the bare record at 30 minutes; Unit 2 stands for weeks.
TEST(StorageDurationTest, ChannelWordsOtherThanOneAddNoSize) {
  TOTAL_SETUP_TYPE ts{};
  ts.schedule.period = 1800;
  ts.params.total_watts = 2;
  ts.params.ct_amps = 2;
  const TStorageDuration d = StorageDuration(ts);
  EXPECT_EQ(d.Number, 40);
  EXPECT_EQ(d.Unit, 2);
}

// ---------------------------------------------------------------------------
// Setup transmit

class TransmitTest : public LoggerTest {
 protected:
  // Kept in the order received and cleared at the start of each Transmit.
  std::vector<TFrame> sets;  // set commands the logger received

  // The handler stores each setting in the fake, so that the setup read back afterwards is the one
  // just sent. Without this, the round-trip tests would decode the fake's old values.
  TransmitTest() {
    // A logger that takes every setting it is sent.
    fake.intercept = [this](const TFrame& f) {
      switch (f.type) {
        case ptSetSetupType:
          fake.setup = RecordFromBytes<SETUP_TYPE>(f.payload);
          break;
        case ptSetSetupName:
          // The payload is a fixed-width field, so its length is passed along; a name of 80
          // characters has no zero to end it.
          fake.setupName = FixedCharsToString(f.payload.data(), f.payload.size());
          break;
        case ptSetSurveyName:
          fake.surveyName = FixedCharsToString(f.payload.data(), f.payload.size());
          break;
        case ptSetPulseUnits:
          fake.pulse = RecordFromBytes<PULSE_UNITS_TYPE>(f.payload);
          break;
        case ptSetCtScale:
          fake.ctScale = RecordFromBytes<double>(f.payload);
          break;
        case ptSetVoltsScale:
          fake.voltsScale = RecordFromBytes<double>(f.payload);
          break;
        case ptStartNewLog:
          break;
        case ptSetSchedule:
          break;  // the logger's own answer stores it
        // Other frames, such as the requests that read the setup, are not recorded.
        default:
          return false;
      }
      sets.push_back(f);
      // False leaves the frame to the fake's own answer, which the schedule depends on to be
      // stored.
      return false;
    };
  }

  // Gives the first frame of the type, or null if none was sent. The pointer leads into sets, so
  // it is good only until the next Transmit.
  const TFrame* Sent(uint8_t type) {
    for (const TFrame& f : sets)
      if (f.type == type) return &f;
    return nullptr;
  }
  // Sends the configuration and waits through the read-back. When it returns, the received setup
  // is new but not yet decoded; a test that wants the configuration calls GetConfigFromPackets
  // next.
  void Transmit(const TZ5000Config& c, const TNSZ5000& ns) {
    sets.clear();
    logger->SetPacketsFromConfigAndTransmit(c, ns);
    // Has to be checked before the first tick, because the ticks below make the logger active
    // again.
    EXPECT_FALSE(logger->Active());  // the setup is read back
    ASSERT_TRUE(TickUntil([&] { return logger->Active() && q().Count() == 0; }));
  }
};

TEST_F(TransmitTest, SendingThenDecodingGivesTheSameConfiguration) {
  Connect();
  TZ5000Config c;
  c.SetupName = "Compressor house";
  c.SurveyName = k80;
  c.AmpsScale = 3000.0;
  c.P1Offset = 1.5;
  c.P2Offset = -2.0;
  c.P1Scale = 0.25;
  c.P2Scale = 4.0;
  c.P1Units = "kWh";
  // A byte above 127 has to pass through both ways unchanged.
  c.P2Units = "m\xB3";  // m³ in Windows-1252
  c.PeriodLen = 1.0 / 96;
  c.IncludeCtVals = {cvkW, cvAmps};
  c.IncludeGeneralVals = {gvkW, gvkVA, gvVolts, gvEnablePulseInputs};  // no gvPF given
  c.PhaseType = ptPhasor;
  c.SupplyType = stSinglePhase;
  c.VoltsScale = 1.5;
  c.WrapData = true;  // sent as the setup's word, read back from the status
  Transmit(c, TNSZ5000{});
  logger->GetConfigFromPackets();

  TZ5000Config expected = c;
  // The period was given as 1/96 of a day but comes back in the 1970 form.
  expected.PeriodLen = LoggerTimeToDateTime(900);
  // The decode adds gvPF because gvkW and gvkVA are both recorded.
  expected.IncludeGeneralVals.Include(gvPF);
  expected.WrapData = false;  // the status reply says not wrapped
  EXPECT_EQ(logger->Config(), expected);
  // The request to wrap did reach the logger, though the decoded flag is false.
  EXPECT_EQ(V(fake.setup.wraparound), 1);
  // The logger also samples at the interval the engine works out for 900 s.
  EXPECT_EQ(V(fake.schedule.sample_int), static_cast<uint32_t>(TPacketQueue::CalcSampleInt(900)));

  // And a second round trip of the decoded configuration changes nothing.
  const TZ5000Config decoded = logger->Config();
  // The decoded configuration already has the 1970 period, gvPF and an unwrapped status, so this
  // time nothing has to be adjusted before comparing.
  Transmit(decoded, TNSZ5000{});
  logger->GetConfigFromPackets();
  EXPECT_EQ(logger->Config(), decoded);
}

// The start time is sent only for ssz5_AtTime; the other two types send 0 even though a date is
// given. A timed start still sends GO_NOW as its start word, so the waiting rests on the
// schedule's start time alone.
TEST_F(TransmitTest, StartTypesSetStartTimeAndStartLog) {
  Connect();
  struct Case {
    TNSZ5000 ns;
    uint32_t startTime;
    uint16_t startLog;
  };
  const Case cases[] = {
      {{ssz5_Now, DT(2026, 5, 1, 9, 0)}, 0, GO_NOW},
      {{ssz5_Reset, DT(2026, 5, 1, 9, 0)}, 0, GO_AFTER_RESET},
      {{ssz5_AtTime, rtl::EncodeDate(1970, 1, 2)}, 86400, GO_NOW},
      {{ssz5_AtTime, DT(2026, 3, 14, 10, 0)}, 1773482400, GO_NOW},
  };
  for (const Case& k : cases) {
    Transmit(TZ5000Config{}, k.ns);
    const TFrame* sch = Sent(ptSetSchedule);
    const TFrame* start = Sent(ptStartNewLog);
    // Both frames must have been sent before their payloads are read below.
    ASSERT_TRUE(sch && start);
    const auto s = RecordFromBytes<SCHEDULE_TYPE>(sch->payload);
    EXPECT_EQ(V(s.start_time), k.startTime);
    EXPECT_EQ(V(s.period), 1800u);
    // The sum covers the whole payload, check field included, and comes to zero when that field is
    // right.
    EXPECT_EQ(PacketChecksum(sch->payload), 0);
    // The start command's payload is just the two bytes of the start word.
    EXPECT_EQ(start->payload, std::string(reinterpret_cast<const char*>(&k.startLog), 2));
  }
}

TEST_F(TransmitTest, BothFormsOfTheFifteenMinutePeriodSend900) {
  Connect();
  // 900 s as a fraction of a day and as 00:15 on 1 January 1970.
  for (TDateTime p : {1.0 / 96, LoggerTimeToDateTime(900)}) {
    TZ5000Config c;
    c.PeriodLen = p;
    Transmit(c, TNSZ5000{});
    EXPECT_EQ(V(RecordFromBytes<SCHEDULE_TYPE>(Sent(ptSetSchedule)->payload).period), 900u);
  }
}

TEST_F(TransmitTest, NamesFillTheirEightyBytes) {
  Connect();
  TZ5000Config c;
  c.SurveyName = k80;
  c.SetupName = "Short";
  Transmit(c, TNSZ5000{});
  EXPECT_EQ(Sent(ptSetSurveyName)->payload, k80);  // no zero byte
  // Five letters and 75 zeros make up the 80 bytes; the field is sent at full width however short
  // the name is.
  EXPECT_EQ(Sent(ptSetSetupName)->payload, "Short" + std::string(75, '\0'));
}

TEST_F(TransmitTest, SupplyPhaseAndChannelWords) {
  Connect();
  TZ5000Config c;
  c.SupplyType = stSinglePhase;
  c.PhaseType = ptPhasor;
  // Power factor is worked out from two other channels, so the setup has no word to carry it.
  c.IncludeGeneralVals = {gvPF};  // sent nowhere
  c.IncludeCtVals = {cvkVArLag};
  Transmit(c, TNSZ5000{});
  const auto p = RecordFromBytes<SETUP_TYPE>(Sent(ptSetSetupType)->payload);
  EXPECT_EQ(V(p.measurement), ONE_PHASE);
  EXPECT_EQ(V(p.guess_phase), 0);
  EXPECT_EQ(V(p.fixed_phase_setting), 0);
  EXPECT_EQ(V(p.ct_lagging_iwatts), 1);
  // A sum of zero shows in one check that none of these channels was switched on.
  EXPECT_EQ(V(p.total_watts) + V(p.total_VA) + V(p.ct_watts) + V(p.ct_amps) + V(p.volts), 0);
  EXPECT_EQ(PacketChecksum(Sent(ptSetSetupType)->payload), 0);
  logger->GetConfigFromPackets();
  // gvPF is lost on the way: the words for real and apparent power came back as 0, so the decode
  // has nothing to derive it from.
  EXPECT_TRUE(logger->IncludeGeneralVals().Empty());
}

// 86400 / 7 is about 12342.9, not a whole number of periods, yet the 7 s go out without being
// rounded to a period that fits the day.
TEST_F(TransmitTest, APeriodThatDoesNotDivideADayIsSentUnchanged) {
  Connect();
  TZ5000Config c;
  c.PeriodLen = 7.0 / 86400;
  Transmit(c, TNSZ5000{});
  EXPECT_EQ(V(RecordFromBytes<SCHEDULE_TYPE>(Sent(ptSetSchedule)->payload).period), 7u);
}

}  // namespace
