/*
 * Protects saved passphrases and turns network names into salted hashes for the stored lists.
 * qv_crypto_salt_init derives the salt from the camera's serial number and MAC and has to run
 * before qv_crypto_ssid_hash gives usable results. Passphrases are encrypted with AES-256-CBC
 * under a key made from the SSID, so they need no salt, but encryption and decryption must see the
 * same g_iv. The salt, its flag and the IV are shared by the whole process and have no lock here.
 */
#include "qvCrypto.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "provisionNeeds.h"
#include "qvCryptoInternal.h"
#include "qvLog.h"

// 1 while g_salt holds a derived salt; qv_crypto_salt_init does nothing then, and
// qv_crypto_ssid_hash refuses to work without it.
uint8_t g_crypto_salt_flag = 0;

namespace {

// Seeds of the running byte. They decide the salt and every stored SSID
// hash: fixed for the life of the stored lists.
constexpr uint8_t kSaltSeed = 0x5a;
constexpr uint8_t kHashSeed = 0xa7;
// The passphrase key is the SSID's digest fed this many times.
constexpr unsigned kKeyRounds = 10;

uint8_t g_salt[QV_DIGEST_SIZE];
uint8_t g_iv[QV_IV_LEN];

// Folds bytes into a repeat count: r = b + rotate-left-by-one(r).
uint8_t runningByte(uint8_t seed, const uint8_t* data, size_t len) {
  // Order matters because of the rotation. From seed 0x5a, byte 0x01 gives 0xb4 + 0x01 = 0xb5, and
  // a following 0x00 gives 0x6b.
  uint8_t r = seed;
  for (size_t i = 0; i < len; ++i) {
    uint8_t rot = static_cast<uint8_t>((r << 1) | (r >> 7));
    r = static_cast<uint8_t>(data[i] + rot);
  }
  return r;
}

// The 32-byte digest is used directly as the AES-256 key. Another number of rounds would make
// every stored passphrase undecryptable.
void deriveKey(uint8_t key[QV_DIGEST_SIZE], const char* ssid) {
  qv_crypto_digest(key, QV_DIGEST_SIZE, ssid, std::strlen(ssid), kKeyRounds);
}

// Ties the context's release to scope, so that every return path frees it.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

void qv_crypto_salt_forget() {
  // Clearing the flag is what lets the next qv_crypto_salt_init derive a new salt. The IV is left
  // alone.
  g_crypto_salt_flag = 0;
  std::memset(g_salt, 0, sizeof g_salt);
}

QvHashText qv_crypto_hash_text(const uint8_t* hash) {
  QvHashText t;
  for (int i = 0; i < QV_DIGEST_SIZE; ++i) {
    // Each call writes two digits and a terminator that the next pair overwrites, so text needs 65
    // bytes for 32 hash bytes.
    std::snprintf(t.text + 2 * i, 3, "%02x", hash[i]);
  }
  return t;
}

void qv_crypto_digest(uint8_t* digest, int digest_size, const void* message, size_t message_len,
                      unsigned count) {
  QV_ASSERT(digest_size == QV_DIGEST_SIZE);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  QV_ASSERT(ctx != nullptr);
  QV_ASSERT(1 == EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr));
  // The message is fed repeatedly into one running SHA-256, not hashed again from its own digest.
  // Only the low eight bits count: 258 feeds it twice, and 0 or 256 not at all. The EVP calls
  // stand inside QV_ASSERT, which therefore has to evaluate its argument in every build.
  for (unsigned n = count % 256; n > 0; --n) {
    QV_ASSERT(1 == EVP_DigestUpdate(ctx, message, message_len));
  }
  unsigned final_digest_len = 0;
  QV_ASSERT(1 == EVP_DigestFinal_ex(ctx, digest, &final_digest_len));
  QV_ASSERT(final_digest_len == QV_DIGEST_SIZE);
  EVP_MD_CTX_free(ctx);
}

void qv_crypto_salt_init(const char* serial, const uint8_t mac[6]) {
  if (g_crypto_salt_flag == 1) {
    return;
  }
  // The layout is 32 zero bytes, the serial number from 32 and the MAC from 46 to 51. A short
  // serial leaves zeros behind it.
  uint8_t block[52] = {};
  std::memcpy(block + 32, serial, strnlen(serial, QV_SERIAL_LEN));
  std::memcpy(block + 46, mac, 6);
  g_crypto_salt_flag = 1;
  // The zeros still count, since each one rotates the seed: the 29 left after skipping three turn
  // 0x5a into 0x4b before the serial number is reached.
  uint8_t count = runningByte(kSaltSeed, block + 3, sizeof block - 3);
  qv_crypto_digest(g_salt, sizeof g_salt, block, sizeof block, count);
  if (qvDebugOnTopic(32, ATH_DBG_LIST)) {
    qvDebugTag("CRYPTO", "SN=%s MAC=%02x:%02x:%02x:%02x:%02x:%02x\n", qvLogEscape(serial).c_str(), mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5]);
    hexprint("SALT_HASH", 0, g_salt, sizeof g_salt);
  }
}

void qv_crypto_ssid_hash(uint8_t* hash, int hash_size, const char* ssid) {
  // Before the camera's identity ("MD") there is no salt: the hash is all
  // zero and matches no saved network.
  if (!QV_CHECK(g_crypto_salt_flag)) {
    std::memset(hash, 0, static_cast<size_t>(hash_size));
    return;
  }
  QV_ASSERT(hash_size == QV_DIGEST_SIZE);
  uint8_t block[64];
  // The block is filled as 31 + 32 + 1 salt bytes. The name then overwrites it backwards from the
  // end, so "ab" puts 'a' at 63 and 'b' at 62. Stored hashes match only while this layout stays as
  // it is.
  std::memcpy(block, g_salt, 31);
  std::memcpy(block + 31, g_salt, 32);
  block[63] = g_salt[31];
  size_t len = strnlen(ssid, QV_SSID_MAX);
  for (size_t i = 0; i < len; ++i) {
    block[63 - i] = static_cast<uint8_t>(ssid[i]);
  }
  uint8_t count = runningByte(kHashSeed, block, sizeof block);
  qv_crypto_digest(hash, hash_size, block, sizeof block, count);
}

int _qv_crypto_encrypt(uint8_t* out, int out_size, const uint8_t* in, int in_len, const uint8_t* key,
                       const uint8_t* iv) {
  // The default padding adds 1 to 16 bytes, so QV_CIPHER_LEN has to be the next multiple of 16
  // above QV_PASS_FIELD.
  QV_ASSERT(in_len == QV_PASS_FIELD);
  QV_ASSERT(out_size == QV_CIPHER_LEN);
  CipherCtx c;
  QV_ASSERT(c.ctx != nullptr);
  int olen = 0;
  int tlen = 0;
  QV_ASSERT(EVP_EncryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1);
  QV_ASSERT(EVP_EncryptUpdate(c.ctx, out, &olen, in, in_len) == 1);
  QV_ASSERT(EVP_EncryptFinal_ex(c.ctx, out + olen, &tlen) == 1);
  return olen + tlen;
}

int _qv_crypto_decrypt(uint8_t* out, int out_size, const uint8_t* in, int in_len, const uint8_t* key,
                       const uint8_t* iv, int* out_len) {
  QV_ASSERT(in_len == QV_CIPHER_LEN);
  QV_ASSERT(out_size >= QV_PASS_FIELD);
  // The update step may write a whole block more than the plaintext holds.
  uint8_t work[QV_CIPHER_LEN + 32];
  CipherCtx c;
  QV_ASSERT(c.ctx != nullptr);
  int olen = 0;
  int tlen = 0;
  QV_ASSERT(EVP_DecryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1);
  QV_ASSERT(EVP_DecryptUpdate(c.ctx, work, &olen, in, in_len) == 1);
  // Bad padding is an ordinary result, not an assertion. The last block is then held back, so a
  // 64-byte cipher yields 48 bytes and a return value of 0.
  int rc = EVP_DecryptFinal_ex(c.ctx, work + olen, &tlen) == 1 ? 1 : 0;
  int total = rc == 1 ? olen + tlen : olen;
  if (total > out_size) {
    total = out_size;
  }
  std::memcpy(out, work, static_cast<size_t>(total));
  *out_len = total;
  return rc;
}

int qv_crypto_encrypt(uint8_t* cipher, int cipher_size, const char* passphrase, const char* ssid) {
  uint8_t key[QV_DIGEST_SIZE];
  deriveKey(key, ssid);
  // The zeros behind the passphrase are encrypted with it and let qv_crypto_decrypt find its end.
  uint8_t field[65] = {};
  std::memcpy(field, passphrase, strnlen(passphrase, 64));
  int n = _qv_crypto_encrypt(cipher, cipher_size, field, QV_PASS_FIELD, key, g_iv);
  // The cipher decrypts with the SSID alone: neither it nor the passphrase
  // is logged.
  if (qvDebugOnTopic(32, ATH_DBG_LIST)) {
    qvDebugPrint("%s: (%zu characters)->(%d bytes)\n", "qv_crypto_encrypt", strnlen(passphrase, 64), n);
  }
  return n;
}

namespace {

// One decryption attempt into plain (64 bytes): 1 when the padding checks.
int decryptOnce(uint8_t* plain, int* plain_len, const uint8_t* cipher, const uint8_t* key) {
  // Clears what an earlier attempt left, so that bytes beyond the new plaintext read as zero.
  std::memset(plain, 0, QV_CIPHER_LEN);
  return _qv_crypto_decrypt(plain, QV_CIPHER_LEN, cipher, QV_CIPHER_LEN, key, g_iv, plain_len);
}

}  // namespace

// Returns 1 for a cipher that decrypts as it stands, 2 when its last byte had to be repaired, and
// 0 on failure. After a 2 the caller's cipher buffer holds the repaired bytes.
int qv_crypto_decrypt(char* text, int text_size, uint8_t* cipher, int cipher_len, const char* ssid) {
  QV_ASSERT(cipher_len == QV_CIPHER_LEN);
  if (text_size > 0) {
    text[0] = '\0';
  }
  uint8_t key[QV_DIGEST_SIZE];
  deriveKey(key, ssid);
  uint8_t plain[QV_CIPHER_LEN];
  int plain_len = 0;
  int result = decryptOnce(plain, &plain_len, cipher, key);
  if (result == 0) {
    if (qvDebugOnTopic(16, ATH_DBG_NET)) {
      qvDebugPrint("%s: ERROR: rc=%d len=%d\n", "qv_crypto_decrypt", 0, plain_len);
    }
    uint8_t& last = cipher[QV_CIPHER_LEN - 1];
    // Only a low digit of zero can be a lost one. For 0xa0 the loop tries 0xa1 to 0xaf, zero
    // itself having just failed.
    if ((last & 0x0f) != 0) {
      return 0;
    }
    // A cipher stored with its last digit lost: try each value of it in the
    // caller's copy, which keeps a repair that works and the last one tried
    // (15) when none does.
    const uint8_t high = static_cast<uint8_t>(last & 0xf0);
    for (uint8_t low = 1; low <= 15 && result == 0; ++low) {
      last = static_cast<uint8_t>(high | low);
      if (decryptOnce(plain, &plain_len, cipher, key) == 1) {
        result = 2;
      }
    }
    if (result == 0) {
      return 0;
    }
  }
  // A field ending in zero holds a terminated text, measured up to its first zero; otherwise the
  // full decrypted length counts.
  int tlen = plain[QV_PASS_FIELD - 1] != 0
                 ? plain_len
                 : static_cast<int>(strnlen(reinterpret_cast<char*>(plain), QV_PASS_FIELD));
  // Room for the terminator is required: 8 characters need a text_size of at least 9.
  if (tlen >= text_size) {
    qvAssertLog(__FILE__, __func__, __LINE__, "tlen <= osize");
    return 0;
  }
  std::memcpy(text, plain, static_cast<size_t>(tlen));
  text[tlen] = '\0';
  return result;
}

// Hands out the live buffer, not a copy: writing through the pointer changes the IV for all later
// encryption and decryption.
uint8_t* qv_crypto_get_iv(int iv_len) {
  QV_ASSERT(iv_len == QV_IV_LEN);
  return g_iv;
}

int qv_crypto_new_iv() {
  FILE* f = std::fopen("/dev/urandom", "rb");
  if (f == nullptr) {
    return -1;
  }
  // Read into a local buffer first, so that a short read leaves the current IV intact. After a
  // successful change, ciphers made under the former IV no longer decrypt to their passphrase.
  uint8_t iv[QV_IV_LEN];
  size_t n = std::fread(iv, 1, sizeof iv, f);
  std::fclose(f);
  if (n != sizeof iv) {
    return -1;
  }
  std::memcpy(g_iv, iv, sizeof iv);
  return 0;
}
