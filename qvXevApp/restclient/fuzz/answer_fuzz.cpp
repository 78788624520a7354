// Cloud answers into every REST operation: a transport stand-in answers each
// request with the input's status and body, so the whole answer handling
// (parse, field readers, arrays, the token recovery and its repeat) runs on
// outside bytes. Input: one byte selecting the operation, one byte selecting
// the status, then the answer body.
#include <cstdint>
#include <cstring>
#include <string>

#include "restclient/qvsdk_orvanta.h"

namespace {

// The second input byte picks an entry modulo the table length, 11: byte 5 gives 401, and byte 12
// wraps round to 201. Reordering or adding entries changes what saved inputs mean.
const long kStatuses[] = {200, 201, 204, 206, 400, 401, 403, 404, 410, 422, 500};

// The answer served for the current input. The body is borrowed from the fuzzer's data, so it is
// valid only until LLVMFuzzerTestOneInput returns.
const uint8_t* gBody = nullptr;
size_t gSize = 0;
long gStatus = 200;
// The client's write callback and its context pointer, held as the integers Setopt received until
// Perform casts them back.
intptr_t gWrite = 0;
intptr_t gWriteData = 0;

// The handle only has to be a distinct non-null address; none of the functions here looks behind
// it. Being static, it leaves Destroy nothing to free.
qvsdk_orvanta_http_request* Create() {
  static int token;
  return reinterpret_cast<qvsdk_orvanta_http_request*>(&token);
}
int Destroy(qvsdk_orvanta_http_request*) {
  return 0;
}
// Only the two write options matter to the answer; all others are accepted and dropped, so request
// setup never fails here.
int Setopt(qvsdk_orvanta_http_request*, int option, intptr_t value) {
  if (option == QVSDK_HTTP_OPT_WRITE_FUNCTION) {
    gWrite = value;
  } else if (option == QVSDK_HTTP_OPT_WRITE_DATA) {
    gWriteData = value;
  }
  return 0;
}
// The status is written whichever item is asked for, so `out` must point to a long.
int Getinfo(qvsdk_orvanta_http_request*, int, void* out) {
  *static_cast<long*>(out) = gStatus;
  return 0;
}
// Delivers the same body for every request made during one input, so a token recovery request and
// the repeated call both see what the first call saw. The write function must have been set
// through Setopt before this runs.
int Perform(qvsdk_orvanta_http_request*) {
  auto write = reinterpret_cast<size_t (*)(char*, size_t, size_t, void*)>(gWrite);
  // Two chunks, so the answer text grows once.
  size_t half = gSize / 2;
  // The callback takes a mutable char pointer while the fuzzer's input is const, so it gets a copy
  // that lives until both writes are done.
  std::string copy(reinterpret_cast<const char*>(gBody), gSize);
  write(&copy[0], 1, half, reinterpret_cast<void*>(gWriteData));
  // The second chunk takes the odd byte: 5 bytes go out as 2 and 3, a single byte as 0 and 1. An
  // empty body still produces two writes of length zero.
  write(&copy[0] + half, 1, gSize - half, reinterpret_cast<void*>(gWriteData));
  return 0;
}
// The entries are positional and must keep the order of the interface struct's members.
const qvsdk_orvanta_http_ifc kFake = {Create, Destroy, Setopt, Getinfo, nullptr, nullptr, Perform};

// Runs one operation with small fixed arguments, so that the answer is what varies between inputs.
// Each `out` starts null and goes to its matching destroy function whatever the operation
// returned, so partly filled responses are released too.
void Run(uint8_t which, qvsdk_orvanta_settings* s) {
  // Remainders 0 to 10 have their own case and 11 falls to the default, so byte 23 lands there. A
  // new operation needs both a case and a larger divisor.
  switch (which % 12) {
    case 0: {
      qvsdk_orvanta_media2_create_request r = {};
      r.on_public_profile = -1;
      r.revision_number = -1;
      r.type = "Video";
      qvsdk_orvanta_media2_create_response* out = nullptr;
      qvsdk_orvanta_media2_create_v2(s, &r, &out);
      qvsdk_orvanta_media2_create_response_destroy(out);
      break;
    }
    case 1: {
      qvsdk_orvanta_media2_index_request r = {"a", "id"};
      qvsdk_orvanta_media2_index_response* out = nullptr;
      qvsdk_orvanta_media2_index_v2(s, &r, &out);
      qvsdk_orvanta_media2_index_response_destroy(out);
      break;
    }
    case 2: {
      // The array has to outlive the call, and the count after it in the request must match its
      // length.
      const char* ids[] = {"m"};
      qvsdk_orvanta_media2_collection_update_request r = {"c", ids, 1, "t"};
      qvsdk_orvanta_media2_collection_update_response* out = nullptr;
      qvsdk_orvanta_media2_collection_update_v2(s, &r, &out);
      qvsdk_orvanta_media2_collection_update_response_destroy(out);
      break;
    }
    case 3: {
      const int32_t times[] = {1};
      qvsdk_orvanta_media2_moment_create_request r = {"m", times, 1, nullptr, 0};
      qvsdk_orvanta_media2_moment_create_response* out = nullptr;
      qvsdk_orvanta_media2_moment_create_v2(s, &r, &out);
      qvsdk_orvanta_media2_moment_create_response_destroy(out);
      break;
    }
    case 4: {
      qvsdk_orvanta_media2_playurl_request r = {"m", nullptr};
      qvsdk_orvanta_media2_playurl_response* out = nullptr;
      qvsdk_orvanta_media2_playurl_v2(s, &r, &out);
      qvsdk_orvanta_media2_playurl_response_destroy(out);
      break;
    }
    case 5: {
      qvsdk_orvanta_media2_derivative_create_request r = {-1, -1,  "p", nullptr, "MP4", -1.0,    nullptr, -1,
                                                          1,  "l", "m", nullptr, -1,    nullptr, "Video", -1};
      qvsdk_orvanta_media2_derivative_create_response* out = nullptr;
      qvsdk_orvanta_media2_derivative_create_v2(s, &r, &out);
      qvsdk_orvanta_media2_derivative_create_response_destroy(out);
      break;
    }
    case 6: {
      qvsdk_orvanta_media2_derivative_search_zumi_request r = {"z", "id", 0, 0};
      qvsdk_orvanta_media2_derivative_search_zumi_response* out = nullptr;
      qvsdk_orvanta_media2_derivative_search_zumi_v2(s, &r, &out);
      qvsdk_orvanta_media2_derivative_search_zumi_response_destroy(out);
      break;
    }
    case 7: {
      qvsdk_orvanta_media2_derivative_media_get_request r = {"m", "id"};
      qvsdk_orvanta_media2_derivative_media_get_response* out = nullptr;
      qvsdk_orvanta_media2_derivative_media_get_v2(s, &r, &out);
      qvsdk_orvanta_media2_derivative_media_get_response_destroy(out);
      break;
    }
    case 8: {
      qvsdk_orvanta_media2_upload_create_request r = {"d", 1, "default", nullptr};
      qvsdk_orvanta_media2_upload_create_response* out = nullptr;
      qvsdk_orvanta_media2_upload_create_v2(s, &r, &out);
      qvsdk_orvanta_media2_upload_create_response_destroy(out);
      break;
    }
    case 9: {
      qvsdk_orvanta_media2_upload_show_request r = {"u", "d", 1, "default", "10", "4", 0, 0};
      qvsdk_orvanta_media2_upload_show_response* out = nullptr;
      qvsdk_orvanta_media2_upload_show_v2(s, &r, &out);
      qvsdk_orvanta_media2_upload_show_response_destroy(out);
      break;
    }
    case 10: {
      qvsdk_orvanta_device_manager_authenticate_request r = {"cam", "dt"};
      qvsdk_orvanta_device_manager_authenticate_response* out = nullptr;
      qvsdk_orvanta_device_manager_authenticate_v2(s, &r, &out);
      qvsdk_orvanta_device_manager_authenticate_response_destroy(out);
      break;
    }
    default: {
      qvsdk_orvanta_rules_get_request r = {"QV9"};
      qvsdk_orvanta_rules_get_response* out = nullptr;
      qvsdk_orvanta_rules_get_v2(s, &r, &out);
      qvsdk_orvanta_rules_get_response_destroy(out);
      // Shares this case with the rules call, so both operations parse the same body, one after
      // the other, on the same settings.
      qvsdk_orvanta_get_zelko_user_id_response* user = nullptr;
      qvsdk_orvanta_oauth2_get_zelko_user_id_v2(s, &user);
      qvsdk_orvanta_oauth2_get_zelko_user_id_response_destroy(user);
      break;
    }
  }
}

}  // namespace

// Builds new settings for each input and destroys them at the end, so tokens changed while
// handling one answer do not reach the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both selector bytes are required; exactly two bytes are enough and mean an empty answer body.
  if (size < 2) {
    return 0;
  }
  gStatus = kStatuses[data[1] % (sizeof kStatuses / sizeof kStatuses[0])];
  gBody = data + 2;
  gSize = size - 2;
  qvsdk_orvanta_settings* s = nullptr;
  if (qvsdk_orvanta_settings_create(&s, "https://cloud.test", "id", "secret", "fuzz") != 0) {
    return 0;
  }
  qvsdk_orvanta_settings_set_http_ifc(s, &kFake);
  // Both recoveries can run: a refresh token and device credentials.
  qvsdk_orvanta_settings_set_oauth2_tokens(s, "at", "rt", 0);
  qvsdk_orvanta_settings_set_device_token(s, "dt", "cam");
  qvsdk_orvanta_settings_set_auth_modes(s, 3);
  // The globals and the credentials must all be in place by now, since Run sends its requests
  // immediately.
  Run(data[0], s);
  qvsdk_orvanta_settings_destroy(s);
  return 0;
}
