// Saving a 64 MiB survey as a locked data file: how much longer it takes
// than zlib's compress2 at level 9 alone on the same bytes (the rest is
// encryption, the in-memory check, writing, flushing and reading back), and
// how much memory it holds at its peak compared with the stream's size.
//
// The survey is the program's own: a TLogData with the columns of a download
// with every channel, one-minute periods of a three-phase site, written as
// its Orvex stream by SaveToStream. The saves and the compressions run in
// turn, pair after pair, so that both meet the same state of the machine;
// the ratio of each pair is taken and the median of the pairs is the figure.
//
//   lfz_bench [--mib N] [--runs N] [--folder PATH]
//
// Build it in a Release tree; the numbers of a sanitizer build mean little.
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DownloadColumns.h"
#include "DurableFileStore.h"
#include "FileStore.h"
#include "LfzFile.h"
#include "LogClasses.h"
#include "OpenSslCrypto.h"

namespace {

using Clock = std::chrono::steady_clock;

// A survey of about `size` stream bytes as a downloaded site gives it: one
// row a minute, the channels of a three-phase site drifting a little from
// one period to the next with a daily load cycle, rounded to the logger's
// resolution; written by SaveToStream.
std::string SurveyStream(size_t size) {
  TLogData d;
  d.SetPeriodLen(1.0 / 1440);
  d.SetStartDateTime(rtl::EncodeDate(2025, 1, 1));
  d.SetSurveyName("Site 4, main DB");
  AddDownloadColumns(d);
  const int rows = static_cast<int>(size / static_cast<size_t>(d.RowSize()));
  uint32_t rng = 12345;
  auto noise = [&rng](double scale) {
    rng = rng * 1664525u + 1013904223u;
    return (static_cast<double>(rng >> 8) / 16777216.0 - 0.5) * scale;
  };
  auto quantise = [](double v, double step) { return std::round(v / step) * step; };
  double load[3] = {12.0, 9.5, 14.2};
  double volts[3] = {231.0, 229.5, 232.4};
  int32_t pulses[2] = {0, 0};
  for (int r = 0; r < rows; ++r) {
    const double cycle = 1.0 + 0.6 * std::sin(static_cast<double>(r % 1440) * 0.004363);
    double kvaTot = 0, kwTot = 0, kvarTot = 0, kvarlTot = 0;
    d.SetLDataAsString(0, r, "R");
    for (int ph = 0; ph < 3; ++ph) {
      load[ph] = std::max(0.5, load[ph] + noise(0.4));
      volts[ph] += noise(0.3) - (volts[ph] - 230.0) * 0.05;
      const double kw = quantise(load[ph] * cycle, 0.01);
      const double kvar = quantise(kw * 0.32 + noise(0.05), 0.01);
      const double kvarl = quantise(kvar * 0.9, 0.01);
      const double kva = quantise(std::sqrt(kw * kw + kvar * kvar), 0.01);
      d.SetLDataFloat(5 + ph, r, quantise(kva * 1000.0 / volts[ph], 0.1));  // Amps
      d.SetLDataFloat(8 + ph, r, kw);
      d.SetLDataFloat(11 + ph, r, kvar);
      d.SetLDataFloat(14 + ph, r, kvarl);
      d.SetLDataFloat(17 + ph, r, quantise(volts[ph], 0.1));
      kvaTot += kva;
      kwTot += kw;
      kvarTot += kvar;
      kvarlTot += kvarl;
    }
    d.SetLDataFloat(1, r, kvaTot);
    d.SetLDataFloat(2, r, kwTot);
    d.SetLDataFloat(3, r, kvarlTot);
    d.SetLDataFloat(4, r, kvarTot);
    d.SetLDataFloat(20, r, quantise(50.0 + noise(0.04), 0.01));
    for (int k = 0; k < 2; ++k) {
      pulses[k] += static_cast<int32_t>(std::floor(std::max(0.0, 20.0 + noise(8.0))));
      d.SetLDataAsInteger(21 + k, r, pulses[k]);
    }
  }
  TMemoryStream stream;
  d.SaveToStream(stream);
  return stream.Bytes();
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Resident memory in bytes from /proc (Linux); the peak can be reset so that
// it covers one call only. 0 where the system has no such report.
size_t StatusValue(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n, nullptr, 10) * 1024;
  return 0;
}
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 64;
  int runs = 5;
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--mib")
      mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (arg == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--folder")
      folder = argv[i + 1];
  }

  TOpenSslCrypto crypto;
  TDurableFileStore store;
  SetCryptoProvider(&crypto);
  SetFileStore(&store);
  const std::string target = (folder / "lfz-bench.lfz").string();

  TMemoryStream stream(SurveyStream(mib << 20));
  // The survey that made the stream is gone: hand its memory back, so that
  // the peak is measured over a heap that holds the stream and little else.
  malloc_trim(0);
  const double size = static_cast<double>(stream.Size());

  // A save, then a compression of the same bytes, pair after pair. The
  // peak of each save is measured from a heap that holds the stream and the
  // room the previous pair freed.
  std::vector<double> zlibTimes, saveTimes, ratios;
  size_t peak = 0, before = 0;
  uLongf packedSize = 0;
  for (int r = 0; r < runs; ++r) {
    const bool peakReset = ResetPeak();
    before = StatusValue("VmRSS:");
    auto start = Clock::now();
    try {
      SaveLockedFile(stream, target, BuiltInPublicKey());
    } catch (const Exception& e) {
      return std::fprintf(stderr, "SaveLockedFile: %s\n", e.Message().c_str()), 1;
    }
    saveTimes.push_back(Seconds(start));
    if (peakReset) peak = std::max(peak, StatusValue("VmHWM:"));

    uLongf bound = compressBound(static_cast<uLong>(stream.Size()));
    std::vector<Bytef> packed(bound);
    start = Clock::now();
    const int rc =
        compress2(packed.data(), &bound, reinterpret_cast<const Bytef*>(stream.Bytes().data()),
                  static_cast<uLong>(stream.Size()), 9);
    zlibTimes.push_back(Seconds(start));
    if (rc != Z_OK) return std::fprintf(stderr, "compress2 failed (%d)\n", rc), 1;
    packedSize = bound;
    ratios.push_back(saveTimes.back() / zlibTimes.back());
  }

  const auto fileSize = std::filesystem::file_size(target);
  store.RemoveFile(target);

  const double zlibTime = Median(zlibTimes), saveTime = Median(saveTimes);
  std::printf(
      "stream: %.0f bytes (%zu MiB) of survey rows; compressed %lu bytes (%.1f %%); file %ju "
      "bytes\n",
      size, mib, static_cast<unsigned long>(packedSize), 100.0 * packedSize / size,
      static_cast<uintmax_t>(fileSize));
  std::printf("compress2 level 9: %.3f s, SaveLockedFile: %.3f s (medians of %d pairs)\n", zlibTime,
              saveTime, runs);
  if (peak > 0) {
    std::printf(
        "peak memory during SaveLockedFile: %.1f MiB, of which %.1f MiB above the %.1f MiB "
        "before it\n",
        peak / 1048576.0, (peak - std::min(peak, before)) / 1048576.0, before / 1048576.0);
    std::printf("peak memory / stream size: %.2f (what the save adds / stream size: %.2f)\n",
                peak / size, (peak - std::min(peak, before)) / size);
  } else {
    std::printf("peak memory / stream size: not measured on this system\n");
  }
  const double low = *std::min_element(ratios.begin(), ratios.end());
  const double high = *std::max_element(ratios.begin(), ratios.end());
  std::printf("SaveLockedFile time / compress2 level 9 time: %.3f (pairs %.3f to %.3f)\n",
              Median(ratios), low, high);
  return 0;
}
