/*
 * Reads a JSON description of settings, statuses and filters into lookup maps, then tracks the
 * values a device pushes and works out which option values each setting currently offers. Loading
 * comes first: it fills the names, the sorted value lists, the filters and the set of setting ids
 * those filters depend on. A settings push then replaces stored values and, when one of those ids
 * is among them, filters the loaded lists again and flags the settings whose list differs from
 * before. The getters read the stored maps, and the changed-id methods read the flags left by the
 * latest processing. No method here takes a lock, so calls from several threads need serialising
 * outside.
 */
#include "settingsStatusMapping.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bleJson.h"
#include "qvLog.h"
#include "valueTypes.h"

namespace {
// Owns one parsed tree for the length of a scope, so each early return frees it. Copying is
// disabled because two owners would delete the same tree. Strings read from the tree die with it,
// which is why the maps keep std::string copies. A null text or a parse error both give a null
// root, and cJSON_Delete accepts null.
struct JsonDoc {
  explicit JsonDoc(const char* text) : root(text ? cJSON_Parse(text) : nullptr) {}
  ~JsonDoc() { cJSON_Delete(root); }
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;
  cJSON* root;
};

// A member name read the way an int stream extraction reads it: leading
// blanks and a sign, digits up to the first other character; no number is 0.
int idFromName(const char* name) {
  if (!name)
    return 0;
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // otherwise spoil a good number.
  errno = 0;
  long v = std::strtol(name, nullptr, 10);
  // Clamping instead of narrowing keeps a huge name from wrapping onto a valid id: 4294967298
  // would narrow to 2, while INT_MAX fails the table check in storePushed.
  if (errno == ERANGE || v > INT_MAX)
    return INT_MAX;
  if (v < INT_MIN)
    return INT_MIN;
  return int(v);
}

// A JSON number as a 64-bit integer; cJSON holds numbers in a double, which
// keeps integers exactly up to 2^53.
int64_t jsonInt64(const cJSON* value) {
  double d = value->valuedouble;
  // NaN is the one value unequal to itself; converting it to an integer would be undefined, so it
  // becomes 0.
  if (d != d)
    return 0;
  // The literal rounds up to 2^63 as a double, so the comparison must include equality: 2^63
  // itself does not fit an int64_t. Past both limits the final cast is in range and drops the
  // fraction, -1.7 giving -1.
  if (d >= 9223372036854775807.0)
    return INT64_MAX;
  if (d <= -9223372036854775808.0)
    return INT64_MIN;
  return int64_t(d);
}

// Builds keys such as "5:2" for value 2 of setting 5. The colon lets option names share
// m_settings_map with setting names, whose key is the bare "5".
std::string optionKey(int setting, int value) {
  return std::to_string(setting) + ":" + std::to_string(value);
}

// Merges one push into values. Ids missing from the push keep their old value but lose the present
// flag, so the flag means "was in the latest push". activators and activatorPushed are either both
// given or both null; the flag is raised here but not lowered, so the caller must start it at
// false.
void storePushed(const cJSON* object, int tableSize, int (*typeOf)(uint8_t, int), uint8_t model,
                 std::map<int, FlexValue>& values, const std::set<int>* activators, bool* activatorPushed) {
  // Has to run before the members are stored, or it would wipe the flags this push sets.
  for (auto& entry : values)
    entry.second.setPresent(false);
  for (const cJSON* member = object->child; member; member = member->next) {
    int id = idFromName(member->string);
    // Checked before typeOf is called, so the type lookup sees ids from 0 to tableSize - 1. A bad
    // id skips that member and the rest of the push is still stored.
    if (id < 0 || id >= tableSize) {
      QV_KLOG(UTIL_LOG_ERROR, "Key %d is too big for notification table of size %d", id, tableSize);
      continue;
    }
    FlexValue v = flexFromJson(member, typeOf(model, id));
    if (activators && activators->count(id))
      *activatorPushed = true;
    v.setPresent(true);
    // Replaces the whole value, so when a push names the same id twice the later member wins.
    values[id] = v;
  }
}
}  // namespace

// The type code decides the result, not the kind of JSON value found. An unknown code is logged
// and yields a default FlexValue, which storePushed still stores and marks present.
FlexValue flexFromJson(const cJSON* value, int code) {
  FlexValue v;
  switch (code) {
    case FlexValue::kByte:
    case FlexValue::kInt32:
    case FlexValue::kInt64: {
      // A value that is not a number is stored as 0 under the expected type. The narrowing below
      // keeps the low bits: for a byte, 300 becomes 44 and -1 becomes 255.
      int64_t n = cJSON_IsNumber(value) ? jsonInt64(value) : 0;
      v = FlexValue(code, 0);
      if (code == FlexValue::kByte)
        v.setU8(uint8_t(n));
      else if (code == FlexValue::kInt32)
        v.setU32(uint32_t(n));
      else
        v.setU64(uint64_t(n));
      break;
    }
    case FlexValue::kText:
      // A text id pushed with another kind of value is stored empty.
      if (cJSON_IsString(value) && value->valuestring)
        v.setBytes(value->valuestring, int(std::min<size_t>(std::string(value->valuestring).size(), 255)));
      break;
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unrecognized value type %d", code);
      break;
  }
  return v;
}

int SettingsStatusMapping::SettingValues::getType() const {
  return settingValueType(m_model_number, m_id);
}

// Both members are looked up before anything is assigned, so a failed parse leaves the object as
// it was. The values keep the order of the file; a caller that needs them sorted must do that
// itself.
bool SettingsStatusMapping::SettingValues::parse(const cJSON* object, const char* idKey,
                                                 const char* arrayKey) {
  int id = 0;
  if (jsonGetInt(object, idKey, &id, true) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find idTag:%s in file", idKey);
    return false;
  }
  const cJSON* array = cJSON_GetObjectItem(object, arrayKey);
  if (!array) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find array tag %s in file", arrayKey);
    return false;
  }
  m_id = id;
  m_values.clear();
  int n = cJSON_GetArraySize(array);
  for (int i = 0; i < n; ++i) {
    const cJSON* item = cJSON_GetArrayItem(array, i);
    if (item)
      m_values.push_back(jsonNumberToInt(item->valuedouble));
  }
  return true;
}

// Conditions that cannot be read are skipped one by one, while a missing or unreadable blacklist
// rejects the filter. Condition ids enter activators as they are read, so a filter rejected
// afterwards still leaves its ids there; a push of such an id then merely triggers a recompute.
bool SettingsStatusMapping::FilterItem::parse(const cJSON* object, std::set<int>& activators) {
  const cJSON* conditions = cJSON_GetObjectItem(object, "activated_by");
  if (!conditions) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find <activated_by> array in file");
    return false;
  }
  int n = cJSON_GetArraySize(conditions);
  if (n <= 0) {
    QV_KLOG(UTIL_LOG_ERROR, "No activated_by members in array");
    return false;
  }
  for (int k = 0; k < n; ++k) {
    const cJSON* item = cJSON_GetArrayItem(conditions, k);
    if (!item) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to item from activated_by array, activated_index %d", k);
      continue;
    }
    auto condition = std::make_unique<IDValue>();
    if (jsonGetInt(item, "setting_id", &condition->m_id, true) != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to find idTag:%s in file", "setting_id");
      QV_KLOG(UTIL_LOG_ERROR, "Unable to parse activated_by");
      continue;
    }
    if (jsonGetInt(item, "setting_value", &condition->m_value, true) != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to find valueTag:%s in file", "setting_value");
      QV_KLOG(UTIL_LOG_ERROR, "Unable to parse activated_by");
      continue;
    }
    activators.insert(condition->m_id);
    m_activated_by.push_back(std::move(condition));
  }
  const cJSON* blacklist = cJSON_GetObjectItem(object, "blacklist");
  if (!blacklist) {
    QV_KLOG(UTIL_LOG_DEBUG, "There are no <blacklist> available for filter");
    return false;
  }
  if (!m_blacklist.parse(blacklist, "setting_id", "values")) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to parse blacklist ");
    return false;
  }
  // computeCapabilities walks this list in step with the setting's values and relies on both being
  // in ascending order.
  std::sort(m_blacklist.m_values.begin(), m_blacklist.m_values.end());
  return true;
}

// All conditions must hold together, and an empty condition list counts as active. Looking up an
// id that has no value yet inserts a default one, which is why the map is not const and may grow
// during the call.
bool SettingsStatusMapping::FilterItem::isActive(std::map<int, FlexValue>& current) const {
  for (const auto& condition : m_activated_by) {
    const FlexValue& v = current[condition->m_id];
    if (int(v.getInt()) != condition->m_value)
      return false;
  }
  return true;
}

SettingsStatusMapping::SettingsStatusMapping(uint8_t modelNumber) : m_model_number(modelNumber) {
  resetUnknownStatus(33);
}

// Gives the status a byte value of 255 and drops whatever was stored. Because the constructor does
// this for id 33, getStatusValues has an entry for it before the first status push, and pushes
// without that id leave the 255 in place.
void SettingsStatusMapping::resetUnknownStatus(int id) {
  FlexValue unknown(FlexValue::kByte, 0);
  unknown.setU8(255);
  m_status_values[id] = unknown;
}

// A file that cannot be opened leaves the text empty, so it ends in the same failure as an empty
// file.
bool SettingsStatusMapping::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in)
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text.empty()) {
    QV_KLOG(UTIL_LOG_DEBUG, "No data read from file");
    return false;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Read %d bytes of json from file %s", int(text.size()), path.c_str());
  return loadText(text);
}

// Settings and status are required, while filters and display hints may be missing. A false result
// does not undo earlier steps: if the status part fails, the settings already read stay in the
// maps.
bool SettingsStatusMapping::loadText(const std::string& text) {
  if (text.empty()) {
    QV_KLOG(UTIL_LOG_DEBUG, "No data read from file");
    return false;
  }
  JsonDoc doc(text.c_str());
  if (!doc.root) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to parse JSON from file");
    return false;
  }
  const cJSON* version = cJSON_GetObjectItem(doc.root, "version");
  if (version) {
    char buf[32];
    // Keeps four significant digits and drops trailing zeros: 2.0 gives "2" and 10.256 gives
    // "10.26".
    std::snprintf(buf, sizeof buf, "%.4g", version->valuedouble);
    m_json_version = buf;
    QV_KLOG(UTIL_LOG_ERROR, "Git json version %s", m_json_version.c_str());
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find -version- tag in json file");
  }
  if (!parseSettings(doc.root) || !parseStatus(doc.root))
    return false;
  // The filters must be read before any push is processed, since they supply the activator ids
  // that make processSettingsPush recompute. The display hints come after parseSettings because
  // they cut down the value lists it built.
  parseFilters(doc.root);
  parseDisplayHints(doc.root);
  return true;
}

// Walks modes, settings and options. A mode without a settings array fails the load, whereas a
// single unreadable setting or option is logged and passed over.
bool SettingsStatusMapping::parseSettings(const cJSON* root) {
  const cJSON* modes = cJSON_GetObjectItem(root, "modes");
  if (!modes) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find <modes> array in file");
    return false;
  }
  int modeCount = cJSON_GetArraySize(modes);
  for (int m = 0; m < modeCount; ++m) {
    // A null array item passes through cJSON_GetObjectItem as null, so the check below covers both
    // a missing mode and a missing array.
    const cJSON* settings = cJSON_GetObjectItem(cJSON_GetArrayItem(modes, m), "settings");
    if (!settings) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to find <settings> array in file");
      return false;
    }
    int settingCount = cJSON_GetArraySize(settings);
    for (int s = 0; s < settingCount; ++s) {
      const cJSON* setting = cJSON_GetArrayItem(settings, s);
      if (!setting) {
        QV_KLOG(UTIL_LOG_ERROR, "Unable to item from settings array, modeIndex:%d setting_index %d", m, s);
        continue;
      }
      int id = 0;
      if (jsonGetInt(setting, "id", &id, true) != 0) {
        QV_KLOG(UTIL_LOG_ERROR, "Unable to <id> from settings array, modeIndex:%d setting_index %d", m, s);
        continue;
      }
      const char* name = nullptr;
      if (jsonGetString(setting, "display_name", &name, true) != 0 || !name) {
        QV_KLOG(UTIL_LOG_ERROR, "Unable to <display_name> from settings array, modeIndex:%d setting_index %d",
                m, s);
        continue;
      }
      std::string key = std::to_string(id);
      // The first definition of an id wins. A setting repeated in a later mode is skipped together
      // with its options, so its value list is not extended.
      if (m_settings_map.count(key)) {
        QV_KLOG(UTIL_LOG_ERROR, "A value for key %s already exists in settings map", key.c_str());
        continue;
      }
      m_settings_map[key] = name;
      const cJSON* options = cJSON_GetObjectItem(setting, "options");
      int optionCount = options ? cJSON_GetArraySize(options) : 0;
      if (optionCount <= 0) {
        QV_KLOG(UTIL_LOG_DEBUG, "There are no options available for setting %s", name);
        continue;
      }
      for (int o = 0; o < optionCount; ++o) {
        const cJSON* option = cJSON_GetArrayItem(options, o);
        if (!option) {
          QV_KLOG(UTIL_LOG_ERROR, "Unable to item from options array, setting:%s options_index %d", name, o);
          continue;
        }
        int value = 0;
        if (jsonGetInt(option, "value", &value, true) != 0) {
          QV_KLOG(UTIL_LOG_ERROR,
                  "Unable to parse display_name from option: modeIndex:%d setting:%s optionIndex:%d", m, name,
                  o);
          continue;
        }
        // The entry is created with the first readable option, so a setting without options gets a
        // name but no value list.
        auto entry = m_settings_value_map.find(id);
        if (entry == m_settings_value_map.end())
          entry = m_settings_value_map.emplace(id, SettingValues(id, m_model_number)).first;
        // Added before the name is checked: an option without a display name is still a value the
        // setting can take, and getName returns an empty string for it.
        entry->second.m_values.push_back(value);
        const char* optionName = nullptr;
        if (jsonGetString(option, "display_name", &optionName, true) != 0 || !optionName) {
          QV_KLOG(UTIL_LOG_ERROR,
                  "Unable to parse display_name from option: modeIndex:%d setting:%s optionIndex:%d", m, name,
                  o);
          continue;
        }
        std::string okey = optionKey(id, value);
        auto known = m_settings_map.find(okey);
        if (known != m_settings_map.end())
          QV_KLOG(UTIL_LOG_ERROR, "An entry already exists for key %s name:%s", okey.c_str(),
                  known->second.c_str());
        else
          m_settings_map[okey] = optionName;
      }
      // Ascending order is a precondition of the merge in computeCapabilities. It also makes the
      // list comparison in updateCapabilities independent of the order in the file.
      auto entry = m_settings_value_map.find(id);
      if (entry != m_settings_value_map.end())
        std::sort(entry->second.m_values.begin(), entry->second.m_values.end());
    }
  }
  return true;
}

// Collects names only; the values arrive through processStatusPush. A group without fields fails
// the load, unreadable fields are skipped, and the first name for an id is kept.
bool SettingsStatusMapping::parseStatus(const cJSON* root) {
  const cJSON* status = cJSON_GetObjectItem(root, "status");
  if (!status) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find <status> in file");
    return false;
  }
  const cJSON* groups = cJSON_GetObjectItem(status, "groups");
  if (!groups) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find <groups> array in file");
    return false;
  }
  int groupCount = cJSON_GetArraySize(groups);
  for (int g = 0; g < groupCount; ++g) {
    const cJSON* fields = cJSON_GetObjectItem(cJSON_GetArrayItem(groups, g), "fields");
    if (!fields) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to find <fields> array in file for group %d", g);
      return false;
    }
    int fieldCount = cJSON_GetArraySize(fields);
    for (int f = 0; f < fieldCount; ++f) {
      const cJSON* field = cJSON_GetArrayItem(fields, f);
      if (!field) {
        QV_KLOG(UTIL_LOG_ERROR, "Unable to item from settings array, groupIndex:%d fieldIndex: %d", g, f);
        continue;
      }
      int id = 0;
      if (jsonGetInt(field, "id", &id, true) != 0) {
        QV_KLOG(UTIL_LOG_ERROR, "Unable to <id> from settings array, modeIndex:%d setting_index %d", g, f);
        continue;
      }
      const char* name = nullptr;
      if (jsonGetString(field, "name", &name, true) != 0 || !name) {
        QV_KLOG(UTIL_LOG_ERROR, "Unable to get <name> from settings array, modeIndex:%d setting_index %d", g,
                f);
        continue;
      }
      std::string key = std::to_string(id);
      if (m_status_map.count(key))
        QV_KLOG(UTIL_LOG_ERROR, "A Status value for key %s already exists in settings map", key.c_str());
      else
        m_status_map[key] = name;
    }
  }
  return true;
}

void SettingsStatusMapping::parseFilters(const cJSON* root) {
  const cJSON* filters = cJSON_GetObjectItem(root, "filters");
  if (!filters) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find <filters> array in file");
    return;
  }
  int n = cJSON_GetArraySize(filters);
  for (int i = 0; i < n; ++i) {
    auto filter = std::make_unique<FilterItem>(m_model_number);
    if (!filter->parse(cJSON_GetArrayItem(filters, i), m_activator_ids)) {
      QV_KLOG(UTIL_LOG_ERROR, "Parsing failed");
      continue;
    }
    // The size before the append is the position the filter is about to take, 0 for the first.
    // This line must stay ahead of the move, which leaves filter null. Rejected filters never
    // reach it, so positions have no gaps.
    m_filters_by_id[filter->m_blacklist.m_id].push_back(int(m_filters_array.size()));
    m_filters_array.push_back(std::move(filter));
  }
}

// Narrows the value lists to the settings named in the hints. With lists for 2, 5 and 9 and hints
// for 5 and 7, the result holds 5 with its values and 7 with none. Without a hints member the
// lists stay complete; with an empty one they all go. Names in m_settings_map are not affected.
void SettingsStatusMapping::parseDisplayHints(const cJSON* root) {
  const cJSON* hints = cJSON_GetObjectItem(root, "display_hints");
  if (!hints) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to find <display_hints> array in file");
    return;
  }
  std::map<int, SettingValues> kept;
  int n = cJSON_GetArraySize(hints);
  for (int h = 0; h < n; ++h) {
    const cJSON* settings = cJSON_GetObjectItem(cJSON_GetArrayItem(hints, h), "settings");
    if (!settings)
      continue;
    int count = cJSON_GetArraySize(settings);
    for (int i = 0; i < count; ++i) {
      const cJSON* id = cJSON_GetObjectItem(cJSON_GetArrayItem(settings, i), "setting_id");
      if (!id)
        continue;
      int sid = jsonNumberToInt(id->valuedouble);
      auto known = m_settings_value_map.find(sid);
      kept[sid] = known != m_settings_value_map.end() ? known->second : SettingValues();
    }
  }
  // Swapped in at the end because the loop above still looks up the full map.
  m_settings_value_map = std::move(kept);
}

// Takes a setting id such as "5" or an option key such as "5:2"; an unknown key gives an empty
// string.
std::string SettingsStatusMapping::getName(const std::string& key) const {
  auto it = m_settings_map.find(key);
  return it == m_settings_map.end() ? std::string() : it->second;
}

std::string SettingsStatusMapping::getStatusName(const std::string& key) const {
  auto it = m_status_map.find(key);
  return it == m_status_map.end() ? std::string() : it->second;
}

// An empty id list asks for everything stored. Otherwise each requested id gets an entry, a
// default FlexValue when nothing is known. Entries already in out are not cleared, so results
// merge into it.
int SettingsStatusMapping::getSettingValues(const std::vector<int>& ids,
                                            std::map<int, FlexValue>& out) const {
  if (ids.empty()) {
    QV_KLOG(UTIL_LOG_DEBUG, "Current settings size %d", int(m_current_settings.size()));
    for (const auto& e : m_current_settings)
      out[e.first] = e.second;
    return 1;
  }
  for (int id : ids) {
    auto it = m_current_settings.find(id);
    out[id] = it == m_current_settings.end() ? FlexValue() : it->second;
  }
  return 1;
}

int SettingsStatusMapping::getStatusValues(const std::vector<int>& ids, std::map<int, FlexValue>& out) const {
  if (ids.empty()) {
    for (const auto& e : m_status_values)
      out[e.first] = e.second;
    return 1;
  }
  for (int id : ids) {
    auto it = m_status_values.find(id);
    out[id] = it == m_status_values.end() ? FlexValue() : it->second;
  }
  return 1;
}

int SettingsStatusMapping::getCapabilities(const std::vector<int>& ids,
                                           std::map<int, SettingValues>& out) const {
  if (ids.empty()) {
    for (const auto& e : m_current_capabilities)
      out[e.first] = e.second;
    return 1;
  }
  for (int id : ids) {
    auto it = m_current_capabilities.find(id);
    // An unknown setting is answered with its id and model filled in, so the caller can still tell
    // which setting the entry is for.
    out[id] = it == m_current_capabilities.end() ? SettingValues(id, m_model_number) : it->second;
  }
  return 1;
}

// Returns true when the settings object has at least one member, even if its id was out of range.
// capabilitiesChanged is reported separately and stays false when the recomputed lists match the
// old ones.
bool SettingsStatusMapping::processSettingsPush(const char* text, bool& capabilitiesChanged) {
  capabilitiesChanged = false;
  JsonDoc doc(text);
  if (!doc.root) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to parse JSON");
    return false;
  }
  const cJSON* settings = cJSON_GetObjectItem(doc.root, "settings");
  if (!settings || !cJSON_IsObject(settings))
    return false;
  bool activatorPushed = false;
  storePushed(settings, kSettingIdCount, settingValueType, m_model_number, m_current_settings,
              &m_activator_ids, &activatorPushed);
  if (activatorPushed) {
    std::map<int, SettingValues> next;
    // Filters are judged against all stored settings, not just this push, since a condition may
    // rest on a value that arrived earlier.
    computeCapabilities(m_current_settings, next);
    capabilitiesChanged = updateCapabilities(next);
    return true;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Nothing in the push data affects current blacklists");
  return settings->child != nullptr;
}

// Unlike a settings push, an empty status object also counts as success; it still clears the
// present flags of all stored statuses.
bool SettingsStatusMapping::processStatusPush(const char* text) {
  JsonDoc doc(text);
  if (!doc.root) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to parse JSON ");
    return false;
  }
  const cJSON* status = cJSON_GetObjectItem(doc.root, "status");
  if (!status || !cJSON_IsObject(status))
    return false;
  storePushed(status, kStatusIdCount, statusValueType, m_model_number, m_status_values, nullptr, nullptr);
  return true;
}

// Starts from the loaded lists on each run rather than from the previous result, so values come
// back once the filter that removed them is no longer active. Filters for one setting are applied
// in turn, so a value blocked by any active one is gone.
int SettingsStatusMapping::computeCapabilities(std::map<int, FlexValue>& current,
                                               std::map<int, SettingValues>& out) const {
  out = m_settings_value_map;
  for (const auto& byId : m_filters_by_id) {
    // A filter may target a setting that has no value list, for example one dropped by the display
    // hints. It then appears in the result with no values and is not filtered.
    auto entry = out.find(byId.first);
    if (entry == out.end())
      entry = out.emplace(byId.first, SettingValues(byId.first, m_model_number)).first;
    std::vector<int>& values = entry->second.m_values;
    if (values.empty())
      continue;
    for (int position : byId.second) {
      if (position < 0 || size_t(position) >= m_filters_array.size())
        continue;
      const FilterItem& filter = *m_filters_array[size_t(position)];
      if (!filter.isActive(current))
        continue;
      const std::vector<int>& removed = filter.m_blacklist.m_values;
      std::vector<int> kept;
      size_t b = 0;
      // Walks two sorted lists in one pass. With values 0, 1, 2, 4 and removed 1, 3, 4: 0 is kept,
      // 1 is dropped, 2 is kept as it is below 3, 3 is passed over, and 4 is dropped, leaving 0
      // and 2.
      for (size_t v = 0; v < values.size();) {
        if (b >= removed.size() || values[v] < removed[b]) {
          kept.push_back(values[v++]);
        } else if (values[v] == removed[b]) {
          ++v;
          ++b;
        } else {
          ++b;
        }
      }
      values = std::move(kept);
    }
  }
  return 1;
}

// Flags each entry of next against the stored list and then takes next over, so the caller must
// not use its map afterwards. A setting not stored before is compared with an empty list: it
// counts as changed only if it has values.
bool SettingsStatusMapping::updateCapabilities(std::map<int, SettingValues>& next) {
  bool changed = false;
  for (auto& e : next) {
    auto old = m_current_capabilities.find(e.first);
    // Static so that the reference below has a lasting empty list to bind to without copying the
    // old one.
    static const std::vector<int> kNone;
    const std::vector<int>& before = old == m_current_capabilities.end() ? kNone : old->second.m_values;
    e.second.m_changed = before != e.second.m_values;
    changed = changed || e.second.m_changed;
  }
  m_current_capabilities = std::move(next);
  return changed;
}

// The flags date from the latest recompute. A push without an activator leaves them alone, so read
// them when processSettingsPush reported a change. Ids are appended and the whole vector is
// sorted, including anything the caller had in it.
void SettingsStatusMapping::getChangedCapabilityIds(std::vector<int>& ids) const {
  for (const auto& e : m_current_capabilities)
    if (e.second.m_changed)
      ids.push_back(e.first);
  std::sort(ids.begin(), ids.end());
}

// Lists the settings contained in the latest push, whether or not their value differs from the one
// before.
void SettingsStatusMapping::getChangedSettingIds(std::vector<int>& ids) const {
  for (const auto& e : m_current_settings)
    if (e.second.isPresent())
      ids.push_back(e.first);
  std::sort(ids.begin(), ids.end());
}

void SettingsStatusMapping::getChangedStatusIds(std::vector<int>& ids) const {
  for (const auto& e : m_status_values)
    if (e.second.isPresent())
      ids.push_back(e.first);
  std::sort(ids.begin(), ids.end());
}
