#pragma once
// The key and certificate store shared by the HTTP server and the upload
// program: keys, certificates and small secrets in files under
// "/tmp/fuse_b/s/", each file protected by an HMAC-SHA-256 kept in a 64-byte
// companion file (the file's path with ".hmcd" appended), the keys themselves
// stored encrypted.
//
// Key hierarchy: a derived key computed on every use from four CSI values of
// the camera protects the master key file "k/m"; the master key protects the
// two application key files "k/cw" (id 0) and "k/xev" (id 1); an application
// key protects data files. Nothing is kept in memory between calls: every
// operation opens, reads and closes its files and derives its keys afresh.
//
// Every operation returns 0 (or, where noted, a positive count) on success
// and a negative QV_CERT_ code on failure, and logs failures under the source
// name "qvcert". No key, key input or secret data reaches a log line.
//
// Buffer protocol of every operation that fills a caller's buffer: pass the
// buffer and a pointer to its size. With a null buffer the operation stores
// the size it needs and returns 0; with a buffer that is too small it returns
// QV_CERT_INSUFFICIENT_INPUT_BUFFER (storing the size needed where noted); on
// success the size becomes the number of bytes written. Data read is never
// terminated: a caller that wants text asks for the size, allocates one byte
// more and terminates at the returned size.
#include <cstdint>

enum QvCertStatus : int {
  QV_CERT_OK = 0,
  QV_CERT_INSUFFICIENT_INPUT_BUFFER = -100,
  QV_CERT_INPUT_BUFFER_NULL = -101,  // also an unknown application id
  QV_CERT_WRITE_FAIL = -103,
  QV_CERT_INVALID_INPUT = -104,
  QV_CERT_OUT_OF_MEMORY = -105,
  QV_CERT_WRITE_RETRY_LATER = -106,
  QV_CERT_WRITE_REJECTED_SUSPENDING = -107,
  QV_CERT_DATA_FILE_OPEN_FAIL = -200,
  QV_CERT_FILE_OPEN_FAIL = -204,
  QV_CERT_BAD_CERTIFICATE = -205,
  QV_CERT_APP_KEY_READ_SHORT = -206,
  QV_CERT_PATH_TOO_LONG = -209,
  QV_CERT_FILE_SEEK_FAIL = -211,
  QV_CERT_HMCD_CREATE_FAIL = -301,
  QV_CERT_MASTER_KEY_OPEN_FAIL = -303,
  QV_CERT_APP_KEY_OPEN_FAIL = -305,
  QV_CERT_APP_KEY_LENGTH = -306,  // an application key file is not 32 bytes long
  QV_CERT_HMCD_MISSING = -309,
  QV_CERT_MASTER_KEY_READ_SHORT = -310,
  QV_CERT_APP_KEY_HMCD_MISSING = -313,
  QV_CERT_ENCRYPTION_FAIL = -400,
  QV_CERT_DECRYPTION_FAIL = -401,
  QV_CERT_HMAC_MISMATCH = -402,
  QV_CERT_HMAC_FAIL = -403,
  QV_CERT_HMCD_READ_SHORT = -406,
  QV_CERT_CSI_FAIL = -500,
};

// The name of a code ("QV_CERT_HMAC_MISMATCH"), "UNKNOWN" for another value.
const char* qvcertErrorName(int code);

constexpr int QV_CERT_APP_CW = 0;
constexpr int QV_CERT_APP_XEV = 1;

constexpr int QV_CERT_KEY_SIZE = 32;   // every key: AES-256 and HMAC-SHA-256
constexpr int QV_CERT_IV_SIZE = 16;    // AES-CBC initialisation vector
constexpr int QV_CERT_HMAC_SIZE = 32;  // HMAC-SHA-256
constexpr int QV_CERT_HMCD_SIZE = 64;  // companion record
// A companion path, ".hmcd" and its terminator must fit this, so a protected
// file's path has at most 122 characters.
constexpr int QV_CERT_HMCD_PATH_MAX = 128;

// Files of the store that the system's programs read or write.
constexpr const char* QV_CERT_CAM_CERT = "/tmp/fuse_b/s/cw/server/cw.cer";  // clear, cw key
constexpr const char* QV_CERT_CA_CERT = "/tmp/fuse_b/s/cw/ca/ca.pem";       // clear, cw key
constexpr const char* QV_CERT_SERVER_KEY = "/tmp/fuse_b/s/cw/server/cw.k";  // encrypted, cw key
constexpr const char* QV_CERT_CLIENT_DIR = "/tmp/fuse_b/s/cw/client/";      // clear, cw key

// Companion record: 64 bytes, little-endian.
//   0  u32  kind: QV_CERT_KIND_KEY for key files, 1 for the device token, 0 otherwise
//   4  16   AES-CBC initialisation vector of the file; zero for clear files
//  20  u32  zero
//  24  s64  length: 32 for key files, the clear length for data files
//  32  32   HMAC-SHA-256 over the file as stored
// Readers use the vector and the HMAC only.
constexpr uint32_t QV_CERT_KIND_DATA = 0;
constexpr uint32_t QV_CERT_KIND_TOKEN = 1;
constexpr uint32_t QV_CERT_KIND_KEY = 0xFFFFFFFFu;
constexpr int QV_CERT_HMCD_IV_OFFSET = 4;
constexpr int QV_CERT_HMCD_HMAC_OFFSET = 32;

// Keys. Key buffers of 32 bytes; callers clear them after use (OPENSSL_cleanse)
// and discard them on any failure.

// The master key, decrypted under the derived key after its HMAC check.
int getMasterKey(unsigned char* key, int* keyLength);
// Application key 0 ("cw") or 1 (XEV), decrypted under the master key after
// its HMAC check. A null size or another id gives QV_CERT_INPUT_BUFFER_NULL;
// a key file of another length than 32 bytes QV_CERT_APP_KEY_LENGTH.
int getAppKey(unsigned char* key, int* keyLength, int appId);
// 0 when the master key and the XEV key both decrypt and pass their checks.
int verifyXEVKeys();

// Primitives.

// The derived key: SHA-256 over the digests of the camera's Wi-Fi MAC, model
// name, serial number and first half of its MCU id, with four bytes of the
// block set to the configured constants (qvcertSetup.h).
int deriveDeviceKey(unsigned char key[QV_CERT_KEY_SIZE]);
// HMAC-SHA-256 of `data` under application key `appId` into `hmac` (size at
// least 32, becomes 32). Fails with the key's own code when the key cannot be
// read or does not verify.
int generateBufferHMAC(const unsigned char* data, int dataLength, unsigned char* hmac, int* hmacLength,
                       int appId);
// AES-256-CBC with PKCS#7 padding; the cipher needs (clear length rounded down
// to a multiple of 16) + 16 bytes.
int encryptBuffer(const unsigned char* clear, int clearLength, unsigned char* cipher, int* cipherLength,
                  const unsigned char key[QV_CERT_KEY_SIZE], const unsigned char iv[QV_CERT_IV_SIZE]);
// The reverse; the clear buffer must hold the cipher length, the size becomes
// the clear length. A wrong padding gives QV_CERT_DECRYPTION_FAIL.
int decryptBuffer(const unsigned char* cipher, int cipherLength, unsigned char* clear, int* clearLength,
                  const unsigned char key[QV_CERT_KEY_SIZE], const unsigned char iv[QV_CERT_IV_SIZE]);
// HMAC-SHA-256 into `out` (outSize at least 32); 1 on success, 0 on failure.
int hmacSha256(unsigned char* out, unsigned int outSize, const unsigned char* data, int dataLength,
               const unsigned char* key, int keyLength);
// 1 when the first `count` bytes are equal (count 0 gives 1), else 0. Takes
// the same time whatever the bytes, so stored HMACs can be compared with it.
int bufferEquals(const unsigned char* a, const unsigned char* b, int count);
// 0 when flash writes are allowed (CSI_FS_UNSAFE_TO_WRITE is 0);
// QV_CERT_WRITE_REJECTED_SUSPENDING while the camera suspends (2),
// QV_CERT_WRITE_RETRY_LATER for any other value (1 until the system clears it).
int checkSafeWrite();
// The 64-byte companion record of `path`.
int getFileCryptData(const char* path, unsigned char cryptData[QV_CERT_HMCD_SIZE]);
int fsGetFileLength(const char* path, int64_t* length);

// Files.

// A clear data file, read and its HMAC checked under `appId`; the size
// becomes the file's length (stored also when the buffer is too small).
int fsReadData(const char* path, unsigned char* buffer, int* length, int appId);
// An encrypted data file, checked and decrypted; a null buffer reports the
// stored length (1 to 16 bytes more than the clear data), the size becomes
// the clear length.
int fsReadEncryptedData(const char* path, unsigned char* buffer, int* length, int appId);
// Stores a client certificate received as PEM text as a clear data file
// named after its subject-name hash ("%08lx.0") in `directory`, replacing a
// certificate of the same hash. `length` is the length its sender declared,
// `receivedLength` the bytes that arrived in `pemText`: they must be equal
// (QV_CERT_INVALID_INPUT otherwise), so a declared length never stores more
// or less than what arrived. Text without a certificate gives
// QV_CERT_BAD_CERTIFICATE; while flash writes are refused nothing changes.
int storeHashedCertificate(const char* directory, const char* pemText, int length, int receivedLength,
                           int appId);
// The device token of the upload program, after checking the master and XEV
// keys.
int getDeviceToken(unsigned char* buffer, int* length);

// A certificate's text as one JSON string value: every line break (CR, LF or
// CR LF) after a byte that is not one becomes the two characters "\n", line
// breaks at the start and repeated ones are dropped, other bytes are copied.
// Buffer protocol as above: a null buffer reports the size needed (the
// escaped length, no terminator), a smaller one gives
// QV_CERT_INSUFFICIENT_INPUT_BUFFER and stores the size needed.
int escapeCertificateText(const unsigned char* text, int textLength, char* out, int* outLength);
