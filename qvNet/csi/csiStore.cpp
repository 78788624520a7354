/*
 * Keeps each key's value as encoded text in a JSON section and tells subscribed mailboxes when
 * that text changes. A write goes through set_csi_val, which checks the record, picks the section
 * by storage class, stores the text and calls csi_notify for each set bit of the key's subscriber
 * mask. Reads go the other way: get_csi_json finds the item, and get_csi_struct decodes it or
 * falls back to the default. The masks and the send function are unlocked globals held in memory
 * only. The dynamic section has to exist before a dynamic key can be stored, which
 * dynamic_state_init sees to.
 */
#include "csiStore.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "jsonFile.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

// Callers pass row numbers to csi_subscribe, so moving a row redirects notices: row 3 is the ATH
// mailbox, mask 0x8. A 32-bit mask has room for 32 rows.
const char* const csi_mbox_names[CSI_MBOXES] = {
    QVMBOXtoQVNET, QVMBOXtoCAMERA, QVMBOXtoWIF,    QVMBOXtoATH,     QVMBOXtoUDP,
    QVMBOXtoBLE,   QVMBOXtoDUTY,   QVMBOXtoPLA,    QVMBOXtoQVCTLD,  QVMBOXtoNRA,
    QVMBOXtoWMS,   QVMBOXtoYVO,    QVMBOXtoBLESDK, QVMBOXtoEXAMPLE, QVMBOXtoQVHTTP,
};

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr int kTagSent = 14;
// For a ten-character name the eleventh compared character is the NUL, so "/to_qvhttp2" does not
// pass for "/to_qvhttp".
constexpr size_t kMboxCompare = 11;

uint32_t g_subscribers[CSI_KEYS] = {};
CsiSendFn g_send = nullptr;

int mailboxSend(const char* mbox, const uint8_t* msg, int len) {
  qvMboxAttr tx;
  if (qvMbox_txopen(mbox, &tx) != 0) {
    return -1;
  }
  int rc = qvMbox_send(msg, len, &tx);
  qvMbox_close(&tx);
  return rc;
}

int sendMessage(const char* mbox, const uint8_t* msg, int len) {
  return g_send != nullptr ? g_send(mbox, msg, len) : mailboxSend(mbox, msg, len);
}

// The document a key's value is read from.
const cJSON* readDocument(const CsiKeyDef& def) {
  switch (def.storage) {
    case CSI_DYNAMIC:
      return json_section(SEC_DYNAMIC_CSI);
    case CSI_PERSISTENT:
    case CSI_CRITICAL:
      return json_section(SEC_PERSISTENT_CSI);
    case CSI_READONLY:
      return json_mfg_data();
    case CSI_UNSTORED:
    case CSI_STORAGE_END:
      break;
  }
  QV_ASSERT(!"CSI_PERSISTENT == CSI_DYNAMIC");
  return nullptr;
}

const char* classTag(CsiStorage storage) {
  return storage == CSI_DYNAMIC ? "dyn" : storage == CSI_PERSISTENT ? "per" : "cri";
}

// Text of a value for a log line: secrets masked, a text (a name or an
// SSID a phone gave) escaped.
std::string logText(int key, const uint8_t* value, uint32_t len) {
  const CsiKeyDef* def = csi_key(key);
  if (def == nullptr) {
    return "";
  }
  // Tested before encoding, so the bytes of a secret never enter a string here.
  if (def->secret) {
    return CSI_SECRET_MASK;
  }
  return qvLogEscape(csi_encode(def->is_string, value, len));
}

}  // namespace

int csi_mbox_index(const char* name) {
  if (name == nullptr) {
    return -1;
  }
  for (int i = 0; i < CSI_MBOXES; ++i) {
    if (std::strncmp(name, csi_mbox_names[i], kMboxCompare) == 0) {
      return i;
    }
  }
  return -1;
}

CsiSendFn csi_set_send(CsiSendFn fn) {
  CsiSendFn old = g_send;
  g_send = fn;
  return old;
}

int set_csi_val(int total, const uint8_t* rec) {
  QV_ASSERT(rec != nullptr && total >= CSI_REC_HDR);
  uint32_t vallen = csi_rec_len(rec);
  // A record with one value byte has a total of 6. A length within 5 of 2^32 would wrap this sum
  // to 0-4, totals the assertion above already rules out.
  QV_ASSERT(static_cast<uint32_t>(total) == vallen + CSI_REC_HDR);
  int key = rec[0];
  const CsiKeyDef* def = csi_key(key);
  if (def == nullptr) {
    QV_DMSG(16, "CSI Key too large. 0x%02x > 0x%02x\n", key, CSI_KEYS);
    return -1;
  }
  const uint8_t* value = rec + CSI_REC_HDR;
  uint32_t textLen = vallen;
  // The limit counts what will be stored: a text "abc" padded with NULs to 64 bytes counts as 3,
  // while a byte list counts in full.
  if (def->is_string == CSI_STR) {
    const void* nul = std::memchr(value, 0, vallen);
    if (nul != nullptr) {
      textLen = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - value);
    }
  }
  if (textLen > CSI_VALUE_MAX) {
    QV_DMSG(16, "ERROR: CSI value too long. %s %u > %u\n", def->name, textLen, CSI_VALUE_MAX);
    return -1;
  }
  cJSON* section = nullptr;
  switch (def->storage) {
    case CSI_DYNAMIC:
      section = json_section(SEC_DYNAMIC_CSI);
      dynamic_file.flags |= JSON_SAVE_MAIN | JSON_SAVE_BACKUP;
      break;
    case CSI_PERSISTENT:
      section = json_section(SEC_PERSISTENT_CSI);
      conf_file.flags |= JSON_SAVE_MAIN | JSON_SAVE_BACKUP;
      break;
    case CSI_CRITICAL:
      section = json_section(SEC_PERSISTENT_CSI);
      conf_file.flags |= JSON_SAVE_SAFETY;
      break;
    case CSI_READONLY:
    case CSI_UNSTORED:
    case CSI_STORAGE_END:
      QV_DMSG(16, "ERROR: CSI_READONLY. %s\n", def->name);
      return -1;
  }
  if (section == nullptr) {
    QV_DMSG(16, "ERROR: no document for %s\n", def->name);
    return -1;
  }
  // Takes the full vallen because csi_encode makes its own cut at the first NUL. The bytes 1, 0,
  // 0, 0 of a numeric key become "0x01,0x00,0x00,0x00".
  std::string text = csi_encode(def->is_string, value, vallen);
  // A result other than 1 ends the call without notices, so a value reported again unchanged does
  // not reach the subscribers.
  if (json_set_string(section, def->name, text.c_str()) != 1) {
    return 0;
  }
  // The loop works on a copy, so a send function that changes subscriptions does not disturb it.
  // The results of csi_notify are dropped: the value is already stored, and one refusing mailbox
  // must not keep the others from being told.
  uint32_t mask = g_subscribers[key];
  for (int bit = 0; bit < CSI_MBOXES && mask != 0; ++bit) {
    if (mask & (1u << bit)) {
      csi_notify(total, rec, csi_mbox_names[bit], 0, nullptr);
    }
  }
  return 0;
}

int set_csi_key(int key, uint32_t len, const void* value) {
  // Comes before the cast to one byte, where 256 would turn into key 0, and before csi_key_def is
  // indexed for the message below.
  if (key < 0 || key >= CSI_KEYS) {
    QV_DMSG(16, "CSI Key too large. 0x%02x > 0x%02x\n", key, CSI_KEYS);
    return -1;
  }
  if (len > static_cast<uint32_t>(CSI_REC_MAX - CSI_REC_HDR) || (value == nullptr && len > 0)) {
    QV_DMSG(16, "ERROR: CSI value too long. %s %u\n", csi_key_def[key].name, len);
    return -1;
  }
  uint8_t rec[CSI_REC_MAX];
  csi_rec_put(rec, static_cast<uint8_t>(key), len);
  if (len > 0) {
    std::memcpy(rec + CSI_REC_HDR, value, len);
  }
  return set_csi_val(static_cast<int>(len) + CSI_REC_HDR, rec);
}

const cJSON* get_csi_json(int key) {
  const CsiKeyDef* def = csi_key(key);
  if (def == nullptr) {
    return nullptr;
  }
  const cJSON* doc = readDocument(*def);
  // cJSON_GetObjectItem ignores case, so key names must differ by more than case. The item stays
  // owned by the document.
  const cJSON* item = doc != nullptr ? cJSON_GetObjectItem(doc, def->name) : nullptr;
  return cJSON_IsString(item) && item->valuestring != nullptr ? item : nullptr;
}

int get_csi_struct(uint8_t* rec, int size, int key) {
  const CsiKeyDef* def = csi_key(key);
  if (def == nullptr || rec == nullptr || size < CSI_REC_HDR) {
    return 0;
  }
  csi_rec_put(rec, static_cast<uint8_t>(key), 0);
  const cJSON* item = get_csi_json(key);
  // A stored text comes back with a NUL, a default text without one: a stored "camera one" gives
  // 11 value bytes and a return of 16.
  int n = item != nullptr
              ? csi_decode(def->is_string, item->valuestring, rec + CSI_REC_HDR, size - CSI_REC_HDR)
              : csi_default_value(key, rec + CSI_REC_HDR, size - CSI_REC_HDR);
  csi_rec_put(rec, static_cast<uint8_t>(key), static_cast<uint32_t>(n));
  return n + CSI_REC_HDR;
}

void dump_csi_defs() {
  if (!qvDebugOnTopic(32, kTopic)) {
    return;
  }
  for (int id = 0; id < CSI_KEYS; ++id) {
    const cJSON* item = get_csi_json(id);
    if (item == nullptr) {
      continue;
    }
    const CsiKeyDef& def = csi_key_def[id];
    qvDebugPrint("DEF (%-33s, 0x%03x, %-14s, %-15s, %-7s, \"%-20s\") \\\n", def.name, id,
                 csi_storage_names[def.storage], "INIT_TO_INVALID",
                 def.is_string == CSI_STR ? "CSI_STR" : "CSI_NUM",
                 def.secret ? CSI_SECRET_MASK : qvLogEscape(item->valuestring).c_str());
  }
}

void set_ap_credentials(const char* ssid, const char* passphrase) {
  const char* s = ssid != nullptr ? ssid : "";
  const char* p = passphrase != nullptr ? passphrase : "";
  set_csi_key(CSI_APP_PASSPHRASE, static_cast<uint32_t>(std::strlen(p)), p);
  set_csi_key(CSI_APP_SSID, static_cast<uint32_t>(std::strlen(s)), s);
  // The combined key goes last, when both parts have been handed to the store. The 16 extra
  // characters hold the length digits, two dashes and the NUL: an 8-character passphrase and a
  // 6-character SSID give n = 18 and a text starting "08-".
  std::string both(std::strlen(p) + std::strlen(s) + 16, '\0');
  int n = std::snprintf(&both[0], both.size(), "%02d-%s-%s", static_cast<int>(std::strlen(p)), p, s);
  if (n > 0) {
    set_csi_key(CSI_APP_PW_SSID, static_cast<uint32_t>(n), both.data());
  }
}

bool is_ap_passphrase(const char* text) {
  const char* stored = json_get_string(json_section(SEC_USER), "passphrase");
  if (text == nullptr || stored == nullptr || *stored == '\0') {
    return false;
  }
  return std::strncmp(text, stored, std::strlen(stored)) == 0;
}

void dynamic_state_init() {
  // The root comes first because the sections are attached to it. Earlier dynamic values are gone,
  // and their keys read as defaults again.
  json_new_root(&dynamic_file);
  json_add_section(SEC_DYNAMIC_CSI);
  json_add_section(SEC_DYNAMIC_WIRELESS);
}

uint32_t csi_subscribers(int key) {
  return key >= 0 && key < CSI_KEYS ? g_subscribers[key] : 0;
}

void csi_subscribe(int key, int mbox) {
  // The range check also keeps the shift within the mask's width. Subscribing twice leaves the
  // same single bit.
  if (key >= 0 && key < CSI_KEYS && mbox >= 0 && mbox < CSI_MBOXES) {
    g_subscribers[key] |= 1u << mbox;
  }
}

void csi_unsubscribe(int key, int mbox) {
  if (key >= 0 && key < CSI_KEYS && mbox >= 0 && mbox < CSI_MBOXES) {
    g_subscribers[key] &= ~(1u << mbox);
  }
}

void csi_clear_subscribers() {
  std::memset(g_subscribers, 0, sizeof g_subscribers);
}

int csi_notify(int reclen, const uint8_t* rec, const char* mbox, int ctxlen, const uint8_t* ctx) {
  if (rec == nullptr || reclen < CSI_REC_HDR || mbox == nullptr || *mbox == '\0' || ctxlen < 0 ||
      (ctxlen > 0 && ctx == nullptr)) {
    return -1;
  }
  uint8_t msg[QVMSG_MAX];
  sntlv_msg_init(msg, QVMSG_MAX, CAT_QVNET_CMD);
  // The chain stops at the first element that does not fit, and the partly built message is
  // dropped. All reclen bytes go in, whatever length the record itself states.
  bool ok = sntlv_add_bin(msg, QVMSG_MAX, TLV_CMD, 2, "CN") > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_CMDARG, reclen, rec) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_CONTEXT, ctxlen, ctx) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoQVNET)),
                          QVMBOXtoQVNET) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_DST, static_cast<int>(strnlen(mbox, 64)), mbox) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_EE, 0, nullptr) > 0;
  const CsiKeyDef* def = csi_key(rec[0]);
  if (!ok) {
    QV_DMSG(16, "ERROR: CN %s for %s does not fit a message\n", def != nullptr ? def->name : "?", mbox);
    return CSI_NOTIFY_TOO_LONG;
  }
  if (def != nullptr && qvDebugOnTopic(32, kTopic)) {
    uint32_t n = csi_rec_len(rec);
    // Keeps the log text inside the record: with reclen 9 and a stated length of 9, n becomes 4.
    if (n > static_cast<uint32_t>(reclen - CSI_REC_HDR)) {
      n = static_cast<uint32_t>(reclen - CSI_REC_HDR);
    }
    qvDebugTag(mbox, "CN CSI Notify(%s)-%s(0x%02x) <- \"%s\"\n", classTag(def->storage), def->name, rec[0],
               logText(rec[0], rec + CSI_REC_HDR, n).c_str());
  }
  int len = sntlv_msg_len(msg, QVMSG_MAX);
  if (qvDebugDumpOn(kTagSent)) {
    csi_hexprint(s_dmsgstr[kTagSent], 0, msg, len);
  }
  // Folds every sender error to -1, so that a caller can tell a refusal from CSI_NOTIFY_TOO_LONG.
  return sendMessage(mbox, msg, len) == 0 ? 0 : -1;
}

int csi_post_self(int key, uint32_t len, const void* value) {
  // Checks only that the id fits its one byte; an id from 133 to 255 is posted and refused when
  // the message is handled.
  if (key < 0 || key > 0xff || len > CSI_VALUE_MAX || (value == nullptr && len > 0)) {
    return -1;
  }
  uint8_t rec[CSI_REC_HDR + CSI_VALUE_MAX];
  csi_rec_put(rec, static_cast<uint8_t>(key), len);
  if (len > 0) {
    std::memcpy(rec + CSI_REC_HDR, value, len);
  }
  uint8_t msg[QVMSG_MAX];
  sntlv_msg_init(msg, QVMSG_MAX, CAT_QVNET_CMD);
  int n = static_cast<int>(std::strlen(QVMBOXtoQVNET));
  bool ok = sntlv_add_bin(msg, QVMSG_MAX, TLV_CMD, 2, "CI") > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_CMDARG, static_cast<int>(len) + CSI_REC_HDR, rec) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_SRC, n, QVMBOXtoQVNET) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_DST, n, QVMBOXtoQVNET) > 0 &&
            sntlv_add_bin(msg, QVMSG_MAX, TLV_EE, 0, nullptr) > 0;
  if (!ok) {
    return -1;
  }
  return sendMessage(QVMBOXtoQVNET, msg, sntlv_msg_len(msg, QVMSG_MAX)) == 0 ? 0 : -1;
}
