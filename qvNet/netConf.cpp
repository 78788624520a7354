/*
 * Keeps configuration items in memory, as a map from section name to a list of name and text
 * pairs. conf_set adds, replaces and deletes single items and raises one save flag shared by all
 * sections. conf_saved lowers that flag but keeps the items, while conf_clear drops both.
 */
#include "netConf.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Section = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, Section>& sections() {
  static std::map<std::string, Section> all;
  return all;
}

bool g_saveWanted = false;

Section::iterator findItem(Section& s, const char* name) {
  return std::find_if(s.begin(), s.end(), [name](const auto& item) { return item.first == name; });
}

}  // namespace

const char* conf_get(const char* section, const char* name) {
  if (section == nullptr || name == nullptr) {
    return nullptr;
  }
  auto sec = sections().find(section);
  if (sec == sections().end()) {
    return nullptr;
  }
  auto item = findItem(sec->second, name);
  return item == sec->second.end() ? nullptr : item->second.c_str();
}

int conf_set(const char* section, const char* name, const char* value) {
  if (section == nullptr || name == nullptr) {
    return 0;
  }
  Section& s = sections()[section];
  auto item = findItem(s, name);
  if (value != nullptr && item != s.end() && item->second == value) {
    return 0;
  }
  // Erasing the old pair before appending the new one keeps a name at most once per section, so
  // the first match in findItem is the only one.
  if (item != s.end()) {
    s.erase(item);
  }
  if (value != nullptr) {
    s.emplace_back(name, value);
  }
  g_saveWanted = true;
  return 1;
}

bool conf_save_wanted() {
  return g_saveWanted;
}

void conf_saved() {
  g_saveWanted = false;
}

void conf_clear() {
  sections().clear();
  g_saveWanted = false;
}
