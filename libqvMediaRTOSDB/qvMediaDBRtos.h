// The transport shared by every operation of the media database client:
// the leveled log, the pause between attempts, the trace dump, and the
// exchange of one request for its reply.
#pragma once

#include <stdint.h>

#include <string>

#include "qvLog.h"
#include "qvMediaRTOSDB.h"

// The library logs under the name of its source, "qvMediaDBApp".
#define MDB_LOG(level, ...)                                               \
  do {                                                                    \
    if (g_logLevel >= static_cast<uint32_t>(level))                       \
      qvUtilKlogMsgLevel((level), __LINE__, "qvMediaDBApp", __VA_ARGS__); \
  } while (0)

namespace mdb {

// Pauses between attempts (100 ms). Tests replace it to count the pauses
// without waiting.
using PauseFn = void (*)(unsigned ms);
extern PauseFn g_pause;
void pause(unsigned ms);

// The trace dump of sent and received bytes ("\nSnd ", "\nRcv "): lines of
// 32 bytes, "[offset/total]:" in front, extra blanks after every 4th, 8th
// and 16th byte.
std::string traceDumpText(const char* title, const uint8_t* data, int count);
// Prints it on standard output when g_logLevel is above 5.
void traceDump(const char* title, const uint8_t* data, int count);

// Logs a request header at DEBUG ("Request: ...").
void logRequestHeader(const uint8_t* request);
// Logs a reply header at DEBUG ("ResponseHeader: ...").
void logResponseHeader(const db_response_header& h);

// Receives the reply to `request` (its token at bytes 8 to 11). A reply
// that echoes another token is logged ("Tokens don't match %d %d") and used
// all the same. The IPC result: bytes received (a reply shorter than the
// header is handed back as it is), or negative.
int receiveReply(qvIpcHandle* conn, const uint8_t* request, uint8_t* reply);

// One send and one reply, no second attempt, dumped at trace level. The
// send's negative result, the reply's size, or a negative receive result;
// *sendFailed tells the two failures apart.
int exchangeOnce(qvIpcHandle* conn, const uint8_t* request, int length, uint8_t* reply, bool* sendFailed);

// Clamps count_returned to what was asked for, in the header record and in
// the reply bytes, with the log line at `level`.
void clampCount(uint8_t* reply, db_response_header* h, uint32_t requested, int level);

}  // namespace mdb
