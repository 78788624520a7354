#include "qvcontrol_if_uri.h"

#include <cstdio>
#include <cstring>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvcontrol_if.h"

std::map<std::string, UriHandler*> m_handlers;

const UriHandlerRow command_handler_table[QVCONTROL_URI_DEFAULT_ROWS] = {
    {"command/shutter", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/mode", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/sub_mode", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/setup/date_time", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/fwupdate/download/start", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/fwupdate/download/done", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/fwupdate/download/cancel", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/tag_moment", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/tag_moment/playback", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/tag_moment/playback/photo", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/delete/last", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/delete/all", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/delete/group", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/storage/delete", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ap/control", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ap/ssid", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ssid/scan", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ssid/list", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ssid/save", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ssid/select", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/ssid/delete", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/rc/pair", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/rc/pair/cancel", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/wireless/pair/cancel", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/video/arvolt/reset", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/photo/arvolt/reset", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/multi_shot/arvolt/reset", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/shutdown", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/sleep", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/locate", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/factory_reset", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"status", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"setting", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"notifications", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"info", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/transcode/history", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/transcode/video_to_video", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/transcode/photo_to_video", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/transcode/status", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/transcode/cancel", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/liveview/exposure_mode", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"debug/server_level", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/set_client_info", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/mobile_offload/clear_new_media_flag", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/notify_event", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/get_beacon", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/set_beacon", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/system/enable_beacon", qvcontrol_uri_not_supported, nullptr, nullptr},
    {"command/mobile_offload/get_state", qvcontrol_uri_not_supported, nullptr, nullptr},
};

namespace {

constexpr char kSettingPrefix[] = "setting";
constexpr size_t kSettingPrefixLength = sizeof kSettingPrefix - 1;

const UriHandler* findHandler(const char* uri) {
  auto it = m_handlers.find(uri);
  if (it == m_handlers.end() || it->second == nullptr || it->second->handler == nullptr) {
    return nullptr;
  }
  return it->second;
}

}  // namespace

int qvcontrol_uri_not_supported(const char*, void*, unsigned short) {
  return QV_ERR_NOT_SUPPORTED;
}

int qvcontrol_uri_interface_open(void) {
  int rc = qvcontrol_interface_open();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to open qvControl interface");
    return rc;
  }
  rc = add_default_handlers();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to add default handlers");
    qvcontrol_uri_interface_close();
    return rc;
  }
  return QV_OK;
}

int qvcontrol_uri_interface_close(void) {
  qvcontrol_interface_close();
  remove_all_handlers();
  return QV_OK;
}

int qvcontrol_uri_add_handler(const char* uri, qvcontrol_uri_handler_t handler, qvcontrol_uri_pre_t pre,
                              qvcontrol_uri_post_t post) {
  if (uri == nullptr || handler == nullptr) {
    return QV_ERR_INVALID_PARAM;
  }
  UriHandler*& entry = m_handlers[uri];
  if (entry != nullptr) {
    std::fprintf(stderr, "Handler already exists for key [%s]\n", uri);
    return QV_ERR;
  }
  entry = new UriHandler{pre, handler, post};
  return QV_OK;
}

int qvcontrol_uri_remove_handler(const char* uri, qvcontrol_uri_handler_t) {
  if (uri == nullptr) {
    return QV_ERR;
  }
  auto it = m_handlers.find(uri);
  if (it == m_handlers.end() || it->second == nullptr) {
    return QV_ERR;
  }
  delete it->second;
  m_handlers.erase(it);
  return QV_OK;
}

void remove_all_handlers() {
  for (auto& entry : m_handlers) {
    delete entry.second;
  }
  m_handlers.clear();
}

int add_default_handlers() {
  for (const UriHandlerRow& row : command_handler_table) {
    int rc = qvcontrol_uri_add_handler(row.uri, row.handler, row.pre, row.post);
    if (rc != 0) {
      return rc;
    }
  }
  return QV_OK;
}

int qvcontrol_uri_handle_uri_param(const char* uri, const char* params, void* out, unsigned short outSize) {
  if (uri == nullptr) {
    return QV_ERR_NOT_SUPPORTED;
  }
  const char* text = params != nullptr ? params : "";
  const UriHandler* row = findHandler(uri);
  if (row == nullptr) {
    // "setting/<id>/<value>" and the like carry their parameters in the path.
    if (std::strncmp(uri, kSettingPrefix, kSettingPrefixLength) != 0) {
      return QV_ERR_NOT_SUPPORTED;
    }
    row = findHandler(kSettingPrefix);
    if (row == nullptr) {
      return QV_ERR_NOT_SUPPORTED;
    }
    text = uri + kSettingPrefixLength;
  }
  // A copy: the functions may remove or replace their own row.
  const UriHandler run = *row;
  if (run.pre != nullptr) {
    int rc = run.pre();
    if (rc != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "A pre execution handler was specified and failed!");
      if (run.post != nullptr) {
        run.post();
      }
      QV_KLOG(UTIL_LOG_ERROR, "Execute failed, err %d, path %s, param %s", rc, uri, text);
      return rc;
    }
  }
  int rc = run.handler(text, out, outSize);
  if (run.post != nullptr) {
    run.post();
  }
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Execute failed, err %d, path %s, param %s", rc, uri, text);
  }
  return rc;
}
