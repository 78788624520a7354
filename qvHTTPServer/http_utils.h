// Small reply helpers for handlers that answer outside the control road's
// reply stream (legacy CGI, firmware update, analytics, media handlers), and
// a throttled reader of the camera's recording state. The writers use the
// web server's formatted write on the connection given and neither end nor
// flush it. Status texts carry their own line end ("200 OK\r\n").
#pragma once

#include <civetweb.h>

#include <cstdint>

// "HTTP/1.1 <status>" then "Content-Type: <type>\r\n"; the caller ends the
// header block.
void UTILS_SendStatusAndContentType(mg_connection* conn, const char* status, const char* contentType);
// "Content-Length: <length>\r\n".
void UTILS_SendContentLength(mg_connection* conn, int length);
// A whole JSON reply with the body "{ }\r\n".
void UTILS_SendEmptyJson(mg_connection* conn, const char* status);
// UTILS_SendEmptyJson with "404 Not Found\r\n".
void UTILS_SendNotFoundJson(mg_connection* conn);

constexpr int QVHTTP_RECORDING_CHECK_MS = 500;

// Reads the recording state (CSI key 3) at most every 500 ms (always when
// forced, unless another thread is reading it). 1 when read, 0 when skipped,
// 255 when the CSI read failed (the flag keeps its value).
int UTILS_UpdateRecordingStatus(int force);
// The recording flag as last read: 1 while the camera records.
uint8_t UTILS_GetRecordingStatus();
