/*
 * Answers provisioning requests whose arguments are fixed byte layouts. The scan, list and delete
 * handlers append their answer to the request's buffer and return the added length, while
 * connect() sends the answer itself, then a result event if the outcome is already known, and
 * returns -1. Saved-list changes and connection attempts go through the prov_ and save_list_
 * functions, and the scan list is read under its mutex. Connect and scan requests must get the TLV
 * transport before they act.
 */
#include "provisionTlv.h"

#include <cstring>

#include "netLists.h"
#include "opState.h"
#include "provisionEvents.h"
#include "provisionNeeds.h"
#include "qvLog.h"
#include "qvTlv.h"
#include "savedNetworks.h"

namespace {

constexpr int kConnectArg = 1 + NET_ENTRY_SIZE;
constexpr int kAlRoom = 1496;  // room for the answer element in a message
// Smallest remainder of the budget in which another entry is begun. It must not fall below
// NET_ENTRY_SIZE (96), or an entry could run past the budget.
constexpr int kAlMinLeft = 100;

bool logOn(uint32_t level = 32) {
  return qvDebugOnTopic(level, ATH_DBG_NET);
}

// The status byte is zero whatever happened; the mode is the only part of this answer that varies.
int answerWithMode(uint8_t* msg, int cap, uint8_t mode) {
  uint8_t zero = 0;
  int a = sntlv_add_bin(msg, cap, TLV_RSPARG, 1, &zero);
  int b = sntlv_add_bin(msg, cap, TLV_MODES, 1, &mode);
  return a + b;
}

int connect(uint8_t* msg, int len, int cap, bool with_pass) {
  const char* code = with_pass ? "CT" : "CL";
  int n = 0;
  const uint8_t* arg = prov_required_arg(msg, &n);
  bool allowed = false;
  if (arg == nullptr || !prov_has_source(msg) || !prov_config_allowed(msg, &allowed)) {
    return -1;
  }
  AthPeer from = ath_peer(msg, TLV_SRC);
  // The length has to match exactly, since net_entry_unpack is given no length. The check comes
  // before prov_take_transport and result_pending, so a dropped request changes neither.
  if (n != kConnectArg) {
    QV_DMSG(8, "/fr%-8s:%s argument of %d bytes dropped\n", from.text, code, n);
    return -1;
  }
  if (!prov_take_transport(PROV_TLV, msg)) {
    return -1;
  }
  prov_state().result_pending = 1;
  NetEntry entry;
  // The entry starts at the second byte; the first one is not read here.
  net_entry_unpack(arg + 1, &entry);
  char pass[SSID_FIELD];
  net_entry_passphrase(&entry, pass);
  if (!allowed && logOn()) {
    qvDebugPrint(
        "/fr%-8s:%s - ERROR- Network is already NRA allocated.  Configuration is denied while the network "
        "is in use. NAK.\n",
        from.text, code);
  }
  // Called even when the request is not allowed, so that the refusal becomes an outcome like the
  // others and the client still gets its answer.
  ConnectOutcome o = prov_connect(with_pass, allowed, entry.ssid, pass);
  std::memset(pass, 0, sizeof pass);
  if (logOn()) {
    if (with_pass) {
      // The passphrase is not shown, only its length.
      qvDebugPrint("/fr%-8s:CT /nw/ Network Add. (%s)+(%zu) (%s) %s %s\n", from.text,
                   qvLogEscape(entry.ssid).c_str(), strnlen(entry.pass, QV_DIGEST_SIZE), o.enc_text, o.text,
                   op_state_name(o.op_state));
    } else {
      qvDebugPrint("/fr%-8s:CL /nw/ Network Promote/Add. (%s) (%s) %s %s\n", from.text,
                   qvLogEscape(entry.ssid).c_str(), o.enc_text, o.text, op_state_name(o.op_state));
    }
  }
  int added = answerWithMode(msg, cap, o.ifmode);
  // The answer goes out before the event, so the client sees its request accepted before it learns
  // the result.
  ath_needs().respond(msg, len + added, cap);
  if (o.now) {
    ATsendCZ_event(o.op_state, &entry);
  }
  // Cleared only now because the event above is still given the whole entry.
  std::memset(entry.pass, 0, sizeof entry.pass);
  return -1;
}

}  // namespace

int TLCsetNI(uint8_t* msg, int, int cap, int) {
  if (!prov_has_source(msg) || !prov_take_transport(PROV_TLV, msg)) {
    return -1;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:NI /nw/ Network Initiate Scan Request --------------------\n",
                 ath_peer(msg, TLV_SRC).text);
  }
  uint8_t id = prov_request_scan();
  uint8_t rsp[2] = {0, id};
  return sntlv_add_bin(msg, cap, TLV_RSPARG, sizeof rsp, rsp);
}

// Builds one page: a header of 5 bytes, or 6 with the scan identifier, then packed entries. The
// header is sent even when no entry fits or is wanted.
int TLCgetAL(uint8_t* msg, int, int cap, int) {
  int n = 0;
  const uint8_t* arg = prov_required_arg(msg, &n);
  if (arg == nullptr || !prov_has_source(msg)) {
    return -1;
  }
  // Fields a short argument lacks count as absent: nothing wanted.
  int first = n >= 1 ? arg[0] : 0;
  int wanted = n >= 2 ? arg[1] : 0;
  // High byte first: 0x01 and 0x2c ask for 300 bytes. The header counts against this budget, so
  // used goes 5, 101, 197, 293; the 7 bytes then left are under kAlMinLeft, and the page holds
  // three entries.
  int requested = n >= 4 ? (arg[2] << 8 | arg[3]) : 0;
  // What the request already occupies is taken off, because the answer is appended to the same
  // message.
  int room = kAlRoom - sntlv_msg_len(msg, cap);
  int budget = room < requested ? room : requested;
  if (budget < 0) {
    budget = 0;
  }
  bool withId = n >= 5 && arg[4] != 0;
  int hdr = withId ? 6 : 5;
  ProvisionState& ps = prov_state();
  if (logOn()) {
    qvDebugPrint("/fr%-8s:al /nw/ get Scan List: send:%d starting at:%d out of:%d (%d) (id=%d)\n",
                 ath_peer(msg, TLV_SRC).text, wanted, first, show_list_count(), budget, ps.current_scan_id);
  }
  uint8_t out[QVMSG_MAX] = {};
  out[2] = NET_ENTRY_SIZE;
  if (withId) {
    out[5] = ps.current_scan_id;
  }
  int used = hdr;
  int numbered = 0;
  // 255 stays in the answer when no visible network has a number of at least first.
  int firstIndex = 255;
  int appended = 0;
  {
    ListLock lock(list_ssid_mutex());
    for (NetEntry* e = show_list_next(nullptr); e != nullptr; e = show_list_next(e)) {
      if (net_entry_hidden(e)) {
        continue;
      }
      int number = numbered++;
      if (number < first) {
        continue;
      }
      if (firstIndex == 255) {
        firstIndex = number;
      }
      // The walk goes on when the page is full, because numbered must end as the count of all
      // visible networks, not just those sent.
      if (appended >= wanted || budget - used < kAlMinLeft) {
        continue;
      }
      uint8_t flags = show_list_flags(e);
      // The fresh flags are stored in the entry before packing, as net_entry_pack is given nothing
      // but the entry. The lock covers this write.
      e->enc = flags;
      net_entry_pack(e, out + used);
      used += NET_ENTRY_SIZE;
      ++appended;
      if (logOn()) {
        const std::string quoted = "\"" + qvLogEscape(e->ssid) + "\"";
        qvDebugPrint(
            "SSID=%-35s, bar=%d decib=%d mhz=%7d (Flag=0x%02x) Assoc=%s First=%s Config=%s Encr=%s\n",
            quoted.c_str(), e->bars, e->dbm, e->freq, flags, (flags & SCAN_FLAG_ASSOCIATED) ? "Y" : "n",
            (flags & SCAN_FLAG_BEST_SSID) ? "Y" : "n", (flags & SCAN_FLAG_CONFIGURED) ? "Y" : "n",
            prov_enc_flag(flags));
      }
    }
  }
  out[1] = static_cast<uint8_t>(numbered);
  out[3] = static_cast<uint8_t>(firstIndex);
  out[4] = static_cast<uint8_t>(appended);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, used, out);
}

int TLCsetCL(uint8_t* msg, int len, int cap, int) {
  return connect(msg, len, cap, false);
}

int TLCsetCT(uint8_t* msg, int len, int cap, int) {
  return connect(msg, len, cap, true);
}

// A nonzero first byte deletes all networks, even if an entry follows. Otherwise a complete entry
// is needed, and a shorter argument deletes nothing yet is answered the same way, with IFMODES_NC.
int TLCsetCD(uint8_t* msg, int, int cap, int) {
  int n = 0;
  const uint8_t* arg = prov_required_arg(msg, &n);
  if (arg == nullptr || !prov_has_source(msg)) {
    return -1;
  }
  AthPeer from = ath_peer(msg, TLV_SRC);
  uint8_t mode = IFMODES_NC;
  if (n >= 1 && arg[0] != 0) {
    if (logOn()) {
      qvDebugPrint("/fr%-8s:CD /nw/ Network Delete. (all)\n", from.text);
    }
    save_list_clear();
  } else if (n >= kConnectArg) {
    NetEntry entry;
    net_entry_unpack(arg + 1, &entry);
    // Deletion goes by name only, so the passphrase that came along is wiped at once.
    std::memset(entry.pass, 0, sizeof entry.pass);
    if (logOn()) {
      qvDebugPrint("/fr%-8s:CD /nw/ Network Delete. (%s)\n", from.text, qvLogEscape(entry.ssid).c_str());
    }
    mode = prov_delete(entry.ssid);
  } else {
    QV_DMSG(16, "/fr%-8s:CD without a network: nothing deleted\n", from.text);
  }
  save_list_store();
  return answerWithMode(msg, cap, mode);
}
