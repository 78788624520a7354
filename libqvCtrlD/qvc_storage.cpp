#include "qvc_storage.h"

#include <cstring>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"

namespace {

constexpr char kMediaFolder[] = "DCIM\\";
constexpr size_t kFolderLength = 8;  // "100ZELKO"
constexpr size_t kFileBaseMax = 8;
constexpr size_t kFileExtensionMax = 3;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isNameChar(char c) {
  return isAlnum(c) || c == '_';
}

// A folder of the card's media folder: three digits from 100 on, then five
// name characters.
bool validFolder(const char* s, size_t n) {
  if (n != kFolderLength || s[0] < '1' || s[0] > '9' || !isDigit(s[1]) || !isDigit(s[2])) {
    return false;
  }
  for (size_t i = 3; i < n; ++i) {
    if (!isNameChar(s[i])) {
      return false;
    }
  }
  return true;
}

// BASE.EXT with a base of 1 to 8 name characters and an extension of 1 to 3
// letters or digits.
bool validFile(const char* s, size_t n) {
  const char* dot = static_cast<const char*>(std::memchr(s, '.', n));
  if (dot == nullptr) {
    return false;
  }
  const size_t base = static_cast<size_t>(dot - s);
  const size_t extension = n - base - 1;
  if (base == 0 || base > kFileBaseMax || extension == 0 || extension > kFileExtensionMax) {
    return false;
  }
  for (size_t i = 0; i < base; ++i) {
    if (!isNameChar(s[i])) {
      return false;
    }
  }
  for (size_t i = base + 1; i < n; ++i) {
    if (!isAlnum(s[i])) {
      return false;
    }
  }
  return true;
}

// "DCIM\" and the name without its leading separator, '/' turned into '\'.
// False (with a log line) for a name the card cannot hold.
bool buildMediaPath(const char* name, size_t name_length, std::string* path) {
  if (name == nullptr || name_length > QVC_MEDIA_NAME_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid filename length, %d\n", static_cast<int>(name_length));
    return false;
  }
  const size_t length = strnlen(name, name_length);
  if (!qvc_media_name_valid(name, length)) {
    // The phone's name, which may hold any byte: shown escaped.
    const std::string shown = qvLogEscape(name, length);
    QV_KLOG(UTIL_LOG_ERROR, "Invalid filename specified [%.*s]\n", static_cast<int>(shown.size()),
            shown.c_str());
    return false;
  }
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
  std::vector<uint8_t> payload(lead, lead + lead_length);
  payload.insert(payload.end(), path.begin(), path.end());
  payload.push_back(0);
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_STORAGE, action, payload.data(),
                                     static_cast<int>(payload.size()));
}

struct LoopingRoom {
  int looping;
  uint32_t minutes;
};
constexpr LoopingRoom kLoopingRoom[] = {{0, 20}, {1, 6}, {2, 25}, {3, 65}, {4, 125}};

}  // namespace

bool qvc_media_name_valid(const char* name, size_t length) {
  if (name == nullptr) {
    return false;
  }
  length = strnlen(name, length);
  size_t at = length > 0 && isSeparator(name[0]) ? 1 : 0;
  const char* rest = name + at;
  const size_t rest_length = length - at;
  size_t split = 0;
  while (split < rest_length && !isSeparator(rest[split])) {
    ++split;
  }
  if (split == rest_length) {
    return false;
  }
  return validFolder(rest, split) && validFile(rest + split + 1, rest_length - split - 1);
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
  const uint32_t seconds = (static_cast<uint32_t>(reply[0]) << 24) | (static_cast<uint32_t>(reply[1]) << 16) |
                           (static_cast<uint32_t>(reply[2]) << 8) | reply[3];
  QV_KLOG(UTIL_LOG_DEBUG, "remaining_video_time, %u\n", seconds);
  const uint32_t minutes = seconds / 60;
  for (const LoopingRoom& room : kLoopingRoom) {
    if (room.looping == looping) {
      return minutes >= room.minutes ? QV_OK : QV_ERR;
    }
  }
  QV_KLOG(UTIL_LOG_ERROR, "unknown looping value, %d\n", looping);
  return QV_ERR;
}
