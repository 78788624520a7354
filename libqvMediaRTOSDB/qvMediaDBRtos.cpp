/*
 * Carries one request to the media database over IPC and brings back its reply. rtosCall repeats
 * the whole send and receive after a failure, while exchangeOnce tries once and leaves any retry
 * to its caller. Both receive through receiveReply, which compares tokens, and dump the bytes in
 * each direction. A connection must pass through rtosConnectionCtor before an exchange and
 * rtosConnectionDtor after the last one. The pause function is process-wide state, shared by every
 * connection.
 */
#include "qvMediaDBRtos.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qvByteOrder.h"
#include "qvMediaDBWire.h"

namespace mdb {

namespace {

// usleep counts microseconds, so 100 ms becomes 100000.
void sleepMs(unsigned ms) {
  usleep(ms * 1000u);
}

// Counts the first try too: one send and up to ten repeats.
constexpr int kMaxAttempts = 11;
constexpr unsigned kRetryPauseMs = 100;

}  // namespace

PauseFn g_pause = sleepMs;

void pause(unsigned ms) {
  g_pause(ms);
}

std::string traceDumpText(const char* title, const uint8_t* data, int count) {
  std::string out;
  char piece[32];
  // The title shares the 32-byte piece buffer, so title and colon are cut after 31 characters.
  std::snprintf(piece, sizeof piece, "%s:", title);
  out += piece;
  for (int i = 0; i < count; ++i) {
    if (i % 32 == 0) {
      std::snprintf(piece, sizeof piece, "\n[%5.5d/%5.5d]:", i, count);
      out += piece;
    }
    std::snprintf(piece, sizeof piece, " %02x", data[i]);
    out += piece;
    if (i % 4 == 3) {
      out += ' ';
    }
    if (i % 8 == 7) {
      out += ' ';
    }
    if (i % 16 == 15) {
      out += ' ';
    }
  }
  out += '\n';
  return out;
}

// The text is built only once the level check has passed, so a quiet log costs no formatting. A
// negative count, as after a failed receive, prints the title and a line end with no bytes.
void traceDump(const char* title, const uint8_t* data, int count) {
  if (g_logLevel > UTIL_LOG_INFO) {
    std::string text = traceDumpText(title, data, count);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void logRequestHeader(const uint8_t* request) {
  MDB_LOG(UTIL_LOG_DEBUG, "Request: command_type %d\n",
          static_cast<int>(qv_load_le32(request + kReqCommand)));
  MDB_LOG(UTIL_LOG_DEBUG, "         request_count %d\n", static_cast<int>(qv_load_le32(request + kReqCount)));
  MDB_LOG(UTIL_LOG_DEBUG, "         token 0x%08X\n", qv_load_le32(request + kReqToken));
}

void logResponseHeader(const db_response_header& h) {
  MDB_LOG(UTIL_LOG_DEBUG, "ResponseHeader: command_type %d\n", static_cast<int>(h.command_type));
  MDB_LOG(UTIL_LOG_DEBUG, "                status %d\n", static_cast<int>(h.status));
  MDB_LOG(UTIL_LOG_DEBUG, "                count_returned %d\n", static_cast<int>(h.count_returned));
  MDB_LOG(UTIL_LOG_DEBUG, "                rtos_db_version %d\n", static_cast<int>(h.rtos_db_version));
  MDB_LOG(UTIL_LOG_DEBUG, "                token 0x%08X\n", h.token);
}

int receiveReply(qvIpcHandle* conn, const uint8_t* request, uint8_t* reply) {
  int n = qvIpcReceive(conn, reply);
  // Catches IPC errors and short replies alike, because the token at bytes 16 to 19 may be read
  // only when a full header has arrived.
  if (n < DB_RESPONSE_HEADER_SIZE) {
    return n;
  }
  const uint32_t want = qv_load_le32(request + kReqToken);
  const uint32_t got = qv_load_le32(reply + kRspToken);
  if (got != want) {
    // The database may echo another token than it was sent: noted, and the
    // reply is used as it came.
    MDB_LOG(UTIL_LOG_WARN, "Tokens don't match %d %d", static_cast<int>(got), static_cast<int>(want));
  }
  return n;
}

int exchangeOnce(qvIpcHandle* conn, const uint8_t* request, int length, uint8_t* reply, bool* sendFailed) {
  *sendFailed = false;
  traceDump("\nSnd ", request, length);
  int ret = qvIpcSend(conn, request, length);
  if (ret < 0) {
    *sendFailed = true;
    return ret;
  }
  int n = receiveReply(conn, request, reply);
  traceDump("\nRcv ", reply, n);
  return n;
}

// Changes the record and the raw bytes together, so a later decode of the same reply sees the same
// count. With 3 requested and 5 returned, both become 3; a count at or below the request stays
// untouched.
void clampCount(uint8_t* reply, db_response_header* h, uint32_t requested, int level) {
  if (h->count_returned <= requested) {
    return;
  }
  MDB_LOG(level, "command %d requested %d, response returned %d, setting response returned to %d\n",
          static_cast<int>(h->command_type), static_cast<int>(requested), static_cast<int>(h->count_returned),
          static_cast<int>(requested));
  h->count_returned = requested;
  qv_store_le32(reply + kRspCount, requested);
}

}  // namespace mdb

void dbSetPauseFunction(dbPauseFn fn) {
  // A null function restores the real sleep, so g_pause is never left null by this call.
  mdb::g_pause = fn != nullptr ? fn : mdb::sleepMs;
}

int rtosConnectionCtor(qvIpcHandle* pRtosConn) {
  QV_ASSERT(pRtosConn);
  std::memset(pRtosConn, 0, sizeof *pRtosConn);
  int ret = qvIpcInit(RTOS_MEDIA_DB_SERVICE, pRtosConn);
  if (ret < 0) {
    MDB_LOG(UTIL_LOG_ERROR, "qvIpcInit fail, ret %d\n", ret);
    // The IPC error code reaches only the log; callers see -1 for any failure.
    return -1;
  }
  return 0;
}

void rtosConnectionDtor(qvIpcHandle* pRtosConn) {
  QV_ASSERT(pRtosConn);
  qvIpcDestroy(pRtosConn);
  std::memset(pRtosConn, 0, sizeof *pRtosConn);
}

namespace {

int rtosConnectionSend(qvIpcHandle* pRtosConn, const void* pCmd, int szSrc) {
  QV_ASSERT(0 <= szSrc);
  return qvIpcSend(pRtosConn, pCmd, szSrc);
}

}  // namespace

// Sends the same bytes, token included, on every attempt. A failed receive goes back to the send
// as well, so the database can get one request more than once. Any result of 0 or more ends the
// loop, so callers must check the length before they read a header.
int rtosCall(qvIpcHandle* pRtosConn, const void* pCmd, int szSrc, void* pResp) {
  QV_ASSERT(pRtosConn);
  QV_ASSERT(pCmd);
  QV_ASSERT(pResp);
  QV_ASSERT(0 <= szSrc);
  const uint8_t* request = static_cast<const uint8_t*>(pCmd);
  uint8_t* reply = static_cast<uint8_t*>(pResp);
  for (int attempt = 1;; ++attempt) {
    mdb::traceDump("\nSnd ", request, szSrc);
    int ret = rtosConnectionSend(pRtosConn, pCmd, szSrc);
    if (ret < 0) {
      mdb::pause(mdb::kRetryPauseMs);
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC send, retrying, ret %d\n", ret);
    } else {
      // Requests shorter than a header carry no token to match.
      int bytesRead = szSrc >= DB_REQUEST_HEADER_SIZE ? mdb::receiveReply(pRtosConn, request, reply)
                                                      : qvIpcReceive(pRtosConn, reply);
      mdb::traceDump("\nRcv ", reply, bytesRead);
      if (bytesRead >= 0) {
        return bytesRead;
      }
      mdb::pause(mdb::kRetryPauseMs);
      MDB_LOG(UTIL_LOG_ERROR, "error on IPC received, retrying, bytesRead %d\n", bytesRead);
    }
    // Tested after the pause: eleven failures cost eleven pauses, about 1.1 s, before -1 is
    // returned.
    if (attempt == mdb::kMaxAttempts) {
      MDB_LOG(UTIL_LOG_ERROR, "exhausted retries on IPC exchange, exiting\n");
      return -1;
    }
  }
}
