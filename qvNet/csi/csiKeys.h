// The table of the camera's 133 CSI keys: name, storage class, value type
// and default of each, and the text encoding under which a value is kept in
// the JSON documents.
//
// A value is a byte string. Text keys (CSI_STR) are kept as the text up to
// the first NUL; byte-list keys (CSI_NUM) as "0x%02x" per byte joined by
// commas. The record that carries a value in messages is a csiStruct:
//   u8 key id, u32 value length little-endian (unaligned), value bytes.
#pragma once

#include <cstdint>
#include <string>

#include "qvByteOrder.h"
#include "qvCsiKeys.h"

constexpr int CSI_REC_HDR = 5;
// Record buffers of the read paths.
constexpr int CSI_REC_MAX = 1500;
// What log lines show in place of a secret value.
constexpr const char* CSI_SECRET_MASK = "<password>";

enum CsiStorage : uint32_t {
  CSI_UNSTORED = 0,
  CSI_READONLY = 1,
  CSI_PERSISTENT = 2,
  CSI_DYNAMIC = 3,
  CSI_CRITICAL = 4,
  CSI_STORAGE_END = 5,
};
extern const char* const csi_storage_names[CSI_STORAGE_END];

enum CsiType : uint32_t {
  CSI_NUM = 0,
  CSI_STR = 1,
};

struct CsiKeyDef {
  const char* def;  // default text: decimal bytes for CSI_NUM
  CsiStorage storage;
  CsiType is_string;
  bool secret;       // never shown in a log line
  const char* name;  // also the JSON item's name
};
extern const CsiKeyDef csi_key_def[CSI_KEYS];

// The row of a key id, or null outside 0-132.
const CsiKeyDef* csi_key(int id);
// True for the keys whose values are secrets (passphrases, client secrets,
// authorisation codes, the HTTP password).
bool csi_key_secret(int id);

// Replaces a key's default text (a setting read at start); null restores
// the built-in one. Main thread only.
void csi_override_default(int id, const char* text);
// The default text in force.
const char* csi_default_text(int id);

// The stored text of a value: a text up to its first NUL, or the byte list.
std::string csi_encode(CsiType type, const uint8_t* value, uint32_t len);
// The value of a stored text into out (at most cap bytes); returns its
// length. A text comes with its NUL (cut to cap - 1 characters); a byte list
// is read item by item in base 16, one separator after each, an empty text
// giving one zero byte.
int csi_decode(CsiType type, const char* text, uint8_t* out, int cap);
// The default value of a key into out; returns its length (0 outside the
// table). Texts come without a NUL; an empty numeric default is four zero
// bytes; numeric defaults are decimal numbers cut to their low byte.
int csi_default_value(int id, uint8_t* out, int cap);

// Record header access.
inline uint32_t csi_rec_len(const uint8_t* rec) {
  return qv_load_le32(rec + 1);
}
inline void csi_rec_put(uint8_t* rec, uint8_t key, uint32_t len) {
  rec[0] = key;
  qv_store_le32(rec + 1, len);
}
