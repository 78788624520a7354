// Blob fixtures built field by field, and the JSON helpers of the status
// tests.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A blob of the camera, zero-filled, exactly `size` bytes long so that a read
// past its end is a read past the allocation.
class Blob {
 public:
  explicit Blob(size_t size) : bytes_(size, 0) {}
  Blob& u8(size_t offset, uint8_t value);
  Blob& be16(size_t offset, uint16_t value);
  Blob& be32(size_t offset, uint32_t value);
  Blob& be64(size_t offset, uint64_t value);
  // The text's bytes without a terminator.
  Blob& text(size_t offset, const std::string& value);
  // The first `size` bytes only.
  Blob truncated(size_t size) const;
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

Blob statusBlob();    // 353 zero bytes
Blob settingsBlob();  // 186 zero bytes

std::string statusJson(const Blob& blob, int model);
std::string settingsJson(const Blob& blob, int model);

// The raw text of the top-level member "id" of a numeric or date member
// (up to the next ',' or '}'); empty when the member is absent.
std::string memberText(const std::string& members, int id);
int memberCount(const std::string& members, int id);

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;
// Parses `text` strictly (nothing may follow); null when it is not JSON.
Json parseJson(const std::string& text);
// Ids of the members of an object; -1 for a name that is not a decimal id.
std::set<int> memberIds(const cJSON* object);

// The model numbers with tables of their own, and a few that take the default.
const std::vector<int>& variantModels();
const std::vector<int>& defaultModels();

// Settings and status ids each model has, from the lists of what each model
// lacks, written apart from the tables under test.
std::set<int> expectedSettingIds(int model);
std::set<int> expectedStatusIds(int model);
