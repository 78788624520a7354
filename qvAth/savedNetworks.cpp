/*
 * Moves saved networks between the in-memory save list, the JSON document kept by the network
 * manager and the plain-text import file, and turns a saved entry into the network the station
 * tries next. On loading, the document's IV replaces the process IV and its entries replace the
 * list; on storing, the same data goes out as hexadecimal text. An attempt joins a scan entry,
 * which knows the SSID, to a saved entry, which has only its hash and cipher. The attempt keeps a
 * pointer to that saved entry, so that a later connection or EULA outcome can confirm or remove
 * it.
 */
#include "savedNetworks.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ndChunk.h"
#include "opState.h"
#include "provisionNeeds.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvUtil.h"

namespace {

// The whole passphrase of the last attempt that save_list_make_attempt built. It can outlive that
// attempt, so save_list_attempt_passphrase compares it with the record before using it.
char g_attempt_pass[ATTEMPT_PASS_MAX + 1];

// An SSID of 32 characters, a passphrase of 63 and their two ", " separators take 99, which leaves
// 27 for the kind and the line end. fgets hands the rest of a longer line to the next pass as a
// line of its own.
constexpr int kImportLine = 127;  // 126 characters and the NUL

// Writes 2n digits and a NUL, so out needs 2n + 1 characters; the byte 0x3f becomes "3f".
void toHex(char* out, const uint8_t* bytes, int n) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  out[2 * n] = '\0';
}

// A hexadecimal digit's value; any other character counts as 0.
int hexDigit(char c) {
  int value = qvHexValue(c);
  return value < 0 ? 0 : value;
}

// Decodes the first 2n characters of text; a character that is no digit
// counts as 0. False when the text is shorter.
bool fromHex(uint8_t* out, int n, const char* text) {
  // The length is checked before anything is written, so out is untouched on failure. A longer
  // text passes and its tail is ignored: a 16-byte IV takes the first 32 characters.
  if (text == nullptr || strnlen(text, static_cast<size_t>(2 * n)) < static_cast<size_t>(2 * n)) {
    return false;
  }
  for (int i = 0; i < n; ++i) {
    int hi = hexDigit(text[2 * i]);
    int lo = hexDigit(text[2 * i + 1]);
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return true;
}

// The pointer belongs to the cJSON tree and dies with cJSON_Delete. A missing key and a value that
// is not a string both give null, which fromHex takes as a failure.
const char* stringOf(const cJSON* obj, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// cJSON copies the value, so callers may pass stack buffers that are reused for the next entry.
bool addString(cJSON* obj, const char* key, const char* value) {
  return cJSON_AddStringToObject(obj, key, value) != nullptr;
}

bool logOn(uint32_t level) {
  return qvDebugOnTopic(level, ATH_DBG_NET);
}

}  // namespace

athNet* save_list_attempt() {
  return &g_sta_net;
}

const char* save_list_attempt_passphrase() {
  // The whole passphrase belongs to the attempt built from a saved entry;
  // any other attempt has only its pass field.
  if (g_sta_net.saved != nullptr && std::strncmp(g_attempt_pass, g_sta_net.pass, QV_DIGEST_SIZE) == 0) {
    return g_attempt_pass;
  }
  return g_sta_net.pass;
}

void save_list_hash(const char* ssid, uint8_t hash[QV_DIGEST_SIZE]) {
  qv_crypto_ssid_hash(hash, QV_DIGEST_SIZE, ssid);
  if (qvDebugOnTopic(36, ATH_DBG_LIST)) {
    qvDebugPrint("CRYPTO: hash  %s-> %s\n", qvLogEscape(ssid).c_str(), qv_crypto_hash_text(hash).text);
  }
}

void save_list_encrypt(const char* ssid, const char* passphrase, uint8_t cipher[QV_CIPHER_LEN]) {
  int n = qv_crypto_encrypt(cipher, QV_CIPHER_LEN, passphrase, ssid);
  if (qvDebugOnTopic(36, ATH_DBG_LIST)) {
    qvDebugPrint("CRYPTO: encrypt %s (%zu characters)(%d)\n", qvLogEscape(ssid).c_str(),
                 std::strlen(passphrase), n);
  }
}

char* save_list_document() {
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) {
    return nullptr;
  }
  char iv[2 * QV_IV_LEN + 1];
  toHex(iv, qv_crypto_get_iv(QV_IV_LEN), QV_IV_LEN);
  bool ok = addString(root, "random", iv);
  cJSON* list = cJSON_AddArrayToObject(root, "List");
  ok = ok && list != nullptr;
  {
    // Held for the whole walk, since each step needs the entry before it to be still in the list.
    ListLock lock(list_ssid_mutex());
    int cnt = 0;
    for (const SavedEntry* s = save_list_next(nullptr); ok && s != nullptr; s = save_list_next(s)) {
      // Skipped before cnt is raised, so the written entries are numbered 1, 2, 3 without gaps.
      if (s->flags & SAVE_FLAG_UNVALIDATED) {
        continue;
      }
      cJSON* item = cJSON_CreateObject();
      ok = item != nullptr && cJSON_AddItemToArray(list, item);
      char number[16];
      std::snprintf(number, sizeof number, "%d", ++cnt);
      char hash[2 * QV_DIGEST_SIZE + 1];
      toHex(hash, s->hash, QV_DIGEST_SIZE);
      char pass[2 * QV_CIPHER_LEN + 1];
      toHex(pass, s->cipher, QV_CIPHER_LEN);
      char type[8];
      std::snprintf(type, sizeof type, "%d", s->kind);
      ok = ok && addString(item, "cnt", number) && addString(item, "ssid", hash) &&
           addString(item, "pass", pass) && addString(item, "type", type);
    }
  }
  // One failed step leaves ok false, which also ends the loop, so a partial document is never
  // printed. The text is allocated apart from the tree, which is deleted either way.
  char* text = ok ? cJSON_Print(root) : nullptr;
  cJSON_Delete(root);
  return text;
}

int save_list_store() {
  char* text = save_list_document();
  if (text == nullptr) {
    QV_DMSG(8, "SAVELIST: document not built\n");
    return -1;
  }
  int len = static_cast<int>(std::strlen(text));
  nd_send_document(text, len);
  // The text holds the ciphers; it is cleared before it goes back.
  std::memset(text, 0, static_cast<size_t>(len));
  cJSON_free(text);
  return len;
}

int save_list_load(const char* text) {
  cJSON* root = cJSON_Parse(text);
  // A parse failure gives null, which fails this test too and which cJSON_Delete accepts. The test
  // must come before save_list_clear, or bad text would cost the current list.
  if (!cJSON_IsObject(root)) {
    QV_DMSG(8, "SAVELIST: stored document is not JSON; list kept\n");
    cJSON_Delete(root);
    return -1;
  }
  ListLock lock(list_ssid_mutex());
  save_list_clear();
  uint8_t iv[QV_IV_LEN];
  if (fromHex(iv, QV_IV_LEN, stringOf(root, "random"))) {
    // The ciphers below decrypt only under the IV they were made with, so it is overwritten in
    // place. Without 32 digits the present IV stays and the entries are still loaded.
    std::memcpy(qv_crypto_get_iv(QV_IV_LEN), iv, sizeof iv);
  } else {
    QV_DMSG(8, "SAVELIST: document without a whole \"random\"\n");
  }
  int loaded = 0;
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "List");
  if (!cJSON_IsArray(list)) {
    // The loop runs zero times over null, so a document without an array empties the list and
    // returns 0.
    list = nullptr;
  }
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    uint8_t hash[QV_DIGEST_SIZE];
    uint8_t cipher[QV_CIPHER_LEN];
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(item, "type");
    int kind = 0;
    bool ok = fromHex(hash, QV_DIGEST_SIZE, stringOf(item, "ssid")) &&
              fromHex(cipher, QV_CIPHER_LEN, stringOf(item, "pass"));
    // The kind may be the string "2", as save_list_document writes it, or the number 2.
    if (cJSON_IsString(type)) {
      ok = ok && std::sscanf(type->valuestring, "%d", &kind) == 1;
    } else if (cJSON_IsNumber(type)) {
      kind = type->valueint;
    } else {
      ok = false;
    }
    if (!ok) {
      QV_DMSG(8, "SAVELIST: stored entry without ssid, pass or type skipped\n");
      continue;
    }
    unsigned flag = 0;
    const char* flagText = stringOf(item, "flag");
    // At most two digits are read, so the value fits a byte: "0x80" gives 128. A missing or
    // unreadable flag counts as 0, which is the usual case as save_list_document writes none.
    if (flagText == nullptr || std::sscanf(flagText, "0x%02x", &flag) != 1) {
      flag = 0;
    }
    const char* clear = stringOf(item, "ssid_clear");
    save_list_add_tail(hash, cipher, static_cast<uint8_t>(kind), static_cast<uint8_t>(flag),
                       clear != nullptr ? clear : "");
    ++loaded;
  }
  cJSON_Delete(root);
  return loaded;
}

int save_list_import() {
  return save_list_import_from(SAVE_IMPORT_FILE);
}

int save_list_import_from(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    return -1;
  }
  int imported = save_list_import_lines(f);
  std::fclose(f);
  // The file holds passphrases in clear: it goes once read.
  std::remove(path);
  return imported;
}

int save_list_import_lines(FILE* f) {
  int imported = 0;
  char line[kImportLine];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char ssid[SSID_FIELD] = "";
    char pass[ATTEMPT_PASS_MAX + 1] = "";
    int kind = 0;
    unsigned h[8];
    // The hash form is tried first and needs all ten conversions. An SSID that looks like
    // hexadecimal falls through: "cafe, secret12, 2" stops at the first comma with ret 1.
    int ret = std::sscanf(line, "%08x%08x%08x%08x%08x%08x%08x%08x, %63[^,], %d\n", &h[0], &h[1], &h[2], &h[3],
                          &h[4], &h[5], &h[6], &h[7], pass, &kind);
    if (ret == 10) {
      // A hash gives no SSID to encrypt the passphrase with: such lines
      // are logged and skipped.
      if (qvDebugOnTopic(32, ATH_DBG_LIST)) {
        qvDebugPrint("SAVELIST: Scan- ssid=%08x%08x%08x%08x%08x%08x%08x%08x enc=%d (skipped)\n", h[0], h[1],
                     h[2], h[3], h[4], h[5], h[6], h[7], kind);
      }
      continue;
    }
    // The first scan may have filled pass and then failed on the kind.
    pass[0] = '\0';
    ret = std::sscanf(line, "%32[^,], %63[^,], %d\n", ssid, pass, &kind);
    // %63[^,] needs at least one character, so the open network "Cafe, , 0" stops at 1. The second
    // pattern expects the empty field, and its two conversions count as a full line of 3.
    if (ret == 1) {
      pass[0] = '\0';
      ret = std::sscanf(line, "%32[^,], , %d\n", ssid, &kind) == 2 ? 3 : 1;
    }
    if (ret != 3 || ssid[0] == '\0') {
      if (qvDebugOn(8)) {
        // The line holds a passphrase: only the SSID and the sizes are shown.
        qvDebugPrint(
            "ERROR: SAVELIST-populate: ret=%d sscanf read error\nline: (%zu characters)\nssid %s, pass "
            "(%zu), %d\n",
            ret, std::strlen(line), qvLogEscape(ssid).c_str(), std::strlen(pass), kind);
      }
      continue;
    }
    uint8_t hash[QV_DIGEST_SIZE];
    uint8_t cipher[QV_CIPHER_LEN];
    save_list_hash(ssid, hash);
    save_list_encrypt(ssid, pass, cipher);
    // Flag 0 means no probation, so the next stored document includes the network.
    save_list_add_tail(hash, cipher, static_cast<uint8_t>(kind), 0, ssid);
    std::memset(pass, 0, sizeof pass);
    ++imported;
  }
  std::memset(line, 0, sizeof line);
  return imported;
}

int save_list_make_attempt(athNet* attempt, SavedEntry* saved, const NetEntry* scan) {
  char text[ATTEMPT_PASS_MAX + 1];
  // The saved entry holds no key; it comes from the scan entry's SSID. A repair changes
  // saved->cipher itself, hence the separate result 2.
  int rc = qv_crypto_decrypt(text, sizeof text, saved->cipher, QV_CIPHER_LEN, scan->ssid);
  if (rc == 0) {
    return 0;
  }
  if (qvDebugOnTopic(36, ATH_DBG_LIST)) {
    qvDebugPrint("CRYPTO: decrypt %s (%zu characters)\n", qvLogEscape(scan->ssid).c_str(), std::strlen(text));
  }
  // Built aside and assigned in one go once decryption has succeeded. Zeroing it first also pads a
  // pass shorter than 32 characters.
  athNet n = {};
  n.tag = NET_ENTRY_SIZE;
  n.enc = scan->enc;
  n.bars = scan->bars;
  std::memcpy(n.ssid, scan->ssid, sizeof n.ssid);
  std::memcpy(n.bssid, scan->bssid, sizeof n.bssid);
  n.spare = scan->spare;
  n.dbm = scan->dbm;
  n.freq = scan->freq;
  std::memcpy(n.pass, text, strnlen(text, QV_DIGEST_SIZE));
  n.saved = saved;
  *attempt = n;
  std::memcpy(g_attempt_pass, text, sizeof g_attempt_pass);
  std::memset(text, 0, sizeof text);
  return rc;
}

int save_list_validated(int op_state, athNet* attempt) {
  static const char* const kFn = "save_list_validated";
  if (attempt == nullptr) {
    if (logOn(32)) {
      qvDebugPrint("%s: !aout\n", kFn);
    }
    return 0;
  }
  SavedEntry* s = static_cast<SavedEntry*>(attempt->saved);
  if (s == nullptr) {
    return 0;
  }
  // Taken before any change: report tells whether the outcome was awaited on arrival, even after
  // the bit is cleared. A second EULA pass therefore returns 0.
  uint8_t flags = s->flags;
  bool report = (flags & SAVE_FLAG_REPORT) != 0;
  switch (op_state) {
    case OP_COMPLETE_OK:
      if (logOn(32)) {
        qvDebugPrint("%s: OP_COMPLETE_OK (flag=0x%02x)\n", kFn, flags);
      }
      // Association alone clears no flag; a network on probation still waits for the EULA outcome.
      return report ? 1 : 0;
    case OP_EULA_PASS:
      if (logOn(32)) {
        qvDebugPrint("%s: OP_EULA_PASS (flag=0x%02x)\n", kFn, flags);
      }
      if (report) {
        s->flags &= static_cast<uint8_t>(~SAVE_FLAG_REPORT);
        // An entry loaded without "ssid_clear" has no readable SSID to send.
        if (s->ssid[0] != '\0') {
          ath_needs().send_ci(CSI_WLAN_SSID, static_cast<uint32_t>(std::strlen(s->ssid)), s->ssid);
        }
        ath_report_u32(CSI_WLAN_INRANGE_ASSOC, 1);
        s->flags &= static_cast<uint8_t>(~SAVE_FLAG_UNVALIDATED);
      }
      return report ? 1 : 0;
    case OP_FAILED_ASSOC:
    case OP_BAD_PASSWORD:
      if (logOn(32)) {
        qvDebugPrint(op_state == OP_FAILED_ASSOC ? "%s: FAILED_ASSOC, OP_FAILED_ASSOC (flag=0x%02x)\n"
                                                 : "%s: FAILED_ASSOC, OP_BAD_PASSWORD (flag=0x%02x)\n",
                     kFn, flags);
      }
      s->flags &= static_cast<uint8_t>(~SAVE_FLAG_REPORT);
      // Only a network on probation is removed by a failure; an established one stays for later
      // tries. The attempt drops its pointer first, as the entry is about to go.
      if (s->flags & SAVE_FLAG_UNVALIDATED) {
        attempt->saved = nullptr;
        save_list_remove(s->hash);
      }
      return report ? 1 : 0;
    case OP_EULA_BLOCK:
      if (logOn(32)) {
        qvDebugPrint("%s: OP_EULA_BLOCK (flag=0x%02x)\n", kFn, flags);
      }
      s->flags &= static_cast<uint8_t>(~SAVE_FLAG_REPORT);
      if (s->flags & SAVE_FLAG_UNVALIDATED) {
        s->flags &= static_cast<uint8_t>(~SAVE_FLAG_UNVALIDATED);
        attempt->saved = nullptr;
        save_list_remove(s->hash);
      }
      // A block is never handed back for reporting, even when the report flag was set.
      return 0;
    default:
      return 0;
  }
}
