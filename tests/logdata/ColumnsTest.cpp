// The column set: layout, groups, display texts and the virtual columns.
#include "TestSupport.h"

using namespace testsupport;

namespace {

class ColumnsTest : public LogDataTest {};

struct Virtual {
  std::string title, kind;
  std::vector<std::string> sources;
};

std::vector<Virtual> Virtuals(const TLogData& d) {
  std::vector<Virtual> out;
  for (int i = 0; i < d.ColCount(); ++i) {
    const TLDColumn& c = *d.GetCol(i);
    if (!c.IsVirtual()) continue;
    Virtual v{c.Title(), c.VTitle(), {}};
    for (int k = 0; k < c.VPData().count; ++k)
      v.sources.push_back(d.GetCol(c.VPData().cols[k])->Title());
    out.push_back(v);
  }
  return out;
}

void ExpectVirtuals(const TLogData& d, const std::vector<Virtual>& expected) {
  const auto got = Virtuals(d);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].title, expected[i].title) << i;
    EXPECT_EQ(got[i].kind, expected[i].kind) << i;
    EXPECT_EQ(got[i].sources, expected[i].sources) << i;
  }
}

TEST_F(ColumnsTest, AddPacksStoredColumnsAndAddBlankTakesNoRoom) {
  TLogData d;
  d.Columns().Add("Type", lvtString1, 0, false, stAdd, etNotEnergy, euText, "");
  d.Columns().Add("Tot kVA", lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0");
  EXPECT_EQ(d.GetCol(0)->Offset(), 0);
  EXPECT_EQ(d.GetCol(1)->Offset(), 2);
  EXPECT_EQ(d.RowSize(), 6);
  EXPECT_FALSE(d.GetCol(0)->DemandValid());
  EXPECT_TRUE(d.GetCol(1)->DemandValid());

  TLogData blank;
  for (int i = 0; i < 3; ++i)
    blank.Columns().AddBlank();
  EXPECT_EQ(Titles(blank), (std::vector<std::string>{"Ct1", "Ct2", "Ct3"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(blank.GetCol(i)->Size(), 0);
  EXPECT_EQ(blank.RowSize(), 0);
  EXPECT_EQ(blank.GetCol(2)->DP(), 2);
  EXPECT_EQ(blank.GetCol(2)->DataType(), lvtInteger);
}

TEST_F(ColumnsTest, AZarnDownloadGetsATotalPowerFactorAndPhasePowerFactorsAndKva) {
  TLogData d;
  AddDownloadColumns(d);
  const std::vector<Virtual> expected = {
      {"PF", "PF1", {"Tot kW", "Tot kVA"}},  {"PF(1)", "PF2", {"kW (L1)", "kVAr (L1)"}},
      {"kVA(1)", "kVA1", {"kW (L1)", "PF"}}, {"PF(2)", "PF2", {"kW (L2)", "kVAr (L2)"}},
      {"kVA(2)", "kVA1", {"kW (L2)", "PF"}}, {"PF(3)", "PF2", {"kW (L3)", "kVAr (L3)"}},
      {"kVA(3)", "kVA1", {"kW (L3)", "PF"}},
  };
  d.Columns().AddVirtuals();
  ExpectVirtuals(d, expected);
  const TLDColumn& pf = *d.GetCol(23);
  EXPECT_EQ(pf.Flags(), "Gp.0");
  EXPECT_EQ(pf.SumType(), stAverage);
  EXPECT_EQ(pf.DataType(), lvtDouble);
  EXPECT_EQ(pf.EnergyUnit(), euPF);
  EXPECT_EQ(pf.DP(), 2);
  EXPECT_EQ(d.GetCol(25)->DP(), 3);
  EXPECT_EQ(d.GetCol(25)->Flags(), "Gp.1");
  EXPECT_EQ(d.RowSize(), 2 + 20 * 4 + 2 * 4) << "virtual columns take no room";

  for (int round = 0; round < 2; ++round) {
    d.Columns().RemoveVirtuals();
    EXPECT_EQ(d.ColCount(), 23);
    d.Columns().AddVirtuals();
    ExpectVirtuals(d, expected);
  }
}

TEST_F(ColumnsTest, GroupScansChooseTheVirtualsFromTheUnitsPresent) {
  using Col = std::pair<std::string, TEnergyUnit>;
  const struct {
    const char* name;
    std::vector<Col> cols;  // all in group 0
    std::vector<Virtual> expected;
  } cases[] = {
      // The new power factor is then the set's main one, and gives the kVA.
      {"kW and kVAr",
       {{"kW", eukW}, {"kVAr", eukVAr}},
       {{"PF", "PF2", {"kW", "kVAr"}}, {"kVA", "kVA1", {"kW", "PF"}}}},
      {"kW, kVA and kVAr",
       {{"kW", eukW}, {"kVA", eukVA}, {"kVAr", eukVAr}},
       {{"PF", "PF1", {"kW", "kVA"}}}},
      {"stored PF",
       {{"kW", eukW}, {"kVAr", eukVAr}, {"pf", euPF}},
       {{"kVA", "kVA1", {"kW", "pf"}}}},
      {"kVA with PF", {{"kVA", eukVA}, {"pf", euPF}}, {{"kW", "kW1", {"kVA", "pf"}}}},
      {"kW only, no PF anywhere", {{"kW", eukW}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLogData d;
    for (const auto& col : c.cols)
      d.Columns().Add(col.first, lvtSingle, 2, true, stAdd, etElectric, col.second, "Gp.0");
    d.Columns().AddVirtuals();
    ExpectVirtuals(d, c.expected);
  }
  // A phase's kVA comes from the whole set's power factor when it has none.
  TLogData phase;
  phase.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.1");
  phase.Columns().Add("pf", lvtSingle, 2, true, stAverage, etElectric, euPF, "");
  phase.Columns().AddVirtuals();
  ExpectVirtuals(phase, {{"kVA(1)", "kVA1", {"kW", "pf"}},
                         {"kW Tot", "Total", {"kW"}},
                         {"kVA Tot", "Total", {"kVA(1)"}}});
}

TEST_F(ColumnsTest, PhasesWithoutATotalGetTotalsAndGroupsSortAsText) {
  TLogData d;
  auto& c = d.Columns();
  c.Add("kW 2", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.2");
  c.Add("kVAr 2", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.2");
  c.Add("kW 10", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.10");
  c.Add("kVAr 10", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.10");
  c.Add("pf", lvtSingle, 2, true, stAverage, etElectric, euPF, "");  // the main power factor
  c.AddVirtuals();
  ExpectVirtuals(d, {
                        {"PF(10)", "PF2", {"kW 10", "kVAr 10"}},
                        {"kVA(10)", "kVA1", {"kW 10", "pf"}},
                        {"PF(2)", "PF2", {"kW 2", "kVAr 2"}},
                        {"kVA(2)", "kVA1", {"kW 2", "pf"}},
                        {"kW Tot", "Total", {"kW 2", "kW 10"}},
                        {"kVA Tot", "Total", {"kVA(10)", "kVA(2)"}},
                    });
  d.SetLDataFloat(0, 0, 1.5);
  d.SetLDataFloat(2, 0, 2.25);
  const int kwTot = d.ColCount() - 2;
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(kwTot, 0), 3.75);
  EXPECT_EQ(d.GetCol(kwTot)->Flags(), "Gp.0");
  EXPECT_EQ(d.GetCol(kwTot)->DP(), 3);
}

TEST_F(ColumnsTest, ValueFunctionsFollowTheirFormulas) {
  const struct {
    const char* kind;
    TEnergyUnit a, b;
    double va, vb, expected;
  } cases[] = {
      {"PF2", eukW, eukVAr, 3, 4, 0.6}, {"PF2", eukW, eukVAr, 3, 0, 1},
      {"PF2", eukW, eukVAr, 0, 4, 0},   {"PF1", eukW, eukVA, 3, 5, 0.6},
      {"PF1", eukW, eukVA, 6, 5, 1},    {"PF1", eukW, eukVA, 3, 0, 0},
      {"kVA1", eukW, euPF, 3, 0, 3},    {"kVA1", eukW, euPF, 3, 0.5, 6},
      {"kVA1", eukW, euPF, -1, 0.5, 0}, {"kW1", eukVA, euPF, 4, 0.5, 2},
      {"kW1", eukVA, euPF, 4, -0.5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.va) + " " + std::to_string(c.vb));
    TLogData d;
    // kVA1 and kW1 take their power factor from an ungrouped column.
    const bool pfSource = c.b == euPF;
    d.Columns().Add("a", lvtDouble, 2, true, stAdd, etElectric, c.a, "Gp.0");
    d.Columns().Add("b", lvtDouble, 2, true, stAdd, etElectric, c.b, pfSource ? "" : "Gp.0");
    d.Columns().AddVirtuals();
    ASSERT_GE(d.ColCount(), 3);
    EXPECT_EQ(d.GetCol(2)->VTitle(), c.kind);
    d.SetLDataFloat(0, 0, c.va);
    d.SetLDataFloat(1, 0, c.vb);
    EXPECT_NEAR(d.GetLDataFloat(2, 0), c.expected, 1e-12);
  }
}

TEST_F(ColumnsTest, VirtualSourcesComeRescaled) {
  TLogData d;
  d.Columns().Add("kW", lvtDouble, 2, true, stAdd, etElectric, eukW, "Gp.0");
  d.Columns().Add("pf", lvtDouble, 2, true, stAverage, etElectric, euPF, "");
  d.Columns().AddVirtuals();
  ASSERT_EQ(d.ColCount(), 3);
  d.SetLDataFloat(0, 0, 2);
  d.SetLDataFloat(1, 0, 0.5);
  d.SetRescaleVal(10);
  d.SetRescaleOn(true);
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(2, 0), 40) << "kVA of the rescaled kW, not scaled twice";
  d.Columns().AddVColKva(0, 1, "my kVA");
  EXPECT_EQ(d.GetCol(3)->Title(), "my kVA");
  EXPECT_DOUBLE_EQ(d.GetLDataFloat(3, 0), 40);
  d.Columns().AddVColKva(-1, 1, "none");
  EXPECT_EQ(d.ColCount(), 4);
}

TEST_F(ColumnsTest, GroupNumbersComeFromTheFlags) {
  const struct {
    std::string flags;
    int group;
    std::string shown;
  } cases[] = {
      {"Gp.2,Pulse", 2, "2"}, {"Pulse", -1, "None"},     {"Gp.x", 0, "Total"}, {"Gp.0", 0, "Total"},
      {"", -1, "None"},       {"Pulse,Gp.13", 13, "13"}, {"Gp.", 0, "Total"},
  };
  TLogData d;
  d.Columns().AddBlank();
  TLDColumn& col = *d.GetCol(0);
  for (const auto& c : cases) {
    col.SetFlags(c.flags);
    EXPECT_EQ(col.GroupNo(), c.group) << c.flags;
    EXPECT_EQ(col.ConvertToString("GroupNo"), c.shown) << c.flags;
  }
}

TEST_F(ColumnsTest, ConvertToStringShowsEachProperty) {
  TLogData d;
  d.Columns().Add("V", lvtString40, 1, false, stAverage, etWater, euCF, "Gp.1");
  const TLDColumn& c = *d.GetCol(0);
  const std::pair<std::string, std::string> cases[] = {
      {"DP", "1"},
      {"DataType", "String[40]"},
      {"EnergyType", "Water"},
      {"EnergyUnit", "ft\xC2\xB3"},
      {"Graphable", "No"},
      {"IsVirtual", "No"},
      {"DemandValid", "Yes"},
      {"DemandStore", "Yes"},
      {"SumType", "Average"},
      {"Flags", "Gp.1"},
      {"VTitle", ""},
      {"Title", ""},
  };
  for (const auto& p : cases)
    EXPECT_EQ(c.ConvertToString(p.first), p.second) << p.first;
  TLDColumn odd(nullptr);
  odd.SetEnergyUnit(static_cast<TEnergyUnit>(40));  // an ordinal from a newer file
  EXPECT_EQ(odd.ConvertToString("EnergyUnit"), "");
  EXPECT_FALSE(odd.DemandValid());
  odd.SetDataType(lvtSpare2);
  EXPECT_EQ(odd.ConvertToString("DataType"), "");
}

TEST_F(ColumnsTest, UnitsSetTheirSummingRule) {
  const struct {
    TEnergyUnit unit;
    TColSumType sum;
  } cases[] = {{eukW, stAdd},        {euPF, stAverage},   {euFrequency, stAverage},
               {euVolts, stAverage}, {euAmps, stAverage}, {euTHD, stAverage},
               {euText, stAdd},      {euNumber, stAdd}};
  TLDColumn col(nullptr);
  for (const auto& c : cases) {
    col.SetSumType(c.sum == stAdd ? stAverage : stAdd);
    col.SetEnergyUnit(c.unit);
    col.SetSumTypeFromUnitType();
    EXPECT_EQ(col.SumType(), c.sum) << EnergyUnitText(c.unit);
  }
}

TEST_F(ColumnsTest, OldTitlesAreRenamed) {
  TLogData d;
  for (const char* t : {"ctri", "kW (B)", "CtYVArl", "Volts (R)", "kW (L1)", "ctrix"})
    d.Columns().Add(t, lvtSingle, 2, true, stAdd, etElectric, eukW, "");
  d.Columns().UpdateTitles();
  EXPECT_EQ(Titles(d), (std::vector<std::string>{"Amps (L1)", "kW (L3)", "kVArl (L2)", "Volts (L1)",
                                                 "kW (L1)", "ctrix"}));
}

TEST_F(ColumnsTest, TheColumnLimitIs2000WithAMessageForEachKind) {
  TLogData d;
  for (int i = 0; i < 1999; ++i)
    d.Columns().AddBlank();
  d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.1");
  try {
    d.Columns().Add("kVAr", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.1");
    ADD_FAILURE();
  } catch (const EColumnOverflow& e) {
    EXPECT_EQ(e.Message(), "TLogData already at column limit!");
  }
  EXPECT_THROW(d.Columns().AddBlank(), EColumnOverflow);
  EXPECT_EQ(d.ColCount(), 2000);
  EXPECT_EQ(d.RowSize(), 4);

  d.Columns().GetCol(0)->SetEnergyUnit(eukVAr);
  d.Columns().GetCol(0)->SetFlags("Gp.1");
  try {
    d.Columns().AddVirtuals();
    ADD_FAILURE();
  } catch (const EColumnOverflow& e) {
    EXPECT_EQ(e.Message(), "TLogData already at column limit - Adding Virtual PF");
  }
  try {
    d.Columns().AddVColKva(1, 0, "x");
    ADD_FAILURE();
  } catch (const EColumnOverflow& e) {
    EXPECT_EQ(e.Message(), "TLogData already at column limit - Adding Virtual kVA");
  }
  EXPECT_EQ(d.ColCount(), 2000);
}

// A set near the limit whose virtual columns do not all fit fails with the
// message of the first that does not, and keeps none of them.
TEST_F(ColumnsTest, VirtualsThatDoNotAllFitAreNotAddedAtAll) {
  // The Zarn layout adds PF, PF(1), kVA(1), PF(2), kVA(2), PF(3), kVA(3); a
  // phase with kW and kVAr, without any total, adds PF(1) and then kW Tot.
  const struct {
    const char* name;
    bool zarn;
    int room;  // columns left below the limit
    const char* message;
  } cases[] = {
      {"zarn, no room", true, 0, "TLogData already at column limit - Adding Virtual PF"},
      {"zarn, room for one", true, 1, "TLogData already at column limit - Adding Virtual PF"},
      {"zarn, room for two", true, 2, "TLogData already at column limit - Adding Virtual kVA"},
      {"zarn, room for six", true, 6, "TLogData already at column limit - Adding Virtual kVA"},
      {"zarn, room for all", true, 7, nullptr},
      {"phase, no room", false, 0, "TLogData already at column limit - Adding Virtual PF"},
      {"phase, room for its PF", false, 1,
       "TLogData already at column limit - Adding Virtual Total"},
      {"phase, room for all", false, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLogData d;
    if (c.zarn) {
      AddDownloadColumns(d);
    } else {
      d.Columns().Add("kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.1");
      d.Columns().Add("kVAr", lvtSingle, 2, true, stAdd, etElectric, eukVAr, "Gp.1");
    }
    while (d.ColCount() < TLDColumns::kMaxColumns - c.room)
      d.Columns().AddBlank();
    const int stored = d.ColCount();
    if (c.message) {
      try {
        d.Columns().AddVirtuals();
        ADD_FAILURE();
      } catch (const EColumnOverflow& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
      EXPECT_EQ(d.ColCount(), stored);
      EXPECT_TRUE(Virtuals(d).empty());
    } else {
      d.Columns().AddVirtuals();
      EXPECT_EQ(d.ColCount(), TLDColumns::kMaxColumns);
    }
  }
}

// Many groups: each finds the set's main power factor without looking at
// the whole set again (a scan per group made this quadratic).
TEST_F(ColumnsTest, ManyGroupsEachGetTheirVirtuals) {
  TLogData d;
  d.Columns().Add("pf", lvtSingle, 2, true, stAverage, etElectric, euPF, "");
  for (int g = 1; g <= 600; ++g)
    d.Columns().Add("kW " + std::to_string(g), lvtSingle, 2, true, stAdd, etElectric, eukW,
                    "Gp." + std::to_string(g));
  d.Columns().Add("Tot kW", lvtSingle, 2, true, stAdd, etElectric, eukW, "Gp.0");
  d.Columns().Add("Tot kVA", lvtSingle, 2, true, stAdd, etElectric, eukVA, "Gp.0");
  d.Columns().AddVirtuals();
  const auto v = Virtuals(d);
  ASSERT_EQ(v.size(), 601u);
  // Group 0's new power factor, first by the text order, is the main one.
  EXPECT_EQ(v[0].title, "PF");
  EXPECT_EQ(v[1].title, "kVA(1)");
  EXPECT_EQ(v[1].sources, (std::vector<std::string>{"kW 1", "PF"}));
  EXPECT_EQ(v[2].title, "kVA(10)");
  EXPECT_EQ(v.back().title, "kVA(99)");
  EXPECT_EQ(v.back().sources, (std::vector<std::string>{"kW 99", "PF"}));
}

TEST_F(ColumnsTest, RowsLargerThan16BitsAreRefused) {
  TLogData d;
  for (int i = 0; i < 1598; ++i)
    d.Columns().Add("s", lvtString40, 0, false, stAdd, etNotEnergy, euText, "");
  EXPECT_EQ(d.RowSize(), 1598 * 41);
  EXPECT_THROW(d.Columns().Add("s", lvtString40, 0, false, stAdd, etNotEnergy, euText, ""),
               EColumnOverflow);
  EXPECT_EQ(d.ColCount(), 1598);
}

}  // namespace
