// Settings of the cloud REST client: endpoint, client credentials, OAuth2
// tokens, device credentials, transport options and two application
// callbacks. Every REST operation takes a settings object first.
//
// Every text is a private copy owned by the settings: setters copy, getters
// copy out into the caller's buffer, destroy frees them all. The tokens,
// expiry, device credentials and authentication modes are guarded by the
// settings' recursive lock, so they may change on one thread while another
// sends requests; the transport fields are set up before requests run.
//
// TLS peer and host verification are on from creation, against the system's
// CA store or the bundle set with qvsdk_orvanta_settings_set_ssl_cacert.
// Storage addresses handed out by the cloud must be https.
#pragma once

#include <stdint.h>

#include "restclient/qvsdk_http_ifc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvsdk_orvanta_settings qvsdk_orvanta_settings;

enum qvsdk_orvanta_auth_mode { QVSDK_AUTH_REFRESH_TOKEN = 1, QVSDK_AUTH_DEVICE_TOKEN = 2 };

typedef int (*qvsdk_orvanta_refresh_callback)(void* data, const char* rejected_access_token,
                                              qvsdk_orvanta_settings* settings);
typedef int (*qvsdk_orvanta_tokens_changed_callback)(void* data, const char* access_token,
                                                     const char* refresh_token, uint32_t expiry);

// The flat configuration record of the legacy OAuth2 entry points.
typedef struct qvsdk_orvanta_legacy_settings {
  const char* base_url;
  const char* access_token;
  const char* refresh_token;
  const char* client_id;
  const char* client_secret;
  qvsdk_orvanta_tokens_changed_callback tokens_changed;
  const char* user_agent;
  const qvsdk_orvanta_http_ifc* http_ifc;
  const char* client_certificate;
  uint32_t unused1;
  uint32_t unused2;
  int32_t connect_timeout;
  void* tokens_changed_data;
} qvsdk_orvanta_legacy_settings;

int qvsdk_orvanta_settings_create(qvsdk_orvanta_settings** out, const char* base_url, const char* client_id,
                                  const char* client_secret, const char* user_agent);
qvsdk_orvanta_settings* qvsdk_orvanta_settings_new(const char* base_url, const char* client_id,
                                                   const char* client_secret, const char* user_agent);
int qvsdk_orvanta_settings_destroy(qvsdk_orvanta_settings* settings);
int qvsdk_orvanta_settings_create_from_legacy(const qvsdk_orvanta_legacy_settings* legacy,
                                              qvsdk_orvanta_settings** out);
int qvsdk_orvanta_legacy_settings_validate(const qvsdk_orvanta_legacy_settings* legacy);

int qvsdk_orvanta_settings_set_refresh_callback(qvsdk_orvanta_settings* settings,
                                                qvsdk_orvanta_refresh_callback callback, void* data);
int qvsdk_orvanta_settings_set_callback(qvsdk_orvanta_settings* settings,
                                        qvsdk_orvanta_tokens_changed_callback callback, void* data);

// A text given as null clears the field. -2 when the copy failed (the field
// is then empty).
int qvsdk_orvanta_settings_set_client_id(qvsdk_orvanta_settings* settings, const char* client_id);
int qvsdk_orvanta_settings_set_client_secret(qvsdk_orvanta_settings* settings, const char* client_secret);
int qvsdk_orvanta_settings_set_baseurl(qvsdk_orvanta_settings* settings, const char* base_url);
int qvsdk_orvanta_settings_set_useragentstring(qvsdk_orvanta_settings* settings, const char* user_agent);

// Tokens given as null stay as they are; the expiry is always replaced.
int qvsdk_orvanta_settings_set_oauth2_tokens(qvsdk_orvanta_settings* settings, const char* access_token,
                                             const char* refresh_token, uint32_t expiry);
int qvsdk_orvanta_settings_unset_oauth2_tokens(qvsdk_orvanta_settings* settings);
int qvsdk_orvanta_settings_get_oauth2_tokens_len(qvsdk_orvanta_settings* settings, uint32_t* access_length,
                                                 uint32_t* refresh_length);
// Buffers too small for the text and its terminator give -2 and skip the
// later parts; a null buffer or zero size skips that part.
int qvsdk_orvanta_settings_get_oauth2_tokens(qvsdk_orvanta_settings* settings, char* access,
                                             uint32_t access_size, char* refresh, uint32_t refresh_size,
                                             uint32_t* expiry);

int qvsdk_orvanta_settings_set_device_token(qvsdk_orvanta_settings* settings, const char* device_token,
                                            const char* device_id);
int qvsdk_orvanta_settings_unset_device_token(qvsdk_orvanta_settings* settings);
int qvsdk_orvanta_settings_get_device_token_len(qvsdk_orvanta_settings* settings, uint32_t* token_length,
                                                uint32_t* id_length);
int qvsdk_orvanta_settings_get_device_token(qvsdk_orvanta_settings* settings, char* token,
                                            uint32_t token_size, char* id, uint32_t id_size);
int qvsdk_orvanta_settings_set_device_id(qvsdk_orvanta_settings* settings, const char* device_id);
int qvsdk_orvanta_settings_unset_device_id(qvsdk_orvanta_settings* settings);
int qvsdk_orvanta_settings_get_device_id_len(qvsdk_orvanta_settings* settings, uint32_t* length);
int qvsdk_orvanta_settings_get_device_id(qvsdk_orvanta_settings* settings, char* buffer, uint32_t size);
int qvsdk_orvanta_settings_set_device_access_token(qvsdk_orvanta_settings* settings, const char* token);
int qvsdk_orvanta_settings_unset_device_access_token(qvsdk_orvanta_settings* settings);
int qvsdk_orvanta_settings_get_device_access_token_len(qvsdk_orvanta_settings* settings, uint32_t* length);
int qvsdk_orvanta_settings_get_device_access_token(qvsdk_orvanta_settings* settings, char* buffer,
                                                   uint32_t size);

int qvsdk_orvanta_settings_set_auth_modes(qvsdk_orvanta_settings* settings, uint32_t modes);
int qvsdk_orvanta_settings_get_auth_modes(qvsdk_orvanta_settings* settings, uint32_t* modes);

int qvsdk_orvanta_settings_get_client_id_secret_len(qvsdk_orvanta_settings* settings, uint32_t* id_length,
                                                    uint32_t* secret_length);
int qvsdk_orvanta_settings_get_client_id_secret(qvsdk_orvanta_settings* settings, char* id, uint32_t id_size,
                                                char* secret, uint32_t secret_size);
int qvsdk_orvanta_settings_get_user_agent_string_len(qvsdk_orvanta_settings* settings, uint32_t* length);
int qvsdk_orvanta_settings_get_user_agent_string(qvsdk_orvanta_settings* settings, char* buffer,
                                                 uint32_t size);
int qvsdk_orvanta_settings_get_base_url_len(qvsdk_orvanta_settings* settings, uint32_t* length);
int qvsdk_orvanta_settings_get_base_url(qvsdk_orvanta_settings* settings, char* buffer, uint32_t size);

// Null goes back to the libcurl binding. Entries 0-3 and 6 are required
// (QVSDK_ERR_HTTP_IFC_CREATE .. _PERFORM, -28 .. -32, for the first one
// missing); the table is copied.
int qvsdk_orvanta_settings_set_http_ifc(qvsdk_orvanta_settings* settings,
                                        const qvsdk_orvanta_http_ifc* table);
int qvsdk_orvanta_settings_set_ssl_cert(qvsdk_orvanta_settings* settings, const char* certificate,
                                        const char* certificate_type, const char* key, const char* key_type,
                                        const char* key_password);
// A null argument leaves that field as it is.
int qvsdk_orvanta_settings_set_ssl_cacert(qvsdk_orvanta_settings* settings, const char* ca_path,
                                          const char* ca_file);
int qvsdk_orvanta_settings_set_ssl_settings(qvsdk_orvanta_settings* settings, uint32_t verify_host,
                                            uint32_t verify_peer);
int qvsdk_orvanta_settings_set_timeouts(qvsdk_orvanta_settings* settings, int32_t connect_timeout);
int qvsdk_orvanta_settings_set_low_speed_limit(qvsdk_orvanta_settings* settings, int32_t limit, int32_t time);
int qvsdk_orvanta_settings_set_nosignal(qvsdk_orvanta_settings* settings, uint32_t flag);
// The log-collection endpoint (scheme and host, the path /uploads is added);
// there is none built in.
int qvsdk_orvanta_settings_set_log_upload_url(qvsdk_orvanta_settings* settings, const char* url);

// The settings lock around token reads and the token refresh.
void private_lock_oauth2_tokens(qvsdk_orvanta_settings* settings);
void private_unlock_oauth2_tokens(qvsdk_orvanta_settings* settings);
// Token store; the caller holds the settings lock.
int private_set_oauth2_tokens(qvsdk_orvanta_settings* settings, const char* access_token,
                              const char* refresh_token, uint32_t expiry);

#ifdef __cplusplus
}
#endif
