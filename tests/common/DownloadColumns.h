// The stored columns of a Zarn download with every channel recorded, in
// their order: the surveys of the tests and benchmarks that work on logged
// data.
#pragma once

#include <string>

#include "LogClasses.h"

inline void AddDownloadColumns(TLogData& data) {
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
