/*
 * Turns requests made of a group, an action and a payload into the camera's two-letter commands
 * and shapes the answers into the replies callers expect. The request entry points reach
 * translate, which picks a translator by adapter number; the translator finds a table row for the
 * pair, and run calls that row's handler with a zero-padded payload. Answers pass through
 * readTlcReply, which checks the acknowledge byte. One static buffer holds the status blob, the
 * settings blob and replies built here, so requests must be made one at a time and a reply used
 * before the next. last_call_was_status lets a settings poll reuse blobs just fetched.
 */
#include "qvc_commands_brennfield.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "camera_status.h"
#include "camera_status_brennfield.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvc_brennfield_maps.h"

// 1 while the blobs come from the request just made, 0 otherwise. statusPoll and remainingVideo
// set it after a successful fetch; prepare clears it for other requests, and settingsPoll clears
// it once it has used it.
uint8_t last_call_was_status = 0;

// The entries are matched to the fields of protocol_function_map_t by position, so their order
// must follow that struct.
const protocol_function_map_t protocol_function_map_brennfield = {
    qvc_send_remote_api_brennfield,
    qvc_send_remote_api_for_response_brennfield,
    qvc_send_remote_api_payload_brennfield,
    qvc_send_remote_api_payload_response_brennfield,
    qvc_shutter_brennfield,
};

namespace {

// The rebuilt blobs and the replies the adapter builds itself; a reply handed
// out lives until the next request, as a context's buffer does.
uint8_t status_settings_buffer[BRENNFIELD_BUFFER_SIZE];
constexpr size_t kReplyRoom = BRENNFIELD_BUFFER_SIZE - BRENNFIELD_REPLY_OFFSET;
// Because the areas do not overlap, a reply written to replyArea leaves both blobs as they were
// last rebuilt, and brennfield_status_blob can still hand out the status.
static_assert(BRENNFIELD_STATUS_OFFSET + CAMERA_STATUS_BLOB_SIZE <= BRENNFIELD_SETTINGS_OFFSET &&
                  BRENNFIELD_SETTINGS_OFFSET + CAMERA_SETTINGS_BLOB_SIZE <= BRENNFIELD_REPLY_OFFSET,
              "blobs and reply area apart");

uint8_t* statusBlob() {
  return status_settings_buffer + BRENNFIELD_STATUS_OFFSET;
}
uint8_t* settingsBlob() {
  return status_settings_buffer + BRENNFIELD_SETTINGS_OFFSET;
}
uint8_t* replyArea() {
  return status_settings_buffer + BRENNFIELD_REPLY_OFFSET;
}

// Static storage, so the pointer nakOff hands to a caller stays valid after the request has
// returned.
const uint8_t kNakOff[1] = {QVN_NACK_OFF};

// The adapter number that selects the shared table alone; translate sends every other number
// through the Quenby translator first.
constexpr uint8_t kModelBrennfield = 16;
constexpr int kModeReplySize = 2;
constexpr int kResFpsFovAnswerSize = 4;  // {ack, res, fps, fov}
constexpr int kCurrentSubModeReplySize = 29;
constexpr int kDateTimeSize = 7;
// Bytes 81 to 84 of the status blob are the whole reply of remainingVideo.
constexpr int kRemainingVideoOffset = 81;
constexpr int kRemainingVideoSize = 4;
constexpr int kAnalyticsDataOffset = 5;
// With the count byte in front, the longest path argument is 1 + 254 = 255 bytes, and the count
// itself still fits in one byte.
constexpr size_t kPathMax = 254;
constexpr int kTagHeader = 5;  // {enable; u32 offset} in front of the path
constexpr char kMediaFolder[] = "DCIM\\";
constexpr uint8_t kTalvikVideo = 0;

// Where a request's reply goes: the caller's out arguments or, when the
// caller wants none, places of our own.
struct Out {
  const uint8_t** reply;
  int* length;
  void set(const uint8_t* bytes, int count) const {
    *reply = bytes;
    *length = count;
  }
};

// Reads a TLC answer (acknowledge byte first) into the context and the out
// arguments.
int readTlcReply(qvc_msg_q_context_t* context, const uint8_t* answer, int length, const uint8_t** reply,
                 int* reply_len) {
  // Both pointers are needed to hand data out; without them the answer is still checked and only
  // the return code tells the result.
  const bool wantData = reply != nullptr && reply_len != nullptr;
  if (answer == nullptr || length <= 0) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid qvmsg_rsp_size, %d", length);
    return QV_ERR_INVALID_PARAM;
  }
  // Has to come before the acknowledge check, which would otherwise treat this byte as an ordinary
  // error code. Only a one-byte answer counts as this refusal; in a longer answer the first byte
  // is always an acknowledge. The context's rtos_error is left unchanged here.
  if (length == 1 && answer[0] == QVN_NACK_OFF) {
    QV_KLOG(UTIL_LOG_WARN, "Got a QVN_NACK_OFF");
    if (wantData) {
      *reply = answer;
      *reply_len = 1;
    }
    return QV_ERR_NAK_OFF;
  }
  // Stored as a signed value, so an acknowledge byte of 255 is kept as -1, and a good answer
  // resets the field to 0.
  context->rtos_error = static_cast<int8_t>(answer[0]);
  if (answer[0] != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "no ack rsp[0]=%d", answer[0]);
    return QV_ERR_NAK;
  }
  if (wantData) {
    *reply = answer;
    *reply_len = length;
  }
  return QV_OK;
}

// The out arguments are always real here, because prepare or the handler supplies them, so
// readTlcReply can always store the answer. That answer is passed on with its acknowledge byte
// still in front.
int sendTlc(qvc_msg_q_context_t* context, const char* command, const uint8_t* arg, int length, Out out) {
  int rc = qvc_send_tlc(context, arg, length, out.reply, out.length, command);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "Error:%d sending tlc", rc);
  }
  return rc;
}

int sendByte(qvc_msg_q_context_t* context, const char* command, uint8_t value, Out out) {
  return sendTlc(context, command, &value, 1, out);
}

int nakOff(Out out) {
  out.set(kNakOff, 1);
  return QV_ERR_NAK_OFF;
}

// A composed operation that failed at any step (the network manager's
// refusal included) is reported as the operation failing.
int composedFailure(int) {
  // The original code is dropped, QV_ERR_NAK_OFF included, so run does not add its one-byte
  // refusal when setMode fails at reading the current mode.
  return QV_ERR_INVALID_PARAM;
}

// Asks the camera for its mode on every call, which can take up to three commands in get_kj_mode,
// and then splits the single number into a mode and a sub mode. On failure neither output is
// written.
int currentTalvikMode(qvc_msg_q_context_t* context, uint8_t* mode, uint8_t* sub_mode) {
  uint8_t kj_mode = 0;
  int rc = get_kj_mode(context, &kj_mode);
  if (rc != QV_OK) {
    return rc;
  }
  convert_KJ_mode_to_QZ(kj_mode, mode, sub_mode);
  return QV_OK;
}

// What a request carries: its payload and where its reply goes.
struct Request {
  qvc_msg_q_context_t* context;
  uint8_t group;
  uint8_t action;
  const uint8_t* payload;
  uint8_t length;
  Out out;
  // Needs no length check because run always points payload at a zero-filled buffer; a request
  // without payload reads as 0.
  uint8_t value() const { return payload[0]; }
};

// Declared ahead because Handler takes a Translation while Translation itself holds a Handler.
struct Translation;
using Handler = int (*)(const Request& req, const Translation& row);

// One (group, action): a two-letter command with the first payload byte
// (through a map when given, after a prefix byte when not negative), a
// command with fixed bytes or none, or a handler of its own.
struct Translation {
  // The fields are filled by position in value, mapped, fixed and special, so a new or moved field
  // means changing all four.
  uint8_t group;
  uint8_t action;
  const char* command;
  Handler handler;
  const map_value* map;
  int rows;
  // Negative means no prefix. Zero is a real prefix: (2, 11) sends "SM" with {0, value}, while (3,
  // 7) sends {1, value} and (4, 11) sends {2, value}.
  int prefix;
  uint8_t fixed[5];
  int fixed_len;
};

int sendValue(const Request& req, const Translation& row) {
  uint8_t value = req.value();
  // The map rewrites value in place and returns 0 when it has no row for it. Nothing has been sent
  // at that point, so an unknown value never reaches the camera. Rows without a map send the byte
  // unchanged.
  if (row.map != nullptr && map2Brennfield(row.map, row.rows, &value) == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to convert value %d for %s", req.value(), row.command);
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Doing a default single TLC send of command [%s]", row.command);
  if (row.prefix >= 0) {
    const uint8_t arg[2] = {static_cast<uint8_t>(row.prefix), value};
    return sendTlc(req.context, row.command, arg, sizeof arg, req.out);
  }
  return sendByte(req.context, row.command, value, req.out);
}

// Looping values, with their own line when the map does not know them.
int sendLooping(const Request& req, const Translation& row) {
  uint8_t value = req.value();
  if (map2Brennfield(row.map, row.rows, &value) == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to convert looping value %d ", req.value());
    return QV_ERR_INVALID_PARAM;
  }
  return sendByte(req.context, row.command, value, req.out);
}

// The beep volume goes out as it is when the map does not know it.
int sendLenientValue(const Request& req, const Translation& row) {
  uint8_t value = req.value();
  map2Brennfield(row.map, row.rows, &value);
  return sendByte(req.context, row.command, value, req.out);
}

int sendFixed(const Request& req, const Translation& row) {
  QV_KLOG(UTIL_LOG_DEBUG, "Doing a default single TLC send of command [%s]", row.command);
  // A row without bytes sends the bare command with a null argument, as "DL" and "DA" do.
  return sendTlc(req.context, row.command, row.fixed_len > 0 ? row.fixed : nullptr, row.fixed_len, req.out);
}

int notSupported(const Request& req, const Translation&) {
  QV_KLOG(UTIL_LOG_DEBUG, "groupId:%d apiID:%d not supported", req.group, req.action);
  return QV_ERR_NOT_SUPPORTED;
}

// Changes the main mode and lets the defaults map choose the sub mode. It reads the current mode
// first, so a camera that cannot answer is not sent a change.
int setMode(const Request& req, const Translation&) {
  if (req.length < 1) {
    QV_KLOG(UTIL_LOG_ERROR, "set mode without a mode");
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t requested = req.value();
  uint8_t mode = 0;
  uint8_t sub_mode = 0;
  int rc = currentTalvikMode(req.context, &mode, &sub_mode);
  if (rc != QV_OK) {
    return composedFailure(rc);
  }
  // Already in the requested mode: nothing is sent, so the camera keeps whatever sub mode it has
  // instead of being put back to the default one.
  if (mode == requested) {
    QV_KLOG(UTIL_LOG_DEBUG, "Using current sub mode");
    return QV_OK;
  }
  int rows = 0;
  const map_value* defaults = kj_default_sub_mode_map(qvc_get_protocol_adapter(), &rows);
  // The defaults map is keyed by mode, so the variable starts as the requested mode and is
  // replaced in place by that mode's default sub mode. The conversion below must therefore come
  // second; the || also skips it when the map has no row.
  uint8_t default_sub = requested;
  uint8_t kj_mode = 0;
  if (map2Brennfield(defaults, rows, &default_sub) == 0 ||
      convert_QZ_mode_to_KJ(&kj_mode, requested, default_sub) == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "no camera mode for mode %d", requested);
    return QV_ERR_INVALID_PARAM;
  }
  rc = set_kj_mode(req.context, kj_mode);
  return rc == QV_OK ? QV_OK : composedFailure(rc);
}

int getMode(const Request& req, const Translation&) {
  uint8_t* reply = replyArea();
  // Written straight into the reply area, mode first and sub mode second. The out arguments are
  // set only after success, so a failed read leaves the reply empty.
  int rc = currentTalvikMode(req.context, &reply[0], &reply[1]);
  if (rc != QV_OK) {
    return rc;
  }
  req.out.set(reply, kModeReplySize);
  return QV_OK;
}

int setModeSubMode(const Request& req, const Translation&) {
  if (req.length < 2) {
    QV_KLOG(UTIL_LOG_ERROR, "set mode and sub mode with %d bytes", req.length);
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t kj_mode = 0;
  if (convert_QZ_mode_to_KJ(&kj_mode, req.payload[0], req.payload[1]) == 0) {
    return QV_ERR_INVALID_PARAM;
  }
  int rc = set_kj_mode(req.context, kj_mode);
  return rc == QV_OK ? QV_OK : composedFailure(rc);
}

int getResFpsFov(const Request& req, const Translation&) {
  const uint8_t* answer = nullptr;
  int length = 0;
  // Uses a local Out so the raw four-byte answer does not become the caller's reply; the caller
  // gets the three converted bytes instead.
  int rc = sendTlc(req.context, "mo", nullptr, 0, Out{&answer, &length});
  if (rc != QV_OK) {
    return rc;
  }
  // Guards the reads of answer[1] to answer[3]. On any other length the caller's reply stays
  // empty, as prepare left it.
  if (length != kResFpsFovAnswerSize) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid response size to %s command, expected 4 got %d", "mo", length);
    return 1;
  }
  uint8_t* reply = replyArea();
  reply[0] = answer[1];
  reply[1] = answer[2];
  reply[2] = answer[3];
  // Resolution and frame rate are translated back in place, the reverse of setResFpsFov. The field
  // of view is the same byte on both sides and has no map.
  map2Talvik(video_res_map, map_rows(video_res_map), &reply[0]);
  map2Talvik(video_fps_map, map_rows(video_fps_map), &reply[1]);
  req.out.set(reply, 3);
  return QV_OK;
}

int setResFpsFov(const Request& req, const Translation&) {
  if (req.length != 3) {
    QV_KLOG(UTIL_LOG_ERROR, "res/fps/fov with %d bytes", req.length);
    return QV_ERR_INVALID_PARAM;
  }
  // Copied because the maps rewrite their value in place and the payload is const. Both maps must
  // know their value before "MO" is sent, so the three settings go out together or not at all.
  uint8_t arg[3] = {req.payload[0], req.payload[1], req.payload[2]};
  if (map2Brennfield(video_res_map, map_rows(video_res_map), &arg[0]) == 0 ||
      map2Brennfield(video_fps_map, map_rows(video_fps_map), &arg[1]) == 0) {
    return QV_ERR_INVALID_PARAM;
  }
  return sendTlc(req.context, "MO", arg, sizeof arg, req.out);
}

int setLowLight(const Request& req, const Translation& row) {
  if (req.value() > 1) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid low light, %d", req.value());
    return QV_ERR_INVALID_PARAM;
  }
  // Its row carries "LW" and no map, so the checked 0 or 1 is sent as it is.
  return sendValue(req, row);
}

int currentSubMode(const Request& req, const Translation&) {
  uint8_t mode = 0;
  uint8_t sub_mode = 0;
  int rc = currentTalvikMode(req.context, &mode, &sub_mode);
  if (rc != QV_OK) {
    return rc;
  }
  uint8_t* reply = replyArea();
  // The area may still hold an earlier reply. Of the 29 bytes only byte 1 is filled, and outside
  // video mode all of them stay 0 while the request still succeeds.
  std::memset(reply, 0, kCurrentSubModeReplySize);
  if (mode == kTalvikVideo) {
    reply[1] = sub_mode;
  } else {
    QV_KLOG(UTIL_LOG_WARN, "Attempting to access video submode when not in video mode!!");
  }
  req.out.set(reply, kCurrentSubModeReplySize);
  return QV_OK;
}

int photoResolution(const Request& req, const Translation& row) {
  // The check works on the caller's value, so it has to run before sendValue maps it to the
  // camera's. Any result other than 0 means refused.
  if (check_photo_res(req.value()) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unsupported Photo resolution:%d", req.value());
    return QV_ERR_INVALID_PARAM;
  }
  return sendValue(req, row);
}

int burstRate(const Request& req, const Translation& row) {
  if (check_burst_rate(req.value()) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unsupported burst rate:%d", req.value());
    return QV_ERR_INVALID_PARAM;
  }
  return sendValue(req, row);
}

// The Wi-Fi mode goes to the camera like any camera command, and its answer
// is read like every TLC answer.
int wirelessMode(const Request& req, const Translation&) {
  uint8_t value = req.value();
  if (map2Brennfield(wifi_mode_map, map_rows(wifi_mode_map), &value) == 0) {
    return QV_ERR_INVALID_PARAM;
  }
  // The mapped value, not the caller's, picks the command: nonzero goes out as "WM" and 0 as "WE",
  // with the value as the argument in both cases.
  const char* command = value != 0 ? "WM" : "WE";
  const uint8_t* answer = nullptr;
  int length = 0;
  int rc = qvc_send_camera_command_via_qvNet(req.context, command, &value, 1, &answer, &length);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "Error:%d sending tlc", rc);
    return rc;
  }
  // This route does not pass through qvc_send_tlc, so the acknowledge byte has to be checked here.
  return readTlcReply(req.context, answer, length, req.out.reply, req.out.length);
}

// Value 0 is one command, "AC" with 1. Any other value first sends "AC" with 0 and then "UP" with
// the mapped orientation, whose answer replaces the reply of the first command. A QV_ERR_NAK_OFF
// from the first command ends the request, while other failures are logged and "UP" is still
// tried.
int orientation(const Request& req, const Translation&) {
  if (req.value() == 0) {
    return sendByte(req.context, "AC", 1, req.out);
  }
  int rc = sendByte(req.context, "AC", 0, req.out);
  if (rc == QV_ERR_NAK_OFF) {
    return rc;
  }
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to send %s command", "AC");
  }
  uint8_t value = req.value();
  if (map2Brennfield(orientation_map, map_rows(orientation_map), &value) == 0) {
    return QV_ERR_INVALID_PARAM;
  }
  return sendByte(req.context, "UP", value, req.out);
}

// A failed read leaves an empty reply, which its caller refuses as too short.
int videoFormat(const Request& req, const Translation&) {
  int rc = sendTlc(req.context, "vm", nullptr, 0, req.out);
  if (rc == QV_ERR_NAK_OFF) {
    return rc;
  }
  if (rc != QV_OK) {
    req.out.set(nullptr, 0);
  }
  return QV_OK;
}

// Adding 48 to the low byte of the year wraps modulo 256 to the years since 2000. 2024 is 0x07E8,
// its low byte is 232, and 232 + 48 = 280 is stored as 24. This holds for 2000 to 2255. Payload
// byte 0 is not sent; bytes 2 to 6 go out unchanged.
int dateTime(const Request& req, const Translation&) {
  if (req.length != kDateTimeSize) {
    QV_KLOG(UTIL_LOG_ERROR, "Unexpected arg size for REMOTE_SETUP_DATE_TIME_SET, expected 7 got %d",
            req.length);
  }
  // The camera counts years from 2000 in one byte.
  const uint8_t arg[6] = {static_cast<uint8_t>(req.payload[1] + 48),
                          req.payload[2],
                          req.payload[3],
                          req.payload[4],
                          req.payload[5],
                          req.payload[6]};
  return sendTlc(req.context, "TM", arg, sizeof arg, req.out);
}

int settingsPoll(const Request& req, const Translation&) {
  // One "sy" answer fills both blobs, so a settings poll right after a status poll sends nothing.
  // Status then settings costs one "sy"; status, another request, then settings costs two.
  if (last_call_was_status == 0) {
    int rc = acquire_status_settings(req.context);
    if (rc != QV_OK) {
      return rc;
    }
  }
  // The fetched blobs serve one settings poll; a second one in a row asks the camera again.
  last_call_was_status = 0;
  req.out.set(settingsBlob(), static_cast<int>(CAMERA_SETTINGS_BLOB_SIZE));
  return QV_OK;
}

int statusPoll(const Request& req, const Translation&) {
  int rc = acquire_status_settings(req.context);
  if (rc != QV_OK) {
    return rc;
  }
  // Set only after the fetch succeeded, so a failed status poll cannot make the next settings poll
  // hand out old data.
  last_call_was_status = 1;
  req.out.set(statusBlob(), static_cast<int>(CAMERA_STATUS_BLOB_SIZE));
  return QV_OK;
}

int remainingVideo(const Request& req, const Translation&) {
  int rc = acquire_status_settings(req.context);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "REMOTE_STORAGE_REMAINING error:%d", rc);
    return rc;
  }
  last_call_was_status = 1;
  // Points into the status blob rather than at a copy, so the four bytes change with the next
  // rebuild.
  req.out.set(statusBlob() + kRemainingVideoOffset, kRemainingVideoSize);
  return QV_OK;
}

// The network manager powers the camera down itself; its one-byte answer is
// read like a camera's.
int powerOff(const Request& req, const Translation&) {
  const uint8_t arg = 0;
  const uint8_t* answer = nullptr;
  int length = 0;
  int rc = qvc_send_modlet_command(req.context, "PW", &arg, 1, &answer, &length);
  if (rc != QV_OK) {
    return rc;
  }
  return readTlcReply(req.context, answer, length, req.out.reply, req.out.length);
}

// "an" answers {ack, n, 3 bytes, n - 3 bytes of data}; the reply is the data
// and a terminating zero. n must describe bytes that are there.
int analyticsRead(const Request& req, const Translation&) {
  const uint8_t* answer = nullptr;
  int length = 0;
  int rc = sendTlc(req.context, "an", nullptr, 0, Out{&answer, &length});
  if (rc != QV_OK) {
    return rc;
  }
  // An answer too short to hold a count becomes -1 and fails the check below. For {0, 5, a, b, c,
  // x, y}, 5 + 2 fits the length of 7, data is 5 - 3 = 2, and the reply is {x, y, 0}. A count of 3
  // gives just the terminating zero.
  const int declared = length >= 2 ? answer[1] : -1;
  if (declared < 3 || declared + 2 > length) {
    QV_KLOG(UTIL_LOG_ERROR, "analytics answer of %d bytes declares %d", length, declared);
    return QV_ERR_INVALID_PARAM;
  }
  const int data = declared - 3;
  // The count is one byte, so at most 255 - 3 = 252 data bytes and one zero are written, 253 in
  // all.
  static_assert(size_t{255 - 2} <= kReplyRoom, "the largest analytics reply fits");
  uint8_t* reply = replyArea();
  std::memcpy(reply, answer + kAnalyticsDataOffset, static_cast<size_t>(data));
  reply[data] = 0;
  req.out.set(reply, data + 1);
  return QV_OK;
}

// The camera wants media paths below its media folder with '/' separators:
// the text after the first "DCIM\" (all of it when there is none).
size_t cameraPath(const uint8_t* text, size_t length, uint8_t* path) {
  const char* begin = reinterpret_cast<const char*>(text);
  const size_t folder = sizeof kMediaFolder - 1;
  size_t start = 0;
  // Written as a sum because length - folder would wrap around for texts shorter than the folder
  // name; such texts skip the loop and are used whole. The comparison is case-sensitive.
  for (size_t i = 0; i + folder <= length; ++i) {
    if (std::memcmp(begin + i, kMediaFolder, folder) == 0) {
      start = i + folder;
      break;
    }
  }
  size_t count = length - start;
  if (count > kPathMax) {
    count = kPathMax;
  }
  // Writes no terminating zero; the returned count is the only length. The text DCIM\100\A.MP4
  // becomes 100/A.MP4 with a count of 9.
  for (size_t i = 0; i < count; ++i) {
    path[i] = text[start + i] == '\\' ? '/' : text[start + i];
  }
  return count;
}

// Returns limit when there is no zero, so a payload that ends without one is still measured within
// its own bytes.
size_t textLength(const uint8_t* text, size_t limit) {
  const void* end = std::memchr(text, 0, limit);
  return end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - text) : limit;
}

int deleteFile(const Request& req, const Translation&) {
  if (req.length < 2) {
    QV_KLOG(UTIL_LOG_ERROR, "delete file with %d bytes", req.length);
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t kind = req.payload[0];
  uint8_t arg[1 + kPathMax];
  const size_t count = cameraPath(req.payload + 1, textLength(req.payload + 1, req.length - 1u), arg + 1);
  // Kinds 0 and 1 send the path length in front of the path, while higher kinds send the kind
  // itself there. Kind 0 thus sends the same "DG" argument as deleteGroup: for 100/A.MP4 a 9 and
  // nine characters, 10 bytes in all.
  arg[0] = kind <= 1 ? static_cast<uint8_t>(count) : kind;
  return sendTlc(req.context, kind == 0 ? "DG" : "DF", arg, static_cast<int>(count + 1), req.out);
}

int deleteGroup(const Request& req, const Translation&) {
  uint8_t arg[1 + kPathMax];
  const size_t count = cameraPath(req.payload, textLength(req.payload, req.length), arg + 1);
  arg[0] = static_cast<uint8_t>(count);
  return sendTlc(req.context, "DG", arg, static_cast<int>(count + 1), req.out);
}

// {enable; u32 offset; path; 0}: the header, the path and its terminating
// zero (when the payload holds it). The path is measured from its own first
// byte, not from the offset's last: an offset whose low byte is 0 would
// otherwise send no path at all.
int tagPlayback(const Request& req, const Translation&) {
  if (req.length < kTagHeader) {
    QV_KLOG(UTIL_LOG_ERROR, "Keymark tag with %d bytes", req.length);
    return QV_ERR_INVALID_PARAM;
  }
  const size_t room = static_cast<size_t>(req.length - kTagHeader);
  size_t path = textLength(req.payload + kTagHeader, room);
  // A path shorter than the room ended at a zero, which is sent too. A 9-byte payload with a
  // 3-character path has room 4, so 3 + 1 bytes follow the header and 9 are sent; without the zero
  // it is 8 bytes, all sent. The path goes out as given, without cameraPath.
  if (path < room) {
    ++path;  // its zero
  }
  return sendTlc(req.context, "HM", req.payload, kTagHeader + static_cast<int>(path), req.out);
}

constexpr Translation value(uint8_t group, uint8_t action, const char* command, int prefix = -1) {
  return {group, action, command, sendValue, nullptr, 0, prefix, {}, 0};
}
// The row count is taken from the array type, so the map must be passed as an array and not as a
// pointer.
template <size_t N>
constexpr Translation mapped(uint8_t group, uint8_t action, const char* command, const map_value (&map)[N],
                             Handler handler = sendValue) {
  return {group, action, command, handler, map, static_cast<int>(N), -1, {}, 0};
}
constexpr Translation fixed(uint8_t group, uint8_t action, const char* command,
                            std::initializer_list<uint8_t> bytes) {
  // fixed has room for five bytes, which the row for (9, 12) uses in full; a longer list needs a
  // larger array.
  Translation row = {group, action, command, sendFixed, nullptr, 0, -1, {}, 0};
  for (uint8_t b : bytes) {
    row.fixed[row.fixed_len++] = b;
  }
  return row;
}
// These handlers name their own commands, so the row needs one only when the handler ends in
// sendValue, as setLowLight does with "LW".
constexpr Translation special(uint8_t group, uint8_t action, Handler handler, const char* command = "") {
  return {group, action, command, handler, nullptr, 0, -1, {}, 0};
}

// Each pair may appear once, since find returns the first match. Different pairs may share a
// command: (2, 15) sends "PT" with the caller's value and (2, 26) sends it with a fixed 2.
const Translation kTranslations[] = {
    special(1, 1, setMode),
    special(1, 4, getMode),
    special(1, 5, setModeSubMode),
    special(2, 2, getResFpsFov),
    special(2, 3, setResFpsFov),
    mapped(2, 7, "LO", looping_map, sendLooping),
    special(2, 9, setLowLight, "LW"),
    value(2, 11, "SM", 0),
    value(2, 15, "PT"),
    value(2, 17, "WB"),
    value(2, 19, "CO"),
    value(2, 21, "SP"),
    value(2, 23, "GA"),
    mapped(2, 25, "EV", ev_map),
    fixed(2, 26, "PT", {2}),
    fixed(2, 27, "SH", {1}),
    fixed(2, 28, "SH", {0}),
    special(2, 29, currentSubMode),
    special(2, 34, notSupported),
    special(2, 36, notSupported),
    mapped(3, 3, "PR", photo_res_map, photoResolution),
    value(3, 7, "SM", 1),
    mapped(4, 3, "PR", photo_res_map, photoResolution),
    mapped(4, 5, "BU", photo_burst_map, burstRate),
    mapped(4, 7, "TI", photo_timelapse_rate_map),
    value(4, 11, "SM", 2),
    special(6, 1, wirelessMode),
    special(7, 9, orientation),
    mapped(7, 11, "DM", default_app_modes),
    mapped(7, 15, "LB", led_map),
    mapped(7, 17, "BS", beep_volume_map, sendLenientValue),
    special(7, 18, videoFormat),
    value(7, 19, "VM"),
    mapped(7, 23, "AO", auto_power_down_map),
    special(7, 27, dateTime),
    special(7, 30, settingsPoll),
    special(8, 2, powerOff),
    special(8, 11, statusPoll),
    value(8, 13, "LL"),
    fixed(8, 20, "AN", {}),
    special(8, 21, analyticsRead),
    special(9, 2, remainingVideo),
    fixed(9, 9, "DL", {}),
    fixed(9, 10, "DA", {}),
    fixed(9, 12, "HM", {0, 0, 0, 0, 0}),
    special(9, 14, deleteFile),
    special(9, 15, deleteGroup),
    special(9, 18, tagPlayback),
};

// Models 15 and 17 set these five as they are, or through their own maps.
const Translation kQuenbyTranslations[] = {
    value(7, 1, "LN"),
    value(7, 3, "LS"),
    mapped(7, 9, "UP", orientation_map),
    value(7, 13, "OB"),
    mapped(7, 15, "LB", led_quenby_map),
};

// Groups whose every request has a translation or fails; the camera has no
// commands for the other groups, which are answered without sending.
constexpr uint8_t kTranslatedGroups[] = {1, 2, 3, 4, 6, 7, 8, 9};

template <size_t N>
const Translation* find(const Translation (&table)[N], uint8_t group, uint8_t action) {
  for (const Translation& row : table) {
    if (row.group == group && row.action == action) {
      return &row;
    }
  }
  return nullptr;
}

// These two requests are left out of the debug log in prepare. The reuse flag there follows its
// own rule, which names only the settings request.
bool isPoll(uint8_t group, uint8_t action) {
  return (group == REMOTE_GROUP_SETUP && action == REMOTE_SETUP_ALL_SETTINGS_GET) ||
         (group == REMOTE_GROUP_SYSTEM && action == REMOTE_SYSTEM_STATUS_GET);
}

// The part both translators share: out arguments, the reuse flag and the log.
bool prepare(uint8_t group, uint8_t action, const uint8_t** reply, int* reply_len, Out* out,
             const uint8_t** own_reply, int* own_len) {
  // Both reply arguments or neither: one alone could not describe a reply. This is tested before
  // anything is sent or the flag is changed.
  if ((reply == nullptr) != (reply_len == nullptr)) {
    QV_KLOG(UTIL_LOG_ERROR, "only one of the reply arguments given");
    return false;
  }
  *out = reply != nullptr ? Out{reply, reply_len} : Out{own_reply, own_len};
  // Starts every request with an empty reply, so a handler that fails before setting one does not
  // leave the caller with old pointers.
  out->set(nullptr, 0);
  // Cleared before the handler runs, so statusPoll and remainingVideo can set it again for the
  // request that follows. The settings request is exempt because it still has to read the flag.
  if (!(group == REMOTE_GROUP_SETUP && action == REMOTE_SETUP_ALL_SETTINGS_GET)) {
    last_call_was_status = 0;
  }
  if (!isPoll(group, action)) {
    QV_KLOG(UTIL_LOG_DEBUG, "translating groupId:%d apiID:%d", group, action);
  }
  return true;
}

int run(const Translation& row, qvc_msg_q_context_t* context, const uint8_t* payload, uint8_t length,
        Out out) {
  // A handler reads the bytes its request has; those a shorter payload
  // lacks read as zero, never past the caller's bytes.
  uint8_t buffer[BRENNFIELD_PAYLOAD_MAX] = {};
  // A null payload counts as no payload whatever length was given, which keeps the copy below from
  // reading through it.
  if (payload == nullptr) {
    length = 0;
  }
  if (length > 0) {
    std::memcpy(buffer, payload, length);
  }
  const Request req = {context, row.group, row.action, buffer, length, out};
  const int rc = row.handler(req, row);
  // Whatever step was refused, the caller sees the refusal as a Talvik
  // camera's caller does.
  return rc == QV_ERR_NAK_OFF ? nakOff(out) : rc;
}

int translate(qvc_msg_q_context_t* context, uint8_t group, uint8_t action, const uint8_t* payload, int length,
              const uint8_t** reply, int* reply_len) {
  if (length < 0) {
    length = 0;
  }
  // A null payload is accepted only with no length, which is how requests without arguments
  // arrive.
  if (payload == nullptr && length > 0) {
    QV_KLOG(UTIL_LOG_ERROR, "null payload of %d bytes", length);
    return QV_ERR_INVALID_PARAM;
  }
  // Longer payloads are cut, not refused, so that the copy in run stays within its buffer.
  if (length > BRENNFIELD_PAYLOAD_MAX) {
    length = BRENNFIELD_PAYLOAD_MAX;
  }
  const uint8_t size = static_cast<uint8_t>(length);
  if (qvc_get_protocol_adapter() == kModelBrennfield) {
    return translate_cmd_to_qvNet(context, group, action, payload, size, reply, reply_len);
  }
  return translate_cmd_to_qvNet_quenby(context, group, action, payload, size, reply, reply_len);
}

}  // namespace

int qvc_send_tlc(qvc_msg_q_context_t* context, const uint8_t* arg, int length, const uint8_t** reply,
                 int* reply_len, const char* command) {
  const uint8_t* answer = nullptr;
  int answer_len = 0;
  // The answer is fetched even when the caller wants none, because its first byte decides the
  // result.
  int rc = qvc_send_qvmsg(context, CAT_CGI_CAM_CMD, QVMBOXtoCAMERA, QVMBOXtoQVNET, command, arg, length,
                          &answer, &answer_len);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_qvmsg error, %d", rc);
    return rc;
  }
  return readTlcReply(context, answer, answer_len, reply, reply_len);
}

int translate_cmd_to_qvNet(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                           const uint8_t* payload, uint8_t length, const uint8_t** reply, int* reply_len) {
  // Stand in for the out arguments of a caller who wants no reply. They must outlive run, since
  // handlers write through them.
  const uint8_t* own_reply = nullptr;
  int own_len = 0;
  Out out{nullptr, nullptr};
  if (!prepare(group, action, reply, reply_len, &out, &own_reply, &own_len)) {
    return QV_ERR_INVALID_PARAM;
  }
  const Translation* row = find(kTranslations, group, action);
  if (row != nullptr) {
    return run(*row, context, payload, length, out);
  }
  for (uint8_t translated : kTranslatedGroups) {
    if (group == translated) {
      QV_KLOG(UTIL_LOG_ERROR, "no translation for groupId:%d apiID:%d", group, action);
      return QV_ERR;
    }
  }
  QV_KLOG(UTIL_LOG_DEBUG, "groupId:%d has no camera commands, nothing sent", group);
  return QV_OK;
}

int translate_cmd_to_qvNet_quenby(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                  const uint8_t* payload, uint8_t length, const uint8_t** reply,
                                  int* reply_len) {
  // Only five pairs differ for these models and the rest use the shared table. (7, 9) sends "UP"
  // directly here instead of "AC" first, and (7, 1) has no row in the shared table, where it would
  // end in QV_ERR. prepare runs once on either path.
  const Translation* row = find(kQuenbyTranslations, group, action);
  if (row == nullptr) {
    return translate_cmd_to_qvNet(context, group, action, payload, length, reply, reply_len);
  }
  const uint8_t* own_reply = nullptr;
  int own_len = 0;
  Out out{nullptr, nullptr};
  if (!prepare(group, action, reply, reply_len, &out, &own_reply, &own_len)) {
    return QV_ERR_INVALID_PARAM;
  }
  return run(*row, context, payload, length, out);
}

// Fetches status and settings together with one "sy" command and rebuilds both blobs from its
// answer. It leaves last_call_was_status alone, so setting it is up to the caller.
int acquire_status_settings(qvc_msg_q_context_t* context) {
  const uint8_t* answer = nullptr;
  int length = 0;
  int rc = qvc_send_tlc(context, nullptr, 0, &answer, &length, "sy");
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "Error during sy command %d", rc);
    return rc;
  }
  return brennfield_rebuild_blobs(answer, static_cast<size_t>(length), qvc_get_protocol_adapter(),
                                  statusBlob(), CAMERA_STATUS_BLOB_SIZE, settingsBlob(),
                                  CAMERA_SETTINGS_BLOB_SIZE);
}

// Hands out the shared buffer itself, so the contents change with the next
// acquire_status_settings; callers who need them longer must copy them.
const uint8_t* brennfield_status_blob(void) {
  return statusBlob();
}

namespace {

int getModeByte(qvc_msg_q_context_t* context, const char* command, uint8_t* value) {
  const uint8_t* answer = nullptr;
  int length = 0;
  int rc = qvc_send_tlc(context, nullptr, 0, &answer, &length, command);
  if (rc != QV_OK) {
    return rc;
  }
  // The expected answer is {acknowledge, value}, so {0, 5} gives 5. Any other length gives 0 and
  // still counts as success, and get_kj_mode then goes on as if the camera had answered 0.
  if (length != kModeReplySize) {
    QV_KLOG(UTIL_LOG_ERROR, "Response to %s command, expected 2, got rsp size:%d", command, length);
    *value = 0;
    return QV_OK;
  }
  *value = answer[1];
  return QV_OK;
}

}  // namespace

int get_kj_main_mode(qvc_msg_q_context_t* context, uint8_t* mode) {
  if (mode == nullptr) {
    return QV_ERR_INVALID_PARAM;
  }
  return getModeByte(context, "cm", mode);
}

int get_kj_arvolt_mode(qvc_msg_q_context_t* context, uint8_t* mode) {
  if (mode == nullptr) {
    return QV_ERR_INVALID_PARAM;
  }
  return getModeByte(context, "pt", mode);
}

int get_kj_mode(qvc_msg_q_context_t* context, uint8_t* kj_mode) {
  if (kj_mode == nullptr) {
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t cm = 0;
  int rc = get_kj_main_mode(context, &cm);
  // A nonzero main mode is already the full answer. Only 0 needs the "tv" and "lo" reads below to
  // tell the kinds of video apart.
  if (rc != QV_OK || cm != 0) {
    *kj_mode = cm;
    return rc;
  }
  uint8_t tv = 0;
  rc = getModeByte(context, "tv", &tv);
  if (rc != QV_OK) {
    return rc;
  }
  uint8_t lo = 0;
  // "lo" is read only when "tv" is not 1; otherwise lo stays 0, which saves a command.
  if (tv != 1) {
    rc = getModeByte(context, "lo", &lo);
    if (rc != QV_OK) {
      return rc;
    }
  }
  *kj_mode = get_kj_mode_cm_lo_tv(cm, lo, tv);
  return QV_OK;
}

// Sends one byte and repeats on any failure, refusals included, up to BRENNFIELD_MODE_TRIES times.
// It blocks the calling thread between tries but not after the last. It returns 0 or 1 instead of
// the error code, which is left to the log.
int set_kj_video_sub_mode(qvc_msg_q_context_t* context, const char* command, uint8_t value) {
  for (int attempt = 1; attempt <= BRENNFIELD_MODE_TRIES; ++attempt) {
    int rc = qvc_send_tlc(context, &value, 1, nullptr, nullptr, command);
    if (rc == QV_OK) {
      return 0;
    }
    QV_KLOG(UTIL_LOG_WARN, "Failed on iteration %d", attempt);
    if (attempt < BRENNFIELD_MODE_TRIES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(BRENNFIELD_MODE_RETRY_MS));
    }
  }
  return 1;
}

int set_kj_main_mode(qvc_msg_q_context_t* context, uint8_t value) {
  return set_kj_video_sub_mode(context, "CM", value);
}

// Sets a combined mode with one or two commands. Apart from the cases below, the number is sent
// unchanged as the main mode.
int set_kj_mode(qvc_msg_q_context_t* context, uint8_t kj_mode) {
  switch (kj_mode) {
    case KJ_MODE_TIMELAPSE_VIDEO:
      QV_KLOG(UTIL_LOG_ERROR, "time-lapse video cannot be set as a mode");
      return 1;
    case KJ_MODE_LOOPING_VIDEO: {
      int rc = set_kj_main_mode(context, KJ_MODE_VIDEO);
      // The main mode has to be video before looping is switched on; if that fails, "LO" is not
      // sent.
      return rc != 0 ? rc : set_kj_video_sub_mode(context, "LO", 1);
    }
    case KJ_MODE_VIDEO:
      // Looping off may fail on a camera that was not looping: only the
      // main mode decides.
      set_kj_video_sub_mode(context, "LO", 0);
      return set_kj_main_mode(context, KJ_MODE_VIDEO);
    default:
      return set_kj_main_mode(context, kj_mode);
  }
}

int qvc_send_remote_api_brennfield(qvc_msg_q_context_t* context, const uint8_t* request, int size,
                                   const uint8_t** reply, int* reply_len) {
  if (request == nullptr || size < QVC_REMOTE_API_HDR_LEN) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid remote api request size, %d", size);
    return QV_ERR_INVALID_PARAM;
  }
  // The payload length is big-endian in bytes 3 and 4, so {1, 4} means 260. It may not exceed what
  // follows the header; bytes after the declared payload are ignored.
  const int declared = request[3] * 256 + request[4];
  if (declared > size - QVC_REMOTE_API_HDR_LEN) {
    QV_KLOG(UTIL_LOG_ERROR, "payload of %d bytes declared in a request of %d", declared, size);
    return QV_ERR_INVALID_PARAM;
  }
  return qvc_send_remote_api_payload_response_brennfield(
      context, request[1], request[2], request + QVC_REMOTE_API_HDR_LEN, declared, reply, reply_len);
}

int qvc_send_remote_api_for_response_brennfield(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                                const uint8_t** reply, int* reply_len) {
  static const uint8_t kZeros[BRENNFIELD_PAYLOAD_MAX] = {};
  // Sends a full-length payload of zeros, so handlers that look at a value find 0.
  return translate(context, group, action, kZeros, BRENNFIELD_PAYLOAD_MAX, reply, reply_len);
}

int qvc_send_remote_api_payload_brennfield(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                           const uint8_t* payload, int length) {
  if (length <= 0 || payload == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid payload_buf_size, %d", length);
    return QV_ERR_INVALID_PARAM;
  }
  return translate(context, group, action, payload, length, nullptr, nullptr);
}

int qvc_send_remote_api_payload_response_brennfield(qvc_msg_q_context_t* context, uint8_t group,
                                                    uint8_t action, const uint8_t* payload, int length,
                                                    const uint8_t** reply, int* reply_len) {
  return translate(context, group, action, payload, length, reply, reply_len);
}

int qvc_shutter_brennfield(qvc_msg_q_context_t* context, uint8_t on) {
  if (on > 1) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid shutter value, %d", on);
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t action = on != 0 ? REMOTE_VIDEO_SHUTTER_ON : REMOTE_VIDEO_SHUTTER_OFF;
  // Goes through the general command interface instead of calling translate directly, with the
  // same 0 or 1 as a one-byte payload.
  int rc = command_params_payload(context, REMOTE_GROUP_VIDEO, action, &on, 1);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "command g/a, %d,%d, error, %d", REMOTE_GROUP_VIDEO, action, rc);
    return composedFailure(rc);
  }
  return QV_OK;
}
