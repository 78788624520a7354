/*
 * Judges client certificates during the handshake and gathers the result in a record tied to the
 * TLS object. The info callback attaches the record when a handshake starts; ssl_verify then finds
 * it again, collects the facts about the current certificate and lets ssl_verify_decide choose the
 * verdict. L1 describes the issuer and L0 the leaf, and the leaf's verdict depends on what the
 * issuer left behind, so the order of the calls matters.
 */
#include "ssl_verify.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <mutex>

#include "http_log.h"

namespace {

int s_sslIndex = -1;
std::once_flag s_indexOnce;

// The index is allocated once per process and shared by the code that stores the record and the
// code that reads it; a second allocation would make the lookup miss. No free function is
// registered, so the TLS object does not own the record.
int sslIndex() {
  std::call_once(s_indexOnce, [] {
    s_sslIndex =
        SSL_get_ex_new_index(0, const_cast<char*>(QVHTTP_SSL_INDEX_LABEL), nullptr, nullptr, nullptr);
  });
  return s_sslIndex;
}

// The handshake starts on the worker thread that will serve the connection;
// the web server has attached the connection as the TLS object's app data.
void onHandshakeStart(const SSL* ssl, int where, int) {
  // The library calls this for many handshake events, and attaching the record anew at each would
  // lose what ssl_verify had gathered.
  if ((where & SSL_CB_HANDSHAKE_START) == 0) {
    return;
  }
  auto* conn = static_cast<const mg_connection*>(SSL_get_app_data(ssl));
  SSL_set_ex_data(const_cast<SSL*>(ssl), sslIndex(), conn_source_handshake_start(conn));
}

// 0 when the certificate's subject is encoded exactly as the issuer of the
// server certificate; -1 when the encodings differ in length.
int compareWithServerIssuer(SSL* ssl, X509* cert, char* issuerText, size_t issuerSize) {
  // Set first so that the caller has a printable string even when the function returns early.
  issuerText[0] = '\0';
  X509* own = SSL_get_certificate(ssl);
  if (own == nullptr) {
    return -1;
  }
  const X509_NAME* issuer = X509_get_issuer_name(own);
  X509_NAME_oneline(issuer, issuerText, static_cast<int>(issuerSize));
  const unsigned char* issuerDer = nullptr;
  size_t issuerLength = 0;
  const unsigned char* subjectDer = nullptr;
  size_t subjectLength = 0;
  // Compares the DER bytes, so the same text in another string type does not match. The pointers
  // belong to the names and are not freed. The lengths must be equal before memcmp may run over
  // issuerLength bytes.
  if (X509_NAME_get0_der(issuer, &issuerDer, &issuerLength) != 1 ||
      X509_NAME_get0_der(X509_get_subject_name(cert), &subjectDer, &subjectLength) != 1 ||
      issuerLength != subjectLength) {
    return -1;
  }
  return std::memcmp(subjectDer, issuerDer, issuerLength);
}

}  // namespace

// Example: an issuer at depth 1 with issuerCompare 0 sets L1 to 4; the pairing leaf that follows
// with error X509_V_OK sets L0 to 1 and passes with the library's verdict.
int ssl_verify_decide(ssl_verify_record* record, const VerifyInput& in, VerifyCase* which) {
  constexpr int kSelfSignedLeaf = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;  // 18
  if (in.pairing) {
    if (in.depth > 0) {
      *which = VerifyCase::kPairingAboveLeaf;
      return 0;
    }
    if (in.error == X509_V_OK) {
      *which = VerifyCase::kPairingLeaf;
      record->L0 = 1;
      return in.preverify;
    }
    record->L0 = 0;
    // L1 is still 0 only if no issuer was judged before the leaf, since depth 1 sets it to 4 or 2.
    // This is the one place where a library rejection is turned into acceptance.
    if (in.error == kSelfSignedLeaf && record->L1 == 0) {
      *which = VerifyCase::kSelfSignedOverride;
      return 1;
    }
    *which = VerifyCase::kPairingLeafError;
    return in.preverify;
  }
  if (in.depth == 1) {
    *which = VerifyCase::kIssuer;
    record->L1 = in.issuerCompare == 0 ? 4 : 2;
    return in.preverify;
  }
  if (in.depth == 0) {
    *which = VerifyCase::kNonPairingLeaf;
    // Rejected even when the library verified the chain, because only a subject with a dnQualifier
    // may pass as a leaf.
    record->L0 = 0;
    return 0;
  }
  *which = VerifyCase::kOther;
  return in.preverify;
}

int ssl_verify(int preverify, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* record = ssl != nullptr ? static_cast<ssl_verify_record*>(SSL_get_ex_data(ssl, sslIndex())) : nullptr;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  // Without a record the verdict could not reach the connection's source, so the certificate is
  // rejected.
  if (record == nullptr || cert == nullptr) {
    return 0;
  }
  VerifyInput in{};
  in.preverify = preverify;
  in.depth = X509_STORE_CTX_get_error_depth(store);
  in.error = X509_STORE_CTX_get_error(store);
  const X509_NAME* subject = X509_get_subject_name(cert);
  // The -1 starts the search at the first entry; a negative result means that the subject has no
  // dnQualifier.
  in.pairing = X509_NAME_get_index_by_NID(subject, NID_dnQualifier, -1) >= 0;

  char subjectText[256];
  X509_NAME_oneline(subject, subjectText, sizeof subjectText);
  // One line of at most 255 characters; a long subject is cut.
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "\nssl_verify: depth=%d is_pairing=%d err=%d %s : %s", in.depth,
                    in.pairing ? 1 : 0, in.error, X509_verify_cert_error_string(in.error), subjectText);
  if (length >= 0) {
    qvhttp_log_message(record->conn, line);
  }

  char issuerText[256] = "";
  // In the other cases issuerCompare stays 0 from the initialisation, which is no match:
  // ssl_verify_decide reads it only for a non-pairing certificate at depth 1.
  if (!in.pairing && in.depth == 1) {
    in.issuerCompare = compareWithServerIssuer(ssl, cert, issuerText, sizeof issuerText);
  }
  VerifyCase which;
  const int result = ssl_verify_decide(record, in, &which);
  switch (which) {
    case VerifyCase::kSelfSignedOverride:
      qvhttp_log_text("Leaf certificate is self signed, overriding for pairing\n");
      break;
    case VerifyCase::kIssuer:
      qvhttp_log_text("My issuer: %s match %d", issuerText, in.issuerCompare);
      break;
    case VerifyCase::kNonPairingLeaf:
      qvhttp_log_text("Non-pairing leaf certificate rejected, L1 %d, L0 %d", record->L1, record->L0);
      // Leaves before leafAccepted is updated and before the closing log line.
      return 0;
    case VerifyCase::kPairingAboveLeaf:
    case VerifyCase::kPairingLeaf:
    case VerifyCase::kPairingLeafError:
    case VerifyCase::kOther:
      break;
  }
  if (in.depth == 0) {
    // Only the leaf decides this flag; verdicts on certificates above it do not touch it.
    record->leafAccepted = result == 1;
  }
  qvhttp_log_text("ssl_verify valid: %d, L1 %d, L0 %d", result, record->L1, record->L0);
  return result;
}

// Allocates the index before the first handshake can need it.
void ssl_verify_install(SSL_CTX* ctx) {
  sslIndex();
  SSL_CTX_set_info_callback(ctx, onHandshakeStart);
  // SSL_VERIFY_PEER alone would let a client without a certificate finish the handshake, and
  // ssl_verify would not be called for it.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, ssl_verify);
}
