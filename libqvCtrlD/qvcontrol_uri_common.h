// What the control-URI handlers share: query parameters and the numbers in
// them, the copy of an answer into the caller's output buffer, the fields of
// the fixed records sent to the control daemon, and 4-byte CSI values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class UriParam { kMissing, kMalformed, kOk };

// The value of key (for example "pw=") in a query text, up to the next '&'
// or the end, undecoded. The key counts only where a parameter starts (at
// the beginning of the text or after a '&'), so "mode=" is not found inside
// "sub_mode=" and an SSID holding "pw=" gives no password. False, value
// unchanged, when the parameter is absent.
bool uri_param(const char* params, const char* key, std::string& value);

// Numbers as the standard stream extraction reads them: leading blanks
// skipped, a sign allowed, reading stops at the first character that cannot
// belong to the number. A text that yields no number (or one out of range)
// is malformed.
bool uri_read_int(const std::string& text, int32_t& value);
bool uri_read_u32(const std::string& text, uint32_t& value);
bool uri_read_u64(const std::string& text, uint64_t& value);

// A parameter read as a number; *text (when given) receives its raw value.
UriParam uri_param_int(const char* params, const char* key, int32_t& value, std::string* text = nullptr);
UriParam uri_param_u32(const char* params, const char* key, uint32_t& value, std::string* text = nullptr);
UriParam uri_param_u64(const char* params, const char* key, uint64_t& value, std::string* text = nullptr);

// Copies text and its NUL into out. False, out untouched, when it does not
// fit (its length is outSize or more).
bool uri_copy_output(const std::string& text, void* out, unsigned short outSize);
// The same, logging "Response structure not long enough to hold actual
// response of %d bytes" when it does not fit: 0 or -1.
int uri_write_answer(const std::string& text, void* out, unsigned short outSize);

// A text field of width bytes: its bytes up to the first NUL inside it.
std::string uri_get_text(const uint8_t* at, size_t width);
// Writes text and its NUL into a field of width bytes; false, nothing
// written, when they do not fit.
bool uri_put_text(uint8_t* at, size_t width, const std::string& text);

// CSI values of 4 bytes in host order. The read clears *value first, so a
// shorter value reads as its bytes and zeros. csi_get's or csi_set's result.
int uri_csi_get_u32(uint32_t key, uint32_t* value);
int uri_csi_set_u32(uint32_t key, uint32_t value);
