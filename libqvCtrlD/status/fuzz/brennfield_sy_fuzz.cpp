// A "sy" answer of any length and content, rebuilt into the blobs and written
// as the status and settings JSON: the rebuild stays inside the answer and
// the document parses.
//
// Input: byte 0 the model number, the rest the answer.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "camera_status.h"
#include "camera_status_brennfield.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const int model = data[0];
  // An exact-size copy, so that a read past the answer is a read past its buffer.
  const std::vector<uint8_t> answer(data + 1, data + size);
  std::vector<uint8_t> status(CAMERA_STATUS_BLOB_SIZE, 0);
  std::vector<uint8_t> settings(CAMERA_SETTINGS_BLOB_SIZE, 0);
  const int rc = brennfield_rebuild_blobs(answer.empty() ? data : answer.data(), answer.size(), model,
                                          status.data(), status.size(), settings.data(), settings.size());
  if ((rc == 0) != (answer.size() >= BRENNFIELD_SY_MIN_SIZE)) {
    std::abort();
  }
  if (rc != 0) {
    return 0;
  }
  std::ostringstream out;
  out << '{';
  camera_status_serialize_status_to_json(out, status.data(), status.size(), model);
  out << ',';
  camera_settings_serialize_to_json(out, settings.data(), settings.size(), model);
  out << '}';
  cJSON* json = cJSON_ParseWithOpts(out.str().c_str(), nullptr, 1);
  if (json == nullptr) {
    std::abort();
  }
  cJSON_Delete(json);
  return 0;
}
