/*
 * Builds the camera's LE identity from two 16-byte root keys and hands it to the Bluetooth stack.
 * btle_open drives the work: it loads the keys from the bond store, or generates and saves them,
 * then renews the passkeys, derives irk, dhk and two static addresses from ir, and last makes the
 * camera pairable and registers the link callback. Because ir is stored, the derived values
 * survive a restart, while the passkeys are drawn anew at each open. The caller must fill in
 * le_callback beforehand, since btle_open only reads it. The other helpers compare identity
 * hashes, parse hex text and build the device name.
 */
#include "btleIdentity.h"

#include <cstdio>
#include <cstring>

#include "attrDb.h"
#include "bondStore.h"
#include "btstack.h"
#include "fwkAddrText.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

// A four-digit passkey, 1000 to 9999, from four random bytes read most
// significant first.
uint32_t passkey_of(const uint8_t* r) {
  // The casts come before the shifts because a byte would otherwise be promoted to signed int, and
  // a top byte of 0x80 or more would reach the sign bit.
  uint32_t v = static_cast<uint32_t>(r[0]) << 24 | static_cast<uint32_t>(r[1]) << 16 |
               static_cast<uint32_t>(r[2]) << 8 | r[3];
  // The remainder is 0 to 8999, and adding 1000 rules out leading zeros: bytes 00 00 23 27 are
  // 8999 and give 9999, while 00 00 23 28 are 9000 and give 1000.
  return v % 9000 + 1000;
}

}  // namespace

// Fills the key with two draws of eight bytes each. If the second draw fails, the first half has
// already been overwritten, so the output must not be used after an error.
int generate_encryption_key(unsigned stack_id, uint8_t out[16]) {
  if (out == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  for (int half = 0; half < 2; ++half) {
    int ret = bts_le_rand(stack_id, out + 8 * half);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s HCI_LE_Rand failed, retval:%d, status:%d\n", __func__, ret, 0);
      return FERNWICK_ERROR_KEY_GENERATION;
    }
  }
  return 0;
}

int gen_rand_static_thru_EncKey(unsigned stack_id, const uint8_t key[16], uint16_t din, uint16_t rin,
                                uint8_t addr[6]) {
  uint8_t out[16];
  int ret = bts_le_diversify(stack_id, key, din, rin, out);
  if (ret != 0)
    return ret;
  std::memcpy(addr, out, 6);
  // A static random address must have its two top bits set, and byte 5 is the most significant
  // one. For example 0x25 becomes 0xE5; the lower six bits stay as derived.
  addr[5] = static_cast<uint8_t>(0xC0 | (addr[5] & 0x3F));
  return 0;
}

int set_rand_static_thru_EncKey(unsigned stack_id, const uint8_t ir[16], uint8_t addr[6]) {
  // The pair 1, 1 differs from the pairs btle_open uses for irk, dhk and the beacon address, so
  // one root key yields separate values. A new derivation from ir needs a pair of its own.
  int ret = gen_rand_static_thru_EncKey(stack_id, ir, 1, 1, addr);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s:ERROR: gen_rand_static_thru_EncKey error:%d\n", __func__, ret);
    return ret;
  }
  ret = bts_le_set_random_address(stack_id, addr);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s:ERROR: GAP_LE_Set_Random_Address error:%d\n", __func__, ret);
    return FERNWICK_ERROR_SET_ADDRESS;
  }
  return 0;
}

int btle_update_passkeys(unsigned stack_id) {
  uint8_t r[8];
  if (bts_le_rand(stack_id, r) != 0) {
    QV_DMSG(FWK_ERR, "%s unable to generate new passkey\n", __func__);
    return FERNWICK_ERROR_KEY_GENERATION;
  }
  // One draw of eight bytes serves both passkeys, four bytes each.
  const uint32_t fixed = passkey_of(r), wifi = passkey_of(r + 4);
  adbi_set(e_adbi_fixed_passkey, fixed);
  adbi_set(e_adbi_wifi_passkey, wifi);
  // Only the fixed passkey goes to the stack; the wifi one lives in the attribute database alone.
  // Both attributes are already written if this call fails.
  int ret = bts_le_set_fixed_passkey(stack_id, fixed);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s unable to set fixed passkey: %d\n", __func__, ret);
    return FERNWICK_ERROR_COMMAND_FAILED;
  }
  // The passkeys are secrets: they are shown on the camera, never logged.
  QV_DMSG(FWK_INFO, "%s fixed passkey set, wifi passkey generated\n", __func__);
  return 0;
}

// Compares with static_addr rather than identity_hash; the two are equal once btle_open has copied
// one to the other.
int check_identity_hash(const BtleIdentity* id, const uint8_t hash[6]) {
  if (std::memcmp(id->static_addr, hash, 6) == 0) {
    QV_DMSG(FWK_INFO, "%s: This device identity hash=%s match ours.\n", __func__, addr_text(hash).s);
    return 0;
  }
  QV_DMSG(FWK_VERBOSE, "%s: This device identity hash=%s does not match ours.\n", __func__,
          addr_text(hash).s);
  return 1;
}

int convert_str_to_hex(uint8_t* dst, const char* text, int n) {
  if (dst == nullptr || text == nullptr || n < 0)
    return -1;
  int len = static_cast<int>(std::strlen(text));
  if (len < 2 * n) {
    QV_DMSG(FWK_ERR, "%s: ERROR: Input string (%s) too short. in_str_len=%d, num_chars=%d\n", __func__, text,
            len, 2 * n);
    return -1;
  }
  // Starts at the last 2n characters, so a prefix is skipped unchecked: with n = 2, "0x1aF3" has
  // length 6, reading starts at index 2 and the result is 1A F3.
  const char* p = text + len - 2 * n;
  for (int i = 0; i < 2 * n; ++i) {
    char c = p[i];
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) {
      QV_DMSG(FWK_ERR, "%s: ERROR: Invalid hex char %c\n", __func__, c);
      return -1;
    }
    // The high digit overwrites the byte and the low digit is merged in, so dst needs no clearing.
    // An invalid digit ends the loop with the earlier bytes already written.
    if (i % 2 == 0)
      dst[i / 2] = static_cast<uint8_t>(v << 4);
    else
      dst[i / 2] = static_cast<uint8_t>(dst[i / 2] | v);
  }
  return 0;
}

void btle_device_name(const char* serial, char name[11]) {
  std::memset(name, 0, 11);
  std::memcpy(name, "Zelko VEXA", 10);
  // At most 14 characters are looked at, so a longer serial contributes its 11th to 14th.
  // "ABC12345678901" gives "Zelko 8901"; a null serial or one of up to three characters keeps the
  // default name.
  size_t n = serial ? strnlen(serial, 14) : 0;
  if (n > 3)
    std::memcpy(name + 6, serial + n - 4, 4);
}

int btle_open(unsigned stack_id, const char* path, const char* serial, BtleIdentity* id) {
  if (path == nullptr || id == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  BtleServerData data;
  if (btle_server_init(path, &data) != 0) {
    QV_DMSG(FWK_ERR, "%s: failed to retrieve BTLE server data, check %s\n", __func__, path);
    return FERNWICK_ERROR_BOND_STORE;
  }
  // A val of 1 marks stored keys as usable; with another value both root keys are replaced.
  if (data.val == 1) {
    QV_DMSG(FWK_INFO, "%s: getting the ER and IR from the fernwick.json file\n", __func__);
  } else {
    QV_DMSG(FWK_INFO, "%s: BTLE server configuration data file %s has been created\n", __func__, path);
    QV_DMSG(FWK_INFO,
            "  new keys will be generated and all paired data is lost, this is only OK on first boot\n");
    if (generate_encryption_key(stack_id, data.er) != 0 || generate_encryption_key(stack_id, data.ir) != 0) {
      QV_DMSG(FWK_ERR, "%s generate_encryption_key error\n", __func__);
      return FERNWICK_ERROR_KEY_GENERATION;
    }
    // The new keys are saved before anything is derived from them, so the camera does not take on
    // an identity it could not rebuild after a restart.
    if (btle_server_skav(path, &data) != 0) {
      QV_DMSG(FWK_ERR, "%s: failed to set encryption keys and validate the BTLE server config file:d\n",
              __func__);
      return FERNWICK_ERROR_BOND_STORE;
    }
    data.val = 1;
  }
  std::memcpy(id->er, data.er, 16);
  std::memcpy(id->ir, data.ir, 16);
  id->auto_conn = data.auto_conn;
  // Clears the link state left in the attributes before the link callback is registered further
  // down, so that new events start from zero.
  for (int a : {e_adbi_connected, e_adbi_le_bonded, e_adbi_le_encrypted, e_adbi_disconn_indicated,
                e_adbi_conn_indicated, e_adbi_encrypt_indicated})
    adbi_set(a, 0);
  btle_server_dump(&data);
  int ret = btle_update_passkeys(stack_id);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s btle_update_passkeys error:%d\n", __func__, ret);
    return FERNWICK_ERROR_KEY_GENERATION;
  }
  ret = bts_le_diversify(stack_id, id->ir, 1, 0, id->irk);
  // Runs only when the first derivation succeeded, so the single check below covers both keys.
  if (ret == 0)
    ret = bts_le_diversify(stack_id, id->ir, 3, 0, id->dhk);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s GAP_LE_Diversify_Function error:%d\n", __func__, ret);
    return FERNWICK_ERROR_KEY_GENERATION;
  }
  if (set_rand_static_thru_EncKey(stack_id, id->ir, id->static_addr) != 0) {
    QV_DMSG(FWK_ERR, "%s: set_new_rand_addr error\n", __func__);
    return FERNWICK_ERROR_SET_ADDRESS;
  }
  // This address is only derived and kept in id; unlike the camera's address, it is not installed
  // in the stack here.
  gen_rand_static_thru_EncKey(stack_id, id->ir, 200, 100, id->beacon_addr);
  // The IRK is key material: the line says the lists start anew, not the key.
  QV_DMSG(FWK_INFO,
          "identity_hash_init: All lists are cleared with new IRK = ** ** ** ** ** ** ** ** ** ** ** ** ** "
          "** ** ** \n");
  // The identity hash is a plain copy of the static address, so it changes only when ir does.
  std::memcpy(id->identity_hash, id->static_addr, 6);
  const uint8_t* h = id->identity_hash;
  QV_DMSG(FWK_INFO, "init_identity_hash: Identity Hash %02x %02x %02x %02x %02x %02x.\n", h[0], h[1], h[2],
          h[3], h[4], h[5]);
  QV_DMSG(FWK_INFO, "%s: Camera rand static address:%s \n", __func__, addr_text(id->static_addr).s);
  QV_DMSG(FWK_INFO, "%s: iBeacon rand static address:%s \n", __func__, addr_text(id->beacon_addr).s);
  btle_device_name(serial, id->device_name);
  QV_DMSG(FWK_INFO, "GAP device name set to %s\n", id->device_name);
  // Pairable from the start; the LE link callback answers the requests.
  ret = bts_le_set_pairability(stack_id, 1);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "GAP_LE_Set_Pairability_Mode %d\n", ret);
    QV_DMSG(FWK_ERR, "%s: SetPairable failed with %d\n", __func__, ret);
    return FERNWICK_ERROR_ADVERTISING;
  }
  ret = bts_le_register(stack_id, id->le_callback, nullptr);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "GAP_LE_Register_Remote_Authentication %d\n", ret);
    QV_DMSG(FWK_ERR, "%s: SetPairable failed with %d\n", __func__, ret);
    return FERNWICK_ERROR_ADVERTISING;
  }
  return 0;
}
