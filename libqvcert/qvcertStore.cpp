// Protected data files over the key hierarchy: clear files with an HMAC,
// encrypted files, client certificates under their subject-name hash, and
// the device token.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "qvcertInternal.h"
#include "qvcertSetup.h"

namespace {

// A heap buffer for key material and file contents, cleared when released.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size)
      : data_(new (std::nothrow) unsigned char[size > 0 ? size : 1]), size_(size) {}
  ~SecretBuffer() {
    if (data_) {
      OPENSSL_cleanse(data_.get(), size_);
    }
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  unsigned char* get() { return data_.get(); }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t size_;
};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The application key file of `appId` must be there before its key is used.
int appKeyFileExists(int appId) {
  int64_t length = 0;
  int rc = fsGetFileLength(qvcert::appKeyPath(appId).c_str(), &length);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("get app key len failed\n");
  }
  return rc;
}

// The common tail of fsReadEncryptedData and getDeviceToken: the companion,
// the buffer protocol against the stored length, the HMAC-checked read, the
// decryption and the check that the clear data encrypts back to the stored
// bytes.
int readEncrypted(const char* path, int64_t storedLength, unsigned char* buffer, int* length, int appId) {
  unsigned char record[QV_CERT_HMCD_SIZE];
  int rc = getFileCryptData(path, record);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("error getFileCryptData, ret = %d\n", rc);
    return rc;
  }
  qvcert::CryptData cd;
  qvcert::unpackCryptData(record, &cd);
  if (storedLength > INT_MAX) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %lld\n", __func__, __LINE__,
               static_cast<long long>(storedLength));
    return QV_CERT_INVALID_INPUT;
  }
  int stored = static_cast<int>(storedLength);
  if (buffer == nullptr) {
    *length = stored;
    return QV_CERT_OK;
  }
  if (*length < stored) {
    QVCERT_ERR("not enough input buffer, in %d, need %d\n", *length, stored);
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  SecretBuffer cipher(static_cast<size_t>(stored));
  SecretBuffer again(static_cast<size_t>(stored) + QV_CERT_IV_SIZE);
  if (!cipher || !again) {
    QVCERT_ERR("malloc fail\n");
    return QV_CERT_OUT_OF_MEMORY;
  }
  int cipherLength = stored;
  rc = fsReadData(path, cipher.get(), &cipherLength, appId);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("fsReadData ret %d\n", rc);
    return rc;
  }
  unsigned char key[QV_CERT_KEY_SIZE];
  int keyLength = sizeof key;
  rc = getAppKey(key, &keyLength, appId);
  if (rc != QV_CERT_OK) {
    OPENSSL_cleanse(key, sizeof key);
    QVCERT_ERR("get app key failed\n");
    return rc;
  }
  int clearLength = *length;
  rc = decryptBuffer(cipher.get(), cipherLength, buffer, &clearLength, key, cd.iv);
  if (rc != QV_CERT_OK) {
    OPENSSL_cleanse(key, sizeof key);
    QVCERT_ERR("decryptBuffer failed, ret %d\n", rc);
    return rc;
  }
  int againLength = cipherLength + QV_CERT_IV_SIZE;
  rc = encryptBuffer(buffer, clearLength, again.get(), &againLength, key, cd.iv);
  OPENSSL_cleanse(key, sizeof key);
  if (rc != QV_CERT_OK || againLength != cipherLength ||
      !bufferEquals(again.get(), cipher.get(), cipherLength)) {
    OPENSSL_cleanse(buffer, static_cast<size_t>(clearLength));
    QVCERT_ERR("decrypt fail, ret %d\n", QV_CERT_DECRYPTION_FAIL);
    return QV_CERT_DECRYPTION_FAIL;
  }
  *length = clearLength;
  return QV_CERT_OK;
}

}  // namespace

int fsReadData(const char* path, unsigned char* buffer, int* length, int appId) {
  if (length == nullptr) {
    QVCERT_ERR("NULL length buffer\n");
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  int rc = appKeyFileExists(appId);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  if (path == nullptr) {
    QVCERT_ERR("%s:%d QV_CERT_INPUT_BUFFER_NULL, inFile %p\n", __func__, __LINE__,
               static_cast<const void*>(path));
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  int64_t fileLength = 0;
  rc = fsGetFileLength(path, &fileLength);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("fsGetFileLength ret %d\n", rc);
    return rc;
  }
  if (fileLength > INT_MAX) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %lld\n", __func__, __LINE__,
               static_cast<long long>(fileLength));
    return QV_CERT_INVALID_INPUT;
  }
  if (buffer == nullptr) {
    *length = static_cast<int>(fileLength);
    return QV_CERT_OK;
  }
  if (*length < fileLength) {
    *length = static_cast<int>(fileLength);
    QVCERT_ERR("insuffienct buffer\n");
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  long n = qvcert::readFilePrefix(path, buffer, static_cast<size_t>(fileLength));
  if (n < 0) {
    QVCERT_ERR("file doesn NOT exist %s\n", path);
    return QV_CERT_DATA_FILE_OPEN_FAIL;
  }
  *length = static_cast<int>(n);
  unsigned char record[QV_CERT_HMCD_SIZE];
  unsigned char mac[QV_CERT_HMAC_SIZE];
  int macLength = sizeof mac;
  rc = getFileCryptData(path, record);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("error getFileCryptData, ret = %d\n", rc);
  } else {
    rc = generateBufferHMAC(buffer, *length, mac, &macLength, appId);
    if (rc != QV_CERT_OK) {
      QVCERT_ERR("generateBufferHMAC failed ret %d\n", rc);
    } else if (!bufferEquals(mac, record + QV_CERT_HMCD_HMAC_OFFSET, QV_CERT_HMAC_SIZE)) {
      QVCERT_ERR("%s:%s:%d ret %d\n", "qvcert", "fsReadData", __LINE__, QV_CERT_HMAC_MISMATCH);
      rc = QV_CERT_HMAC_MISMATCH;
    }
  }
  // Data that did not pass its check must not be used.
  if (rc != QV_CERT_OK) {
    OPENSSL_cleanse(buffer, static_cast<size_t>(n));
  }
  return rc;
}

int fsReadEncryptedData(const char* path, unsigned char* buffer, int* length, int appId) {
  if (length == nullptr) {
    QVCERT_ERR("Error: length %p, buffer %p, infile %s, appid %d\n", static_cast<void*>(length),
               static_cast<void*>(buffer), path != nullptr ? path : "(null)", appId);
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  int rc = appKeyFileExists(appId);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  if (path == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  int64_t storedLength = 0;
  rc = fsGetFileLength(path, &storedLength);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("fsGetFileLength ret %d\n", rc);
    return rc;
  }
  return readEncrypted(path, storedLength, buffer, length, appId);
}

int getDeviceToken(unsigned char* buffer, int* length) {
  int rc = verifyXEVKeys();
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("%d failed\n", rc);
    QVCERT_ERR("getDeviceToken key validation fail\n");
    return rc;
  }
  if (length == nullptr) {
    rc = QV_CERT_INPUT_BUFFER_NULL;
  } else {
    rc = appKeyFileExists(QV_CERT_APP_XEV);
  }
  std::string path = qvcert::deviceTokenPath();
  int64_t storedLength = 0;
  if (rc == QV_CERT_OK) {
    rc = fsGetFileLength(path.c_str(), &storedLength);
  }
  if (rc == QV_CERT_OK) {
    rc = readEncrypted(path.c_str(), storedLength, buffer, length, QV_CERT_APP_XEV);
  }
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("getDeviceToken primary failed\n");
  }
  return rc;
}

int fsWriteData(const char* path, const unsigned char* data, int length, int appId) {
  int rc = checkSafeWrite();
  if (rc != QV_CERT_OK) {
    return rc;
  }
  if (path == nullptr || data == nullptr) {
    QVCERT_ERR("%s:%d QV_CERT_INPUT_BUFFER_NULL, outFile %p, buffer %p\n", __func__, __LINE__,
               static_cast<const void*>(path), static_cast<const void*>(data));
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  if (length < 1) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %d\n", __func__, __LINE__, length);
    return QV_CERT_INVALID_INPUT;
  }
  // The HMAC comes first, so a key that fails leaves the files as they were.
  qvcert::CryptData cd;
  cd.kind = QV_CERT_KIND_DATA;
  cd.length = length;
  int macLength = sizeof cd.hmac;
  rc = generateBufferHMAC(data, length, cd.hmac, &macLength, appId);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("generateBufferHMAC failed ret %d\n", rc);
    return rc;
  }
  return qvcert::writeProtectedFile(path, data, static_cast<size_t>(length), cd);
}

int fsWriteEncryptedData(const char* path, const unsigned char* data, int length, int appId, uint32_t kind) {
  int rc = checkSafeWrite();
  if (rc != QV_CERT_OK) {
    return rc;
  }
  if (path == nullptr || data == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  if (length < 1 || length > INT_MAX - QV_CERT_IV_SIZE) {
    return QV_CERT_INVALID_INPUT;
  }
  unsigned char key[QV_CERT_KEY_SIZE];
  int keyLength = sizeof key;
  rc = getAppKey(key, &keyLength, appId);
  if (rc != QV_CERT_OK) {
    OPENSSL_cleanse(key, sizeof key);
    return rc;
  }
  qvcert::CryptData cd;
  cd.kind = kind;
  cd.length = length;
  int cipherLength = length / 16 * 16 + 16;
  SecretBuffer cipher(static_cast<size_t>(cipherLength));
  if (!cipher) {
    OPENSSL_cleanse(key, sizeof key);
    return QV_CERT_OUT_OF_MEMORY;
  }
  if (RAND_bytes(cd.iv, sizeof cd.iv) != 1) {
    rc = QV_CERT_ENCRYPTION_FAIL;
  } else {
    rc = encryptBuffer(data, length, cipher.get(), &cipherLength, key, cd.iv);
  }
  if (rc == QV_CERT_OK &&
      hmacSha256(cd.hmac, sizeof cd.hmac, cipher.get(), cipherLength, key, sizeof key) != 1) {
    rc = QV_CERT_HMAC_FAIL;
  }
  OPENSSL_cleanse(key, sizeof key);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  return qvcert::writeProtectedFile(path, cipher.get(), static_cast<size_t>(cipherLength), cd);
}

int storeHashedCertificate(const char* directory, const char* pemText, int length, int receivedLength,
                           int appId) {
  if (directory == nullptr || pemText == nullptr) {
    QVCERT_ERR("%s:%d QV_CERT_INPUT_BUFFER_NULL, outFile %p, buffer %p\n", __func__, __LINE__,
               static_cast<const void*>(directory), static_cast<const void*>(pemText));
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  if (length != receivedLength) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %d, received %d\n", __func__, __LINE__, length,
               receivedLength);
    return QV_CERT_INVALID_INPUT;
  }
  std::unique_ptr<X509, X509Free> cert;
  if (length > 0) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pemText, length));
    if (bio) {
      cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
  }
  if (!cert) {
    QVCERT_ERR("ERROR - x509 was NULL for X509_subject_name_hash\n");
    return QV_CERT_BAD_CERTIFICATE;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  std::string path = directory;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return fsWriteData(path.c_str(), reinterpret_cast<const unsigned char*>(pemText), length, appId);
}
