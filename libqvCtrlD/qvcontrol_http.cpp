/*
 * Writes HTTP status lines and JSON error answers to a stream, and converts request text and
 * big-endian numbers. An error answer takes its status line from a table, lets the status decide
 * whether a body follows, and sends its texts through json_escape, which checks UTF-8 so that the
 * output stays valid. parseParam returns a value still encoded; urlDecode is a separate step for
 * the caller. The functions keep no state between calls.
 */
#include "qvcontrol_http.h"

#include <cstring>
#include <sstream>

#include "qvUtil.h"

namespace {

struct HttpStatus {
  int code;
  const char* text;
};

// Each text brings its own line end, so the next header can be written straight after it.
constexpr HttpStatus kStatuses[] = {
    {100, "100 Continue\r\n"},
    {101, "101 Switching Protocols\r\n"},
    {200, "200 OK\r\n"},
    {201, "201 Created\r\n"},
    {202, "202 Accepted\r\n"},
    {203, "203 Non-Authoritative Information\r\n"},
    {204, "204 No Content\r\n"},
    {205, "205 Reset Content\r\n"},
    {206, "206 Partial Content\r\n"},
    {300, "300 Multiple Choices\r\n"},
    {301, "301 Moved Permanently\r\n"},
    {302, "302 Found\r\n"},
    {303, "303 See Other\r\n"},
    {304, "304 Not Modified\r\n"},
    {305, "305 Use Proxy\r\n"},
    {307, "307 Temporary Redirect\r\n"},
    {400, "400 Bad Request\r\n"},
    {401, "401 Unauthorized\r\n"},
    {402, "402 Payment Required\r\n"},
    {403, "403 Forbidden\r\n"},
    {404, "404 Not Found\r\n"},
    {405, "405 Method Not Allowed\r\n"},
    {406, "406 Not Acceptable\r\n"},
    {407, "407 Proxy Authentication Required\r\n"},
    {408, "408 Request Timeout\r\n"},
    {409, "409 Conflict\r\n"},
    {410, "410 Gone\r\n"},
    {411, "411 Length Required\r\n"},
    {412, "412 Precondition Failed\r\n"},
    {413, "413 Request Entity Too Large\r\n"},
    {414, "414 Request-URI Too Long\r\n"},
    {415, "415 Unsupported Media Type\r\n"},
    {416, "416 Requested Range Not Satisfiable\r\n"},
    {417, "417 Expectation Failed\r\n"},
    {500, "500 Internal Server Error\r\n"},
    {501, "501 Not Implemented\r\n"},
    {502, "502 Bad Gateway\r\n"},
    {503, "503 Service Unavailable\r\n"},
    {504, "504 Gateway Timeout\r\n"},
    {505, "505 HTTP Version Not Supported\r\n"},
};

// A text member of the error answer and its line end; `fallback` stands in
// for a missing text.
void textMember(std::ostream& out, const char* name, const char* text, const char* fallback) {
  // The member ends with a comma, so another one has to follow it; the error answer closes with
  // "line", which has none.
  out << "\"" << name << "\": \"";
  json_escape(out, text != nullptr ? text : fallback);
  out << "\",\n";
}

// HTTP allows no body after a 1xx, 204 or 304 status.
bool statusHasBody(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Length of the well-formed UTF-8 sequence at s (1 to 4), or 0.
int utf8SequenceLength(const unsigned char* s) {
  const unsigned char b = s[0];
  int length;
  // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xbf. So
  // e2 82 ac gives 3, while e0 80 80 gives 0 because 0x80 is below 0xa0.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms.
  if (b >= 0xc2 && b <= 0xdf) {
    length = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3;
    if (b == 0xe0) {
      low = 0xa0;  // overlong
    } else if (b == 0xed) {
      high = 0x9f;  // surrogates
    }
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4;
    if (b == 0xf0) {
      low = 0x90;  // overlong
    } else if (b == 0xf4) {
      high = 0x8f;  // beyond U+10FFFF
    }
  } else {
    return 0;
  }
  // Bytes are checked in order and the first bad one ends the read, so a text cut off by its NUL
  // is not read beyond it.
  if (s[1] < low || s[1] > high) {
    return 0;
  }
  for (int i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) {
      return 0;
    }
  }
  return length;
}

}  // namespace

// The value starts right behind the match, so `key` has to include its "=". In "a=1&b=2" the key
// "b=" gives "2". An empty value still returns true; on false `value` is left as it was.
bool parseParam(const char* text, const char* key, std::string& value) {
  if (text == nullptr || key == nullptr) {
    return false;
  }
  const char* found = std::strstr(text, key);
  if (found == nullptr) {
    return false;
  }
  const char* start = found + std::strlen(key);
  value.assign(start, std::strcspn(start, "&"));
  return true;
}

// An unlisted code gives an empty string, not null, so the result can be streamed directly.
const char* get_http_response_code_string(int code) {
  for (const HttpStatus& status : kStatuses) {
    if (status.code == code) {
      return status.text;
    }
  }
  return "";
}

void http_output_success_header(std::ostream& out) {
  out << "HTTP/1.1 " << get_http_response_code_string(200) << "Content-Type: " << QVCONTROL_JSON_CONTENT_TYPE
      << "\n\n";
}

void http_output_empty_json(std::ostream& out) {
  out << "{}\n";
}

// The header is written for every status, the JSON object only where a body is allowed. Null texts
// are replaced by the fallbacks, so the set of members stays the same.
void http_print_error_response_ex(std::ostream& out, const char* pathInfo, const char* query, int httpStatus,
                                  int errorCode, const char* errorMsg, const char* function, int line) {
  out << "HTTP/1.1 " << get_http_response_code_string(httpStatus)
      << "Content-Type: " << QVCONTROL_JSON_CONTENT_TYPE << "\n\n";
  if (!statusHasBody(httpStatus)) {
    return;
  }
  out << "{\n";
  out << "\"version\": \"" << QVCONTROL_API_VERSION << "\",\n";
  textMember(out, "path_info", pathInfo, "");
  textMember(out, "query_string", query, "");
  out << "\"error_code\":" << errorCode << ",\n";
  textMember(out, "error_msg", errorMsg, " ");
  textMember(out, "function", function, " ");
  out << "\"line\": " << line << "\n";
  out << "}\n";
}

// Writes the text as the inside of a JSON string, without the quotes around it; null writes
// nothing.
void json_escape(std::ostream& out, const char* text) {
  if (text == nullptr) {
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != '\0') {
    const unsigned char c = *s;
    if (c == '"' || c == '\\') {
      out << '\\' << static_cast<char>(c);
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '\r') {
      out << "\\r";
    } else if (c == '\t') {
      out << "\\t";
    } else if (c == '\b') {
      out << "\\b";
    } else if (c == '\f') {
      out << "\\f";
    } else if (c < 0x20) {
      out << "\\u00" << kHex[c >> 4] << kHex[c & 0xf];
    } else if (c < 0x80) {
      out << static_cast<char>(c);
    } else {
      // The sequence check stops at the terminating NUL: it is no
      // continuation byte.
      const int length = utf8SequenceLength(s);
      if (length == 0) {
        out << "\\ufffd";
      } else {
        out.write(reinterpret_cast<const char*>(s), length);
        s += length;
        // `s` already stands behind the sequence, so the increment below must be skipped.
        continue;
      }
    }
    ++s;
  }
}

// Ends at the first NUL inside `text`, because the stream version reads a C string.
std::string json_escape(const std::string& text) {
  std::ostringstream out;
  json_escape(out, text.c_str());
  return out.str();
}

std::string urlDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
      continue;
    }
    if (c != '%') {
      decoded += c;
      continue;
    }
    // A "%" without a hex digit behind it is kept, and the characters after it are read as
    // ordinary text. "%41" becomes "A".
    const int high = i + 1 < text.size() ? qvHexValue(text[i + 1]) : -1;
    if (high < 0) {
      decoded += '%';
      continue;
    }
    const int low = i + 2 < text.size() ? qvHexValue(text[i + 2]) : -1;
    if (low < 0) {
      // Only the leading digit counts; the character after it is consumed.
      decoded += static_cast<char>(high);
      // At the end of the text only the digit is left to step over.
      i += i + 2 < text.size() ? 2 : 1;
    } else {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return decoded;
}

// Shifting the value makes the result independent of the host's byte order: 1 is stored as seven
// zero bytes and then 1.
uint64_t htonll(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  }
  uint64_t network;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

uint64_t ntohll(uint64_t value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  uint64_t host = 0;
  for (unsigned char b : bytes) {
    host = (host << 8) | b;
  }
  return host;
}

// Returns 0 for null or fewer than four bytes, which a caller cannot tell from a real zero. The
// bytes 00 00 01 02 give 258. The casts come before the shifts because a byte of 0x80 or more,
// shifted by 24 as an int, would reach the sign bit.
uint32_t network_to_uint32(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length < 4) {
    return 0;
  }
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}
