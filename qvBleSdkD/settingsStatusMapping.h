// The camera model's settings and status description, read once from its
// settings.json, and the values the control daemon pushes since: names of
// settings, options and status fields, each setting's option values, the
// filters that take values away while other settings hold given values, the
// current values and the values each setting may take now (capabilities).
//
// Setting ids run 0-99 and status ids 0-74. Not thread-safe: the holder is
// built before the command thread starts, everything else runs on it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FlexValue.h"

struct cJSON;

class SettingsStatusMapping {
 public:
  class SettingValues {
   public:
    SettingValues() = default;
    SettingValues(int id, uint8_t model) : m_id(id), m_model_number(model) {}
    virtual ~SettingValues() = default;
    SettingValues(const SettingValues&) = default;
    SettingValues& operator=(const SettingValues&) = default;
    // Value-type code of m_id for m_model_number.
    int getType() const;
    // Reads {idKey: integer, arrayKey: [numbers]}; values sorted ascending.
    bool parse(const cJSON* object, const char* idKey, const char* arrayKey);

    bool m_changed = false;
    int m_id = 0;
    std::vector<int> m_values;
    uint8_t m_model_number = 19;
  };

  class IDValue {
   public:
    virtual ~IDValue() = default;
    int m_id = 0;
    int m_value = 0;
  };

  class FilterItem {
   public:
    explicit FilterItem(uint8_t model) : m_blacklist(0, model) {}
    virtual ~FilterItem() = default;
    // Conditions that parse join `activators` even when the filter fails.
    bool parse(const cJSON* object, std::set<int>& activators);
    // Every condition holds (looked-up settings without a value are added
    // empty and compare as 0); a filter without conditions is active.
    bool isActive(std::map<int, FlexValue>& current) const;

    std::vector<std::unique_ptr<IDValue>> m_activated_by;
    SettingValues m_blacklist;
  };

  explicit SettingsStatusMapping(uint8_t modelNumber);
  virtual ~SettingsStatusMapping() = default;
  SettingsStatusMapping(const SettingsStatusMapping&) = delete;
  SettingsStatusMapping& operator=(const SettingsStatusMapping&) = delete;

  // Reads and parses settings.json; true when the mapping is usable.
  bool load(const std::string& path);
  bool loadText(const std::string& text);

  static bool isValidSettingId(uint32_t id) { return id <= 99; }
  static bool isValidStatusId(uint32_t id) { return id <= 74; }
  // Display name of a setting key ("3") or option key ("3:7"); empty if none.
  std::string getName(const std::string& key) const;
  std::string getStatusName(const std::string& key) const;

  // Empty id list: every current entry; else each id's entry, empty where
  // there is none. Results go into the caller's map.
  int getSettingValues(const std::vector<int>& ids, std::map<int, FlexValue>& out) const;
  int getStatusValues(const std::vector<int>& ids, std::map<int, FlexValue>& out) const;
  int getCapabilities(const std::vector<int>& ids, std::map<int, SettingValues>& out) const;

  // Sets a status back to its start value, one byte 255 (no BLE client is
  // left to know it).
  void resetUnknownStatus(int id);

  // Push handling: see the design note.
  bool processSettingsPush(const char* text, bool& capabilitiesChanged);
  bool processStatusPush(const char* text);
  int computeCapabilities(std::map<int, FlexValue>& current, std::map<int, SettingValues>& out) const;
  bool updateCapabilities(std::map<int, SettingValues>& next);
  void getChangedCapabilityIds(std::vector<int>& ids) const;
  void getChangedSettingIds(std::vector<int>& ids) const;
  void getChangedStatusIds(std::vector<int>& ids) const;

  uint8_t modelNumber() const { return m_model_number; }
  const std::string& jsonVersion() const { return m_json_version; }
  const std::map<int, SettingValues>& settingValueMap() const { return m_settings_value_map; }
  const std::vector<std::unique_ptr<FilterItem>>& filters() const { return m_filters_array; }
  const std::map<int, std::list<int>>& filtersById() const { return m_filters_by_id; }
  const std::set<int>& activatorIds() const { return m_activator_ids; }
  const std::map<int, FlexValue>& currentSettings() const { return m_current_settings; }
  const std::map<int, SettingValues>& currentCapabilities() const { return m_current_capabilities; }

 private:
  bool parseSettings(const cJSON* root);
  bool parseStatus(const cJSON* root);
  void parseFilters(const cJSON* root);
  void parseDisplayHints(const cJSON* root);

  std::map<int, FlexValue> m_status_values;
  uint8_t m_model_number;
  std::map<std::string, std::string> m_settings_map;
  std::map<int, SettingValues> m_settings_value_map;
  std::map<int, std::list<int>> m_filters_by_id;
  std::map<std::string, std::string> m_status_map;
  std::vector<std::unique_ptr<FilterItem>> m_filters_array;
  std::map<int, FlexValue> m_current_settings;
  std::map<int, SettingValues> m_current_capabilities;
  std::set<int> m_activator_ids;
  std::string m_json_version = "unknown";
};

// A pushed JSON value as a FlexValue of the given value-type code.
FlexValue flexFromJson(const cJSON* value, int code);
