// Wire bytes of the media database: little-endian fields, the requests, the
// reply headers and the one checked reader of list entries that every walk
// over a list page uses.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "qvByteOrder.h"
#include "qvMediaRTOSDB.h"

namespace mdb {

// The token of a request: the low 32 bits of the request record's address.
inline uint32_t tokenOf(const void* request) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request));
}

// The time since `start` (gettimeofday) as the time lines show it.
struct Elapsed {
  unsigned long sec;
  unsigned long usec;
};
Elapsed elapsedSince(const struct timeval& start);

// Offsets of the header fields.
constexpr int kReqCommand = 0;
constexpr int kReqCount = 4;
constexpr int kReqToken = 8;
constexpr int kRspCommand = 0;
constexpr int kRspStatus = 4;
constexpr int kRspCount = 8;
constexpr int kRspVersion = 12;
constexpr int kRspToken = 16;
constexpr int kListStart = 20;
constexpr int kListOptions = 24;
constexpr int kListQuery = 28;
constexpr int kListTotal = 32;
constexpr int kListSession = 36;

// Requests, written whole into `out` (the record's size); names are copied
// as strncpy does (at most 8 and 12 characters, NUL-padded).
void encodeRequestHeader(uint8_t* out, uint32_t command, uint32_t count, uint32_t token);
void encodeFileRequest(uint8_t* out, uint32_t command, uint32_t token, const char* dirName,
                       const char* fileName);
void encodeZumiRequest(uint8_t* out, uint32_t token, const uint8_t* zumi);
void encodeUploadStatusRequest(uint8_t* out, uint32_t token, const char* dirName, const char* fileName,
                               uint32_t status);
void encodeListRequest(uint8_t* out, uint32_t count, uint32_t token, uint32_t startIndex,
                       uint32_t listOptions, uint32_t queryOptions);

// Reply headers; `bytes` holds at least 20 (40) bytes.
void decodeResponseHeader(const uint8_t* bytes, db_response_header* out);
void decodeListResponseHeader(const uint8_t* bytes, db_list_response_header* out);

// A fixed-width name as a NUL-terminated text: out holds width + 1 bytes.
void nameText(char* out, const char* name, size_t width);
// 16 ZUMI bytes as 32 hex digits and a NUL (out holds 33 bytes).
void zumiText(char* out, const uint8_t* zumi, bool upperCase);

// Groups span at most this many numbers: file numbers have four digits.
constexpr uint32_t kMaxGroupSpan = 10000;

// How many numbers a group has from first to last (none when first > last).
inline uint64_t groupSpan(const db_group_content_info& g) {
  return g.last_number >= g.first_number ? static_cast<uint64_t>(g.last_number) - g.first_number + 1 : 0;
}
// The bit of number n in a bitmap (byte (n - first) >> 3, MSB first).
inline bool bitmapBit(const uint8_t* bitmap, uint32_t index) {
  return (bitmap[index >> 3] & (0x80u >> (index & 7))) != 0;
}
// Bytes of one bitmap on the wire: ((last - first) >> 5) + 1 words.
inline uint64_t bitmapWireBytes(const db_group_content_info& g) {
  return (static_cast<uint64_t>(g.last_number - g.first_number) >> 5) * 4 + 4;
}

// One entry of a list page, decoded in place. Pointers lead into the reply.
struct ListEntry {
  db_content_info ci;
  const uint8_t* zumi = nullptr;
  const uint8_t* parentZumi = nullptr;
  bool hasVideo = false;
  db_video_specific_info vsi;
  const uint8_t* times = nullptr;  // vsi.highlight_count u32 Keymark times
  bool hasGroup = false;
  db_group_content_info gci;
  const uint8_t* presence = nullptr;  // presence bitmap, when num_missing is not 0
  const uint8_t* keymarks = nullptr;  // Keymark bitmap, photo groups with Keymarks
  const uint8_t* moreInfo = nullptr;  // with include_more_info
  size_t next = 0;                    // offset of the entry behind this one
};

enum class EntryResult {
  kOk,
  kIncomplete,  // a part lies beyond the bytes received
  kBadMask,     // a bitmap would run past the 1500-byte reply
  kBadRange,    // a group spans more numbers than files can have
};

// Reads the entry at `offset` of a page of `bytesRead` bytes (at most
// RTOS_DB_REPLY_MAX), laid out by the echoed list options: the content
// record; with include_zumi the ZUMI and, for a clipped medium, the parent
// ZUMI; then by type: videos (looped and chaptered only without
// video_grouping) the video record and its Keymark times; photo groups (and
// looped and chaptered videos with video_grouping) the group record, the
// presence bitmap when num_missing is not 0 and, for photo groups, the
// Keymark bitmap when the content record has Keymarks; with
// include_more_info the more-information record last. Other types carry
// nothing more. *maskBytes (when given) receives a failing bitmap's size.
EntryResult readListEntry(const uint8_t* reply, size_t bytesRead, size_t offset, uint32_t listOptions,
                          ListEntry* out, uint64_t* maskBytes = nullptr);

}  // namespace mdb
