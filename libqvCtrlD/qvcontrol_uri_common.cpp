/*
 * Finds and converts request parameters, and moves text into and out of fixed-size buffers. The
 * typed parameter functions share one template, which locates the key with uri_param and converts
 * the raw text with readNumber. Copies are all or nothing, so a target is not left with a cut-off
 * text. The functions keep no state of their own.
 */
#include "qvcontrol_uri_common.h"

#include <cstring>
#include <sstream>

#include "csi.h"
#include "qvByteOrder.h"
#include "qvErrno.h"
#include "qvLog.h"

namespace {

template <typename T>
bool readNumber(const std::string& text, T& value) {
  // Extraction may store 0 or a limit in its target when it fails, so it works on a local and
  // value changes only on success.
  std::istringstream in(text);
  T number;
  if (!(in >> number)) {
    return false;
  }
  value = number;
  return true;
}

template <typename T>
UriParam paramNumber(const char* params, const char* key, T& value, std::string* text) {
  std::string raw;
  if (!uri_param(params, key, raw)) {
    return UriParam::kMissing;
  }
  // Filled before the conversion, so the caller can still show a text that proved malformed.
  if (text != nullptr) {
    *text = raw;
  }
  return readNumber(raw, value) ? UriParam::kOk : UriParam::kMalformed;
}

}  // namespace

// The key must include its '=': a bare "p" would also match "pw=". With "sub_mode=2&mode=1",
// "mode=" fails at the start, matches after the '&' and gives "1". The first match wins, and an
// empty value still counts as present.
bool uri_param(const char* params, const char* key, std::string& value) {
  if (params == nullptr || key == nullptr || *key == '\0') {
    return false;
  }
  const size_t keyLength = std::strlen(key);
  const char* start = params;
  for (;;) {
    if (std::strncmp(start, key, keyLength) == 0) {
      const char* text = start + keyLength;
      value.assign(text, std::strcspn(text, "&"));
      return true;
    }
    const char* next = std::strchr(start, '&');
    if (next == nullptr) {
      return false;
    }
    start = next + 1;
  }
}

bool uri_read_int(const std::string& text, int32_t& value) {
  return readNumber(text, value);
}

bool uri_read_u32(const std::string& text, uint32_t& value) {
  return readNumber(text, value);
}

bool uri_read_u64(const std::string& text, uint64_t& value) {
  return readNumber(text, value);
}

UriParam uri_param_int(const char* params, const char* key, int32_t& value, std::string* text) {
  return paramNumber(params, key, value, text);
}

UriParam uri_param_u32(const char* params, const char* key, uint32_t& value, std::string* text) {
  return paramNumber(params, key, value, text);
}

UriParam uri_param_u64(const char* params, const char* key, uint64_t& value, std::string* text) {
  return paramNumber(params, key, value, text);
}

bool uri_copy_output(const std::string& text, void* out, unsigned short outSize) {
  // Equal sizes do not fit, because the NUL needs a byte too: 9 characters need an outSize of 10.
  if (out == nullptr || text.size() >= outSize) {
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

int uri_write_answer(const std::string& text, void* out, unsigned short outSize) {
  if (!uri_copy_output(text, out, outSize)) {
    QV_KLOG(UTIL_LOG_ERROR, "Response structure not long enough to hold actual response of %d bytes",
            static_cast<int>(text.size()));
    return QV_ERR;
  }
  return QV_OK;
}

std::string uri_get_text(const uint8_t* at, size_t width) {
  // The search ends at width, so a full field without a NUL is read whole and not beyond.
  const void* end = std::memchr(at, '\0', width);
  const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - at) : width;
  return std::string(reinterpret_cast<const char*>(at), length);
}

bool uri_put_text(uint8_t* at, size_t width, const std::string& text) {
  // A text with a NUL inside is refused because uri_get_text would read back only the part before
  // it.
  if (text.size() >= width || text.find('\0') != std::string::npos) {
    return false;
  }
  // Bytes of the field after the NUL keep their old contents.
  std::memcpy(at, text.c_str(), text.size() + 1);
  return true;
}

int uri_csi_get_u32(uint32_t key, uint32_t* value) {
  *value = 0;
  uint32_t length = 0;
  return csi_get(key, sizeof *value, &length, value);
}

int uri_csi_set_u32(uint32_t key, uint32_t value) {
  return csi_set(key, &value, sizeof value);
}
