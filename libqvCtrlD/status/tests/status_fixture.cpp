/*
 * Builds camera blobs field by field in big-endian order, passes them to the two JSON serialisers
 * and picks the output apart by numeric member id. The multi-byte writers and the text writer all
 * end in the one-byte writer, so its bounds check covers them too. The expected id sets start from
 * a full range and lose the gaps of the given model, so a test can compare them with the ids
 * collected from a parsed object.
 */
#include "status_fixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "camera_status.h"

Blob& Blob::u8(size_t offset, uint8_t value) {
  // at() throws std::out_of_range past the end, so a wrong offset stops the test and never grows
  // the blob.
  bytes_.at(offset) = value;
  return *this;
}

Blob& Blob::be16(size_t offset, uint16_t value) {
  // High byte first: 0x1234 at offset 8 puts 0x12 at 8 and 0x34 at 9. The wider writers split
  // their value the same way.
  u8(offset, static_cast<uint8_t>(value >> 8));
  return u8(offset + 1, static_cast<uint8_t>(value));
}

Blob& Blob::be32(size_t offset, uint32_t value) {
  be16(offset, static_cast<uint16_t>(value >> 16));
  return be16(offset + 2, static_cast<uint16_t>(value));
}

Blob& Blob::be64(size_t offset, uint64_t value) {
  be32(offset, static_cast<uint32_t>(value >> 32));
  return be32(offset + 4, static_cast<uint32_t>(value));
}

Blob& Blob::text(size_t offset, const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    u8(offset + i, static_cast<uint8_t>(value[i]));
  }
  return *this;
}

Blob Blob::truncated(size_t size) const {
  Blob shorter(size);
  if (size > 0) {
    // A size above the original's is allowed: only the bytes that exist are copied and the rest
    // stay zero.
    std::memcpy(shorter.bytes_.data(), bytes_.data(), std::min(size, bytes_.size()));
  }
  return shorter;
}

Blob statusBlob() {
  return Blob(CAMERA_STATUS_BLOB_SIZE);
}

Blob settingsBlob() {
  return Blob(CAMERA_SETTINGS_BLOB_SIZE);
}

std::string statusJson(const Blob& blob, int model) {
  std::ostringstream out;
  camera_status_serialize_status_to_json(out, blob.data(), blob.size(), model);
  return out.str();
}

std::string settingsJson(const Blob& blob, int model) {
  std::ostringstream out;
  camera_settings_serialize_to_json(out, blob.data(), blob.size(), model);
  return out.str();
}

namespace {

// Offsets of every top-level occurrence of "id": in the members text.
std::vector<size_t> memberStarts(const std::string& members, int id) {
  const std::string key = "\"" + std::to_string(id) + "\":";
  std::vector<size_t> starts;
  for (size_t at = members.find(key); at != std::string::npos; at = members.find(key, at + 1)) {
    // A key at the very start counts as if a comma stood before it, because the text may come
    // without its opening brace. The quote that opens the key keeps id 3 from matching inside
    // "13":.
    const char before = at == 0 ? ',' : members[at - 1];
    if (before == ',' || before == '{' || before == '\n') {
      starts.push_back(at + key.size());
    }
  }
  return starts;
}

}  // namespace

std::string memberText(const std::string& members, int id) {
  const std::vector<size_t> starts = memberStarts(members, id);
  if (starts.empty()) {
    return "";
  }
  // When neither character follows, end is npos and substr takes the rest of the text.
  const size_t end = members.find_first_of(",}", starts.front());
  return members.substr(starts.front(), end - starts.front());
}

int memberCount(const std::string& members, int id) {
  return static_cast<int>(memberStarts(members, id).size());
}

Json parseJson(const std::string& text) {
  return Json(cJSON_ParseWithOpts(text.c_str(), nullptr, 1), cJSON_Delete);
}

std::set<int> memberIds(const cJSON* object) {
  std::set<int> ids;
  // A null object gives an empty set. Repeated names collapse into one id here, so duplicates show
  // only through memberCount.
  for (const cJSON* item = object != nullptr ? object->child : nullptr; item != nullptr; item = item->next) {
    char* end = nullptr;
    const long id = std::strtol(item->string, &end, 10);
    // "12a" stops at the a and an empty name stops where it began; both become -1.
    ids.insert(*end == '\0' && end != item->string ? static_cast<int>(id) : -1);
  }
  return ids;
}

const std::vector<int>& variantModels() {
  static const std::vector<int> models = {12, 13, 15, 16, 17, 18, 19, 21, 22, 23};
  return models;
}

const std::vector<int>& defaultModels() {
  static const std::vector<int> models = {0, 1, 4, 10, 11, 14, 20, 24, 255, -1};
  return models;
}

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Takes the set by value, so the caller's full list stays whole. Both ends of a range are removed.
std::set<int> idsWithout(std::set<int> ids, const Ranges& absent) {
  for (const auto& range : absent) {
    for (int id = range.first; id <= range.second; ++id) {
      ids.erase(id);
    }
  }
  return ids;
}

std::set<int> range(int first, int last) {
  std::set<int> ids;
  for (int id = first; id <= last; ++id) {
    ids.insert(id);
  }
  return ids;
}

}  // namespace

std::set<int> expectedSettingIds(int model) {
  // Ids 49, 53, 55, 56 and 90 exist in no model.
  const std::set<int> all = idsWithout(range(1, 99), {{49, 49}, {53, 53}, {55, 56}, {90, 90}});
  switch (model) {
    case 12:
    case 16:
    case 17:
    case 18:
      // The full list has 99 - 5 = 94 ids; this takes away 13, 7 and 2 of them and leaves 72.
      return idsWithout(all, {{77, 89}, {91, 97}, {98, 99}});
    case 13:
      return idsWithout(all, {{98, 99}});
    case 15:
      return idsWithout(all, {{50, 51}, {72, 72}, {77, 89}, {91, 97}, {98, 99}});
    case 21:
      return idsWithout(all,
                        {{50, 51}, {72, 72}, {77, 77}, {79, 83}, {88, 88}, {93, 94}, {97, 97}, {98, 99}});
    case 22:
    case 23:
      return idsWithout(all, {{95, 95}, {97, 97}, {98, 99}});
    default:
      return all;
  }
}

std::set<int> expectedStatusIds(int model) {
  const std::set<int> all =
      idsWithout(range(1, 74), {{5, 5}, {7, 7}, {12, 12}, {18, 18}, {25, 25}, {50, 53}});
  switch (model) {
    case 12:
    case 16:
    case 17:
    case 18:
      return idsWithout(all, {{68, 74}});
    case 15:
      return idsWithout(all, {{11, 11}, {65, 74}});
    case 21:
      return idsWithout(all, {{11, 11}, {65, 68}, {70, 70}});
    case 22:
    case 23:
      return idsWithout(all, {{74, 74}});
    default:
      return all;
  }
}
