// Download assembly: the logger object turning the records of a finished
// download into rows of its survey (what the completion handler does), for
// 1,300 and for 13,000 records of a one-minute logger with every channel,
// with an interruption every 1,000 records. 13,000 is about the most a
// logger's memory holds (524,288 units, at least 39 a record): the download
// keeps no more, so a larger case would measure a download cut short. Growing the download tenfold
// should cost about ten times as much; the last line gives the ratio.
//
//   assembly_bench [--runs N]
//
// The logger object is connected to the scripted logger of the link tests,
// on a virtual clock, so that the link holds a real setup. Build it in a
// Release tree; the numbers of a sanitizer build mean little.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FakeLink.h"
#include "Loggers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPeriod = 60;

// Milliseconds the completion handler takes over `records` records.
double Assemble(int records, int* rowsOut) {
  auto line = std::make_shared<FakeLine>();
  VirtualClock clock;
  TScopedClock useClock(&clock);
  RecordingMessages messages;
  TScopedMessages useMessages(&messages);
  FakeLogger fake(line);
  fake.schedule.period = kPeriod;
  SetRecordChecksum(fake.schedule);
  TObject owner;
  TZarn5000Logger logger(&owner, line->Factory());
  logger.StartComms();
  for (int i = 0; i < 20000 && !(logger.Active() && logger.PacketQueue().Count() == 0); ++i)
    if (!line->Tick(clock)) break;
  if (!logger.Active()) {
    std::fprintf(stderr, "assembly_bench: the scripted logger did not connect\n");
    std::exit(1);
  }

  TZ5000Config config = logger.Config();
  config.IncludeGeneralVals = kAllGeneralVals;
  config.IncludeCtVals = kAllCtVals;
  logger.SetConfig(config);
  HandleDownloadStart(&logger);

  const uint32_t start = DateTimeToLoggerTime(rtl::EncodeDateTime(2025, 1, 1, 0, 0, 0));
  uint32_t t = start;
  for (int i = 0; i < records; ++i) {
    if (i > 0 && i % 1000 == 0) {
      // Off for ten minutes, then on again.
      TIMESTAMP_TYPE stamp{t + 5, t + 605};
      HandleTimeStampReceived(&logger, stamp);
      t += 600;
    }
    t += kPeriod;
    FULL_VAL_TYPE r{};
    r.time_tag = t;
    r.total_watts = 1000.0f + static_cast<float>(i % 500);
    r.total_VA = 1100.0f;
    r.total_iwatts = 200.0f;
    r.total_lagging_iwatts = 150.0f;
    for (auto& p : r.readings) {
      p.amps = 4.5f;
      p.watts = 330.0f;
      p.iwatts = 60.0f;
      p.lagging_iwatts = 50.0f;
    }
    r.volts = 231.0f;
    r.freq = 50.0f;
    r.pulse[0] = static_cast<uint16_t>(i);
    r.pulse[1] = 3;
    HandleReadingReceived(&logger, r);
  }

  const auto t0 = Clock::now();
  HandleDownloadComplete(&logger);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  *rowsOut = logger.LogData().RowCount();
  logger.StopComms();
  return ms;
}

double Best(int records, int runs, int* rows) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i)
    best = std::min(best, Assemble(records, rows));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  int smallRows = 0, largeRows = 0;
  const double small = Best(1300, runs, &smallRows);
  const double large = Best(13000, runs, &largeRows);
  std::printf("ConvertDownload of  1,300 records: %8.2f ms (%d rows)\n", small, smallRows);
  std::printf("ConvertDownload of 13,000 records: %8.2f ms (%d rows)\n", large, largeRows);
  std::printf("ratio (linear: at most 12): %.2f\n", large / small);
  if (smallRows < 1300 || largeRows < 13000) {
    std::fprintf(stderr, "assembly_bench: records were left out of the survey\n");
    return 1;
  }
  return 0;
}
