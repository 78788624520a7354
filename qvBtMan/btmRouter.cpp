/*
 * Takes one received message through validation, table lookup, handler and delivery, all in the
 * caller's buffer. btm_route_message rejects bad bytes and picks the table; process_cmd_rsp strips
 * the end marker, runs the handler of the matching row and passes the route it returns to
 * send_cmd_rsp, which closes the message again and sends it. Handlers decide the route and may
 * edit the message, so lengths are measured again after they return. The only state kept between
 * messages is the count of dropped ones.
 */
#include "btmRouter.h"

#include <cstring>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMsgs.h"
#include "camMgrCarriage.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvSecret.h"
#include "qvTlv.h"

namespace {

constexpr qvTLcmd kCmdRows[] = {
    {BTsetBL, 1500, 5, 1},                // "BL"
    {BTsetFK, 1500, 5, 1},                // "FK"
    {BTsetBM, 1500, 5, 1},                // "BM"
    {BTsetBQ, 1500, 5, 1},                // "BQ"
    {BTProtoBuff_fromQVNet, 1500, 5, 1},  // "PB"
    {BTProtoBuff_fromQVNet, 1500, 5, 1},  // "PN"
    {BTMsetCN, 1500, 5, 1},               // "CN"
    {BTfwdBtMan, 1500, 0, 2},             // "??"
};
constexpr qvTLcmd kRspRows[] = {
    {BTrspBL, 1500, 5, 1},                    // "BL"
    {BTrspBM, 1500, 5, 1},                    // "BM"
    {BTrspBQ, 1500, 5, 1},                    // "BQ"
    {BTrspPD, 1500, 5, 1},                    // "PD"
    {BTProtoBuff_fromQVNet_rsp, 1500, 0, 1},  // "PB"
    {BTProtoBuff_fromQVNet_rsp, 1500, 0, 1},  // "PN"
    {BTrspPX, 1500, 5, 1},                    // "PX"
    {BTrspYY, 1500, 5, 1},                    // "YY"
    {BTfwdBtMan, 1500, 0, 2},                 // "??"
};
constexpr const char kCmdKeys[] = "BLFKBMBQPBPNCN??";
constexpr const char kRspKeys[] = "BLBMBQPDPBPNPXYY??";
// Catches a row added without its key, or the reverse: 8 command rows need 16 characters, not
// counting the terminating NUL. It compares counts only, so swapped entries still compile.
static_assert(sizeof kCmdKeys - 1 == 2 * (sizeof kCmdRows / sizeof kCmdRows[0]), "btm_cmd_table");
static_assert(sizeof kRspKeys - 1 == 2 * (sizeof kRspRows / sizeof kRspRows[0]), "btm_rsp_table");

unsigned g_dropped = 0;

void dropMalformed(const char* why, int len) {
  ++g_dropped;
  // One line per drop at first, then every hundredth, so a flood cannot fill the log.
  if (g_dropped <= 10 || g_dropped % 100 == 0) {
    BTM_LOG(BTM_ERR, "Error: dropped %s message, len=%d (%u dropped)", why, len, g_dropped);
  }
}

}  // namespace

const qvTLcmdTable btm_cmd_table = {kCmdKeys, kCmdRows, sizeof kCmdRows / sizeof kCmdRows[0]};
const qvTLcmdTable btm_rsp_table = {kRspKeys, kRspRows, sizeof kRspRows / sizeof kRspRows[0]};

const char* btm_route_name(int route) {
  static const char* const kNames[] = {"MSG_FORWARD", "MSG_DROP",       "MSG_RESPOND",   "MSG_TO_QVN",
                                       "MSG_TO_FWK",  "MSG_RSP_TO_FWK", "MSG_RSP_TO_QVN"};
  // Routes start at -2, so adding 2 gives the index: MSG_TO_FWK (2) reads entry 4.
  return route >= -2 && route <= 4 ? kNames[route + 2] : "Unknown Dest";
}

// Compares a prefix, so a longer name that begins with the mailbox name also matches. The length
// test comes before memcmp because the value may be shorter than the name.
bool btm_is_own_mailbox(const qvTlvSlot& name) {
  const size_t n = std::strlen(QVMBOXtoBLE);
  return name.value != nullptr && static_cast<size_t>(name.len) >= n &&
         std::memcmp(name.value, QVMBOXtoBLE, n) == 0;
}

unsigned btm_dropped_count() {
  return g_dropped;
}

int btm_route_message(uint8_t* msg, int len, int size) {
  // The length is bounded before sntlv_validate reads the bytes. The buffer must have the full
  // message size even for a short message, since handlers may append to it.
  if (size < QVMSG_MAX || len < TLV_HDR_LEN || len > QVMSG_MAX || sntlv_validate(msg, len) != 0) {
    dropMalformed("malformed", len);
    return MSG_DROP;
  }
  // The low bit of the category byte marks a reply: 14 goes to the command table, 15 to the reply
  // table.
  return process_cmd_rsp(msg, len, size, (msg[3] & 1) ? btm_rsp_table : btm_cmd_table);
}

int process_cmd_rsp(uint8_t* msg, int len, int size, const qvTLcmdTable& table) {
  if (qvDebugDumpOn(BTM_TAG_RX)) {
    hexprint_masked(s_dmsgstr[BTM_TAG_RX], 0, msg, len);
  }
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMD, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    dropMalformed("command-less", len);
    return MSG_DROP;
  }
  // The end marker comes off so that elements a handler appends do not land behind it.
  // send_cmd_rsp closes the message again before it leaves.
  len += sntlv_remove(msg, size, TLV_EE);
  int row = table.count - 1;
  // The lookup gets a pointer without a length, so a code shorter than one two-character key skips
  // it and keeps the default row.
  if (in[0].len >= 2) {
    row = qvTLcmd_index(table, reinterpret_cast<const char*>(in[0].value));
    if (row < 0 || row >= table.count) {
      row = table.count - 1;
    }
  }
  const int result = table.rows[row].handler(msg, len, size, row);
  // The length is taken from the message again, as the handler may have changed it. The caller
  // gets the handler's route even when nothing could be sent.
  send_cmd_rsp(result, BTM_TAG_TX, msg, sntlv_msg_len(msg, size), size);
  return result;
}

int send_cmd_rsp(int result, int, uint8_t* msg, int, int size) {
  // The source is looked up before the route is examined, so a message without one is reported
  // even if its route sends nothing.
  uint8_t* tlvsrc = tlv_find(msg, TLV_SRC);
  if (!QV_CHECK(tlvsrc != NULL)) {
    return -1;
  }
  if (result < MSG_TO_QVN || result > MSG_RSP_TO_QVN) {
    return -1;
  }
  const int room = size < QVMSG_MAX ? size : QVMSG_MAX;
  int total;
  if (result == MSG_RSP_TO_FWK || result == MSG_RSP_TO_QVN) {
    total = qvmsg_reply_open(msg, room);
    if (total == QVMSG_REPLY_NO_DST) {
      qvAssertLog(__FILE__, __func__, __LINE__, "tlvdst != NULL");
      return -1;
    }
  } else {
    // Unchanged routes only need their end marker back. sntlv_add_dat gives 0 when it does not
    // fit, which becomes -1 and ends in the "no room" line below.
    total = sntlv_add_dat(msg, room, TLV_EE, 0, 0) == 0 ? -1 : sntlv_msg_len(msg, size);
  }
  if (total < 0) {
    BTM_LOG(BTM_ERR, "Error: no room for the end marker, %s dropped", btm_route_name(result));
    return -1;
  }
  const bool toFwk = result == MSG_TO_FWK || result == MSG_RSP_TO_FWK;
  return btm_send(
      toFwk ? QVMBOXtoFWK : QVMBOXtoQVNET, msg, total,
      toFwk ? "qvMbox_txopen(QVMBOXtoFWK, &txqTo) == 0" : "qvMbox_txopen(QVMBOXtoQVNET, &txqTo) == 0");
}

int BTfwdBtMan(uint8_t* msg, int, int, int) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_SRC, 0, TLV_NAME_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  return btm_is_own_mailbox(in[0]) ? MSG_TO_QVN : MSG_TO_FWK;
}
