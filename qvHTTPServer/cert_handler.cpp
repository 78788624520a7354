/*
 * Answers certificate requests over HTTP by running each query through the exchange parser and
 * acting on its result. A finished upload goes to the certificate store, a fetch reads a
 * certificate file and embeds its text in the reply, and everything else is answered with the
 * status text the parser left. The exchange state is shared by all connections, so s_certMutex is
 * held from the parse until the reply has been written. The camera's serial number is read anew
 * for each JSON reply, under the separate CSI mutex.
 */
#include "cert_handler.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cert_exchange.h"
#include "csi.h"
#include "csi_lock.h"
#include "http_utils.h"
#include "qvCsiKeys.h"
#include "qvcert.h"
#include "qvcontrol_http.h"

namespace {

constexpr int kSerialSize = 128;
// Bounds both the accepted file length and the buffer the file is read into.
constexpr int64_t kCertFileMax = 4096;

std::mutex s_certMutex;
qvcert_exchange s_exchange;

// Gives an empty string when the key cannot be read, so a reply still goes out, with an empty
// "cam_SN". The CSI mutex is held only for this read and not while the reply is written.
std::string cameraSerial() {
  char serial[kSerialSize] = {0};
  uint32_t length = 0;
  std::lock_guard<std::mutex> csi(qvhttp_csi_mutex());
  if (csi_get(CAMERASN, sizeof serial - 1, &length, serial) != 0) {
    return "";
  }
  // The reported length is held to the last index: 200 would put the terminator at 127, inside the
  // array.
  serial[length < sizeof serial - 1 ? length : sizeof serial - 1] = '\0';
  return serial;
}

// The escaped certificate goes into the reply as it is: it must already be
// a JSON string's inside (PEM text is), "\n" being the only escape.
bool jsonSafe(const std::string& escaped) {
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto c = static_cast<unsigned char>(escaped[i]);
    if (c < 0x20 || c == '"' || c == 0x7f) {
      return false;
    }
    // A backslash must begin the pair "\n", and the extra step passes over its "n". A lone one at
    // the end would escape the quote that closes the string in the reply.
    if (c == '\\') {
      if (i + 1 >= escaped.size() || escaped[i + 1] != 'n') {
        return false;
      }
      ++i;
    }
  }
  return true;
}

// The certificate file's length and its text as the "data" text; false
// when it is missing, too long, cannot be read or fails its check.
bool readCertificate(const char* path, int64_t* fileLength, std::string* data) {
  // The length is checked before the read, so a file over 4096 bytes is turned down without being
  // read.
  if (fsGetFileLength(path, fileLength) != 0 || *fileLength < 0 || *fileLength > kCertFileMax) {
    return false;
  }
  std::vector<unsigned char> text(static_cast<size_t>(kCertFileMax));
  int length = static_cast<int>(kCertFileMax);
  if (fsReadData(path, text.data(), &length, QV_CERT_APP_CW) != 0) {
    return false;
  }
  int escapedLength = 0;
  // Two passes: the first has no output buffer and yields only the escaped length, the second
  // fills a string of that size.
  if (escapeCertificateText(text.data(), length, nullptr, &escapedLength) != 0) {
    return false;
  }
  std::string escaped(static_cast<size_t>(escapedLength), '\0');
  if (escapeCertificateText(text.data(), length, &escaped[0], &escapedLength) != 0 || !jsonSafe(escaped)) {
    return false;
  }
  escaped.resize(static_cast<size_t>(escapedLength));
  *data = std::move(escaped);
  return true;
}

// The length is that of the file, not of data, which is longer wherever a line break became two
// characters.
struct CertAnswer {
  std::string type;
  int64_t length = 0;
  std::string data;
};

// Without a certificate the "cert" object is left out. The body is built in full before the head,
// because Content-Length needs its final size.
void reply(mg_connection* conn, const std::string& status, const std::string& token,
           const CertAnswer* cert = nullptr) {
  mg_cry(conn, "qvcert response '%s'", status.c_str());
  std::string body = "{\"cam_SN\":\"" + json_escape(cameraSerial()) + "\", ";
  body += "\"status\":\"" + json_escape(status) + "\", ";
  body += "\"token\":\"" + json_escape(token) + "\", ";
  body += "\"protocol_version\":\"" + std::to_string(QVCERT_PROTOCOL_VERSION) + "\"";
  if (cert != nullptr) {
    body += ", \"cert\":{";
    body += "\"type\":\"" + json_escape(cert->type) + "\", ";
    body += "\"length\":\"" + std::to_string(static_cast<long long>(cert->length)) + "\", ";
    // Already in escaped form and checked by jsonSafe, so unlike the other texts it is not passed
    // through json_escape.
    body += "\"data\":\"" + cert->data + "\"}";
  }
  body += "}";
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n" + QVHTTP_CONNECTION_CLOSE + "\r\n";
  mg_write(conn, head.data(), head.size());
  mg_write(conn, body.data(), body.size());
}

// Runs only after a completed upload, when certificate_buffer holds the decoded text. The status
// is then "certificate complete" and is sent as it stands unless the store reports an error.
void storeCertificate(mg_connection* conn) {
  mg_cry(conn, "%s", "store the certificate");
  // The declared length must be what arrived: the store refuses anything
  // else, so a cut or padded certificate is never stored.
  const int rc =
      storeHashedCertificate(QV_CERT_CLIENT_DIR, s_exchange.certificate_buffer, s_exchange.cert_length,
                             s_exchange.decoded_cert_length, QV_CERT_APP_CW);
  if (rc < 0) {
    s_exchange.qvcert_err_string = "certificate write error";
  }
  reply(conn, s_exchange.qvcert_err_string, s_exchange.session_token);
}

// The type from the query only selects one of two fixed paths and never becomes part of a path. A
// missing type is an empty string here and ends as "unknown command".
void returnCertificate(mg_connection* conn) {
  mg_cry(conn, "%s", "return the certificate");
  const char* path = nullptr;
  if (s_exchange.type == "cam") {
    mg_cry(conn, "%s", "cam on getcert command");
    path = QV_CERT_CAM_CERT;
  } else if (s_exchange.type == "ca") {
    mg_cry(conn, "%s", "ca on getcert command");
    path = QV_CERT_CA_CERT;
  } else {
    // This type only gets a log line of its own; the answer is the same as for any other unknown
    // type.
    if (s_exchange.type == "csr") {
      mg_cry(conn, "%s", "csr on getcert command - unsupported");
    }
    reply(conn, "unknown command", s_exchange.session_token);
    return;
  }
  CertAnswer cert;
  cert.type = s_exchange.type;
  // On failure the certificate answer may be partly filled, so the error reply is sent without it.
  if (!readCertificate(path, &cert.length, &cert.data)) {
    reply(conn, "internal error", s_exchange.session_token);
    return;
  }
  reply(conn, "OK", s_exchange.session_token, &cert);
}

}  // namespace

int qvCertHandler(mg_connection* conn, void*) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const char* query = ri->query_string;
  mg_cry(conn, "qvcert %s, %s, ip=%s, port=%d\n%s", ri->request_method, ri->local_uri, ri->remote_addr,
         ri->remote_port, query != nullptr ? query : "");
  // Answered before the lock and the parser, so an empty query does not disturb an upload in
  // progress.
  if (query == nullptr || query[0] == '\0') {
    mg_cry(conn, "%s", "empty query");
    reply(conn, "empty query", "");
    return 1;
  }
  // A request turned away here never reaches the parser, so the upload state is unchanged and the
  // same chunk can be sent again.
  std::unique_lock<std::mutex> lock(s_certMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    mg_cry(conn, "%s", "/qvcert mutex in use");
    mg_send_http_error(conn, 503, "%s", "Service Unavailable");
    return 1;
  }
  const int result = qvcert_parse(&s_exchange, query, stdout);
  mg_cry(conn, "qvcert parse result %d", result);
  // Zero is not a refusal: it is a chunk taken with more to come, answered with "OK chunk" by the
  // same path as the errors.
  if (result <= 0) {
    mg_cry(conn, "qvcert parse error: %s", s_exchange.qvcert_err_string.c_str());
    reply(conn, s_exchange.qvcert_err_string, s_exchange.session_token);
  } else if (s_exchange.command == QVCERT_PUTCERT) {
    storeCertificate(conn);
  } else {
    // Only a getcert can arrive here, since the parser returns -1 for an unknown command.
    returnCertificate(conn);
  }
  // Tells civetweb that the request has been handled. The lock is released on this return, after
  // the reply has been written.
  return 1;
}
