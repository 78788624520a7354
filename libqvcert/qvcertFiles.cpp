// Files of the store: lengths, companion records, whole-file writes and the
// gate that refuses flash writes while the camera suspends or resumes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qvCsiKeys.h"
#include "qvUtil.h"
#include "qvcertInternal.h"

namespace {

// Little-endian numbers of `bytes` bytes.
void putLe(unsigned char* p, uint64_t v, int bytes) {
  // The lowest byte goes first whatever the host's byte order: 0x1234 in 4 bytes is stored as 34
  // 12 00 00.
  for (int i = 0; i < bytes; ++i) {
    p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

uint64_t getLe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  // Runs from the highest byte down, shifting what has been read so far: the bytes 34 12 give
  // 0x12, then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

}  // namespace

int fsGetFileLength(const char* path, int64_t* length) {
  if (path == nullptr || length == nullptr) {
    QVCERT_ERR("NULL length buffer, length %p, inFile %p\n", static_cast<void*>(length),
               static_cast<const void*>(path));
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Opening a directory for reading succeeds too, so the file type is checked as well. All three
  // failures give the same code, and the descriptor is closed if there is one.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    QVCERT_ERR("ERROR on %s open\n", path);
    if (fd >= 0) {
      close(fd);
    }
    return QV_CERT_FILE_OPEN_FAIL;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  // Saved for the log line, because close may change errno.
  int err = errno;
  close(fd);
  if (end < 0) {
    QVCERT_ERR("ERROR on %s seek, errno %d\n", path, err);
    return QV_CERT_FILE_SEEK_FAIL;
  }
  *length = static_cast<int64_t>(end);
  return QV_CERT_OK;
}

int getFileCryptData(const char* path, unsigned char cryptData[QV_CERT_HMCD_SIZE]) {
  if (path == nullptr || cryptData == nullptr) {
    QVCERT_ERR("length %p, cd %p\n", static_cast<const void*>(path), static_cast<void*>(cryptData));
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  std::string hmcd;
  int rc = qvcert::hmcdPath(path, &hmcd);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  long n = qvcert::readFilePrefix(hmcd, cryptData, QV_CERT_HMCD_SIZE);
  if (n < 0) {
    QVCERT_ERR("HMCD %s, doesn't exist\n", hmcd.c_str());
    return QV_CERT_HMCD_MISSING;
  }
  // On a short read cryptData already holds the bytes that were there, so it may be used only
  // after QV_CERT_OK.
  if (n < QV_CERT_HMCD_SIZE) {
    QVCERT_ERR("ret < sizeof(cd), ret = %ld\n", n);
    return QV_CERT_HMCD_READ_SHORT;
  }
  return QV_CERT_OK;
}

int checkSafeWrite() {
  unsigned char buffer[qvcert::kCsiBufferSize] = {};
  uint32_t length = 0;
  // A state that cannot be read refuses the write, just as an unsafe one does.
  if (qvcert::csiGet(CSI_FS_UNSAFE_TO_WRITE, sizeof buffer, &length, buffer) != 0) {
    QVCERT_ERR("%s:%d CSI get fail\n", __func__, __LINE__);
    return QV_CERT_CSI_FAIL;
  }
  // A number in host byte order; a shorter value leaves the high bytes zero.
  uint32_t value = 0;
  std::memcpy(&value, buffer, length < sizeof value ? length : sizeof value);
  QVCERT_DBG("CSI SAFE_WRITE_FLAG len %u, %u\n", length, value);
  if (value == 0) {
    return QV_CERT_OK;
  }
  // 0 allows the write, 2 rejects it, and other values, 1 for example, ask the caller to try again
  // later.
  if (value == 2) {
    QVCERT_ERR("SUSPENDING - rejecting flash write\n");
    return QV_CERT_WRITE_REJECTED_SUSPENDING;
  }
  QVCERT_ERR("RESUMING - retry flash write later\n");
  return QV_CERT_WRITE_RETRY_LATER;
}

namespace qvcert {

// Fields are placed one by one at fixed offsets, not copied as a struct, so struct padding and
// host byte order stay out of the file. Zeroing first gives bytes that no field covers a fixed
// value. unpackCryptData must use the same offsets.
void packCryptData(const CryptData& cd, unsigned char out[QV_CERT_HMCD_SIZE]) {
  std::memset(out, 0, QV_CERT_HMCD_SIZE);
  putLe(out, cd.kind, 4);
  std::memcpy(out + QV_CERT_HMCD_IV_OFFSET, cd.iv, QV_CERT_IV_SIZE);
  putLe(out + 24, static_cast<uint64_t>(cd.length), 8);
  std::memcpy(out + QV_CERT_HMCD_HMAC_OFFSET, cd.hmac, QV_CERT_HMAC_SIZE);
}

void unpackCryptData(const unsigned char in[QV_CERT_HMCD_SIZE], CryptData* cd) {
  cd->kind = static_cast<uint32_t>(getLe(in, 4));
  std::memcpy(cd->iv, in + QV_CERT_HMCD_IV_OFFSET, QV_CERT_IV_SIZE);
  cd->length = static_cast<int64_t>(getLe(in + 24, 8));
  std::memcpy(cd->hmac, in + QV_CERT_HMCD_HMAC_OFFSET, QV_CERT_HMAC_SIZE);
}

int hmcdPath(const char* path, std::string* out) {
  constexpr const char* kSuffix = ".hmcd";
  size_t length = std::strlen(path) + std::strlen(kSuffix);
  // The extra 1 is the terminator: a 20-character path makes 25 characters with the suffix and
  // needs 26 bytes. `out` is left alone when the path is refused.
  if (length + 1 > static_cast<size_t>(QV_CERT_HMCD_PATH_MAX)) {
    QVCERT_ERR("HMCD %s%s length %zu exceeds %d ret %d\n", path, kSuffix, length, QV_CERT_HMCD_PATH_MAX,
               QV_CERT_PATH_TOO_LONG);
    return QV_CERT_PATH_TOO_LONG;
  }
  *out = std::string(path) + kSuffix;
  return QV_CERT_OK;
}

long readFilePrefix(const std::string& path, unsigned char* buffer, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // A file shorter than `size` shows only as a smaller count, so callers must compare it with what
  // they need.
  size_t total = qvReadFull(fd, buffer, size);
  close(fd);
  return static_cast<long>(total);
}

WriteResult writeFileWhole(const std::string& path, const unsigned char* data, size_t length) {
  // The temporary file lies in the same directory because rename can replace a file in one step
  // only within one file system.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    return WriteResult::kCreateFailed;
  }
  // fsync must come before the rename; otherwise a power loss could leave the final name on a file
  // whose data never reached the flash.
  bool ok = fchmod(fd, 0600) == 0 && qvWriteAll(fd, data, length) && fsync(fd) == 0;
  // close stands first in the expression so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return WriteResult::kWriteFailed;
  }
  qvSyncDirectoryOf(path);
  return WriteResult::kOk;
}

}  // namespace qvcert

namespace qvcert {

int writeProtectedFile(const char* path, const unsigned char* data, size_t length, const CryptData& cd) {
  std::string hmcd;
  int rc = hmcdPath(path, &hmcd);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  WriteResult written = writeFileWhole(path, data, length);
  if (written == WriteResult::kCreateFailed) {
    QVCERT_ERR("%s, doesn't exist\n", path);
    return QV_CERT_FILE_OPEN_FAIL;
  }
  if (written == WriteResult::kWriteFailed) {
    QVCERT_ERR("%s:%d - buffer write failed\n", __func__, __LINE__);
    return QV_CERT_WRITE_FAIL;
  }
  unsigned char record[QV_CERT_HMCD_SIZE];
  packCryptData(cd, record);
  // The data file has been replaced by now, so a failure code from here on does not mean that the
  // old pair is still in place.
  written = writeFileWhole(hmcd, record, sizeof record);
  if (written == WriteResult::kCreateFailed) {
    QVCERT_ERR("HMCD %s, doesn't exist\n", hmcd.c_str());
    return QV_CERT_HMCD_CREATE_FAIL;
  }
  if (written == WriteResult::kWriteFailed) {
    QVCERT_ERR("%s:%d - buffer write failed\n", __func__, __LINE__);
    return QV_CERT_WRITE_FAIL;
  }
  return QV_CERT_OK;
}

}  // namespace qvcert
