/*
 * Cuts a document into messages of at most ND_CHUNK_MAX bytes, each carrying a packed header;
 * nd_send_document advances by the length that ATsendND_chunk returns until the text is used up.
 */
#include "ndChunk.h"

#include "netLists.h"
#include "provisionNeeds.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

void nd_header_pack(const NdHeader& h, uint8_t out[ND_HEADER_LEN]) {
  out[0] = h.flags;
  qv_store_le32(out + 1, h.total);
  qv_store_le32(out + 5, h.chunk);
}

NdHeader nd_header_unpack(const uint8_t in[ND_HEADER_LEN]) {
  return NdHeader{in[0], qv_load_le32(in + 1), qv_load_le32(in + 5)};
}

int ATsendND_chunk(const char* text, int remaining, int total) {
  // A 3000-byte document goes out as 1400 bytes with flags 1, 1400 with 0 and 200 with 4; one of
  // 1400 or less carries both, 5.
  uint8_t flags = remaining == total ? ND_FIRST : 0;
  int chunk = ND_CHUNK_MAX;
  if (remaining <= ND_CHUNK_MAX) {
    flags |= ND_LAST;
    chunk = remaining > 0 ? remaining : 0;
  }
  ath_report_u32(CSI_STA_NETWORK_CONFIG_CNT, save_list_count());
  uint8_t arg[ND_HEADER_LEN];
  nd_header_pack(NdHeader{flags, static_cast<uint32_t>(total), static_cast<uint32_t>(chunk)}, arg);
  AthElem extra[] = {{TLV_APSSID, text, chunk}};
  ath_send_msg("ND", CAT_WIFI_CMD, arg, sizeof arg, extra, 1, QVMBOXtoQVNET);
  return chunk;
}

void nd_send_document(const char* text, int length) {
  for (int at = 0; at < length;) {
    at += ATsendND_chunk(text + at, length - at, length);
  }
}
