// The survey model against the plainest thing that could hold the same data.
// One year of one-minute periods with the 23 columns of a download with every
// channel (the type letter, 20 floats, 2 pulse counts):
//   - writing every cell, then reading every cell back, through TLogData,
//     against the same work on a flat array of packed rows;
//   - writing the survey as an Orvex stream (SaveToStream) and reading it
//     back (LoadFromStream), against a plain copy of the stream's bytes, both
//     sides into fresh memory (cold), as every save and load of the program
//     is; the save also with both sides into memory already in use (warm);
//   - deriving the virtual columns (AddVirtuals) of a set ten times larger
//     than another: linear work takes about ten times as long.
// The model's cell access is bound by the number of instructions it runs, the
// flat array's by the chain of additions: a busy neighbour on the same
// physical core (another hyperthread, of the host when the machine is a
// virtual one) slows the first far more than the second, and the ratio jumps
// between about 2.3 and 4 from one core to the next. So before each pair the
// process finds the least disturbed of the cores it may use and moves there,
// and the model and its baseline run in turn, pair after pair, so that both
// meet the same core and the same neighbours; the ratio of each pair is taken
// and the median of the pairs is the figure. One more pair on every core in
// turn shows the spread the choice of core removes. The last line gives the
// ratios.
//
// Beside the time, the instructions: with --count the four kinds of cell
// access and the two rebuildings of the virtual columns run once each and
// nothing else, for scripts/bench-count to count under callgrind, a measure
// no neighbour on the machine moves.
//
//   model_bench [--days N] [--runs N] [--count]
//
// Build it in a Release tree; the numbers of a sanitizer build mean little.
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DownloadColumns.h"
#include "LogClasses.h"
#include "Streams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPerDay = 1440;
constexpr int kColumns = 23;
constexpr int kFloats = 20;

// The value of float column k (1..20) in row r, and of the pulse counts.
inline double FloatValue(int r, int k) {
  return static_cast<double>((r * 7 + k * 13) % 4096) * 0.125 + k;
}
inline int32_t PulseValue(int r, int k) {
  return (r * 3 + k) % 100000;
}
const std::string kType = "R";

// A row as a downloaded record packs it, with a validity flag per row.
#pragma pack(push, 1)
struct TFlatRow {
  char type;
  float values[kFloats];
  int32_t pulses[2];
};
#pragma pack(pop)
static_assert(sizeof(TFlatRow) == 89, "a packed row of the 23 columns");

struct Flat {
  std::vector<TFlatRow> rows;
  std::vector<bool> valid;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Time of one run of `work` after `setup` (not timed).
double Once(const std::function<void()>& setup, const std::function<void()>& work) {
  setup();
  const auto t0 = Clock::now();
  work();
  return Ms(Clock::now() - t0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One thing measured against its baseline, pair after pair.
struct TPairs {
  std::vector<double> work, base, ratio;
  void Add(double w, double b) {
    work.push_back(w);
    base.push_back(b);
    ratio.push_back(w / b);
  }
  double MedianRatio() const { return Median(ratio); }
  double MedianWork() const { return Median(work); }
  double MedianBase() const { return Median(base); }
  double LowRatio() const { return *std::min_element(ratio.begin(), ratio.end()); }
  double HighRatio() const { return *std::max_element(ratio.begin(), ratio.end()); }
};

// Memory freed by the previous run goes back to the system, so that the next
// one starts on fresh pages as a program's first save does.
void ReleaseFreeMemory() {
  malloc_trim(0);
}

// A column set of `groups` phases with kW and kVAr each, totals and an
// ungrouped power factor: its virtual columns are a power factor and a kVA
// per phase and the two totals.
void AddGroupColumns(TLogData& data, int groups) {
  TLDColumns& c = data.Columns();
  c.Add("pf", lvtSingle, 2, true, stAverage, etElectric, euPF, "");
  for (int g = 1; g <= groups; ++g) {
    const std::string flags = "Gp." + std::to_string(g);
    c.Add("kW " + std::to_string(g), lvtSingle, 2, true, stAdd, etElectric, eukW, flags);
    c.Add("kVAr " + std::to_string(g), lvtSingle, 2, true, stAdd, etElectric, eukVAr, flags);
  }
}

volatile double gSink;  // keeps the reads from being optimised away

bool PinTo(int core) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// Work bound by the instructions it runs, as the model's cell access is.
double Probe() {
  const auto t0 = Clock::now();
  uint64_t a = 1, b = 2, c = 3, d = 4;
  for (int i = 0; i < 2000000; ++i) {
    a += b ^ static_cast<uint64_t>(i);
    b += c >> 1;
    c += d | 1;
    d += a & 0xFF;
  }
  gSink = static_cast<double>(a + b + c + d);
  return Ms(Clock::now() - t0);
}

// The core among `cores` on which the probe runs fastest, or -1.
int QuietestCore(const std::vector<int>& cores) {
  int best = -1;
  double bestMs = 1e300;
  for (int c : cores) {
    if (!PinTo(c)) continue;
    double ms = 1e300;
    for (int i = 0; i < 5; ++i)
      ms = std::min(ms, Probe());
    if (ms < bestMs) {
      bestMs = ms;
      best = c;
    }
  }
  return best;
}

// The four kinds of cell access measured, as functions of their own that
// are never inlined, so that an instruction counter (callgrind) can give the
// cost of each by its name.
std::unique_ptr<TLogData> NewModel(TDateTime start) {
  auto model = std::make_unique<TLogData>();
  model->SetPeriodLen(1.0 / kPerDay);
  model->SetStartDateTime(start);
  AddDownloadColumns(*model);
  return model;
}

__attribute__((noinline)) void WriteModelCells(TLogData& d, int rows) {
  for (int r = 0; r < rows; ++r) {
    d.SetLDataAsString(0, r, kType);
    for (int k = 1; k <= kFloats; ++k)
      d.SetLDataFloat(k, r, FloatValue(r, k));
    d.SetLDataAsInteger(21, r, PulseValue(r, 0));
    d.SetLDataAsInteger(22, r, PulseValue(r, 1));
  }
}

__attribute__((noinline)) void ReadModelCells(TLogData& d, int rows) {
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    sum += static_cast<unsigned char>(d.GetLDataAsString(0, r)[0]);
    for (int k = 1; k <= kFloats; ++k)
      sum += d.GetLDataFloat(k, r);
    sum += d.GetLDataAsInteger(21, r);
    sum += d.GetLDataAsInteger(22, r);
  }
  gSink = sum;
}

__attribute__((noinline)) void WriteFlatRows(Flat& flat, int rows) {
  flat.rows.resize(static_cast<size_t>(rows));
  flat.valid.assign(static_cast<size_t>(rows), false);
  for (int r = 0; r < rows; ++r) {
    TFlatRow& row = flat.rows[static_cast<size_t>(r)];
    row.type = kType[0];
    for (int k = 1; k <= kFloats; ++k)
      row.values[k - 1] = static_cast<float>(FloatValue(r, k));
    row.pulses[0] = PulseValue(r, 0);
    row.pulses[1] = PulseValue(r, 1);
    flat.valid[static_cast<size_t>(r)] = true;
  }
}

__attribute__((noinline)) void ReadFlatRows(const Flat& flat, int rows) {
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    if (!flat.valid[static_cast<size_t>(r)]) continue;
    const TFlatRow& row = flat.rows[static_cast<size_t>(r)];
    sum += static_cast<unsigned char>(std::string(1, row.type)[0]);
    for (int k = 0; k < kFloats; ++k)
      sum += static_cast<double>(row.values[k]);
    sum += row.pulses[0];
    sum += row.pulses[1];
  }
  gSink = sum;
}

// Deriving the virtual columns of a set afresh, likewise by name: one name
// for the large set and one for the small, when counted.
__attribute__((noinline)) void RebuildVirtuals(TLogData& d) {
  d.Columns().RemoveVirtuals();
  d.Columns().AddVirtuals();
}
__attribute__((noinline)) void VirtualsLarge(TLogData& d) {
  RebuildVirtuals(d);
}
// Ten times over, as the timed run does it.
__attribute__((noinline)) void VirtualsSmall(TLogData& d) {
  for (int k = 0; k < 10; ++k)
    RebuildVirtuals(d);
}

}  // namespace

int main(int argc, char** argv) {
  int days = 365, runs = 15;
  bool count = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0) count = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--days") == 0) days = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const int rows = days * kPerDay;
  const TDateTime start = rtl::EncodeDate(2025, 1, 1);

  std::unique_ptr<TLogData> model;
  auto freshModel = [&] { model = NewModel(start); };
  auto writeModel = [&] { WriteModelCells(*model, rows); };
  auto readModel = [&] { ReadModelCells(*model, rows); };
  Flat flat;
  auto freshFlat = [&] {
    flat.rows.clear();
    flat.rows.shrink_to_fit();
    flat.valid.clear();
    flat.valid.shrink_to_fit();
  };
  auto writeFlat = [&] { WriteFlatRows(flat, rows); };
  auto readFlat = [&] { ReadFlatRows(flat, rows); };

  if (count) {
    // Each of the four once, for an instruction counter to tell apart by
    // name; nothing timed.
    freshModel();
    writeModel();
    readModel();
    freshFlat();
    writeFlat();
    readFlat();
    // And the virtual columns of 372 phases, then of 37 (after one warm-up
    // each, so that both count only the rebuilding).
    TLogData large, small;
    AddGroupColumns(large, 372);
    AddGroupColumns(small, 37);
    large.Columns().AddVirtuals();
    small.Columns().AddVirtuals();
    VirtualsLarge(large);
    VirtualsSmall(small);
    return 0;
  }

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  const int core = QuietestCore(cores);
  const bool pinned = core >= 0 && PinTo(core);

  // Cell access: model and flat rows in turn, each pair on the core that is
  // least disturbed just before it (the neighbours change during the run).
  TPairs writes, reads;
  std::vector<int> pairCores;
  for (int i = 0; i < runs; ++i) {
    if (pinned) {
      const int c = QuietestCore(cores);
      if (c >= 0 && PinTo(c) && std::find(pairCores.begin(), pairCores.end(), c) == pairCores.end())
        pairCores.push_back(c);
    }
    // Three turns each within the pair, the quickest of each side kept: a
    // neighbour's burst then spoils a turn rather than the pair.
    double mw = 1e300, fw = 1e300, mr = 1e300, fr = 1e300;
    for (int turn = 0; turn < 3; ++turn) {
      mw = std::min(mw, Once(freshModel, writeModel));
      fw = std::min(fw, Once(freshFlat, writeFlat));
      mr = std::min(mr, Once([] {}, readModel));
      fr = std::min(fr, Once([] {}, readFlat));
    }
    writes.Add(mw, fw);
    reads.Add(mr, fr);
  }

  // Where the read's time goes: the same cells through the model's own
  // day blocks, addressed by day and item (no row-to-day division, no type
  // switch), the bytes taken as they lie.
  auto readByDay = [&] {
    const TLogData& d = *model;
    double sum = 0;
    for (int day = 0; day < days; ++day) {
      for (int item = 0; item < kPerDay; ++item) {
        const uint8_t* type = d.GetDayCellAddr(0, day, item);
        if (!type) continue;
        sum += static_cast<unsigned char>(type[1]);  // a short string: length, then the text
        for (int k = 1; k <= kFloats; ++k) {
          float v;
          std::memcpy(&v, d.GetDayCellAddr(k, day, item), 4);
          sum += static_cast<double>(v);
        }
        for (int k = 21; k <= 22; ++k) {
          int32_t v;
          std::memcpy(&v, d.GetDayCellAddr(k, day, item), 4);
          sum += v;
        }
      }
    }
    gSink = sum;
  };
  // One pair on every core in turn, then back to the chosen one.
  TPairs everyWrite, everyRead;
  for (int c : cores) {
    if (!PinTo(c)) continue;
    const double mw = Once(freshModel, writeModel);
    const double fw = Once(freshFlat, writeFlat);
    everyWrite.Add(mw, fw);
    const double mr = Once([] {}, readModel);
    const double fr = Once([] {}, readFlat);
    everyRead.Add(mr, fr);
  }
  if (pinned) PinTo(core);

  std::vector<double> dayReads;
  for (int i = 0; i < runs; ++i)
    dayReads.push_back(Once([] {}, readByDay));
  const double dayRead = Median(dayReads);

  // The ways of reading must agree before their times mean anything.
  readModel();
  const double modelSum = gSink;
  readFlat();
  const double flatSum = gSink;
  readByDay();
  if (modelSum != flatSum || modelSum != gSink) {
    std::fprintf(stderr, "model_bench: the model and the flat array read different values\n");
    return 1;
  }

  // The Orvex stream, against a plain copy of its bytes. Cold: the stream,
  // the copy and the read survey each go into memory just handed back to the
  // system. Warm (the save only): the stream's buffer keeps its room from run
  // to run, and the copy goes into a string that holds the room already.
  auto saved = std::make_unique<TMemoryStream>();
  model->SaveToStream(*saved);
  const std::string bytes = saved->Bytes();
  std::string copy;
  std::unique_ptr<TLogData> loaded;
  TPairs saveCold, saveWarm, loadCold;
  for (int i = 0; i < runs; ++i) {
    const double sc = Once(
        [&] {
          saved.reset();
          ReleaseFreeMemory();
          saved = std::make_unique<TMemoryStream>();
        },
        [&] { model->SaveToStream(*saved); });
    const double cc = Once(
        [&] {
          std::string().swap(copy);
          ReleaseFreeMemory();
        },
        [&] { copy = bytes; });
    saveCold.Add(sc, cc);
    const double lc = Once(
        [&] {
          loaded.reset();
          ReleaseFreeMemory();
          loaded = std::make_unique<TLogData>();
          saved->SetPosition(0);
        },
        [&] { loaded->LoadFromStream(*saved); });
    const double cc2 = Once(
        [&] {
          std::string().swap(copy);
          ReleaseFreeMemory();
        },
        [&] { copy = bytes; });
    loadCold.Add(lc, cc2);
  }
  for (int i = 0; i < runs; ++i) {
    const double sw = Once([&] { saved->Clear(); }, [&] { model->SaveToStream(*saved); });
    const double cw = Once([] {}, [&] { copy.assign(bytes); });
    saveWarm.Add(sw, cw);
  }
  int stored = 0;  // the reader adds the virtual columns of what it read
  for (int c = 0; c < loaded->ColCount(); ++c)
    stored += loaded->GetCol(c)->IsVirtual() ? 0 : 1;
  if (loaded->RowCount() != rows || stored != kColumns) {
    std::fprintf(stderr, "model_bench: the stream read back %d rows of %d stored columns\n",
                 loaded->RowCount(), stored);
    return 1;
  }

  // Deriving the virtual columns: 372 phases against 37 (1,491 and 151
  // columns with the virtual ones).
  TPairs virtuals;
  {
    TLogData small, large;
    AddGroupColumns(small, 37);
    AddGroupColumns(large, 372);
    for (int i = 0; i < runs; ++i) {
      // Both sides time the same pair, RemoveVirtuals then AddVirtuals; the
      // small set is quick, so many rounds give a time worth reading.
      const double l = Once([] {}, [&] { VirtualsLarge(large); });
      const double sm = Once([] {}, [&] { VirtualsSmall(small); }) / 10;
      virtuals.Add(l, sm);
    }
    if (large.ColCount() != 1491 || small.ColCount() != 151) {
      std::fprintf(stderr, "model_bench: AddVirtuals made %d and %d columns\n", large.ColCount(),
                   small.ColCount());
      return 1;
    }
  }

  const double cells = static_cast<double>(rows) * kColumns;
  std::printf("survey: %d days of one-minute periods, %d rows x %d columns, %.1f MB stream\n", days,
              rows, kColumns, static_cast<double>(bytes.size()) / 1e6);
  std::printf("%d pairs, %s; medians, with the range of the pairs' ratios\n", runs,
              pinned ? ("each on the least disturbed core of the moment (" +
                        std::to_string(pairCores.size()) + " different)")
                           .c_str()
                     : "not pinned to a core");
  auto line = [](const char* what, const TPairs& p, const char* base) {
    std::printf("%-18s %8.1f ms, %-26s %8.1f ms: ratio %.2f (%.2f to %.2f)\n", what, p.MedianWork(),
                base, p.MedianBase(), p.MedianRatio(), p.LowRatio(), p.HighRatio());
  };
  line("write every cell", writes, "flat rows");
  line("read every cell", reads, "flat rows");
  if (!everyRead.ratio.empty())
    std::printf(
        "  one pair on each of the %zu cores: write %.2f (%.2f to %.2f), read %.2f (%.2f to "
        "%.2f)\n",
        everyRead.ratio.size(), everyWrite.MedianRatio(), everyWrite.LowRatio(),
        everyWrite.HighRatio(), everyRead.MedianRatio(), everyRead.LowRatio(),
        everyRead.HighRatio());
  std::printf("  %.1f ns a cell written, %.1f ns read; the same cells by day and item\n",
              writes.MedianWork() * 1e6 / cells, reads.MedianWork() * 1e6 / cells);
  std::printf("  (GetDayCellAddr, no row division, no type switch) %.1f ms\n", dayRead);
  line("SaveToStream cold", saveCold, "copy into fresh memory");
  line("LoadFromStream cold", loadCold, "copy into fresh memory");
  line("SaveToStream warm", saveWarm, "copy into memory in use");
  std::printf(
      "AddVirtuals: 1,491 columns %.3f ms, 151 columns %.3f ms: %.1f times "
      "(linear: about 10)\n",
      virtuals.MedianWork(), virtuals.MedianBase(), virtuals.MedianRatio());
  std::printf(
      "ratio (targets at most 3): write %.2f, read %.2f, save %.2f (%.2f warm), load %.2f\n",
      writes.MedianRatio(), reads.MedianRatio(), saveCold.MedianRatio(), saveWarm.MedianRatio(),
      loadCold.MedianRatio());
  return 0;
}
