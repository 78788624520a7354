/*
 * Formats HTTP/1.1 replies onto a civetweb connection and caches a recording flag read from CSI. A
 * reply of known length is built as one string and written with a single call, while
 * UtilsBodyStream sends its head in the constructor and then takes any number of write() calls
 * before end(). The separate header writers leave the header block open, so their caller must
 * finish it before sending a body. The recording part shares one flag and one check time between
 * threads: the update function refreshes both under a mutex, and the getter only loads the flag.
 */
#include "http_utils.h"

#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "csi_lock.h"
#include "qvLog.h"
#include "stop_flag.h"

namespace {

// Atomic, so the getter never waits for the mutex, which is held during a CSI read.
std::atomic<uint8_t> s_recording{0};
timeval s_lastCheck{0, 0};
std::mutex s_utilsMutex;  // the flag's writer and the check time

long elapsedMs(const timeval& now, const timeval& last) {
  // The added 0.5 makes the cast round to the nearest millisecond: 499.6 ms becomes 500.1 and
  // yields 500, which passes a 500 ms limit.
  const double ms = static_cast<double>(now.tv_sec - last.tv_sec) * 1000.0 +
                    static_cast<double>(now.tv_usec - last.tv_usec) / 1000.0 + 0.5;
  return static_cast<long>(ms);
}

}  // namespace

void UTILS_SendStatusAndContentType(mg_connection* conn, const char* status, const char* contentType) {
  mg_printf(conn, "HTTP/1.1 %s", status);
  mg_printf(conn, "Content-Type: %s\r\n%s", contentType, QVHTTP_CONNECTION_CLOSE);
}

void UTILS_SendContentLength(mg_connection* conn, int length) {
  mg_printf(conn, "Content-Length: %d\r\n", length);
}

void UTILS_EndHeaders(mg_connection* conn) {
  mg_printf(conn, "\r\n");
}

std::string UTILS_FormatReply(const char* status, const char* contentType, const void* body, size_t length) {
  std::string reply = std::string("HTTP/1.1 ") + status + "Content-Type: " + contentType +
                      "\r\nContent-Length: " + std::to_string(length) + "\r\n" + QVHTTP_CONNECTION_CLOSE +
                      "\r\n";
  // The explicit length keeps zero bytes in a binary body.
  reply.append(static_cast<const char*>(body), length);
  return reply;
}

void UTILS_SendReply(mg_connection* conn, const char* status, const char* contentType, const void* body,
                     size_t length) {
  const std::string reply = UTILS_FormatReply(status, contentType, body, length);
  mg_write(conn, reply.data(), reply.size());
}

void UTILS_SendEmptyJson(mg_connection* conn, const char* status) {
  static const char kBody[] = "{ }\r\n";
  UTILS_SendReply(conn, status, "application/json", kBody, sizeof kBody - 1);
}

void UTILS_SendNotFoundJson(mg_connection* conn) {
  UTILS_SendEmptyJson(conn, "404 Not Found\r\n");
}

UtilsBodyStream::UtilsBodyStream(mg_connection* conn, const char* status, const char* contentType)
    : conn_(conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  // An unknown version counts as one that understands chunks; only an exact "1.0" turns them off.
  chunked_ = ri == nullptr || ri->http_version == nullptr || std::strcmp(ri->http_version, "1.0") != 0;
  UTILS_SendStatusAndContentType(conn, status, contentType);
  mg_printf(conn, "%s", chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n");
}

bool UtilsBodyStream::write(const void* data, size_t length) {
  // mg_write counts in int: larger bodies go in pieces, each its own chunk.
  constexpr size_t kPiece = 1 << 20;
  const char* at = static_cast<const char*>(data);
  // No bytes means no chunk, which matters because a chunk of size zero would end the body. A body
  // of 2.5 MiB goes out as 1048576, 1048576 and 524288 bytes, the first under the size line
  // "100000".
  while (length > 0) {
    const size_t n = length < kPiece ? length : kPiece;
    if (chunked_ && mg_printf(conn_, "%zx\r\n", n) <= 0) {
      return false;
    }
    if (mg_write(conn_, at, n) != static_cast<int>(n)) {
      return false;
    }
    if (chunked_ && mg_printf(conn_, "\r\n") <= 0) {
      return false;
    }
    at += n;
    length -= n;
  }
  return true;
}

void UtilsBodyStream::end() {
  if (!ended_ && chunked_) {
    mg_printf(conn_, "0\r\n\r\n");
  }
  ended_ = true;
}

int UTILS_UpdateRecordingStatus(int force) {
  timeval now{};
  if (force != 0) {
    std::lock_guard<std::mutex> lock(s_utilsMutex);
    gettimeofday(&s_lastCheck, nullptr);
    now = s_lastCheck;
  } else {
    gettimeofday(&now, nullptr);
    timeval last;
    {
      // The lock covers only the copy and must be released before the try-lock below, since a
      // std::mutex may not be locked again by its owner.
      std::lock_guard<std::mutex> lock(s_utilsMutex);
      last = s_lastCheck;
    }
    if (elapsedMs(now, last) < QVHTTP_RECORDING_CHECK_MS) {
      return 0;
    }
  }
  // A thread that finds the mutex taken returns at once instead of queueing behind the CSI read.
  std::unique_lock<std::mutex> lock(s_utilsMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return 0;
  }
  // Stored before the read, so a failed read also delays the next unforced attempt.
  s_lastCheck = now;
  uint32_t recording = 0;
  if (qvhttp_csi_get_u32(CSI_RECORDING, &recording) != 0) {
    QV_DMSG(16, "Unable to fetch record mode state from CSI!\n");
    return 255;
  }
  if (recording != 0) {
    s_recording.store(1);
    QV_DMSG(8, "record mode detected\n");
  } else {
    s_recording.store(0);
  }
  return 1;
}

uint8_t UTILS_GetRecordingStatus() {
  return s_recording.load();
}
