// The camera's answer as the Talvik adapter reads it, and a media name from a
// client: whatever the bytes, the handed-out payload lies inside them and no
// byte beyond them is read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvTlv.h"
#include "qvc_commands_talvik.h"
#include "qvc_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_logLevel = 0;  // the log lines of refused answers are expected here
  if (size > QVMSG_MAX) {
    return 0;  // an answer element never holds more
  }
  // Exactly the received bytes, so a read past them is caught by the sanitizer.
  std::vector<uint8_t> answer(data, data + size);
  int8_t error = 0;
  const uint8_t* payload = nullptr;
  int length = -1;
  const int rc = qvc_talvik_read_reply(answer.data(), static_cast<int>(size), &error, &payload, &length);
  if (rc == QV_OK || rc == QV_ERR_NAK_OFF) {
    if (payload < answer.data() || length < 0 || payload + length > answer.data() + size) {
      std::abort();
    }
  } else if (rc != QV_ERR && rc != QV_ERR_NAK && rc != QV_ERR_INVALID_PARAM) {
    std::abort();
  }

  std::vector<char> name(answer.begin(), answer.end());
  if (qvc_media_name_valid(name.data(), name.size())) {
    // A valid name never climbs out of the media folder: no component is
    // "..", none is empty past the one leading separator, none holds ':'.
    const size_t n = strnlen(name.data(), name.size());
    size_t at = n > 0 && (name[0] == '/' || name[0] == '\\') ? 1 : 0;
    while (at <= n) {
      size_t end = at;
      while (end < n && name[end] != '/' && name[end] != '\\') {
        ++end;
      }
      const std::string part(name.data() + at, end - at);
      if (part.empty() || part == ".." || part.find(':') != std::string::npos) {
        std::abort();
      }
      at = end + 1;
    }
  }
  return 0;
}
