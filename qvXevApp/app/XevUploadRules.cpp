/*
 * Turns the cloud's settings text into upload rules and a printed sort object, and derives
 * companion paths for chaptered videos. ParseUploadRules hands each inclusion element to ruleOf,
 * which matches it against the kRuleKeys table and fills the bounds through ReadMinMax. The sort
 * object is built after the rules because it lists their names, including those already in the
 * caller's vector. FindCompanionFiles shares no state with the JSON side; it works on path text
 * and asks the file system whether each derived file exists.
 */
#include "XevUploadRules.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "qvJson64.h"
#include "share/FileHandle.h"

namespace {

// The keys of a "media_type_inclusion" element in the order they are tested,
// with the kind each stands for and the bounds read from its object.
struct RuleKey {
  const char* key;
  int32_t kind;
  const char* confidence;  // bound object read into `confidence`, or null
  const char* duration;    // bound object read into `duration`, or null
  const char* photoItems;  // bound object read into `photoItems`, or null
  int32_t photoItemsMax;   // the default maximum of `photoItems`
};

// Row position decides, not the kind number: ruleOf stops at the first key present, so an element
// with both "photo" and "video" becomes kind 1. A new row's place therefore matters.
constexpr RuleKey kRuleKeys[] = {
    {"photo", 1, "confidence", nullptr, nullptr, 100},
    {"burst", 7, nullptr, nullptr, nullptr, 100},
    {"session", 9, nullptr, nullptr, nullptr, 100},
    {"user_video_clip", 3, "confidence", nullptr, nullptr, 100},
    {"auto_video_clip", 4, "confidence", nullptr, nullptr, 100},
    {"quick_edit", 5, "confidence", nullptr, nullptr, 100},
    {"time_lapse", 6, nullptr, "video_duration", "photo_items", 20000},
    {"video", 2, "confidence", "duration", nullptr, 100},
    {"continuous", 8, nullptr, nullptr, "photo_items", 20000},
    {"keymarks", 10, "confidence", nullptr, nullptr, 100},
};

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// The low 32 bits of a number's integer value; false for a value that has
// none (not finite, or beyond 64 bits).
bool lowBits(const cJSON* number, int32_t* out) {
  // A double holds whole numbers exactly only up to 2^53, so the 64-bit reading is tried first and
  // the double is the fallback.
  int64_t exact = 0;
  if (json_item_i64(number, 10, &exact)) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(exact)));
    return true;
  }
  const double value = number->valuedouble;
  // Converting NaN or a double outside the 64-bit range to an integer is undefined, and 9.2e18
  // lies just below 2^63. The casts that follow keep the low half: 4294967301 becomes 5.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
    return false;
  }
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value))));
  return true;
}

// One element of "media_type_inclusion" as a rule; kind 0 when it names no
// known kind.
UploadRule ruleOf(const cJSON* element) {
  UploadRule rule;
  if (!cJSON_IsObject(element)) {
    return rule;
  }
  for (const RuleKey& k : kRuleKeys) {
    // Presence alone selects the kind: {"burst": null} still gives a rule of kind 7.
    const cJSON* bounds = cJSON_GetObjectItemCaseSensitive(element, k.key);
    if (bounds == nullptr) {
      continue;
    }
    rule.kind = k.kind;
    rule.name = k.key;
    // Set before the bounds are read, so a time_lapse without "photo_items" keeps 20000 while
    // {"max": 50} replaces it.
    rule.photoItems.max = k.photoItemsMax;
    if (k.confidence != nullptr) {
      ReadMinMax(bounds, k.confidence, &rule.confidence);
    }
    if (k.photoItems != nullptr) {
      ReadMinMax(bounds, k.photoItems, &rule.photoItems);
    }
    if (k.duration != nullptr) {
      ReadMinMax(bounds, k.duration, &rule.duration);
    }
    break;
  }
  return rule;
}

bool qualifies(const std::string& name, std::string* companion) {
  const size_t dot = name.rfind('.');
  // With the last dot at index 8, name[0] and name[1] below are sure to exist.
  if (dot == std::string::npos || dot != 8) {
    return false;
  }
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    // toupper is undefined for negative char values, hence the unsigned cast. Only this copy is
    // raised, so ZX010001.mp4 gives ZM010001.mp4.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (extension != "MP4") {
    return false;
  }
  if (name[0] != 'Z' || (name[1] != 'X' && name[1] != 'H')) {
    return false;
  }
  *companion = name;
  (*companion)[1] = 'M';
  return true;
}

}  // namespace

void ReadMinMax(const cJSON* object, const char* key, UploadRule::Bounds* bounds) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsObject(item)) {
    return;
  }
  int32_t value = 0;
  // The two members are independent: {"max": 60} changes max and leaves min as the caller had it.
  // A number that lowBits rejects also keeps the old bound.
  const cJSON* min = cJSON_GetObjectItemCaseSensitive(item, "min");
  if (cJSON_IsNumber(min) && lowBits(min, &value)) {
    bounds->min = value;
  }
  const cJSON* max = cJSON_GetObjectItemCaseSensitive(item, "max");
  if (cJSON_IsNumber(max) && lowBits(max, &value)) {
    bounds->max = value;
  }
}

int ParseUploadRules(const char* text, std::vector<UploadRule>* rules, std::string* sortRulesJson) {
  JsonPtr root(text != nullptr ? cJSON_Parse(text) : nullptr);
  if (root == nullptr) {
    return -1;
  }
  const cJSON* settings = cJSON_GetObjectItemCaseSensitive(root.get(), "upload_settings");
  if (settings == nullptr) {
    return 0;
  }
  int added = 0;
  const cJSON* inclusion = cJSON_GetObjectItemCaseSensitive(settings, "media_type_inclusion");
  if (cJSON_IsArray(inclusion)) {
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, inclusion) {
      UploadRule rule = ruleOf(element);
      if (rule.kind != 0) {
        rules->push_back(rule);
        ++added;
      }
    }
  }
  const cJSON* sort = cJSON_GetObjectItemCaseSensitive(settings, "sort_rules");
  if (!cJSON_IsArray(sort)) {
    return added;
  }
  // Both arrays belong to `out` once added, so freeing it frees them. If creating the object
  // fails, the adds return null and the check below ends the call with the rules kept.
  JsonPtr out(cJSON_CreateObject());
  cJSON* sortRules = cJSON_AddArrayToObject(out.get(), "sort_rules");
  cJSON* order = cJSON_AddArrayToObject(out.get(), "media_type_order");
  if (sortRules == nullptr || order == nullptr) {
    return added;
  }
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, sort) {
    // Only strings are sort rules; anything else in the array is skipped.
    if (cJSON_IsString(entry) && entry->valuestring != nullptr) {
      cJSON_AddItemToArray(sortRules, cJSON_CreateString(entry->valuestring));
    }
  }
  for (const UploadRule& rule : *rules) {
    cJSON_AddItemToArray(order, cJSON_CreateString(rule.name.c_str()));
  }
  // cJSON allocates the printed text, so it is copied and then released with cJSON_free. When
  // printing fails, the caller's string stays as it was.
  if (char* printed = cJSON_PrintUnformatted(out.get())) {
    *sortRulesJson = printed;
    cJSON_free(printed);
  }
  return added;
}

std::vector<std::string> FindCompanionFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> companions;
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string companion;
    // All or nothing: one bad path drops the companions already collected. Empty input gives the
    // same empty result.
    if (!qualifies(name, &companion) || FileExists((directory + companion).c_str()) == 0) {
      return {};
    }
    companions.push_back(directory + companion);
  }
  return companions;
}
