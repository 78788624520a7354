/*
 * Makes the credentials file from the password in CSI_HTTP_PASSWORD, creating that password when
 * there is none. pla_digest_init drives the steps: read, generate and read again if needed, store,
 * hash, write. The random source and the file path are parameters, so a caller can replace both.
 * Log lines about the password carry its length at most.
 */
#include "plaDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <civetweb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plaCsi.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvUtil.h"

const char pla_password_alphabet[58] = "0123456789@_-ABCDFGHJKLMNPQRSTVWXYZabcdfghjklmnpqrstvwxyz";
static_assert(sizeof pla_password_alphabet == 58, "57 characters and the terminator");

namespace {

constexpr uint32_t kTrace = 0x1000;
// One byte more than the password needs: genPassword asks for 17 and fails on 16, though only the
// first 16 choose characters.
constexpr int kRandomBytes = PLA_PASSWORD_LEN + 1;

bool acceptable(const char* text) {
  // Looks at no more than 21 characters, so a result of 21 means too long, however long the text
  // is.
  size_t n = strnlen(text, PLA_PASSWORD_MAX + 1);
  if (n > static_cast<size_t>(PLA_PASSWORD_MAX)) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

}  // namespace

size_t pla_urandom(uint8_t* out, size_t length) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    QV_DMSG(16, "%s: Unable to open urandom.\n", "genPassword");
    return 0;
  }
  size_t got = qvReadFull(fd, out, length);
  close(fd);
  return got;
}

int genPassword(char* buffer, PlaRandomFn random) {
  uint8_t bytes[kRandomBytes] = {};
  if (random(bytes, sizeof bytes) != sizeof bytes) {
    QV_DMSG(16, "%s: Unable to read random data.\n", "genPassword");
    buffer[0] = '\0';
    return -1;
  }
  for (int i = 0; i < PLA_PASSWORD_LEN; ++i) {
    // A byte of 200 gives 200 % 57 = 29, the letter T.
    buffer[i] = pla_password_alphabet[bytes[i] % 57];
  }
  buffer[PLA_PASSWORD_LEN] = '\0';
  return 0;
}

int get_csi_password(char* buffer, size_t size) {
  std::memset(buffer, 0, size);
  uint32_t length = 0;
  int rc = pla_csi_get(CSI_HTTP_PASSWORD, static_cast<uint32_t>(size), &length, buffer);
  // A length equal to size is refused too, as it would leave no zero at the end: with a buffer of
  // 1400 bytes, 1399 is the longest value taken.
  if (rc == 0 && length >= size) {
    std::memset(buffer, 0, size);
    QV_DMSG(16, "%s: Stored password too large.\n", "get_csi_password");
    return -1;
  }
  if (rc != 0) {
    std::memset(buffer, 0, size);
    QV_DMSG(16, "%s: unable to fetch password.\n", "get_csi_password");
    return -1;
  }
  if (qvDebugOnTopic(32, kTrace)) {
    qvDebugPrint("PLA: pass=(not shown) Len=%d\n", static_cast<int>(length));
  }
  return 0;
}

int pla_ha1(const char* user, const char* realm, const char* password, char out[PLA_HA1_LEN + 1]) {
  out[0] = '\0';
  if (!acceptable(user) || !acceptable(realm) || !acceptable(password)) {
    return 1;
  }
  mg_md5(out, user, ":", realm, ":", password, nullptr);
  return 0;
}

int pla_digest_init(const char* path, PlaRandomFn random) {
  char password[PLA_PASSWORD_BUF] = {};
  // An empty stored password counts as missing: a digest over an empty
  // password would let anyone in.
  if (get_csi_password(password, sizeof password) != 0 || password[0] == '\0') {
    if (qvDebugOnTopic(32, kTrace)) {
      qvDebugPrint("CSI password not found, generating.\n");
    }
    if (genPassword(password, random) != 0) {
      return -1;
    }
    char again[PLA_PASSWORD_BUF] = {};
    if (get_csi_password(again, sizeof again) == 0 && again[0] != '\0') {
      // Someone stored one meanwhile: it is the one the server must accept.
      std::memcpy(password, again, sizeof password);
    } else if (pla_csi_set(CSI_HTTP_PASSWORD, password, PLA_PASSWORD_LEN) != 0) {
      QV_DMSG(16, "%s: unable to store the new password.\n", "pla_digest_init");
    }
    std::memset(again, 0, sizeof again);
  }
  char ha1[PLA_HA1_LEN + 1];
  // A stored password of 21 to 1399 characters is read without complaint but refused here, so the
  // existing file stays untouched.
  int rc = pla_ha1(PLA_DIGEST_USER, PLA_DIGEST_REALM, password, ha1);
  std::memset(password, 0, sizeof password);
  if (rc != 0) {
    QV_DMSG(16, "%s: ERROR htdigest creation problem\n", "pla_digest_init");
    return -1;
  }
  char line[80];
  // 9 + 1 + 10 + 1 + 32 makes 53 characters, which fits the 80 bytes, so n is the length really
  // written.
  int n = std::snprintf(line, sizeof line, "%s:%s:%s", PLA_DIGEST_USER, PLA_DIGEST_REALM, ha1);
  if (!qvWriteFileWhole(path, line, static_cast<size_t>(n), 0600)) {
    QV_DMSG(16, "%s: unable to write %s\n", "pla_digest_init", path);
    return -1;
  }
  return 0;
}
