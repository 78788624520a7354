// The settings record, for the request layer and the operations of the
// client. Fields marked (locked) are read and written under `lock`.
#pragma once

#include "restclient/qvsdk_settings.h"
#include "zcore/zcore_os.h"

struct qvsdk_orvanta_settings {
  zcore_mutex_t* lock;
  char* access_token;   // (locked)
  char* refresh_token;  // (locked)
  uint32_t expiry;      // (locked)
  qvsdk_orvanta_refresh_callback refresh_callback;
  void* refresh_data;
  qvsdk_orvanta_tokens_changed_callback tokens_changed;
  void* tokens_changed_data;
  char* client_id;
  char* client_secret;
  char* device_token;   // (locked)
  char* device_id;      // (locked)
  uint32_t auth_modes;  // (locked)
  char* base_url;
  char* user_agent;
  qvsdk_orvanta_http_ifc* http_ifc;
  uint32_t no_signal;
  char* client_certificate;
  char* client_certificate_type;
  char* client_key;
  char* client_key_type;
  char* client_key_password;
  uint32_t verify_host;
  uint32_t verify_peer;
  char* ca_path;
  char* ca_file;
  int32_t connect_timeout;
  int32_t low_speed_limit;
  int32_t low_speed_time;
  char* log_upload_url;
};

// The HTTP table the settings use: their own copy or the libcurl binding.
const qvsdk_orvanta_http_ifc* qvsdk_settings_http_ifc(const qvsdk_orvanta_settings* settings);
// A copy of the access token taken under the lock (null when none).
char* qvsdk_settings_copy_access_token(qvsdk_orvanta_settings* settings);
