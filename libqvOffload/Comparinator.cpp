/*
 * Turns JSON sort rules into a chain of comparisons and runs that chain over pairs of media
 * entries. Comparinator::create walks the rule names in the order given and adds a comparison
 * object to a CompoundCompare for a name it knows. CompoundCompare::compare then asks those
 * objects in that same order until one gives a nonzero answer. Because a positive answer puts a
 * first, the subtractions here run the other way round from a usual three-way comparison.
 */
#include "Comparinator.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "qvLog.h"
#include "zcore/Logger.h"

namespace {

// Error lines name the function that failed: "create".
void logError(const char* format) {
  zcore::Logger::debug(ZCORE_LOG_MODULE, ZCORE_LOG_ERROR, format, "create");
}

struct RuleName {
  const char* name;
  int kind;  // 0 highlight, 1 newest day, 2 oldest day, 3 file size, 4 media type
};
// Names are matched exactly, case included. The three keymarked names share kind 0, so they sort
// alike.
constexpr RuleName kRules[] = {
    {"keymarked_first", 0},
    {"keymarked_manual_first", 0},
    {"keymarked_auto_first", 0},
    {"date_by_day_newest_first", 1},
    {"date_by_day_oldest_first", 2},
    {"filesize_smallest_first", 3},
    {"media_type", 4},
};

struct ClassName {
  const char* name;
  int mediaClass;
};
// The numbers must agree with what CompareMediaType::mediaClass returns, since position() looks
// for that value in the order built from this table.
constexpr ClassName kClasses[] = {
    {"photo", 0}, {"burst", 1},           {"continuous", 2},      {"time_lapse", 3},
    {"video", 4}, {"user_video_clip", 5}, {"auto_video_clip", 6}, {"session", 7},
};

// The media type rule from "media_type_order"; null after an error.
std::unique_ptr<CompareMediaType> mediaTypeRule(const cJSON* root) {
  const cJSON* order = cJSON_GetObjectItem(root, "media_type_order");
  if (order == nullptr) {
    logError("  [ERROR]: %s: JSON is missing manditory media_type_order field\n");
    return nullptr;
  }
  if (!cJSON_IsArray(order)) {
    logError("  [ERROR]: %s: JSON media_type_order field is not an array\n");
    return nullptr;
  }
  auto rule = std::make_unique<CompareMediaType>();
  const int n = cJSON_GetArraySize(order);
  for (int i = 0; i < n; ++i) {
    const cJSON* item = cJSON_GetArrayItem(order, i);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
      logError("  [ERROR]: %s: Expected type string for media_type_order children.\n");
      return nullptr;
    }
    // A name that is not in the table is skipped without an error, so ["video", "other", "photo"]
    // gives the order {4, 0}.
    for (const ClassName& c : kClasses) {
      if (std::strcmp(c.name, item->valuestring) == 0) {
        rule->add(c.mediaClass);
      }
    }
  }
  return rule;
}

}  // namespace

// Once the text is parsed, root belongs to this function and each return below has to free it.
// Unknown rule names are passed over. An empty sort_rules array gives a compound without members,
// which calls all entries equal.
std::unique_ptr<CompoundCompare> Comparinator::create(const char* sortRulesJson) {
  auto compound = std::make_unique<CompoundCompare>();
  if (sortRulesJson == nullptr) {
    compound->add(std::make_unique<CompareByDayNewestFirst>());
    compound->add(std::make_unique<CompareFileSize>());
    return compound;
  }
  cJSON* root = cJSON_Parse(sortRulesJson);
  if (root == nullptr) {
    // The error pointer points into the text that was passed in, so it is logged while that text
    // is still there. It is escaped because it may hold arbitrary characters.
    const char* where = cJSON_GetErrorPtr();
    zcore::Logger::debug(ZCORE_LOG_MODULE, ZCORE_LOG_ERROR, "  [ERROR]: %s: Unable to parse JSON: %s\n",
                         "create", qvLogEscape(where != nullptr ? where : "").c_str());
    return nullptr;
  }
  const cJSON* rules = cJSON_GetObjectItem(root, "sort_rules");
  if (rules == nullptr || !cJSON_IsArray(rules)) {
    logError(rules == nullptr ? "  [ERROR]: %s: JSON is missing required sort_rules field\n"
                              : "  [ERROR]: %s: JSON sort_rules field is not an array\n");
    cJSON_Delete(root);
    return nullptr;
  }
  const int n = cJSON_GetArraySize(rules);
  for (int i = 0; i < n; ++i) {
    const cJSON* item = cJSON_GetArrayItem(rules, i);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
      logError("  [ERROR]: %s: Expected type string for sort_rules children.\n");
      cJSON_Delete(root);
      return nullptr;
    }
    for (const RuleName& r : kRules) {
      if (std::strcmp(r.name, item->valuestring) != 0) {
        continue;
      }
      switch (r.kind) {
        case 0:
          compound->add(std::make_unique<CompareHighlight>());
          break;
        case 1:
          compound->add(std::make_unique<CompareByDayNewestFirst>());
          break;
        case 2:
          compound->add(std::make_unique<CompareDayOldestFirst>());
          break;
        case 3:
          compound->add(std::make_unique<CompareFileSize>());
          break;
        // Kind 4. The media_type_order field is read only here, so its absence is an error only
        // when the media_type rule is asked for.
        default: {
          std::unique_ptr<CompareMediaType> types = mediaTypeRule(root);
          // A bad type order fails the whole creation, and the rules added so far are dropped with
          // the compound.
          if (!types) {
            cJSON_Delete(root);
            return nullptr;
          }
          compound->add(std::move(types));
          break;
        }
      }
    }
  }
  cJSON_Delete(root);
  return compound;
}

// With the members newest day and file size, two entries of the same day with 10 and 30 MiB get 0
// from the first and 30 - 10 = 20 from the second, so a goes first.
int CompoundCompare::compare(const MediaListEntry* a, const MediaListEntry* b) const {
  for (const auto& m : members_) {
    if (int r = m->compare(a, b)) {
      return r;
    }
  }
  return 0;
}

// The casts make the subtraction signed: a of 30 MiB against b of 10 MiB gives -20, which puts a
// after b.
int CompareFileSize::compare(const MediaListEntry* a, const MediaListEntry* b) const {
  return static_cast<int>(b->sizeMiB()) - static_cast<int>(a->sizeMiB());
}

int CompareHighlight::compare(const MediaListEntry* a, const MediaListEntry* b) const {
  return (a->keymarked() ? 1 : 0) - (b->keymarked() ? 1 : 0);
}

// The day counts within its year, so it is compared only when the years agree. Year 5 day 364
// against year 6 day 0 gives 6 - 5 = 1, and a goes first.
int CompareDayOldestFirst::compare(const MediaListEntry* a, const MediaListEntry* b) const {
  if (a->year() != b->year()) {
    return static_cast<int>(b->year()) - static_cast<int>(a->year());
  }
  return static_cast<int>(b->day()) - static_cast<int>(a->day());
}

int CompareByDayNewestFirst::compare(const MediaListEntry* a, const MediaListEntry* b) const {
  if (a->year() != b->year()) {
    return static_cast<int>(a->year()) - static_cast<int>(b->year());
  }
  return static_cast<int>(a->day()) - static_cast<int>(b->day());
}

// Folds the database's content types into fewer classes: types 3, 6 and 8 share class 3, and types
// 4 and 9 share class 0. Only types 0 to 2 look at the clipped flag. Class 9 has no name in
// kClasses, so it cannot be listed in an order.
int CompareMediaType::mediaClass(const MediaListEntry& e) {
  switch (e.contentType()) {
    case 0:
    case 1:
    case 2:
      return e.clipped() ? 5 : 4;
    case 3:
    case 6:
    case 8:
      return 3;
    case 4:
    case 9:
      return 0;
    case 5:
      return 1;
    case 10:
      return 2;
    case 7:
      return 7;
    default:
      return 9;
  }
}

// The first occurrence wins, so a repeated class has no further effect. An unlisted class gets the
// size of the order, one past the last place, which ranks it behind the listed ones and level with
// other unlisted ones.
size_t CompareMediaType::position(int mediaClass) const {
  for (size_t i = 0; i < order_.size(); ++i) {
    if (order_[i] == mediaClass) {
      return i;
    }
  }
  return order_.size();
}

// With the order {4, 0}, a video has place 0, a photo 1 and a burst 2. The places are unsigned, so
// they are compared and not subtracted.
int CompareMediaType::compare(const MediaListEntry* a, const MediaListEntry* b) const {
  const size_t pa = position(mediaClass(*a));
  const size_t pb = position(mediaClass(*b));
  return pa < pb ? 1 : pa > pb ? -1 : 0;
}
