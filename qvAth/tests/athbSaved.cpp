/*
 * Hashes the name and encrypts the passphrase, adds both to the save list and looks the entry up
 * by its hash.
 */
#include "athbFakes.h"
#include "netLists.h"
#include "savedNetworks.h"

SavedEntry* ath_fake_save(const std::string& ssid, const std::string& pass, uint8_t kind, uint8_t flags) {
  uint8_t hash[QV_DIGEST_SIZE];
  uint8_t cipher[QV_CIPHER_LEN];
  save_list_hash(ssid.c_str(), hash);
  save_list_encrypt(ssid.c_str(), pass.c_str(), cipher);
  save_list_add_tail(hash, cipher, kind, flags, ssid.c_str());
  return save_list_find(hash);
}
