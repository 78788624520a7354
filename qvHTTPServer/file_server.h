// Static files: every request that no registered handler serves ends here
// once the access policy has admitted it (the web server's own file path is
// never reached). Pages under the document root, media under the rewritten
// "/videos/DCIM" path and index files of directories are sent with the
// download pause: while the stop flag is non-zero a file is refused with
// 503 after it has been opened and before any header; a running transfer
// stops before its next 128 KiB chunk once the flag is 1. Conditional
// requests, single byte ranges, directory redirects and listings behave as
// the web server's own.
#pragma once

#include <civetweb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "file_request.h"

// One read of a file body; the stop flag is checked before each. Large reads
// keep the per-call cost of a multi-gigabyte download small.
constexpr int QVHTTP_FILE_CHUNK = 128 * 1024;
// Checked chunks gathered into one write to the connection.
constexpr int QVHTTP_FILE_BATCH = 4 * QVHTTP_FILE_CHUNK;
constexpr const char* QVHTTP_PAUSE_MESSAGE =
    "File temporarily unavailable while recording or download paused";

// Serves an admitted request for a file or directory; returns the status
// code of the reply.
int qvhttp_serve_file(mg_connection* conn, const FileSettings& settings, std::atomic<int>* stopFlag);

// Writes bytes to the client; false when the client is gone.
using BodyWriter = std::function<bool(const char* data, size_t length)>;

// Sends head (the reply's header block) and then `length` bytes of fd from
// `offset`, reading chunks of at most QVHTTP_FILE_CHUNK and checking the
// stop flag before each: the transfer ends early, at a chunk boundary, once the flag
// equals 1, when the file ends early or the client is gone. Returns the
// body bytes sent.
uint64_t send_file_data(int fd, uint64_t offset, uint64_t length, const std::string& head,
                        const BodyWriter& write, const std::atomic<int>* stopFlag);

// Bodies of at least this size go straight from the file to the socket.
constexpr uint64_t QVHTTP_SENDFILE_MIN = QVHTTP_FILE_BATCH;

// Sends `length` bytes of fd from `offset` to the connected socket `sock`
// with sendfile, one chunk of at most QVHTTP_FILE_CHUNK at a time, checking
// the stop flag before each chunk as send_file_data does. An error or the
// end of the file ends the transfer, and so does a client that takes
// nothing for `idleMs` (the server gives QVHTTP_SOCKET_WAIT_MS). The sender
// waits until a third of the socket's send buffer is free, so it wakes
// once per megabyte or so of a fast download; a client too slow to free
// that within the limit keeps its transfer as long as it acknowledges new
// bytes. Returns the body bytes sent.
constexpr int QVHTTP_SOCKET_WAIT_MS = 30000;
uint64_t send_file_socket(int fd, uint64_t offset, uint64_t length, int sock,
                          const std::atomic<int>* stopFlag, int idleMs);

// The socket of the connection a request came on: the descriptor whose peer
// is the request's remote address and port and whose local port is its
// server port. -1 when there is none (the body then goes through the web
// server's writes).
int connection_socket(const mg_request_info* ri);
