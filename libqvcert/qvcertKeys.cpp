// The key hierarchy: the derived key from the camera's identity, the master
// key under it, the two application keys under the master key, and the HMAC
// of a buffer under an application key.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

#include "qvCsiKeys.h"
#include "qvcertInternal.h"
#include "qvcertSetup.h"

namespace {

// One input of the derived key. Only the first half of the MCU id counts.
struct KeyInput {
  uint32_t key;
  // Used in log lines only; it does not enter the key.
  const char* label;
  bool firstHalf;
};

constexpr KeyInput kKeyInputs[4] = {
    {WIFIMAC, "WIFI", false},
    {CSI_MODEL_NAME, "board type", false},
    {CAMERASN, "camera SN", false},
    {CSI_MCU_ID, "MCU ID", true},
};

// Where the four constants go in the block of four digests: one in each.
constexpr size_t kConstantPositions[4] = {7, 45, 83, 121};

// Clears a key buffer when it leaves scope.
struct Wipe {
  // Only a pointer is held, so a Wipe must be declared after its buffer and in the same scope.
  // OPENSSL_cleanse is used because a plain memset of a buffer about to go away may be optimized
  // out.
  unsigned char* p;
  size_t n;
  ~Wipe() { OPENSSL_cleanse(p, n); }
};

// Checks the HMAC of a stored key under the key that wraps it, then decrypts
// it into `key`. Failures are logged under the caller's name.
int unwrapKey(const unsigned char stored[QV_CERT_KEY_SIZE], const unsigned char wrapping[QV_CERT_KEY_SIZE],
              const qvcert::CryptData& cd, unsigned char* key, const char* caller) {
  // The HMAC covers the encrypted bytes and is checked before decryption, so a wrong wrapping key
  // or changed key bytes give a mismatch and `key` is not written. The wrapping key serves both
  // the HMAC and the cipher.
  unsigned char mac[QV_CERT_HMAC_SIZE];
  if (hmacSha256(mac, sizeof mac, stored, QV_CERT_KEY_SIZE, wrapping, QV_CERT_KEY_SIZE) != 1) {
    QVCERT_ERR("%s:%d - HMAC generation failed\n", caller, __LINE__);
    return QV_CERT_HMAC_FAIL;
  }
  if (!bufferEquals(mac, cd.hmac, QV_CERT_HMAC_SIZE)) {
    QVCERT_ERR("%s:%s:%d ret %d\n", "qvcert", caller, __LINE__, QV_CERT_HMAC_MISMATCH);
    return QV_CERT_HMAC_MISMATCH;
  }
  if (!qvcert::aesCbcRaw(false, stored, QV_CERT_KEY_SIZE, key, wrapping, cd.iv)) {
    // The cipher may have written part of the key before it failed.
    OPENSSL_cleanse(key, QV_CERT_KEY_SIZE);
    QVCERT_ERR("%s:%d QV_CERT_DECRYPTION_FAIL\n", caller, __LINE__);
    return QV_CERT_DECRYPTION_FAIL;
  }
  return QV_CERT_OK;
}

// Encrypts a key under the key that wraps it with a fresh IV, and writes it
// to `path` with its companion record.
int wrapKeyTo(const std::string& path, const unsigned char key[QV_CERT_KEY_SIZE],
              const unsigned char wrapping[QV_CERT_KEY_SIZE], const char* caller) {
  qvcert::CryptData cd;
  cd.kind = QV_CERT_KIND_KEY;
  cd.length = QV_CERT_KEY_SIZE;
  unsigned char stored[QV_CERT_KEY_SIZE];
  // The IV goes into the record as well as the cipher, since unwrapKey needs the same one to
  // decrypt.
  if (RAND_bytes(cd.iv, sizeof cd.iv) != 1 ||
      !qvcert::aesCbcRaw(true, key, QV_CERT_KEY_SIZE, stored, wrapping, cd.iv)) {
    QVCERT_ERR("%s:%d QV_CERT_ENCRYPTION_FAIL\n", caller, __LINE__);
    return QV_CERT_ENCRYPTION_FAIL;
  }
  // Taken over the encrypted bytes under the wrapping key, exactly as unwrapKey checks it.
  if (hmacSha256(cd.hmac, sizeof cd.hmac, stored, sizeof stored, wrapping, QV_CERT_KEY_SIZE) != 1) {
    return QV_CERT_HMAC_FAIL;
  }
  return qvcert::writeProtectedFile(path.c_str(), stored, sizeof stored, cd);
}

}  // namespace

// Four camera values are hashed to 32 bytes each, the digests are laid side by side in a 128-byte
// block, one byte in each is replaced by a constant, and the block is hashed into the key. The
// order of kKeyInputs, the positions and the constants all shape the result: change one and a
// master key already stored no longer passes its HMAC check.
int deriveDeviceKey(unsigned char key[QV_CERT_KEY_SIZE]) {
  if (key == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  unsigned char block[4 * SHA256_DIGEST_LENGTH];
  unsigned char value[qvcert::kCsiBufferSize];
  unsigned char constants[4];
  // Set up before the first CSI read, so that an early return also clears what was gathered.
  Wipe wipeBlock{block, sizeof block};
  Wipe wipeValue{value, sizeof value};
  Wipe wipeConstants{constants, sizeof constants};
  for (size_t i = 0; i < 4; ++i) {
    const KeyInput& in = kKeyInputs[i];
    uint32_t length = 0;
    if (qvcert::csiGet(in.key, sizeof value, &length, value) != 0) {
      QVCERT_ERR("%s:%d CSI get fail\n", __func__, __LINE__);
      return QV_CERT_CSI_FAIL;
    }
    // Lengths only: the values themselves are inputs of a key.
    QVCERT_DBG("CSI %s len %u\n", in.label, length);
    // A 24-byte MCU id contributes its first 12 bytes. The cap below keeps the hash inside the
    // buffer if the reported length is larger.
    size_t n = in.firstHalf ? length / 2 : length;
    if (n > sizeof value) {
      n = sizeof value;
    }
    // Only n bytes are hashed, so leftovers of a longer value from an earlier round do not count.
    SHA256(value, n, block + i * SHA256_DIGEST_LENGTH);
  }
  qvcert::deviceKeyConstants(constants);
  for (size_t i = 0; i < 4; ++i) {
    // Positions 7, 45, 83 and 121 are bytes 7, 13, 19 and 25 of digests 0 to 3. The digest byte
    // there is overwritten, not mixed with the constant.
    block[kConstantPositions[i]] = constants[i];
  }
  SHA256(block, sizeof block, key);
  return QV_CERT_OK;
}

// Even a size query fails when the master key file is missing, because the file is looked up
// first. A null key then yields the size whatever *keyLength holds. A real buffer that is too
// small is refused with *keyLength unchanged, whereas getAppKey stores the needed size in that
// case.
int getMasterKey(unsigned char* key, int* keyLength) {
  if (keyLength == nullptr) {
    QVCERT_ERR("NULL length buffer\n");
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  std::string path = qvcert::masterKeyPath();
  int64_t fileLength = 0;
  int rc = fsGetFileLength(path.c_str(), &fileLength);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("%s:%d get masterkey len fail\n", __func__, __LINE__);
    return rc;
  }
  if (*keyLength < QV_CERT_KEY_SIZE) {
    if (key != nullptr) {
      QVCERT_ERR("%s:%d insufficient buffer\n", __func__, __LINE__);
      return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
    }
    *keyLength = QV_CERT_KEY_SIZE;
    return QV_CERT_OK;
  }
  *keyLength = QV_CERT_KEY_SIZE;
  if (key == nullptr) {
    return QV_CERT_OK;
  }
  unsigned char record[QV_CERT_HMCD_SIZE];
  // Read before the key is derived, so a missing companion is reported without any CSI read.
  rc = getFileCryptData(path.c_str(), record);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("error getFileCryptData, ret = %d\n", rc);
    return rc;
  }
  qvcert::CryptData cd;
  qvcert::unpackCryptData(record, &cd);
  QVCERT_DBG("DEBUG len %d\n", *keyLength);

  unsigned char derived[QV_CERT_KEY_SIZE];
  unsigned char stored[QV_CERT_KEY_SIZE];
  Wipe wipeDerived{derived, sizeof derived};
  Wipe wipeStored{stored, sizeof stored};
  rc = deriveDeviceKey(derived);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("%s:%d get key\n", __func__, __LINE__);
    return rc;
  }
  long n = qvcert::readFilePrefix(path, stored, sizeof stored);
  if (n < 0) {
    QVCERT_ERR("ERROR on master key open\n");
    return QV_CERT_MASTER_KEY_OPEN_FAIL;
  }
  if (n < QV_CERT_KEY_SIZE) {
    QVCERT_ERR("ret < mkLen, ret = %ld\n", n);
    return QV_CERT_MASTER_KEY_READ_SHORT;
  }
  return unwrapKey(stored, derived, cd, key, __func__);
}

int getAppKey(unsigned char* key, int* keyLength, int appId) {
  if (keyLength == nullptr) {
    QVCERT_ERR("NULL length buffer\n");
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  // Must come before appKeyPath, which maps an unknown id to "k/cw" and would answer it with the
  // wrong key.
  if (appId != QV_CERT_APP_CW && appId != QV_CERT_APP_XEV) {
    QVCERT_ERR("unknown application id %d\n", appId);
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  std::string path = qvcert::appKeyPath(appId);
  int64_t fileLength = 0;
  int rc = fsGetFileLength(path.c_str(), &fileLength);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("get file length failed %s\n", path.c_str());
    return rc;
  }
  // The file holds exactly one encrypted key; anything longer would be read
  // past the key.
  if (fileLength != QV_CERT_KEY_SIZE) {
    QVCERT_ERR("%s:%d appKeyLen %lld\n", __func__, __LINE__, static_cast<long long>(fileLength));
    return QV_CERT_APP_KEY_LENGTH;
  }
  // A query needs neither the master key nor the companion, so success here does not prove that
  // the key can be unwrapped.
  if (key == nullptr) {
    *keyLength = QV_CERT_KEY_SIZE;
    return QV_CERT_OK;
  }
  if (*keyLength < QV_CERT_KEY_SIZE) {
    QVCERT_ERR("%s:%d QV_CERT_INSUFFICIENT_INPUT_BUFFER, input len %d, requested %d\n", __func__, __LINE__,
               *keyLength, QV_CERT_KEY_SIZE);
    *keyLength = QV_CERT_KEY_SIZE;
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  *keyLength = QV_CERT_KEY_SIZE;

  unsigned char master[QV_CERT_KEY_SIZE];
  unsigned char stored[QV_CERT_KEY_SIZE];
  Wipe wipeMaster{master, sizeof master};
  Wipe wipeStored{stored, sizeof stored};
  int masterLength = sizeof master;
  // This runs the whole chain below the application key: CSI values, derived key, master key. Its
  // error codes are passed on unchanged.
  rc = getMasterKey(master, &masterLength);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("%s:%d - get masterkey failed\n", __func__, __LINE__);
    return rc;
  }
  std::string hmcd;
  rc = qvcert::hmcdPath(path.c_str(), &hmcd);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  unsigned char record[QV_CERT_HMCD_SIZE];
  // Read here and not through getFileCryptData, so that a missing companion of the application key
  // has its own code, apart from the QV_CERT_HMCD_MISSING that getMasterKey can return.
  long n = qvcert::readFilePrefix(hmcd, record, sizeof record);
  if (n < 0) {
    QVCERT_ERR("HMAC %s, doesn't exist\n", hmcd.c_str());
    return QV_CERT_APP_KEY_HMCD_MISSING;
  }
  if (n < QV_CERT_HMCD_SIZE) {
    QVCERT_ERR("ret < sizeof(cd), ret = %ld\n", n);
    return QV_CERT_HMCD_READ_SHORT;
  }
  qvcert::CryptData cd;
  qvcert::unpackCryptData(record, &cd);
  n = qvcert::readFilePrefix(path, stored, sizeof stored);
  if (n < 0) {
    QVCERT_ERR("app key %d - open fail\n", appId);
    return QV_CERT_APP_KEY_OPEN_FAIL;
  }
  if (n < QV_CERT_KEY_SIZE) {
    QVCERT_ERR("ret < keyLen %d, ret = %ld\n", QV_CERT_KEY_SIZE, n);
    return QV_CERT_APP_KEY_READ_SHORT;
  }
  return unwrapKey(stored, master, cd, key, __func__);
}

// The master key is tried first, so its failure is not taken for one of the application key.
// getAppKey at the end repeats the checks and does the actual unwrapping. Because the companion is
// read here before that, a missing one comes back as QV_CERT_HMCD_MISSING, not
// QV_CERT_APP_KEY_HMCD_MISSING.
int verifyXEVKeys() {
  unsigned char master[QV_CERT_KEY_SIZE];
  unsigned char app[QV_CERT_KEY_SIZE];
  Wipe wipeMaster{master, sizeof master};
  Wipe wipeApp{app, sizeof app};
  int length = sizeof master;
  int rc = getMasterKey(master, &length);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("get master key failed\n");
    return rc;
  }
  std::string path = qvcert::appKeyPath(QV_CERT_APP_XEV);
  int64_t fileLength = 0;
  rc = fsGetFileLength(path.c_str(), &fileLength);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  QVCERT_DBG("%s:%d appKeyLen %lld\n", __func__, __LINE__, static_cast<long long>(fileLength));
  if (fileLength != QV_CERT_KEY_SIZE) {
    QVCERT_ERR("%s:%d appKeyLen %lld\n", __func__, __LINE__, static_cast<long long>(fileLength));
    return QV_CERT_APP_KEY_LENGTH;
  }
  unsigned char record[QV_CERT_HMCD_SIZE];
  rc = getFileCryptData(path.c_str(), record);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("error getFileCryptData, ret = %d\n", rc);
    QVCERT_ERR("get app key hmac failed\n");
    return rc;
  }
  length = sizeof app;
  rc = getAppKey(app, &length, QV_CERT_APP_XEV);
  return rc < 0 ? rc : QV_CERT_OK;
}

int generateBufferHMAC(const unsigned char* data, int dataLength, unsigned char* hmac, int* hmacLength,
                       int appId) {
  if (data == nullptr || hmacLength == nullptr) {
    QVCERT_ERR("NULL hmacLength buffer\n");
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  // Zero is allowed and gives the HMAC of an empty message, but data must be non-null even then.
  if (dataLength < 0) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %d\n", __func__, __LINE__, dataLength);
    return QV_CERT_INVALID_INPUT;
  }
  if (*hmacLength < QV_CERT_HMAC_SIZE) {
    QVCERT_ERR("%s:%d insufficient buffer\n", __func__, __LINE__);
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  *hmacLength = QV_CERT_HMAC_SIZE;
  // Unlike in the key getters this is no size query: a null hmac is an error, although *hmacLength
  // already holds the size.
  if (hmac == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  // Only a key that decrypted and verified may sign or check anything.
  unsigned char key[QV_CERT_KEY_SIZE] = {};
  Wipe wipeKey{key, sizeof key};
  int keyLength = sizeof key;
  // The key is unwrapped anew on each call, so a replaced key file takes effect at once, at the
  // cost of reading both keys and their companions again.
  int rc = getAppKey(key, &keyLength, appId);
  if (rc != QV_CERT_OK) {
    QVCERT_ERR("%s:%d get app key %d failed ret %d\n", __func__, __LINE__, appId, rc);
    return rc;
  }
  if (hmacSha256(hmac, QV_CERT_HMAC_SIZE, data, dataLength, key, sizeof key) != 1) {
    QVCERT_ERR("%s:%d - HMAC generation failed\n", __func__, __LINE__);
    return QV_CERT_HMAC_FAIL;
  }
  return QV_CERT_OK;
}

// The key is wrapped under the same derived key that getMasterKey computes, so the constants must
// be settled before this call. Application keys already stored stay wrapped under the previous
// master key; once a different one is in place getAppKey refuses them with QV_CERT_HMAC_MISMATCH,
// and they must be provisioned again.
int provisionMasterKey(const unsigned char key[QV_CERT_KEY_SIZE]) {
  // The gate is asked before the arguments are checked, so while it refuses, a null key also gets
  // the gate's code.
  int rc = checkSafeWrite();
  if (rc != QV_CERT_OK) {
    return rc;
  }
  if (key == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  unsigned char derived[QV_CERT_KEY_SIZE];
  Wipe wipeDerived{derived, sizeof derived};
  rc = deriveDeviceKey(derived);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  return wrapKeyTo(qvcert::masterKeyPath(), key, derived, __func__);
}

int provisionAppKey(int appId, const unsigned char key[QV_CERT_KEY_SIZE]) {
  int rc = checkSafeWrite();
  if (rc != QV_CERT_OK) {
    return rc;
  }
  if (key == nullptr || (appId != QV_CERT_APP_CW && appId != QV_CERT_APP_XEV)) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  unsigned char master[QV_CERT_KEY_SIZE];
  Wipe wipeMaster{master, sizeof master};
  int masterLength = sizeof master;
  // The master key is read back and verified first, so nothing is written when it is missing or
  // does not unwrap on this camera.
  rc = getMasterKey(master, &masterLength);
  if (rc != QV_CERT_OK) {
    return rc;
  }
  // getAppKey decrypts the stored bytes, so the stored bytes are the key
  // encrypted under the master key.
  return wrapKeyTo(qvcert::appKeyPath(appId), key, master, __func__);
}
