/*
 * Answers network-management requests whose argument is a packed protobuf message. A handler
 * checks the elements it needs, unpacks the argument, works on the scan or saved list and appends
 * a packed response to the same message buffer, returning the added length so that its caller can
 * send the answer. Connecting differs: connect() sends its own answer through ath_needs().respond
 * and returns -1, because the answer has to leave before any result event. Connect and scan
 * requests must first get the protobuf transport from prov_take_transport, and the scan list is
 * walked under list_ssid_mutex().
 */
#include "provisionPb.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "generic/ResponseGeneric.pb-c.h"
#include "netLists.h"
#include "networkManagement/EnumNetworkCommand.pb-c.h"
#include "networkManagement/EnumNetworkPolicy.pb-c.h"
#include "networkManagement/EnumScanning.pb-c.h"
#include "networkManagement/RequestConnect.pb-c.h"
#include "networkManagement/RequestConnectNew.pb-c.h"
#include "networkManagement/RequestDeleteSingleAp.pb-c.h"
#include "networkManagement/RequestGetApEntries.pb-c.h"
#include "networkManagement/ResponseCapabilities.pb-c.h"
#include "networkManagement/ResponseConnect.pb-c.h"
#include "networkManagement/ResponseConnectNew.pb-c.h"
#include "networkManagement/ResponseGetApEntries.pb-c.h"
#include "networkManagement/ResponseStartScanning.pb-c.h"
#include "opState.h"
#include "provisionEvents.h"
#include "provisionNeeds.h"
#include "qvLog.h"
#include "qvTlv.h"
#include "savedNetworks.h"

namespace {

// Told to the client as timeout_seconds in a successful connect answer; no function here measures
// it.
constexpr int kTimeoutSeconds = 20;

bool logOn(uint32_t level = 32) {
  return qvDebugOnTopic(level, ATH_DBG_NET);
}

// Packs the response as TLV_RSPARG; returns the bytes appended, -1 when it
// does not fit a message.
int appendPacked(uint8_t* msg, int cap, const ProtobufCMessage* m, const char* tag = nullptr) {
  // The size is checked first because protobuf_c_message_pack writes without knowing the buffer's
  // capacity. A response of exactly QVMSG_MAX bytes is refused too.
  size_t size = protobuf_c_message_get_packed_size(m);
  if (!QV_CHECK(size < static_cast<size_t>(QVMSG_MAX))) {
    return -1;
  }
  uint8_t packed[QVMSG_MAX];
  int glen = static_cast<int>(protobuf_c_message_pack(m, packed));
  if (tag != nullptr && logOn()) {
    hexprint(tag, 0, packed, glen);
  }
  int n = sntlv_add_bin(msg, cap, TLV_RSPARG, glen, packed);
  // A result of 0 or less becomes -1, so callers can test the sign alone.
  return n > 0 ? n : -1;
}

int appendMode(uint8_t* msg, int cap, uint8_t mode) {
  return sntlv_add_bin(msg, cap, TLV_MODES, 1, &mode);
}

int answerGeneric(uint8_t* msg, int cap, EnumResultGeneric result) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = result;
  return appendPacked(msg, cap, &rsp.base);
}

// The two response types carry the same fields but are distinct messages, so with_pass must be
// that of the request being answered. An ill-formed request gets state 0 and timeout 0.
int answerConnect(uint8_t* msg, int cap, bool with_pass, EnumResultGeneric result, int pb_state,
                  int timeout) {
  if (with_pass) {
    NetworkManagement__ResponseConnectNew rsp = NETWORK_MANAGEMENT__RESPONSE_CONNECT_NEW__INIT;
    rsp.result = result;
    rsp.provisioning_state = static_cast<NetworkManagement__EnumProvisioning>(pb_state);
    rsp.timeout_seconds = timeout;
    return appendPacked(msg, cap, &rsp.base);
  }
  NetworkManagement__ResponseConnect rsp = NETWORK_MANAGEMENT__RESPONSE_CONNECT__INIT;
  rsp.result = result;
  rsp.provisioning_state = static_cast<NetworkManagement__EnumProvisioning>(pb_state);
  rsp.timeout_seconds = timeout;
  return appendPacked(msg, cap, &rsp.base);
}

// Serves both connect commands: with_pass selects the message type to unpack and to answer with,
// and both ways meet in prov_connect. The result is positive only for a request that does not
// unpack, whose answer the caller still has to send; after a full attempt it is -1.
int connect(uint8_t* msg, int len, int cap, bool with_pass) {
  const char* code = with_pass ? "CT" : "CL";
  int n = 0;
  const uint8_t* arg = prov_required_arg(msg, &n);
  bool allowed = false;
  // The tests run left to right and stop at the first failure, so a request dropped for a missing
  // element never reaches prov_take_transport.
  if (arg == nullptr || !prov_has_source(msg) || !prov_config_allowed(msg, &allowed) ||
      !prov_take_transport(PROV_PROTOBUF, msg)) {
    return -1;
  }
  // Set before the attempt starts. It is cleared below when the outcome is known at once, and
  // otherwise stays set while the result is still owed.
  prov_state().result_pending = 1;
  AthPeer from = ath_peer(msg, TLV_SRC);
  const char* ssid = nullptr;
  // A CL request carries no passphrase; the empty string gives prov_connect and the log a valid
  // pointer in that case.
  const char* pass = "";
  NetworkManagement__RequestConnect* rc = nullptr;
  NetworkManagement__RequestConnectNew* rn = nullptr;
  if (with_pass) {
    rn = network_management__request_connect_new__unpack(nullptr, static_cast<size_t>(n), arg);
    if (rn != nullptr) {
      // Both pointers lead into the unpacked message, so it may be freed only after prov_connect
      // and the log line have used them.
      ssid = rn->ssid;
      pass = rn->password;
    }
  } else {
    rc = network_management__request_connect__unpack(nullptr, static_cast<size_t>(n), arg);
    if (rc != nullptr) {
      ssid = rc->ssid;
    }
  }
  if (ssid == nullptr) {
    if (logOn(24)) {
      qvDebugPrint("/fr%-8s:%s /nw/ ERROR-invalid protobuf\n", from.text, code);
    }
    return answerConnect(msg, cap, with_pass, ENUM_RESULT_GENERIC__RESULT_ILL_FORMED, 0, 0);
  }
  // A request that is not allowed is passed on as well: prov_connect turns it into an outcome, and
  // the client reads the state from pb_state while the result field says success.
  ConnectOutcome o = prov_connect(with_pass, allowed, ssid, pass);
  if (logOn()) {
    if (with_pass) {
      qvDebugPrint("/fr%-8s:CT /nw/ protobuf Network Add. (%s)+(%zu) (%s) %s %s\n", from.text,
                   qvLogEscape(ssid).c_str(), std::strlen(pass), o.enc_text, o.text,
                   op_state_name(o.op_state));
    } else {
      qvDebugPrint("/fr%-8s:CL /nw/ protobuf Network Promote/Add. (%s) (%s) %s %s\n", from.text,
                   qvLogEscape(ssid).c_str(), o.enc_text, o.text, op_state_name(o.op_state));
    }
  }
  if (rn != nullptr) {
    // free_unpacked releases the memory without clearing it, so the passphrase is overwritten
    // first. From here on pass and ssid must not be used.
    std::memset(rn->password, 0, std::strlen(rn->password));
    network_management__request_connect_new__free_unpacked(rn, nullptr);
  }
  if (rc != nullptr) {
    network_management__request_connect__free_unpacked(rc, nullptr);
  }
  // The two elements are appended one behind the other, so the final length is the sum: 60 bytes
  // with additions of 12 and 5 are sent as 77. If either addition fails, no answer goes out.
  int a =
      answerConnect(msg, cap, with_pass, ENUM_RESULT_GENERIC__RESULT_SUCCESS, o.pb_state, kTimeoutSeconds);
  int b = appendMode(msg, cap, o.ifmode);
  if (a > 0 && b > 0) {
    ath_needs().respond(msg, len + a + b, cap);
  }
  // With the outcome already known the event follows the answer directly, and the flag is cleared
  // first. An aborted attempt sends nothing here and leaves the flag set.
  if (o.now && o.op_state != OP_ABORTED) {
    prov_state().result_pending = 0;
    PRBsendCZ_event(o.op_state);
  }
  return -1;
}

}  // namespace

int PRBgetNC(uint8_t* msg, int, int cap, int) {
  if (!prov_has_source(msg)) {
    return -1;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:PN /nw/ Network Get Capabiliteis\n", ath_peer(msg, TLV_SRC).text);
  }
  // Static and not const because the response struct holds plain pointers to the arrays. The
  // number of commands follows the array, but n_polices is a literal 1 and has to change together
  // with kPolicies.
  static NetworkManagement__EnumNetworkCommand kCommands[] = {
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__GET_CAPABILITIES,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__START_SCAN,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__GET_AP_ENTRIES,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__CONNECT,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__CONNECT_NEW,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__DELETE_SINGLE,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__DELETE_ALL,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__TAKE_OWNERSHIP,
      NETWORK_MANAGEMENT__ENUM_NETWORK_COMMAND__RELINQUISH_OWNERSHIP};
  static NetworkManagement__EnumNetworkPolicy kPolicies[] = {NETWORK_MANAGEMENT__ENUM_NETWORK_POLICY__DROP};
  NetworkManagement__ResponseCapabilities rsp = NETWORK_MANAGEMENT__RESPONSE_CAPABILITIES__INIT;
  rsp.result = ENUM_RESULT_GENERIC__RESULT_SUCCESS;
  rsp.n_commands = sizeof kCommands / sizeof kCommands[0];
  rsp.commands = kCommands;
  rsp.n_polices = 1;
  rsp.polices = kPolicies;
  return appendPacked(msg, cap, &rsp.base);
}

int PRBsetNI(uint8_t* msg, int, int cap, int) {
  if (!prov_has_source(msg) || !prov_take_transport(PROV_PROTOBUF, msg)) {
    return -1;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:PN /nw/ Network Initiate Scan Request --------------------\n",
                 ath_peer(msg, TLV_SRC).text);
  }
  // The answer only confirms the start; the networks found are fetched later, page by page,
  // through PRBgetAL.
  prov_request_scan();
  NetworkManagement__ResponseStartScanning rsp = NETWORK_MANAGEMENT__RESPONSE_START_SCANNING__INIT;
  rsp.result = ENUM_RESULT_GENERIC__RESULT_SUCCESS;
  rsp.scanning_state = NETWORK_MANAGEMENT__ENUM_SCANNING__SCANNING_STARTED;
  return appendPacked(msg, cap, &rsp.base);
}

// Returns one page of the visible scan list. The page is collected into local arrays under the
// list lock and packed after the lock is released.
int PRBgetAL(uint8_t* msg, int, int cap, int) {
  int n = 0;
  const uint8_t* arg = prov_required_arg(msg, &n);
  if (arg == nullptr || !prov_has_source(msg)) {
    return -1;
  }
  AthPeer from = ath_peer(msg, TLV_SRC);
  NetworkManagement__ResponseGetApEntries rsp = NETWORK_MANAGEMENT__RESPONSE_GET_AP_ENTRIES__INIT;
  NetworkManagement__RequestGetApEntries* req =
      network_management__request_get_ap_entries__unpack(nullptr, static_cast<size_t>(n), arg);
  // Read once, so that the identifier compared with the request is also the one reported in the
  // answer.
  uint8_t current = prov_state().current_scan_id;
  if (req == nullptr) {
    if (logOn(24)) {
      qvDebugPrint("/fr%-8s:AL /nw/ ERROR-invalid protobuf\n", from.text);
    }
    rsp.result = ENUM_RESULT_GENERIC__RESULT_ILL_FORMED;
    return appendPacked(msg, cap, &rsp.base);
  }
  // A request naming another scan is refused, so a client cannot join pages of two different scans
  // into one list.
  if (req->scan_id != current) {
    if (logOn(24)) {
      qvDebugPrint("/fr%-8s:AL /nw/ ERROR - mismatch scan_id (%d, %d)\n", from.text, req->scan_id, current);
    }
    network_management__request_get_ap_entries__free_unpacked(req, nullptr);
    rsp.result = ENUM_RESULT_GENERIC__RESULT_ARGUMENT_INVALID;
    return appendPacked(msg, cap, &rsp.base);
  }
  if (logOn(24)) {
    qvDebugPrint("/fr%-8s:al /nw/ request %d starting at %d)\n", from.text, req->max_entries,
                 req->start_index);
  }
  // Widened to 64 bits so that start + max cannot overflow. With start 14, max 16 and 20 visible
  // networks, end is 30, cut to 20, and the page holds numbers 14 to 19: six entries.
  int64_t start = req->start_index;
  int64_t max = req->max_entries > PB_MAX_ENTRIES ? PB_MAX_ENTRIES : req->max_entries;
  network_management__request_get_ap_entries__free_unpacked(req, nullptr);
  // The response only points at these arrays, so they must live until appendPacked has run.
  // protobuf-c takes a repeated message as an array of pointers, hence slots beside entries.
  NetworkManagement__ResponseGetApEntries__ScanEntry entries[PB_MAX_ENTRIES];
  NetworkManagement__ResponseGetApEntries__ScanEntry* slots[PB_MAX_ENTRIES];
  char ssids[PB_MAX_ENTRIES][SSID_FIELD];
  size_t count = 0;
  {
    // Held for the count and the walk together, so that total matches the entries visited.
    ListLock lock(list_ssid_mutex());
    int64_t total = prov_visible_count();
    int64_t end = start + max;
    if (end > total) {
      end = total;
    }
    int64_t number = 0;
    for (NetEntry* e = show_list_next(nullptr); e != nullptr && number < end; e = show_list_next(e)) {
      if (net_entry_hidden(e)) {
        continue;
      }
      // Hidden networks were skipped above, so number counts visible ones only. It also advances
      // for those before start, which keeps numbering the same from page to page.
      if (number++ < start || count >= PB_MAX_ENTRIES) {
        continue;
      }
      uint8_t flags = show_list_flags(e);
      // This writes to the shared list entry, not to a copy, and is a further reason for holding
      // the lock.
      e->enc = flags;
      NetworkManagement__ResponseGetApEntries__ScanEntry se =
          NETWORK_MANAGEMENT__RESPONSE_GET_AP_ENTRIES__SCAN_ENTRY__INIT;
      // The name is copied because packing happens after the lock is gone, when the list entry may
      // have changed.
      std::memcpy(ssids[count], e->ssid, SSID_FIELD);
      se.ssid = ssids[count];
      se.signal_strength_bars = e->bars;
      se.signal_frequency_mhz = e->freq;
      se.scan_entry_flags = flags;
      entries[count] = se;
      slots[count] = &entries[count];
      ++count;
      if (logOn()) {
        const std::string quoted = "\"" + qvLogEscape(e->ssid, strnlen(e->ssid, SSID_FIELD)) + "\"";
        qvDebugPrint(
            "ssid=%-35s, bar=%d decib=%d mhz=%7d  (Flag=0x%02x,0x%02x)Assoc=%s First=%s Config=%s Encr=%s\n",
            quoted.c_str(), e->bars, e->dbm, e->freq, e->enc, flags,
            (flags & SCAN_FLAG_ASSOCIATED) ? "Y" : "n", (flags & SCAN_FLAG_BEST_SSID) ? "Y" : "n",
            (flags & SCAN_FLAG_CONFIGURED) ? "Y" : "n", prov_enc_flag(flags));
      }
    }
  }
  rsp.result = ENUM_RESULT_GENERIC__RESULT_SUCCESS;
  rsp.scan_id = current;
  rsp.n_entries = count;
  rsp.entries = slots;
  return appendPacked(msg, cap, &rsp.base, "al-rsp ");
}

int PRBsetCL(uint8_t* msg, int len, int cap, int) {
  return connect(msg, len, cap, false);
}

int PRBsetCT(uint8_t* msg, int len, int cap, int) {
  return connect(msg, len, cap, true);
}

// Deletes one saved network by name. The mode returned by prov_delete goes back to the client
// behind the generic result.
int PRBsetCD(uint8_t* msg, int, int cap, int) {
  int n = 0;
  const uint8_t* arg = prov_required_arg(msg, &n);
  if (arg == nullptr || !prov_has_source(msg)) {
    return -1;
  }
  AthPeer from = ath_peer(msg, TLV_SRC);
  NetworkManagement__RequestDeleteSingleAp* req =
      network_management__request_delete_single_ap__unpack(nullptr, static_cast<size_t>(n), arg);
  if (req == nullptr) {
    if (logOn(24)) {
      qvDebugPrint("/fr%-8s:CD /nw/ ERROR-invalid protobuf\n", from.text);
    }
    return answerGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_ILL_FORMED);
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:CD /nw/ protobuf Network Delete. (%s)\n", from.text,
                 qvLogEscape(req->ssid).c_str());
  }
  // The name belongs to req, so the deletion comes before the free. The list is stored before
  // success is reported.
  uint8_t mode = prov_delete(req->ssid);
  network_management__request_delete_single_ap__free_unpacked(req, nullptr);
  save_list_store();
  int a = answerGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_SUCCESS);
  return a > 0 ? a + appendMode(msg, cap, mode) : -1;
}

// The request's argument is not looked at; a source element is enough. The mode is fixed, as no
// single network decides it.
int PRBsetCDall(uint8_t* msg, int, int cap, int) {
  if (!prov_has_source(msg)) {
    return -1;
  }
  save_list_clear();
  save_list_store();
  int a = answerGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_SUCCESS);
  return a > 0 ? a + appendMode(msg, cap, IFMODES_BOUNCE_IF) : -1;
}

// The argument must be present but is not unpacked, so even a malformed one is answered as not
// supported and not as ill-formed.
int PRBsetNOTSUPPORTED(uint8_t* msg, int, int cap, int) {
  int n = 0;
  if (prov_required_arg(msg, &n) == nullptr || !prov_has_source(msg)) {
    return -1;
  }
  if (logOn(24)) {
    qvDebugPrint("/fr%-8s:xx /nw/ ERROR-protobuf NOT YET SUPPORTED\n", ath_peer(msg, TLV_SRC).text);
  }
  return answerGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED);
}
