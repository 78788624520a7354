/*
 * Keeps the shared values in two static arrays, one of integers and one of fixed-size strings, and
 * copies them in and out under the lock of their array. adb_init has to succeed before other
 * threads call in, and adb_deinit has to wait until they have stopped, because s_init is read
 * outside the locks. adb_set_defaults goes through the ordinary setters and so needs adb_init
 * first.
 */
#include "attrDb.h"

#include <pthread.h>

#include <cstring>

#include "fwkDmsg.h"
#include "qvLog.h"

namespace {

constexpr uint32_t DEFAULT_PASSKEY = 581906;
// Access-point name shown until the network manager tells the real one.
constexpr const char* DEFAULT_SSID = "ZELKO-KQ-000000";

bool s_init = false;
pthread_rwlock_t s_ilock;
pthread_rwlock_t s_slock;
uint32_t s_int[e_adbi_invalid];
// The extra byte stays zero: adbs_set clears everything after the text, which lets adbs_cmp use
// strcmp.
char s_str[e_adbs_invalid][ADBS_MAX_LEN + 1];

}  // namespace

int adb_init() {
  if (s_init)
    return -1;
  int r = pthread_rwlock_init(&s_ilock, nullptr);
  if (r != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: pthread_rwlock_init(s_ilock) failed=%d\n", __func__, r);
    return -1;
  }
  r = pthread_rwlock_init(&s_slock, nullptr);
  if (r != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: pthread_rwlock_init(s_slock) failed=%d\n", __func__, r);
    // Undoes the first lock, so a later adb_init can start again from nothing.
    pthread_rwlock_destroy(&s_ilock);
    return -1;
  }
  std::memset(s_int, 0, sizeof s_int);
  std::memset(s_str, 0, sizeof s_str);
  s_init = true;
  return 0;
}

int adb_deinit() {
  if (!s_init)
    return -1;
  s_init = false;
  pthread_rwlock_destroy(&s_ilock);
  pthread_rwlock_destroy(&s_slock);
  return 0;
}

uint32_t adbi_get(int id) {
  if (!s_init || id < 0 || id >= e_adbi_invalid)
    return 0;
  pthread_rwlock_rdlock(&s_ilock);
  uint32_t v = s_int[id];
  pthread_rwlock_unlock(&s_ilock);
  return v;
}

void adbi_set(int id, uint32_t value) {
  if (!s_init || id < 0 || id >= e_adbi_invalid) {
    QV_DMSG(FWK_ERR, "%s: s_init=%d, attribute=%d, e_adbi_invalid=%d\n", __func__, s_init, id,
            e_adbi_invalid);
    return;
  }
  pthread_rwlock_wrlock(&s_ilock);
  s_int[id] = value;
  pthread_rwlock_unlock(&s_ilock);
}

int adbs_get(int id, char* dst, size_t size) {
  if (!s_init || id < 0 || id >= e_adbs_invalid || dst == nullptr || size == 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: s_init=%d, attribute=%d, e_adbi_invalid=%d\n", __func__, s_init, id,
            e_adbi_invalid);
    return -1;
  }
  // Bytes handled in dst, closing zero included; a destination larger than 51 bytes is left
  // untouched beyond that.
  size_t n = size < ADBS_MAX_LEN + 1 ? size : ADBS_MAX_LEN + 1;
  pthread_rwlock_rdlock(&s_slock);
  size_t len = strnlen(s_str[id], n);
  std::memcpy(dst, s_str[id], len);
  std::memset(dst + len, 0, n - len);
  pthread_rwlock_unlock(&s_slock);
  int ret = 0;
  // A non-zero last byte means the value did not fit. Reading "UNINITIALIZED" with size 5 copies
  // "UNINI", returns -2 and leaves "UNIN" once the last byte is cleared.
  if (dst[n - 1] != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR dest ends with 0x%x insdead of 0 \n", __func__,
            static_cast<uint8_t>(dst[n - 1]));
    ret = -2;
  }
  dst[n - 1] = 0;
  return ret;
}

int adbs_set(int id, const char* src, size_t len) {
  if (!s_init || id < 0 || id >= e_adbs_invalid || src == nullptr) {
    QV_DMSG(FWK_ERR, "%s: ERROR: condition s_init:%x, src:%x, attribute:%d, e_adbs_invalid:%d\n", __func__,
            s_init, src != nullptr, id, e_adbs_invalid);
    return -1;
  }
  if (len > ADBS_MAX_LEN) {
    QV_DMSG(FWK_ERR, "%s: ERROR: No enough space to store adbs attr:%d with data length:%zu adbs length:%d\n",
            __func__, id, len, ADBS_MAX_LEN);
    return -1;
  }
  pthread_rwlock_wrlock(&s_slock);
  // The source need not end in a zero within len, and an earlier zero ends the value. At the limit
  // of 50 characters one byte remains to be cleared.
  size_t n = strnlen(src, len);
  std::memcpy(s_str[id], src, n);
  std::memset(s_str[id] + n, 0, ADBS_MAX_LEN + 1 - n);
  pthread_rwlock_unlock(&s_slock);
  return 0;
}

int adbs_cmp(int id1, int id2) {
  if (!s_init || id1 < 0 || id2 < 0 || id1 >= e_adbs_invalid || id2 >= e_adbs_invalid)
    return -1;
  // One read lock spans both strings, so neither can change during the comparison.
  pthread_rwlock_rdlock(&s_slock);
  int r = std::strcmp(s_str[id1], s_str[id2]);
  pthread_rwlock_unlock(&s_slock);
  return r;
}

// Each value is set under its own lock hold, so a concurrent reader can see some defaults before
// others. Values not named here keep what they had.
void adb_set_defaults() {
  adbi_set(e_adbi_processor_on, 1);
  adbi_set(e_adbi_fixed_passkey, DEFAULT_PASSKEY);
  adbi_set(e_adbi_wifi_passkey, DEFAULT_PASSKEY);
  adbs_set(e_adbs_ssid, DEFAULT_SSID, std::strlen(DEFAULT_SSID));
  adbs_set(e_adbs_new_ssid, DEFAULT_SSID, std::strlen(DEFAULT_SSID));
  // No passphrase until the network manager tells the real one: a reader
  // gets no value rather than a factory passphrase that may not be the
  // access point's.
  adbs_set(e_adbs_password, "", 0);
  adbs_set(e_adbs_new_password, "", 0);
  adbs_set(e_adbs_firmware_version, "00.00.00.00", 11);
  adbs_set(e_adbs_model_number, "0", 1);
  adbs_set(e_adbs_http_password, "UNINITIALIZED", 13);
}
