// The web server's TLS set-up: a server context that accepts TLS 1.2 only,
// a fixed cipher list, mandatory client certificates checked by ssl_verify,
// trusted certificates from two options of our own ("ca_certificate", a PEM
// file, and "peer_certificates", a hashed directory), and the server's
// private key read from the key store instead of the certificate file.
//
// The set-up runs at the start of the server, before the web server starts,
// when a TLS listening port is configured; its context serves the TLS ports
// (tls_front.h) until the server stops.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

constexpr const char* QVTLS_SERVER_KEY_FILE = "/tmp/fuse_b/s/cw/server/cw.k";
constexpr int QVTLS_SERVER_KEY_APP_ID = 0;
// The suites of TLS 1.2 without the unauthenticated and unencrypted ones,
// strongest first; the server's order decides.
constexpr const char* QVTLS_CIPHERS = "TLSv1.2:!eNULL:!aNULL:!aDH:!AECDH:!ADH:@STRENGTH";

// The key store operations the set-up reads the server key with (the key
// store's fsGetFileLength and fsReadEncryptedData): the stored file's length
// (0 or a negative code), and the file decrypted into buffer, *size in: its
// capacity, out: the clear length (0 or a negative code).
struct QvKeyStore {
  int (*fileLength)(const char* path, int64_t* length);
  int (*readEncrypted)(const char* path, unsigned char* buffer, int* size, int appId);
};

struct QvTlsOptions {
  std::string certificate;       // "ssl_certificate": the server certificate, PEM
  std::string caCertificate;     // "ca_certificate"
  std::string peerCertificates;  // "peer_certificates"
};

// The set-up; null after printing the failure through the web server's
// message path.
SSL_CTX* qvtls_create_server_ctx(const QvTlsOptions& options, const QvKeyStore& store);
