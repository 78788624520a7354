#pragma once
// What the key store's modules share among themselves: the log lines, the
// paths of the key files, CSI reads, the companion record and whole-file
// writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvcert.h"

// Failures at level 2 and diagnostics at level 4, under the source name
// "qvcert", each only when g_logLevel reaches its level.
#define QVCERT_ERR(...)                                                    \
  do {                                                                     \
    if (g_logLevel >= UTIL_LOG_ERROR)                                      \
      qvUtilKlogMsgLevel(UTIL_LOG_ERROR, __LINE__, "qvcert", __VA_ARGS__); \
  } while (0)
#define QVCERT_DBG(...)                                                    \
  do {                                                                     \
    if (g_logLevel >= UTIL_LOG_DEBUG)                                      \
      qvUtilKlogMsgLevel(UTIL_LOG_DEBUG, __LINE__, "qvcert", __VA_ARGS__); \
  } while (0)

namespace qvcert {

// CSI keys the store reads.
constexpr uint32_t kCsiBufferSize = 128;

int csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer);

// Files of the store under its root.
std::string masterKeyPath();
// "k/xev" for id 1 and "k/cw" for any other id: callers that need only the
// path; getAppKey itself refuses other ids.
std::string appKeyPath(int appId);
std::string deviceTokenPath();

// The four one-byte constants of the derived key in use.
void deviceKeyConstants(unsigned char out[4]);

// AES-256-CBC without padding over whole blocks; false on failure.
bool aesCbcRaw(bool encrypt, const unsigned char* in, int length, unsigned char* out,
               const unsigned char* key, const unsigned char* iv);

struct CryptData {
  uint32_t kind = 0;
  unsigned char iv[QV_CERT_IV_SIZE] = {};
  int64_t length = 0;
  unsigned char hmac[QV_CERT_HMAC_SIZE] = {};
};
void packCryptData(const CryptData& cd, unsigned char out[QV_CERT_HMCD_SIZE]);
void unpackCryptData(const unsigned char in[QV_CERT_HMCD_SIZE], CryptData* cd);

// The companion path of `path`; QV_CERT_PATH_TOO_LONG (logged) when it would
// not fit QV_CERT_HMCD_PATH_MAX bytes with its terminator.
int hmcdPath(const char* path, std::string* out);

// Reads up to `size` bytes from the start of a file; the count read, or -1
// when the file cannot be opened.
long readFilePrefix(const std::string& path, unsigned char* buffer, size_t size);

enum class WriteResult { kOk, kCreateFailed, kWriteFailed };
// Writes a file whole: a temporary file beside it (mode 0600), the data,
// fsync, rename over the path, fsync of the directory.
WriteResult writeFileWhole(const std::string& path, const unsigned char* data, size_t length);

// Writes a protected file and then its companion, each whole. The companion
// path is checked before anything is written; codes QV_CERT_PATH_TOO_LONG,
// QV_CERT_FILE_OPEN_FAIL or QV_CERT_HMCD_CREATE_FAIL (cannot be created),
// QV_CERT_WRITE_FAIL.
int writeProtectedFile(const char* path, const unsigned char* data, size_t length, const CryptData& cd);

}  // namespace qvcert
