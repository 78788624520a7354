/*
 * Calls the REST client's C helpers directly with small inputs and compares result codes and
 * output values: URL encoding and building, JSON reading and writing, status mapping, logging, the
 * curl binding and the global start. The helpers return 0 or a negative code and pass results
 * through out pointers, so the tests also exercise who frees what and what an out pointer holds
 * after a failure. The log tests share one text buffer and the process-wide logger settings, which
 * a fixture sets up and resets around each of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_http_ifc.h"
#include "restclient/qvsdk_json.h"
#include "restclient/qvsdk_runtime.h"
#include "ztl/ztl_container.h"

namespace {

// Copies the result into a std::string and frees the C buffer at once, so the tests can compare
// plain values. A failed call is recorded but does not stop the test, hence the null check before
// the string is built.
std::string Encode(const std::string& text) {
  char* out = nullptr;
  EXPECT_EQ(0, qvsdk_url_encode_string(&out, text.c_str()));
  std::string result = out ? out : "";
  qvsdk_orvanta_free(out);
  return result;
}

// Encoding works byte by byte with upper-case hex digits: the two UTF-8 bytes C3 A9 become %C3%A9,
// and a lone E9, which is not valid UTF-8, still becomes %E9 instead of an error.
TEST(UrlEncode, EncodesTheCloudsTable) {
  EXPECT_EQ("a%20b%2Fc%2C%C3%A9%26%3D~", Encode("a b/c,\xC3\xA9&=~"));
  EXPECT_EQ("AZaz09-_.~", Encode("AZaz09-_.~"));
  EXPECT_EQ("%E9", Encode("\xE9"));
  // Tab, other control bytes and DEL stay; CR and LF are encoded.
  EXPECT_EQ("\t\x01\x7F%0A%0D", Encode("\t\x01\x7F\n\r"));
  EXPECT_EQ("%21%22%23%24%25%26%27%28%29%2A%2B%2C%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D",
            Encode("!\"#$%&'()*+,:;<=>?@[\\]^`{|}"));
  char* out = nullptr;
  EXPECT_EQ(-3, qvsdk_url_encode_string(&out, nullptr));
}

TEST(UrlBuild, AddsParametersEncodedWithQuestionMarkThenAmpersand) {
  char* url = nullptr;
  // The format's arguments are not treated alike: the first keeps its colon and slashes, while the
  // id is encoded, so "a b" becomes a%20b.
  ASSERT_EQ(0, qvsdk_create_url_with_id(&url, "%s/media/%s", "https://h", "a b"));
  EXPECT_STREQ("https://h/media/a%20b", url);
  // The URL goes in by address because the call may replace the string. Name and value are both
  // encoded, k& to k%26 and v= to v%3D, so neither can be mistaken for a separator.
  ASSERT_EQ(0, qvsdk_baseurl_add_param(&url, "k&", "v="));
  ASSERT_EQ(0, qvsdk_baseurl_add_int_param(&url, "per_page", 10000));
  EXPECT_STREQ("https://h/media/a%20b?k%26=v%3D&per_page=10000", url);
  // A refused parameter leaves the URL as it was, and the caller still has to free it.
  EXPECT_EQ(-3, qvsdk_baseurl_add_param(&url, "k", nullptr));
  EXPECT_STREQ("https://h/media/a%20b?k%26=v%3D&per_page=10000", url);
  qvsdk_orvanta_free(url);
  EXPECT_EQ(-3, qvsdk_create_baseurl(nullptr, "%s", "x"));
}

// One JSON text read by both the integer and the boolean reader, with what each must return and
// store.
struct ReaderCase {
  const char* name;
  const char* json;  // {"v": ...}
  // With 1 a null member gives -34; with 0 a missing member gives 0 and the target keeps its old
  // value.
  int required;
  int intResult;
  // Compared when the read succeeds or when this is not -1. The "12ab" row uses that: the result
  // is -35, yet the leading 12 is stored.
  int32_t intValue;
  int boolResult;
  // Compared only when boolResult is 0; in the failing rows -1 is just a filler.
  int32_t boolValue;
};

// The integer reader wants a whole numeric text, though an empty one counts as 0. The boolean
// reader goes by how a text begins, so "trueish", "10" and "12ab" all read as 1, but of the
// numbers it takes only 0 and 1: 2 and 7 give -35.
TEST(JsonReaders, ReadNumbersTextsAndBooleansByTheirRules) {
  const ReaderCase cases[] = {
      {"number", R"({"v": 7})", 1, 0, 7, -35, -1},
      {"digits then letters", R"({"v": "12ab"})", 1, -35, 12, 0, 1},
      {"empty text", R"({"v": ""})", 1, 0, 0, -35, -1},
      {"YES", R"({"v": "YES"})", 1, -35, 0, 0, 1},
      {"truthy prefix", R"({"v": "trueish"})", 1, -35, 0, 0, 1},
      {"ten begins with one", R"({"v": "10"})", 1, 0, 10, 0, 1},
      {"lone n", R"({"v": "n"})", 1, -35, 0, -35, -1},
      {"true", R"({"v": true})", 1, 0, 1, 0, 1},
      {"zero", R"({"v": 0})", 1, 0, 0, 0, 0},
      {"two", R"({"v": 2})", 1, 0, 2, -35, -1},
      {"null required", R"({"v": null})", 1, -34, -1, -34, -1},
      {"missing optional", R"({})", 0, 0, -1, 0, -1},
      {"array", R"({"v": []})", 1, -35, -1, -35, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cJSON* root = cJSON_Parse(c.json);
    // Both targets start at -1, which no row expects a successful read to store, so an untouched
    // target can be told from a written one.
    int32_t i = -1;
    int32_t b = -1;
    EXPECT_EQ(c.intResult, json_get_int(root, "V", &i, c.required));  // names match in any case
    if (c.intResult == 0 || c.intValue != -1) {
      EXPECT_EQ(c.intValue, i);
    }
    EXPECT_EQ(c.boolResult, json_get_bool(root, "v", &b, c.required));
    if (c.boolResult == 0) {
      EXPECT_EQ(c.boolValue, b);
    }
    cJSON_Delete(root);
  }
}

TEST(JsonReaders, StringAndSixtyFourBitMembers) {
  cJSON* root = cJSON_Parse(R"({"s": "x", "n": null, "num": 3, "big": "9007199254740993", "neg": -5})");
  // Starts non-null to prove that a null member overwrites it. For texts a null member succeeds
  // even when required, whereas the number readers answer -34.
  const char* text = "unchanged";
  EXPECT_EQ(0, json_get_string(root, "n", &text, 1));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(-35, json_get_string(root, "num", &text, 1));
  EXPECT_EQ(-34, json_get_string(root, "gone", &text, 1));
  int64_t value = 0;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; sent as a text it arrives exactly.
  EXPECT_EQ(0, json_get_int64(root, "big", &value, 1));
  EXPECT_EQ(9007199254740993LL, value);
  EXPECT_EQ(0, json_get_int64(root, "neg", &value, 1));
  EXPECT_EQ(-5, value);
  EXPECT_EQ(-3, json_get_int64(nullptr, "neg", &value, 1));
  cJSON_Delete(root);
  // Values without an exact 64-bit reading are the wrong type: a text past
  // 2^64, a fraction, a double beyond 2^53 (a rounded value).
  root = cJSON_Parse(R"({"over": "18446744073709551616", "half": 1.5, "rounded": 1e19})");
  for (const char* name : {"over", "half", "rounded"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-35, json_get_int64(root, name, &value, 1));
  }
  cJSON_Delete(root);
}

TEST(JsonWriters, SixtyFourBitValuesKeepEveryDigitAndRequiredTextsAreChecked) {
  cJSON* body = cJSON_CreateObject();
  // cJSON keeps numbers as doubles, which would print this value as ...992; the expected text
  // below ends in ...993.
  EXPECT_EQ(0, cjson_add_int64(body, "total_bytes", 9007199254740993LL));
  EXPECT_EQ(0, cjson_add_bool(body, "complete", 0));
  // A null optional text succeeds and adds nothing. The required one fails and adds nothing
  // either, so the printed object has just two members.
  EXPECT_EQ(0, cjson_add_string(body, "optional", nullptr, 0));
  EXPECT_EQ(-34, cjson_add_string(body, "status", nullptr, 1));
  EXPECT_EQ(-1, cjson_add_int(nullptr, "x", 1));
  char* text = cJSON_PrintUnformatted(body);
  EXPECT_STREQ(R"({"total_bytes":9007199254740993,"complete":false})", text);
  // The text was allocated by cJSON's printer, so cJSON's own free releases it.
  cJSON_free(text);
  cJSON_Delete(body);
}

TEST(JsonParsers, PagesErrorsAndHttpErrors) {
  cJSON* root = cJSON_Parse(R"({"_pages": [], "_errors": [{"code": 7, "description": "d", "id": "i"}]})");
  qvsdk_orvanta_page_info pages = {};
  // "_pages" is present but is an array instead of an object, which is reported as -34.
  EXPECT_EQ(-34, json_parse_page_info(root, &pages));
  qvsdk_orvanta_error_item* items = nullptr;
  int32_t count = 0;
  EXPECT_EQ(0, json_parse_error_array(root, &items, &count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(7, items[0].code);
  EXPECT_STREQ("i", items[0].id);
  // Freeing the array is enough here, and its texts are compared while the tree still exists.
  qvsdk_orvanta_free(items);
  cJSON_Delete(root);

  root = cJSON_Parse(R"({"error": "e", "error_description": "ed", "errors": {"request": ["a", "b"]}})");
  qvsdk_orvanta_http_error error = {};
  EXPECT_EQ(0, json_parse_http_error(root, &error));
  // Stops the test on a wrong count, because request[1] is read next.
  ASSERT_EQ(2, error.request_count);
  EXPECT_STREQ("b", error.request[1]);
  qvsdk_orvanta_free(error.request);
  cJSON_Delete(root);

  // A misshapen "errors" or "request" gives -34 as the result, whatever the
  // two texts gave (a number for a text alone would be -35).
  const struct {
    const char* body;
    int result;
  } shapes[] = {
      {R"({"error": 5, "error_description": "ed"})", -35},
      {R"({"error": 5, "error_description": "ed", "errors": []})", -34},
      {R"({"error": 5, "error_description": "ed", "errors": {"request": "a"}})", -34},
      {R"({"error_description": "ed", "errors": 1})", -34},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.body);
    root = cJSON_Parse(shape.body);
    // Starts zeroed for every row, so a count of 0 means that the parser stored no request texts
    // and there is nothing to free.
    qvsdk_orvanta_http_error misshapen = {};
    EXPECT_EQ(shape.result, json_parse_http_error(root, &misshapen));
    EXPECT_EQ(0, misshapen.request_count);
    cJSON_Delete(root);
  }
}

// 401 and 403 share one code. 418 and 503 have no entry of their own and fall to the general -19,
// even though their neighbours 502 and 504 are listed.
TEST(StatusMap, EveryListedStatusHasItsCode) {
  const struct {
    long status;
    int result;
  } table[] = {{200, 0},   {201, 0},   {202, 0},   {204, 0},   {301, -59}, {304, -60}, {307, -61},
               {308, -62}, {400, -63}, {401, -17}, {403, -17}, {404, -18}, {405, -64}, {406, -65},
               {408, -66}, {409, -67}, {410, -68}, {415, -69}, {422, -70}, {429, -71}, {431, -72},
               {500, -73}, {501, -74}, {502, -75}, {504, -76}, {418, -19}, {503, -19}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(row.result, qvsdk_http_status_result(row.status, 0));
  }
  // The second argument decides whether a partial answer counts as success; it changes 206 from
  // -19 to 0.
  EXPECT_EQ(0, qvsdk_http_status_result(206, 1));
  EXPECT_EQ(-19, qvsdk_http_status_result(206, 0));
}

std::string gLines;
// Appends without a separator, so a message delivered in several pieces can still be found as one
// text.
int CollectLine(const char* line) {
  gLines += line;
  return 0;
}

// Opens the logger fully and collects its output in gLines. The settings are process-wide, so
// TearDown closes them again; otherwise later tests would keep logging. The level mask is not
// reset here, so a test that sets it has to clear it itself.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    qvsdk_log_set_module_mask(0xFFFFFFFFu);
    qvsdk_log_set_max_level(0xFFFFFFFFu);
    qvsdk_log_set_outputs(8);
    qvsdk_log_add_callback(CollectLine);
  }
  void TearDown() override {
    qvsdk_log_remove_callback(CollectLine);
    qvsdk_log_set_outputs(0);
    qvsdk_log_set_module_mask(0);
    qvsdk_log_set_max_level(0);
  }
};

TEST_F(LogCapture, DebugPrintMasksCredentialsAtEveryDepth) {
  const char* body =
      R"({"client_id":"cid","client_secret":"s3cr3t","refresh_token":"rt-9","password":"pw","email":"a@b",)"
      R"("inner":{"access_token":"at-9","device_token":"dt-9"},"status":"ok"})";
  EXPECT_EQ(0, qvsdk_json_debug_print(QVSDK_LOG_SETTINGS, 4, body, "op", "request"));
  EXPECT_NE(std::string::npos, gLines.find("op request: "));
  EXPECT_NE(std::string::npos, gLines.find("cid"));
  EXPECT_NE(std::string::npos, gLines.find("\"ok\""));
  // The tokens inside "inner" show that masking reaches nested objects, while the client id and
  // the status stay readable.
  for (const char* secret : {"s3cr3t", "rt-9", "pw\"", "a@b", "at-9", "dt-9"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(std::string::npos, gLines.find(secret));
  }
  EXPECT_EQ(-1, qvsdk_json_debug_print(QVSDK_LOG_SETTINGS, 4, "not json", nullptr, nullptr));
}

TEST_F(LogCapture, LoggerFiltersByModuleAndLevel) {
  qvsdk_log_set_module_mask(2);
  qvsdk_log_set_max_level(4);
  qvsdk_log_set_level_mask(64);
  // A level passes if it is at most 4 or is set in the level mask: 1 and 4 pass by the first rule,
  // 64 by the second, 8 and 32 by neither.
  for (uint32_t level : {1u, 4u, 8u, 32u, 64u}) {
    qvsdk_log(2, level, "level %u\n", level);
  }
  // Level 1 would pass, but module 4 is not in the mask 2, and both tests must hold.
  qvsdk_log(4, 1, "other module\n");
  EXPECT_NE(std::string::npos, gLines.find("level 1"));
  EXPECT_NE(std::string::npos, gLines.find("level 4"));
  EXPECT_NE(std::string::npos, gLines.find("level 64"));
  EXPECT_EQ(std::string::npos, gLines.find("level 8"));
  EXPECT_EQ(std::string::npos, gLines.find("level 32"));
  EXPECT_EQ(std::string::npos, gLines.find("other module"));
  qvsdk_log_set_level_mask(0);
}

TEST(BaseUrl, AFormatThatCannotBePrintedIsAnError) {
  char* out = nullptr;
  EXPECT_EQ(0, qvsdk_create_baseurl(&out, "%s/x", "https://h"));
  EXPECT_STREQ("https://h/x", out);
  qvsdk_orvanta_free(out);
  // A wide character the C locale cannot write: no URL, and not a success.
  out = reinterpret_cast<char*>(1);
  const wchar_t bad[] = {0x2603, 0};
  EXPECT_EQ(-1, qvsdk_create_baseurl(&out, "%ls", bad));
  // The pointer went in as a junk value, so null proves that the call clears it on failure and
  // leaves the caller nothing to free.
  EXPECT_EQ(nullptr, out);
}

TEST(CurlBinding, RefusesBadOptionsAndHeaderLinesWithLineBreaks) {
  qvsdk_orvanta_http_request* req = qvsdk_orvanta_http_request_create_curl();
  ASSERT_NE(nullptr, req);
  EXPECT_EQ(-3, qvsdk_orvanta_http_request_setopt_curl(req, 103, 0));
  EXPECT_EQ(-3, qvsdk_orvanta_http_request_setopt_curl(req, 134, 0));
  EXPECT_EQ(0, qvsdk_orvanta_http_request_setopt_curl(req, QVSDK_HTTP_OPT_LOW_SPEED_LIMIT, 0));
  // Option values travel as intptr_t, so a text is passed as its address. A tab is allowed within
  // a header line.
  EXPECT_EQ(0, qvsdk_orvanta_http_request_setopt_curl(req, QVSDK_HTTP_OPT_HEADER,
                                                      reinterpret_cast<intptr_t>("X-Ok: 1\tand tab")));
  // A line break would end this header and begin a second one, so the whole line is refused.
  EXPECT_EQ(-3, qvsdk_orvanta_http_request_setopt_curl(req, QVSDK_HTTP_OPT_HEADER,
                                                       reinterpret_cast<intptr_t>("X-A: 1\r\nX-Evil: 2")));
  EXPECT_EQ(-3, qvsdk_orvanta_http_request_setopt_curl(req, QVSDK_HTTP_OPT_URL, 0));
  EXPECT_EQ(-3, qvsdk_orvanta_http_request_perform_curl(req));  // no URL yet
  EXPECT_EQ(0, qvsdk_orvanta_http_request_destroy_curl(req));
  EXPECT_EQ(-3, qvsdk_orvanta_http_request_destroy_curl(nullptr));
}

TEST(CurlBinding, HeaderCallbackStripsLineEndsButKeepsTheFirstByte) {
  ztl_object* list = ztl_list_new();
  char line[] = "X-A: b \r\n";
  char end[] = "\r\n";
  // Called the way curl does it, with a size, a count and no terminating zero, which is why the
  // array's last byte is left out.
  qvsdk_orvanta_response_header_callback_curl(line, 1, sizeof line - 1, list);
  qvsdk_orvanta_response_header_callback_curl(end, 1, 2, list);
  char buffer[32];
  ASSERT_EQ(0, ztl_list_get_string(list, 0, buffer, sizeof buffer));
  EXPECT_STREQ("X-A: b", buffer);
  ASSERT_EQ(0, ztl_list_get_string(list, 1, buffer, sizeof buffer));
  // Trailing blanks and line ends are cut but the first byte stays, so the empty line that ends
  // the headers is stored as "\r" and not as an empty text.
  EXPECT_STREQ("\r", buffer);
  ztl_list_destroy(list);
}

TEST(Runtime, GlobalInitRunsOnceAndOpenSslSetUpIsHarmless) {
  EXPECT_EQ(0, qvsdk_orvanta_global_init());
  EXPECT_EQ(1, qvsdk_orvanta_get_curl_initialised());
  // A repeated start is a success and not an error.
  EXPECT_EQ(0, qvsdk_orvanta_global_init());
  EXPECT_EQ(0, qvsdk_orvanta_multithread_safe_openssl());
  EXPECT_EQ(0, qvsdk_orvanta_multithread_safe_openssl());
  qvsdk_orvanta_multithread_safe_openssl_cleanup();
}

// The flag has its own setter (any non-zero value reads as 1); cleared, the
// next global start runs again and sets it.
TEST(Runtime, CurlInitialisedFlagSetter) {
  // Clears only the flag, which makes the next global start do its work again. The test leaves the
  // flag at 1, as a normal start does.
  qvsdk_orvanta_set_curl_initialised(0);
  EXPECT_EQ(0, qvsdk_orvanta_get_curl_initialised());
  EXPECT_EQ(0, qvsdk_orvanta_global_init());
  EXPECT_EQ(1, qvsdk_orvanta_get_curl_initialised());
  qvsdk_orvanta_set_curl_initialised(7);
  EXPECT_EQ(1, qvsdk_orvanta_get_curl_initialised());
}

}  // namespace
