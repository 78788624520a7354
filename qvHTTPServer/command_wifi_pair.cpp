/*
 * Carries out two control commands by exchanging messages with the network manager. Both handlers
 * take their values out of the raw query, turn them into message bytes and pass them to
 * exchange(), which uses one reply mailbox per process. Pairing completion stores the phone's name
 * in CSI and then sends "KX". The power sequences are URL-decoded, base64-decoded and sent as "SP"
 * and then "RP", and each must be answered with success before the next step. The function that
 * does the exchange is a replaceable pointer shared by both paths.
 */
#include "command_wifi_pair.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "command_params.h"
#include "csi.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvcontrol_http.h"

namespace {

wifi_pair_exchange_t s_exchange = qvmsg_send_timedreceive;

// Indexed by the sequence kind, so the order must match WIFI_PAIR_SUSPEND (0) and WIFI_PAIR_RESUME
// (1).
const char* const kCodes[] = {"SP", "RP"};

std::string replyMailbox() {
  char name[20];
  std::snprintf(name, sizeof name, "%s%d", QVMBOX_KXPAIR_PREFIX, static_cast<int>(getpid()));
  return name;
}

// Sends one category-2 command through "/to_qvnet" and waits for its
// answer, which replaces the request in io. The exchange's result: the
// answer's length, or negative when nothing came back.
int exchange(qvmsg_iobuf* io, const char* code, const void* arg, int length) {
  // The buffer is cleared and its size set before the message is built, so nothing left on the
  // caller's stack goes out with the request.
  std::memset(io, 0, sizeof *io);
  io->size = QVMSG_MAX;
  qvmsg_build(io, code, arg, length, CAT_CGI_KQ_CMD);
  // Held in a local because the exchange gets only a pointer to the text, which must stay valid
  // until it returns.
  const std::string reply = replyMailbox();
  return s_exchange(io, reply.c_str(), QVMBOXtoQVNET, QVMBOXtoQVNET, 0);
}

// The 6-bit value of a base64 character, or -1. The padding '=' also gives -1, so the decoder has
// to test for it separately.
int alphabet(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// Indexes kCodes without a check, so kind must already be 0 or 1. An answer that is absent or does
// not unpack counts as a failure, just like a result other than success.
int sendSequence(const std::vector<uint8_t>& bytes, int kind) {
  qvmsg_iobuf io;
  if (exchange(&io, kCodes[kind], bytes.data(), static_cast<int>(bytes.size())) < 0) {
    return -1;
  }
  const uint8_t* value = nullptr;
  uint16_t length = 0;
  qvmsg_response(&io, &value, &length);
  Generic__ResponseGeneric* response =
      value != nullptr ? generic__response_generic__unpack(nullptr, length, value) : nullptr;
  // The result is read before the message is freed; the null allocator in both calls selects
  // protobuf-c's default one.
  const bool success = response != nullptr && response->result == ENUM_RESULT_GENERIC__RESULT_SUCCESS;
  if (response != nullptr) {
    generic__response_generic__free_unpacked(response, nullptr);
  }
  if (!success) {
    QV_KLOG(UTIL_LOG_ERROR, "command failed");
    return -1;
  }
  return 0;
}

}  // namespace

// The pointer is changed without a lock, so swap it only while no exchange is running.
void wifi_pair_set_exchange(wifi_pair_exchange_t exchange) {
  s_exchange = exchange != nullptr ? exchange : qvmsg_send_timedreceive;
}

// Each group gives one to three bytes: "AQID" has the values 0, 16, 8, 3 and becomes 01 02 03,
// while "AQI=" and "AQI" both become 01 02. Empty text succeeds with no bytes. After a failure,
// bytes may still hold the groups decoded so far.
bool qvhttp_base64_decode(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  const size_t n = text.size();
  for (size_t i = 0; i < n; i += 4) {
    if (i + 2 >= n) {
      return false;
    }
    const int c0 = alphabet(text[i]);
    const int c1 = alphabet(text[i + 1]);
    const int c2 = alphabet(text[i + 2]);
    if (c0 < 0 || c1 < 0 || (c2 < 0 && text[i + 2] != '=')) {
      return false;
    }
    // The casts to uint8_t here and below drop the bits that already went into the byte before.
    bytes->push_back(static_cast<uint8_t>((c0 << 2) + (c1 >> 4)));
    const bool fourth = i + 3 < n;
    if (text[i + 2] == '=') {
      if (fourth && text[i + 3] != '=') {
        return false;
      }
      continue;
    }
    bytes->push_back(static_cast<uint8_t>((c1 << 4) + (c2 >> 2)));
    if (!fourth || text[i + 3] == '=') {
      continue;
    }
    const int c3 = alphabet(text[i + 3]);
    if (c3 < 0) {
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(c3 + (c2 << 6)));
  }
  return true;
}

int decode_suspend_resume_value(const std::string& value, std::vector<uint8_t>* bytes) {
  const std::string text = urlDecode(value);
  // Sixty characters can carry up to 45 bytes, so the separate limit on the decoded length below
  // is still needed.
  if (text.size() > WIFI_PAIR_BASE64_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "Parameter length for base64 value is too long > %d",
            static_cast<int>(WIFI_PAIR_BASE64_MAX));
    return QV_ERR_INVALID_PARAM;
  }
  if (!qvhttp_base64_decode(text, bytes)) {
    QV_KLOG(UTIL_LOG_ERROR, "Base64 decode failed for [%s]", qvLogEscape(text).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  if (bytes->size() > WIFI_PAIR_SEQUENCE_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "Protobuff decoded length %d is > expected %d", static_cast<int>(bytes->size()),
            static_cast<int>(WIFI_PAIR_SEQUENCE_MAX));
    return QV_ERR_INVALID_PARAM;
  }
  return 0;
}

int send_suspend_resume_sequence(const std::string& value, int kind) {
  if (kind != WIFI_PAIR_SUSPEND && kind != WIFI_PAIR_RESUME) {
    return QV_ERR_INVALID_PARAM;
  }
  std::vector<uint8_t> bytes;
  const int rc = decode_suspend_resume_value(value, &bytes);
  return rc != 0 ? rc : sendSequence(bytes, kind);
}

int send_kx_pair_complete(int success) {
  // Any nonzero success, negative numbers included, sends 00 01; zero sends 02 00.
  const uint8_t arg[2] = {static_cast<uint8_t>(success != 0 ? 0x00 : 0x02),
                          static_cast<uint8_t>(success != 0 ? 0x01 : 0x00)};
  qvmsg_iobuf io;
  if (exchange(&io, "KX", arg, sizeof arg) < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "command failed");
    return -1;
  }
  const uint8_t* value = nullptr;
  uint16_t length = 0;
  qvmsg_response(&io, &value, &length);
  // Only an answer whose first byte is 0 confirms; an empty one is a failure.
  if (value == nullptr || length < 1 || value[0] != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "command failed");
    return -1;
  }
  return 0;
}

// success= is parsed before anything is stored, so a request without a valid number leaves the CSI
// name as it was.
int handle_command_wireless_pair_complete(const char* params, void*, unsigned short) {
  std::string value;
  if (!cmd_param(params, "success=", value)) {
    QV_KLOG(UTIL_LOG_ERROR, "missing required parameters!\n");
    return QV_ERR_INVALID_PARAM;
  }
  int success = 0;
  if (!cmd_read_int(value, &success)) {
    QV_KLOG(UTIL_LOG_ERROR, "Could not parse success= parameter %p", static_cast<const void*>(value.c_str()));
    return QV_ERR_INVALID_PARAM;
  }
  // The default stays only when deviceName= is absent.
  std::string name = "Unknown";
  if (cmd_param(params, "deviceName=", value)) {
    QV_KLOG(UTIL_LOG_DEBUG, "Parsed source string %s", qvLogEscape(value).c_str());
    name = urlDecode(value);
  }
  // The limit applies to decoded bytes, so a cut can fall inside a multi-byte character.
  if (name.size() > CSI_VALUE_MAX) {
    QV_KLOG(UTIL_LOG_ERROR, "deviceName length exceeds limit, truncating!");
    name.resize(CSI_VALUE_MAX);
  }
  // The control road holds the CSI mutex for the whole request.
  const int rc = csi_set(CSI_PHONE_NAME, name.data(), static_cast<uint32_t>(name.size()));
  // A failed store is only logged: the network manager is still told how the pairing ended, and
  // that exchange alone decides the return value.
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_set of CSI_PHONE_NAME failed! err:%d", rc);
  }
  if (send_kx_pair_complete(success) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "KX Pair complete success:%d failed", success);
    return -1;
  }
  return 0;
}

int handle_command_system_suspend_resume_state(const char* params, void*, unsigned short) {
  // The suspend sequence goes first; a missing or bad resume= is found
  // only after it was sent and stored.
  const char* const keys[] = {"suspend=", "resume="};
  for (int kind = WIFI_PAIR_SUSPEND; kind <= WIFI_PAIR_RESUME; ++kind) {
    std::string value;
    if (!cmd_param(params, keys[kind], value)) {
      return QV_ERR_INVALID_PARAM;
    }
    const int rc = send_suspend_resume_sequence(value, kind);
    // Stops at the first failure, so "RP" is never sent after a failed "SP".
    if (rc != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "%s command:%s failed", kCodes[kind], qvLogEscape(value).c_str());
      return rc;
    }
  }
  return 0;
}
