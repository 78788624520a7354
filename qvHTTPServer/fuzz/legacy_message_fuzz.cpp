// The legacy command paths' parsers on arbitrary bytes. Input: the URI up
// to the first line feed, the query string up to the second, the parameter
// up to the third (cut to 31 characters as the form lookup cuts it), then
// the bytes of an answer as they would arrive on the reply mailbox. The
// query and the parameter also go through the check of a cut parameter and
// the masking of the log lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "legacy_message.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::string nextLine(const std::string& input, size_t* at) {
  const size_t end = input.find('\n', *at);
  const size_t stop = end == std::string::npos ? input.size() : end;
  std::string line = input.substr(*at, stop - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * QVMSG_MAX) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string uri = nextLine(input, &at);
  const std::string query = nextLine(input, &at);
  const char* const prefixes[] = {"/modlet/", "/qv/qvModlet/"};
  const std::string composed = legacy_compose_query(uri.c_str(), query.c_str(), prefixes, 2);
  check(composed.size() <= static_cast<size_t>(LEGACY_QUERY_MAX));
  legacy_param_cut(query.c_str());
  legacy_param_cut(composed.c_str());

  char param[LEGACY_ARG_SIZE] = {0};
  const std::string p = nextLine(input, &at);
  std::strncpy(param, p.c_str(), sizeof param - 1);
  // The log lines' masking: the text as it was, or with "<password>" in
  // place of what gave the passphrase or what nothing reads.
  for (const char* command : {"CQ", "AP", "CT", "SH", "", "CQ;p=ho"}) {
    for (const bool runs : {true, false}) {
      const LegacyShown shown = legacy_mask_request(uri.c_str(), query.c_str(), prefixes, 2, command, runs);
      check(shown.uri == uri.c_str() || shown.uri.find("<password>") != std::string::npos);
      check(shown.query == query.c_str() || shown.query.find("<password>") != std::string::npos);
      check(shown.hidden == (shown.secret || !runs));
      check(shown.hidden || (shown.uri == uri.c_str() && shown.query == query.c_str()));
      const std::string maskedParam = legacy_mask_param(command, param, shown);
      check(maskedParam == param || maskedParam.find("<password>") != std::string::npos);
      const std::string maskedCommand = legacy_mask_command(command, shown);
      check(maskedCommand == command || maskedCommand.find("<password>") != std::string::npos);
    }
  }
  legacy_mask_refused_path(uri.c_str());
  const size_t before = std::strlen(param);
  const size_t n = legacy_decode_param(param);
  check(n <= before && param[n] == '\0');

  uint8_t request[QVMSG_MAX];
  const int length = legacy_build_request(request, sizeof request, "SH", reinterpret_cast<uint8_t*>(param),
                                          static_cast<int>(n), "/to_kqcgi1", QVMBOXtoCAMERA);
  check(length > 0 && tlv_validate(request) == 0);

  // The answer: a full-size buffer, as the handler receives into.
  uint8_t reply[QVMSG_MAX] = {0};
  const size_t replyLength = std::min(input.size() - at, sizeof reply);
  std::memcpy(reply, input.data() + at, replyLength);
  if (legacy_reply_answers(reply, static_cast<int>(replyLength), "SH")) {
    uint8_t value[QVMSG_MAX];
    const int got = legacy_response_value(reply, value, sizeof value);
    check(got >= -1 && got < static_cast<int>(replyLength));
  }
  return 0;
}
