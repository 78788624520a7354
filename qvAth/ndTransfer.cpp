/*
 * Collects a document from successive messages in the single transfer g_nd and passes the joined
 * text to save_list_load. ATsetND checks each message against the transfer's state, and every
 * refusal goes through refuse, which drops the transfer. An announced total of 0 takes a separate
 * path that needs no buffer: it imports and stores the list at once.
 */
#include "ndTransfer.h"

#include <cstring>
#include <memory>
#include <new>

#include "ndChunk.h"
#include "netLists.h"
#include "provisionNeeds.h"
#include "qvCrypto.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvTlv.h"
#include "savedNetworks.h"

namespace {

struct Transfer {
  std::unique_ptr<char[]> text;
  uint32_t total = 0;
  // Bytes joined so far; stays at or below total.
  uint32_t fill = 0;
};
Transfer g_nd;

void closeTransfer() {
  if (g_nd.text != nullptr) {
    // The total still gives the buffer's size here, terminator included, so it must be reset after
    // this.
    std::memset(g_nd.text.get(), 0, g_nd.total + 1);
  }
  g_nd.text.reset();
  g_nd.total = 0;
  g_nd.fill = 0;
}

int answer(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

int refuse(uint8_t* msg, int cap, const AthPeer& from, const char* why) {
  QV_DMSG(8, "/fr%-8s:nd chunk refused (%s)\n", from.text, why);
  closeTransfer();
  return answer(msg, cap, 1);
}

}  // namespace

bool nd_transfer_open() {
  return g_nd.text != nullptr;
}

void nd_transfer_reset() {
  closeTransfer();
}

int ATsetND(uint8_t* msg, int, int cap, int) {
  enum { kArg, kSrc, kChunk, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {
      {TLV_CMDARG, ND_HEADER_LEN, ND_HEADER_LEN}, {TLV_SRC, 0, TLV_NAME_MAX}, {TLV_APSSID, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  // Returning here leaves a transfer under way untouched, unlike a refusal.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc) | sntlv_row(kChunk))) {
    return -1;
  }
  AthPeer from = ath_peer(msg, TLV_SRC);
  if (in[kArg].len != ND_HEADER_LEN) {
    return refuse(msg, cap, from, "header");
  }
  NdHeader h = nd_header_unpack(in[kArg].value);
  if (qvDebugOnTopic(32, ATH_DBG_NET)) {
    qvDebugPrint("/fr%-8s:nd Set New Network ssid list: %u of %u. %s/%s\n", from.text, h.chunk, h.total,
                 (h.flags & ND_FIRST) ? "First msg" : "", (h.flags & ND_LAST) ? "Last msg" : "");
  }
  if (h.total == 0) {
    closeTransfer();
    // The stored ciphers decrypt only under the IV saved beside them: a new
    // IV is drawn before anything is encrypted under it, and only while no
    // saved entry holds a cipher made under the current one.
    if (save_list_count() == 0) {
      qv_crypto_new_iv();
    }
    save_list_import();
    save_list_store();
    return answer(msg, cap, 0);
  }
  // A first chunk abandons whatever an earlier transfer had collected.
  if (h.flags & ND_FIRST) {
    closeTransfer();
    if (h.total > ND_TEXT_MAX) {
      return refuse(msg, cap, from, "total too large");
    }
    // The limit check above keeps total + 1 from wrapping; the extra byte is for the terminator.
    g_nd.text.reset(new (std::nothrow) char[h.total + 1]);
    if (g_nd.text == nullptr) {
      return refuse(msg, cap, from, "no memory");
    }
    g_nd.total = h.total;
    g_nd.text[0] = '\0';
  } else if (g_nd.text == nullptr) {
    return refuse(msg, cap, from, "no transfer under way");
  }
  // As fill never exceeds total, the subtraction cannot wrap: with 3000 announced and 2800 held, a
  // chunk of 201 is refused.
  if (h.chunk != static_cast<uint32_t>(in[kChunk].len) || h.total != g_nd.total ||
      h.chunk > g_nd.total - g_nd.fill) {
    return refuse(msg, cap, from, "chunk length");
  }
  std::memcpy(g_nd.text.get() + g_nd.fill, in[kChunk].value, h.chunk);
  g_nd.fill += h.chunk;
  g_nd.text[g_nd.fill] = '\0';
  if (h.flags & ND_LAST) {
    if (g_nd.fill != g_nd.total) {
      return refuse(msg, cap, from, "document short");
    }
    save_list_load(g_nd.text.get());
    closeTransfer();
  }
  ath_report_u32(CSI_STA_NETWORK_CONFIG_CNT, save_list_count());
  return answer(msg, cap, 0);
}
