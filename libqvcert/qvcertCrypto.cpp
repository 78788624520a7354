// The store's primitives: AES-256-CBC with and without padding, HMAC-SHA-256,
// constant-time comparison, the error names and the certificate text escape.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "qvcertInternal.h"

namespace {

// Encrypts, decrypts, authenticates and compares buffers through OpenSSL, and turns result codes
// and certificate text into printable form. encryptBuffer and decryptBuffer use PKCS#7 padding and
// share one calling pattern: a null output pointer asks for the size, a second call does the work.
// aesCbcRaw leaves padding off for input that is already whole blocks, such as stored keys.
// hmacSha256 and bufferEquals answer 1 or 0, not a QV_CERT code. No state is kept between calls;
// the cipher functions own their context through CipherCtx.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct ErrorName {
  int code;
  const char* name;
};

// A code without a row here is shown as UNKNOWN, so a new QV_CERT code needs one.
constexpr ErrorName kErrorNames[] = {
    {QV_CERT_OK, "QV_CERT_OK"},
    {QV_CERT_INSUFFICIENT_INPUT_BUFFER, "QV_CERT_INSUFFICIENT_INPUT_BUFFER"},
    {QV_CERT_INPUT_BUFFER_NULL, "QV_CERT_INPUT_BUFFER_NULL"},
    {QV_CERT_WRITE_FAIL, "QV_CERT_WRITE_FAIL"},
    {QV_CERT_INVALID_INPUT, "QV_CERT_INVALID_INPUT"},
    {QV_CERT_OUT_OF_MEMORY, "QV_CERT_OUT_OF_MEMORY"},
    {QV_CERT_WRITE_RETRY_LATER, "QV_CERT_WRITE_RETRY_LATER"},
    {QV_CERT_WRITE_REJECTED_SUSPENDING, "QV_CERT_WRITE_REJECTED_SUSPENDING"},
    {QV_CERT_DATA_FILE_OPEN_FAIL, "QV_CERT_DATA_FILE_OPEN_FAIL"},
    {QV_CERT_FILE_OPEN_FAIL, "QV_CERT_FILE_OPEN_FAIL"},
    {QV_CERT_BAD_CERTIFICATE, "QV_CERT_BAD_CERTIFICATE"},
    {QV_CERT_APP_KEY_READ_SHORT, "QV_CERT_APP_KEY_READ_SHORT"},
    {QV_CERT_PATH_TOO_LONG, "QV_CERT_PATH_TOO_LONG"},
    {QV_CERT_FILE_SEEK_FAIL, "QV_CERT_FILE_SEEK_FAIL"},
    {QV_CERT_HMCD_CREATE_FAIL, "QV_CERT_HMCD_CREATE_FAIL"},
    {QV_CERT_MASTER_KEY_OPEN_FAIL, "QV_CERT_MASTER_KEY_OPEN_FAIL"},
    {QV_CERT_APP_KEY_OPEN_FAIL, "QV_CERT_APP_KEY_OPEN_FAIL"},
    {QV_CERT_APP_KEY_LENGTH, "QV_CERT_APP_KEY_LENGTH"},
    {QV_CERT_HMCD_MISSING, "QV_CERT_HMCD_MISSING"},
    {QV_CERT_MASTER_KEY_READ_SHORT, "QV_CERT_MASTER_KEY_READ_SHORT"},
    {QV_CERT_APP_KEY_HMCD_MISSING, "QV_CERT_APP_KEY_HMCD_MISSING"},
    {QV_CERT_ENCRYPTION_FAIL, "QV_CERT_ENCRYPTION_FAIL"},
    {QV_CERT_DECRYPTION_FAIL, "QV_CERT_DECRYPTION_FAIL"},
    {QV_CERT_HMAC_MISMATCH, "QV_CERT_HMAC_MISMATCH"},
    {QV_CERT_HMAC_FAIL, "QV_CERT_HMAC_FAIL"},
    {QV_CERT_HMCD_READ_SHORT, "QV_CERT_HMCD_READ_SHORT"},
    {QV_CERT_CSI_FAIL, "QV_CERT_CSI_FAIL"},
};

// The cipher length of `clearLength` bytes with PKCS#7 padding.
int paddedLength(int clearLength) {
  // Padding adds 1 to 16 bytes, a whole block when the text already ends on a block boundary: 0
  // and 15 give 16, 16 and 20 give 32.
  return clearLength / 16 * 16 + 16;
}

}  // namespace

const char* qvcertErrorName(int code) {
  for (const ErrorName& e : kErrorNames) {
    if (e.code == code) {
      return e.name;
    }
  }
  return "UNKNOWN";
}

// The key and IV are looked at only when there is an output buffer, so a size query may pass both
// as null. The clear pointer must be set even for a query or a zero length; zero bytes encrypt to
// one block of padding.
int encryptBuffer(const unsigned char* clear, int clearLength, unsigned char* cipher, int* cipherLength,
                  const unsigned char key[QV_CERT_KEY_SIZE], const unsigned char iv[QV_CERT_IV_SIZE]) {
  if (clear == nullptr || cipherLength == nullptr) {
    QVCERT_ERR("NULL outCipherLength %p, inClearBuffer %p\n", static_cast<void*>(cipherLength),
               static_cast<const void*>(clear));
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  // The upper limit keeps the result of paddedLength inside an int.
  if (clearLength < 0 || clearLength > INT32_MAX - 16) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %d\n", __func__, __LINE__, clearLength);
    return QV_CERT_INVALID_INPUT;
  }
  int needed = paddedLength(clearLength);
  // With a 20-byte text, a query that passes 0 ends here with 32 stored, while a real buffer of 31
  // bytes is refused and *cipherLength stays 31.
  if (*cipherLength < needed) {
    if (cipher == nullptr) {
      *cipherLength = needed;
      return QV_CERT_OK;
    }
    QVCERT_ERR("%s:%d QV_CERT_ENCRYPTION_FAIL, insufficient buffer\n", __func__, __LINE__);
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  *cipherLength = needed;
  if (cipher == nullptr) {
    return QV_CERT_OK;
  }
  if (key == nullptr || iv == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int produced = 0;
  int last = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &produced, clear, clearLength) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + produced, &last) != 1) {
    QVCERT_ERR("%s:%d QV_CERT_ENCRYPTION_FAIL\n", __func__, __LINE__);
    return QV_CERT_ENCRYPTION_FAIL;
  }
  *cipherLength = produced + last;
  return QV_CERT_OK;
}

int decryptBuffer(const unsigned char* cipher, int cipherLength, unsigned char* clear, int* clearLength,
                  const unsigned char key[QV_CERT_KEY_SIZE], const unsigned char iv[QV_CERT_IV_SIZE]) {
  if (clearLength == nullptr) {
    QVCERT_ERR("NULL outClearLength\n");
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  if (cipherLength < 0) {
    QVCERT_ERR("%s:%d QV_CERT_INVALID_INPUT, length %d\n", __func__, __LINE__, cipherLength);
    return QV_CERT_INVALID_INPUT;
  }
  // The caller must offer room for the full cipher length, though the text is 1 to 16 bytes
  // shorter: 32 cipher bytes holding a 20-byte text need a buffer of 32, and *clearLength comes
  // back as 20. A query can give only this upper bound, since the padding is unknown before
  // decryption.
  if (*clearLength < cipherLength) {
    if (clear == nullptr) {
      *clearLength = cipherLength;
      return QV_CERT_OK;
    }
    QVCERT_ERR("%s:%d QV_CERT_DECRYPTION_FAIL ocl %d, icl %d ocb %p\n", __func__, __LINE__, *clearLength,
               cipherLength, static_cast<void*>(clear));
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  *clearLength = cipherLength;
  if (clear == nullptr) {
    return QV_CERT_OK;
  }
  if (cipher == nullptr || key == nullptr || iv == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  // Padded CBC output has at least one block and no partial ones, so other lengths are refused
  // before the cipher runs.
  if (cipherLength == 0 || cipherLength % 16 != 0) {
    QVCERT_ERR("%s:%d QV_CERT_DECRYPTION_FAIL\n", __func__, __LINE__);
    return QV_CERT_DECRYPTION_FAIL;
  }
  // The cipher may write a block more than the clear text while it holds back
  // the padding, so it works in a buffer of its own.
  std::vector<unsigned char> work(static_cast<size_t>(cipherLength) + 16);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int produced = 0;
  int last = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(ctx.get(), work.data(), &produced, cipher, cipherLength) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), work.data() + produced, &last) == 1;
  // The clear buffer is written only once the padding has been accepted. After a failure
  // *clearLength still holds the cipher length and must not be taken for a text length.
  if (ok) {
    std::memcpy(clear, work.data(), static_cast<size_t>(produced + last));
    *clearLength = produced + last;
  }
  OPENSSL_cleanse(work.data(), work.size());
  if (!ok) {
    QVCERT_ERR("%s:%d QV_CERT_DECRYPTION_FAIL\n", __func__, __LINE__);
    return QV_CERT_DECRYPTION_FAIL;
  }
  return QV_CERT_OK;
}

// The digest is made in a local buffer and copied only after its size and the room in `out` are
// checked, so a failed call leaves `out` untouched.
int hmacSha256(unsigned char* out, unsigned int outSize, const unsigned char* data, int dataLength,
               const unsigned char* key, int keyLength) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  static const unsigned char kEmpty = 0;
  if (out == nullptr || key == nullptr || dataLength < 0 || keyLength < 0 ||
      HMAC(EVP_sha256(), key, keyLength, data != nullptr ? data : &kEmpty, static_cast<size_t>(dataLength),
           md, &mdLength) == nullptr) {
    std::printf("Failed to generate HMAC\n");
    return 0;
  }
  if (mdLength != QV_CERT_HMAC_SIZE || outSize < QV_CERT_HMAC_SIZE) {
    std::printf("Invalid HASH size generated by HMAC\n");
    OPENSSL_cleanse(md, sizeof md);
    return 0;
  }
  std::memcpy(out, md, QV_CERT_HMAC_SIZE);
  OPENSSL_cleanse(md, sizeof md);
  return 1;
}

// A count of zero or less compares nothing and counts as equal, even with null pointers, so
// callers must pass the real length. CRYPTO_memcmp takes a time that does not depend on where the
// first difference lies, which matters when checking an HMAC.
int bufferEquals(const unsigned char* a, const unsigned char* b, int count) {
  if (count <= 0) {
    return 1;
  }
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  return CRYPTO_memcmp(a, b, static_cast<size_t>(count)) == 0 ? 1 : 0;
}

// Each run of CR and LF becomes a backslash and the letter n, and a run at the very start is
// dropped: A, CR, LF, B, LF gives 6 characters. No terminator is written, so a caller that wants a
// C string must add it.
int escapeCertificateText(const unsigned char* text, int textLength, char* out, int* outLength) {
  if (text == nullptr || outLength == nullptr) {
    return QV_CERT_INPUT_BUFFER_NULL;
  }
  if (textLength < 0) {
    return QV_CERT_INVALID_INPUT;
  }
  auto isBreak = [](unsigned char c) { return c == '\r' || c == '\n'; };
  int needed = 0;
  // Counts under the same conditions as the writing loop below; the two must change together, or
  // the check against *outLength no longer guards the writes.
  for (int i = 0; i < textLength; ++i) {
    if (!isBreak(text[i])) {
      ++needed;
    } else if (i > 0 && !isBreak(text[i - 1])) {
      needed += 2;
    }
  }
  if (out == nullptr) {
    *outLength = needed;
    return QV_CERT_OK;
  }
  if (*outLength < needed) {
    *outLength = needed;
    return QV_CERT_INSUFFICIENT_INPUT_BUFFER;
  }
  int n = 0;
  for (int i = 0; i < textLength; ++i) {
    if (!isBreak(text[i])) {
      out[n++] = static_cast<char>(text[i]);
    } else if (i > 0 && !isBreak(text[i - 1])) {
      out[n++] = '\\';
      out[n++] = 'n';
    }
  }
  *outLength = n;
  return QV_CERT_OK;
}

namespace qvcert {

// With padding off the output is as long as the input: a 32-byte key stays 32 bytes, where PKCS#7
// would make it 48. On failure `out` may already be partly written.
bool aesCbcRaw(bool encrypt, const unsigned char* in, int length, unsigned char* out,
               const unsigned char* key, const unsigned char* iv) {
  if (length <= 0 || length % 16 != 0) {
    return false;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int produced = 0;
  int last = 0;
  return ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_CipherUpdate(ctx.get(), out, &produced, in, length) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), out + produced, &last) == 1 && produced + last == length;
}

}  // namespace qvcert
