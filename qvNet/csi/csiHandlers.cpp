/*
 * Answers the CSI commands by turning message elements into store calls. Each handler reads its
 * elements through a shared policy, checks ranges and access, calls the store, and then appends a
 * status byte or returns MSG_DROP. Paced delivery spans two handlers: the subscribe handler sends
 * the first notice with the list of keys, and the answer handler sends the next one from the list
 * that comes back. That progress lives in the message context, and nothing is kept here between
 * calls.
 */
#include "csiHandlers.h"

#include <cstdio>
#include <cstring>

#include "csiAccess.h"
#include "csiStore.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr int kNameMax = 64;
constexpr int kCrKeysMax = 256;

int reply(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, 1, &status);
}

// The elements the handlers read; the source's mailbox name is cut at its
// first NUL and to kNameMax - 1 characters.
enum Row { kArg, kSrc, kCon, kRows };
constexpr qvTlvPolicy kPolicy[kRows] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "arg != nullptr"},
                                        {TLV_SRC, 0, TLV_NAME_MAX, "src != nullptr"},
                                        {TLV_CONTEXT, 0, TLV_VALUE_MAX}};

// "/fr%-8s" shows the source without its "/to".
const char* peer(const char* name) {
  // A name of three characters or fewer is shown whole, so the step of 3 stays inside the string.
  return std::strlen(name) > 3 ? name + 3 : name;
}

}  // namespace

int KQsetCI(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  int total = in[kArg].len;
  if (total < CSI_REC_HDR) {
    QV_DMSG(16, "CI ERROR: %d byte record refused\n", total);
    return reply(msg, cap, 1);
  }
  // A record whose length field disagrees is mended in place.
  uint8_t* rec = sntlv_slot_in(msg, in[kArg]);
  // For an argument of 9 bytes the value must be 4 long, since the header takes 5. The argument's
  // real size wins over the length written in the record.
  uint32_t should = static_cast<uint32_t>(total - CSI_REC_HDR);
  if (csi_rec_len(rec) != should) {
    QV_DMSG_ERR("CI ERROR: Incorrect CSI length.");
    csi_hexprint("ERROR", 0, msg, sntlv_msg_len(msg, cap));
    QV_DMSG_T(32, kTopic, "-should be 0x%02x\n", should);
    csi_rec_put(rec, rec[0], should);
  }
  char source[kNameMax];
  sntlv_slot_text(in[kSrc], source, sizeof source);
  // The check stands before set_csi_val, so a refused write does not reach the store. Mending the
  // length has kept the key byte as it was.
  if (!csi_write_allowed(rec[0], source)) {
    QV_DMSG(16, "/fr%-8s:CI ERROR-key 0x%02x is not written for %s: refused\n", peer(source), rec[0], source);
    return reply(msg, cap, 1);
  }
  return reply(msg, cap, set_csi_val(total, rec) == 0 ? 0 : 1);
}

int KQgetCI(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  // Without a key the request is refused; without a source the reader is
  // nobody in particular.
  const qvTlvRead in(msg, kPolicy);
  if (in[kArg].value == nullptr || in[kArg].len < 1) {
    return reply(msg, cap, 1);
  }
  int id = in[kArg].value[0];
  char source[kNameMax];
  sntlv_slot_text(in[kSrc], source, sizeof source);
  // Ids past the table skip this check because they have no value; they get their own answers
  // below.
  if (id < CSI_KEYS && !csi_read_allowed(id, source)) {
    QV_DMSG(16, "/fr%-8s:ci ERROR-key 0x%02x holds a secret and is not read for %s: refused\n", peer(source),
            id, source);
    return reply(msg, cap, 1);
  }
  if (id == 255) {
    dump_csi_defs();
    return reply(msg, cap, 1);
  }
  if (id >= CSI_KEYS) {
    QV_DMSG(16, "CSI Key too large: 0x%02x > 0x%02x\n", id, CSI_KEYS);
    return reply(msg, cap, 0);
  }
  // The status byte and the record go out as one element, so the record is fetched one byte into
  // the buffer.
  uint8_t answer[1 + CSI_REC_MAX];
  answer[0] = 0;
  int n = get_csi_struct(answer + 1, CSI_REC_MAX, id);
  // A result of 0 means nothing was appended, which leaves room to try the one-byte error status
  // instead.
  int added = sntlv_add_bin(msg, cap, TLV_RSPARG, 1 + n, answer);
  if (added == 0) {
    QV_DMSG(16, "ci ERROR: value of 0x%02x does not fit the answer\n", id);
    return reply(msg, cap, 1);
  }
  return added;
}

int KQsetCR(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  char source[kNameMax];
  sntlv_slot_text(in[kSrc], source, sizeof source);
  int total = in[kArg].len;
  const uint8_t* bytes = in[kArg].value;
  if (qvDebugOnTopic(0, kTopic)) {
    // Room for the op and 256 keys at two digits each, plus the NUL: 2 * 257 + 1 = 515 characters.
    // Longer arguments are shown cut.
    char hex[2 * (kCrKeysMax + 1) + 1] = "";
    int shown = total < kCrKeysMax + 1 ? total : kCrKeysMax + 1;
    for (int i = 0; i < shown; ++i) {
      std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    }
    qvDebugPrint("/fr%-8s:CR%%%s\n", peer(source), hex);
  }
  if (total < 2) {
    return reply(msg, cap, 1);
  }
  int mbox = csi_mbox_index(source);
  if (mbox < 0) {
    QV_DMSG_T(32, kTopic, "/fr%-8s:CR ERROR-CSI Registration failed for unknown mbox:%s\n", peer(source),
              source);
    return reply(msg, cap, 1);
  }
  uint8_t op = bytes[0];
  // The op byte is not a key, hence total - 1; keys beyond the array's size are ignored.
  int count = total - 1 < kCrKeysMax ? total - 1 : kCrKeysMax;
  uint8_t keys[kCrKeysMax];
  int valid = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t key = bytes[1 + i];
    if (key >= CSI_KEYS) {
      QV_DMSG(16, "CSI Key too large: 0x%02x > 0x%02x\n", key, CSI_KEYS);
      continue;
    }
    // Unsubscribing needs no permission. A refused key is left out alone, so the rest of the
    // request still takes effect and the answer is still status 0.
    if (op != 0 && !csi_subscribe_allowed(key, source)) {
      QV_DMSG(16, "/fr%-8s:CR ERROR-key 0x%02x holds a secret and is not sent to %s: skipped\n", peer(source),
              key, source);
      continue;
    }
    keys[valid++] = key;
  }
  const char* to = csi_mbox_names[mbox];
  uint8_t rec[CSI_REC_MAX];
  if (op == 0) {
    for (int i = 0; i < valid; ++i) {
      csi_unsubscribe(keys[i], mbox);
    }
  } else if (op == 2) {
    // All keys are subscribed before the first notice goes out, because this mode sends at most
    // one notice that fits and leaves the others to INrspCN.
    for (int i = 0; i < valid; ++i) {
      csi_subscribe(keys[i], mbox);
    }
    // The list goes out as the context, the first key included; a key whose
    // notice does not fit one message is passed over.
    for (int i = 0; i < valid; ++i) {
      // With keys 4, 9 and 20, the first notice carries the value of 4 and the context {4, 9, 20}.
      // If 4 is too long, 9 is tried with {9, 20}. Any other result ends the loop.
      int n = get_csi_struct(rec, sizeof rec, keys[i]);
      if (csi_notify(n, rec, to, valid - i, keys + i) != CSI_NOTIFY_TOO_LONG) {
        break;
      }
    }
  } else {
    for (int i = 0; i < valid; ++i) {
      csi_subscribe(keys[i], mbox);
      int n = get_csi_struct(rec, sizeof rec, keys[i]);
      csi_notify(n, rec, to, 0, nullptr);
    }
  }
  return reply(msg, cap, 0);
}

int INrspCN(uint8_t* msg, int /*len*/, int /*cap*/, int /*row*/) {
  // An answer without its key list or source is dropped quietly.
  const qvTlvRead in(msg, kPolicy);
  if (in[kCon].value == nullptr || in[kSrc].value == nullptr) {
    return MSG_DROP;
  }
  int n = in[kCon].len;
  if (n < 2) {
    return MSG_DROP;
  }
  char source[kNameMax];
  sntlv_slot_text(in[kSrc], source, sizeof source);
  int mbox = csi_mbox_index(source);
  if (mbox < 0) {
    QV_DMSG(16, "CN ERROR: answer from unknown mbox:%s dropped\n", source);
    return MSG_DROP;
  }
  const uint8_t* keys = in[kCon].value;
  uint8_t rec[CSI_REC_MAX];
  // Entry 0 is the key just answered, so the search starts at 1. An answer with {4, 9, 20} sends 9
  // with {9, 20}; its answer sends 20 with {20}, and the answer to that ends the chain at the
  // length check above.
  for (int i = 1; i < n; ++i) {
    if (keys[i] >= CSI_KEYS) {
      QV_DMSG(16, "CSI Key too large: 0x%02x > 0x%02x\n", keys[i], CSI_KEYS);
      continue;
    }
    // The list comes back from the subscriber: a secret it may not see is
    // passed over as at "CR".
    if (!csi_subscribe_allowed(keys[i], source)) {
      QV_DMSG(16, "CN ERROR-key 0x%02x holds a secret and is not sent to %s: skipped\n", keys[i], source);
      continue;
    }
    int len = get_csi_struct(rec, sizeof rec, keys[i]);
    if (csi_notify(len, rec, csi_mbox_names[mbox], n - i, keys + i) != CSI_NOTIFY_TOO_LONG) {
      break;
    }
  }
  return MSG_DROP;
}
