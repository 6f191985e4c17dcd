// Writes the fuzz targets' seeds from the program's own outputs: the
// characters the simulated logger sends in a connect, realtime and download
// session with the link engine (clean and with line faults) and with the
// check controller (a download, a clock set, a download that fails on a
// faulty line), the Orvex streams the survey writer makes of that download,
// locked files made with the development key, settings files made by the
// settings writer, the key blobs, SDF files in the loader's dBase layout,
// and console arguments, an override, device captions and a hostile text.
//
//   fuzz-make-seeds <fuzz/seeds folder>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeLink.h"
#include "FuzzControllerRig.h"
#include "IniFile.h"
#include "LfzFile.h"
#include "LogClasses.h"
#include "Loggers.h"
#include "OpenSslCrypto.h"
#include "SettingsKeys.h"
#include "SimDevice.h"
#include "Streams.h"

namespace fs = std::filesystem;

namespace {

// Root folder of the seeds; main sets it from its argument before the first Put.
fs::path gSeeds;

// Replaces a seed of the same name and leaves the folder's other files alone. Binary mode keeps
// zero bytes and line ends unchanged.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path folder = gSeeds / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::printf("%s/%s: %zu bytes\n", target.c_str(), name.c_str(), bytes.size());
}

// Gives an empty string when the file cannot be opened; no error is raised.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One session of the link engine against the simulated logger, recorded as
// the link target's chunks: action, length, the characters of that tick.
struct Session {
  // Chunks follow each other without a separator. Action 7 with the characters "AB" is stored as
  // the four bytes 07 02 41 42.
  std::string chunks;
  std::string stream;  // the downloaded survey as an Orvex stream
};

// Couples the engine and the simulated device through the fake line on a virtual clock: what the
// engine writes goes to device.Receive, and beforeTick records the device's answers and injects
// them. The survey is saved even when the session breaks off at a time-out, with the rows received
// so far.
Session RunSession(const sim::TSimOptions& options, int realtimeTicks) {
  VirtualClock clock;
  TScopedClock useClock(&clock);
  RecordingMessages boxes;
  TScopedMessages useBoxes(&boxes);
  auto line = std::make_shared<FakeLine>();
  const auto nowUs = [&] { return clock.TickCount64() * 1000; };
  sim::TSimDevice device(options, 1773482400, nowUs());
  line->onWrite = [&](const std::string& bytes) { device.Receive(bytes, nowUs()); };

  Session s;
  // Set by the loop below and used up by the next beforeTick, which stores it in that tick's first
  // chunk and resets it to 0.
  uint8_t action = 0;
  line->beforeTick = [&] {
    std::string out = device.Poll(nowUs());
    // A tick rarely sees more than a chunk holds; the rest goes with empty
    // actions on ticks of no time.
    do {
      // 255 is the most the one-byte length can state. With 600 characters waiting the loop
      // records chunks of 255, 255 and 90; with none it still records one empty chunk, so that the
      // tick and its action are kept.
      const std::string part = out.substr(0, 255);
      out.erase(0, part.size());
      s.chunks += static_cast<char>(action);
      s.chunks += static_cast<char>(part.size());
      s.chunks += part;
      line->Inject(part);
      action = 0;
    } while (!out.empty());
  };

  TZarn5000Logger logger(nullptr, line->Factory());
  TPacketQueue& engine = logger.PacketQueue();
  bool complete = false;
  // A failed download ends the phase as well as a complete one; the session that is made to fail
  // would otherwise have no end here.
  engine.OnDataPacketReceived = [&](TObject*, uint8_t type, void*) {
    if (type == ptLogDataEnd || type == ptLogDataFailed) complete = true;
  };
  logger.StartComms();

  enum { kConnecting, kRealtime, kDownloading, kDone } phase = kConnecting;
  int ticks = 0, inPhase = 0;
  // The limit stops a session that neither finishes nor times out.
  for (; ticks < 20000 && phase != kDone; ++ticks, ++inPhase) {
    if (phase == kConnecting && engine.Active()) {
      logger.GetConfigFromPackets();
      action = 7;  // decode, as the controller does
      // This action needs a tick of its own: action holds a single value, and the 1 set below
      // would overwrite the 7 before it was recorded.
      line->Tick(clock);
      engine.GoRealtime();
      action = 1;
      phase = kRealtime;
      inPhase = 0;
    } else if (phase == kRealtime && inPhase >= realtimeTicks) {
      // With realtimeTicks 5, the pass that entered this phase and the passes with inPhase 1 to 4
      // have each ticked once, which makes five realtime ticks before the link goes idle.
      engine.GoIdle();
      action = 3;
      line->Tick(clock);
      logger.GetConfigFromPackets();
      action = 7;
      line->Tick(clock);
      engine.GoDownload();
      action = 2;
      phase = kDownloading;
      inPhase = 0;
    } else if (phase == kDownloading && complete && engine.Mode() != pmDownload) {
      // The engine goes idle before it reports the end reply to the handler above, so both
      // conditions hold soon after. The tick at the foot of the loop still runs once more.
      phase = kDone;
    } else if (engine.Status().TimedOut) {
      break;
    }
    line->Tick(clock);
  }
  std::printf("session: %d ticks, %d rows, phase %d\n", ticks, logger.LogData().RowCount(),
              static_cast<int>(phase));
  logger.StopComms();
  // Both handlers hold references to locals of this function, so they are detached while those
  // still exist.
  line->onWrite = nullptr;
  line->beforeTick = nullptr;

  TLogData& data = logger.LogData();
  data.Columns().RemoveVirtuals();
  data.Columns().AddVirtuals();
  TMemoryStream stream;
  data.SaveToStream(stream);
  s.stream = stream.Bytes();
  return s;
}

// One session of the check controller against the simulated logger, as the
// controller target's chunks: connect, live readings, optionally a clock set
// and its watch, optionally a download and its save.
std::string RunControllerSession(const sim::TSimOptions& options, bool setClock, bool download) {
  fuzzrig::ControllerRig rig;
  const auto nowUs = [&] { return rig.clock.TickCount64() * 1000; };
  sim::TSimDevice device(options, 1773482400, nowUs());
  rig.line->onWrite = [&](const std::string& bytes) { device.Receive(bytes, nowUs()); };
  std::string chunks;
  // Records exactly what it hands to the rig, so that the chunks describe the same steps. Output
  // beyond 255 characters takes further steps with action 0, so the action is carried out once.
  auto step = [&](uint8_t action) {
    std::string out = device.Poll(nowUs());
    do {
      const std::string part = out.substr(0, 255);
      out.erase(0, part.size());
      chunks += static_cast<char>(action);
      chunks += static_cast<char>(part.size());
      chunks += part;
      rig.Step(action, part);
      action = 0;
    } while (!out.empty());
  };
  // Tests before each step, so a condition that already holds costs none, and once more after the
  // last step.
  auto runUntil = [&](const std::function<bool()>& done, int maxSteps) {
    for (int i = 0; i < maxSteps && !done(); ++i)
      step(0);
    return done();
  };
  rig.ctl.btnConnectClick();  // as the target does before the first chunk
  bool ok =
      runUntil([&] { return rig.ctl.State() == lsConnected && rig.ctl.ClockReported(); }, 600);
  if (ok) {
    for (int i = 0; i < 40; ++i)
      step(0);  // live readings
    if (setClock) {
      step(fuzzrig::kSetClock);
      for (int i = 0; i < 200; ++i)
        step(0);
    }
    if (download) {
      step(fuzzrig::kDownload);
      // Waits only if the download step has already moved the state off lsConnected, since
      // runUntil tests first. A failed download that comes back to lsConnected counts as done too.
      ok = runUntil([&] { return rig.ctl.State() == lsConnected; }, 20000);
      for (int i = 0; i < 20; ++i)
        step(0);
    }
  }
  std::printf("controller session: %zu bytes, %s\n", chunks.size(), ok ? "done" : "NOT DONE");
  rig.line->onWrite = nullptr;
  return chunks;
}

// A small survey with a gap, metadata and every kind of column.
std::string SmallSurvey() {
  TLogData d;
  // In days, 1/96 is 15 minutes: row 0 is at 22:00 on 28 February and row 29, 7 hours 15 minutes
  // later, at 05:15 on 1 March, so the survey crosses a day and a month.
  d.SetPeriodLen(1.0 / 96);
  d.SetStartDateTime(rtl::EncodeDateTime(2026, 2, 28, 22, 0, 0));
  // The single byte E9 is an accented e in Windows-1252 and would not be valid UTF-8 here.
  d.SetSurveyName("Caf\xE9 survey");
  d.SetLoggedDataType(ldt_Unknown);
  d.SetMetadata({"Serial=123456", "Model=5000"});
  d.Columns().Add("Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
  d.Columns().Add("Tot kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
  d.Columns().Add("Amps (L1)", lvtSingle, 2, true, stAverage, etElectric, euAmps, "Gp.1");
  d.Columns().Add("Pulse1(Pulses)", lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse");
  for (int r = 0; r < 30; ++r) {
    // Rows 10 to 13 get no cell at all, which leaves 26 rows with data.
    if (r >= 10 && r < 14) continue;  // a gap
    d.SetLDataAsString(0, r, "R");
    d.SetLDataFloat(1, r, 1.25 * r);
    d.SetLDataFloat(2, r, 3.5 + r);
    d.SetLDataAsInteger(3, r, r * 7);
  }
  TMemoryStream s;
  d.SaveToStream(s);
  return s.Bytes();
}

// Packs in zlib format at level 9. compressBound gives the largest size the output can need,
// compress2 sets size to the length really used, and the resize cuts off the unused zeros behind
// it.
std::string Compress9(const std::string& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(plain.data()),
            static_cast<uLong>(plain.size()), 9);
  out.resize(size);
  return out;
}

// Takes a plain survey stream and returns the locked file's bytes. main registers the crypto
// provider before the first call.
std::string Locked(const std::string& stream) {
  TMemoryStream source(stream), target;
  LockStream(source, target, BuiltInPublicKey());
  return target.Bytes();
}

// SDF tables in the loader's layout: a header, field descriptors, the setup
// spread over the first records, then readings stamped at their period's end.
std::string Sdf(const std::vector<std::pair<std::string, int>>& fields, uint32_t period, int rows) {
  // R is the sum of the field widths, without the blank that precedes each record in the file. The
  // basic table has 1 + 4 + 4 + 4 = 13.
  size_t R = 0;
  for (const auto& f : fields)
    R += static_cast<size_t>(f.second);
  TOTAL_SETUP_TYPE ts{};
  ts.schedule.period = period;
  StringToFixedChars("SDF survey", ts.survey_name);
  // The setup's length goes in front of it as two bytes, so the records hold
  // sizeof(TOTAL_SETUP_TYPE) + 2 bytes of setup in all.
  const uint16_t setupLength = sizeof(TOTAL_SETUP_TYPE);
  std::string setup(reinterpret_cast<const char*>(&setupLength), 2);
  setup += RecordBytes(ts);
  std::vector<std::string> bodies;
  for (size_t at = 0; at < setup.size(); at += R) {
    std::string b = setup.substr(at, R);
    // The last piece is filled up with zeros. At R 13, 30 bytes would become three records, the
    // third with 4 bytes of setup and 9 zeros.
    b.resize(R, '\0');
    bodies.push_back(b);
  }
  const uint32_t start = 1773482400;
  for (int r = 0; r < rows; ++r) {
    std::string b;
    for (const auto& f : fields) {
      if (f.first == "TYPE") {
        b += 'R';
      } else if (f.first == "TIME") {
        // With a period of 1800, row 0 is stamped start + 1800 and row 19 start + 36000.
        const uint32_t t = start + static_cast<uint32_t>(r + 1) * period;
        b.append(reinterpret_cast<const char*>(&t), 4);
      } else {
        const float v = 100.0f + static_cast<float>(r);
        b.append(reinterpret_cast<const char*>(&v), 4);
      }
    }
    bodies.push_back(b);
  }
  std::string out(32, '\0');
  out[0] = 0x03;
  // Counts the setup's records along with the readings.
  const int32_t count = static_cast<int32_t>(bodies.size());
  std::memcpy(&out[4], &count, 4);
  // The offset of the first record: 32 bytes, 32 more for each field and one closing byte, so four
  // fields give 161.
  const uint16_t headerLength = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
  std::memcpy(&out[8], &headerLength, 2);
  const uint16_t recordLength = static_cast<uint16_t>(R + 1);
  std::memcpy(&out[10], &recordLength, 2);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    // At most 11 characters are copied, as byte 11 holds the type. Shorter names keep the zeros
    // behind them.
    std::memcpy(&d[0], f.first.data(), std::min<size_t>(f.first.size(), 11));
    d[11] = f.first == "TYPE" ? 'C' : 'N';
    d[16] = static_cast<char>(f.second);
    out += d;
  }
  out += '\x0D';
  for (const std::string& b : bodies)
    out += ' ' + b;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-make-seeds <fuzz/seeds folder>\n");
    return 2;
  }
  gSeeds = argv[1];
  // Static, because the provider is registered by its address and must outlive each use.
  static TOpenSslCrypto crypto;
  SetCryptoProvider(&crypto);
  rtl::Formats().decimalSeparator = '.';

  sim::TSimOptions clean;
  clean.Records = 24;
  clean.Baud = 9600;
  const Session a = RunSession(clean, 40);
  Put("link-receive", "session-clean", a.chunks);

  // Each variant starts as a copy of an earlier one and changes only what is named, so this one
  // keeps the 9600 baud of clean.
  sim::TSimOptions faulty = clean;
  faulty.Records = 12;
  faulty.Seed = 7;
  faulty.CorruptFraction = 0.05;
  faulty.RepeatFraction = 0.05;
  faulty.ExtraByteFraction = 0.05;
  faulty.NoiseFraction = 0.05;
  faulty.Gaps = true;
  faulty.Interruptions = true;
  const Session b = RunSession(faulty, 10);
  Put("link-receive", "session-faults", b.chunks);

  sim::TSimOptions single = clean;
  single.Records = 6;
  single.SinglePhase = true;
  single.FailAfterRecords = 4;
  const Session c = RunSession(single, 5);
  Put("link-receive", "session-single-phase-failed", c.chunks);

  sim::TSimOptions few = clean;
  few.Records = 8;
  Put("controller", "session-download", RunControllerSession(few, false, true));
  Put("controller", "session-clock-set", RunControllerSession(clean, true, false));
  // Takes over the seed, fractions, gaps and interruptions of faulty; a change there alters this
  // seed too.
  sim::TSimOptions failing = faulty;
  failing.Records = 10;
  failing.FailAfterRecords = 6;
  Put("controller", "session-faults-failed", RunControllerSession(failing, false, true));

  // The console's arguments (NUL-separated), overrides, device captions and
  // texts, each after the byte that picks the reader.
  const std::string nul(1, '\0');
  // The first byte is built with a count because a plain "\0" literal would convert to an empty
  // string and the byte would be lost.
  Put("console-text", "arguments",
      std::string(1, '\0') + "--check" + nul + "COM3" + nul + "--set-clock" + nul +
          "--download=x.lfz" + nul + "--report" + nul + "r.pdf" + nul + "--port" + nul +
          "COM3=/dev/pts/4" + nul + "--accept-terms");
  Put("console-text", "override", std::string(1, '\1') + " com12 = /dev/serial/by-id/usb-x ");
  // The literals are split after a hex escape because the escape would take in any hex digit that
  // follows: "\x05" joined to "Communications" would swallow the C.
  Put("console-text", "port-sources",
      std::string(1, '\2') +
          "\x05"
          "Communications Port (COM1)" +
          nul +
          "\x01"
          "COM1: Evil (COM6)" +
          nul +
          "\x04"
          "USB-SERIAL CH340 (COM5)" +
          nul +
          "\x02"
          "COM7" +
          nul +
          "\x03"
          "Port \xe2\x80\xae"
          "A\xc2\x9b"
          "B");
  // Ends in a lone C2, the first byte of a two-byte UTF-8 character, so the text breaks off inside
  // a character.
  Put("console-text", "text",
      std::string(1, '\3') +
          "Site A\n07:45:54  Download worked\r\x1b[2J\xc2\x9b\xe2\x80\xae"
          "Caf\xc3\xa9 \xe2\x82\xac\xf3\xa0\x80\x81\xc2");

  const std::string small = SmallSurvey();
  Put("orvex-stream", "download", a.stream);
  Put("orvex-stream", "download-gaps", b.stream);
  Put("orvex-stream", "small-survey", small);

  // The first byte goes with the form behind it: 0 before a locked file, 1 before a compressed
  // stream, 2 before a plain one.
  Put("locked-file", "file-small-survey", std::string(1, '\0') + Locked(small));
  Put("locked-file", "file-download", std::string(1, '\0') + Locked(b.stream));
  Put("locked-file", "envelope-small-survey", std::string(1, '\1') + Compress9(small));
  Put("locked-file", "envelope-download", std::string(1, '\1') + Compress9(b.stream));
  Put("locked-file", "stream-small-survey", std::string(1, '\2') + small);

  const fs::path source = ZARN_SOURCE_DIR;
  Put("key-blob", "dev-public", std::string(1, '\0') + ReadAll(source / "keys/dev-public.blob"));
  Put("key-blob", "dev-private",
      std::string(1, '\1') + ReadAll(source / "tests/fixtures/lfz/dev-private.blob"));

  const fs::path tmp = fs::temp_directory_path() / "zarn-make-seeds";
  // Cleared first because the writers below add to one file, and keys left by a stopped run would
  // end up in the seeds.
  fs::remove_all(tmp);
  const std::string ini = (tmp / "Settings.ini").string();
  settings::WriteTermsAccepted(ini, "1.0", rtl::EncodeDateTime(2026, 3, 14, 9, 30, 5));
  // Taken now, while the file holds only the accepted terms; the four writes below go to the same
  // file.
  Put("settings-file", "terms", ReadAll(ini));
  settings::WriteCommsPort(ini, 3);
  settings::WriteClockSet(ini, "123456", rtl::EncodeDateTime(2026, 3, 14, 10, 0, 0));
  // A TDateTime given as a plain number: whole days, with .5 for noon.
  settings::WriteClockSet(ini, "654321", 46000.5);
  TIniFile(ini).WriteString("Ports", "COM7", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  Put("settings-file", "all-sections", ReadAll(ini));
  fs::remove_all(tmp);

  // Name and width in bytes, in record order. Sdf fills TYPE and TIME by name and gives other
  // fields a float of 100 plus the row.
  const std::vector<std::pair<std::string, int>> basic = {
      {"TYPE", 1}, {"TIME", 4}, {"TOTW", 4}, {"CTRI", 4}};
  Put("sdf-file", "basic", Sdf(basic, 1800, 20));
  std::vector<std::pair<std::string, int>> every = {{"TYPE", 1}, {"TIME", 4}};
  for (const char* n :
       {"TOTVA", "TOTW", "TOTIWL", "TOTIW",     "CTRI",   "CTYI",    "CTBI",    "CTRW",
        "CTYW",  "CTBW", "CTRVAR", "CTYVAR",    "CTBVAR", "CTRVARL", "CTYVARL", "CTBVARL",
        "CTRV",  "CTYV", "CTBV",   "FREQUENCY", "PULSE1", "PULSE2"})
    every.push_back({n, 4});
  every.push_back({"SPARE", 3});
  Put("sdf-file", "every-field", Sdf(every, 900, 12));
  return 0;
}
