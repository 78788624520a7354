// The upload controller's side of the cloud: the connectivity probe with
// its time sync, the device token from the device manager, the access
// token, the cloud login, the user's upload rules and the log upload. One
// session belongs to one upload run; it owns the REST client's settings
// object from the login until DestroySettings (or its own end).
//
// Everything here runs on the controller thread and blocks it, each step
// within a limit: the probe by its connect and transfer time-outs, the time
// sync and the device manager by the program runner's limit, the REST
// requests by the client's connect time-out and stall limit.
//
// Credentials: the client id and secret are the values the platform daemon
// provisions into CSI_XEV_CLIENT_ID and CSI_XEV_CLIENT_SECRET from its
// configuration; the device token comes from the key store. None of them
// reaches a log line. TLS peer and host verification are always on for the
// cloud session, against the configured CA bundle; only the probe page is
// fetched over plain HTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvCsiKeys.h"
#include "restclient/qvsdk_settings.h"

class ShareService;
struct UploadRule;  // XEVMediaList.h

// CSI keys the session reads and writes.

// The settings file the session's configuration comes from: the platform's
// cloud settings (the platform daemon reads its own items from it).
constexpr const char* kXevCloudConfigPath = "/usr/local/zelko/etc/qvplatform.json";

// What the session takes from the settings file; the defaults are a camera's.
struct XevCloudConfig {
  // The connectivity probe's page (plain HTTP is what the cloud offers).
  std::string helloUrl = "http://api.orvanta.com/v1/hello.html";
  // The NTP server the clock is set from once per probe.
  std::string ntpServer = "time.orvanta.com";
  // CA bundle the cloud session verifies the cloud's certificates against.
  std::string caBundle = "/usr/local/zelko/etc/ca/gd_bundle-g2-g1.crt";
  // The log-collection endpoint; empty: the cloud's base URL.
  std::string logUploadUrl;
  std::string deviceManager = "/usr/local/zelko/bin/qvDeviceManager";
  std::string ntpd = "/usr/sbin/ntpd";
  // Seconds ntpd may run.
  int ntpLimitSeconds = 20;
  // The probe's connect and total time-outs in seconds.
  int probeConnectSeconds = 40;
  int probeTotalSeconds = 60;
  // Pause between two requests for the upload rules.
  int rulesRetryMs = 500;
};

// Reads the session's items of the settings file into *config: "hello_url",
// "ntp_server", "ca_bundle" and "log_upload_url" (texts). Each item is
// optional; an item of the wrong type is logged and the default stays. Returns 0
// when the file was read, -1 when it is missing or not a JSON object.
int XevLoadCloudConfig(const char* path, XevCloudConfig* config);

// The probe's body buffer: at most 23 bytes of the answer, always
// zero-terminated.
struct XevProbeBody {
  char data[24];
  size_t count;
};

// Results of ConnectedToInternet.
constexpr int kXevProbe_Connected = 0;
constexpr int kXevProbe_TransferFailed = 9;
constexpr int kXevProbe_BadAnswer = 13;

// Error code GetCloudAuthorizationTokens gives when TLS set-up or a token
// step fails.
constexpr uint32_t kXevLoginError_Token = 7;

// The user agent of the cloud requests: the model name alone for a firmware
// version shorter than 15 characters, else "model/<8 characters of the
// version from its 8th> (<its first 6 characters>)".
std::string XevUserAgent(const std::string& model, const std::string& firmware);

// The REST client's process-wide set-ups: the transfer library's global
// start and the TLS library's thread set-up. main runs them once, before any
// link starts a thread: the controller and the share service's threads make
// requests at the same time. 0 on success, -1 when one failed (a request
// then tries the transfer library's start again).
int XevGlobalSetUp();

class XevCloudSession {
 public:
  explicit XevCloudSession(const XevCloudConfig& config = XevCloudConfig());
  virtual ~XevCloudSession();
  XevCloudSession(const XevCloudSession&) = delete;
  XevCloudSession& operator=(const XevCloudSession&) = delete;

  // Fetches the probe page and sets the clock (whatever the page says):
  // kXevProbe_Connected when the body is exactly "Success";
  // kXevProbe_TransferFailed when the transfer failed (also for a body
  // longer than 23 bytes); kXevProbe_BadAnswer for another body or when the
  // transfer could not be created. Failures write their error record.
  int ConnectedToInternet();
  // The probe's body sink: `buffer` is an XevProbeBody. Takes what still
  // fits of size * count bytes and returns that number (0 for null
  // arguments).
  static size_t write_callback(void* data, size_t size, size_t count, void* buffer);

  // Runs the device manager (within its limit) and reads the device token
  // it left in the key store into *token. *event is set to 14
  // (kYvoEvent_XEVConnectFailed) first and may become 16 (delinked: the
  // device manager's record in key 97 says 150; key 126 is then cleared)
  // or 17 (it failed: 133 or 149). A device manager that cannot be started
  // or outlives its limit is a device manager failure. True when *token was
  // filled.
  virtual bool GetDeviceToken(std::string* token, uint32_t* event);
  // Exchanges the device token for an access token (three attempts) and
  // stores both tokens in the settings. True when *accessToken was filled.
  bool GetAccessToken(const std::string& deviceToken, const std::string& deviceId, std::string* accessToken);

  // The cloud login: reads the camera's identity, the client credentials
  // and the base URL from CSI, creates the settings, sets up TLS, obtains
  // the device and the access token and, when `share` is given, hands the
  // settings and the client information to it (share service type 0).
  // Nonzero on success, 0 on failure. The caller presets *errorCode and
  // *event; a failed TLS or token step sets *errorCode to 7 and the token
  // step may change *event; other failures leave both.
  int GetCloudAuthorizationTokens(uint32_t* errorCode, uint32_t* event, ShareService* share);
  // Verify the host always, the peer when `verifyPeer` is nonzero, against
  // the configured CA bundle: 1 on success, 0 on failure (or no settings).
  int SetSslCertificates(int verifyPeer);

  // Fetches the user's device settings (three attempts) and appends their
  // rules to *rules; assigns *sortRulesJson when the answer has sort rules
  // (ParseUploadRules). 1 when the cloud answered, 0 when every request
  // failed (outputs untouched).
  int GetUserUploadRules(std::vector<UploadRule>* rules, std::string* sortRulesJson);

  // Uploads a log file when the log selection (key 123) allows it (bit 1);
  // removes the file once it is uploaded, keeps it on failure.
  void PushLogToServer(const std::string& path, const std::string& format);

  // The REST client's settings of the run (null before the login), shared
  // with the share service's cloud plug-in.
  qvsdk_orvanta_settings* settings() const { return settings_; }
  // The camera's serial number, the device id of the cloud requests (empty
  // before the login).
  const std::string& cameraSerial() const { return cameraSerial_; }
  // Destroys the settings (the stop handler, once the share service no
  // longer uses them).
  void DestroySettings();

 private:
  // Steps 8 on of the login, with the values read from CSI.
  int Login(const std::string& baseUrl, const std::string& clientId, const std::string& clientSecret,
            const std::string& userAgent, uint32_t* errorCode, uint32_t* event, ShareService* share);

  XevCloudConfig config_;
  qvsdk_orvanta_settings* settings_ = nullptr;
  std::string cameraSerial_;
};
