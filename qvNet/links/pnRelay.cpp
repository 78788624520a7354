/*
 * Passes "PN" messages between the phone's side and the Wi-Fi manager, and acts on the few that
 * concern this daemon. PRBsetPN splits them by category into phoneCommand, which answers the
 * ownership commands through their own handlers and readdresses the rest, and notification, which
 * feeds provisioning results to the configuration machine. PRBrspPN takes the answers coming back
 * and turns a restart request into events for the network state machine. The two context bytes
 * {feature, command} steer all three paths, and messages are edited in place before they are
 * forwarded.
 */
#include "pnRelay.h"

#include <cstdio>
#include <cstring>

#include "csiStore.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "networkManagement/EnumNetworkCommand.pb-c.h"
#include "qvLog.h"
#include "qvNra.h"
#include "qvNraSM.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "qvXevSM.h"
#include "wifiLink.h"
#include "wifiMsg.h"
#include "wifman.h"

namespace {

constexpr uint8_t kTakeOwnership = 8;
constexpr uint8_t kRelinquishOwnership = 9;
constexpr uint8_t kStopNetworkFeatures = 10;
constexpr uint8_t kConnect = 4;
constexpr uint8_t kConnectNew = 5;
constexpr uint8_t kNotifProvisionState = 12;
// Scratch size of the packed answers.
constexpr int kPackMax = QVMSG_MAX;

struct Context {
  uint8_t feature;
  uint8_t command;
};

// A command of the phone or a notification of the Wi-Fi manager, in the
// order the elements are required.
enum { kArg, kSrc, kCon, kRar, kSetSlots };
// Row order must match the enum above, as the slots are picked by number. TLV_RSPARG is demanded
// by notification alone, because a phone's command comes without one.
constexpr qvTlvPolicy kSetPolicy[kSetSlots] = {
    {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
    {TLV_CONTEXT, 0, TLV_VALUE_MAX, "tlvcon != NULL"},
    {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrar != NULL"},
};
// The Wi-Fi manager's answer on its way to the phone.
enum { kRspArg, kRsp, kRspDst, kRspCon, kRspModes, kRspSlots };
constexpr qvTlvPolicy kRspPolicy[kRspSlots] = {
    {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrsp != NULL"},
    {TLV_DST, 0, TLV_NAME_MAX, "tlvdst != NULL"},
    {TLV_CONTEXT, 0, TLV_VALUE_MAX, "tlvcon != NULL"},
    {TLV_MODES, 0, TLV_VALUE_MAX},
};

// The phone's request as its dump shows it: the password of a CONNECT_NEW
// overwritten, and bytes that are not the command's own request (a
// CONNECT_NEW's sent as another command, or under a command that reads
// none) overwritten whole.
void dumpRequest(const char* label, const Context& c, const uint8_t* data, int len) {
  // The masking works on a copy, because the original bytes still have to reach the Wi-Fi manager
  // with the password intact.
  uint8_t copy[QVMSG_MAX];
  const int n = len < QVMSG_MAX ? len : QVMSG_MAX;
  std::memcpy(copy, data, static_cast<size_t>(n));
  qvMaskPbRequest(c.feature, c.command, copy, n);
  hexprint(label, 0, copy, n);
}

int appendDst(uint8_t* msg, int cap) {
  return sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoATH)), QVMBOXtoATH);
}

// A phone's command: answered here (ownership) or handed to the Wi-Fi
// manager in the same category.
int phoneCommand(uint8_t* msg, int len, int cap, int row, const qvTlvSlot& arg, uint8_t* ctx,
                 const MboxName& src) {
  const int argLen = arg.len;
  // Copied by value before ctx[1] is overwritten below, so the later tests still see the request's
  // number, 8 and not 0x88.
  Context c = {ctx[0], ctx[1]};
  if (wifi_trace()) {
    // The printed length counts the feature and command bytes too: an argument of 5 bytes shows as
    // 07.
    qvDebugPrint("/fr%-8s:PN cmd: %02x,%02x,%02x, (%s)\n", src.peer(), argLen + 2, c.feature, c.command,
                 pn_command_name(c.command));
    if (argLen > 0) {
      char label[sizeof src.text + 16];
      std::snprintf(label, sizeof label, "/fr%-8s:PN cmd: ", src.peer());
      dumpRequest(label, c, arg.value, argLen);
    }
  }
  if (c.command == kTakeOwnership || c.command == kRelinquishOwnership || c.command == kStopNetworkFeatures) {
    // ctx points into the message, so this turns its context into that of the response before the
    // ownership handler runs: command 9 becomes 0x89.
    ctx[1] = static_cast<uint8_t>(c.command | PB_RESPONSE_BIT);
    if (c.command == kTakeOwnership) {
      return PRBsetNA(msg, len, cap, row);
    }
    return c.command == kRelinquishOwnership ? PRBsetNR(msg, len, cap, row) : PRBsetNS(msg, len, cap, row);
  }
  // The destination the command arrived with is taken out before the Wi-Fi manager's is appended;
  // otherwise the message would carry two TLV_DST elements.
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_remove(msg, cap, TLV_DST);
  }
  if (c.command == kConnect || c.command == kConnectNew) {
    xev_post_event(c.command == kConnect ? XEV_EVT_CL : XEV_EVT_CT);
    nra_post_event(NRA_EVT_CONFIG_NOW);
    uint32_t state = nra_state();
    // The element is sent with either value: 1 in the states NRA_DISABLED and NRA_SRCH_FAIL, 0 in
    // the others. The state is read after NRA_EVT_CONFIG_NOW has been posted, so keep this order.
    uint8_t allowed = state == NRA_DISABLED || state == NRA_SRCH_FAIL ? 1 : 0;
    sntlv_add_bin(msg, cap, TLV_CFG_ALLOWED, 1, &allowed);
  }
  // Without room for its address the message is dropped by the forward.
  appendDst(msg, cap);
  return MSG_FORWARD;
}

// A notification of the Wi-Fi manager on its way to the phone.
int notification(const qvTlvRead<kSetSlots>& in, const Context& c, const MboxName& src) {
  // Required here and not in PRBsetPN, where the same demand would drop the phone's commands as
  // well.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRar))) {
    return MSG_DROP;
  }
  int rarLen = in[kRar].len;
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:PN evt: %02x,%02x,%02x, (%s)\n", src.peer(), rarLen + 2, c.feature, c.command,
                 pn_command_name(c.command));
    if (rarLen > 0) {
      char label[sizeof src.text + 16];
      std::snprintf(label, sizeof label, "/fr%-8s:PN evt: ", src.peer());
      hexprint(label, 0, in[kRar].value, rarLen);
    }
  }
  if (c.command == kNotifProvisionState) {
    // A notice without a status byte posts no event, since neither success nor failure can be told
    // from it, but it still goes on to the phone.
    if (in[kArg].len < 1) {
      QV_DMSG(16, "/fr%-8s:PN provisioning notice without a status\n", src.peer());
    } else if (in[kArg].value[0] == OP_COMPLETE_OK) {
      xev_post_event(XEV_EVT_CZ_OK);
    } else {
      xev_post_event(XEV_EVT_CZ_NG);
      // The menu is restored on failure only; a successful provisioning leaves it as it is.
      restore_wireless_menu();
    }
  }
  return MSG_FORWARD;
}

// The context {feature, command} in the message; null (after a log line)
// when it is shorter than that.
uint8_t* context(uint8_t* msg, const qvTlvSlot& con) {
  // Callers read ctx[0] and ctx[1] without a further check, so this test has to come before any
  // use of the context.
  if (con.len < 2) {
    QV_DMSG(16, "PN with a context of %d bytes dropped\n", con.len);
    return nullptr;
  }
  return sntlv_slot_in(msg, con);
}

}  // namespace

const char* pn_command_name(int command) {
  // protobuf-c returns null for a number the enum does not define, which is how an unknown command
  // gets its substitute name.
  const ProtobufCEnumValue* v =
      protobuf_c_enum_descriptor_get_value(&network_management__enum_network_command__descriptor, command);
  return v != nullptr ? v->name : "UNKNOWN_CMD";
}

int PRBsetPN(uint8_t* msg, int len, int cap, int row) {
  const qvTlvRead in(msg, kSetPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc) | sntlv_row(kCon))) {
    return MSG_DROP;
  }
  uint8_t* ctx = context(msg, in[kCon]);
  if (ctx == nullptr) {
    return MSG_DROP;
  }
  MboxName src = mbox_name(msg, TLV_SRC);
  // The same code "PN" carries both directions, so only the category byte tells a notification
  // from a phone's command. Other categories end here.
  switch (msg[3]) {
    case CAT_WIFI_CMD:
      return notification(in, Context{ctx[0], ctx[1]}, src);
    case CAT_BLE_CMD:
      return phoneCommand(msg, len, cap, row, in[kArg], ctx, src);
    default:
      return MSG_DROP;
  }
}

int PRBrspPN(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kRspPolicy);
  if (!SNTLV_REQUIRE(in.slot,
                     sntlv_row(kRspArg) | sntlv_row(kRsp) | sntlv_row(kRspDst) | sntlv_row(kRspCon))) {
    return MSG_DROP;
  }
  const uint8_t* ctx = context(msg, in[kRspCon]);
  if (ctx == nullptr) {
    return MSG_DROP;
  }
  if (msg[3] != CAT_BLE_RSP) {
    return MSG_DROP;
  }
  const qvTlvSlot& modes = in[kRspModes];
  // Only a TLV_MODES of exactly one byte is read as a request; otherwise the answer counts as
  // IFMODES_NC and is still forwarded.
  uint8_t request = modes.value != nullptr && modes.len == 1 ? modes.value[0] : uint8_t{IFMODES_NC};
  if (wifi_trace()) {
    MboxName dst = mbox_name(msg, TLV_DST);
    int rspLen = in[kRsp].len;
    qvDebugTag(dst.text, "PN rsp: %02x,%02x,%02x, (%s) %s\n", rspLen + 2, ctx[0], ctx[1],
               pn_command_name(ctx[1]), ifmode_name(request));
    if (rspLen > 0) {
      char label[sizeof dst.text + 16];
      std::snprintf(label, sizeof label, "%-11s:PN rsp: ", dst.text);
      hexprint(label, 0, in[kRsp].value, rspLen);
    }
  }
  if (request == IFMODES_BOUNCE_UP) {
    // The key goes to 1 before the event, so that the state machine's work already finds the new
    // provisioning state.
    uint8_t one = 1;
    set_csi_key(CSI_NETWORK_PROVISION_STATE, 1, &one);
    wfr_wifman_sm_post_event(NET_BOUNCE_UP);
  } else if (request == IFMODES_BOUNCE_IF) {
    wfr_wifman_sm_post_event(NET_BOUNCE_IF_UP);
  }
  return MSG_FORWARD;
}

int PRBsetNOTSUPPORTED(uint8_t* msg, int, int size, int, int command) {
  if (qvDebugOnTopic(24, 0x1000)) {
    qvDebugPrint("/fr%-8s:ERROR-protobuf NOT YET SUPPORTED (0x%02x)\n", mbox_name(msg, TLV_SRC).peer(),
                 command);
  }
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED;
  uint8_t gbuf[kPackMax];
  // The size is asked for first because the pack call writes without knowing the buffer's end. A
  // failed check returns 0, the same as an element that did not fit.
  size_t glen = generic__response_generic__get_packed_size(&rsp);
  if (!QV_CHECK(glen < sizeof gbuf)) {
    return 0;
  }
  generic__response_generic__pack(&rsp, gbuf);
  return sntlv_add_bin(msg, size, TLV_RSPARG, static_cast<int>(glen), gbuf);
}
