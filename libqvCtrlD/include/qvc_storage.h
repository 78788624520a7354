// Card operations of the remote API: delete, Keymark tags, and whether the
// card has room for a looping-video setting. Each takes the caller's context
// first and returns 0 or a code of qvc_commands.h.
//
// Media names come from clients: a file below the card's media folder,
// "100ZELKO/ZELK0001.MP4", with '/' or '\' as separator and at most one
// leading separator. The request carries "DCIM\" followed by the name
// with '\' separators and a terminating zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvc_commands.h"

// Longest name accepted (bytes) and longest path built from it, each
// excluding the terminating zero.
constexpr size_t QVC_MEDIA_NAME_MAX = 255;
constexpr size_t QVC_MEDIA_PATH_MAX = 260;

extern "C" {

// True when the first `length` bytes of name (up to a NUL within them) name
// something below the card's media folder: an optional leading '/' or '\',
// then components split by '/' or '\', none of them empty, "." or "..", and
// none holding ':'. What the name is beyond that (its shape, its characters)
// is the camera's to judge. Null, length 0 or a separator alone is false.
bool qvc_media_name_valid(const char* name, size_t length);

// (9, 10) and (9, 9), no payload.
int qvc_storage_delete_all(qvc_msg_q_context_t* context);
int qvc_storage_delete_last(qvc_msg_q_context_t* context);
// (9, 14) {1; path; 0}. A null name, a length of 256 or more, or a name that
// is not a media name gives -3 without a request.
int qvc_storage_delete_file(qvc_msg_q_context_t* context, const char* name, size_t name_length);
// (9, 15) {path; 0}; names as qvc_storage_delete_file.
int qvc_storage_delete_group(qvc_msg_q_context_t* context, const char* name, size_t name_length);
// (9, 18) {enable; u32 big-endian offset; path; 0}; names as above.
int qvc_storage_tag_file(qvc_msg_q_context_t* context, const char* name, size_t name_length, uint32_t offset,
                         uint8_t enable);
// Whether the remaining video time ((9, 2), u32 big-endian seconds) allows
// the looping setting: 0 at least 20 minutes, 1 at least 6, 2 at least 25, 3
// at least 65, 4 at least 125. 0 enough, -1 too little or an unknown value,
// -3 a reply shorter than 4 bytes, or the request's error.
int qvc_storage_looping_sd_check(qvc_msg_q_context_t* context, int looping);

}  // extern "C"
