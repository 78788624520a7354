// Helpers shared by the URI handlers and their hosts: query parameters, HTTP
// status texts, the success header, the empty and the error JSON answers,
// percent-decoding, JSON string escaping and byte-order conversions.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

constexpr const char* QVCONTROL_JSON_CONTENT_TYPE = "application/json";
constexpr const char* QVCONTROL_API_VERSION = "5.00";

// Finds the first occurrence of key (for example "ssid=") anywhere in text;
// value becomes what follows up to the next '&' or the end, undecoded.
// False, value unchanged, when the key does not occur (or text or key is null).
bool parseParam(const char* text, const char* key, std::string& value);

// "404 Not Found\r\n" and the like; the empty text for an unknown code.
const char* get_http_response_code_string(int code);

// "HTTP/1.1 200 OK\r\nContent-Type: application/json\n\n".
void http_output_success_header(std::ostream& out);
// "{}\n".
void http_output_empty_json(std::ostream& out);
// The error answer: status line ("HTTP/1.1 " and the status text), the
// content type and an empty line, then the JSON body with the members
// version, path_info, query_string, error_code, error_msg, function and
// line, one per line. Texts are JSON-escaped; null path and query give the
// empty text, null message and function a single blank. Statuses that carry
// no body in HTTP (1xx, 204, 304) get the head only.
void http_print_error_response_ex(std::ostream& out, const char* pathInfo, const char* query, int httpStatus,
                                  int errorCode, const char* errorMsg, const char* function, int line);

// Writes text as the inside of a JSON string: quotes, backslashes and
// control characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
void json_escape(std::ostream& out, const char* text);
std::string json_escape(const std::string& text);

// Percent-decoding of a query value: '+' becomes a blank, '%' and up to two
// following hexadecimal digits one byte; a '%' without a hexadecimal digit
// after it stays as it is.
std::string urlDecode(const std::string& text);

// 64-bit host order to network (big-endian) order and back.
uint64_t htonll(uint64_t value);
uint64_t ntohll(uint64_t value);
// The first four bytes as a big-endian number; 0 when fewer are given.
uint32_t network_to_uint32(const unsigned char* bytes, int length);
