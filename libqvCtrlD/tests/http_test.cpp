/*
 * Compares what the HTTP helpers return or print with fixed expected values: query lookup, status
 * texts, the JSON error answer, escaping, URL decoding and byte order. The functions that print
 * take a stream, so a string stream catches their output. The error answer is checked in two ways,
 * first as exact text and then by cutting off the headers and reading the body with cJSON. The
 * tests share no state and may run in any order.
 */
#include "qvcontrol_http.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

TEST(HttpTest, ParseParam) {
  struct Case {
    const char* text;
    const char* key;
    bool found;
    const char* value;
  };
  // The key is given with its equals sign, and the value runs to the next ampersand or the end of
  // the text. It is returned as it stands: my%20net is not decoded here.
  const Case cases[] = {
      {"p=1&x=2", "p=", true, "1"},
      {"p=1&x=2", "x=", true, "2"},
      {"ssid=a&pw=", "pw=", true, ""},
      {"xp=5", "p=", true, "5"},  // found inside a longer name
      {"ssid=my%20net&pw=1", "ssid=", true, "my%20net"},
      {"a=1", "b=", false, "unchanged"},
      {"", "b=", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.key);
    // A start value that no case contains, so a miss can be seen to leave the caller's string
    // alone.
    std::string value = "unchanged";
    EXPECT_EQ(parseParam(c.text, c.key, value), c.found);
    EXPECT_EQ(value, c.value);
  }
  std::string value = "unchanged";
  EXPECT_FALSE(parseParam(nullptr, "a=", value));
  EXPECT_FALSE(parseParam("a=1", nullptr, value));
  EXPECT_EQ(value, "unchanged");
}

TEST(HttpTest, StatusTexts) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {100, "100 Continue\r\n"},
      {200, "200 OK\r\n"},
      {203, "203 Non-Authoritative Information\r\n"},
      {204, "204 No Content\r\n"},
      {307, "307 Temporary Redirect\r\n"},
      {400, "400 Bad Request\r\n"},
      {403, "403 Forbidden\r\n"},
      {404, "404 Not Found\r\n"},
      {413, "413 Request Entity Too Large\r\n"},
      {416, "416 Requested Range Not Satisfiable\r\n"},
      {500, "500 Internal Server Error\r\n"},
      {505, "505 HTTP Version Not Supported\r\n"},
      {306, ""},
      {418, ""},
      {0, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A code without a text gives an empty string and not null, which EXPECT_STREQ tells apart.
    EXPECT_STREQ(get_http_response_code_string(c.code), c.text);
  }
}

TEST(HttpTest, SuccessHeaderAndEmptyJson) {
  std::ostringstream out;
  http_output_success_header(out);
  http_output_empty_json(out);
  // Only the status line ends in CR LF. The header line and the blank line end in a bare LF, and
  // Body relies on that when it looks for two LFs in a row.
  EXPECT_EQ(out.str(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n{}\n");
}

TEST(HttpTest, ErrorAnswerText) {
  std::ostringstream out;
  // The HTTP status and the error code are independent: 400 picks the status line, and -3 goes
  // into the body.
  http_print_error_response_ex(out, "command/shutter", "p=1", 400, -3, "400 Bad Request",
                               "qvcontrol_cgi_handler", 321);
  EXPECT_EQ(out.str(),
            "HTTP/1.1 400 Bad Request\r\n"
            "Content-Type: application/json\n"
            "\n"
            "{\n"
            "\"version\": \"5.00\",\n"
            "\"path_info\": \"command/shutter\",\n"
            "\"query_string\": \"p=1\",\n"
            "\"error_code\":-3,\n"
            "\"error_msg\": \"400 Bad Request\",\n"
            "\"function\": \"qvcontrol_cgi_handler\",\n"
            "\"line\": 321\n"
            "}\n");
}

TEST(HttpTest, ErrorAnswerWithNullTextsAndAnUnknownStatus) {
  std::ostringstream out;
  // Null path and query become empty strings, while a null message or function becomes a single
  // space. Status 418 has no text and so no line end either, which puts the next header on the
  // same line.
  http_print_error_response_ex(out, nullptr, nullptr, 418, -1, nullptr, nullptr, 0);
  EXPECT_EQ(out.str(),
            "HTTP/1.1 Content-Type: application/json\n"
            "\n"
            "{\n"
            "\"version\": \"5.00\",\n"
            "\"path_info\": \"\",\n"
            "\"query_string\": \"\",\n"
            "\"error_code\":-1,\n"
            "\"error_msg\": \" \",\n"
            "\"function\": \" \",\n"
            "\"line\": 0\n"
            "}\n");
}

TEST(HttpTest, NoBodyForStatusesWithoutOne) {
  // For these three statuses the output stops after the blank line, although a path, a query and a
  // message are passed in.
  for (int status : {204, 304, 100}) {
    SCOPED_TRACE(status);
    std::ostringstream out;
    http_print_error_response_ex(out, "x", "y", status, -18, "204 No Content\r\n", "f", 1);
    EXPECT_EQ(out.str(), std::string("HTTP/1.1 ") + get_http_response_code_string(status) +
                             "Content-Type: application/json\n\n");
  }
}

// Returns what follows the first blank line, or an empty string if there is none, which then fails
// to parse as JSON.
std::string Body(const std::string& answer) {
  size_t start = answer.find("\n\n");
  return start == std::string::npos ? "" : answer.substr(start + 2);
}

// An absent member and one that is not a string both give "<missing>", so the comparison fails
// with a readable text and no null pointer is followed.
std::string Member(cJSON* object, const char* name) {
  cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

// Outside text in the error answer (the request's path and query, a status
// text with its line end) must leave the body valid JSON with the same text.
TEST(HttpTest, ErrorAnswerIsValidJsonWhateverTheRequestHolds) {
  struct Case {
    const char* name;
    std::string path;
    std::string query;
    std::string message;
    std::string path_back;  // as a JSON parser reads it back
  };
  // In broken UTF-8 each bad byte is replaced by its own U+FFFD. In the fifth case 0xFF and 0xC3
  // give one each, the bracket is kept, and the three bytes of the encoded surrogate ED A0 80 give
  // three more. The control character strings are built with a length of 6.
  const Case cases[] = {
      {"quotes", "a\"b", "q=\"},\"x\":\"", "500 Internal Server Error\r\n", "a\"b"},
      {"backslashes", "c:\\dir\\", "x=\\", "m\\", "c:\\dir\\"},
      {"control characters", std::string("a\x01\x1f\tb\n", 6), "\b\f", "\r\n",
       std::string("a\x01\x1f\tb\n", 6)},
      {"utf-8 kept", "caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x93\xb7", "", "",
       "caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x93\xb7"},
      {"broken utf-8 replaced", "a\xff\xc3(\xed\xa0\x80z", "", "",
       "a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {"truncated sequence at the end", "x\xe2\x82", "", "", "x\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    http_print_error_response_ex(out, c.path.c_str(), c.query.c_str(), 500, -1, c.message.c_str(), "fn\"", 9);
    std::string body = Body(out.str());
    // The last argument makes cJSON reject anything but white space after the value, so an early
    // closing brace in the outside text could not go unnoticed.
    cJSON* json = cJSON_ParseWithOpts(body.c_str(), nullptr, 1);
    ASSERT_NE(json, nullptr) << body;
    EXPECT_EQ(Member(json, "path_info"), c.path_back);
    EXPECT_EQ(Member(json, "query_string"), c.query);
    EXPECT_EQ(Member(json, "error_msg"), c.message);
    EXPECT_EQ(Member(json, "function"), "fn\"");
    EXPECT_EQ(Member(json, "version"), "5.00");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json, "error_code")->valueint, -1);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json, "line")->valueint, 9);
    // Member returns copies, so nothing above still points into the tree.
    cJSON_Delete(json);
  }
}

TEST(HttpTest, JsonEscape) {
  EXPECT_EQ(json_escape(std::string("plain / text")), "plain / text");
  EXPECT_EQ(json_escape(std::string("\"\\\n\r\t\b\f\x01\x7f")), "\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f");
  std::ostringstream out;
  json_escape(out, nullptr);
  EXPECT_EQ(out.str(), "");
}

TEST(HttpTest, UrlDecode) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An escape needs a hex digit right after the percent sign, otherwise the sign stays as text.
  // With one digit that digit is the value, so x%2 ends in byte 2. Results with a zero byte are
  // built with a length, or they would end there.
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"x%2", std::string("x\x02", 2)},
      {"%2G!", std::string("\x02!", 2)},  // leading digit only, both characters consumed
      {"%", "%"},
      {"%G1", "%G1"},
      {"100%", "100%"},
      {"my%20net%26more", "my net&more"},
      {"%00z", std::string("\0z", 2)},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(urlDecode(c.in), c.out);
  }
}

TEST(HttpTest, ByteOrder) {
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint64_t host;
  // Copying the bytes gives the number as it would arrive from the network, so the checks hold on
  // machines of either byte order.
  std::memcpy(&host, bytes, sizeof host);
  uint64_t network = htonll(0x0102030405060708ull);
  unsigned char wire[8];
  std::memcpy(wire, &network, sizeof wire);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire), 8),
            std::string(reinterpret_cast<const char*>(bytes), 8));
  EXPECT_EQ(ntohll(host), 0x0102030405060708ull);
  EXPECT_EQ(ntohll(htonll(0xfedcba9876543210ull)), 0xfedcba9876543210ull);

  EXPECT_EQ(network_to_uint32(bytes, 4), 0x01020304u);
  // A length above four still uses four bytes: 5, 6, 7, 8 give 0x05060708. A length below four and
  // a null pointer both give 0.
  EXPECT_EQ(network_to_uint32(bytes + 4, 8), 0x05060708u);
  EXPECT_EQ(network_to_uint32(bytes, 3), 0u);
  EXPECT_EQ(network_to_uint32(nullptr, 4), 0u);
}

}  // namespace
