#include "netRouter.h"

#include <cstdio>
#include <cstring>

#include "csiRedact.h"
#include "netIo.h"
#include "netStatus.h"
#include "netTraffic.h"
#include "qvLog.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace {

RouterStats g_stats{};

// Mailbox names are at most NAME_MAX characters; a longer one cannot exist.
constexpr int kNameMax = 256;
constexpr int kCmdTextMax = 32;

// The elements the router reads: every message names its command and
// source; a forward needs a destination.
enum Row { kCmd, kSrc, kDst, kArg, kRows };
constexpr qvTlvPolicy kPolicy[kRows] = {{TLV_CMD, 0, TLV_VALUE_MAX, "tlvcmd != NULL"},
                                        {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
                                        {TLV_DST, 0, TLV_NAME_MAX, "tlvdst != NULL"},
                                        {TLV_CMDARG, 0, TLV_VALUE_MAX}};

bool dumpOn(int tag) {
  return qvDebugDumpOn(tag);
}

// True for the commands that still pass while the camera is suspended.
bool passesWhileSuspended(const qvTlvSlot& cmd) {
  static const char* const kPass[] = {"SO", "HR", "WR", "WA"};
  if (cmd.len != 2) {
    return false;
  }
  const uint8_t* v = cmd.value;
  for (const char* p : kPass) {
    if (v[0] == p[0] && v[1] == p[1]) {
      return true;
    }
  }
  return false;
}

// Drops everything but the resume traffic while suspended.
bool suspendedFilter(const uint8_t* msg) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd) | sntlv_row(kSrc))) {
    ++g_stats.no_address;
    return false;
  }
  if (passesWhileSuspended(in[kCmd])) {
    return true;
  }
  char cmd[kCmdTextMax];
  char src[kNameMax];
  sntlv_slot_text(in[kCmd], cmd, sizeof cmd);
  sntlv_slot_text(in[kSrc], src, sizeof src);
  QV_DMSG_AT(24, "process_arriving_message", "\"%s\" from %s dropped while suspended\n",
             qvLogEscape(cmd).c_str(), qvLogEscape(src).c_str());
  ++g_stats.suspended;
  return false;
}

// `unread` as for the dumps below: the error dump of a message that no row
// read masks its whole argument too.
int sendOn(const char* what, uint8_t* msg, int len, const char* dst, bool unread) {
  int rc = net_send(dst, msg, len);
  if (rc == NET_NO_MAILBOX) {
    QV_DMSG_ERR(what);
    (unread ? csi_hexprint_unread : csi_hexprint)("ERROR", 0, msg, len);
  }
  if (rc != NET_SENT) {
    ++g_stats.send_failed;
  }
  return rc;
}

// A dump of a message; `unread` when no row of its own read it.
void dump(int tag, const uint8_t* msg, int len, bool unread) {
  if (dumpOn(tag)) {
    (unread ? csi_hexprint_unread : csi_hexprint)(s_dmsgstr[tag], 0, msg, len);
  }
}

void forward(uint8_t* msg, int len, int cap, int arrival_category, int tx_tag, bool unread) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kDst))) {
    ++g_stats.no_address;
    return;
  }
  len += sntlv_add_dat(msg, cap, TLV_EE, 0, 0);
  dump(tx_tag, msg, len, unread);
  char dst[kNameMax];
  sntlv_slot_text(in[kDst], dst, sizeof dst);
  // The same message in the same category would come straight back to the
  // same row: a message addressed to the daemon itself that nothing here
  // handles would circle the inbox for ever.
  if (std::strcmp(dst, QVMBOXtoQVNET) == 0 && msg[3] == arrival_category) {
    QV_DMSG(16, "MSG_FORWARD to own inbox %s in category %d dropped\n", dst, arrival_category);
    ++g_stats.loops;
    return;
  }
  if (sendOn("MSG_FORWARD (qvMbox_txopen()) failed", msg, len, dst, unread) == NET_SENT) {
    ++g_stats.forwarded;
  }
}

void respond(uint8_t* msg, int cap, int tx_tag, bool unread) {
  // The reply goes back where the request came from.
  const qvTlvRead in(msg, kPolicy);
  const int len = qvmsg_reply_open(msg, cap);
  if (len == QVMSG_REPLY_NO_SRC || len == QVMSG_REPLY_NO_DST) {
    if (len == QVMSG_REPLY_NO_DST) {
      qvAssertLog(__FILE__, __func__, __LINE__, "tlvdst != NULL");
    }
    ++g_stats.no_address;
    return;
  }
  if (len < 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(ibuf)");
    ++g_stats.send_failed;
    return;
  }
  dump(tx_tag, msg, len, unread);
  char dst[kNameMax];
  sntlv_slot_text(in[kSrc], dst, sizeof dst);
  if (sendOn("MSG_RESPOND (qvMbox_txopen()) failed", msg, len, dst, unread) == NET_SENT) {
    ++g_stats.responded;
  }
}

}  // namespace

RouterStats& router_stats() {
  return g_stats;
}

namespace {

// The row's handler takes the message: a row of the table, an argument
// (`hasArg`, of `argLen` bytes) within the row's limits, and a handler.
bool rowTakes(const qvTLcmdTable& table, int row, bool hasArg, int argLen) {
  return row >= 0 && row < table.count && hasArg && qvTLcmd_arg_ok(table.rows[row], argLen) &&
         table.rows[row].handler != nullptr;
}

}  // namespace

int _snCmdIndex(uint8_t* msg, int len, int cap, int row, const qvTLcmdTable& table) {
  if (table.rows == nullptr || table.count <= 0) {
    return MSG_DROP;
  }
  const int last = table.count - 1;
  const qvTlvRead in(msg, kPolicy);
  const int argLen = in[kArg].len;  // 0 when missing
  const bool known = row >= 0 && row < table.count;
  if (rowTakes(table, row, in[kArg].value != nullptr, argLen)) {
    return table.rows[row].handler(msg, len, cap, row);
  }
  const qvTLcmd& limits = table.rows[known ? row : last];
  char cmd[kCmdTextMax];
  sntlv_slot_text(in[kCmd], cmd, sizeof cmd);
  std::fprintf(stderr, "ERROR - Illegal parm length %s:(%d<=%d<=%d)\n", qvLogEscape(cmd).c_str(),
               static_cast<int>(limits.min), argLen, static_cast<int>(limits.max));
  if (table.rows[last].handler == nullptr) {
    return MSG_DROP;
  }
  return table.rows[last].handler(msg, len, cap, row);
}

int process_cmd_rsp(uint8_t* msg, int len, int cap, int rx_tag, int tx_tag, const qvTLcmdTable& table) {
  const qvTlvRead in(msg, kPolicy);
  const bool served = table.rows != nullptr && table.count > 0;
  // A short command cannot match any row: it falls to the default.
  char key[2] = {0, 0};
  for (int i = 0; i < 2 && i < in[kCmd].len; ++i) {
    key[i] = static_cast<char>(in[kCmd].value[i]);
  }
  const int row = served ? qvTLcmd_index(table, key) : -1;
  // A message that the "Unexpected" default refuses, or whose argument its
  // own row does not take, has an argument that no layout explains: its
  // dumps mask it whole. What a default that forwards or drops ordinary
  // traffic takes (the camera's commands and answers, the platform's
  // answers) is dumped as it is.
  const bool unread =
      !served || (row >= table.count - 1 ? net_refusing_default(table.rows[table.count - 1].handler)
                                         : !rowTakes(table, row, in[kArg].value != nullptr, in[kArg].len));
  dump(rx_tag, msg, len, unread);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd) | sntlv_row(kSrc))) {
    ++g_stats.no_address;
    return MSG_DROP;
  }
  if (!served) {
    ++g_stats.unserved;
    return MSG_DROP;
  }
  const int arrival_category = msg[3];
  len += sntlv_remove(msg, cap, TLV_EE);
  int rc = _snCmdIndex(msg, len, cap, row, table);
  len = sntlv_msg_len(msg, cap);
  if (len < TLV_HDR_LEN || len > cap) {
    ++g_stats.send_failed;
    return MSG_DROP;
  }
  if (rc == MSG_FORWARD) {
    forward(msg, len, cap, arrival_category, tx_tag, unread);
  } else if (rc == MSG_DROP) {
    ++g_stats.dropped;
  } else {
    respond(msg, cap, tx_tag, unread);
  }
  return rc;
}

void route_message(const CategoryRow* categories, uint8_t* msg, int len, int cap) {
  ++g_stats.received;
  if (msg == nullptr || len < 0 || len > cap || len > QVMSG_MAX || sntlv_validate(msg, len) != 0) {
    QV_DMSG_ERR("ERROR- process_arriving_message - validate failed");
    if (msg != nullptr && len > 0) {
      csi_hexprint("ERROR", 0, msg, len < cap ? len : cap);
    }
    ++g_stats.invalid;
    return;
  }
  if (if_status(STS_SUSPENDED) && !suspendedFilter(msg)) {
    return;
  }
  int category = msg[3];
  if (category >= CATEGORY_FIRST_UNSERVED || categories == nullptr || categories[category].table == nullptr) {
    ++g_stats.unserved;
    return;
  }
  const CategoryRow& c = categories[category];
  count_traffic(c.counter);
  process_cmd_rsp(msg, len, cap, c.rx_tag, c.tx_tag, *c.table);
}
