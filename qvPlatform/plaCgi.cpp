#include "plaCgi.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "plaRun.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

constexpr uint32_t kTrace = 0x1000;

}  // namespace

int pla_cgi_parse(const std::string& text, PlaCgiRequest* out) {
  size_t at = text.find("/qv/");
  if (at == std::string::npos) {
    return PLA_CGI_NO_PREFIX;
  }
  at += 4;
  size_t slash = text.find('/', at);
  std::string name = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  std::string pathInfo;
  std::string query;
  if (slash != std::string::npos) {
    size_t mark = text.find('?', slash + 1);
    pathInfo = text.substr(slash + 1, mark == std::string::npos ? std::string::npos : mark - slash - 1);
    if (mark != std::string::npos) {
      query = text.substr(mark + 1);
    }
  }
  if (name.empty() || name == "." || name == "..") {
    return PLA_CGI_BAD_NAME;
  }
  out->program = std::string(PLA_CGI_DIR) + name;
  out->pathInfo = pathInfo;
  out->query = query;
  // Each part with its terminator in its buffer; a cut query or path would
  // run another command than the one asked for.
  if (out->program.size() >= PLA_CGI_PART_MAX ||
      std::strlen("PATH_INFO=") + pathInfo.size() >= PLA_CGI_PART_MAX ||
      std::strlen("QUERY_STRING=") + query.size() >= PLA_CGI_PART_MAX) {
    return PLA_CGI_TOO_LONG;
  }
  return PLA_CGI_OK;
}

int pla_cgi_run(const std::string& text, char* out, size_t cap) {
  if (cap > 0) {
    out[0] = '\0';
  }
  // The request is a phone's: its passwords masked, its text escaped.
  std::printf("url: %s\n", qvLogEscape(qvMaskRequestPasswords(text.c_str())).c_str());
  PlaCgiRequest req;
  int rc = pla_cgi_parse(text, &req);
  if (rc != PLA_CGI_OK) {
    if (rc != PLA_CGI_NO_PREFIX) {
      QV_DMSG(16, "%s: request refused (%d)\n", "pla_cgi_run", rc);
    }
    return -1;
  }
  std::vector<std::string> env = {"REQUEST_METHOD=GET", "PATH_INFO=" + req.pathInfo,
                                  "QUERY_STRING=" + req.query};
  int status = 0;
  if (pla_run_capture({req.program}, env, out, cap, &status) != 0) {
    return -1;
  }
  std::printf("bytes: %d %s\n", static_cast<int>(std::strlen(out)), qvLogEscape(out).c_str());
  std::fflush(stdout);
  return 0;
}

int PLsetGC(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return MSG_DROP;
  }
  // The request is the argument's characters up to its first zero byte.
  const char* value = reinterpret_cast<const char*>(in[0].value);
  std::string request(value, strnlen(value, static_cast<size_t>(in[0].len)));
  QV_DMSG_T(32, kTrace, "GC\n");
  QV_DMSG(32, "%s: QvControl cmd: %s\n", "PLsetGC",
          qvLogEscape(qvMaskRequestPasswords(request.c_str())).c_str());
  std::vector<char> output(PLA_GC_OUTPUT, 0);
  pla_cgi_run(request, output.data() + 1, output.size() - 1);
  int n = static_cast<int>(std::strlen(output.data() + 1)) + 1;
  int added = sntlv_add_bin(msg, cap, TLV_RSPARG, n, output.data());
  if (added == 0) {
    QV_DMSG(16, "%s: output of %d bytes does not fit the reply\n", "PLsetGC", n - 1);
  }
  return added;
}
