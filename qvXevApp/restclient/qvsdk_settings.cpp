/*
 * Owns the client's settings record: base URL, credentials, tokens, device values, TLS options and
 * callbacks, with its texts kept as heap copies. Creation starts from a zeroed record, which lets
 * destroy also clean up one that is only half filled. Tokens and device values are set and read
 * under the record's mutex; getters copy into the caller's buffer instead of handing out internal
 * pointers. Reading a text usually takes two calls, one for the length and one for the content,
 * and the buffer needs one byte more than that length. Callback, timeout and TLS setters write
 * without the mutex, so they belong before the record is shared between threads.
 */
#include <string.h>

#include "qvsdk_settings_internal.h"
#include "restclient/qvsdk_result.h"
#include "restclient/qvsdk_runtime.h"

// Joins the file and line prefix to `format` at compile time, so `format` has to be a string
// literal; a text held in a variable goes through "%s".
#define SLOG(format, ...) \
  qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR, "%s %d " format, __FILE__, __LINE__, ##__VA_ARGS__)

namespace {

void clearText(char** field) {
  qvsdk_orvanta_free(*field);
  *field = nullptr;
}

// Replaces the field by a copy of the text (null clears it); -2 when the
// copy failed, leaving the field empty.
int replaceText(char** field, const char* text) {
  // The old block is freed before the new text is copied, so `text` must not point into the field
  // being replaced.
  clearText(field);
  if (!text) {
    return 0;
  }
  *field = qvsdk_orvanta_strdup(text);
  return *field ? 0 : QVSDK_ERR_NO_MEMORY;
}

// A failed lock is logged and the caller carries on, so its unlock still runs. `name` puts the
// public function into the log line, which the private_ pair cannot do.
void lockNamed(qvsdk_orvanta_settings* s, const char* name) {
  int rc = zcore_mutex_lock(s->lock);
  if (rc != 0) {
    SLOG("%s error locking mutex [%d] ..continuing anyway..\n", name, rc);
  }
}

// `afterSizeError` changes only the wording: after a size error the caller returns that error, so
// the line does not speak of continuing.
void unlockNamed(qvsdk_orvanta_settings* s, const char* name, bool afterSizeError) {
  int rc = zcore_mutex_unlock(s->lock);
  if (rc != 0) {
    if (afterSizeError) {
      SLOG("%s error unlocking mutex [%d]\n", name, rc);
    } else {
      SLOG("%s error unlocking mutex [%d] ..continuing anyway..\n", name, rc);
    }
  }
}

// Counts without the terminator; a missing text and an empty one both give 0.
uint32_t lengthOf(const char* text) {
  return text ? static_cast<uint32_t>(strlen(text)) : 0;
}

void storeLength(uint32_t* out, const char* text) {
  if (out) {
    *out = lengthOf(text);
  }
}

// One part of the buffer contract: 0 when served or skipped, -2 (logged
// with `sizeText`) when the buffer is too small.
int copyOut(const char* text, char* buffer, uint32_t size, const char* sizeText) {
  // A null buffer or zero size means the caller does not want this value, which is how one half of
  // a pair can be fetched alone.
  if (!buffer || size == 0) {
    return 0;
  }
  // The terminator counts: a text of 4 characters needs 5 bytes, so size 4 is refused with the
  // buffer untouched and size 5 is filled completely. A missing text needs 1 byte and arrives as
  // an empty string.
  uint32_t needed = lengthOf(text) + 1;
  if (needed > size) {
    // `sizeText` is a variable, so SLOG cannot prefix it; it has to begin with "%s %d" itself and
    // then take the given size and the needed size, in that order.
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR, sizeText, __FILE__, __LINE__, size, needed);
    return QVSDK_ERR_NO_MEMORY;
  }
  if (text) {
    memcpy(buffer, text, needed);
  } else {
    buffer[0] = '\0';
  }
  return 0;
}

// Device store: the caller holds the lock.
int storeDeviceText(char** field, const char* text, const char* failText) {
  // Storing a field's own pointer back must stop here, because the next step frees that block
  // before it would be copied.
  if (text && text == *field) {
    return 0;
  }
  clearText(field);
  if (!text) {
    return 0;
  }
  *field = qvsdk_orvanta_strdup(text);
  if (!*field) {
    // The device token passes null for `failText`, so its failed copy shows only in the result.
    if (failText) {
      SLOG("%s", failText);
    }
    return QVSDK_ERR_NO_MEMORY;
  }
  return 0;
}

// Token store rule: reuse the block when the new text fits.
int storeToken(char** field, const char* text) {
  size_t length = strlen(text);
  // Compares with the current text, not the block's capacity. After a token of 8 characters is
  // replaced by one of 3, a token of 5 gets a new block although the old one would hold it.
  if (*field && length <= strlen(*field)) {
    // memmove, because `text` may be the tail of the stored token itself. Such a text is never
    // longer than the token, so it always takes this branch and not the one that frees the block.
    memmove(*field, text, length + 1);
    return 0;
  }
  clearText(field);
  *field = static_cast<char*>(qvsdk_orvanta_malloc(length + 1));
  if (!*field) {
    return QVSDK_ERR_NO_MEMORY;
  }
  memcpy(*field, text, length + 1);
  return 0;
}

// Shared body of the plain text setters. They pass a null `field` when `s` is null, and the check
// here runs before `field` is used. A null text clears the value.
int setLockedText(qvsdk_orvanta_settings* s, char** field, const char* text, const char* name) {
  if (!s) {
    SLOG("%s: NULL param(s)\n", name);
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  int result = replaceText(field, text);
  private_unlock_oauth2_tokens(s);
  return result;
}

}  // namespace

// Guards the texts that can change while requests run. It must be paired with
// private_unlock_oauth2_tokens on every path. A failed lock is only logged, since callers get no
// result to test.
void private_lock_oauth2_tokens(qvsdk_orvanta_settings* s) {
  if (!s) {
    SLOG("private_lock_oauth2_tokens error: s == NULL\n");
    return;
  }
  int rc = zcore_mutex_lock(s->lock);
  if (rc != 0) {
    SLOG("private_lock_oauth2_tokens error locking mutex [%d] ..continuing anyway..\n", rc);
  }
}

void private_unlock_oauth2_tokens(qvsdk_orvanta_settings* s) {
  if (!s) {
    return;
  }
  int rc = zcore_mutex_unlock(s->lock);
  if (rc != 0) {
    SLOG("private_unlock_oauth2_tokens error unlocking mutex [%d] ..continuing anyway..\n", rc);
  }
}

// Requires a base URL and a user agent; client id and secret may be null. `*out` is null after any
// failure and is set only once the record is complete.
int qvsdk_orvanta_settings_create(qvsdk_orvanta_settings** out, const char* base_url, const char* client_id,
                                  const char* client_secret, const char* user_agent) {
  if (out) {
    *out = nullptr;
  }
  if (!out || !base_url || !user_agent) {
    SLOG("qvsdk_orvanta_settings_create: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  auto* s = static_cast<qvsdk_orvanta_settings*>(qvsdk_orvanta_calloc(1, sizeof(qvsdk_orvanta_settings)));
  if (!s) {
    SLOG("qvsdk_orvanta_settings_create: NULL calloc of settings\n");
    return QVSDK_ERR_NO_MEMORY;
  }
  s->lock = zcore_mutex_create();
  // A mutex that could not be created is given the code 1, so both failures share one branch.
  int rc = s->lock ? zcore_mutex_init(s->lock, nullptr) : 1;
  if (rc != 0) {
    SLOG("qvsdk_orvanta_settings_create: zcore_mutex_init fail [%d]\n", rc);
    // Cleaned up by hand here, as the lock is unusable and no text has been copied yet; the later
    // failures can leave everything to destroy.
    if (s->lock) {
      zcore_mutex_destroy(s->lock);
    }
    qvsdk_orvanta_free(s);
    return QVSDK_ERR_GENERAL;
  }
  s->base_url = qvsdk_orvanta_strdup(base_url);
  s->user_agent = qvsdk_orvanta_strdup(user_agent);
  if (!s->base_url || !s->user_agent) {
    SLOG("qvsdk_orvanta_settings_create: malloc fail\n");
    // Works on the half-built record because calloc left the unset fields null and clearText
    // accepts null.
    qvsdk_orvanta_settings_destroy(s);
    return QVSDK_ERR_NO_MEMORY;
  }
  s->client_id = qvsdk_orvanta_strdup(client_id);
  s->client_secret = qvsdk_orvanta_strdup(client_secret);
  // strdup gives null for a null input too, so only a value that was given and has no copy counts
  // as a failure.
  if ((client_id && !s->client_id) || (client_secret && !s->client_secret)) {
    // A copy that failed is reported: success would hand out settings
    // without the credentials the caller gave.
    SLOG("qvsdk_orvanta_settings_create: malloc fail\n");
    qvsdk_orvanta_settings_destroy(s);
    return QVSDK_ERR_NO_MEMORY;
  }
  // Everything not set here stays zero from calloc, including connect_timeout, no_signal and the
  // callbacks.
  s->auth_modes = QVSDK_AUTH_REFRESH_TOKEN;
  s->verify_host = 1;
  s->verify_peer = 1;
  s->low_speed_limit = 2000;
  s->low_speed_time = 180;
  *out = s;
  return 0;
}

qvsdk_orvanta_settings* qvsdk_orvanta_settings_new(const char* base_url, const char* client_id,
                                                   const char* client_secret, const char* user_agent) {
  qvsdk_orvanta_settings* s = nullptr;
  // The result is dropped, because `s` stays null on failure and that is all this form reports.
  qvsdk_orvanta_settings_create(&s, base_url, client_id, client_secret, user_agent);
  return s;
}

// The lock goes first and nothing is locked after it, so no other thread may still use the record.
// The callers' callback data is not freed; it was only kept as a pointer.
int qvsdk_orvanta_settings_destroy(qvsdk_orvanta_settings* s) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_destroy: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  if (s->lock) {
    zcore_mutex_destroy(s->lock);
  }
  // Lists the owned texts. A new text field in the record has to be added here, or it will be
  // neither wiped nor freed.
  char** texts[] = {&s->base_url,
                    &s->client_id,
                    &s->client_secret,
                    &s->user_agent,
                    &s->access_token,
                    &s->refresh_token,
                    &s->device_token,
                    &s->device_id,
                    &s->client_certificate,
                    &s->client_certificate_type,
                    &s->client_key,
                    &s->client_key_type,
                    &s->client_key_password,
                    &s->ca_path,
                    &s->ca_file,
                    &s->log_upload_url};
  for (char** text : texts) {
    if (*text) {
      // Credentials do not linger in freed memory.
      memset(*text, 0, strlen(*text));
    }
    clearText(text);
  }
  qvsdk_orvanta_free(s->http_ifc);
  qvsdk_orvanta_free(s);
  return 0;
}

// Builds a record through the ordinary setters. A step runs only if those before it succeeded, and
// any failure destroys the record and sets `*out` back to null, so the caller never holds a partly
// converted one.
int qvsdk_orvanta_settings_create_from_legacy(const qvsdk_orvanta_legacy_settings* legacy,
                                              qvsdk_orvanta_settings** out) {
  if (!legacy || !out) {
    return QVSDK_ERR_INVALID;
  }
  int result = qvsdk_orvanta_settings_create(out, legacy->base_url, legacy->client_id, legacy->client_secret,
                                             legacy->user_agent);
  if (result != 0) {
    return result;
  }
  qvsdk_orvanta_settings* s = *out;
  // private_set_oauth2_tokens does not lock by itself and expects its caller to hold the mutex.
  // Tokens that are null in the legacy record are skipped, and the expiry starts at 0.
  private_lock_oauth2_tokens(s);
  result = private_set_oauth2_tokens(s, legacy->access_token, legacy->refresh_token, 0);
  private_unlock_oauth2_tokens(s);
  if (result == 0) {
    result = qvsdk_orvanta_settings_set_http_ifc(s, legacy->http_ifc);
  }
  if (result == 0) {
    result = qvsdk_orvanta_settings_set_ssl_cert(s, legacy->client_certificate, nullptr, nullptr, nullptr,
                                                 nullptr);
  }
  if (result == 0) {
    result = qvsdk_orvanta_settings_set_timeouts(s, legacy->connect_timeout);
  }
  if (result != 0) {
    qvsdk_orvanta_settings_destroy(s);
    *out = nullptr;
    return result;
  }
  // Installed last, once nothing can fail any more.
  if (legacy->tokens_changed) {
    qvsdk_orvanta_settings_set_callback(s, legacy->tokens_changed, legacy->tokens_changed_data);
  }
  return 0;
}

// Reports one problem, the last one found, because later checks overwrite earlier results. With no
// user agent and no http_request_perform the result is QVSDK_ERR_HTTP_IFC_PERFORM, not
// QVSDK_ERR_NO_USER_AGENT. qvsdk_orvanta_settings_create_from_legacy does not call it.
int qvsdk_orvanta_legacy_settings_validate(const qvsdk_orvanta_legacy_settings* legacy) {
  if (!legacy) {
    return QVSDK_ERR_INVALID;
  }
  int result = !legacy->user_agent ? QVSDK_ERR_NO_USER_AGENT : !legacy->base_url ? QVSDK_ERR_GENERAL : 0;
  if (const qvsdk_orvanta_http_ifc* t = legacy->http_ifc) {
    if (!t->http_request_create) {
      result = QVSDK_ERR_HTTP_IFC_CREATE;
    }
    if (!t->http_request_destroy) {
      result = QVSDK_ERR_HTTP_IFC_DESTROY;
    }
    if (!t->http_request_setopt) {
      result = QVSDK_ERR_HTTP_IFC_SETOPT;
    }
    if (!t->http_request_getinfo) {
      result = QVSDK_ERR_HTTP_IFC_GETINFO;
    }
    if (!t->http_request_perform) {
      result = QVSDK_ERR_HTTP_IFC_PERFORM;
    }
  }
  // A tokens_changed callback is accepted only together with a refresh token, a client id and a
  // client secret.
  if (legacy->tokens_changed && (!legacy->refresh_token || !legacy->client_id || !legacy->client_secret)) {
    result = QVSDK_ERR_CALLBACK;
  }
  return result;
}

int qvsdk_orvanta_settings_set_refresh_callback(qvsdk_orvanta_settings* s,
                                                qvsdk_orvanta_refresh_callback callback, void* data) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_refresh_callback settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  // `data` is kept as a bare pointer, so it has to stay valid for as long as the callback is set.
  s->refresh_callback = callback;
  s->refresh_data = data;
  return 0;
}

int qvsdk_orvanta_settings_set_callback(qvsdk_orvanta_settings* s,
                                        qvsdk_orvanta_tokens_changed_callback callback, void* data) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_callback settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  s->tokens_changed = callback;
  s->tokens_changed_data = data;
  return 0;
}

int qvsdk_orvanta_settings_set_client_id(qvsdk_orvanta_settings* s, const char* text) {
  // The field's address is taken only when `s` is there; setLockedText then reports the null
  // record under the given name.
  return setLockedText(s, s ? &s->client_id : nullptr, text, "qvsdk_orvanta_settings_set_client_id");
}

int qvsdk_orvanta_settings_set_client_secret(qvsdk_orvanta_settings* s, const char* text) {
  return setLockedText(s, s ? &s->client_secret : nullptr, text, "qvsdk_orvanta_settings_set_client_secret");
}

// Frees the old URL. Requests read the base URL without the lock, so it has to be changed before
// they start.
int qvsdk_orvanta_settings_set_baseurl(qvsdk_orvanta_settings* s, const char* text) {
  return setLockedText(s, s ? &s->base_url : nullptr, text, "qvsdk_orvanta_settings_set_baseurl");
}

int qvsdk_orvanta_settings_set_useragentstring(qvsdk_orvanta_settings* s, const char* text) {
  return setLockedText(s, s ? &s->user_agent : nullptr, text, "qvsdk_orvanta_settings_set_useragentstring");
}

// The caller holds the lock. A null token leaves the stored one alone, while the expiry is
// overwritten on every success: two null tokens with expiry 60 change just the expiry. If the
// refresh token cannot be stored, the new access token is already in place and the expiry keeps
// its old value.
int private_set_oauth2_tokens(qvsdk_orvanta_settings* s, const char* access_token, const char* refresh_token,
                              uint32_t expiry) {
  if (!s) {
    return QVSDK_ERR_GENERAL;
  }
  if (access_token && storeToken(&s->access_token, access_token) != 0) {
    SLOG("private_set_oauth2_tokens: malloc access token fail\n");
    return QVSDK_ERR_NO_MEMORY;
  }
  if (refresh_token && storeToken(&s->refresh_token, refresh_token) != 0) {
    SLOG("private_set_oauth2_tokens: malloc refresh token fail\n");
    return QVSDK_ERR_NO_MEMORY;
  }
  s->expiry = expiry;
  return 0;
}

int qvsdk_orvanta_settings_set_oauth2_tokens(qvsdk_orvanta_settings* s, const char* access_token,
                                             const char* refresh_token, uint32_t expiry) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_oauth2_tokens: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  int result = private_set_oauth2_tokens(s, access_token, refresh_token, expiry);
  private_unlock_oauth2_tokens(s);
  return result;
}

// Clears both tokens in one locked step, so no reader sees one without the other; the expiry is
// left as it was.
int qvsdk_orvanta_settings_unset_oauth2_tokens(qvsdk_orvanta_settings* s) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_unset_oauth2_tokens: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  clearText(&s->access_token);
  clearText(&s->refresh_token);
  private_unlock_oauth2_tokens(s);
  return 0;
}

// Either output may be null. The lock is released before the caller fetches the texts, so a longer
// token can arrive in between; the getter then answers -2 and the lengths have to be asked again.
int qvsdk_orvanta_settings_get_oauth2_tokens_len(qvsdk_orvanta_settings* s, uint32_t* access_length,
                                                 uint32_t* refresh_length) {
  static const char kName[] = "qvsdk_orvanta_settings_get_oauth2_tokens_len";
  if (!s) {
    SLOG("%s: NULL param(s)\n", kName);
    return QVSDK_ERR_INVALID;
  }
  lockNamed(s, kName);
  storeLength(access_length, s->access_token);
  storeLength(refresh_length, s->refresh_token);
  unlockNamed(s, kName, false);
  return 0;
}

int qvsdk_orvanta_settings_get_oauth2_tokens(qvsdk_orvanta_settings* s, char* access, uint32_t access_size,
                                             char* refresh, uint32_t refresh_size, uint32_t* expiry) {
  static const char kName[] = "qvsdk_orvanta_settings_get_oauth2_tokens";
  if (!s) {
    SLOG("%s: NULL param(s)\n", kName);
    return QVSDK_ERR_INVALID;
  }
  // One lock spans both copies and the expiry, so the three values belong to the same update.
  lockNamed(s, kName);
  int result =
      copyOut(s->access_token, access, access_size,
              "%s %d qvsdk_orvanta_settings_get_oauth2_tokens error oauth2_access_token_size [%d] too "
              "small, token needs [%d] bytes\n");
  if (result == 0) {
    result =
        copyOut(s->refresh_token, refresh, refresh_size,
                "%s %d qvsdk_orvanta_settings_get_oauth2_tokens error oauth2_refresh_token_size [%d] too "
                "small, token needs [%d] bytes\n");
  }
  // Written only after both copies succeeded. When the refresh buffer is too small, the access
  // token is already in its buffer but the expiry is untouched.
  if (result == 0 && expiry) {
    *expiry = s->expiry;
  }
  unlockNamed(s, kName, result != 0);
  return result;
}

// A null argument leaves that value as it is; clearing is left to the unset functions. This
// differs from qvsdk_orvanta_settings_set_device_id, where null clears.
int qvsdk_orvanta_settings_set_device_token(qvsdk_orvanta_settings* s, const char* device_token,
                                            const char* device_id) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_device_token: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  int result = 0;
  if (device_token) {
    result = storeDeviceText(&s->device_token, device_token, nullptr);
  }
  if (device_id) {
    const int stored =
        storeDeviceText(&s->device_id, device_id, "private_set_device_id: malloc device id fail\n");
    // The id is stored even if the token failed, and the first error is the one returned.
    result = result != 0 ? result : stored;
  }
  private_unlock_oauth2_tokens(s);
  return result;
}

int qvsdk_orvanta_settings_unset_device_token(qvsdk_orvanta_settings* s) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_unset_device_token: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  clearText(&s->device_token);
  clearText(&s->device_id);
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_device_token_len(qvsdk_orvanta_settings* s, uint32_t* token_length,
                                                uint32_t* id_length) {
  static const char kName[] = "qvsdk_orvanta_settings_get_device_token_len";
  if (!s) {
    SLOG("%s: NULL param(s)\n", kName);
    return QVSDK_ERR_INVALID;
  }
  lockNamed(s, kName);
  storeLength(token_length, s->device_token);
  storeLength(id_length, s->device_id);
  unlockNamed(s, kName, false);
  return 0;
}

int qvsdk_orvanta_settings_get_device_token(qvsdk_orvanta_settings* s, char* token, uint32_t token_size,
                                            char* id, uint32_t id_size) {
  static const char kName[] = "qvsdk_orvanta_settings_get_device_token";
  if (!s) {
    SLOG("%s: NULL param(s)\n", kName);
    return QVSDK_ERR_INVALID;
  }
  lockNamed(s, kName);
  int result =
      copyOut(s->device_token, token, token_size,
              "%s %d qvsdk_orvanta_settings_get_device_token error device_token_size [%d] too small, "
              "token needs [%d] bytes\n");
  // A token that does not fit ends the call, and the id buffer is not written.
  if (result != 0) {
    unlockNamed(s, kName, true);
    return result;
  }
  result = copyOut(s->device_id, id, id_size,
                   "%s %d qvsdk_orvanta_settings_get_device_id error device_id_size [%d] too small, id needs "
                   "[%d] bytes\n");
  // A failure at this point concerns the id, so an unlock error is logged under the name of the id
  // getter.
  unlockNamed(s, result != 0 ? "qvsdk_orvanta_settings_get_device_id" : kName, result != 0);
  return result;
}

int qvsdk_orvanta_settings_set_device_id(qvsdk_orvanta_settings* s, const char* device_id) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_device_id: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  // Null reaches storeDeviceText here and clears the id.
  int result = storeDeviceText(&s->device_id, device_id, "private_set_device_id: malloc device id fail\n");
  private_unlock_oauth2_tokens(s);
  return result;
}

int qvsdk_orvanta_settings_unset_device_id(qvsdk_orvanta_settings* s) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_unset_device_id: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  clearText(&s->device_id);
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_device_id_len(qvsdk_orvanta_settings* s, uint32_t* length) {
  if (!s || !length) {
    SLOG("qvsdk_orvanta_settings_get_device_id_len: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  *length = lengthOf(s->device_id);
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_device_id(qvsdk_orvanta_settings* s, char* buffer, uint32_t size) {
  if (!s || !buffer || size == 0) {
    SLOG("qvsdk_orvanta_settings_get_device_id: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  // Emptied before the copy, so a buffer that is too small holds an empty string along with the
  // -2. An id of 6 characters in a 6-byte buffer ends this way, as it needs 7.
  buffer[0] = '\0';
  private_lock_oauth2_tokens(s);
  int result =
      copyOut(s->device_id, buffer, size,
              "%s %d qvsdk_orvanta_settings_get_device_id error device_id_size [%d] too small, id needs "
              "[%d] bytes\n");
  private_unlock_oauth2_tokens(s);
  return result;
}

// Works on the same field as the token of qvsdk_orvanta_settings_set_device_token, but null clears
// it here. The functions of this group do not log a null record.
int qvsdk_orvanta_settings_set_device_access_token(qvsdk_orvanta_settings* s, const char* token) {
  if (!s) {
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  int result = storeDeviceText(&s->device_token, token, nullptr);
  private_unlock_oauth2_tokens(s);
  return result;
}

int qvsdk_orvanta_settings_unset_device_access_token(qvsdk_orvanta_settings* s) {
  if (!s) {
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  clearText(&s->device_token);
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_device_access_token_len(qvsdk_orvanta_settings* s, uint32_t* length) {
  if (!s || !length) {
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  *length = lengthOf(s->device_token);
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_device_access_token(qvsdk_orvanta_settings* s, char* buffer, uint32_t size) {
  if (!s || !buffer || size == 0) {
    return QVSDK_ERR_INVALID;
  }
  // Terminated up front, as copyOut writes nothing when the token does not fit.
  buffer[0] = '\0';
  private_lock_oauth2_tokens(s);
  int result =
      copyOut(s->device_token, buffer, size,
              "%s %d qvsdk_orvanta_settings_get_device_token error device_token_size [%d] too small, "
              "token needs [%d] bytes\n");
  private_unlock_oauth2_tokens(s);
  return result;
}

int qvsdk_orvanta_settings_set_auth_modes(qvsdk_orvanta_settings* s, uint32_t modes) {
  if (!s) {
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  s->auth_modes = modes;
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_auth_modes(qvsdk_orvanta_settings* s, uint32_t* modes) {
  if (!s || !modes) {
    return QVSDK_ERR_INVALID;
  }
  private_lock_oauth2_tokens(s);
  *modes = s->auth_modes;
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_client_id_secret_len(qvsdk_orvanta_settings* s, uint32_t* id_length,
                                                    uint32_t* secret_length) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_get_client_id_secret_len: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  storeLength(id_length, s->client_id);
  storeLength(secret_length, s->client_secret);
  return 0;
}

int qvsdk_orvanta_settings_get_client_id_secret(qvsdk_orvanta_settings* s, char* id, uint32_t id_size,
                                                char* secret, uint32_t secret_size) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_get_client_id_secret: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  int result =
      copyOut(s->client_id, id, id_size,
              "%s %d qvsdk_orvanta_settings_get_client_id_secret error oauth2_client_id_size [%d] too "
              "small, string needs [%d] bytes\n");
  // The secret is copied only when the id was served or skipped, so an id error leaves the secret
  // buffer untouched.
  if (result == 0) {
    result = copyOut(s->client_secret, secret, secret_size,
                     "%s %d qvsdk_orvanta_settings_get_client_id_secret error oauth2_client_secret_size [%d] "
                     "too small, string needs [%d] bytes\n");
  }
  return result;
}

int qvsdk_orvanta_settings_get_user_agent_string_len(qvsdk_orvanta_settings* s, uint32_t* length) {
  static const char kName[] = "qvsdk_orvanta_settings_get_user_agent_string_len";
  if (!s) {
    SLOG("%s: NULL param(s)\n", kName);
    return QVSDK_ERR_INVALID;
  }
  lockNamed(s, kName);
  storeLength(length, s->user_agent);
  unlockNamed(s, kName, false);
  return 0;
}

int qvsdk_orvanta_settings_get_user_agent_string(qvsdk_orvanta_settings* s, char* buffer, uint32_t size) {
  static const char kName[] = "qvsdk_orvanta_settings_get_user_agent_string";
  if (!s) {
    SLOG("%s: NULL param(s)\n", kName);
    return QVSDK_ERR_INVALID;
  }
  // A null buffer or zero size counts as skipped and gives 0, unlike the base URL getter, which
  // rejects both.
  lockNamed(s, kName);
  int result =
      copyOut(s->user_agent, buffer, size,
              "%s %d qvsdk_orvanta_settings_get_user_agent_string error user_agent_string_size [%d] too "
              "small, user agent string needs [%d] bytes\n");
  unlockNamed(s, kName, result != 0);
  return result;
}

int qvsdk_orvanta_settings_get_base_url_len(qvsdk_orvanta_settings* s, uint32_t* length) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_get_base_url_len: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  if (!length) {
    return QVSDK_ERR_NO_MEMORY;
  }
  private_lock_oauth2_tokens(s);
  *length = lengthOf(s->base_url);
  private_unlock_oauth2_tokens(s);
  return 0;
}

int qvsdk_orvanta_settings_get_base_url(qvsdk_orvanta_settings* s, char* buffer, uint32_t size) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_get_base_url: NULL param(s)\n");
    return QVSDK_ERR_INVALID;
  }
  if (!buffer || size < 1) {
    return QVSDK_ERR_INVALID;
  }
  buffer[0] = '\0';
  private_lock_oauth2_tokens(s);
  int result =
      copyOut(s->base_url, buffer, size,
              "%s %d qvsdk_orvanta_settings_get_base_url error base_url_size [%d] too small, base url "
              "needs [%d] bytes\n");
  private_unlock_oauth2_tokens(s);
  return result;
}

// Takes a copy, so the caller's table may be temporary. The five functions are checked in order
// and the first one missing decides the error, with the current table left in place.
int qvsdk_orvanta_settings_set_http_ifc(qvsdk_orvanta_settings* s, const qvsdk_orvanta_http_ifc* table) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_http_ifc settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  if (!table) {
    // Without a table of its own the record falls back to the default one in
    // qvsdk_settings_http_ifc.
    qvsdk_orvanta_free(s->http_ifc);
    s->http_ifc = nullptr;
    return 0;
  }
  if (!table->http_request_create) {
    return QVSDK_ERR_HTTP_IFC_CREATE;
  }
  if (!table->http_request_destroy) {
    return QVSDK_ERR_HTTP_IFC_DESTROY;
  }
  if (!table->http_request_setopt) {
    return QVSDK_ERR_HTTP_IFC_SETOPT;
  }
  if (!table->http_request_getinfo) {
    return QVSDK_ERR_HTTP_IFC_GETINFO;
  }
  if (!table->http_request_perform) {
    return QVSDK_ERR_HTTP_IFC_PERFORM;
  }
  auto* copy = static_cast<qvsdk_orvanta_http_ifc*>(qvsdk_orvanta_malloc(sizeof(qvsdk_orvanta_http_ifc)));
  if (!copy) {
    SLOG("qvsdk_orvanta_settings_set_http_ifc: http_ifc fail malloc\n");
    return QVSDK_ERR_NO_MEMORY;
  }
  *copy = *table;
  // The old table is released only after the new copy exists, so running out of memory leaves the
  // previous one working.
  qvsdk_orvanta_free(s->http_ifc);
  s->http_ifc = copy;
  return 0;
}

int qvsdk_orvanta_settings_set_ssl_cert(qvsdk_orvanta_settings* s, const char* certificate,
                                        const char* certificate_type, const char* key, const char* key_type,
                                        const char* key_password) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_ssl_cert settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  // `fields`, `values` and `kTexts` run in parallel by index; an added entry must take the same
  // place in all three and raise the loop's limit of 5.
  char** fields[] = {&s->client_certificate, &s->client_certificate_type, &s->client_key, &s->client_key_type,
                     &s->client_key_password};
  const char* values[] = {certificate, certificate_type, key, key_type, key_password};
  static const char* const kTexts[] = {
      "qvsdk_orvanta_settings_set_ssl_cert: client_ssl_certificate fail malloc\n",
      "qvsdk_orvanta_settings_set_ssl_cert: client_ssl_cert_type fail malloc\n",
      "qvsdk_orvanta_settings_set_ssl_cert: client_ssl_cert_key fail malloc\n",
      "qvsdk_orvanta_settings_set_ssl_cert: client_ssl_cert_key_type fail malloc\n",
      "qvsdk_orvanta_settings_set_ssl_cert: client_ssl_cert_key_pass fail malloc\n"};
  // All five are cleared before any is set, so a failure cannot leave a new certificate beside an
  // old key. If the key (index 2) fails, certificate and type are new and the last three are null.
  // The arguments must not be the record's own texts, since those are freed here.
  for (char** field : fields) {
    clearText(field);
  }
  for (int i = 0; i < 5; ++i) {
    if (replaceText(fields[i], values[i]) != 0) {
      SLOG("%s", kTexts[i]);
      return QVSDK_ERR_NO_MEMORY;
    }
  }
  return 0;
}

int qvsdk_orvanta_settings_set_ssl_cacert(qvsdk_orvanta_settings* s, const char* ca_path,
                                          const char* ca_file) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_ssl_cacert settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  // Null keeps the stored value, so path and file can be set in separate calls. If copying the
  // path fails, the path is left empty and the file is not looked at.
  if (ca_path && replaceText(&s->ca_path, ca_path) != 0) {
    SLOG("qvsdk_orvanta_settings_set_ssl_cacert: ca_path fail realloc\n");
    return QVSDK_ERR_NO_MEMORY;
  }
  if (ca_file && replaceText(&s->ca_file, ca_file) != 0) {
    SLOG("qvsdk_orvanta_settings_set_ssl_cacert: ca_info fail realloc\n");
    return QVSDK_ERR_NO_MEMORY;
  }
  return 0;
}

int qvsdk_orvanta_settings_set_ssl_settings(qvsdk_orvanta_settings* s, uint32_t verify_host,
                                            uint32_t verify_peer) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_ssl_settings settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  s->verify_host = verify_host;
  s->verify_peer = verify_peer;
  return 0;
}

int qvsdk_orvanta_settings_set_timeouts(qvsdk_orvanta_settings* s, int32_t connect_timeout) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_timeouts settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  s->connect_timeout = connect_timeout;
  return 0;
}

int qvsdk_orvanta_settings_set_low_speed_limit(qvsdk_orvanta_settings* s, int32_t limit, int32_t time) {
  if (!s) {
    return QVSDK_ERR_INVALID;
  }
  // Replaces the 2000 and 180 given at creation; both values are stored as passed, without a range
  // check.
  s->low_speed_limit = limit;
  s->low_speed_time = time;
  return 0;
}

int qvsdk_orvanta_settings_set_nosignal(qvsdk_orvanta_settings* s, uint32_t flag) {
  if (!s) {
    SLOG("qvsdk_orvanta_settings_set_nosignal settings is NULL\n");
    return QVSDK_ERR_INVALID;
  }
  s->no_signal = flag;
  return 0;
}

// Null removes the URL; a failed copy gives -2 and leaves none stored.
int qvsdk_orvanta_settings_set_log_upload_url(qvsdk_orvanta_settings* s, const char* url) {
  if (!s) {
    return QVSDK_ERR_INVALID;
  }
  return replaceText(&s->log_upload_url, url);
}

// `s` must not be null. A custom table still belongs to the record, so the pointer ends with the
// next qvsdk_orvanta_settings_set_http_ifc or with destroy.
const qvsdk_orvanta_http_ifc* qvsdk_settings_http_ifc(const qvsdk_orvanta_settings* s) {
  return s->http_ifc ? s->http_ifc : qvsdk_orvanta_http_ifc_default;
}

// Copies under the lock because storeToken may overwrite or free the block at any time. The caller
// owns the copy and releases it with qvsdk_orvanta_free; null means either no token or no memory.
char* qvsdk_settings_copy_access_token(qvsdk_orvanta_settings* s) {
  private_lock_oauth2_tokens(s);
  char* copy = qvsdk_orvanta_strdup(s->access_token);
  private_unlock_oauth2_tokens(s);
  return copy;
}
