/*
 * These tests check MrzSessionSettings through a table of member-function pointers. Each row pairs
 * a getter with an optional setter and the flag's default. AllFlags reads every flag in table
 * order, so a test can see whether a setter changed only its own slot. Separate tests cover
 * copying, self-assignment and the five zone geometry values, which one call writes together.
 */
#include "mrz/mrz_session_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Getter = bool (MrzSessionSettings::*)() const;
using Setter = void (MrzSessionSettings::*)(const bool&);

struct Flag {
  const char* name;
  Getter get;
  Setter set;  // null: a caller cannot change it
  bool initial;
};

// The row order fixes the index that EachSetterChangesItsOwnFlagOnly writes into `expected`. Rows
// without a setter are only checked against their defaults.
const std::vector<Flag> kFlags = {
    {"roiFinderEnabled", &MrzSessionSettings::GetRoiFinderEnabled,
     &MrzSessionSettings::SetRoiFinderEnabled, false},
    {"serverModeEnabled", &MrzSessionSettings::GetServerModeEnabled,
     &MrzSessionSettings::SetServerModeEnabled, false},
    {"td1CardFinderEnabled", &MrzSessionSettings::GetTd1CardFinderEnabled,
     &MrzSessionSettings::SetTd1CardFinderEnabled, false},
    {"reserved flag 1", &MrzSessionSettings::GetReservedFlag1, nullptr, true},
    {"segmentationCheckEnabled", &MrzSessionSettings::GetSegmentationCheckEnabled, nullptr, true},
    {"focusCheckEnabled", &MrzSessionSettings::GetFocusCheckEnabled, nullptr, true},
    {"countCheckEnabled", &MrzSessionSettings::GetCountCheckEnabled, nullptr, true},
    {"reserved flag 2", &MrzSessionSettings::GetReservedFlag2, nullptr, true},
    {"parallelLineRecognitionEnabled", &MrzSessionSettings::GetParallelLineRecognitionEnabled,
     nullptr, true},
    {"lenientSegmentationEnabled", &MrzSessionSettings::GetLenientSegmentationEnabled, nullptr,
     false},
    {"mrpEnabled", &MrzSessionSettings::GetMrpEnabled, &MrzSessionSettings::SetMrpEnabled, false},
    {"td1Enabled", &MrzSessionSettings::GetTd1Enabled, &MrzSessionSettings::SetTd1Enabled, false},
    {"td2Enabled", &MrzSessionSettings::GetTd2Enabled, &MrzSessionSettings::SetTd2Enabled, false},
    {"mrvaEnabled", &MrzSessionSettings::GetMrvaEnabled, &MrzSessionSettings::SetMrvaEnabled,
     false},
    {"mrvbEnabled", &MrzSessionSettings::GetMrvbEnabled, &MrzSessionSettings::SetMrvbEnabled,
     false},
    {"mrvrusEnabled", &MrzSessionSettings::GetMrvrusEnabled, &MrzSessionSettings::SetMrvrusEnabled,
     false},
    {"cnisEnabled", &MrzSessionSettings::GetCnisEnabled, &MrzSessionSettings::SetCnisEnabled,
     false},
    {"m3zEnabled", &MrzSessionSettings::GetM3zEnabled, &MrzSessionSettings::SetM3zEnabled, false},
};

// Returns one value per kFlags row, in row order.
std::vector<bool> AllFlags(const MrzSessionSettings& s) {
  std::vector<bool> values;
  for (const Flag& f : kFlags) values.push_back((s.*f.get)());
  return values;
}

TEST(MrzSessionSettings, NewRecordHoldsTheDefaults) {
  const MrzSessionSettings s;
  for (const Flag& f : kFlags) EXPECT_EQ((s.*f.get)(), f.initial) << f.name;
  // The reserved integer starts at -1, not 0.
  EXPECT_EQ(s.GetReservedInt(), -1);
}

TEST(MrzSessionSettings, EachSetterChangesItsOwnFlagOnly) {
  for (const Flag& f : kFlags) {
    // A row without a setter cannot be changed, so it is only checked in the defaults test.
    if (f.set == nullptr) continue;
    SCOPED_TRACE(f.name);
    MrzSessionSettings s;
    std::vector<bool> expected = AllFlags(s);
    (s.*f.set)(true);
    // The row's index comes from its address minus the start of kFlags. This holds because `f`
    // refers to an element of that vector, not to a copy.
    expected[static_cast<size_t>(&f - kFlags.data())] = true;
    EXPECT_EQ(AllFlags(s), expected);
    (s.*f.set)(false);
    // Setting the flag back to false shows that the setter does not stick at true.
    EXPECT_FALSE((s.*f.get)());
  }
}

TEST(MrzSessionSettings, CopiesAreIndependentRecords) {
  MrzSessionSettings a;
  a.SetMrpEnabled(true);
  a.SetServerModeEnabled(true);

  MrzSessionSettings b;
  // Both copy assignment and copy construction are checked.
  b = a;
  const MrzSessionSettings c(a);
  EXPECT_TRUE(b.GetMrpEnabled());
  EXPECT_TRUE(c.GetServerModeEnabled());

  a.SetMrpEnabled(false);
  b.SetTd1Enabled(true);
  // Changes made after the copy stay in the record they were made on: a's reset and b's TD1 flag
  // reach no other record.
  EXPECT_TRUE(b.GetMrpEnabled());
  EXPECT_TRUE(c.GetMrpEnabled());
  EXPECT_FALSE(a.GetTd1Enabled());
  EXPECT_FALSE(c.GetTd1Enabled());

  const MrzSessionSettings& same = b;
  b = same;  // self-assignment keeps the record
  EXPECT_TRUE(b.GetTd1Enabled());
}

std::vector<int32_t> Geometry(const MrzSessionSettings& s) {
  // The values come in the same order as SetZoneGeometry's arguments, so one vector compares
  // against both.
  return {s.GetZoneSubtype(), s.GetZoneLinesCount(), s.GetZoneLineLength(), s.GetZoneWidth(),
          s.GetZoneHeight()};
}

TEST(MrzSessionSettings, ZoneGeometryStartsAtDefaultsAndIsWrittenWhole) {
  MrzSessionSettings a;
  // The subtype starts at 10 and the other four values at 0.
  EXPECT_EQ(Geometry(a), (std::vector<int32_t>{10, 0, 0, 0, 0}));

  // Distinct values catch two accessors swapped or a field left unwritten.
  a.SetZoneGeometry(1, 2, 44, 1000, 240);
  EXPECT_EQ(Geometry(a), (std::vector<int32_t>{1, 2, 44, 1000, 240}));
  // Writing the geometry leaves every flag at its default.
  EXPECT_EQ(AllFlags(a), AllFlags(MrzSessionSettings()));

  MrzSessionSettings b(a);
  MrzSessionSettings c;
  c = a;
  // b is changed after a and c were copied, so a and c must keep the first geometry.
  b.SetZoneGeometry(6, 3, 30, 800, 300);
  EXPECT_EQ(Geometry(a), (std::vector<int32_t>{1, 2, 44, 1000, 240}));
  EXPECT_EQ(Geometry(c), (std::vector<int32_t>{1, 2, 44, 1000, 240}));
  EXPECT_EQ(Geometry(b), (std::vector<int32_t>{6, 3, 30, 800, 300}));
}

}  // namespace
