/*
 * Turns each live-stream call into one remote API request of the broadcast group and unpacks the
 * reply into the caller's outputs. Setters other than stop pack their arguments into one, three or
 * four bytes and return the result of the send. Getters go through a shared query that refuses a
 * null output before sending and demands a minimum reply size; outputs are written only after it
 * succeeds, so a failed call leaves them as they were. No state is kept here: the caller's context
 * carries the exchange, and the protocol adapter selected in the command layer decides how it is
 * sent.
 */
#include "qvc_broadcast.h"

#include <cstring>

#include "qvErrno.h"
#include "qvLog.h"

namespace {

// These values go out as the action number of the request, so they must not be renumbered. Where a
// setting can be read and written, the write action is the read action plus one, as 20 and 21 for
// the bit rate. kStart and kStop are both commands, and the last three are only read.
enum Action : uint8_t {
  kDefaultSubModeGet = 0,
  kDefaultSubModeSet = 1,
  kResFpsFovGet = 2,
  kResFpsFovSet = 3,
  kRecordResFpsFovGet = 4,
  kRecordResFpsFovSet = 5,
  kStart = 6,
  kStop = 7,
  kPrivacyGet = 8,
  kPrivacySet = 9,
  kBstatusGet = 10,
  kBstatusSet = 11,
  kViewersCountGet = 12,
  kViewersCountSet = 13,
  kEnableGet = 14,
  kEnableSet = 15,
  kGopSizeGet = 16,
  kGopSizeSet = 17,
  kIdrIntervalGet = 18,
  kIdrIntervalSet = 19,
  kBitRateGet = 20,
  kBitRateSet = 21,
  kWindowSizeGet = 22,
  kWindowSizeSet = 23,
  kProgressCounterGet = 24,
  kSettingsGet = 25,
  kStatusGet = 26,
};

// Window size and the code the camera takes for it, ended by -1.
struct WindowCode {
  int window_size;
  int code;
};
// Each code equals its size, so the table mainly serves as the list of accepted sizes. The -1 row
// must stay last, as the search has no other bound.
constexpr WindowCode kWindowCodes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},  {5, 5},
                                       {6, 6}, {7, 7}, {8, 8}, {9, 9}, {-1, -1}};

int send(qvc_msg_q_context_t* context, uint8_t action, const uint8_t* payload, int length) {
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_BROADCAST, action, payload, length);
}

int setByte(qvc_msg_q_context_t* context, uint8_t action, uint8_t value) {
  return send(context, action, &value, 1);
}

// The most significant byte goes first: 1000000 is 0x000F4240 and is sent as 00 0F 42 40.
int setWord(qvc_msg_q_context_t* context, uint8_t action, uint32_t value) {
  const uint8_t payload[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return send(context, action, payload, sizeof payload);
}

int setTriple(qvc_msg_q_context_t* context, uint8_t action, uint8_t res, uint8_t fps, uint8_t fov) {
  const uint8_t payload[3] = {res, fps, fov};
  return send(context, action, payload, sizeof payload);
}

// A query whose reply must hold at least `need` bytes; out must not be null.
int query(qvc_msg_q_context_t* context, uint8_t action, const void* out, int need, const uint8_t** reply) {
  // The output is only tested here, never written; taking it as an untyped pointer lets getters of
  // bytes, words and records share the one check.
  if (out == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null output for action %d\n", action);
    return QV_ERR_INVALID_PARAM;
  }
  // The request carries no payload. The reply's length is not asked for, so a reply longer than
  // `need` passes and its extra bytes are ignored.
  return qvc_send_remote_api_query(context, REMOTE_GROUP_BROADCAST, action, nullptr, 0, need, reply, nullptr);
}

int getByte(qvc_msg_q_context_t* context, uint8_t action, uint8_t* value) {
  const uint8_t* reply = nullptr;
  int rc = query(context, action, value, 1, &reply);
  if (rc == QV_OK) {
    *value = reply[0];
  }
  return rc;
}

// Reverses setWord: 00 0F 42 40 becomes 1000000. The bytes are widened to 32 bits unsigned before
// shifting, because a byte of 128 or more shifted by 24 would not fit a signed int.
int getWord(qvc_msg_q_context_t* context, uint8_t action, uint32_t* value) {
  const uint8_t* reply = nullptr;
  int rc = query(context, action, value, 4, &reply);
  if (rc == QV_OK) {
    *value = (static_cast<uint32_t>(reply[0]) << 24) | (static_cast<uint32_t>(reply[1]) << 16) |
             (static_cast<uint32_t>(reply[2]) << 8) | reply[3];
  }
  return rc;
}

int getTriple(qvc_msg_q_context_t* context, uint8_t action, uint8_t* res, uint8_t* fps, uint8_t* fov) {
  const uint8_t* reply = nullptr;
  // Folds three pointers into the one that query tests: a single null among them makes the whole
  // call fail before a request is sent, so no output is filled alone.
  const void* all = res != nullptr && fps != nullptr && fov != nullptr ? res : nullptr;
  int rc = query(context, action, all, 3, &reply);
  if (rc == QV_OK) {
    *res = reply[0];
    *fps = reply[1];
    *fov = reply[2];
  }
  return rc;
}

int getRecord(qvc_msg_q_context_t* context, uint8_t action, uint8_t* record, int size) {
  const uint8_t* reply = nullptr;
  int rc = query(context, action, record, size, &reply);
  if (rc == QV_OK) {
    // The query has ensured at least `size` bytes, so the copy stays within the reply; a shorter
    // reply leaves the record untouched.
    std::memcpy(record, reply, static_cast<size_t>(size));
  }
  return rc;
}

}  // namespace

int qvc_broadcast_set_default_sub_mode(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kDefaultSubModeSet, value);
}

int qvc_broadcast_set_res_fps_fov(qvc_msg_q_context_t* context, uint8_t res, uint8_t fps, uint8_t fov) {
  return setTriple(context, kResFpsFovSet, res, fps, fov);
}

int qvc_broadcast_set_record_res_fps_fov(qvc_msg_q_context_t* context, uint8_t res, uint8_t fps,
                                         uint8_t fov) {
  return setTriple(context, kRecordResFpsFovSet, res, fps, fov);
}

int qvc_broadcast_set_start(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kStart, value);
}

// The only command here without a payload, so it goes through the header-only request instead of
// setByte.
int qvc_broadcast_set_stop(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_BROADCAST, kStop);
}

int qvc_broadcast_set_privacy(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kPrivacySet, value);
}

int qvc_broadcast_set_bstatus(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kBstatusSet, value);
}

int qvc_broadcast_set_viewers_count(qvc_msg_q_context_t* context, uint32_t value) {
  return setWord(context, kViewersCountSet, value);
}

int qvc_broadcast_set_enable(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kEnableSet, value);
}

int qvc_broadcast_set_gop_size(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kGopSizeSet, value);
}

int qvc_broadcast_set_idr_interval(qvc_msg_q_context_t* context, uint8_t value) {
  return setByte(context, kIdrIntervalSet, value);
}

int qvc_broadcast_set_bit_rate(qvc_msg_q_context_t* context, uint32_t value) {
  return setWord(context, kBitRateSet, value);
}

int qvc_broadcast_set_window_size(qvc_msg_q_context_t* context, int window_size) {
  // The sentinel is tested before the comparison, so -1 can never match its own row. Size 4 finds
  // {4, 4} and sends the byte 4; size 10 runs to the end and is refused without a request.
  for (const WindowCode* row = kWindowCodes; row->window_size != -1; ++row) {
    if (row->window_size == window_size) {
      return setByte(context, kWindowSizeSet, static_cast<uint8_t>(row->code));
    }
  }
  QV_KLOG(UTIL_LOG_ERROR, "invalid window_size, %d\n", window_size);
  return QV_ERR_INVALID_PARAM;
}

// The reply is read as a four-byte word although the setter sends a single byte; the two
// directions cannot share a width.
int qvc_broadcast_get_default_sub_mode(qvc_msg_q_context_t* context, uint32_t* value) {
  return getWord(context, kDefaultSubModeGet, value);
}

int qvc_broadcast_get_res_fps_fov(qvc_msg_q_context_t* context, uint8_t* res, uint8_t* fps, uint8_t* fov) {
  return getTriple(context, kResFpsFovGet, res, fps, fov);
}

int qvc_broadcast_get_record_res_fps_fov(qvc_msg_q_context_t* context, uint8_t* res, uint8_t* fps,
                                         uint8_t* fov) {
  return getTriple(context, kRecordResFpsFovGet, res, fps, fov);
}

int qvc_broadcast_get_privacy(qvc_msg_q_context_t* context, uint8_t* value) {
  return getByte(context, kPrivacyGet, value);
}

int qvc_broadcast_get_bstatus(qvc_msg_q_context_t* context, uint8_t* value) {
  return getByte(context, kBstatusGet, value);
}

int qvc_broadcast_get_viewers_count(qvc_msg_q_context_t* context, uint32_t* value) {
  return getWord(context, kViewersCountGet, value);
}

// As with the default sub mode, four bytes are read where the setter sends one.
int qvc_broadcast_get_enable(qvc_msg_q_context_t* context, uint32_t* value) {
  return getWord(context, kEnableGet, value);
}

int qvc_broadcast_get_gop_size(qvc_msg_q_context_t* context, uint8_t* value) {
  return getByte(context, kGopSizeGet, value);
}

int qvc_broadcast_get_idr_interval(qvc_msg_q_context_t* context, uint8_t* value) {
  return getByte(context, kIdrIntervalGet, value);
}

int qvc_broadcast_get_bit_rate(qvc_msg_q_context_t* context, uint32_t* value) {
  return getWord(context, kBitRateGet, value);
}

// Delivers the camera's code without looking it up in kWindowCodes; it can be read as a size only
// as long as each code there equals its size.
int qvc_broadcast_get_window_size(qvc_msg_q_context_t* context, uint8_t* value) {
  return getByte(context, kWindowSizeGet, value);
}

int qvc_broadcast_get_progress_counter(qvc_msg_q_context_t* context, uint32_t* value) {
  return getWord(context, kProgressCounterGet, value);
}

int qvc_broadcast_get_settings(qvc_msg_q_context_t* context, qvc_broadcast_settings* settings) {
  // A null record is passed on as a null byte pointer, so that query reports it instead of the
  // member being reached through a null pointer.
  return getRecord(context, kSettingsGet, settings != nullptr ? settings->bytes : nullptr,
                   QVC_BROADCAST_SETTINGS_SIZE);
}

// Follows the same path as the settings, with the smaller record size as the minimum reply length.
int qvc_broadcast_get_status(qvc_msg_q_context_t* context, qvc_broadcast_status* status) {
  return getRecord(context, kStatusGet, status != nullptr ? status->bytes : nullptr,
                   QVC_BROADCAST_STATUS_SIZE);
}
