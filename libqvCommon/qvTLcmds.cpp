/*
 * Turns a category number into its name and finds the row of a two-character command in a packed
 * key string; both answer unknown input with a fallback.
 */
#include "qvTLcmds.h"

#include <cstring>

namespace {

constexpr const char* kCategoryNames[CAT_COUNT] = {
    "CAT_UNDEFINED_CMD", "CAT_UNDEFINED_RSP", "CAT_CGI_KQ_CMD",       "CAT_CGI_KQ_RSP",
    "CAT_CGI_CAM_CMD",   "CAT_CGI_CAM_RSP",   "CAT_UDP_KQ_CMD",       "CAT_UDP_KQ_RSP",
    "CAT_UDP_CAM_CMD",   "CAT_UDP_CAM_RSP",   "CAT_RTOS_CMD",         "CAT_RTOS_RSP",
    "CAT_WIFI_CMD",      "CAT_WIFI_RSP",      "CAT_BLE_CMD",          "CAT_BLE_RSP",
    "CAT_PLT_CMD",       "CAT_PLT_RSP",       "CAT_QVNET_CMD",        "CAT_QVNET_RSP",
    "CAT_QVCTRL_CMD",    "CAT_QVCTRL_RSP",    "CAT_QVCTRL_EVENT_CMD", "CAT_QVCTRL_EVENT_RSP",
    "CAT_YVO_CMD",       "CAT_YVO_RSP",       "CAT_BLESDK_CMD",       "CAT_BLESDK_RSP",
};

}  // namespace

const char* qvCategoryName(int category) {
  return (category >= 0 && category < CAT_COUNT) ? kCategoryNames[category] : "CAT_UNKNOWN";
}

int qvTLcmd_index(const char* keys, int count, const char* cmd) {
  if (count <= 0) {
    return -1;
  }
  // The last row doubles as the answer for no match, so a table with rows yields a usable index.
  if (keys == nullptr || cmd == nullptr) {
    return count - 1;
  }
  size_t n = strnlen(keys, static_cast<size_t>(count) * 2);
  for (size_t off = 0; off + 2 <= n; ++off) {
    // Keys start at even offsets: in "ABCD", "BC" matches at offset 1 and is passed over.
    if (keys[off] == cmd[0] && keys[off + 1] == cmd[1] && off % 2 == 0) {
      int row = static_cast<int>(off / 2);
      return row < count ? row : count - 1;
    }
  }
  return count - 1;
}
