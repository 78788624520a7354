/*
 * Looks up the value-type code of a setting or status id for a camera model. The default tables
 * are computed at compile time from id ranges; the tables of particular models are copies with
 * some ids set to 0, built once on the first lookup. A lookup checks the id, searches the model
 * list and falls back to the defaults when the model is not in it.
 */
#include "valueTypes.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace {
using SettingTable = std::array<uint8_t, kSettingIdCount>;
using StatusTable = std::array<uint8_t, kStatusIdCount>;

// Both ends are inclusive, so a single id has first equal to last.
struct Range {
  int first;
  int last;
  uint8_t code;
};

// Ids that no range names stay 0, and a later range overrides an earlier one. In the constexpr
// tables below, a range beyond N does not compile.
template <std::size_t N>
constexpr std::array<uint8_t, N> fromRanges(std::initializer_list<Range> ranges) {
  std::array<uint8_t, N> t{};
  for (const Range& r : ranges)
    for (int id = r.first; id <= r.last; ++id)
      t[std::size_t(id)] = r.code;
  return t;
}

constexpr SettingTable kDefaultSettings = fromRanges<kSettingIdCount>({
    {0, 0, 0},
    {1, 31, 1},
    {32, 32, 2},
    {33, 48, 1},
    {49, 49, 0},
    {50, 52, 1},
    {53, 53, 0},
    {54, 54, 1},
    {55, 56, 0},
    {57, 59, 1},
    {60, 62, 2},
    {63, 64, 1},
    {65, 67, 2},
    {68, 89, 1},
    {90, 90, 0},
    {91, 99, 1},
});

constexpr StatusTable kDefaultStatus = fromRanges<kStatusIdCount>({
    {0, 0, 0},   {1, 4, 1},   {5, 5, 0},   {6, 6, 1},   {7, 7, 0},   {8, 11, 1},  {12, 12, 0}, {13, 15, 2},
    {16, 17, 1}, {18, 18, 0}, {19, 20, 1}, {21, 21, 2}, {22, 24, 1}, {25, 25, 0}, {26, 28, 1}, {29, 30, 4},
    {31, 33, 1}, {34, 39, 2}, {40, 40, 4}, {41, 48, 1}, {49, 49, 2}, {50, 53, 0}, {54, 54, 3}, {55, 56, 1},
    {57, 57, 2}, {58, 58, 1}, {59, 60, 2}, {61, 61, 1}, {62, 62, 2}, {63, 74, 1},
});

// Only first and last of each range count here; code is ignored. This runs at run time, so the
// compiler does not catch a range beyond N.
template <std::size_t N>
std::array<uint8_t, N> withoutValues(const std::array<uint8_t, N>& base,
                                     std::initializer_list<Range> zeroed) {
  std::array<uint8_t, N> t = base;
  for (const Range& r : zeroed)
    for (int id = r.first; id <= r.last; ++id)
      t[std::size_t(id)] = 0;
  return t;
}

// Models with tables of their own; every other model uses the default pair.
struct ModelTables {
  uint8_t model;
  SettingTable settings;
  StatusTable status;
};

const std::array<ModelTables, 10>& modelTables() {
  static const SettingTable s12 = withoutValues(kDefaultSettings, {{77, 89, 0}, {91, 99, 0}});
  static const SettingTable s13 = withoutValues(kDefaultSettings, {{98, 99, 0}});
  static const SettingTable s15 =
      withoutValues(kDefaultSettings, {{50, 51, 0}, {72, 72, 0}, {77, 89, 0}, {91, 99, 0}});
  static const SettingTable s21 = withoutValues(
      kDefaultSettings,
      {{50, 51, 0}, {72, 72, 0}, {77, 77, 0}, {79, 83, 0}, {88, 88, 0}, {93, 94, 0}, {97, 99, 0}});
  static const SettingTable s22 = withoutValues(kDefaultSettings, {{95, 95, 0}, {97, 99, 0}});
  static const StatusTable t12 = withoutValues(kDefaultStatus, {{68, 74, 0}});
  static const StatusTable t15 = withoutValues(kDefaultStatus, {{11, 11, 0}, {65, 74, 0}});
  static const StatusTable t21 = withoutValues(kDefaultStatus, {{11, 11, 0}, {65, 68, 0}, {70, 70, 0}});
  static const StatusTable t22 = withoutValues(kDefaultStatus, {{74, 74, 0}});
  // The count must match the entries: a missing one would be filled with model 0 and zeroed
  // tables, and model 0 would then lose the defaults.
  static const std::array<ModelTables, 10> tables = {{
      {12, s12, t12},
      {13, s13, kDefaultStatus},
      {15, s15, t15},
      {16, s12, t12},
      {17, s12, t12},
      {18, s12, t12},
      {19, kDefaultSettings, kDefaultStatus},
      {21, s21, t21},
      {22, s22, t22},
      {23, s22, t22},
  }};
  return tables;
}

const ModelTables* findModel(uint8_t model) {
  for (const ModelTables& m : modelTables())
    if (m.model == model)
      return &m;
  return nullptr;
}
}  // namespace

int settingValueType(uint8_t model, int id) {
  // Must come before the cast to size_t, which would turn a negative id into a huge index.
  if (id < 0 || id >= kSettingIdCount)
    return 0;
  const ModelTables* m = findModel(model);
  // Setting 80 gives 0 for model 12, whose table clears 77 to 89, and 1 for model 14, which has no
  // entry.
  return (m ? m->settings : kDefaultSettings)[std::size_t(id)];
}

// For model 21, status 69 keeps its default 1 while its neighbours 68 and 70 give 0.
int statusValueType(uint8_t model, int id) {
  if (id < 0 || id >= kStatusIdCount)
    return 0;
  const ModelTables* m = findModel(model);
  return (m ? m->status : kDefaultStatus)[std::size_t(id)];
}
