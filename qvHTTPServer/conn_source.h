// The source of every connection, known before its first request is judged:
// for TLS connections from the client-certificate check (ssl_verify.h), for
// plain ones from the remote address and the local port it arrived on.
//
// The web server serves a connection on one worker thread from accept to
// close (the TLS handshake included), so the state of the connection being
// served lives with the thread; the web server keeps a pointer to it as the
// connection's user data. The web server shows a connection's addresses to
// its callbacks only from its first request on: the source is assigned
// then, once per connection, from the addresses and the thread's record of
// the handshake.
#pragma once

#include <civetweb.h>

#include <cstdint>

enum conn_source : int {
  CONN_UNKNOWN_SELF_SIGNED = 0,
  CONN_PAIRED_DEVICE = 1,
  CONN_CA_ERROR = 2,
  CONN_UNKNOWN_USER = 3,
  CONN_KNOWN_CA_ERROR = 4,
  CONN_REGISTERED_DEVICE = 5,
  CONN_NON_TLS = 6,
  CONN_INTERNAL_8000 = 7,
  CONN_INTERNAL_8001 = 8,
  CONN_SOURCE_UNKNOWN = 9,
};

// "UNKNOWN_SELF_SIGNED" ... "CONN_SOURCE_UNKNOWN"; the last for any other value.
const char* conn_source_name(int source);

// The verdicts of the client-certificate check during one TLS handshake.
struct ssl_verify_record {
  int L1;  // issuer: 0 none seen, 2 another issuer, 4 the camera's own issuer
  int L0;  // leaf: 1 verified pairing certificate
  // Set when the check accepted the client's leaf; a TLS connection whose
  // leaf was never accepted (no check ran) gets CONN_SOURCE_UNKNOWN.
  bool leafAccepted;
  const mg_connection* conn;
};

// The rules: with a record L1 | L0; from 127.0.0.1 CONN_INTERNAL_8000 on
// local port 8000, CONN_INTERNAL_8001 on 8001, else CONN_SOURCE_UNKNOWN;
// CONN_NON_TLS from any other address except 0.0.0.0 (unknown).
// remoteAddress in host byte order.
int conn_source_for(int localPort, uint32_t remoteAddress, const ssl_verify_record* record);

// Nothing happens without a connection state.
void set_conn_source(const mg_connection* conn, int value);
// The stored value; 0 without a connection, CONN_SOURCE_UNKNOWN for a
// connection whose source was never set.
int get_conn_source(const mg_connection* conn);
// Sets the source by the rules above, then clears the record's verdicts.
void assign_conn_source(const mg_connection* conn, int localPort, uint32_t remoteAddress,
                        ssl_verify_record* record);

// The web server's init_connection callback (after the TLS handshake, before
// the first request): attaches this thread's connection state, source not
// yet assigned. Returns 0.
int qvhttp_init_connection(const mg_connection* conn, void** connData);
// Assigns the source by the rules above if the connection has none yet;
// called before the access policy judges a request.
void conn_source_assign_once(const mg_connection* conn);

// The record of the TLS handshake running on this thread: reset when a
// handshake starts.
ssl_verify_record* conn_source_handshake_start(const mg_connection* conn);
// After a completed handshake on this thread: the source from the record,
// the local port and the remote address; the record is cleared.
int conn_source_after_handshake(int localPort, uint32_t remoteAddress);

// Connections that arrive from 127.0.0.1 on the relay port carry the TLS
// connections of tls_front.h: their source is looked up by the port they
// come from (CONN_SOURCE_UNKNOWN when the lookup knows none). Port 0 ends it.
void conn_source_set_relay(int relayPort, int (*lookup)(int remotePort));
