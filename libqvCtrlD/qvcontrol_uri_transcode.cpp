/*
 * Turns the query text of a transcode request into a little-endian record, sends it to the control
 * daemon with one command and renders the returned job records as JSON. The two handlers that
 * start a job fill a zeroed record through sourceParam and numberParams, and send nothing if
 * either refuses. Status and cancel share sendForJob, which sends just a 64-bit id. Replies are
 * decoded by transcode_status_read and written by serialize_transcode_status, whichever command
 * produced them. No state is kept here between calls.
 */
#include "qvcontrol_uri_transcode.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "qvByteOrder.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_storage.h"
#include "qvcontrol_http.h"
#include "qvcontrol_if.h"
#include "qvcontrol_uri_common.h"
#include "qvcontrol_uri_system.h"

namespace {

constexpr int kRefusedHttpStatus = 400;

// A number of a request record: where it goes and what is logged when it is
// missing (null for an optional one) or malformed.
struct RecordNumber {
  // Holds its '=' because it goes to the query lookup as it stands.
  const char* key;
  // Counted from the start of the whole request record, not from the end of the source field.
  size_t offset;
  // With null here a missing number is skipped and its field keeps the zero of the cleared record.
  const char* missing;
  // Serves as a printf format for the rejected text, so an entry needs exactly one %s.
  const char* malformed;
};

// Table order is checking order, and the first failure ends the walk: with a malformed bitrate and
// no res, only the bitrate is logged.
constexpr RecordNumber kVideoNumbers[] = {
    {"lrv=", TRANSCODE_VIDEO_LRV, nullptr, "Failed to parse LRV parameter %s"},
    {"idr=", TRANSCODE_VIDEO_IDR, nullptr, "Failed to parse idr parameter %s"},
    {"gop_m=", TRANSCODE_VIDEO_GOP_M, nullptr, "Failed to parse gop_m parameter %s"},
    {"gop_n=", TRANSCODE_VIDEO_GOP_N, nullptr, "Failed to parse gop_n parameter %s"},
    {"bitrate=", TRANSCODE_VIDEO_BITRATE, nullptr, "Failed to parse bitrate parameter %s"},
    {"res=", TRANSCODE_VIDEO_RES, "Missing res= parameter", "Failed to parse res parameter %s"},
    {"fps_divisor=", TRANSCODE_VIDEO_FPS_DIVISOR, "Missing fps_divisor= parameter",
     "Failed to parse fps_divisor parameter %s"},
    {"in_ms=", TRANSCODE_VIDEO_IN_MS, "Missing in_ms= parameter", "Failed to parse in_ms parameter %s"},
    {"out_ms=", TRANSCODE_VIDEO_OUT_MS, "Missing out_ms= parameter", "Failed to parse out_ms parameter %s"},
};

constexpr RecordNumber kPhotoNumbers[] = {
    {"sc=", TRANSCODE_PHOTO_SEQUENCE_COUNT, nullptr, "Failed to parse sequence_count parameter %s"},
    {"res=", TRANSCODE_PHOTO_RES, "Missing res= parameter", "Failed to parse res parameter %s"},
};

// The source parameter into the record's 256-byte source field, with '\'
// separators. It must name a media file of the card.
bool sourceParam(const char* params, uint8_t* record) {
  std::string source;
  if (!uri_param(params, "source=", source)) {
    QV_KLOG(UTIL_LOG_ERROR, "Missing source= parameter");
    return false;
  }
  if (source.size() > TRANSCODE_SOURCE_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "Transcode filename > %d", static_cast<int>(TRANSCODE_SOURCE_MAX));
    return false;
  }
  // The name is checked as it was received, before the separators are swapped below.
  if (!qvc_media_name_valid(source.c_str(), source.size())) {
    QV_KLOG(UTIL_LOG_ERROR, "Not a media file name: [%s]", qvLogEscape(source).c_str());
    return false;
  }
  // The daemon's form of a path: DIR/A.MP4 becomes DIR\A.MP4. serialize_transcode_status swaps it
  // back for the client.
  std::replace(source.begin(), source.end(), '/', '\\');
  // No NUL is copied, so the caller must pass a zeroed record. A 256-byte name still ends properly
  // because bytes 256 to 263 stay zero; the first number sits at offset 264.
  std::memcpy(record, source.data(), source.size());
  return true;
}

// Stores each number of the table at its offset and stops at the first bad one. The record may
// then be half filled, so a caller must drop it on false. N comes from the array itself, so a row
// added to a table is picked up without further change.
template <size_t N>
bool numberParams(const char* params, const RecordNumber (&numbers)[N], uint8_t* record) {
  for (const RecordNumber& number : numbers) {
    uint32_t value = 0;
    std::string text;
    switch (uri_param_u32(params, number.key, value, &text)) {
      case UriParam::kMissing:
        if (number.missing != nullptr) {
          QV_KLOG(UTIL_LOG_ERROR, "%s", number.missing);
          return false;
        }
        // Leaves the field at zero, so in the record an omitted optional number looks the same as
        // one given as 0.
        continue;
      case UriParam::kMalformed:
        QV_KLOG(UTIL_LOG_ERROR, number.malformed, text.c_str());
        return false;
      case UriParam::kOk:
        qv_store_le32(record + number.offset, value);
        break;
    }
  }
  return true;
}

int writeStatus(const uint8_t* reply, void* out, unsigned short outSize) {
  std::ostringstream json;
  json << "\n{\"status\":";
  serialize_transcode_status(json, transcode_status_read(reply));
  json << "}\n";
  return uri_write_answer(json.str(), out, outSize);
}

// A refused request: the error answer, with the failure reason the daemon
// put into the record, goes into the output for the host to send as it is.
int writeRefusal(const char* path, const char* function, int line, const char* params, const uint8_t* reply,
                 void* out, unsigned short outSize) {
  // The callers zero the reply before sending, so a record that was never filled in reads as
  // failure reason 0.
  const transcode_status_t status = transcode_status_read(reply);
  std::ostringstream answer;
  http_print_error_response_ex(answer, path, params, kRefusedHttpStatus, status.failure_reason,
                               "transcode request failed", function, line);
  // An answer that could not be written must not be reported as already sent, or the host would
  // send whatever the buffer holds.
  if (uri_write_answer(answer.str(), out, outSize) != 0) {
    return QV_ERR;
  }
  return QV_ERR_RESPONSE_ALREADY_SENT;
}

// Both commands take the job id as their argument and return one status record. Unlike the
// handlers that start a job, a failed command here hands back its code and writes no error answer.
int sendForJob(int command, const char* params, void* out, unsigned short outSize) {
  uint64_t id = 0;
  if (uri_param_u64(params, "id=", id) != UriParam::kOk) {
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_DEBUG,
          command == QVCONTROL_TRANSCODE_STATUS ? "Sending Transcode status command for id:%lld"
                                                : "Sending Transcode cancel command for id:%lld",
          static_cast<long long>(id));
  set_csi_analytics_source_wifi();
  uint8_t param[8];
  qv_store_le64(param, id);
  uint8_t reply[TRANSCODE_STATUS_SIZE] = {};
  int rc = qvcontrol_send_command_param_response(command, param, sizeof param, reply, sizeof reply);
  if (rc != 0) {
    return rc;
  }
  return writeStatus(reply, out, outSize);
}

}  // namespace

transcode_status_t transcode_status_read(const uint8_t* record) {
  transcode_status_t status;
  status.source = uri_get_text(record + TRANSCODE_STATUS_SOURCE, TRANSCODE_STATUS_SOURCE_SIZE);
  status.id = qv_load_le64(record + TRANSCODE_STATUS_ID);
  // The bytes are loaded unsigned and then reinterpreted, so FF FF FF FF reads as -1.
  status.status = static_cast<int32_t>(qv_load_le32(record + TRANSCODE_STATUS_STATUS));
  status.failure_reason = static_cast<int32_t>(qv_load_le32(record + TRANSCODE_STATUS_FAILURE_REASON));
  status.estimate = qv_load_le32(record + TRANSCODE_STATUS_ESTIMATE);
  status.completion = qv_load_le32(record + TRANSCODE_STATUS_COMPLETION);
  status.output = uri_get_text(record + TRANSCODE_STATUS_OUTPUT, TRANSCODE_STATUS_OUTPUT_SIZE);
  return status;
}

void serialize_transcode_status(std::ostream& out, const transcode_status_t& status) {
  // Works on a copy, so the caller's record keeps its '\' separators. The swap has to come before
  // json_escape, which would otherwise see each '\' as a character to escape. The output path gets
  // no swap.
  std::string source = status.source;
  std::replace(source.begin(), source.end(), '\\', '/');
  out << "{\"id\":" << status.id << ",\"source\":\"";
  json_escape(out, source.c_str());
  out << "\",\"status\":" << status.status << ",\"failure_reason\":" << status.failure_reason
      << ",\"estimate\":" << status.estimate << ",\"completion\":" << status.completion << ",\"output\":\"";
  json_escape(out, status.output.c_str());
  out << "\"}";
}

int handle_transcode_video_to_video(const char* params, void* out, unsigned short outSize) {
  uint8_t request[TRANSCODE_VIDEO_REQUEST_SIZE] = {};
  // The source is checked first, and if it is refused the numbers are not looked at.
  if (!sourceParam(params, request + TRANSCODE_VIDEO_SOURCE) ||
      !numberParams(params, kVideoNumbers, request)) {
    return QV_ERR_INVALID_PARAM;
  }
  // No query key maps to this field; it is 1 in every video request.
  qv_store_le32(request + TRANSCODE_VIDEO_ALWAYS_ONE, 1);
  // Read back from the record, so the log shows the name as it is sent, with '\' separators.
  QV_KLOG(UTIL_LOG_DEBUG, "Sending Transcode video_to_video command for file %s",
          qvLogEscape(uri_get_text(request + TRANSCODE_VIDEO_SOURCE, TRANSCODE_SOURCE_MAX)).c_str());
  QV_KLOG(UTIL_LOG_DEBUG, "lrv:%d res:%d fps_div:%d in_ms:%d out_ms:%d",
          static_cast<int>(qv_load_le32(request + TRANSCODE_VIDEO_LRV)),
          static_cast<int>(qv_load_le32(request + TRANSCODE_VIDEO_RES)),
          static_cast<int>(qv_load_le32(request + TRANSCODE_VIDEO_FPS_DIVISOR)),
          static_cast<int>(qv_load_le32(request + TRANSCODE_VIDEO_IN_MS)),
          static_cast<int>(qv_load_le32(request + TRANSCODE_VIDEO_OUT_MS)));
  set_csi_analytics_source_wifi();
  uint8_t reply[TRANSCODE_STATUS_SIZE] = {};
  int rc = qvcontrol_send_command_param_response(QVCONTROL_TRANSCODE_VIDEO_REQUEST, request, sizeof request,
                                                 reply, sizeof reply);
  // The code itself goes no further: the client gets the fixed HTTP status and the failure reason
  // from the reply.
  if (rc != 0) {
    return writeRefusal("transcode_video_to_video", "handle_transcode_video_to_video", __LINE__, params,
                        reply, out, outSize);
  }
  return writeStatus(reply, out, outSize);
}

int handle_transcode_photo_to_video(const char* params, void* out, unsigned short outSize) {
  uint8_t request[TRANSCODE_PHOTO_REQUEST_SIZE] = {};
  // Same sequence as the video handler, with the photo table and no constant field to set.
  if (!sourceParam(params, request + TRANSCODE_PHOTO_SOURCE) ||
      !numberParams(params, kPhotoNumbers, request)) {
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Sending Transcode photo_to_video for file %s",
          qvLogEscape(uri_get_text(request + TRANSCODE_PHOTO_SOURCE, TRANSCODE_SOURCE_MAX)).c_str());
  QV_KLOG(UTIL_LOG_DEBUG, "sequence_count:%d res:%d",
          static_cast<int>(qv_load_le32(request + TRANSCODE_PHOTO_SEQUENCE_COUNT)),
          static_cast<int>(qv_load_le32(request + TRANSCODE_PHOTO_RES)));
  set_csi_analytics_source_wifi();
  uint8_t reply[TRANSCODE_STATUS_SIZE] = {};
  int rc = qvcontrol_send_command_param_response(QVCONTROL_TRANSCODE_PHOTO_TO_VIDEO_REQUEST, request,
                                                 sizeof request, reply, sizeof reply);
  if (rc != 0) {
    return writeRefusal("transcode_photo_to_video", "handle_transcode_photo_to_video", __LINE__, params,
                        reply, out, outSize);
  }
  return writeStatus(reply, out, outSize);
}

int handle_transcode_status(const char* params, void* out, unsigned short outSize) {
  return sendForJob(QVCONTROL_TRANSCODE_STATUS, params, out, outSize);
}

int handle_transcode_cancel(const char* params, void* out, unsigned short outSize) {
  return sendForJob(QVCONTROL_TRANSCODE_CANCEL, params, out, outSize);
}

int handle_transcode_history(const char*, void* out, unsigned short outSize) {
  QV_KLOG(UTIL_LOG_DEBUG, "Sending Transcode History command");
  set_csi_analytics_source_wifi();
  uint8_t reply[TRANSCODE_HISTORY_SIZE] = {};
  int rc =
      qvcontrol_send_command_param_response(QVCONTROL_TRANSCODE_HISTORY, nullptr, 0, reply, sizeof reply);
  if (rc != 0) {
    return rc;
  }
  std::ostringstream json;
  json << "\n{\"history\":[";
  // Becomes a comma only after a record has been written, so a skipped slot leaves no stray comma:
  // slot 0 empty and slot 1 used gives one element.
  const char* separator = "";
  // 1104 / 552 gives two slots, the second starting at byte 552.
  for (size_t slot = 0; slot < TRANSCODE_HISTORY_SIZE / TRANSCODE_STATUS_SIZE; ++slot) {
    const transcode_status_t status = transcode_status_read(reply + slot * TRANSCODE_STATUS_SIZE);
    // An empty source marks an unused slot of the zeroed reply. With both unused the answer is an
    // empty history array, not an error.
    if (status.source.empty()) {
      continue;
    }
    json << separator;
    serialize_transcode_status(json, status);
    separator = ",";
  }
  json << "]}\n";
  return uri_write_answer(json.str(), out, outSize);
}
