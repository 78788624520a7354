/*
 * Carries an upload run through its cloud exchanges: the probe with its clock sync, the login, the
 * upload rules and the log upload. The login reads identity and credentials from CSI, creates the
 * REST settings, sets up TLS, runs an outside program that provides a device token and trades that
 * token for an access token kept in the settings. Rules and log requests use these settings and
 * the serial number read at login, so they come after it. A new login or DestroySettings frees the
 * settings object, so anyone still holding its pointer must have finished with it by then.
 */
#include "XevCloudSession.h"

#include "XevCloudShare.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "XevLog.h"
#include "XevProgramRunner.h"
#include "XevRecords.h"
#include "XevState.h"
#include "XevUploadRules.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvUtil.h"
#include "qvcert.h"
#include "restclient/qvsdk_device.h"
#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_runtime.h"
#include "share/FileHandle.h"
#include "zcore/zcore_os.h"

namespace {

constexpr size_t kSettingsFileMax = 64 * 1024;
constexpr int kTokenAttempts = 3;
constexpr int kRulesAttempts = 3;
// Cloud answers quoted in a log line are cut to this length.
constexpr int kAnswerQuote = 200;

// A CSI value as text: up to its first zero byte or its length. The buffer is
// cleared before it goes, as it may hold a secret.
bool readCsiText(uint32_t key, std::string* out) {
  char buffer[CSI_VALUE_MAX] = {};
  uint32_t length = 0;
  // One byte less than the buffer holds is offered, so the zeroed last byte stays as a terminator.
  if (CsiGetLocked(key, CSI_VALUE_MAX - 1, &length, buffer) != 0) {
    return false;
  }
  // The reported length is clamped to the space offered, then strnlen stops at the first zero
  // byte: a length of 10 with a zero at index 4 gives 4 characters.
  const size_t used = length < CSI_VALUE_MAX - 1 ? length : CSI_VALUE_MAX - 1;
  out->assign(buffer, strnlen(buffer, used));
  OPENSSL_cleanse(buffer, sizeof buffer);
  return true;
}

// Clears a string that held a secret before it goes.
void wipe(std::string* secret) {
  if (!secret->empty()) {
    // OPENSSL_cleanse is not optimized away as a plain memset could be. It has to run before
    // clear(), which sets the size to 0 and would leave nothing to overwrite.
    OPENSSL_cleanse(&(*secret)[0], secret->size());
  }
  secret->clear();
}

// Gives an empty text for a null header or null text, so the result can go straight into string
// functions.
const char* answerText(const qvsdk_orvanta_response_header* header) {
  return header != nullptr && header->text != nullptr ? header->text : "";
}

// A missing item leaves *out alone without a word; a non-string or an empty string is logged and
// also leaves it alone. An item therefore cannot be used to blank out a default.
void textSetting(const cJSON* root, const char* name, std::string* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
  if (item == nullptr) {
    return;
  }
  if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') {
    XEV_LOG_ERROR("[XEVC]::%s() setting \"%s\" ignored", "XevLoadCloudConfig", name);
    return;
  }
  *out = item->valuestring;
}

}  // namespace

int XevLoadCloudConfig(const char* path, XevCloudConfig* config) {
  std::string text;
  if (path == nullptr || !qvReadFileWhole(path, kSettingsFileMax, &text)) {
    return -1;
  }
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  // Broken JSON gives a null root, which is not an object either, and cJSON_Delete accepts null,
  // so one branch covers both cases.
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    XEV_LOG_ERROR("[XEVC]::%s() \"%s\" is not a settings object", "XevLoadCloudConfig", path);
    return -1;
  }
  textSetting(root, "hello_url", &config->helloUrl);
  textSetting(root, "ntp_server", &config->ntpServer);
  textSetting(root, "ca_bundle", &config->caBundle);
  textSetting(root, "log_upload_url", &config->logUploadUrl);
  // The values were copied into the config's strings, so the tree can go.
  cJSON_Delete(root);
  return 0;
}

std::string XevUserAgent(const std::string& model, const std::string& firmware) {
  if (firmware.size() < 15) {
    return model;
  }
  // Takes characters 0 to 5 and 7 to 14 and drops the one at index 6: "ABCDEF.12345678" with model
  // "M" gives "M/12345678 (ABCDEF)". Anything past the 15th character is ignored, and the length
  // check above keeps substr within range.
  return model + "/" + firmware.substr(7, 8) + " (" + firmware.substr(0, 6) + ")";
}

// The second set-up is tried even when the first fails, so the log shows both failures; either one
// makes the result -1.
int XevGlobalSetUp() {
  int result = 0;
  if (qvsdk_orvanta_global_init() != 0) {
    XEV_LOG_ERROR("[XEVC]::%s() The transfer library did not start.", "XevGlobalSetUp");
    result = -1;
  }
  if (qvsdk_orvanta_multithread_safe_openssl() != 0) {
    XEV_LOG_ERROR("[XEVC]::%s() The TLS library's thread set-up failed.", "XevGlobalSetUp");
    result = -1;
  }
  return result;
}

XevCloudSession::XevCloudSession(const XevCloudConfig& config) : config_(config) {}

XevCloudSession::~XevCloudSession() {
  DestroySettings();
}

void XevCloudSession::DestroySettings() {
  // Resetting the pointer lets this run repeatedly: the destructor's call after an explicit one
  // does nothing.
  if (settings_ != nullptr) {
    qvsdk_orvanta_settings_destroy(settings_);
    settings_ = nullptr;
  }
}

// libcurl treats a return value below the offered byte count as a write error and ends the
// transfer. With 20 bytes stored and 10 more offered, 3 are taken and 3 is returned, so an
// overlong page shows up as a failed transfer, not as a cut body.
size_t XevCloudSession::write_callback(void* data, size_t size, size_t count, void* buffer) {
  if (data == nullptr || buffer == nullptr) {
    return 0;
  }
  XevProbeBody* body = static_cast<XevProbeBody*>(buffer);
  // One of the 24 bytes is kept for the terminator, leaving 23 for the body.
  const size_t capacity = sizeof body->data - 1;
  const size_t room = body->count < capacity ? capacity - body->count : 0;
  // A product that would overflow becomes SIZE_MAX instead of wrapping to a small number; the next
  // line then limits it to the room left.
  const size_t n = (count != 0 && size > SIZE_MAX / count) ? SIZE_MAX : size * count;
  const size_t take = n < room ? n : room;
  std::memcpy(body->data + body->count, data, take);
  body->count += take;
  body->data[body->count] = '\0';
  return take;
}

int XevCloudSession::ConnectedToInternet() {
  static const char kFunc[] = "ConnectedToInternet";
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    ReportXevError(1, 27);
    XEV_LOG_ERROR("[XEVC]::%s() Curl command failed", kFunc);
    return kXevProbe_BadAnswer;
  }
  XevProbeBody body;
  // Zeroing sets the count write_callback starts from and makes an empty answer a valid empty
  // string for the comparison below.
  std::memset(&body, 0, sizeof body);
  curl_easy_setopt(curl, CURLOPT_URL, config_.helloUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &XevCloudSession::write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config_.probeConnectSeconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(config_.probeTotalSeconds));
  // Time-outs without signals: other threads of this process run meanwhile.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An HTTP error status still counts as CURLE_OK, since CURLOPT_FAILONERROR is not set; such a
  // page is judged by its body.
  const CURLcode performed = curl_easy_perform(curl);
  int result = kXevProbe_Connected;
  if (performed != CURLE_OK) {
    ReportXevError(1, 24);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to connect to internet.", kFunc);
    result = kXevProbe_TransferFailed;
  } else {
    XEV_LOG_INFO("[XEVC]::%s() CONNECTED to Internet", kFunc);
    // The clock is set whatever the page says; the probe's verdict does not
    // depend on it.
    XEV_LOG_INFO("[XEVC]::%s() Syncing time with NTP", kFunc);
    int status = 0;
    // The limit is passed in milliseconds, 20000 for the default 20 seconds. A failed sync is
    // recorded and logged but leaves `result` as it is.
    const XevRunResult ran = XevRunProgram({config_.ntpd, "-q", "-d", "-n", "-g", "-p", config_.ntpServer},
                                           config_.ntpLimitSeconds * 1000, &status);
    // The order matters: `status` is read as a wait status only once the run is known to have
    // ended by itself.
    if (ran != kXevRun_Exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ReportXevError(1, 25);
      XEV_LOG_ERROR("[XEVC]::%s() NTP time sync FAIL. (%d) Continuing anyway..", kFunc, status);
    } else {
      XEV_LOG_INFO("[XEVC]::%s() NTP time sync successful", kFunc);
    }
    // The match is exact, so "Success" followed by a line end is already a wrong answer.
    if (std::strcmp(body.data, "Success") == 0) {
      XEV_LOG_INFO("[XEVC]::%s() ZELKO returned %s", kFunc, qvLogEscape(body.data).c_str());
    } else {
      XEV_LOG_ERROR("[XEVC]::%s() Failed to ping ZELKO.", kFunc);
      ReportXevError(1, 26);
      result = kXevProbe_BadAnswer;
    }
  }
  curl_easy_cleanup(curl);
  return result;
}

// Works in stages: run the device manager, turn a nonzero exit code into an event, then read the
// token with one call for its size and one for its bytes. The preset *event also remains after
// success, so it means something only when this returns false.
bool XevCloudSession::GetDeviceToken(std::string* token, uint32_t* event) {
  static const char kFunc[] = "GetDeviceToken";
  *event = kYvoEvent_XEVConnectFailed;
  // Waited for until it ends, however long it takes: the supervisor's stop
  // ends the upload program, and the device manager with it.
  int status = 0;
  const XevRunResult ran = XevRunProgram({config_.deviceManager}, 0, &status);
  int exitCode = 0;
  switch (ran) {
    case kXevRun_NotStarted:
      XEV_LOG_ERROR("[XEVC]::%s() Fork Failed. Err=%d", kFunc, status);
      return false;
    case kXevRun_ExecFailed:
      // What the child would tell before its exit with 255, told by the
      // parent: between fork and exec the child may take no lock.
      XEV_LOG_ERROR("[XEVC]::%s() Call to Device Manager failed. Err=%d.", kFunc, -1);
      ReportXevError(1, 35);
      // Sends this case through the common failure branch below, so record 36 follows record 35
      // and the stored state is looked at as well.
      exitCode = 255;
      break;
    case kXevRun_TimedOut:
    case kXevRun_Exited:
      if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
      }
      break;
  }
  if (exitCode != 0) {
    ReportXevError(1, 36);
    XEV_LOG_ERROR("[XEVC]::%s() Device Manager Error. Err=%d", kFunc, exitCode);
    uint8_t record[4] = {0, 0, 0, 0};
    uint32_t length = 0;
    // Only the fourth byte is examined, so a shorter record is ignored and the preset event
    // stands.
    if (CsiGetLocked(CSI_XEV_DEV_MGR_STAER, sizeof record, &length, record) == 0 && length >= 4) {
      // 150 reports the delinked event and clears the reserve flag. In the other test, dropping
      // bit 0x10 lets 133 and 149 (133 + 16) share one case. Any other value keeps the preset
      // event.
      if (record[3] == 150) {
        XEV_LOG_INFO("[XEVC]::%s() Resetting the 3GB reserve to false.", kFunc);
        const uint8_t zero[4] = {0, 0, 0, 0};
        CsiSetLocked(CSI_XEV_3GB_RESERVED, zero, sizeof zero);
        *event = kYvoEvent_XEVDelinked;
      } else if ((record[3] & ~0x10) == 133) {
        *event = kYvoEvent_XEVFailed;
      }
    }
    return false;
  }
  XEV_LOG_INFO("[XEVC]::%s() Child Process ended... moving on. Status=%d", kFunc, status);

  int length = 0;
  // A null buffer asks only for the token's length.
  int r = getDeviceToken(nullptr, &length);
  if (r != 0) {
    ReportXevError(1, 37);
    XEV_LOG_ERROR("[XEVC]::%s() Failure to get device token. rVal=%d", kFunc, r);
    return false;
  }
  if (length <= 0) {
    XEV_LOG_ERROR("[XEVC]::%s() device token returned 0 bytes.", kFunc);
    return false;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(length) + 1]());
  // The second call may change `length`, so the allocated size is kept apart for the bounds check
  // and for clearing the whole buffer.
  const int capacity = length;
  // A shorter token than announced is accepted; a longer one is refused, because the assign below
  // would read past the buffer.
  if (getDeviceToken(buffer.get(), &length) != 0 || length < 0 || length > capacity) {
    OPENSSL_cleanse(buffer.get(), static_cast<size_t>(capacity) + 1);
    ReportXevError(1, 38);
    XEV_LOG_ERROR("[XEVC]::%s() failed to get device token on 2nd call.", kFunc);
    return false;
  }
  token->assign(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(length));
  OPENSSL_cleanse(buffer.get(), static_cast<size_t>(capacity) + 1);
  return true;
}

// Needs the settings to exist already. The attempts follow one another without a pause, and error
// record 34 is written once, after the last of them.
bool XevCloudSession::GetAccessToken(const std::string& deviceToken, const std::string& deviceId,
                                     std::string* accessToken) {
  static const char kFunc[] = "GetAccessToken";
  const qvsdk_orvanta_device_manager_authenticate_request request = {deviceId.c_str(), deviceToken.c_str()};
  for (int attempt = 1; attempt <= kTokenAttempts; ++attempt) {
    qvsdk_orvanta_device_manager_authenticate_response* response = nullptr;
    const int e = qvsdk_orvanta_device_manager_authenticate_v2(settings_, &request, &response);
    // A zero result without a token counts as a failure and is tried again.
    if (e == 0 && response != nullptr && response->access_token != nullptr) {
      *accessToken = response->access_token;
      // Later requests made with these settings find their tokens here, so both are stored before
      // success is reported.
      qvsdk_orvanta_settings_set_oauth2_tokens(settings_, accessToken->c_str(), nullptr, 0);
      qvsdk_orvanta_settings_set_device_token(settings_, deviceToken.c_str(), deviceId.c_str());
      qvsdk_orvanta_device_manager_authenticate_response_destroy(response);
      return true;
    }
    // The count is of attempts still to come: 2, 1 and then 0.
    XEV_LOG_ERROR("[XEVC]::%s() Failure on fetching authentication. retrying %d times: Error=%d-%.*s", kFunc,
                  kTokenAttempts - attempt, e, kAnswerQuote,
                  qvLogEscape(response != nullptr ? answerText(&response->header) : "").c_str());
    // Each attempt gets its own response, freed here before the next one starts; the log line
    // above still reads its text.
    if (response != nullptr) {
      qvsdk_orvanta_device_manager_authenticate_response_destroy(response);
    }
  }
  ReportXevError(1, 34);
  return false;
}

// Returns 1 only when both calls succeed; the CA bundle is not set if the first one fails.
int XevCloudSession::SetSslCertificates(int verifyPeer) {
  if (qvsdk_orvanta_settings_set_ssl_settings(settings_, 1, verifyPeer != 0 ? 1 : 0) != 0) {
    return 0;
  }
  return qvsdk_orvanta_settings_set_ssl_cacert(settings_, nullptr, config_.caBundle.c_str()) == 0 ? 1 : 0;
}

int XevCloudSession::GetCloudAuthorizationTokens(uint32_t* errorCode, uint32_t* event, ShareService* share) {
  static const char kFunc[] = "GetCloudAuthorizationTokens";
  // Kept in the member, not a local, because the rules and log requests send it as well.
  if (!readCsiText(CAMERASN, &cameraSerial_)) {
    ReportXevError(1, 28);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get Camera SN", kFunc);
    return 0;
  }
  std::string clientId;
  if (!readCsiText(CSI_XEV_CLIENT_ID, &clientId)) {
    ReportXevError(1, 29);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get orvanta client id", kFunc);
    return 0;
  }
  // The secret is used as the platform daemon stored it.
  std::string clientSecret;
  if (!readCsiText(CSI_XEV_CLIENT_SECRET, &clientSecret)) {
    ReportXevError(1, 30);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get orvanta client secret", kFunc);
    return 0;
  }
  std::string baseUrl;
  std::string model;
  std::string firmware;
  // From here on the secret is in memory. The remaining reads are chained instead of returning
  // early, so success and failure alike reach the wipe at the end.
  int result = 0;
  if (!readCsiText(CSI_ORVANTA_BASE_URL, &baseUrl)) {
    ReportXevError(1, 31);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get orvanta base url", kFunc);
  } else if (!readCsiText(CSI_MODEL_NAME, &model)) {
    ReportXevError(1, 32);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get camera model name", kFunc);
  } else if (!readCsiText(CSI_FIRMWARE_VERSION, &firmware)) {
    ReportXevError(1, 33);
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get Firmware version", kFunc);
  } else {
    result = Login(baseUrl, clientId, clientSecret, XevUserAgent(model, firmware), errorCode, event, share);
  }
  wipe(&clientSecret);
  return result;
}

// The order is fixed by what each step needs: settings first, TLS before the first request made
// with them, the device token before the access token. A failure after the settings were created
// leaves them in place until the next login or DestroySettings.
int XevCloudSession::Login(const std::string& baseUrl, const std::string& clientId,
                           const std::string& clientSecret, const std::string& userAgent, uint32_t* errorCode,
                           uint32_t* event, ShareService* share) {
  static const char kFunc[] = "GetCloudAuthorizationTokens";
  // A login again in the same run starts from fresh settings.
  DestroySettings();
  const int r = qvsdk_orvanta_settings_create(&settings_, baseUrl.c_str(), clientId.c_str(),
                                              clientSecret.c_str(), userAgent.c_str());
  if (r != 0) {
    // Makes sure a later DestroySettings does not act on whatever a failed create left in the
    // pointer.
    settings_ = nullptr;
    XEV_LOG_ERROR("[XEVC]::%s() Failure on orvanta settings create. rVal=(%d)", kFunc, r);
    return 0;
  }
  // The transport keeps the settings' own time-outs: a connect of 300 s, and
  // a transfer below 2000 bytes/s for 180 s is given up.
  qvsdk_orvanta_settings_set_log_upload_url(
      settings_, config_.logUploadUrl.empty() ? baseUrl.c_str() : config_.logUploadUrl.c_str());
  // Comes before GetAccessToken, whose request already sends the device token through these
  // settings.
  if (SetSslCertificates(1) == 0) {
    XEV_LOG_ERROR("[XEVC]::%s() Failed to set the SSL certificates.", kFunc);
    *errorCode = kXevLoginError_Token;
    return 0;
  }
  std::string deviceToken;
  if (!GetDeviceToken(&deviceToken, event)) {
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get the device token", kFunc);
    *errorCode = kXevLoginError_Token;
    return 0;
  }
  std::string accessToken;
  const bool authorized = GetAccessToken(deviceToken, cameraSerial_, &accessToken);
  // The working copies are wiped before the outcome is looked at, so the failure return leaves
  // none behind either.
  wipe(&deviceToken);
  wipe(&accessToken);
  if (!authorized) {
    XEV_LOG_ERROR("[XEVC]::%s() Failed to get the authorization token", kFunc);
    *errorCode = kXevLoginError_Token;
    return 0;
  }
  // Reached only with both tokens stored. The share service gets the settings pointer itself, not
  // ownership, so the settings must outlive its use of them.
  if (share != nullptr) {
    XevGiveShareCredentials(share, settings_, baseUrl, clientId, clientSecret, cameraSerial_);
  }
  return 1;
}

int XevCloudSession::GetUserUploadRules(std::vector<UploadRule>* rules, std::string* sortRulesJson) {
  static const char kFunc[] = "GetUserUploadRules";
  XEV_LOG_INFO("[XEVC]::%s() Attempting to get upload rules.", kFunc);
  const qvsdk_orvanta_upload_rules_get_request request = {cameraSerial_.c_str()};
  qvsdk_orvanta_upload_rules_get_response* response = nullptr;
  // Leaves by the break with a non-null response or by the return after the third failure, so the
  // code below may use `response` unchecked.
  for (int attempt = 1;; ++attempt) {
    response = nullptr;
    const int r = qvsdk_orvanta_upload_rules_get_v2(settings_, &request, &response);
    if (r == 0 && response != nullptr) {
      break;
    }
    XEV_LOG_ERROR("[XEVC]::%s() Failure to get upload rules. Err=(%d) retry %d times", kFunc, r,
                  kRulesAttempts - attempt);
    if (response != nullptr) {
      qvsdk_orvanta_upload_rules_get_response_destroy(response);
    }
    // Tested before the pause, so three failures cost two pauses, 1000 ms with the default 500.
    if (attempt == kRulesAttempts) {
      return 0;
    }
    zcore_sleep_ms(static_cast<uint32_t>(config_.rulesRetryMs));
  }
  // The text is part of the response, which is therefore destroyed only at the end of the method.
  const char* text = response->rules;
  if (text == nullptr) {
    // The cloud answered with something that is not a settings object: no
    // rules, so nothing is selected for upload.
    XEV_LOG_ERROR("[XEVC]::%s() The upload rules answer is no JSON object.", kFunc);
  } else {
    // The REST client's own print of the parsed answer: its line ends and
    // tabs are the printer's layout, and a byte below 0x20 inside a string
    // is written as a JSON escape, so the text goes to the log as it is,
    // but for a DEL, which the printer leaves as it came from the cloud.
    std::string shown;
    for (const char* c = text; *c != '\0'; ++c) {
      // The single byte becomes the four visible characters \x7f; only the logged copy changes,
      // and the parser gets the original text.
      if (*c == '\x7f') {
        shown += "\\x7f";
      } else {
        shown += *c;
      }
    }
    XEV_LOG_INFO("[XEVC]::%s() Returning with json\n%s. ", kFunc, shown.c_str());
    std::string sortRules;
    // A parse failure is logged but still ends in 1, since the cloud did answer. *sortRulesJson is
    // replaced only by a non-empty text, so the caller's earlier value can survive.
    if (ParseUploadRules(text, rules, &sortRules) < 0) {
      XEV_LOG_INFO("[XEVC]::%s() Failed to json parse upload rules. ", kFunc);
    } else if (!sortRules.empty()) {
      *sortRulesJson = sortRules;
      XEV_LOG_INFO("[XEVC]::%s() got sort rules. %s ", kFunc, qvLogEscape(sortRulesJson->c_str()).c_str());
    }
  }
  // The count is of the whole vector, including rules the caller had in it before.
  XEV_LOG_INFO("[XEVC]::%s() Returning with %d upload rules. ", kFunc, static_cast<int>(rules->size()));
  qvsdk_orvanta_upload_rules_get_response_destroy(response);
  return 1;
}

void XevCloudSession::PushLogToServer(const std::string& path, const std::string& format) {
  static const char kFunc[] = "PushLogToServer";
  // Starts at 0 so that nothing is uploaded unless a selection is filled in.
  uint32_t selection = 0;
  ActivateLog activate;
  activate.GetSelection(&selection);
  // Only bit 1 counts: a selection of 2 or 3 uploads, 1 or 4 does not.
  if ((selection & 0x02) == 0) {
    return;
  }
  qvsdk_orvanta_logger_upload_request request = {cameraSerial_.c_str(), "text", format.c_str(), path.c_str(),
                                                 nullptr};
  qvsdk_orvanta_logger_upload_response* response = nullptr;
  // One attempt only, and it blocks the caller until the client gives up or finishes.
  const int r = qvsdk_orvanta_logger_upload_v2(settings_, &request, &response);
  if (r == 0) {
    XEV_LOG_INFO("[XEVC]::%s() - %s uploaded complete.", kFunc, path.c_str());
    qvsdk_orvanta_logger_upload_response_destroy(response);
    // Runs only after the client reported success, because the local copy is gone afterwards.
    FileRemove(path.c_str());
    return;
  }
  ReportXevError(1, 44);
  XEV_LOG_ERROR("[XEVC]::%s() Failure on log upload. Error=%d Response:%.*s", kFunc, r, kAnswerQuote,
                qvLogEscape(response != nullptr ? answerText(&response->header) : "").c_str());
  // The failure answer is quoted in the log line above, so it is freed only now.
  if (response != nullptr) {
    qvsdk_orvanta_logger_upload_response_destroy(response);
  }
}
