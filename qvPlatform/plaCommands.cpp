#include "plaCommands.h"

#include "plaCsi.h"
#include "plaDispatch.h"
#include "plaIo.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

constexpr uint32_t kTrace = 0x1000;
// Characters of a text value shown in a log line at most.
constexpr int kShownMax = 256;

// The handlers read only the argument: "DB" two 4-byte words, "CN" a CSI
// record (key, 4-byte length, value).
constexpr qvTlvPolicy kDbPolicy[] = {{TLV_CMDARG, 8, 8}};
constexpr qvTlvPolicy kCnPolicy[] = {{TLV_CMDARG, 5, TLV_VALUE_MAX}};

}  // namespace

int PLsetDB(uint8_t* msg, int /*len*/, int /*cap*/, int /*row*/) {
  const qvTlvRead in(msg, kDbPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0)) || in[0].len != 8) {
    return MSG_DROP;
  }
  uint32_t level = qv_load_le32(in[0].value);
  uint32_t mask = qv_load_le32(in[0].value + 4);
  QV_DMSG(16, "%s: g_debug_level = 0x%08x -> 0x%08x\n", "PLsetDB", g_debug_level, level);
  g_debug_level = level;
  QV_DMSG(16, "%s: g_debug       = 0x%08x -> 0x%08x\n", "PLsetDB", g_debug, mask);
  g_debug = mask;
  return MSG_DROP;
}

int PLsetCN(uint8_t* msg, int /*len*/, int /*cap*/, int /*row*/) {
  const qvTlvRead in(msg, kCnPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0)) || in[0].len < 5) {
    return MSG_DROP;
  }
  if (!qvDebugOnTopic(32, kTrace)) {
    return MSG_DROP;
  }
  const uint8_t* rec = in[0].value;
  const uint8_t key = rec[0];
  // The value is what the record claims, never more than what came.
  uint32_t length = qv_load_le32(rec + 1);
  const uint32_t present = static_cast<uint32_t>(in[0].len - 5);
  if (length > present) {
    length = present;
  }
  const uint8_t* value = rec + 5;
  const PlaCsiKeyRow* row = pla_csi_key(key);
  const char* name = row != nullptr ? qvcsi_key_name(row->key) : "UNKNOWN";
  if (row != nullptr && row->secret) {
    qvDebugTag(QVMBOXtoPLA, "CN subscription %s(0x%02x) -> \"%s\"\n", name, key, "<password>");
  } else if (row != nullptr && row->text) {
    int shown = 0;
    while (static_cast<uint32_t>(shown) < length && shown < kShownMax && value[shown] != 0) {
      ++shown;
    }
    // A text value may be a phone's (a name, an SSID): shown escaped.
    const std::string text = qvLogEscape(reinterpret_cast<const char*>(value), static_cast<size_t>(shown));
    qvDebugTag(QVMBOXtoPLA, "CN subscription %s(0x%02x) -> \"%.*s\"\n", name, key,
               static_cast<int>(text.size()), text.c_str());
  } else {
    qvDebugTag(QVMBOXtoPLA, "CN subscription %s(0x%02x) -> len=%d [0x%02x...]\n", name, key,
               static_cast<int>(length), length > 0 ? value[0] : 0);
  }
  return MSG_DROP;
}

int PLsetOD(uint8_t* msg, int len, int cap, int row) {
  if (qvDebugOnTopic(32, kTrace)) {
    qvDebugPrint("OD\n");
  }
  return PLack(msg, len, cap, row);
}

int PLsetFB(uint8_t* msg, int len, int cap, int row) {
  QV_DMSG_TAG_T(32, kTrace, QVMBOXtoPLA, "FB Factory Reset Notification\n");
  return PLack(msg, len, cap, row);
}
