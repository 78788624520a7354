// "/qv/qvCert": certificate exchange with the key store (libqvcert). A
// client fetches the camera's certificate or the CA certificate ("getcert")
// or uploads its own in numbered chunks ("putcert", stored under its
// subject-name hash in "/tmp/fuse_b/s/cw/client/"); the protocol is in
// cert_exchange.h. Every answer is HTTP 200 with a small JSON object: the
// camera's serial number, the status text, the session token and the
// protocol version 1 (and the certificate for a getcert), texts escaped.
//
// One exchange state serves the whole server: a process-wide mutex taken
// with a try-lock lets one request at a time use it; a request that finds
// it taken gets 503 at once.
#pragma once

#include <civetweb.h>

// Returns 1.
int qvCertHandler(mg_connection* conn, void* cbdata);
