// The survey model against the plainest thing that could hold the same data.
// One year of one-minute periods with the 23 columns of a download with every
// channel (the type letter, 20 floats, 2 pulse counts):
//   - writing every cell, then reading every cell back, through TLogData,
//     against the same work on a flat array of packed rows;
//   - writing the survey as an Orvex stream (SaveToStream) and reading it
//     back (LoadFromStream), against a plain copy of the stream's bytes.
// Each figure is the best of several runs. The last line gives the ratios.
//
//   model_bench [--days N] [--runs N]
//
// Build it in a Release tree; the numbers of a sanitizer build mean little.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogClasses.h"
#include "Streams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPerDay = 1440;
constexpr int kColumns = 23;
constexpr int kFloats = 20;

// The stored columns of a download with every channel, in their order.
void AddDownloadColumns(TLogData& data) {
  TLDColumns& c = data.Columns();
  c.Add("Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
  c.Add("Tot kVA", lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0");
  c.Add("Tot kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
  c.Add("Tot kVArl", lvtSingle, 2, true, stAdd, etElectric, eukVArl, "Gp.0");
  c.Add("Tot kVAr", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.0");
  const char* phases[] = {"L1", "L2", "L3"};
  struct {
    const char* name;
    TColSumType sum;
    TEnergyUnit unit;
  } perPhase[] = {{"Amps", stAverage, euAmps},
                  {"kW", stAdd, eukW},
                  {"kVAr", stAdd, eukVAr},
                  {"kVArl", stAdd, eukVArl},
                  {"Volts", stAverage, euVolts}};
  for (const auto& q : perPhase)
    for (int p = 0; p < 3; ++p)
      c.Add(std::string(q.name) + " (" + phases[p] + ")", lvtSingle, 2, true, q.sum, etElectric,
            q.unit, "Gp." + std::to_string(p + 1));
  c.Add("Freq (Hz)", lvtSingle, 2, true, stAverage, etElectric, euFrequency, "");
  c.Add("Pulse1(Pulses)", lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse");
  c.Add("Pulse2(Pulses)", lvtInteger, 0, true, stAdd, etOther, euUnits, "Pulse");
}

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

// Best time of `runs` runs of `work`, each after `setup` (not timed).
double Best(int runs, const std::function<void()>& setup, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    setup();
    const auto t0 = Clock::now();
    work();
    best = std::min(best, Ms(Clock::now() - t0));
  }
  return best;
}

volatile double gSink;  // keeps the reads from being optimised away

}  // namespace

int main(int argc, char** argv) {
  int days = 365, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--days") == 0) days = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const int rows = days * kPerDay;
  const TDateTime start = rtl::EncodeDate(2025, 1, 1);

  std::unique_ptr<TLogData> model;
  auto freshModel = [&] {
    model = std::make_unique<TLogData>();
    model->SetPeriodLen(1.0 / kPerDay);
    model->SetStartDateTime(start);
    AddDownloadColumns(*model);
  };
  auto writeModel = [&] {
    TLogData& d = *model;
    for (int r = 0; r < rows; ++r) {
      d.SetLDataAsString(0, r, kType);
      for (int k = 1; k <= kFloats; ++k)
        d.SetLDataFloat(k, r, FloatValue(r, k));
      d.SetLDataAsInteger(21, r, PulseValue(r, 0));
      d.SetLDataAsInteger(22, r, PulseValue(r, 1));
    }
  };
  auto readModel = [&] {
    TLogData& d = *model;
    double sum = 0;
    for (int r = 0; r < rows; ++r) {
      sum += static_cast<unsigned char>(d.GetLDataAsString(0, r)[0]);
      for (int k = 1; k <= kFloats; ++k)
        sum += d.GetLDataFloat(k, r);
      sum += d.GetLDataAsInteger(21, r);
      sum += d.GetLDataAsInteger(22, r);
    }
    gSink = sum;
  };

  Flat flat;
  auto freshFlat = [&] {
    flat.rows.clear();
    flat.rows.shrink_to_fit();
    flat.valid.clear();
    flat.valid.shrink_to_fit();
  };
  auto writeFlat = [&] {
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
  };
  auto readFlat = [&] {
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
  };

  // Cell access.
  const double modelWrite = Best(runs, freshModel, writeModel);
  const double modelRead = Best(
      runs, [] {}, readModel);
  const double flatWrite = Best(runs, freshFlat, writeFlat);
  const double flatRead = Best(
      runs, [] {}, readFlat);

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
  const double dayRead = Best(
      runs, [] {}, readByDay);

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

  // The Orvex stream.
  TMemoryStream saved;
  const double save = Best(
      runs, [&] { saved.Clear(); }, [&] { model->SaveToStream(saved); });
  const std::string bytes = saved.Bytes();
  // A plain copy of the stream's bytes, into new memory (as the writer
  // makes its stream) and into memory already in use (the stream's buffer
  // keeps its room from run to run, and the reader's blocks reuse freed heap).
  std::string copy;
  const double copyNew = Best(
      runs, [&] { std::string().swap(copy); }, [&] { copy = bytes; });
  const double copyWarm = Best(
      runs, [] {}, [&] { copy.assign(bytes); });
  std::unique_ptr<TLogData> loaded;
  const double load = Best(
      runs,
      [&] {
        loaded = std::make_unique<TLogData>();
        saved.SetPosition(0);
      },
      [&] { loaded->LoadFromStream(saved); });
  int stored = 0;  // the reader adds the virtual columns of what it read
  for (int c = 0; c < loaded->ColCount(); ++c)
    stored += loaded->GetCol(c)->IsVirtual() ? 0 : 1;
  if (loaded->RowCount() != rows || stored != kColumns) {
    std::fprintf(stderr, "model_bench: the stream read back %d rows of %d stored columns\n",
                 loaded->RowCount(), stored);
    return 1;
  }

  const double cells = static_cast<double>(rows) * kColumns;
  std::printf("survey: %d days of one-minute periods, %d rows x %d columns, %.1f MB stream\n", days,
              rows, kColumns, static_cast<double>(bytes.size()) / 1e6);
  std::printf("write every cell:  model %8.1f ms (%5.1f ns a cell), flat rows %8.1f ms\n",
              modelWrite, modelWrite * 1e6 / cells, flatWrite);
  std::printf("read every cell:   model %8.1f ms (%5.1f ns a cell), flat rows %8.1f ms\n",
              modelRead, modelRead * 1e6 / cells, flatRead);
  std::printf(
      "  the same cells by day and item (GetDayCellAddr, no row division, no type switch) "
      "%.1f ms\n",
      dayRead);
  std::printf("SaveToStream:      %8.1f ms\n", save);
  std::printf("LoadFromStream:    %8.1f ms\n", load);
  std::printf("plain copy:        %8.1f ms into new memory, %.1f ms into memory in use\n", copyNew,
              copyWarm);
  std::printf(
      "ratio (targets at most 3): write %.2f, read %.2f, save %.2f (%.2f against a copy into "
      "memory in use), load %.2f (%.2f)\n",
      modelWrite / flatWrite, modelRead / flatRead, save / copyNew, save / copyWarm, load / copyNew,
      load / copyWarm);
  return 0;
}
