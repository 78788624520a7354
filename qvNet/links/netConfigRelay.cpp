/*
 * Reassembles the saved-network list from incoming chunks into the item "Network" of the JSON
 * configuration, and cuts that item into chunks again for the Wi-Fi manager. ATsetND gathers one
 * transfer at a time in g_nd, which lives on between calls, and hands the finished text to
 * storeList; ATrspMD prints the stored item and lets ATsendND send it piece by piece. ATrspCLCTCD
 * watches replies on their way through and turns a restart request in TLV_MODES into events for
 * the network state machine.
 */
#include "netConfigRelay.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "csiStore.h"
#include "jsonFile.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiLink.h"
#include "wifiMsg.h"
#include "wifman.h"

namespace {

constexpr uint8_t kFirst = 0x1;
constexpr uint8_t kLast = 0x4;
constexpr int kHeaderLen = 9;
constexpr const char* kItem = "Network";

// What the Wi-Fi manager's messages carry, in the order the handlers
// require them.
enum { kCmd, kArg, kRsp, kSrc, kApSsid, kDst, kModes, kSlots };
// The rows must stand in the order of the enum, because sntlv_row(kArg) and in[kArg] both pick a
// row by its number. TLV_MODES has no text since no handler here requires it.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 0, TLV_VALUE_MAX, "tlvcmd != NULL"},
    {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrsp != NULL"},
    {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
    {TLV_APSSID, 0, TLV_VALUE_MAX, "tlvapssid != NULL"},
    {TLV_DST, 0, TLV_NAME_MAX, "tlvdst != NULL"},
    {TLV_MODES, 0, TLV_VALUE_MAX},
};

// The receive side of one transfer: the text so far, its announced total
// and how much of it has arrived.
struct Transfer {
  // A null text means that no transfer is open. While it is set, it has room for total + 1 bytes,
  // fill is at most total, and text[fill] is zero.
  std::unique_ptr<char[]> text;
  uint32_t total = 0;
  uint32_t fill = 0;
};
Transfer g_nd;

void closeTransfer() {
  g_nd.text.reset();
  g_nd.total = 0;
  g_nd.fill = 0;
}

int answer(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

// Ends the open transfer and refuses the chunk: the stored list stays.
int refuse(uint8_t* msg, int cap, const char* from, const char* why) {
  QV_DMSG(16, "/fr%-8s:ND chunk refused (%s); transfer ended\n", from, why);
  closeTransfer();
  return answer(msg, cap, 1);
}

// Makes the assembled text the stored list when it is JSON.
void storeList() {
  cJSON* list = cJSON_ParseWithLength(g_nd.text.get(), g_nd.fill);
  // cJSON_Delete accepts null, so this one branch also frees a list that parsed well while the
  // configuration has no root to take it.
  if (list == nullptr || conf_file.root == nullptr) {
    // The text holds the enciphered passphrases: only its size is logged.
    QV_DMSG(16, "ERROR: Unable to parse arriving json data: %u bytes\n", g_nd.fill);
    cJSON_Delete(list);
    return;
  }
  // The old item must go first: cJSON adds a second member of the same name beside the first
  // instead of replacing it. From the add on, the root owns the list.
  cJSON_DeleteItemFromObject(conf_file.root, kItem);
  cJSON_AddItemToObject(conf_file.root, kItem, list);
  conf_file.flags |= JSON_SAVE_MAIN | JSON_SAVE_BACKUP;
}

}  // namespace

int ATsetND(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc) | sntlv_row(kApSsid))) {
    return MSG_DROP;
  }
  MboxName src = mbox_name(msg, TLV_SRC);
  if (in[kArg].len != kHeaderLen) {
    return refuse(msg, cap, src.peer(), "header");
  }
  const uint8_t* h = in[kArg].value;
  uint8_t flags = h[0];
  uint32_t total = qv_load_le32(h + 1);
  uint32_t chunk = qv_load_le32(h + 5);
  if (wifi_trace()) {
    qvDebugPrint("/fr%-8s:ND json store New Network ssid list: %u of %u. %s/%s msg. add=%p\n", src.peer(),
                 chunk, total, (flags & kFirst) ? "First" : "     ", (flags & kLast) ? "Last" : "    ",
                 static_cast<void*>(g_nd.text.get()));
  }
  // A first chunk discards whatever an unfinished transfer had gathered, so the sender can start
  // over at any time.
  if (flags & kFirst) {
    closeTransfer();
    // Checked before total + 1 is formed, which bounds the allocation and keeps the sum from
    // wrapping to 0.
    if (total > NDTEXT_MAX) {
      return refuse(msg, cap, src.peer(), "total too large");
    }
    g_nd.text.reset(new (std::nothrow) char[total + 1]);
    if (g_nd.text == nullptr) {
      return refuse(msg, cap, src.peer(), "no memory");
    }
    g_nd.total = total;
    g_nd.text[0] = '\0';
  } else if (g_nd.text == nullptr) {
    QV_DMSG(16, "/fr%-8s:ND chunk without a transfer not stored\n", src.peer());
    return answer(msg, cap, 0);
  }
  // The chunk must be the element's bytes and continue the announced text.
  if (chunk != static_cast<uint32_t>(in[kApSsid].len) || chunk > NDCHUNK_MAX) {
    return refuse(msg, cap, src.peer(), "chunk length");
  }
  // fill never exceeds the total, so the subtraction cannot wrap. With a total of 3000 and 2800
  // bytes gathered, a chunk of 200 still fits and one of 201 ends the transfer.
  if (total != g_nd.total || chunk > g_nd.total - g_nd.fill) {
    return refuse(msg, cap, src.peer(), "past the total");
  }
  std::memcpy(g_nd.text.get() + g_nd.fill, in[kApSsid].value, chunk);
  g_nd.fill += chunk;
  g_nd.text[g_nd.fill] = '\0';
  if (flags & kLast) {
    if (g_nd.fill != g_nd.total) {
      return refuse(msg, cap, src.peer(), "chunks missing");
    }
    storeList();
    closeTransfer();
  }
  return answer(msg, cap, 0);
}

int ATsendND(const char* text, int remaining, int total) {
  // A list of 3000 bytes leaves as chunks of 1400, 1400 and 200 bytes with flags 1, 0 and 4; one
  // of 900 bytes is first and last at once, flags 5.
  uint8_t flags = remaining == total ? kFirst : 0;
  int chunk = NDCHUNK_MAX;
  if (remaining <= NDCHUNK_MAX) {
    chunk = remaining > 0 ? remaining : 0;
    flags = remaining == total ? kFirst | kLast : kLast;
  }
  uint8_t header[kHeaderLen];
  header[0] = flags;
  qv_store_le32(header + 1, static_cast<uint32_t>(total));
  qv_store_le32(header + 5, static_cast<uint32_t>(chunk));
  AtElem extra[] = {{TLV_APSSID, text, chunk}};
  at_send("nd", header, sizeof header, CAT_WIFI_CMD, QVMBOXtoATH, extra, 1);
  return chunk;
}

int ATrspMD(uint8_t*, int, int, int) {
  const cJSON* list = conf_file.root != nullptr ? cJSON_GetObjectItem(conf_file.root, kItem) : nullptr;
  char* text = list != nullptr ? cJSON_Print(list) : nullptr;
  if (text == nullptr) {
    ATsendND(nullptr, 0, 0);
    return MSG_DROP;
  }
  int total = static_cast<int>(std::strlen(text));
  // At least one byte remains in each pass, so ATsendND returns more than 0 and the loop ends.
  for (int at = 0; at < total;) {
    at += ATsendND(text + at, total - at, total);
  }
  cJSON_free(text);
  return MSG_DROP;
}

int KQfwdCQ(uint8_t* msg, int len, int cap, int row) {
  return KQfwdNN(msg, len, cap, row);
}

int ATrspCLCTCD(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd) | sntlv_row(kRsp) | sntlv_row(kDst))) {
    return MSG_DROP;
  }
  const qvTlvSlot& modes = in[kModes];
  // A TLV_MODES that is missing or not exactly one byte long counts as IFMODES_NC; the reply is
  // forwarded all the same.
  uint8_t request = modes.value != nullptr && modes.len == 1 ? modes.value[0] : uint8_t{IFMODES_NC};
  if (wifi_trace(36)) {
    char cmd[3] = {0, 0, 0};
    std::memcpy(cmd, in[kCmd].value, in[kCmd].len < 2 ? in[kCmd].len : 2);
    qvDebugPrint("/fr%-8s:%s /nw/ response contains request: %s\n", mbox_name(msg, TLV_DST).peer(), cmd,
                 ifmode_name(request));
  }
  if (request == IFMODES_BOUNCE_UP) {
    uint8_t one = 1;
    // The key is set before the event is posted, so whatever the event starts finds it at 1
    // already.
    set_csi_key(CSI_NETWORK_PROVISION_STATE, 1, &one);
    wfr_wifman_sm_post_event(NET_BOUNCE_UP);
  } else if (request == IFMODES_BOUNCE_IF) {
    wfr_wifman_sm_post_event(NET_BOUNCE_IF_UP);
  }
  return MSG_FORWARD;
}

bool nd_transfer_open() {
  return g_nd.text != nullptr;
}

void nd_transfer_reset() {
  closeTransfer();
}
