/*
 * Checks the JSON field readers and SettingsStatusMapping, which loads names, option values and
 * filters from a settings file and then follows pushed settings and statuses. loadText fills the
 * tables, and each push stores typed values and marks the ids it brought. Setting pushes also
 * recompute the capabilities, the option values left after the active filters have removed theirs.
 * State builds up inside one mapping, so the order of pushes within a test matters.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "bleJson.h"
#include "settingsStatusMapping.h"
#include "valueTypes.h"

namespace {
using Ids = std::vector<int>;

// Two modes; setting 20 has options 7, 1, 5, 3 (7 without a name) and one
// filter: while setting 10 is 1, values 3 and 5 of setting 20 go away. The
// second filter has no blacklist and is dropped; the third removes 9 (not an
// option) from setting 20 while 11 is 2.
const char* kSettings = R"({
  "version": 2.34567,
  "Modes": [
    {"settings": [
      {"id": 10, "display_name": "Toggle", "options": [{"value": 0, "display_name": "Off"}, {"value": 1, "display_name": "On"}]},
      {"ID": "20", "DISPLAY_NAME": "Res", "options": [{"value": 7}, {"value": 1, "display_name": "Low"},
                                               {"value": 5, "display_name": "Mid"}, {"value": 3, "display_name": "High"}]},
      {"id": "12a", "display_name": "Broken id"},
      {"id": 13, "display_name": null},
      {"id": 14, "display_name": "No options", "options": []},
      {"id": 15, "display_name": "Valueless", "options": [{"display_name": "x"}]}
    ]},
    {"settings": [
      {"id": 20, "display_name": "Again", "options": [{"value": 99, "display_name": "Other"}]},
      {"id": 11, "display_name": "Other toggle", "options": [{"value": 2, "display_name": "Two"}]}
    ]}
  ],
  "status": {"groups": [{"fields": [{"id": 2, "name": "Battery"}, {"id": 2, "name": "Dup"}, {"id": 8, "name": null}]}]},
  "filters": [
    {"activated_by": [{"setting_id": 10, "setting_value": 1}], "blacklist": {"setting_id": 20, "values": [5, 3]}},
    {"activated_by": [{"setting_id": 30, "setting_value": 1}]},
    {"activated_by": [{"setting_id": 11, "setting_value": 2}], "blacklist": {"setting_id": 20, "values": [9]}}
  ]
})";

// A missing id and an id without values both give an empty vector; tests that need to tell them
// apart use count() on the map.
std::vector<int> valuesOf(const std::map<int, SettingsStatusMapping::SettingValues>& m, int id) {
  auto it = m.find(id);
  return it == m.end() ? std::vector<int>{} : it->second.m_values;
}

std::vector<uint8_t> bytesOf(const FlexValue& v) {
  return std::vector<uint8_t>(v.data(), v.data() + v.size());
}
}  // namespace

TEST(BleJson, FieldReaders) {
  cJSON* o = cJSON_Parse(R"({"n": 12, "s": "12", "bad": "12a", "t": true, "f": false, "z": null,
                             "a": [1], "text": "hi"})");
  ASSERT_NE(nullptr, o);
  struct Case {
    const char* name;
    bool required;
    int rc;
    int value;
  };
  // A value of -7 means the output was left untouched. Text is accepted only if all of it is a
  // number, so "12a" fails. Null and missing members are errors only when required, and "N" finds
  // "n" because names match without regard to case.
  const Case cases[] = {{"n", true, 0, 12},     {"s", true, 0, 12},  {"bad", true, -1, -7},
                        {"t", true, 0, 1},      {"f", true, 0, 0},   {"z", true, -1, -7},
                        {"z", false, 0, -7},    {"a", true, -1, -7}, {"gone", true, -1, -7},
                        {"gone", false, 0, -7}, {"N", true, 0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int v = -7;
    EXPECT_EQ(c.rc, jsonGetInt(o, c.name, &v, c.required));
    EXPECT_EQ(c.value, v);
  }
  EXPECT_EQ(-3, jsonGetInt(nullptr, "n", nullptr, true));
  const char* text = "x";
  EXPECT_EQ(0, jsonGetString(o, "text", &text, true));
  EXPECT_STREQ("hi", text);
  // A null member counts as success here even though it is required, and sets the pointer to null;
  // jsonGetInt refuses the same member with -1.
  EXPECT_EQ(0, jsonGetString(o, "z", &text, true));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(-1, jsonGetString(o, "n", &text, true));
  EXPECT_EQ(-1, jsonGetString(o, "gone", &text, true));
  EXPECT_EQ(-3, jsonGetString(o, nullptr, &text, true));
  cJSON_Delete(o);
}

TEST(SettingsMapping, LoadsNamesValuesAndFilters) {
  SettingsStatusMapping m(19);
  ASSERT_TRUE(m.loadText(kSettings));
  EXPECT_EQ("2.346", m.jsonVersion());
  EXPECT_EQ("Res", m.getName("20"));  // the first mode's definition stays
  // Option names are looked up as setting id, colon, value. Option 7 has no name and 99 belongs to
  // the ignored second definition, so both give an empty string.
  EXPECT_EQ("Low", m.getName("20:1"));
  EXPECT_EQ("", m.getName("20:7"));
  EXPECT_EQ("", m.getName("20:99"));
  // The id "12a" is refused as a whole, not shortened to 12.
  EXPECT_EQ("", m.getName("12"));
  EXPECT_EQ("", m.getName("13"));
  EXPECT_EQ("No options", m.getName("14"));
  EXPECT_EQ("Battery", m.getStatusName("2"));
  EXPECT_EQ("", m.getStatusName("8"));
  // The values come out in ascending order, and 7 is kept although it has no name.
  EXPECT_EQ((Ids{1, 3, 5, 7}), valuesOf(m.settingValueMap(), 20));
  // Settings 14 and 15 have names but no usable option values, so they get no entry at all.
  EXPECT_EQ(0u, m.settingValueMap().count(14));
  EXPECT_EQ(0u, m.settingValueMap().count(15));
  // Three filters are in the file and two remain, so the third one is at position 1 in the list.
  ASSERT_EQ(2u, m.filters().size());
  // Positions in the filter list, never file indexes.
  EXPECT_EQ((std::list<int>{0, 1}), m.filtersById().at(20));
  // Setting 30 is still an activator although its filter was dropped for having no blacklist.
  EXPECT_EQ((std::set<int>{10, 11, 30}), m.activatorIds());
}

TEST(SettingsMapping, FileLevelOutcomes) {
  struct Case {
    const char* name;
    const char* text;
    bool loads;
    const char* version;
  };
  // The modes and the status groups are mandatory, though both may be empty; the version is
  // optional and reads as "unknown" when absent.
  const Case cases[] = {
      {"empty tables", R"({"modes": [], "status": {"groups": []}})", true, "unknown"},
      {"version 1.5", R"({"version": 1.5, "modes": [], "status": {"groups": []}})", true, "1.5"},
      {"version 1", R"({"version": 1, "modes": [], "status": {"groups": []}})", true, "1"},
      {"no modes", R"({"status": {"groups": []}})", false, "unknown"},
      {"mode without settings", R"({"modes": [{}], "status": {"groups": []}})", false, "unknown"},
      {"no status", R"({"modes": []})", false, "unknown"},
      {"no groups", R"({"modes": [], "status": {}})", false, "unknown"},
      {"group without fields", R"({"modes": [], "status": {"groups": [{}]}})", false, "unknown"},
      {"not json", "{", false, "unknown"},
      {"empty", "", false, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsStatusMapping m(19);
    EXPECT_EQ(c.loads, m.loadText(c.text));
    // The version is checked only after a successful load.
    if (c.loads) {
      EXPECT_EQ(c.version, m.jsonVersion());
    }
  }
  SettingsStatusMapping missing(19);
  EXPECT_FALSE(missing.load("/nonexistent/settings.json"));
}

TEST(SettingsMapping, DisplayHintsKeepOnlyNamedSettings) {
  // This is a format string: the %s takes the hints of each case, so any other percent sign added
  // here would have to be doubled.
  const char* base = R"({"modes": [{"settings": [
      {"id": 1, "display_name": "A", "options": [{"value": 1, "display_name": "x"}]},
      {"id": 2, "display_name": "B", "options": [{"value": 2, "display_name": "y"}]}]}],
    "status": {"groups": []}, "display_hints": %s})";
  struct Case {
    const char* hints;
    std::vector<int> kept;
  };
  // An empty hint list removes the values of every setting, while kSettings, which has no
  // display_hints, keeps them. Setting 5 gets an entry although no mode defines it, and hints
  // without a setting_id or settings are passed over.
  const Case cases[] = {{"[]", {}},
                        {R"([{"settings": [{"setting_id": 2}, {"other": 1}]}, {}])", {2}},
                        {R"([{"settings": [{"setting_id": 5}]}])", {5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hints);
    char text[1024];
    std::snprintf(text, sizeof text, base, c.hints);
    SettingsStatusMapping m(19);
    ASSERT_TRUE(m.loadText(text));
    std::vector<int> ids;
    for (const auto& e : m.settingValueMap())
      ids.push_back(e.first);
    EXPECT_EQ(c.kept, ids);
    // The hints limit the value map only; names stay available.
    EXPECT_EQ("B", m.getName("2"));
  }
}

TEST(SettingsMapping, IdValidity) {
  EXPECT_TRUE(SettingsStatusMapping::isValidSettingId(0));
  EXPECT_TRUE(SettingsStatusMapping::isValidSettingId(99));
  EXPECT_FALSE(SettingsStatusMapping::isValidSettingId(100));
  // As an unsigned number -1 becomes 4294967295, so the upper limit refuses it too.
  EXPECT_FALSE(SettingsStatusMapping::isValidSettingId(uint32_t(-1)));
  EXPECT_TRUE(SettingsStatusMapping::isValidStatusId(74));
  EXPECT_FALSE(SettingsStatusMapping::isValidStatusId(75));
}

TEST(SettingsMapping, ValueTypeTables) {
  struct Case {
    uint8_t model;
    bool setting;
    int id;
    int code;
  };
  // The code depends on model and id: status 11 is 1 for model 19 but 0 for model 15. Ids past the
  // end, setting 100 and status 75, give 0. Model 99 still gets a code for setting 60.
  const Case cases[] = {
      {19, true, 0, 0},   {19, true, 32, 2},  {19, true, 49, 0},  {19, true, 99, 1},  {12, true, 80, 0},
      {12, true, 90, 0},  {13, true, 98, 0},  {13, true, 97, 1},  {15, true, 72, 0},  {21, true, 78, 1},
      {21, true, 79, 0},  {22, true, 96, 1},  {22, true, 95, 0},  {99, true, 60, 2},  {19, true, 100, 0},
      {19, false, 29, 4}, {19, false, 54, 3}, {19, false, 11, 1}, {15, false, 11, 0}, {21, false, 69, 1},
      {21, false, 70, 0}, {22, false, 74, 0}, {23, false, 73, 1}, {12, false, 68, 0}, {19, false, 75, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.model) << (c.setting ? " setting " : " status ") << c.id);
    EXPECT_EQ(c.code, c.setting ? settingValueType(c.model, c.id) : statusValueType(c.model, c.id));
  }
}

TEST(SettingsMapping, LookupsBeforeAnyPush) {
  SettingsStatusMapping m(19);
  ASSERT_TRUE(m.loadText(kSettings));
  std::map<int, FlexValue> status;
  // An empty request asks for everything stored. Before any push that is just status 33 with the
  // value 255, and no settings at all.
  m.getStatusValues({}, status);
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ((std::vector<uint8_t>{255}), bytesOf(status.at(33)));
  std::map<int, FlexValue> settings;
  m.getSettingValues({}, settings);
  EXPECT_TRUE(settings.empty());
  std::map<int, SettingsStatusMapping::SettingValues> caps;
  m.getCapabilities({20}, caps);
  // The file lists four values for setting 20, but capabilities stay empty until the first
  // settings push computes them.
  EXPECT_TRUE(caps.at(20).m_values.empty());
  EXPECT_FALSE(caps.at(20).m_changed);
}

TEST(SettingsPush, StoresValuesByType) {
  SettingsStatusMapping m(19);
  ASSERT_TRUE(m.loadText(R"({"modes": [], "status": {"groups": []}})"));
  bool caps = true;
  // Setting 150 is out of range and is skipped without failing the push. The flag starts as true
  // to show that the call resets it when no capability changed.
  EXPECT_TRUE(m.processSettingsPush(R"({"settings": {"2": 1, "32": 300, "150": 1, "0": 5}})", caps));
  EXPECT_FALSE(caps);
  // Text is stored without a terminator, so "abc" takes three bytes. 1099511627776 is 2 to the
  // power of 40, which needs the eight-byte type and sets the third byte from the left. Status 75
  // is out of range and leaves no mark.
  EXPECT_TRUE(m.processStatusPush(R"({"status": {"29": "abc", "54": 1099511627776, "13": 7, "75": 1}})"));
  std::map<int, FlexValue> s;
  m.getSettingValues({2, 32, 0, 500}, s);
  EXPECT_EQ((std::vector<uint8_t>{1}), bytesOf(s.at(2)));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0x2C}), bytesOf(s.at(32)));
  EXPECT_EQ(0, s.at(0).size());  // code 0: stored empty, still marked
  // An id that was never stored still gets an entry in the result, with an empty value.
  EXPECT_EQ(0, s.at(500).size());
  std::map<int, FlexValue> st;
  m.getStatusValues({29, 54, 13}, st);
  EXPECT_EQ((std::vector<uint8_t>{0x61, 0x62, 0x63}), bytesOf(st.at(29)));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0}), bytesOf(st.at(54)));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 7}), bytesOf(st.at(13)));
  Ids ids;
  m.getChangedSettingIds(ids);
  EXPECT_EQ((Ids{0, 2, 32}), ids);
  ids.clear();
  m.getChangedStatusIds(ids);
  EXPECT_EQ((Ids{13, 29, 54}), ids);
}

TEST(SettingsPush, MarksFollowTheLastPushOfEachKind) {
  SettingsStatusMapping m(19);
  ASSERT_TRUE(m.loadText(R"({"modes": [], "status": {"groups": []}})"));
  bool caps = false;
  EXPECT_TRUE(m.processSettingsPush(R"({"settings": {"2": 1}})", caps));
  EXPECT_FALSE(m.processSettingsPush(R"({"status": {"2": 1}})", caps));  // no "settings": marks kept
  Ids ids;
  m.getChangedSettingIds(ids);
  EXPECT_EQ(Ids{2}, ids);
  // An empty settings object returns false yet clears the marks, unlike a push without the object,
  // which keeps them. An empty status object further down clears its marks and returns true.
  EXPECT_FALSE(m.processSettingsPush(R"({"settings": {}})", caps));
  ids.clear();
  m.getChangedSettingIds(ids);
  EXPECT_TRUE(ids.empty());
  // The push succeeds although its only id is out of range.
  EXPECT_TRUE(m.processSettingsPush(R"({"settings": {"150": 1}})", caps));
  EXPECT_TRUE(m.processSettingsPush(R"({"settings": {"-3": 1, "x": 4}})", caps));  // -3 skipped, x reads as 0
  EXPECT_TRUE(m.processStatusPush(R"({"status": {}})"));
  ids.clear();
  m.getChangedStatusIds(ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(m.processStatusPush("not json"));
  EXPECT_FALSE(m.processSettingsPush(nullptr, caps));
  EXPECT_FALSE(m.processSettingsPush(R"({"settings": [1, 2]})", caps));
}

TEST(SettingsPush, FiltersDriveCapabilities) {
  SettingsStatusMapping m(19);
  ASSERT_TRUE(m.loadText(kSettings));
  bool caps = false;
  struct Step {
    const char* push;
    bool changed;
    Ids values20;
    Ids changedIds;
  };
  // Each step builds on the values of the one before. With setting 10 at 1 the filter takes 3 and
  // 5 out of {1, 3, 5, 7}; repeating the push changes nothing, so no id is marked. Setting 10 back
  // to 0 restores both values and marks setting 20 alone.
  const Step steps[] = {
      // The first recomputation marks every setting with values.
      {R"({"settings": {"10": 1}})", true, {1, 7}, {10, 11, 20}},
      {R"({"settings": {"10": 1}})", false, {1, 7}, {}},
      {R"({"settings": {"10": 0}})", true, {1, 3, 5, 7}, {20}},
      {R"({"settings": {"11": 2}})", false, {1, 3, 5, 7}, {}},  // 9 is not an option
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.push);
    EXPECT_TRUE(m.processSettingsPush(s.push, caps));
    EXPECT_EQ(s.changed, caps);
    EXPECT_EQ(s.values20, valuesOf(m.currentCapabilities(), 20));
    Ids ids;
    m.getChangedCapabilityIds(ids);
    EXPECT_EQ(s.changedIds, ids);
  }
}

// Setting 4 starts with the values 3, 3 and 6. The first filter's blacklist names 3 once and so
// removes one of the two, and the second removes 6, which leaves a single 3.
TEST(SettingsPush, BlacklistRemovesOneEqualValueEach) {
  const char* text = R"({"modes": [{"settings": [{"id": 4, "display_name": "D", "options": [
      {"value": 3, "display_name": "a"}, {"value": 3, "display_name": "b"}, {"value": 6, "display_name": "c"}]}]}],
    "status": {"groups": []},
    "filters": [{"activated_by": [{"setting_id": 8, "setting_value": 0}], "blacklist": {"setting_id": 4, "values": [3]}},
                {"activated_by": [{"setting_id": "bad"}], "blacklist": {"setting_id": 4, "values": [6]}}]})";
  SettingsStatusMapping m(19);
  ASSERT_TRUE(m.loadText(text));
  bool caps = false;
  // Setting 8 has never been pushed: the condition compares it as 0.
  EXPECT_TRUE(m.processSettingsPush(R"({"settings": {"8": 0}})", caps));
  // The second filter lost its only condition and is always active.
  EXPECT_EQ(Ids{3}, valuesOf(m.currentCapabilities(), 4));
  std::map<int, FlexValue> current;
  // The empty request returns what is stored, so setting 8 appears although the file never defines
  // it.
  m.getSettingValues({}, current);
  EXPECT_EQ(1u, current.count(8));
}
