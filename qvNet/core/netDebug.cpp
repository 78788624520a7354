/*
 * Sets the two debug words, g_debug_level and g_debug, from a "DB" command or from the user
 * configuration, and passes them on. Both routes change the globals first and then call
 * publishDebugWords(), which takes its values from them. The command can also store the words as
 * text in the form that readWord() accepts at the next start.
 */
#include "netDebug.h"

#include <cstdio>

#include "netConf.h"
#include "netCsi.h"
#include "netIo.h"
#include "netNotices.h"
#include "qvByteOrder.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

// The bytes go out lowest first: level 0x00000120 becomes 20 01 00 00, whereas the "DB" argument
// carries it as 00 00 01 20.
void publishDebugWords() {
  // Host order on the camera, which is little-endian.
  const uint8_t level[4] = {static_cast<uint8_t>(g_debug_level), static_cast<uint8_t>(g_debug_level >> 8),
                            static_cast<uint8_t>(g_debug_level >> 16),
                            static_cast<uint8_t>(g_debug_level >> 24)};
  const uint8_t filter[4] = {static_cast<uint8_t>(g_debug), static_cast<uint8_t>(g_debug >> 8),
                             static_cast<uint8_t>(g_debug >> 16), static_cast<uint8_t>(g_debug >> 24)};
  set_csi_key(CSI_DEBUG_DMSG_LEVEL, sizeof level, level);
  set_csi_key(CSI_DEBUG_DMSG_HEXDUMP, sizeof filter, filter);
  RTsendDB();
}

// Leaves *out untouched when the item is missing, empty or does not start with 0x and a hex
// number, so the word keeps its current value.
bool readWord(const char* name, uint32_t* out) {
  const char* text = conf_get(CONF_USER, name);
  unsigned int value = 0;
  if (text == nullptr || text[0] == '\0' || std::sscanf(text, "0x%08x", &value) != 1) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

int KQsetDB(uint8_t* msg, int, int cap, int) {
  // A missing argument (length 0) is refused like a short one.
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 8, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  const int argLen = in[0].len;
  if (argLen < 8) {
    QV_DMSG(16, "%s: argument of %d bytes, 8 needed: refused\n", "KQsetDB", argLen);
    return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 1);
  }
  // The answer is added to the same buffer that holds the request, so the argument must be used up
  // before that.
  const uint8_t* v = in[0].value;
  uint32_t level = qv_load_be32(v) & ~QV_DBG_STDOUT;
  QV_DMSG(16, "%s: g_debug_level = 0x%08x -> 0x%08x\n", "KQsetDB", g_debug_level, level);
  g_debug_level = level;
  uint32_t filter = qv_load_be32(v + 4);
  QV_DMSG(16, "%s: g_debug = 0x%08x -> 0x%08x\n", "KQsetDB", g_debug, filter);
  g_debug = filter;
  publishDebugWords();
  if (argLen > 8) {
    // The empty text is what erases an item, since readWord() treats it like a missing one. A
    // stored word takes 10 characters and a NUL, such as 0x00000020.
    char levelText[16] = "";
    char filterText[16] = "";
    if (v[8] != 0) {
      std::snprintf(levelText, sizeof levelText, "0x%08x", level);
      std::snprintf(filterText, sizeof filterText, "0x%08x", filter);
    }
    conf_set(CONF_USER, "g_debug_level", levelText);
    conf_set(CONF_USER, "g_debug", filterText);
  }
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 0);
}

void load_debug_words() {
  readWord("g_debug_level", &g_debug_level);
  readWord("g_debug", &g_debug);
  if (qvDebugOnTopic(32, 0x1000)) {
    qvDebugPrint("%-11s g_debug_level=0x%x g_debug=0x%x\n", "INIT", g_debug_level, g_debug);
  }
  publishDebugWords();
}
