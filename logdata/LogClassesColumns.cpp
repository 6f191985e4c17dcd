// The column set: stored columns, their display texts, and the virtual
// columns derived from them (power factors, kVA, kW and totals).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "LogClasses.h"

#ifndef ZARN_SUPPORT_EMAIL
#error "ZARN_SUPPORT_EMAIL comes from the build (logdata/CMakeLists.txt)"
#endif

const char* BuiltInSupportEmail() {
  return ZARN_SUPPORT_EMAIL;
}

// The object is built on the first call and the same one is handed out after that, so a change
// made through the reference is seen by later callers.
TMakerSettings& MakerSettings() {
  static TMakerSettings settings;
  return settings;
}

// ---------------------------------------------------------------------------
// Enumeration tables

namespace {

struct TUnitInfo {
  const char* text;
  TColSumType sum;
  bool demandValid;
};

// EnergyUnitText, SumTypeForUnit and UnitDemandValid use the unit's value as the index here, so
// the rows must stay in the order of TEnergyUnit, and a new unit needs its row at the matching
// place.
const TUnitInfo kUnits[] = {
    {"kW", stAdd, true},           {"kVA", stAdd, true},
    {"kVAr", stAdd, true},         {"PF", stAverage, false},
    {"ft\xC2\xB3", stAdd, true},   {"m\xC2\xB3", stAdd, true},
    {"Therms", stAdd, true},       {"Litres", stAdd, true},
    {"Gallons", stAdd, true},      {"Pounds per Hour", stAdd, true},
    {"Kg per Hour", stAdd, true},  {"Units", stAdd, true},
    {"Text", stAdd, false},        {"Frequency (Hz)", stAverage, false},
    {"Volts", stAverage, false},   {"kVArl", stAdd, true},
    {"Amps", stAverage, true},     {"Number", stAdd, false},
    {"THD (%)", stAverage, false},
};
constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];

const char* const kVarTypeTexts[] = {"Integer",   "Word",       "Single",    "Double",
                                     "String[1]", "String[10]", "String[40]"};

const char* const kEnergyTypeTexts[] = {"Electric", "Electric Export", "Gas",   "Water",
                                        "Oil",      "Steam",           "Other", "Not Energy"};

// The position is the TLoggedDataType value. Too many names would not compile, but too few would
// leave null pointers at the end, which TableText and LoggedDataTypeFromName cannot handle as
// text.
const char* const kLoggedDataTypeNames[kLoggedDataTypeCount] = {
    "Unknown",     "OrvexText",      "Zarn3000_5000", "GenericCsv",
    "DayRowsCsv",  "TimeColumnsCsv", "ProfileText",   "HalfHourProfile",
    "Spreadsheet", "DatabaseTable",  "MeterReadings", "PulseCsv",
    "GasCsv",      "WaterCsv",       "UserFormat1",   "UserFormat2"};

// Titles of older versions and the titles that replace them.
const struct {
  // No new title is also listed as an old one, so a second run of UpdateTitles changes nothing
  // more. New rows must keep to this.
  const char* newTitle;
  const char* old1;
  const char* old2;
} kTitleUpdates[] = {
    {"Amps (L1)", "Amps (R)", "CtRI"},      {"Amps (L2)", "Amps (Y)", "CtYI"},
    {"Amps (L3)", "Amps (B)", "CtBI"},      {"kW (L1)", "kW (R)", "CtRW"},
    {"kW (L2)", "kW (Y)", "CtYW"},          {"kW (L3)", "kW (B)", "CtBW"},
    {"kVAr (L1)", "kVAr (R)", "CtRVAr"},    {"kVAr (L2)", "kVAr (Y)", "CtYVAr"},
    {"kVAr (L3)", "kVAr (B)", "CtBVAr"},    {"kVArl (L1)", "kVArl (R)", "CtRVArl"},
    {"kVArl (L2)", "kVArl (Y)", "CtYVArl"}, {"kVArl (L3)", "kVArl (B)", "CtBVArl"},
    {"Volts (L1)", "Volts (R)", "CtRV"},    {"Volts (L2)", "Volts (Y)", "CtYV"},
    {"Volts (L3)", "Volts (B)", "CtBV"},
};

// The index is unsigned, so a negative enumeration value becomes a huge one and fails the same
// range test as a value past the end. Both give an empty string.
template <size_t N>
std::string TableText(const char* const (&table)[N], unsigned index) {
  return index < N ? table[index] : std::string();
}

// Equal without regard to the case of ASCII letters.
bool SameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Writes the flag that GroupNo reads back: group 2 gives "Gp.2".
std::string GroupFlags(int g) {
  return "Gp." + std::to_string(g);
}
std::string GroupTitle(const char* base, int g) {
  return g == 0 ? base : std::string(base) + "(" + std::to_string(g) + ")";
}

}  // namespace

std::string LogVarTypeText(TLogVarType t) {
  return TableText(kVarTypeTexts, t);
}
std::string EnergyTypeText(TEnergyType t) {
  return TableText(kEnergyTypeTexts, t);
}
std::string EnergyUnitText(TEnergyUnit u) {
  return u < kUnitCount ? kUnits[u].text : "";
}
std::string SumTypeText(TColSumType s) {
  return s == stAdd ? "Add" : s == stAverage ? "Average" : "";
}
std::string LoggedDataTypeName(TLoggedDataType t) {
  return TableText(kLoggedDataTypeNames, t);
}

// Compares exactly, case included. Entry 0 is left out of the search because "Unknown" and a name
// that is not in the table give the same result.
TLoggedDataType LoggedDataTypeFromName(const std::string& name) {
  for (int t = kLoggedDataTypeCount - 1; t >= 1; --t)
    if (name == kLoggedDataTypeNames[t]) return static_cast<TLoggedDataType>(t);
  return ldt_Unknown;
}

TColSumType SumTypeForUnit(TEnergyUnit u) {
  return u < kUnitCount ? kUnits[u].sum : stAdd;
}
bool UnitDemandValid(TEnergyUnit u) {
  return u < kUnitCount && kUnits[u].demandValid;
}

// ---------------------------------------------------------------------------
// TLDColumn

void TLDColumn::Assign(const TLDColumn& source) {
  // FParent is not copied: the column stays with its own set, and its formula must read the cells
  // of that set's TLogData.
  FColTitle = source.FColTitle;
  FColDP = source.FColDP;
  FColSize = source.FColSize;
  FColOffset = source.FColOffset;
  FColType = source.FColType;
  FColEnergyType = source.FColEnergyType;
  FColEnergyUnit = source.FColEnergyUnit;  // as a value: DemandValid is copied below
  FColGraphable = source.FColGraphable;
  FColSumType = source.FColSumType;
  FColFlags = source.FColFlags;
  FColVirtual = source.FColVirtual;
  FColVTitle = source.FColVTitle;
  FColDemandVal = source.FColDemandVal;
  FColDemandStore = source.FColDemandStore;
  FColDemandFetch = source.FColDemandFetch;
  FColVPData = TVirtualSource();
  FColVFunc = nullptr;
  if (FColVirtual) {
    FColVPData = source.FColVPData;
    // The function is bound anew, not copied, because it captures the column it was made for. A
    // copied one would go on reading through the source column, even after that column is
    // destroyed.
    BindValueFunction();
  }
}

// vTitle is the kind of formula, not the title shown to the user. Offset and size become 0 since
// the column takes no bytes in a row. The sources are set before the binding, which wipes them
// again when the kind is unknown.
void TLDColumn::MakeVirtual(const std::string& vTitle, const TVirtualSource& source) {
  FColVirtual = true;
  FColVTitle = vTitle;
  FColVPData = source;
  FColOffset = 0;
  FColSize = 0;
  BindValueFunction();
}

// There is no row argument: ReadFloat, ReadInteger and GetLDataAsString set FCurrentRec before
// they run a formula, and the sources are read for that record. A missing parent, an index out of
// range or a column that names itself gives 0; the last would otherwise call itself without end.
double TLDColumn::Source(int k) const {
  TLogData* data = FParent ? FParent->Parent() : nullptr;
  const int col = FColVPData.cols[k];
  if (!data || col < 0 || col >= data->ColCount() || data->GetCol(col) == this) return 0;
  return data->GetCDataFloat(col);
}

// Chooses the formula by the text in FColVTitle. An unknown kind leaves the function null and
// drops the sources, and the read methods then take the value as 0.
void TLDColumn::BindValueFunction() {
  FColVFunc = nullptr;
  if (FColVTitle == "PF1") {
    // Active over apparent power, capped at 1: 45 kW and 50 kVA give 0.9, while 51 and 50 give 1.
    // If either is zero or negative the result is 0.
    FColVFunc = [this] {
      const double a = Source(0), b = Source(1);
      return a > 0 && b > 0 ? std::min(1.0, a / b) : 0.0;
    };
  } else if (FColVTitle == "PF2") {
    // From kW and kVAr by way of the power triangle: 30 and 40 give 30 / 50 = 0.6. Without
    // positive kVAr the load counts as purely active, so the result is 1.
    FColVFunc = [this] {
      const double a = Source(0), b = Source(1);
      if (a <= 0) return 0.0;
      return b > 0 ? std::min(1.0, a / std::sqrt(a * a + b * b)) : 1.0;
    };
  } else if (FColVTitle == "kW1") {
    // kVA times power factor: 50 at 0.9 gives 45.
    FColVFunc = [this] {
      const double a = Source(0), b = Source(1);
      return a > 0 && b > 0 ? a * b : 0.0;
    };
  } else if (FColVTitle == "kVA1") {
    // kW over power factor: 45 at 0.9 gives 50. A power factor of zero or less cannot be divided
    // by, so kW is returned as if the factor were 1.
    FColVFunc = [this] {
      const double a = Source(0), b = Source(1);
      if (a <= 0) return 0.0;
      return b > 0 ? a * (1 / b) : a;
    };
  } else if (FColVTitle == "Total") {
    // The test against 3 keeps k within the source slots, whatever count says.
    FColVFunc = [this] {
      double sum = 0;
      for (int k = 0; k < FColVPData.count && k < 3; ++k)
        sum += Source(k);
      return sum;
    };
  } else {
    FColVPData = TVirtualSource();
  }
}

int TLDColumn::GroupNo() const {
  const size_t p = FColFlags.find("Gp.");
  if (p == std::string::npos) return -1;
  const size_t start = p + 3;
  const size_t end = FColFlags.find(',', start);
  // The number runs to the next comma or to the end of the flags, so "Gp.2,X" gives 2. Text that
  // is no number gives 0, which is the group of totals, whereas -1 stands for a column without a
  // group.
  return rtl::StrToIntDef(FColFlags.substr(start, end == std::string::npos ? end : end - start), 0);
}

std::string TLDColumn::ConvertToString(const std::string& param) const {
  auto yesNo = [](bool b) { return std::string(b ? "Yes" : "No"); };
  if (param == "DP") return std::to_string(FColDP);
  if (param == "DataType") return LogVarTypeText(FColType);
  if (param == "EnergyType") return EnergyTypeText(FColEnergyType);
  if (param == "EnergyUnit") return EnergyUnitText(FColEnergyUnit);
  if (param == "Graphable") return yesNo(FColGraphable);
  if (param == "IsVirtual") return yesNo(FColVirtual);
  if (param == "DemandValid") return yesNo(FColDemandVal);
  if (param == "DemandStore") return yesNo(FColDemandStore);
  if (param == "DemandFetch") return yesNo(FColDemandFetch);
  if (param == "SumType") return SumTypeText(FColSumType);
  if (param == "Flags") return FColFlags;
  if (param == "GroupNo") {
    const int g = GroupNo();
    return g < 0 ? "None" : g == 0 ? "Total" : std::to_string(g);
  }
  if (param == "VTitle") return FColVTitle;
  return {};
}

// ---------------------------------------------------------------------------
// TLDColumns

void TLDColumns::Assign(const TLDColumns& source) {
  // Clear would destroy the columns about to be copied.
  if (&source == this) return;
  Clear();
  FColArray.reserve(source.FColArray.size());
  for (const auto& col : source.FColArray) {
    // The order is kept, because the sources of virtual columns are column indexes and would
    // otherwise point at other columns.
    FColArray.push_back(std::make_unique<TLDColumn>(this));
    FColArray.back()->Assign(*col);
  }
}

// The limit is tested before the set changes. The returned reference outlives later appends, since
// the vector holds pointers and not the columns themselves, but it ends when the column is
// removed.
TLDColumn& TLDColumns::Append(const std::string& limitMessage) {
  if (Count() >= kMaxColumns) throw EColumnOverflow(limitMessage);
  FColArray.push_back(std::make_unique<TLDColumn>(this));
  return *FColArray.back();
}

void TLDColumns::Add(const std::string& cName, TLogVarType cVarType, uint8_t cDPlaces,
                     bool cGraphable, TColSumType cSumType, TEnergyType cEnergyType,
                     TEnergyUnit cEnergyUnit, const std::string& cFlags) {
  // Both limits are tested before the column is made, so a throw leaves the set and the row size
  // as they were.
  if (Count() >= kMaxColumns) throw EColumnOverflow("TLogData already at column limit!");
  const int size = LogVarTypeSize(cVarType);
  // A new column starts where the row ends now: with a row size of 12 and a column of 8 bytes, the
  // offset is 12 and the row size becomes 20.
  const int offset = FParent ? FParent->RowSize() : 0;
  // Offsets and the row size are 16-bit in the data files.
  if (offset + size > 0xFFFF) throw EColumnOverflow("TLogData already at row size limit!");
  TLDColumn& col = Append("TLogData already at column limit!");
  col.FColSize = static_cast<uint16_t>(size);
  col.FColOffset = static_cast<uint16_t>(offset);
  col.FColTitle = cName;
  col.FColDP = cDPlaces;
  col.FColGraphable = cGraphable;
  col.FColSumType = stAdd;
  col.FColType = cVarType;
  col.FColSumType = cSumType;
  col.FColEnergyType = cEnergyType;
  col.SetEnergyUnit(cEnergyUnit);
  col.FColFlags = cFlags;
  // Day blocks made earlier keep their old row size, and GetCellAddr finds no cell in them for a
  // column that lies beyond it.
  if (FParent) FParent->FRowSize = offset + size;
}

void TLDColumns::AddBlank() {
  TLDColumn& col = Append("TLogData already at column limit!");
  // Count already includes the new column, so the first one in an empty set is "Ct1". The row size
  // does not grow.
  col.FColTitle = "Ct" + std::to_string(Count());
}

void TLDColumns::RemoveVirtuals() {
  // Stored columns keep their offsets, so the rows stay readable, but the index of a column drops
  // by the number of virtual ones removed before it.
  FColArray.erase(
      std::remove_if(FColArray.begin(), FColArray.end(),
                     [](const std::unique_ptr<TLDColumn>& c) { return c->FColVirtual; }),
      FColArray.end());
}

void TLDColumns::AddVirtuals() {
  // Every virtual column is worked out first, so that a set near the column
  // limit fails with the message of the first one that does not fit before
  // any is added.
  std::vector<TNewVirtual> plan;
  // Groups come first because the totals may add up kW and kVA columns that are planned here.
  PlanGroupVirtuals(plan);
  PlanTotalVirtuals(plan);
  const size_t room = static_cast<size_t>(kMaxColumns - std::min(Count(), kMaxColumns));
  // plan[room] is the first column without a place: with room for 2 and 3 planned, the message of
  // plan[2] is thrown.
  if (plan.size() > room) throw EColumnOverflow(plan[room].limit);
  // Planned columns refer to one another by the index they will get, Count() plus their place in
  // the plan, so they must be appended in this order with nothing in between.
  for (const TNewVirtual& v : plan) {
    TLDColumn& col = Append(v.limit);
    col.FColTitle = v.title;
    col.FColDP = v.dp;
    col.FColGraphable = true;
    col.FColSumType = v.sumType;
    col.FColType = lvtDouble;
    col.FColEnergyType = etElectric;
    col.SetEnergyUnit(v.unit);
    col.FColFlags = v.flags;
    col.MakeVirtual(v.kind, v.source);
  }
}

void TLDColumns::UpdateTitles() {
  for (auto& col : FColArray)
    for (const auto& u : kTitleUpdates)
      if (SameText(col->FColTitle, u.old1) || SameText(col->FColTitle, u.old2)) {
        col->FColTitle = u.newTitle;
        break;
      }
}

// A negative index means that a source was not found, and no column is added. An index past the
// end is not refused here; Source gives 0 for it on reading.
void TLDColumns::AddVColKva(int indexKw, int indexPf, const std::string& aTitle) {
  if (indexKw < 0 || indexPf < 0) return;
  TLDColumn& col = Append("TLogData already at column limit - Adding Virtual kVA");
  TVirtualSource src;
  src.cols[0] = indexKw;
  src.cols[1] = indexPf;
  src.count = 2;
  col.FColTitle = aTitle;
  col.FColDP = 3;
  col.FColGraphable = true;
  col.FColSumType = stAdd;
  col.FColType = lvtDouble;
  col.FColEnergyType = etElectric;
  col.SetEnergyUnit(eukVA);
  col.MakeVirtual("kVA1", src);
}

namespace {

// The code of a column in a run: its unit when it is electric, else a code
// that matches no unit.
int RunCode(const TLDColumn& c) {
  return c.EnergyType() == etElectric ? c.EnergyUnit() : -1;
}

// The first column of the run with unit `unit`, or -1.
int FindInRun(const TLDColumns& cols, const std::vector<int>& run, TEnergyUnit unit) {
  for (int i : run)
    if (RunCode(*cols.GetCol(i)) == unit) return i;
  return -1;
}

// The order matters to the formulas: the second source is what they divide by, multiply with or
// square as the reactive part.
TVirtualSource TwoSources(int a, int b) {
  TVirtualSource s;
  s.cols[0] = a;
  s.cols[1] = b;
  s.count = 2;
  return s;
}

}  // namespace

// Works on runs of columns with the same group number and adds to the plan what a run can yield
// but lacks. Columns without a group join no run; they can merely lend their power factor.
void TLDColumns::PlanGroupVirtuals(std::vector<TNewVirtual>& plan) const {
  struct TMember {
    int index;
    int group;
    std::string key;
  };
  std::vector<TMember> members;
  // The main power factor of the whole set: the last in group 0, else the
  // first without a group. A virtual one planned for group 0 becomes it.
  int lastPfInTotals = -1, firstUngroupedPf = -1;
  for (int i = 0; i < Count(); ++i) {
    const TLDColumn& c = *GetCol(i);
    const int g = c.GroupNo();
    if (g >= 0) members.push_back({i, g, std::to_string(g)});
    if (c.EnergyType() == etElectric && c.EnergyUnit() == euPF) {
      if (g == 0) lastPfInTotals = i;
      if (g < 0 && firstUngroupedPf < 0) firstUngroupedPf = i;
    }
  }
  // Groups in the order of their numbers written as text; columns keep
  // their order within a group.
  std::stable_sort(members.begin(), members.end(),
                   [](const TMember& a, const TMember& b) { return a.key < b.key; });
  // Equal numbers have equal keys and so lie next to each other after the sort; a run ends where
  // the number changes. The order is that of text, so group 10 comes before group 2.
  for (size_t k = 0; k < members.size();) {
    std::vector<int> run;
    const int g = members[k].group;
    for (; k < members.size() && members[k].group == g; ++k)
      run.push_back(members[k].index);
    // The new power factor is the last planned, hence the index: with 6 columns and one planned,
    // it will be column 6. Key "0" sorts ahead of the positive groups, so these already see it as
    // the main one.
    if (ScanForPFs(run, g, plan) && g == 0)
      lastPfInTotals = Count() + static_cast<int>(plan.size()) - 1;
    ScanFor_kVA_kW(run, g, lastPfInTotals >= 0 ? lastPfInTotals : firstUngroupedPf, plan);
  }
}

bool TLDColumns::ScanForPFs(const std::vector<int>& run, int group,
                            std::vector<TNewVirtual>& plan) const {
  // A run that has a power factor gets no second one. Below, kVA is preferred to kVAr as the
  // partner of kW, and without kW nothing is planned.
  if (FindInRun(*this, run, euPF) >= 0) return false;
  const int kw = FindInRun(*this, run, eukW);
  const int kva = FindInRun(*this, run, eukVA);
  const int kvar = FindInRun(*this, run, eukVAr);
  TNewVirtual v;
  if (kw >= 0 && kva >= 0) {
    v.kind = "PF1";
    v.source = TwoSources(kw, kva);
  } else if (kw >= 0 && kvar >= 0) {
    v.kind = "PF2";
    v.source = TwoSources(kw, kvar);
  } else {
    return false;
  }
  v.title = GroupTitle("PF", group);
  v.dp = 2;
  v.sumType = stAverage;
  v.unit = euPF;
  v.flags = GroupFlags(group);
  v.group = group;
  v.limit = "TLogData already at column limit - Adding Virtual PF";
  plan.push_back(std::move(v));
  return true;
}

void TLDColumns::ScanFor_kVA_kW(const std::vector<int>& run, int group, int mainPf,
                                std::vector<TNewVirtual>& plan) const {
  // A power factor stored in the run is taken before mainPf; with neither, there is nothing to
  // convert with.
  int pf = FindInRun(*this, run, euPF);
  if (pf < 0) pf = mainPf;
  if (pf < 0) return;
  const int kw = FindInRun(*this, run, eukW);
  const int kva = FindInRun(*this, run, eukVA);
  TNewVirtual v;
  // Just one of the pair must be present: kW alone yields kVA, kVA alone yields kW. With both or
  // neither, nothing is planned.
  if (kw >= 0 && kva < 0) {
    v.title = GroupTitle("kVA", group);
    v.kind = "kVA1";
    v.unit = eukVA;
    v.source = TwoSources(kw, pf);
    v.limit = "TLogData already at column limit - Adding Virtual kVA";
  } else if (kva >= 0 && kw < 0) {
    v.title = GroupTitle("kW", group);
    v.kind = "kW1";
    v.unit = eukW;
    v.source = TwoSources(kva, pf);
    v.limit = "TLogData already at column limit - Adding Virtual kW";
  } else {
    return;
  }
  v.dp = 3;
  v.sumType = stAdd;
  v.flags = GroupFlags(group);
  v.group = group;
  plan.push_back(std::move(v));
}

void TLDColumns::PlanTotalVirtuals(std::vector<TNewVirtual>& plan) const {
  // Sees the group virtuals planned before it, as if they had been added.
  bool kwTotal = false, kvaTotal = false;
  TVirtualSource kwPhases, kvaPhases;
  // Group 0 marks the total as present, higher groups supply the parts, and ungrouped columns are
  // ignored.
  auto visit = [&](int index, TEnergyUnit unit, int g) {
    if (unit != eukW && unit != eukVA) return;
    const bool isKw = unit == eukW;
    if (g == 0) {
      (isKw ? kwTotal : kvaTotal) = true;
    } else if (g > 0) {
      TVirtualSource& phases = isKw ? kwPhases : kvaPhases;
      // The first three parts are kept and later ones dropped, which matches the number of sources
      // a "Total" formula adds.
      if (phases.count < 3) phases.cols[phases.count++] = index;
    }
  };
  for (int i = 0; i < Count(); ++i)
    visit(i, GetCol(i)->EnergyUnit(), GetCol(i)->GroupNo());
  const int planned = static_cast<int>(plan.size());
  for (int k = 0; k < planned; ++k) {
    const TNewVirtual& v = plan[static_cast<size_t>(k)];
    // The index the planned column will have once AddVirtuals has appended it.
    visit(Count() + k, v.unit, v.group);
  }
  // For kW in groups 1, 2 and 3 and none in group 0, this plans one "kW Tot" over the three.
  if (kwPhases.count > 0 && !kwTotal) plan.push_back(TotalVirtual(kwPhases, eukW));
  if (kvaPhases.count > 0 && !kvaTotal) plan.push_back(TotalVirtual(kvaPhases, eukVA));
}

TLDColumns::TNewVirtual TLDColumns::TotalVirtual(const TVirtualSource& cols, TEnergyUnit uType) {
  TNewVirtual v;
  v.title = uType == eukW ? "kW Tot" : uType == eukVA ? "kVA Tot" : "? Total";
  v.kind = "Total";
  v.dp = 3;
  v.sumType = stAdd;
  v.unit = uType;
  // The group 0 flag lets a later PlanTotalVirtuals find this column and plan no second total.
  v.flags = "Gp.0";
  v.group = 0;
  v.source = cols;
  v.limit = "TLogData already at column limit - Adding Virtual Total";
  return v;
}
