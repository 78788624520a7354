// The query and header parsers of the HTTP server's handlers on arbitrary
// bytes. Byte 0 picks the parser, the rest is its input:
//   0  the URI pattern match: pattern up to the first line feed, then the path
//   1  a control command's parameters (cmd_param, cmd_read_int)
//   2  the connection-source decision: port, address and handshake verdicts
//   3  the media-op query, run over a media root that does not exist
//   4  the media-list query
//   5  the metadata query's fields and its track names
//   6  the "execute" parameters, with a runner that only checks what would run
//   7  a firmware archive's entry name
// Checked: a match never runs past its text, a parameter's value is part of
// the query, a source is one of the known values, the answers are JSON, a
// program is only ever started as the one allowed with checked words, and an
// accepted entry name stays inside the unpack folder.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "civetweb.h"
#include "command_execute.h"
#include "command_params.h"
#include "conn_source.h"
#include "media/media_list.h"
#include "media/media_metadata.h"
#include "media/media_op.h"
#include "qvtest/quiet_log.h"
#include "update_unpack.h"
#include "uri_match.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

void checkJson(const std::string& text) {
  cJSON* doc = cJSON_ParseWithLength(text.data(), text.size());
  check(doc != nullptr);
  cJSON_Delete(doc);
}

// An argument word reaches the program whole: never empty, no NUL (which
// would cut it), none of the shell's operators that the command refuses.
bool wordAllowed(const std::string& word) {
  for (char c : word) {
    if (c == '\0' || std::strchr(";|<>&", c) != nullptr)
      return false;
  }
  return !word.empty();
}

int checkStart(const std::vector<std::string>& argv, const std::vector<std::string>&) {
  check(!argv.empty() && argv[0] == std::string(EXECUTE_BIN_DIR) + EXECUTE_PROGRAM);
  for (size_t i = 1; i < argv.size(); ++i)
    check(wordAllowed(argv[i]));
  return 0;
}
int checkRun(const std::vector<std::string>& argv) {
  check(!argv.empty() && argv[0] == EXECUTE_KILLALL);
  return 0;
}
void noPause(unsigned) {}
const ExecuteRunner kRunner = {checkStart, checkRun, noPause};

// A parameter's value is found in the query as it stands (values stay
// undecoded).
void checkParam(const std::string& query, const char* key) {
  std::string value = "unchanged";
  if (cmd_param(query.c_str(), key, value)) {
    check(query.find(std::string(key) + value) != std::string::npos);
    int number = 0;
    cmd_read_int(value, &number);
  } else {
    check(value == "unchanged");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), execute_set_runner(&kRunner), true);
  (void)quiet;
  if (size < 1)
    return 0;
  const uint8_t kind = data[0] % 8;
  // Texts stop at the first NUL as they do in the server.
  const std::string text(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  switch (kind) {
    case 0: {
      const size_t cut = text.find('\n');
      const std::string pattern = text.substr(0, cut);
      const std::string path = cut == std::string::npos ? std::string() : text.substr(cut + 1);
      // Patterns come from the server's own options and handler table, with
      // one or two wildcards; the match backtracks, so a pattern of many
      // wildcards over a long path takes polynomial time by design.
      if (std::count(pattern.begin(), pattern.end(), '*') > 3 || path.size() > 256)
        return 0;
      const ptrdiff_t n = uri_match_prefix(pattern.c_str(), path.c_str());
      check(n >= -1 && n <= static_cast<ptrdiff_t>(path.size()));
      const size_t bar = pattern.find('|');
      uri_match_prefix(pattern.c_str(), bar == std::string::npos ? pattern.size() : bar, path.c_str());
      break;
    }
    case 1:
      for (const char* key : {"p=", "p1=", "a1=", "c1=", "suspend=", "timestamp="})
        checkParam(text, key);
      break;
    case 2: {
      if (size < 12)
        return 0;
      const int port = (data[1] << 8) | data[2];
      const uint32_t address =
          (uint32_t(data[3]) << 24) | (uint32_t(data[4]) << 16) | (uint32_t(data[5]) << 8) | data[6];
      ssl_verify_record record{};
      // The verdicts the certificate check can give: issuer 0, 2 or 4, leaf 0 or 1.
      record.L1 = 2 * (data[7] % 3);
      record.L0 = data[8] & 1;
      record.leafAccepted = (data[9] & 1) != 0;
      const int source = conn_source_for(port, address, (data[10] & 1) ? &record : nullptr);
      check(source >= CONN_UNKNOWN_SELF_SIGNED && source <= CONN_SOURCE_UNKNOWN);
      check(conn_source_name(source) != nullptr);
      conn_source_name(static_cast<int8_t>(data[11]));
      break;
    }
    case 3: {
      static const MediaOpRoots roots{"/nonexistent/qvfuzz/fuse_d", "/nonexistent/qvfuzz/fuse_d/DCIM"};
      std::string value = "unchanged";
      if (qvMediaOpParseParam(text.c_str(), "p=", value))
        check(text.find("p=" + value) != std::string::npos);
      checkJson(qvMediaOpRun(text.c_str(), roots));
      break;
    }
    case 4: {
      int listKind = -1;
      int clearFlag = -1;
      const char* message = nullptr;
      const char* status = qvml_ParseQuery(text.c_str(), &listKind, &clearFlag, &message);
      check(status == nullptr || message != nullptr);
      check(listKind >= QVML_KIND_NONE && listKind <= QVML_KIND_VIDEOPHOTO);
      check(clearFlag == 0 || clearFlag == 1);
      break;
    }
    case 5: {
      for (const char* name : {"t", "p", "trackNames"}) {
        char value[512];
        for (int occurrence = 0; occurrence < 2; ++occurrence) {
          const int n = mg_get_var2(text.c_str(), text.size(), name, value, sizeof value, occurrence);
          check(n < static_cast<int>(sizeof value));
          if (n >= 0)
            check(value[n] == '\0');
        }
      }
      check(qvmeta_track_flags(text) <= 7);
      break;
    }
    case 6:
      handle_execute(text.c_str(), nullptr, 0);
      start_program(EXECUTE_PROGRAM, text, "192.168.1.2");
      break;
    case 7:
      if (update_entry_name_safe(text.c_str())) {
        check(!text.empty() && text[0] != '/');
        const std::string wrapped = "/" + text + "/";
        check(wrapped.find("/../") == std::string::npos);
      }
      break;
  }
  return 0;
}
