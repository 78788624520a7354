/*
 * Deletes and tags media on the card and checks its room for looping video. A name from the caller
 * passes through buildMediaPath, which checks it with qvc_media_name_valid and puts it below the
 * media folder, before sendWithPath appends it to the operation's own leading bytes. A name that
 * fails this is refused without a request to the camera. The looping check asks for the remaining
 * video time and compares it with a table.
 */
#include "qvc_storage.h"

#include <cstring>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"

namespace {

constexpr char kMediaFolder[] = "DCIM\\";

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// One component of a name below the media folder: not empty (two separators
// in a row may name the card's root), not "." or ".." (the folder itself or
// its parent), and without ':' (a drive).
bool componentStaysInside(const char* s, size_t n) {
  if (n == 0 || (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) {
    return false;
  }
  return std::memchr(s, ':', n) == nullptr;
}

// "DCIM\" and the name without its leading separator, '/' turned into '\'.
// False (with a log line) for a name the card cannot hold.
bool buildMediaPath(const char* name, size_t name_length, std::string* path) {
  if (name == nullptr || name_length > QVC_MEDIA_NAME_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid filename length, %d\n", static_cast<int>(name_length));
    return false;
  }
  // A name may end early at a zero byte; what follows it is neither checked nor sent.
  const size_t length = strnlen(name, name_length);
  if (!qvc_media_name_valid(name, length)) {
    // The phone's name, which may hold any byte: shown escaped.
    const std::string shown = qvLogEscape(name, length);
    QV_KLOG(UTIL_LOG_ERROR, "Invalid filename specified [%.*s]\n", static_cast<int>(shown.size()),
            shown.c_str());
    return false;
  }
  // Leaves out one leading separator, as the folder prefix already ends with one: "/100/a.jpg"
  // becomes "DCIM\100\a.jpg".
  const size_t skip = isSeparator(name[0]) ? 1 : 0;
  path->assign(kMediaFolder);
  path->append(name + skip, length - skip);
  for (char& c : *path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return path->size() <= QVC_MEDIA_PATH_MAX;
}

// The operation's leading bytes, the path and its terminating zero.
int sendWithPath(qvc_msg_q_context_t* context, uint8_t action, const uint8_t* lead, size_t lead_length,
                 const std::string& path) {
  // With a null lead and a length of 0 the payload starts directly with the path.
  std::vector<uint8_t> payload(lead, lead + lead_length);
  payload.insert(payload.end(), path.begin(), path.end());
  payload.push_back(0);
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_STORAGE, action, payload.data(),
                                     static_cast<int>(payload.size()));
}

// The least remaining time, in whole minutes, that each looping value needs.
struct LoopingRoom {
  int looping;
  uint32_t minutes;
};
constexpr LoopingRoom kLoopingRoom[] = {{0, 20}, {1, 6}, {2, 25}, {3, 65}, {4, 125}};

}  // namespace

// Judges the name by its components, with '/' and '\' both as separators. One leading separator is
// allowed: "/100/a" passes, while "//a" and "100/../a" do not.
bool qvc_media_name_valid(const char* name, size_t length) {
  if (name == nullptr) {
    return false;
  }
  length = strnlen(name, length);
  size_t at = length > 0 && isSeparator(name[0]) ? 1 : 0;
  if (at == length) {
    return false;  // the media folder itself
  }
  // The bound includes length so that a trailing separator is caught: for "a/" the second round
  // starts at 2, finds an empty component and refuses the name. For "abc" the next start is 4 and
  // the loop ends.
  while (at <= length) {
    size_t end = at;
    while (end < length && !isSeparator(name[end])) {
      ++end;
    }
    if (!componentStaysInside(name + at, end - at)) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

int qvc_storage_delete_all(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_ALL);
}

int qvc_storage_delete_last(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_LAST);
}

int qvc_storage_delete_file(qvc_msg_q_context_t* context, const char* name, size_t name_length) {
  std::string path;
  if (!buildMediaPath(name, name_length, &path)) {
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t lead[1] = {1};
  return sendWithPath(context, REMOTE_STORAGE_DELETE_FILE, lead, sizeof lead, path);
}

int qvc_storage_delete_group(qvc_msg_q_context_t* context, const char* name, size_t name_length) {
  std::string path;
  if (!buildMediaPath(name, name_length, &path)) {
    return QV_ERR_INVALID_PARAM;
  }
  return sendWithPath(context, REMOTE_STORAGE_DELETE_GROUP, nullptr, 0, path);
}

int qvc_storage_tag_file(qvc_msg_q_context_t* context, const char* name, size_t name_length, uint32_t offset,
                         uint8_t enable) {
  std::string path;
  if (!buildMediaPath(name, name_length, &path)) {
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_INFO, "TAGGING PLAYBACK file[%s] offset:%u, enable:%d", qvLogEscape(path).c_str(), offset,
          enable);
  // The offset follows the enable byte with its highest byte first: 258 goes as 0, 0, 1, 2.
  const uint8_t lead[5] = {enable, static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
                           static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  return sendWithPath(context, REMOTE_STORAGE_TAG_PLAYBACK, lead, sizeof lead, path);
}

int qvc_storage_looping_sd_check(qvc_msg_q_context_t* context, int looping) {
  const uint8_t* reply = nullptr;
  int rc = qvc_send_remote_api_query(context, REMOTE_GROUP_STORAGE, REMOTE_STORAGE_REMAINING, nullptr, 0, 4,
                                     &reply, nullptr);
  if (rc != QV_OK) {
    return rc;
  }
  // Four bytes, highest first, which the minimum of 4 in the query guarantees.
  const uint32_t seconds = (static_cast<uint32_t>(reply[0]) << 24) | (static_cast<uint32_t>(reply[1]) << 16) |
                           (static_cast<uint32_t>(reply[2]) << 8) | reply[3];
  QV_KLOG(UTIL_LOG_DEBUG, "remaining_video_time, %u\n", seconds);
  // Rounded down, so a started minute does not count: looping value 1 needs 6 minutes, which 360
  // seconds meet and 359 do not.
  const uint32_t minutes = seconds / 60;
  for (const LoopingRoom& room : kLoopingRoom) {
    if (room.looping == looping) {
      // Too little room and an unknown looping value both give QV_ERR; only the latter is logged.
      return minutes >= room.minutes ? QV_OK : QV_ERR;
    }
  }
  QV_KLOG(UTIL_LOG_ERROR, "unknown looping value, %d\n", looping);
  return QV_ERR;
}
