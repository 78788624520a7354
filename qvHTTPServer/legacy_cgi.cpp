#include "legacy_cgi.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "http_utils.h"
#include "legacy_message.h"
#include "qvForm.h"
#include "qvLegacyCmds.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvSecret.h"
#include "qvTlv.h"
#include "tls_front.h"

namespace {

// What the two handlers differ in.
struct LegacyRoute {
  const char* name;
  const char* prefixes[2];
  int prefixCount;
  const char* destination;
  const char* trace;
};

constexpr LegacyRoute kModlet = {
    "qvModletHandler", {"/modlet/", "/qv/qvModlet/"}, 2, QVMBOXtoQVNET, ">> /modlet?cmd=%s&t=%s&p=%s\n"};
constexpr LegacyRoute kCamera = {
    "qvCameraHandler", {"/camera/", nullptr}, 1, QVMBOXtoCAMERA, ">> /camera?cmd=%s&t=%s&p=%s\n"};

// Trace and dump points of the common tables.
constexpr int kTraceRequest = 1;
constexpr int kDumpRequest = 2;
constexpr int kDumpReply = 3;
constexpr int kDumpBody = 4;

constexpr const char* kRxOpenError = "Server error: RX mbox will not open.";
constexpr const char* kTxOpenError = "Server error: TX mbox will not open.";
constexpr const char* kTxFullError = "Server error: TX mbox full.";
constexpr const char* kRxTimeout = "Server error: RX timeout.";
constexpr const char* kBadRequest = "Server error: bad request.";

// Both handlers create, use and remove the same reply mailbox name: one
// exchange at a time, whichever handler runs it.
std::mutex s_legacyMutex;

bool arrivedOverTls(const mg_request_info* ri) {
  const int relay = tls_front_relay_port();
  return ri->is_ssl != 0 || (relay != 0 && ri->server_port == relay);
}

const char* orNull(const char* text) {
  return text[0] != '\0' ? text : "(null)";
}

void sendVersion(mg_connection* conn) {
  static const char kBody[] = "{\"status\":\"0\",\n\"version\":\"5.00\"}\r\n";
  UTILS_SendReply(conn, "200 OK\r\n", "text/plain", kBody, sizeof kBody - 1);
}

void sendReply(mg_connection* conn, const char* status, const char* contentType, const void* body,
               int length) {
  if (qvDebugDumpOn(kDumpBody)) {
    hexprint(s_dmsgstr[kDumpBody], 0, body, length);
  }
  const std::string header = legacy_reply_header(status, contentType, length);
  mg_write(conn, header.data(), header.size());
  if (length > 0) {
    mg_write(conn, body, static_cast<size_t>(length));
  }
}

void sendServerError(mg_connection* conn, const LegacyRoute& route, const char* text) {
  QV_DMSG_AT(16, route.name, "%s:%s\n\n", route.name, text);
  sendReply(conn, "500 Internal Server Error\r\n", "text/plain", text, static_cast<int>(std::strlen(text)));
}

// Waits until the deadline for the answer to `command`: messages that are
// not a valid answer to it (a late answer to an earlier request, a broken
// message) are logged and dropped. The length, or -1 after the deadline or
// a receive error.
int receiveAnswer(const LegacyRoute& route, qvMboxAttr* rx, const char* command, uint8_t* reply) {
  const timespec deadline = qvMbox_deadline(static_cast<int64_t>(g_timedreceive) * 1000);
  for (;;) {
    ssize_t len;
    do {
      len = mq_timedreceive(rx->mqd, reinterpret_cast<char*>(reply), QVMSG_MAX, nullptr, &deadline);
    } while (len < 0 && errno == EINTR);
    if (len < 0) {
      return -1;
    }
    if (legacy_reply_answers(reply, static_cast<int>(len), command)) {
      return static_cast<int>(len);
    }
    QV_DMSG_AT(16, route.name, "dropped a message of %d bytes that does not answer '%s'\n",
               static_cast<int>(len), qvLogEscape(command, strnlen(command, 2)).c_str());
    // It may answer an earlier request, whose argument is not known here.
    if (qvDebugDumpOn(kDumpReply)) {
      hexprint_masked_by(s_dmsgstr[kDumpReply], 0, reply, static_cast<int>(len), tlv_mask_unread);
    }
  }
}

void serveLegacy(mg_connection* conn, const LegacyRoute& route) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const char* uri = ri->local_uri != nullptr ? ri->local_uri : "";
  const char* query = ri->query_string;
  // What the request runs is known before the first log line: the
  // passphrase a command's argument carries (a network's or the access
  // point's) is masked in every line, and so is every parameter of a
  // request that names such a command in another spelling or runs no
  // command at all (nothing reads what it carries).
  const std::string composed = legacy_compose_query(uri, query, route.prefixes, route.prefixCount);
  char command[LEGACY_CMD_SIZE] = {};
  char param[LEGACY_ARG_SIZE] = {};
  char t[LEGACY_ARG_SIZE] = {};
  formQueryVariable(composed.c_str(), "cmd", command, sizeof command);
  formQueryVariable(composed.c_str(), "p", param, sizeof param);
  formQueryVariable(composed.c_str(), "t", t, sizeof t);
  // The parameter as it is sent: decoded a second time.
  char argument[LEGACY_ARG_SIZE];
  std::memcpy(argument, param, sizeof argument);
  const int paramLength = static_cast<int>(legacy_decode_param(argument));
  // A NUL of the first decoding ends the parameter: what follows it would
  // not reach the command ("p=home%00pass%00" would add the network "home"
  // without its passphrase). A parameter that only ends in NULs loses
  // nothing: "p=%00" is the empty parameter.
  const bool cut = legacy_param_cut(composed.c_str());
  const bool runs =
      !composed.empty() && !arrivedOverTls(ri) && !cut && qvLegacyCommandRuns(command, paramLength);
  const LegacyShown shown = legacy_mask_request(uri, query, route.prefixes, route.prefixCount, command, runs);
  // The decoded path and values may hold any byte: every line shows them
  // escaped, so that a request cannot start a log line of its own. The
  // path and the query also go through the one mask of a password's name,
  // as on the control API's lines.
  QV_DMSG_AT(8, route.name, "request method = '%s'\n", qvLogEscape(ri->request_method).c_str());
  QV_DMSG_AT(8, route.name, "uri = '%s'\n", qvLogEscape(qvMaskRequestPasswords(shown.uri.c_str())).c_str());
  QV_DMSG_AT(8, route.name, "query_string = '%s'\n",
             qvLogEscape(qvMaskQueryPasswords(shown.query.c_str())).c_str());

  if (arrivedOverTls(ri)) {
    UTILS_SendReply(conn, "404 Not Found\r\n", "text/html", "", 0);
    return;
  }

  std::lock_guard<std::mutex> lock(s_legacyMutex);
  if (composed.empty()) {
    sendVersion(conn);
    return;
  }

  const std::string shownCommand = qvLogEscape(legacy_mask_command(command, shown));
  const std::string shownT = qvLogEscape(t);
  const std::string shownP = qvLogEscape(legacy_mask_param(command, param, shown));
  QV_DMSG_AT(8, route.name, "cmd='%s' p='%s' t='%s'\n", shownCommand.c_str(), shownP.c_str(), shownT.c_str());
  if ((g_debug & s_dmsghex[kTraceRequest]) != 0) {
    char trace[1600];
    std::snprintf(trace, sizeof trace, route.trace, orNull(shownCommand.c_str()), orNull(shownT.c_str()),
                  orNull(shownP.c_str()));
    QV_DMSG_AT(8, route.name, "%s", trace);
  }
  if (cut) {
    QV_DMSG_AT(16, route.name, "%s:%s\n\n", route.name, "parameter cut by a decoded NUL");
    mg_send_http_error(conn, 400, "%s", "Bad query value");
    return;
  }

  char replyName[20];
  std::snprintf(replyName, sizeof replyName, "%s%d", QVMBOX_KQCGI_PREFIX, static_cast<int>(getpid()));

  uint8_t request[QVMSG_MAX];
  const int requestLength =
      legacy_build_request(request, sizeof request, command, reinterpret_cast<const uint8_t*>(argument),
                           paramLength, replyName, route.destination);

  qvMboxAttr rx;
  qvMbox_unlink(replyName);
  if (qvMbox_rxopen(replyName, QVMSG_MAX_COUNT_SM, &rx) != 0) {
    sendServerError(conn, route, kRxOpenError);
    return;
  }
  auto closeReply = [&rx, &replyName] {
    qvMbox_close(&rx);
    qvMbox_unlink(replyName);
  };
  // The argument of a passphrase brought for another command than the one
  // it goes with, or of a command that does not run, is read by no layout:
  // the dumps mask it whole.
  const auto mask = shown.hidden && !shown.layout ? tlv_mask_unread : tlv_mask_passphrases;
  if (qvDebugDumpOn(kDumpRequest)) {
    hexprint_masked_by(s_dmsgstr[kDumpRequest], 0, request, requestLength, mask);
  }
  // The message is built here from bounded parts; one that does not hold
  // together is a fault of this program, reported without ending it.
  if (requestLength == 0 || !QV_CHECK(0 == tlv_validate(request))) {
    closeReply();
    sendServerError(conn, route, kBadRequest);
    return;
  }

  qvMboxAttr tx;
  if (qvMbox_txopen(QVMBOXtoQVNET, &tx) != 0) {
    closeReply();
    sendServerError(conn, route, kTxOpenError);
    return;
  }
  const int sent = qvMbox_send(request, requestLength, &tx);
  qvMbox_close(&tx);
  if (sent != 0) {
    closeReply();
    sendServerError(conn, route, kTxFullError);
    return;
  }
  uint8_t reply[QVMSG_MAX];
  const int replyLength = receiveAnswer(route, &rx, command, reply);
  closeReply();
  if (replyLength < 0) {
    sendServerError(conn, route, kRxTimeout);
    return;
  }
  if (qvDebugDumpOn(kDumpReply)) {
    hexprint_masked_by(s_dmsgstr[kDumpReply], 0, reply, replyLength, mask);
  }

  // An answer without a response value carries no status byte: it counts as
  // a refusal with an empty body.
  uint8_t response[QVMSG_MAX];
  const int responseLength = legacy_response_value(reply, response, sizeof response);
  if (responseLength > 0 && response[0] == 0) {
    sendReply(conn, "200 OK\r\n", "application/octet-stream", response, responseLength);
  } else {
    sendReply(conn, "404 Not Found\r\n", "text/plain", response, responseLength > 0 ? responseLength : 0);
  }
}

}  // namespace

int qvModletHandler(mg_connection* conn, void*) {
  serveLegacy(conn, kModlet);
  return 1;
}

int qvCameraHandler(mg_connection* conn, void*) {
  serveLegacy(conn, kCamera);
  return 1;
}
