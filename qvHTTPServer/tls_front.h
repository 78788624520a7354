// The TLS ports. The installed web server cannot serve TLS with the
// installed TLS library (it calls a function that library no longer has and
// crashes on the first connection), so TLS connections end here: the
// handshake runs with the server context of qvtls.h and the client-
// certificate check of ssl_verify.h, the connection's source is assigned
// from the verdicts, and the plain bytes are relayed to a loopback port of
// the web server. The web server learns each relayed connection's source
// from the port the relay connects from (conn_source.h).
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

constexpr int QVHTTP_TLS_MAX_CONNECTIONS = 16;
constexpr int QVHTTP_TLS_TIMEOUT_MS = 30000;

struct TlsListen {
  std::string address;  // empty: every address
  int port = 0;
};

// Splits a "listening_ports" value into the web server's plain ports and the
// TLS ports (those ending in 's'). False for a port entry it cannot read.
bool tls_front_split_ports(const std::string& ports, std::string* plain, std::vector<TlsListen>* tls);

// Listens on the TLS ports and relays to 127.0.0.1:relayPort. Takes the
// context (freed at stop). 0, or -1 after printing why.
int tls_front_start(SSL_CTX* ctx, const std::vector<TlsListen>& ports, int relayPort);
// Closes the ports and every relayed connection; waits for their threads.
void tls_front_stop();
// The source of a relayed connection by the port it comes from at the web
// server; -1 when no relay uses that port.
int tls_front_source(int relayLocalPort);
// The web server's loopback port the relays connect to; 0 without TLS.
int tls_front_relay_port();
