// Blobs of any length and content through the four serialisers: they must
// stay inside the blobs and write text that parses as JSON.
//
// Input: byte 0 the model number, byte 1 twice the status blob's length (the
// bytes that follow, as far as they go), the rest the settings blob. Each blob
// is also the other's "old" blob in the change lists.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "camera_status.h"

namespace {

void mustParse(const std::string& text) {
  cJSON* json = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
  if (json == nullptr) {
    std::abort();
  }
  cJSON_Delete(json);
}

// An empty blob is a valid pointer to no bytes (a null blob is refused).
const uint8_t* bytesOf(const std::vector<uint8_t>& blob) {
  static const uint8_t kNone = 0;
  return blob.empty() ? &kNone : blob.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int model = data[0];
  size_t statusSize = static_cast<size_t>(data[1]) * 2;
  data += 2;
  size -= 2;
  if (statusSize > size) {
    statusSize = size;
  }
  // Exact-size copies, so that a read past a blob is a read past its buffer.
  const std::vector<uint8_t> statusBytes(data, data + statusSize);
  const std::vector<uint8_t> settingsBytes(data + statusSize, data + size);
  const uint8_t* status = bytesOf(statusBytes);
  const uint8_t* settings = bytesOf(settingsBytes);

  std::ostringstream full;
  full << '{';
  camera_status_serialize_status_to_json(full, status, statusBytes.size(), model);
  full << ",\n";
  camera_settings_serialize_to_json(full, settings, settingsBytes.size(), model);
  full << '}';
  mustParse(full.str());

  for (int pollClass = 0; pollClass <= 3; ++pollClass) {
    std::ostringstream changes;
    changes << '{';
    camera_status_serialize_status_changes_to_json(changes, pollClass, status, statusBytes.size(), settings,
                                                   settingsBytes.size(), model);
    changes << '}';
    mustParse(changes.str());
  }
  std::ostringstream changes;
  changes << '{';
  camera_status_serialize_settings_changes_to_json(changes, settings, settingsBytes.size(), status,
                                                   statusBytes.size());
  changes << '}';
  mustParse(changes.str());
  return 0;
}
