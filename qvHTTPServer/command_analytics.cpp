#include "command_analytics.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control_request.h"
#include "csi_lock.h"
#include "http_utils.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvcontrol_if.h"

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// Copies at most `size` bytes of `source` into a new file of the temporary
// folder that has no name (it is unlinked at once), so that only the
// returned stream reaches it. Returns the stream at its start and sets
// *copied to the bytes it holds, or null (errno set) when the copy cannot
// be made.
FILE* privateCopy(FILE* source, off_t size, off_t* copied) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  path += "/qvhttp-analytics-XXXXXX";
  const int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  unlink(path.c_str());
  FILE* copy = fdopen(fd, "w+");
  if (copy == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  std::vector<char> block(kCopyBlock);
  off_t total = 0;
  while (total < size) {
    const size_t want = static_cast<size_t>(std::min<off_t>(size - total, static_cast<off_t>(block.size())));
    const size_t got = std::fread(block.data(), 1, want, source);
    if (got > 0 && std::fwrite(block.data(), 1, got, copy) != got) {
      const int error = errno;
      std::fclose(copy);
      errno = error;
      return nullptr;
    }
    total += static_cast<off_t>(got);
    if (got < want) {
      break;
    }
  }
  if (std::fflush(copy) != 0 || fseeko(copy, 0, SEEK_SET) != 0) {
    const int error = errno;
    std::fclose(copy);
    errno = error;
    return nullptr;
  }
  *copied = total;
  return copy;
}

}  // namespace

int handle_analytics_get(const char*, void*, unsigned short) {
  // The control road holds the CSI mutex for the whole request.
  uint32_t recording = 0;
  if (qvhttp_csi_get_u32(CSI_RECORDING, &recording, true) != 0) {
    return -1;
  }
  if (recording != 0) {
    return QV_ERR_ACCESS_DENIED;
  }
  char path[ANALYTICS_PATH_MAX + 1] = "";
  const int rc = qvcontrol_send_command_param_response(QVCONTROL_ANALYTICS_FILENAME_GET, nullptr, 0, path,
                                                       ANALYTICS_PATH_MAX);
  if (rc != 0) {
    return rc;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Got Analytics file response [%s] \n", path);
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    return QV_ERR_NO_CONTENT;
  }
  off_t size = -1;
  if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return QV_ERR_NO_CONTENT;
  }
  if (g_cgi_connection == nullptr) {
    std::fclose(file);
    return QV_ERR_RESPONSE_ALREADY_SENT;
  }
  // The file goes out after the control and CSI mutexes are let go, so that
  // a phone that stops reading it holds no other request. A clear may then
  // empty the file itself (the control daemon truncates it), which neither
  // the file nor a descriptor of it survives: the reply is sent from a
  // private copy taken here, and its length is what the copy holds. The
  // copy lies in the temporary folder, not in this process's memory (the
  // file has no bound of its own), and goes when the reply is sent.
  off_t copied = 0;
  FILE* copy = privateCopy(file, size, &copied);
  const int copyError = errno;
  std::fclose(file);
  if (copy == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "analytics file copy failed: %s", std::strerror(copyError));
    return -1;
  }
  const std::shared_ptr<FILE> held(copy, [](FILE* f) { std::fclose(f); });
  qvcontrol_defer_reply([held, copied](mg_connection* conn) {
    UTILS_SendStatusAndContentType(conn, "200 OK\r\n", "application/octet-stream");
    mg_printf(conn, "Content-Length: %" PRId64 "\r\n", static_cast<int64_t>(copied));
    UTILS_EndHeaders(conn);
    char block[ANALYTICS_BLOCK];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, held.get())) > 0) {
      mg_write(conn, block, got);
      if (std::ferror(held.get())) {
        break;
      }
    }
  });
  return QV_ERR_RESPONSE_ALREADY_SENT;
}

int handle_analytics_clear(const char*, void*, unsigned short) {
  qvcontrol_send_command_param_response(QVCONTROL_ANALYTICS_CLEAR, nullptr, 0, nullptr, 0);
  return 0;
}
