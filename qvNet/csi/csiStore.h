// The network manager's store of the 133 CSI keys and their subscribers.
//
// A value lives as one string item named after its key in a JSON document
// chosen by the key's storage class (csiKeys.h):
//   CSI_PERSISTENT, CSI_CRITICAL  "Persistent Camera State Integration" of the
//                                 configuration (critical keys also refresh
//                                 its safety copy)
//   CSI_DYNAMIC                   "Dynamic Camera State Integration" of the
//                                 dynamic-state file /tmp/qv_dynamic.json
//   CSI_READONLY                  "manufacture_data" of the manufacturing
//                                 data; never written here
// A key without an item reads as its default. Writing a value that differs
// from the stored text sends a "CN" notification (category 18, from
// "/to_qvnet") to every mailbox subscribed to the key. Main thread only.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "csiKeys.h"
#include "csiRedact.h"

// The subscriber mailboxes, bit i of a key's subscriber mask = row i.
constexpr int CSI_MBOXES = 15;
extern const char* const csi_mbox_names[CSI_MBOXES];
// The row whose name agrees with `name` in its first 11 characters, or -1.
int csi_mbox_index(const char* name);

// Everything the store sends leaves through this function: the whole
// message and the mailbox it goes to; 0 when it was taken. Null restores
// the mailbox send.
using CsiSendFn = int (*)(const char* mbox, const uint8_t* msg, int len);
CsiSendFn csi_set_send(CsiSendFn fn);

// Stores the value of a record of `total` bytes (value length + 5; another
// total is a programming error of the caller). Returns 0 when the value is
// stored (changed or not), -1 when it is refused: id above 132, read-only
// key, a text longer than CSI_VALUE_MAX or a byte list longer than that, or
// no document loaded. A changed value notifies the key's subscribers.
int set_csi_val(int total, const uint8_t* rec);
// The same for a value given apart.
int set_csi_key(int key, uint32_t len, const void* value);
// The stored item of a key (a string item), or null.
const cJSON* get_csi_json(int key);
// Fills rec (size bytes, at least 5) with the key's current value, stored or
// default, cut to the buffer; returns the record's length, 0 outside 0-132.
int get_csi_struct(uint8_t* rec, int size, int key);
// The "DEF (...)" line of every stored key (topic bit 12, level 32); secret
// values show as CSI_SECRET_MASK.
void dump_csi_defs();
// CSI_APP_PASSPHRASE, CSI_APP_SSID, then CSI_APP_PW_SSID "%02d-%s-%s".
void set_ap_credentials(const char* ssid, const char* passphrase);
// True when text begins with the "passphrase" of the user configuration;
// false when no passphrase is stored (an empty one would admit any text).
bool is_ap_passphrase(const char* text);
// Gives the dynamic-state file a new root with its two empty sections.
void dynamic_state_init();

// Subscriber masks.
uint32_t csi_subscribers(int key);
void csi_subscribe(int key, int mbox);
void csi_unsubscribe(int key, int mbox);
void csi_clear_subscribers();

// Builds and sends one "CN": TLV_CMD "CN", TLV_CMDARG the record, TLV_CONTEXT
// (always present, ctxlen 0 to 256 bytes), TLV_SRC "/to_qvnet", TLV_DST
// mbox. Returns 0 when sent, CSI_NOTIFY_TOO_LONG when it does not fit in one
// message (nothing sent), -1 when the mailbox is missing or refused it.
constexpr int CSI_NOTIFY_TOO_LONG = -2;
int csi_notify(int reclen, const uint8_t* rec, const char* mbox, int ctxlen, const uint8_t* ctx);
// Sends the daemon itself a "CI" for the key (category 18, from and to
// "/to_qvnet"); the router stores it on a later pass. 0 when sent.
int csi_post_self(int key, uint32_t len, const void* value);
