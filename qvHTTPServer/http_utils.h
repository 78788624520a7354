// Small reply helpers for handlers that answer outside the control road's
// reply stream (legacy CGI, firmware update, analytics, media handlers), and
// a throttled reader of the camera's recording state. The writers use the
// web server's formatted write on the connection given and neither end nor
// flush it. Status texts carry their own line end ("200 OK\r\n"). Every
// reply ends its header lines with CRLF, states its body's length, or sends
// the body in chunks, and says that the connection closes after it.
#pragma once

#include <civetweb.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The header line of every answer: the server closes each connection after
// its answer (keep-alive is off) and says so, so a keep-alive client opens a
// new connection for its next request instead of sending it into the
// closed one.
constexpr char QVHTTP_CONNECTION_CLOSE[] = "Connection: close\r\n";

// "HTTP/1.1 <status>", "Content-Type: <type>\r\n" and "Connection:
// close\r\n"; the caller ends the header block.
void UTILS_SendStatusAndContentType(mg_connection* conn, const char* status, const char* contentType);
// "Content-Length: <length>\r\n".
void UTILS_SendContentLength(mg_connection* conn, int length);
// The empty line that ends the header block.
void UTILS_EndHeaders(mg_connection* conn);
// A whole reply: status line, Content-Type, Content-Length, "Connection:
// close", the empty line and the body.
void UTILS_SendReply(mg_connection* conn, const char* status, const char* contentType, const void* body,
                     size_t length);
// The bytes of that reply, for a handler that makes its answer under a lock
// and sends it after letting the lock go.
std::string UTILS_FormatReply(const char* status, const char* contentType, const void* body, size_t length);
// A whole JSON reply with the body "{ }\r\n".
void UTILS_SendEmptyJson(mg_connection* conn, const char* status);
// UTILS_SendEmptyJson with "404 Not Found\r\n".
void UTILS_SendNotFoundJson(mg_connection* conn);

// A reply whose body is sent as it is made: the head goes out on
// construction, the body in chunks ("Transfer-Encoding: chunked") for an
// HTTP/1.1 request, up to the connection's close for an HTTP/1.0 one (which
// knows no chunks). end() sends the last chunk once the body is whole; a
// body that fails half-way is left without it, so the client sees it cut.
class UtilsBodyStream {
 public:
  UtilsBodyStream(mg_connection* conn, const char* status, const char* contentType);
  UtilsBodyStream(const UtilsBodyStream&) = delete;
  UtilsBodyStream& operator=(const UtilsBodyStream&) = delete;
  // Sends the bytes (nothing for none); false when the connection failed.
  bool write(const void* data, size_t length);
  void end();

 private:
  mg_connection* conn_;
  bool chunked_;
  bool ended_ = false;
};

constexpr int QVHTTP_RECORDING_CHECK_MS = 500;

// Reads the recording state (CSI key 3) at most every 500 ms (always when
// forced, unless another thread is reading it). 1 when read, 0 when skipped,
// 255 when the CSI read failed (the flag keeps its value).
int UTILS_UpdateRecordingStatus(int force);
// The recording flag as last read: 1 while the camera records.
uint8_t UTILS_GetRecordingStatus();
