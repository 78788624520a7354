#pragma once
// What the form library's modules share: the log line, the URL-encoded and
// multipart parsers, and the multipart body stream with its push-back ring.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvForm.h"
#include "qvLog.h"

// Failures of the form library, logged under its module tag.
#define FORM_LOG_ERR(...)                                                      \
  do {                                                                         \
    if (g_logLevel > UTIL_LOG_FATAL)                                           \
      qvUtilKlogMsgLevel(UTIL_LOG_ERROR, __LINE__, "cgicQvHTTP", __VA_ARGS__); \
  } while (0)

namespace form {

// Case-insensitive equality of two whole strings.
bool equalsNoCase(const std::string& a, const char* b);

// Parses "name=value&..." into entries appended to `entries`; always 0.
int parseUrlEncoded(const char* text, size_t length, std::vector<FormEntry>* entries);

// Parses a multipart/form-data body; a FormParseResult. A file part goes to
// `uploadPath`.
int parseMultipart(const FormInput& input, const std::string& boundary, const std::string& uploadPath,
                   std::vector<FormEntry>* entries);

// The multipart body as a byte stream with push-back. Bytes come from a ring
// of kRingSize bytes (at most kRingSize - 1 held); single bytes are read
// ahead in one connection read of at most kReadAhead bytes into an empty
// ring, which leaves room to push back the longest boundary line. The body
// never reads past the content length.
class MultipartStream {
 public:
  static constexpr size_t kRingSize = 2048;
  static constexpr size_t kReadAhead = 1024;

  MultipartStream(const FormInput& input) : input_(input) {}

  // Up to `n` bytes (ring first, then straight from the connection); the
  // count delivered, fewer at the end of the body or after a read error.
  size_t readBytes(unsigned char* out, size_t n);
  bool readByte(unsigned char* out);
  // Puts bytes back in front of the unread ones, to be read again in their
  // order; false (logged) when the ring has no room.
  bool putBack(const unsigned char* bytes, size_t n);
  // Body bytes handed out and not pushed back.
  int64_t consumed() const { return consumed_; }

 private:
  // Body bytes not yet taken from the connection or the ring.
  uint64_t left() const;
  // One connection read of at most n bytes; 0 at the end or on an error.
  size_t pull(unsigned char* out, size_t n);

  const FormInput& input_;
  unsigned char ring_[kRingSize] = {};
  size_t readPos_ = 0;
  size_t writePos_ = 0;
  int64_t consumed_ = 0;
  bool ended_ = false;
};

}  // namespace form
