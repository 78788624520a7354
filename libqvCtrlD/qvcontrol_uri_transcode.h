// The transcode control URIs: re-encode a recorded video or turn a photo
// sequence into a video on the camera, follow, cancel and list those jobs.
// The control daemon starts the jobs and keeps their records
// (transcode_status_t); the handlers pack the query into a request record,
// send one command and turn the returned records into JSON. Handlers follow
// the contract of qvcontrol_if_uri.h. A refused request answers with the
// JSON error answer of qvcontrol_http.h written into the output buffer (a
// whole HTTP answer: status line, header and body) and -102, which tells the
// host to send the output buffer as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

// transcode_status_t on the wire: 552 zero-filled bytes, integers
// little-endian. Texts are NUL-terminated inside their fields; the source
// uses '\' as directory separator.
constexpr size_t TRANSCODE_STATUS_SIZE = 552;
constexpr size_t TRANSCODE_STATUS_SOURCE = 0;
constexpr size_t TRANSCODE_STATUS_SOURCE_SIZE = 264;
constexpr size_t TRANSCODE_STATUS_ID = 264;              // u64
constexpr size_t TRANSCODE_STATUS_STATUS = 272;          // i32
constexpr size_t TRANSCODE_STATUS_FAILURE_REASON = 276;  // i32
constexpr size_t TRANSCODE_STATUS_ESTIMATE = 280;        // u32 seconds
constexpr size_t TRANSCODE_STATUS_COMPLETION = 284;      // u32
constexpr size_t TRANSCODE_STATUS_OUTPUT = 288;
constexpr size_t TRANSCODE_STATUS_OUTPUT_SIZE = 264;
// Reply of command 43: the daemon's last two records, older first.
constexpr size_t TRANSCODE_HISTORY_SIZE = 2 * TRANSCODE_STATUS_SIZE;

// The longest source the handlers send: it fills the 256 bytes of the
// request's source field, which the zero bytes after the field terminate.
constexpr size_t TRANSCODE_SOURCE_MAX = 256;

// transcode_video_request_t, the argument of command 45: 304 zero-filled
// bytes, the source with '\' separators, then u32 fields, little-endian.
constexpr size_t TRANSCODE_VIDEO_REQUEST_SIZE = 304;
constexpr size_t TRANSCODE_VIDEO_SOURCE = 0;
constexpr size_t TRANSCODE_VIDEO_LRV = 264;
constexpr size_t TRANSCODE_VIDEO_ALWAYS_ONE = 268;
constexpr size_t TRANSCODE_VIDEO_RES = 272;
constexpr size_t TRANSCODE_VIDEO_FPS_DIVISOR = 276;
constexpr size_t TRANSCODE_VIDEO_IN_MS = 280;
constexpr size_t TRANSCODE_VIDEO_OUT_MS = 284;
constexpr size_t TRANSCODE_VIDEO_IDR = 288;
constexpr size_t TRANSCODE_VIDEO_GOP_M = 292;
constexpr size_t TRANSCODE_VIDEO_GOP_N = 296;
constexpr size_t TRANSCODE_VIDEO_BITRATE = 300;

// transcode_photo_request_t, the argument of command 46: 280 zero-filled
// bytes.
constexpr size_t TRANSCODE_PHOTO_REQUEST_SIZE = 280;
constexpr size_t TRANSCODE_PHOTO_SOURCE = 0;
constexpr size_t TRANSCODE_PHOTO_SEQUENCE_COUNT = 264;
constexpr size_t TRANSCODE_PHOTO_RES = 268;

// One job record as the daemon keeps it.
struct transcode_status_t {
  std::string source;  // '\' separators
  uint64_t id = 0;
  int32_t status = 0;
  int32_t failure_reason = 0;
  uint32_t estimate = 0;
  uint32_t completion = 0;
  std::string output;
};

// Reads TRANSCODE_STATUS_SIZE bytes; a text ends at its NUL or its field's end.
transcode_status_t transcode_status_read(const uint8_t* record);

// {"id":..,"source":"..","status":..,"failure_reason":..,"estimate":..,
// "completion":..,"output":".."}: the source with '/' separators, texts
// JSON-escaped.
void serialize_transcode_status(std::ostream& out, const transcode_status_t& status);

// "command/transcode/video_to_video": source, res, fps_divisor, in_ms,
// out_ms required; lrv, idr, gop_m, gop_n, bitrate optional; command 45.
int handle_transcode_video_to_video(const char* params, void* out, unsigned short outSize);
// "command/transcode/photo_to_video": source, res required, sc optional;
// command 46.
int handle_transcode_photo_to_video(const char* params, void* out, unsigned short outSize);
// "command/transcode/status" and ".../cancel": id (unsigned 64-bit);
// commands 48 and 49.
int handle_transcode_status(const char* params, void* out, unsigned short outSize);
int handle_transcode_cancel(const char* params, void* out, unsigned short outSize);
// "command/transcode/history": command 43; the jobs as a history array.
int handle_transcode_history(const char* params, void* out, unsigned short outSize);
