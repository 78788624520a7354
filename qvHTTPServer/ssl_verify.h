// The client-certificate check of TLS connections. The TLS library calls
// ssl_verify once per certificate of the client's chain, from the highest
// depth down to the leaf; the verdicts gathered in the connection's record
// become its source (conn_source.h).
//
// A pairing certificate carries a dnQualifier in its subject. Only pairing
// leaves are accepted: verified ones, and self-signed ones with no issuer
// above them (accepted for pairing). An issuer at depth 1 counts as the
// camera's own when its subject equals the issuer of the server certificate.
#pragma once

#include <openssl/ssl.h>

#include "conn_source.h"

// The label of the application-data index that carries the record.
constexpr const char* QVHTTP_SSL_INDEX_LABEL = "ssl index";

// The TLS library's verify callback: 1 accept, 0 reject.
int ssl_verify(int preverify, X509_STORE_CTX* store);

// Makes client certificates mandatory with ssl_verify as the check, and
// resets the thread's record at the start of every handshake.
void ssl_verify_install(SSL_CTX* ctx);

// How one certificate was judged, for the log lines.
enum class VerifyCase {
  kPairingAboveLeaf,    // rejected
  kPairingLeaf,         // verified leaf: L0 = 1
  kSelfSignedOverride,  // self-signed pairing leaf accepted
  kPairingLeafError,    // the library's verdict
  kIssuer,              // depth 1: L1 = 4 or 2
  kNonPairingLeaf,      // rejected
  kOther,               // the library's verdict
};

struct VerifyInput {
  int preverify;      // the TLS library's verdict so far, 1 or 0
  int depth;          // 0 is the client's leaf
  int error;          // the library's error number for this certificate
  bool pairing;       // subject has a dnQualifier
  int issuerCompare;  // depth 1: 0 when the subject equals the server's issuer
};

// The decision for one certificate; updates the record and tells the case.
int ssl_verify_decide(ssl_verify_record* record, const VerifyInput& in, VerifyCase* which);
