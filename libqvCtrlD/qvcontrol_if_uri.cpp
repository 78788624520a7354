/*
 * Routes each control URI to a handler function through one process-wide map from path text to a
 * record of up to three function pointers. Opening starts the control interface first and then
 * fills the map from the default table; closing undoes both. A request looks up its path, falls
 * back to the "setting" row when the path only begins with that word, and then runs the row's pre
 * function, handler and post function in that order. The handler's return code is the answer to
 * the caller. Nothing here locks the map, so callers must not change it in one thread while
 * another uses it.
 */
#include "qvcontrol_if_uri.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvcontrol_if.h"
#include "qvcontrol_uri_camera.h"
#include "qvcontrol_uri_network.h"
#include "qvcontrol_uri_system.h"
#include "qvcontrol_uri_transcode.h"

// Owns the records it points to: they are allocated in qvcontrol_uri_add_handler and deleted in
// qvcontrol_uri_remove_handler or remove_all_handlers. A null pointer under a key counts as no
// handler.
std::map<std::string, UriHandler*> m_handlers;

// Paths are matched whole, so the order of rows does not matter and "command/storage/delete" does
// not catch "command/storage/delete/last". Each path may appear once, since a duplicate makes
// add_default_handlers fail. The row count must equal QVCONTROL_URI_DEFAULT_ROWS: with more rows
// the code does not compile, and with fewer the array ends in rows with a null path, which are
// refused, so that opening fails.
const UriHandlerRow command_handler_table[QVCONTROL_URI_DEFAULT_ROWS] = {
    {"command/shutter", handle_shutter, nullptr, nullptr},
    {"command/mode", handle_mode, nullptr, nullptr},
    {"command/sub_mode", handle_mode_sub_mode, nullptr, nullptr},
    {"command/setup/date_time", handle_date_time, nullptr, nullptr},
    {"command/fwupdate/download/start", handle_fw_update_start, nullptr, nullptr},
    {"command/fwupdate/download/done", handle_fw_update_done, nullptr, nullptr},
    {"command/fwupdate/download/cancel", handle_fw_update_cancel, nullptr, nullptr},
    {"command/storage/tag_moment", handle_tag_recording, nullptr, nullptr},
    {"command/storage/tag_moment/playback", handle_tag_playback, nullptr, nullptr},
    {"command/storage/tag_moment/playback/photo", handle_tag_playback, nullptr, nullptr},
    {"command/storage/delete/last", handle_delete_last, nullptr, nullptr},
    {"command/storage/delete/all", handle_delete_all, nullptr, nullptr},
    {"command/storage/delete/group", handle_delete_group, nullptr, nullptr},
    {"command/storage/delete", handle_delete, nullptr, nullptr},
    {"command/wireless/ap/control", handle_ap_control, nullptr, nullptr},
    {"command/wireless/ap/ssid", handle_ap_config, nullptr, nullptr},
    {"command/wireless/ssid/scan", handle_ssid_scan, nullptr, nullptr},
    {"command/wireless/ssid/list", handle_ssid_list, nullptr, nullptr},
    {"command/wireless/ssid/save", handle_ssid_save, nullptr, nullptr},
    {"command/wireless/ssid/select", handle_ssid_select, nullptr, nullptr},
    {"command/wireless/ssid/delete", handle_ssid_delete, nullptr, nullptr},
    {"command/wireless/rc/pair", handle_rc_pair, nullptr, nullptr},
    {"command/wireless/rc/pair/cancel", handle_rc_pair_cancel, nullptr, nullptr},
    {"command/wireless/pair/cancel", handle_rc_pair_cancel, nullptr, nullptr},
    {"command/video/arvolt/reset", handle_video_arvolt_reset, nullptr, nullptr},
    {"command/photo/arvolt/reset", handle_photo_arvolt_reset, nullptr, nullptr},
    {"command/multi_shot/arvolt/reset", handle_multi_arvolt_reset, nullptr, nullptr},
    {"command/system/shutdown", handle_shutdown, nullptr, nullptr},
    {"command/system/sleep", handle_sleep, nullptr, nullptr},
    {"command/system/locate", handle_locate, nullptr, nullptr},
    {"command/system/factory_reset", handle_factory_reset, nullptr, nullptr},
    {"status", handle_settings_status, nullptr, nullptr},
    {"setting", handle_setting, nullptr, nullptr},
    {"notifications", handle_notifications, nullptr, nullptr},
    {"info", handle_camera_info, nullptr, nullptr},
    {"command/transcode/history", handle_transcode_history, nullptr, nullptr},
    {"command/transcode/video_to_video", handle_transcode_video_to_video, nullptr, nullptr},
    {"command/transcode/photo_to_video", handle_transcode_photo_to_video, nullptr, nullptr},
    {"command/transcode/status", handle_transcode_status, nullptr, nullptr},
    {"command/transcode/cancel", handle_transcode_cancel, nullptr, nullptr},
    {"command/liveview/exposure_mode", handle_liveview_exposure, nullptr, nullptr},
    {"debug/server_level", handle_command_debug_level_server, nullptr, nullptr},
    {"command/set_client_info", handle_command_set_client_info, nullptr, nullptr},
    {"command/mobile_offload/clear_new_media_flag", handle_command_mobile_offload_clear_new_media_flag,
     nullptr, nullptr},
    {"command/system/notify_event", handle_command_system_notify_event, nullptr, nullptr},
    {"command/system/get_beacon", handle_command_system_get_beacon, nullptr, nullptr},
    {"command/system/set_beacon", handle_command_system_set_beacon, nullptr, nullptr},
    {"command/system/enable_beacon", handle_command_system_enable_beacon, nullptr, nullptr},
    {"command/mobile_offload/get_state", handle_command_mobile_offload_get_state, nullptr, nullptr},
};

namespace {

constexpr char kSettingPrefix[] = "setting";
// sizeof counts the closing NUL, hence the 1 taken off: 8 - 1 = 7 characters.
constexpr size_t kSettingPrefixLength = sizeof kSettingPrefix - 1;

// Uses find, not operator[], so that looking up an unknown path does not add an empty entry. uri
// must not be null, as a std::string key is built from it. The pointer returned is good only until
// that row is removed.
const UriHandler* findHandler(const char* uri) {
  auto it = m_handlers.find(uri);
  if (it == m_handlers.end() || it->second == nullptr || it->second->handler == nullptr) {
    return nullptr;
  }
  return it->second;
}

}  // namespace

// Call it again only after a close: the default paths would still be taken, and the failure branch
// would then empty the whole map.
int qvcontrol_uri_interface_open(void) {
  int rc = qvcontrol_interface_open();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to open qvControl interface");
    return rc;
  }
  rc = add_default_handlers();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unable to add default handlers");
    // Closes the interface again and drops the rows that were added before the one that failed.
    qvcontrol_uri_interface_close();
    return rc;
  }
  return QV_OK;
}

// Removes the rows callers added themselves as well as the default ones. The result of closing the
// interface is not passed on.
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
  // operator[] creates a null slot for a new path, and the reference lets the same slot be filled
  // below without a second lookup. A path already in use keeps its old record.
  UriHandler*& entry = m_handlers[uri];
  if (entry != nullptr) {
    std::fprintf(stderr, "Handler already exists for key [%s]\n", uri);
    return QV_ERR;
  }
  // The record's order is pre, handler, post, whereas the arguments and the table rows put the
  // handler first.
  entry = new UriHandler{pre, handler, post};
  return QV_OK;
}

// The path alone selects the row; the handler argument is ignored.
int qvcontrol_uri_remove_handler(const char* uri, qvcontrol_uri_handler_t) {
  if (uri == nullptr) {
    return QV_ERR;
  }
  auto it = m_handlers.find(uri);
  if (it == m_handlers.end() || it->second == nullptr) {
    return QV_ERR;
  }
  // Erasing the entry would drop only the pointer, so the record is deleted first.
  delete it->second;
  m_handlers.erase(it);
  return QV_OK;
}

void remove_all_handlers() {
  for (auto& entry : m_handlers) {
    delete entry.second;
  }
  // Without this the map would keep pointers to the records just deleted.
  m_handlers.clear();
}

// Stops at the first row that fails and leaves the earlier ones in the map;
// qvcontrol_uri_interface_open cleans them up.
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
  // The failure lines show the parameters with their passwords masked: a
  // query's as a query, those of a setting path as a request path.
  std::string (*maskText)(const char*) = qvMaskQueryPasswords;
  // The exact path is tried first, so a row registered for one particular "setting/..." path wins
  // over the shared "setting" row.
  const UriHandler* row = findHandler(uri);
  if (row == nullptr) {
    // "setting/<id>/<value>" and the like carry their parameters in the path.
    if (std::strncmp(uri, kSettingPrefix, kSettingPrefixLength) != 0) {
      return QV_ERR_NOT_SUPPORTED;
    }
    // Only the first 7 characters were compared, so "settings" gets here too; handle_setting
    // refuses it because the remaining "s" does not begin with '/'.
    row = findHandler(kSettingPrefix);
    if (row == nullptr) {
      return QV_ERR_NOT_SUPPORTED;
    }
    // For "setting/81/3" the handler gets "/81/3". This replaces the params argument, which is not
    // used for such paths.
    text = uri + kSettingPrefixLength;
    maskText = qvMaskRequestPasswords;
  }
  // A copy: the functions may remove or replace their own row.
  const UriHandler run = *row;
  if (run.pre != nullptr) {
    int rc = run.pre();
    if (rc != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "A pre execution handler was specified and failed!");
      // The post function runs even though the pre function failed and the handler is skipped, so
      // it must cope with a set-up that was not completed.
      if (run.post != nullptr) {
        run.post();
      }
      QV_KLOG(UTIL_LOG_ERROR, "Execute failed, err %d, path %s, param %s", rc,
              qvLogEscape(qvMaskRequestPasswords(uri)).c_str(), qvLogEscape(maskText(text)).c_str());
      return rc;
    }
  }
  // A null params has become an empty string by now, so handlers called from here do not receive a
  // null text.
  int rc = run.handler(text, out, outSize);
  // Runs whether or not the handler succeeded, and does not alter rc.
  if (run.post != nullptr) {
    run.post();
  }
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Execute failed, err %d, path %s, param %s", rc,
            qvLogEscape(qvMaskRequestPasswords(uri)).c_str(), qvLogEscape(maskText(text)).c_str());
  }
  return rc;
}
