/*
 * Dispatches two-letter commands and holds the handlers that need little code. ath_process_qvmsg
 * validates a message, finds the command's row, checks the argument's length against it and runs
 * the handler on the same buffer, which then becomes the reply. A handler returning a negative
 * value sends no reply. The station's state machine runs after the handler, so events posted
 * during a command are acted on before the dispatcher returns. ATsetPN dispatches a second time,
 * by a command number in the message's context.
 */
#include "athCmds.h"

#include <cstdio>
#include <cstring>

#include "athDrvEvents.h"
#include "athEvents.h"
#include "athIo.h"
#include "athNeeds.h"
#include "athShellOps.h"
#include "athSta.h"
#include "athState.h"
#include "qvByteOrder.h"
#include "qvMsg.h"
#include "qvSecret.h"
#include "qvTlv.h"

const char ath_cmd_keys[] = "WSWRMDWPWXWILDTCtcNICLCTCQCDWFalCNCICRRRHWNDndNNPNCYCZ??";
// Two characters a row and the closing NUL: 28 rows need 57 bytes. This catches a missing code,
// not two codes in the wrong order.
static_assert(sizeof ath_cmd_keys == 2 * ATH_CMD_ROWS + 1, "one code per row");

// The first number is the longest argument taken and the second the shortest. CQ takes 2 to 66
// bytes: two texts of up to 32 bytes, each with its NUL. CD and WF share a handler, but WF takes
// exactly one byte.
const qvTLcmd ath_cmd_table[ATH_CMD_ROWS] = {
    {ATsetWS, 1, 0, 2},          // WS
    {ATsetWR, 1, 0, 2},          // WR
    {ATsetMD, 6, 6, 2},          // MD
    {ATsetWP, 1, 0, 2},          // WP
    {ATsetWX, 1, 0, 2},          // WX
    {ATsetWI, 1, 0, 2},          // WI
    {ATsetLD, 1, 1, 2},          // LD
    {ATsetTC, 1500, 1, 2},       // TC
    {ATrecvTC, 0, 0, 2},         // tc
    {TLCsetNI, 2, 2, 1},         // NI
    {TLCsetCL, 97, 97, 1},       // CL
    {TLCsetCT, 97, 97, 1},       // CT
    {ATsetCQ, 66, 2, 1},         // CQ
    {TLCsetCD, 97, 1, 2},        // CD
    {TLCsetCD, 1, 1, 1},         // WF
    {TLCgetAL, 10, 0, 1},        // al
    {ATsetCN, 1500, 5, 1},       // CN
    {ATdrop, 1500, 5, 1},        // CI
    {ATdrop, 1500, 5, 1},        // CR
    {ATrspRR, 0, 0, 1},          // RR
    {ATdrop, 0, 0, 1},           // HW
    {ATdrop, 9, 9, 1},           // ND
    {ATsetND, 9, 9, 1},          // nd
    {ATsetNN, 0, 0, 1},          // NN
    {ATsetPN, 1500, 0, 1},       // PN
    {ATrspCY, 1, 0, 1},          // CY
    {ATdrop, 100, 0, 1},         // CZ
    {ATgetDefault, 1500, 0, 2},  // ??
};

namespace {

// What the handlers read of a message: the dispatcher has validated it.
enum { kCmd, kArg, kSrc, kCon, kRsp, kSlots };
// Kept in the order of the enum above, which indexes the slots.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 0, TLV_VALUE_MAX},     {TLV_CMDARG, 0, TLV_VALUE_MAX}, {TLV_SRC, 0, TLV_NAME_MAX},
    {TLV_CONTEXT, 0, TLV_VALUE_MAX}, {TLV_RSPARG, 0, TLV_VALUE_MAX},
};

// The sender's name from its fourth character on, for "/fr%-8s:" lines.
struct Peer {
  char name[64];
  const char* text() const { return std::strlen(name) > 3 ? name + 3 : ""; }
};

// The name is copied out, so it stays usable while a handler changes the message.
Peer peerOf(const uint8_t* msg) {
  Peer p;
  sntlv_slot_str(qvTlvRead(msg, kPolicy)[kSrc], p.name, sizeof p.name);
  return p;
}

int answerByte(uint8_t* msg, int cap, uint8_t value) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, value);
}

}  // namespace

// The length given is not used; ath_reply_open works out the total, and a negative one means there
// is nothing to send.
int ath_respond_to_qvmsg(uint8_t* msg, int len, int capacity) {
  (void)len;
  const int total = ath_reply_open(msg, capacity);
  return total < 0 ? -1 : ath_io().send_qvnet(msg, total);
}

int ath_process_qvmsg(uint8_t* buf, int received, int capacity) {
  if (sntlv_validate(buf, received) != 0) {
    qvAssertLog("atheros_mgr", __func__, __LINE__, "0 == tlv_validate(ibuf)");
    return 0;
  }
  const qvTlvRead in(buf, kPolicy);
  // Both bytes of the command are read below, here and in ATgetDefault, so a shorter one must stop
  // here.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd)) || in[kCmd].len < 2) {
    if (qvDebugDumpOn(21)) {
      hexprint_masked_by(s_dmsgstr[21], 0, buf, received, tlv_mask_unread);
    }
    QV_DMSG(15, "message without a two-letter command dropped\n");
    return 0;
  }
  char code[3] = {static_cast<char>(in[kCmd].value[0]), static_cast<char>(in[kCmd].value[1]), '\0'};
  // An absent argument differs from an empty one: a row with minimum 0 takes an empty argument,
  // while an absent one goes to the fallback row.
  const bool hasArg = in[kArg].value != nullptr;
  const int argLen = hasArg ? in[kArg].len : 0;
  int row = qvTLcmd_index(ath_cmd_keys, ATH_CMD_ROWS, code);
  // A command of no row of its own, or an argument its row refuses, is read
  // by no layout: its dumps mask the argument whole.
  const bool taken = row < ATH_CMD_ROWS - 1 && hasArg && qvTLcmd_arg_ok(ath_cmd_table[row], argLen);
  if (qvDebugDumpOn(21)) {
    hexprint_masked_by(s_dmsgstr[21], 0, buf, received, taken ? tlv_mask_passphrases : tlv_mask_unread);
  }
  // Taken out before the handler adds its answer; in register_csi_keys this element is the last
  // one added. Changing the buffer can move what the slots point to, so from here on only the
  // copies in code, hasArg and argLen are used.
  sntlv_remove(buf, capacity, TLV_EE);
  int len = sntlv_msg_len(buf, capacity);
  int r;
  // An unknown command has the last row, whose limits are 0 to 1500, so with an ordinary argument
  // it reaches ATgetDefault through this branch and prints no length error.
  if (hasArg && qvTLcmd_arg_ok(ath_cmd_table[row], argLen)) {
    r = ath_cmd_table[row].handler(buf, len, capacity, row);
  } else {
    std::fprintf(stderr, "ERROR - Illegal parm length %s:(%d<=%d<=%d)\n", qvLogEscape(code).c_str(),
                 static_cast<int>(ath_cmd_table[row].min), argLen, static_cast<int>(ath_cmd_table[row].max));
    r = ath_cmd_table[ATH_CMD_ROWS - 1].handler(buf, len, capacity, row);
  }
  if (r >= 0) {
    const int total = ath_reply_open(buf, capacity, !taken);
    if (total >= 0) {
      ath_io().send_qvnet(buf, total);
    }
  }
  // Runs for dropped commands too, since a handler may have posted an event without wanting a
  // reply.
  sta_sm_run();
  return 0;
}

// Sends a "CR" message naming the four settings whose values ATsetCN stores. The length is
// measured after the last element is added, as each one lengthens the message.
int register_csi_keys() {
  const uint8_t keys[5] = {2, CSI_DEBUG_DMSG_LEVEL, CSI_DEBUG_DMSG_HEXDUMP, CSI_DEBUG_TESTFLAGS,
                           CSI_STA_NETWORK_OWNER_STATE};
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  io.len = 0;
  qvmsg_build(&io, "CR", keys, sizeof keys, CAT_WIFI_CMD);
  sntlv_add_bin(io.buf, QVMSG_MAX, TLV_SRC, 7, QVMBOXtoATH);
  sntlv_add_bin(io.buf, QVMSG_MAX, TLV_DST, 9, QVMBOXtoQVNET);
  sntlv_add_bin(io.buf, QVMSG_MAX, TLV_EE, 0, nullptr);
  return ath_io().send_qvnet(io.buf, sntlv_msg_len(io.buf, QVMSG_MAX));
}

int ATsetPN(uint8_t* msg, int len, int cap, int row) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc) | sntlv_row(kCon))) {
    return -1;
  }
  if (in[kCon].len < 2) {
    QV_DMSG(15, "PN with a short context dropped\n");
    return -1;
  }
  Peer peer = peerOf(msg);
  // Points into the message itself, so the change to ctx[1] below is carried in the reply.
  uint8_t* ctx = sntlv_slot_in(msg, in[kCon]);
  uint8_t feature = ctx[0];
  uint8_t id = ctx[1];
  if (feature != 2) {
    ATH_LOG(ATH_GEN, 31, "/fr%-8s:PN Unknown BLE FeatureID:0x%02x CmdID:0x%02x\n", peer.text(), feature, id);
    return -1;
  }
  // The high bit marks a response: 139 is 11 | 0x80 and 140 is 12 | 0x80. Responses are logged and
  // dropped, as answering one would be answering an answer.
  if (id >= 128) {
    if (id == 139) {
      ATH_LOG(ATH_GEN, 31, "/fr%-8s:PN Received EVENT_NOTIF_START_SCAN RESPONSE CmdID:0x%02x CmdID:0x%02x\n",
              peer.text(), 2, id);
    } else if (id == 140) {
      ATH_LOG(ATH_GEN, 31,
              "/fr%-8s:PN Received EVENT_NOTIF_PRIVIS_STATE RESPONSE CmdID:0x%02x CmdID:0x%02x\n",
              peer.text(), 2, id);
    } else {
      ATH_LOG(ATH_GEN, 31, "/fr%-8s:PN Unknown BLE RESPONSE CmdID:0x%02x CmdID:0x%02x\n", peer.text(), 2, id);
    }
    return -1;
  }
  // Turns the request's number into that of its response, 3 into 0x83, before the handler runs.
  // The switch therefore goes by id, which still holds the request's number.
  ctx[1] = static_cast<uint8_t>(id | 0x80);
  switch (id) {
    case 1:
      return PRBgetNC(msg, len, cap, row);
    case 2:
      return PRBsetNI(msg, len, cap, row);
    case 3:
      return PRBgetAL(msg, len, cap, row);
    case 4:
      return PRBsetCL(msg, len, cap, row);
    case 5:
      return PRBsetCT(msg, len, cap, row);
    case 6:
      return PRBsetCD(msg, len, cap, row);
    case 7:
      return PRBsetCDall(msg, len, cap, row);
    case 8:
    case 9:
    case 10:
      return PRBsetNOTSUPPORTED(msg, len, cap, row);
    default:
      ATH_LOG(ATH_GEN, 31, "/fr%-8s:PN Unknown BLE FeatID:0x%02x CmdID:0x%02x\n", peer.text(), feature, id);
      return PRBsetNOTSUPPORTED(msg, len, cap, row);
  }
}

int ATsetCQ(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return -1;
  }
  // SSID, NUL, passphrase, NUL: each bounded by the argument.
  const char* text = reinterpret_cast<const char*>(in[kArg].value);
  size_t n = static_cast<size_t>(in[kArg].len);
  // For "net", NUL, "secret", NUL the argument has 11 bytes: ssidLen is 3, and the passphrase is
  // sought in the 7 bytes from offset 4, giving 6. Without a NUL after the SSID, ssidLen equals n
  // and the passphrase counts as empty.
  size_t ssidLen = strnlen(text, n);
  size_t passLen = ssidLen + 1 < n ? strnlen(text + ssidLen + 1, n - ssidLen - 1) : 0;
  uint8_t answer[2] = {1, 0};
  // One limit serves both texts and must not exceed 32, as each buffer holds 33 bytes. Text that
  // is too long keeps the answer {1, 0} and saves nothing.
  if (ssidLen <= ATH_SSID_MAX && passLen <= ATH_SSID_MAX) {
    char ssid[33] = "";
    char pass[33] = "";
    std::memcpy(ssid, text, ssidLen);
    if (passLen > 0) {
      std::memcpy(pass, text + ssidLen + 1, passLen);
    }
    // The SSID is the phone's text: escaped, it neither ends the line nor
    // starts one of its own.
    const std::string shown = qvLogEscape(ssid);
    ATH_LOG(ATH_GEN, 31, "/fr%-8s:CQ quick set Network SSID+password (%s)\n", peerOf(msg).text(),
            shown.c_str());
    uint8_t hash[32];
    uint8_t encrypted[64];
    qv_crypto_ssid_hash(hash, ssid);
    qv_crypto_encrypt(encrypted, pass, ssid);
    // The third argument tells a network with a passphrase (1) from an open one (0); the encrypted
    // block is filled in either case.
    save_list_add(hash, encrypted, pass[0] != '\0' ? 1 : 0, 0, ssid);
    ATH_LOG(ATH_MSG, 31, "%s: Quick-Add NEW SSID to save list.(%s)\n", __func__, shown.c_str());
    save_list_send();
    answer[0] = 0;
    answer[1] = OP_COMPLETE_OK;
  }
  return sntlv_add_bin(msg, cap, TLV_RSPARG, 2, answer);
}

// Handles the answer to an earlier request, so each path returns -1 and nothing is sent back.
int ATrspCY(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kRsp))) {
    return -1;
  }
  if (in[kRsp].len < 2) {
    QV_DMSG(15, "CY answer without a result dropped\n");
    return -1;
  }
  int result = in[kRsp].value[1];
  if (save_list_validated(result, &g_sta_net) != 0) {
    save_list_send();
  }
  // A passed EULA check is reported as plain success; other results go out unchanged. The save
  // list above gets the result as it came.
  send_cz_event(result == OP_EULA_PASS ? OP_COMPLETE_OK : result, &g_sta_net);
  return -1;
}

int ATsetCN(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg))) {
    return -1;
  }
  const uint8_t* v = in[kArg].value;
  int n = in[kArg].len;
  // The value follows the key and the 4-byte length; only what is there counts.
  bool word = n >= 9;
  // The key can be read without a check because the row demands at least five bytes. A 32-bit
  // value starts at offset 5 and so needs 9 bytes in all, the one-byte owner state 6.
  switch (v[0]) {
    case CSI_DEBUG_DMSG_LEVEL:
      if (word) {
        g_debug_level = qv_load_le32(v + 5);
      }
      break;
    case CSI_DEBUG_DMSG_HEXDUMP:
      if (word) {
        g_debug = qv_load_le32(v + 5);
      }
      break;
    case CSI_DEBUG_TESTFLAGS:
      if (word) {
        g_debug_testflags = qv_load_le32(v + 5);
      }
      break;
    case CSI_STA_NETWORK_OWNER_STATE:
      if (n >= 6) {
        g_sta_owner_state = v[5];
      }
      break;
    default:
      break;
  }
  // Unknown keys and values that are too short change nothing and are still answered with 0.
  return answerByte(msg, cap, 0);
}

int ATsetTC(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return -1;
  }
  uint8_t test = in[kArg].len >= 1 ? in[kArg].value[0] : 0;
  ATH_LOG(ATH_GEN, 31, "/fr%-8s:TC Test command %02x\n", peerOf(msg).text(), test);
  if (test == 1) {
    ATsendWW_event();
  }
  return answerByte(msg, cap, 0);
}

int ATrecvTC(uint8_t* msg, int, int cap, int) {
  ATH_LOG(ATH_MSG, 31, "ATH: received tc\n");
  return answerByte(msg, cap, 0);
}

int ATsetLD(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg)) || in[kArg].len < 1) {
    return -1;
  }
  // Kept for either chip, but applied at once only on the AR6134.
  g_led_mode = in[kArg].value[0];
  if (g_wifi_hw == WIFI_HW_AR6134) {
    set_6134_led_control();
  }
  return answerByte(msg, cap, 0);
}

// Gives a command a row of its own that stays silent; without the row it would reach ATgetDefault
// and be answered with 1.
int ATdrop(uint8_t*, int, int, int) {
  return -1;
}

int ATgetDefault(uint8_t* msg, int len, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd))) {
    return -1;
  }
  char code[3] = {static_cast<char>(in[kCmd].value[0]), static_cast<char>(in[kCmd].value[1]), '\0'};
  if (ath_level_above(7)) {
    qvDebugErr("ATH: Unexpected");
    // A command this daemon does not take, or an argument its row refuses:
    // no layout reads the argument, which may carry a passphrase anywhere.
    hexprint_masked_by("ERROR", 0, msg, len, tlv_mask_unread);
  }
  // A message that already carries a result is a response. Refusing it with another response could
  // set two programs answering each other, so it is dropped.
  if (in[kRsp].value != nullptr) {
    if (ath_level_above(15)) {
      qvDebugPrint("[%16s:%4d] %s:dropping response:0x%02x(%s)\n", "ATgetDefault", __LINE__, "ATgetDefault",
                   msg[3], qvLogEscape(code).c_str());
    }
    return -1;
  }
  if (ath_level_above(15)) {
    qvDebugPrint("[%16s:%4d] %s:nacking cmd:0x%02x(%s)\n", "ATgetDefault", __LINE__, "ATgetDefault", msg[3],
                 qvLogEscape(code).c_str());
  }
  // 1 tells the sender that the command was not taken.
  return answerByte(msg, cap, 1);
}
