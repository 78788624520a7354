// Messages from outside through the platform daemon's dispatcher: any bytes
// as a received message of either table. Nothing may crash or read out of
// bounds; a reply, when one is sent, is a valid message of at most 1500
// bytes with the category raised by one.
//
// The tables are the daemon's own, except that the rows which reach the
// outside world (running a CGI program, the hello page, suspend and resume)
// run only their parsing: the request split, and the acknowledgement.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plaCgi.h"
#include "plaDispatch.h"
#include "plaIo.h"
#include "plaTables.h"
#include "qvLog.h"
#include "qvTlv.h"

// The common library's test seam for the system log (not in its public
// headers).
using QvSyslogSink = void (*)(int priority, const char* text);
void qvLogSetSyslogSink(QvSyslogSink sink);

namespace {

void noLog(int, const char*) {}

uint8_t g_category = 0;

int checkReply(const char*, const uint8_t* msg, int len) {
  if (len < TLV_HDR_LEN || len > QVMSG_MAX || tlv_validate(msg) != 0 || msg[3] != uint8_t(g_category + 1)) {
    std::abort();
  }
  return 0;
}

int gcParseOnly(uint8_t* msg, int len, int cap, int row) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (in[0].value != nullptr) {
    const char* value = reinterpret_cast<const char*>(in[0].value);
    PlaCgiRequest req;
    pla_cgi_parse(std::string(value, strnlen(value, static_cast<size_t>(in[0].len))), &req);
  }
  return PLack(msg, len, cap, row);
}

// The daemon's table with the outward rows replaced.
qvTLcmdTable harmless(const qvTLcmdTable& real, std::vector<qvTLcmd>* rows) {
  rows->assign(real.rows, real.rows + real.count);
  for (int i = 0; i < real.count; ++i) {
    const char* key = real.keys + 2 * i;
    if (std::strncmp(key, "GC", 2) == 0) {
      (*rows)[i].handler = gcParseOnly;
    } else if (std::strncmp(key, "et", 2) == 0 || std::strncmp(key, "PS", 2) == 0 ||
               std::strncmp(key, "PR", 2) == 0) {
      (*rows)[i].handler = PLack;
    }
  }
  return {real.keys, rows->data(), real.count};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<qvTLcmd> cmdRows;
  static std::vector<qvTLcmd> rspRows;
  static const qvTLcmdTable cmd = harmless(pla_cmd_table, &cmdRows);
  static const qvTLcmdTable rsp = harmless(pla_rsp_table, &rspRows);
  qvLogSetSyslogSink(noLog);
  pla_set_send(checkReply);
  if (size < 1) {
    return 0;
  }
  // Byte 0 chooses the table; the rest is the message, as received.
  uint8_t buf[QVMSG_MAX];
  const size_t len = size - 1 < sizeof buf ? size - 1 : sizeof buf;
  std::memset(buf, 0, sizeof buf);
  std::memcpy(buf, data + 1, len);
  g_category = buf[3];
  const uint32_t level = g_debug_level;
  const uint32_t mask = g_debug;
  plt_process_qvmsg(buf, static_cast<int>(len), sizeof buf, (data[0] & 1) != 0 ? rsp : cmd);
  g_debug_level = level;
  g_debug = mask;
  return 0;
}
