/*
 * Fetches the hello page with libcurl and turns the answer into one result byte. PLsetet runs the
 * blocking check, sends the byte to the network manager as a request of the daemon's own, and only
 * then fills in the acknowledgement of the message it is handling. A failed transfer and a wrong
 * body both count as offline, and the acknowledgement is the same for either result.
 */
#include "plaInternet.h"

#include <curl/curl.h>

#include <cstring>

#include "plaCloud.h"
#include "plaDispatch.h"
#include "plaIo.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace {

constexpr uint32_t kTrace = 0x1000;
constexpr size_t kBodyMax = 31;

struct Body {
  char text[kBodyMax + 1];
  size_t used;
};

// Keeps at most kBodyMax bytes; taking fewer than offered ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  Body* body = static_cast<Body*>(user);
  size_t offered = size * count;
  // used never passes kBodyMax, so this cannot wrap, and the extra array byte stays free for the
  // terminator.
  size_t room = kBodyMax - body->used;
  size_t take = offered < room ? offered : room;
  std::memcpy(body->text + body->used, data, take);
  body->used += take;
  body->text[body->used] = '\0';
  // With an empty body and 40 bytes offered, 31 are kept and 31 returned; libcurl sees the
  // mismatch and fails the transfer with a write error.
  return take;
}

}  // namespace

int check_for_internet(const char* url, long connect_timeout, long timeout) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    QV_DMSG(16, "%s curl init failure\n\n", "check_for_internet");
    return 0;
  }
  Body body = {};
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets have a protocol list of their own; without it the limit on the first URL
  // would not cover them.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    QV_DMSG(16, "%s Failed to access Zelko hello server. ret %d \n\n", "check_for_internet",
            static_cast<int>(rc));
    return 0;
  }
  // The length is compared first, so "Success" followed by a newline (8 bytes) is refused.
  if (body.used != 7 || std::memcmp(body.text, "Success", 7) != 0) {
    QV_DMSG(16, "%s Invalid response from Zelko hello server\n\n", "check_for_internet");
    return 0;
  }
  return 1;
}

int PLsetet(uint8_t* msg, int len, int cap, int row) {
  QV_DMSG_TAG_T(32, kTrace, QVMBOXtoPLA, "et EULA request\n");
  const int online =
      check_for_internet(pla_cloud_values().helloUrl.c_str(), PLA_HELLO_CONNECT_TIMEOUT, PLA_HELLO_TIMEOUT);
  const uint8_t result = online == 1 ? PLA_ET_ONLINE : PLA_ET_OFFLINE;
  pla_send_request("ET", &result, 1, CAT_PLT_CMD);
  return PLack(msg, len, cap, row);
}
