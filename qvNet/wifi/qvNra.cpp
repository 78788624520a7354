/*
 * Checks the requests for network ownership, turns the accepted ones into events for the ownership
 * state machine and appends the result to the same message. A granted QVsetNA stores and publishes
 * the owner, then returns a handle that QVsetNR must present to release the network. KQfwdCLCT
 * differs by rewriting the accepted request and passing it on instead of answering it. Of the
 * protobuf handlers, PRBsetNS releases the network, while the other two just decode the request to
 * choose between two error results.
 */
#include "qvNra.h"

#include <cstring>

#include "generic/ResponseGeneric.pb-c.h"
#include "netIo.h"
#include "networkManagement/RequestRelinquishOwnership.pb-c.h"
#include "networkManagement/RequestTakeOwnership.pb-c.h"
#include "networkManagement/ResponseTakeOwnership.pb-c.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvNraSM.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wirelessMsg.h"

namespace {

// Owner type, AP choice, time-out (2), mDNS flag.
constexpr int kNaFixed = 5;

// The argument of a request; its absence is answered like a short one.
constexpr qvTlvPolicy kArgPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}};

int reply(uint8_t* msg, int cap, const uint8_t* rsp, int n) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, n, rsp);
}

// Packed protobuf answers are a few bytes; this is ample.
constexpr size_t kPackMax = 64;

// Returns the bytes appended, or 0 without an answer if the packed result should exceed the
// buffer.
int appendGeneric(uint8_t* msg, int cap, EnumResultGeneric result) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = result;
  uint8_t out[kPackMax];
  size_t n = generic__response_generic__get_packed_size(&rsp);
  if (!QV_CHECK(n <= sizeof out)) {
    return 0;
  }
  generic__response_generic__pack(&rsp, out);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, static_cast<int>(n), out);
}

int refuse(uint8_t* msg, int cap) {
  uint8_t no = 1;
  return reply(msg, cap, &no, 1);
}

}  // namespace

int QVsetNA(uint8_t* msg, int, int cap, int) {
  if (nra_state() == NRA_CONFIGING) {
    QV_DMSG_T(32, 0x1000, "NA /nw/ ERROR: Network is being configured.  Allocation is denied. NAK.\n");
    return refuse(msg, cap);
  }
  const qvTlvRead in(msg, kArgPolicy);
  const uint8_t* arg = in[0].value;
  const int len = in[0].len;
  if (arg == nullptr || len < kNaFixed) {
    QV_DMSG(16, "NA /nw/ ERROR: request of %d bytes is shorter than its %d fields. NAK.\n", len, kNaFixed);
    return refuse(msg, cap);
  }
  char name[NRA_NAME_MAX + 1];
  int n = 0;
  // Stops at a zero, at the end of the argument or at the size limit, so the name needs no
  // terminator in the request. An argument of 8 bytes leaves at most 3 characters; one of exactly
  // 5 gives an empty name.
  for (; n < NRA_NAME_MAX && kNaFixed + n < len && arg[kNaFixed + n] != 0; ++n) {
    name[n] = static_cast<char>(arg[kNaFixed + n]);
  }
  name[n] = '\0';
  NraOwner& owner = nra_owner();
  // One owner at a time: while the network is being searched for or is
  // connected for its owner, another owner is refused and the owner keeps
  // it; the owner itself may ask again (after its own restart, say).
  uint32_t state = nra_state();
  bool held = state == NRA_SEARCHING || state == NRA_CONNECTED;
  // Type and name must both match to count as the same owner. In the states that are not held,
  // such as NRA_NOTOWNED or NRA_SRCH_FAIL, a new owner simply replaces the record.
  if (held && (owner.type != arg[0] || std::strcmp(owner.name, name) != 0)) {
    QV_DMSG_T(32, 0x1000,
              "NA /nw/ ERROR: Network is owned by %s(%d).  Allocation to %s(%d) is denied. NAK.\n",
              qvLogEscape(owner.name).c_str(), owner.type, qvLogEscape(name).c_str(), arg[0]);
    return refuse(msg, cap);
  }
  // The record is changed only after the last refusal, so a denied request leaves the present
  // owner intact.
  owner.type = arg[0];
  owner.ap = arg[1];
  // High byte first and signed: 01 2C gives 300 and FF FF gives -1. Zero or a negative value never
  // counts down, so such a search has no time limit.
  owner.timeout = static_cast<int16_t>(static_cast<uint16_t>(arg[2] << 8 | arg[3]));
  owner.mdns = arg[4];
  std::memcpy(owner.name, name, static_cast<size_t>(n) + 1);
  QV_DMSG_T(32, 0x1000, "NA /nw/ %s(%d) AP=%s,  (mdns=%d),  Timeout=%d\n", qvLogEscape(owner.name).c_str(),
            owner.type, owner.ap == 1 ? "NO_CHANGE" : "OFF", owner.mdns, owner.timeout);
  // Must precede the event, whose action copies this value into the timer.
  nra_set_reload(owner.timeout);
  nra_publish_owner();
  // AP choice 0 also asks for the access point to be switched off. When the owner asks again while
  // searching or connected, the table has no row for either event; the new record, reload value
  // and handle still count.
  nra_post_event(owner.ap != 0 ? NRA_EVT_ALLOC : NRA_EVT_ALLOC_NAP);
  // A repeated request gets a new handle as well, and the earlier one no longer releases the
  // network.
  uint8_t rsp[2] = {0, nra_next_handle()};
  return reply(msg, cap, rsp, 2);
}

int QVsetNR(uint8_t* msg, int, int cap, int) {
  QV_DMSG_T(32, 0x1000, "NR /nw/ \n");
  const qvTlvRead in(msg, kArgPolicy);
  const uint8_t* arg = in[0].value;
  // The length is tested before the byte is read, so an empty argument is refused like a wrong
  // handle.
  if (arg == nullptr || in[0].len < 1 || arg[0] != nra_handle()) {
    QV_DMSG_T(32, 0x1000, "NR /nw/ ERROR:incorrect network handle\n");
    return refuse(msg, cap);
  }
  nra_clear_owner();
  nra_post_event(NRA_EVT_RELEASE);
  uint8_t ok = 0;
  return reply(msg, cap, &ok, 1);
}

int KQfwdCLCT(uint8_t* msg, int, int cap, int) {
  uint32_t state = nra_state();
  // These are the two states with a row for NRA_EVT_CONFIG_NOW; keep this test and the table in
  // step.
  if (state != NRA_DISABLED && state != NRA_SRCH_FAIL) {
    QV_DMSG_T(
        32, 0x1000,
        "CL - ERROR- Network is already NRA allocated.  Configuration is denied while the network is in "
        "use. NAK.\n");
    return refuse(msg, cap);
  }
  // Room for the two letters of the command and the terminator.
  char cmd[3];
  net_elem_text(msg, TLV_CMD, cmd, sizeof cmd);
  nra_post_event(NRA_EVT_CONFIG_NOW);
  // Whatever is not "CT" is treated as "CL", so the router must bring no other command here.
  xev_post_event(std::strcmp(cmd, "CT") == 0 ? XEV_EVT_CT : XEV_EVT_CL);
  msg[3] = CAT_WIFI_CMD;
  // The old destination goes first, so that the one added below is not hidden behind it and can
  // use its space.
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_remove(msg, cap, TLV_DST);
  }
  uint8_t allowed = 1;
  sntlv_add_bin(msg, cap, TLV_CFG_ALLOWED, 1, &allowed);
  // A destination that no longer fits leaves the message without one; the
  // forward then drops it with its log line.
  sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoATH)), QVMBOXtoATH);
  return MSG_FORWARD;
}

int PRBsetNA(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kArgPolicy);
  const uint8_t* arg = in[0].value;
  const int len = in[0].len;
  // A missing argument gives a null request and is answered like one that cannot be decoded.
  // Neither outcome touches the owner or posts an event.
  NetworkManagement__RequestTakeOwnership* req =
      arg != nullptr
          ? network_management__request_take_ownership__unpack(nullptr, static_cast<size_t>(len), arg)
          : nullptr;
  NetworkManagement__ResponseTakeOwnership rsp = NETWORK_MANAGEMENT__RESPONSE_TAKE_OWNERSHIP__INIT;
  rsp.ownership_handle = 0;
  if (req != nullptr) {
    QV_DMSG_T(24, 0x1000, "PN ERROR-unsupported protobuf - TAKE_OWNERSHIP\n");
    rsp.result = ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED;
    // The allocator argument is null as in the unpack call, so memory is returned to the allocator
    // it came from.
    network_management__request_take_ownership__free_unpacked(req, nullptr);
  } else {
    QV_DMSG_T(24, 0x1000, "ERROR-invalid protobuf\n");
    rsp.result = ENUM_RESULT_GENERIC__RESULT_ILL_FORMED;
  }
  uint8_t out[kPackMax];
  size_t n = network_management__response_take_ownership__get_packed_size(&rsp);
  if (!QV_CHECK(n <= sizeof out)) {
    return 0;
  }
  network_management__response_take_ownership__pack(&rsp, out);
  return sntlv_add_bin(msg, cap, TLV_RSPARG, static_cast<int>(n), out);
}

// Works like PRBsetNA but answers with the generic response, as there is no handle to report.
int PRBsetNR(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kArgPolicy);
  const uint8_t* arg = in[0].value;
  const int len = in[0].len;
  NetworkManagement__RequestRelinquishOwnership* req =
      arg != nullptr
          ? network_management__request_relinquish_ownership__unpack(nullptr, static_cast<size_t>(len), arg)
          : nullptr;
  if (req != nullptr) {
    QV_DMSG_T(24, 0x1000, "PN ERROR-unsupported protobuf - RELINQUISH_OWNERSHIP\n");
    network_management__request_relinquish_ownership__free_unpacked(req, nullptr);
    return appendGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED);
  }
  QV_DMSG_T(24, 0x1000, "ERROR-invalid protobuf\n");
  return appendGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_ILL_FORMED);
}

// Reads no argument and asks for no handle. Success is answered in each state, though the table
// acts on the release only while searching, connected or after a failed search.
int PRBsetNS(uint8_t* msg, int, int cap, int) {
  nra_clear_owner();
  nra_post_event(NRA_EVT_RELEASE);
  QV_DMSG_T(32, 0x1000, "NS /nw/ Stop Network ()\n");
  return appendGeneric(msg, cap, ENUM_RESULT_GENERIC__RESULT_SUCCESS);
}
