// Saving a 64 MiB survey as a locked data file: how much longer it takes
// than zlib's compress2 at level 9 alone on the same bytes (the rest is
// encryption, the in-memory check, writing, flushing and reading back), and
// how much memory it holds at its peak compared with the stream's size.
//
//   lfz_bench [--mib N] [--runs N] [--folder PATH]
//
// Build it in a Release tree; the numbers of a sanitizer build mean little.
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

#include "DurableFileStore.h"
#include "FileStore.h"
#include "LfzFile.h"
#include "OpenSslCrypto.h"

namespace {

using Clock = std::chrono::steady_clock;

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>(v >> (8 * i));
}

void PutFloat(std::string& out, float v) {
  char raw[4];
  std::memcpy(raw, &v, 4);
  out.append(raw, 4);
}

// A survey as the logger gives it: a short header, then day blocks of
// half-hourly rows, each row the channels of a three-phase site (kVA, kW,
// kVAr per phase and in total, currents, volts, frequency, two pulse counts)
// stored as floats that the logger's resolution rounds, drifting a little
// from one period to the next with a daily load cycle.
std::string SurveyStream(size_t size) {
  std::string s("\x02\x20\x01\x19", 4);
  s += '\x01';
  Put32(s, 16);
  s.append("Site 4, main DB ");
  uint32_t rng = 12345;
  auto noise = [&rng](float scale) {
    rng = rng * 1664525u + 1013904223u;
    return (static_cast<float>(rng >> 8) / 16777216.0f - 0.5f) * scale;
  };
  auto quantise = [](float v, float step) { return std::round(v / step) * step; };
  constexpr int kChannels = 28;
  float load[3] = {12.0f, 9.5f, 14.2f};
  float volts[3] = {231.0f, 229.5f, 232.4f};
  float pulses[2] = {0, 0};
  for (uint32_t day = 0; s.size() < size; ++day) {
    s += '\x10';  // a day block: tag, length, day number, validity, rows
    Put32(s, 4 + 6 + 48 * kChannels * 4);
    Put32(s, 46000 + day);
    s.append("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
    for (int period = 0; period < 48; ++period) {
      const float cycle = 1.0f + 0.6f * std::sin(static_cast<float>(period) * 0.1309f);
      float totals[3] = {0, 0, 0};
      for (int ph = 0; ph < 3; ++ph) {
        load[ph] = std::max(0.5f, load[ph] + noise(0.4f));
        volts[ph] += noise(0.3f) - (volts[ph] - 230.0f) * 0.05f;
        const float kw = quantise(load[ph] * cycle, 0.01f);
        const float kvar = quantise(kw * 0.32f + noise(0.05f), 0.01f);
        const float kva = quantise(std::sqrt(kw * kw + kvar * kvar), 0.01f);
        PutFloat(s, kva);
        PutFloat(s, kw);
        PutFloat(s, kvar);
        PutFloat(s, quantise(kvar * 0.9f, 0.01f));
        PutFloat(s, quantise(kva * 1000.0f / volts[ph], 0.1f));
        PutFloat(s, quantise(volts[ph], 0.1f));
        totals[0] += kva;
        totals[1] += kw;
        totals[2] += kvar;
      }
      for (float t : totals)
        PutFloat(s, t);
      PutFloat(s, quantise(50.0f + noise(0.04f), 0.01f));
      for (float& p : pulses)
        PutFloat(s, p += std::floor(std::max(0.0f, 20.0f + noise(8.0f))));
      PutFloat(s, 0.0f);
      PutFloat(s, 0.0f);
      PutFloat(s, 0.0f);
      PutFloat(s, 0.0f);
    }
  }
  s.resize(size);
  return s;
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
  int runs = 3;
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
  const double size = static_cast<double>(stream.Size());

  // The saves run first, so that the peak is measured over a heap that
  // holds the stream and little else.
  std::vector<double> zlibTimes, saveTimes;
  size_t peak = 0, before = 0;
  for (int r = 0; r < runs; ++r) {
    const bool peakReset = ResetPeak();
    before = StatusValue("VmRSS:");
    const auto start = Clock::now();
    try {
      SaveLockedFile(stream, target, BuiltInPublicKey());
    } catch (const Exception& e) {
      return std::fprintf(stderr, "SaveLockedFile: %s\n", e.Message().c_str()), 1;
    }
    saveTimes.push_back(Seconds(start));
    if (peakReset) peak = std::max(peak, StatusValue("VmHWM:"));
  }
  uLongf packedSize = 0;
  for (int r = 0; r < runs; ++r) {
    uLongf bound = compressBound(static_cast<uLong>(stream.Size()));
    std::vector<Bytef> packed(bound);
    const auto start = Clock::now();
    const int rc =
        compress2(packed.data(), &bound, reinterpret_cast<const Bytef*>(stream.Bytes().data()),
                  static_cast<uLong>(stream.Size()), 9);
    zlibTimes.push_back(Seconds(start));
    if (rc != Z_OK) return std::fprintf(stderr, "compress2 failed (%d)\n", rc), 1;
    packedSize = bound;
  }

  const auto fileSize = std::filesystem::file_size(target);
  store.RemoveFile(target);

  const double zlibTime = Median(zlibTimes), saveTime = Median(saveTimes);
  std::printf(
      "stream: %.0f bytes (%zu MiB) of survey rows; compressed %lu bytes (%.1f %%); file %ju "
      "bytes\n",
      size, mib, static_cast<unsigned long>(packedSize), 100.0 * packedSize / size,
      static_cast<uintmax_t>(fileSize));
  std::printf("compress2 level 9: %.3f s, SaveLockedFile: %.3f s (median of %d)\n", zlibTime,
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
  std::printf("SaveLockedFile time / compress2 level 9 time: %.3f\n", saveTime / zlibTime);
  return 0;
}
