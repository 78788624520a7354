/*
 * Builds the server's TLS context step by step and gives up at the first failed mandatory step,
 * after logging it. The certificate goes in first, then the private key, which is decrypted into
 * memory, handed to the library and wiped. Protocol options and the trusted locations follow, with
 * ssl_verify installed as the judge of client certificates.
 */
#include "qvtls.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "http_log.h"
#include "ssl_verify.h"

namespace {

// Takes the oldest entry off this thread's OpenSSL error queue, so a second call reports the next
// one. The text lives in a per-thread buffer that the next call overwrites.
const char* lastError() {
  static thread_local char text[256];
  unsigned long code = ERR_get_error();
  if (code == 0) {
    return "";
  }
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The clear PEM text of the server key, or empty after the failure message.
bool readServerKey(const QvKeyStore& store, std::vector<char>* key) {
  int64_t length = 0;
  int rc = store.fileLength != nullptr ? store.fileLength(QVTLS_SERVER_KEY_FILE, &length) : -1;
  // The upper limit bounds the allocation and keeps the conversion of the length to int below in
  // range.
  if (rc < 0 || length <= 0 || length > 65536) {
    qvhttp_log_text("%s: cannot open key: %s, ret %d", "set_ssl_option", lastError(), rc);
    return false;
  }
  key->assign(static_cast<size_t>(length), '\0');
  int size = static_cast<int>(length);
  rc = store.readEncrypted != nullptr
           ? store.readEncrypted(QVTLS_SERVER_KEY_FILE, reinterpret_cast<unsigned char*>(key->data()), &size,
                                 QVTLS_SERVER_KEY_APP_ID)
           : -1;
  if (rc < 0 || size <= 0 || size > static_cast<int>(length)) {
    // A failed read may have left part of the clear key in the buffer, so it is wiped before the
    // vector is released.
    OPENSSL_cleanse(key->data(), key->size());
    qvhttp_log_text("%s: cannot open key: %s, ret %d", "set_ssl_option", lastError(), rc);
    return false;
  }
  key->resize(static_cast<size_t>(size));
  return true;
}

// The BIO reads straight from the vector without copying, so the text is wiped only after the BIO
// is freed. The context keeps its own reference to the key, which is why the local one is released
// on success too. Both free functions accept null.
bool usePrivateKey(SSL_CTX* ctx, std::vector<char>& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = pkey != nullptr && SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
  EVP_PKEY_free(pkey);
  BIO_free(bio);
  OPENSSL_cleanse(pem.data(), pem.size());
  return ok;
}

}  // namespace

SSL_CTX* qvtls_create_server_ctx(const QvTlsOptions& options, const QvKeyStore& store) {
  if (options.certificate.empty()) {
    qvhttp_log_text("Initializing SSL failed: -%s is not set", "ssl_certificate");
    return nullptr;
  }
  const char* certificate = options.certificate.c_str();
  // The smart pointer frees the context on every early return; release at the end hands ownership
  // to the caller.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    qvhttp_log_text("SSL_CTX_new (server) error: %s", lastError());
    return nullptr;
  }
  std::printf("Before SSL_CTX_use_certificate_file\n");
  std::fflush(stdout);
  // Has to precede the private key: the library checks a key against the certificate already
  // loaded and rejects one that does not belong to it.
  if (SSL_CTX_use_certificate_file(ctx.get(), certificate, SSL_FILETYPE_PEM) != 1) {
    qvhttp_log_text("%s: cannot open %s: %s", "set_ssl_option", certificate, lastError());
    return nullptr;
  }
  std::printf("Before SSL_CTX_use_PrivateKey_file - decrypting private key\n");
  std::fflush(stdout);
  std::vector<char> key;
  if (!readServerKey(store, &key)) {
    return nullptr;
  }
  if (!usePrivateKey(ctx.get(), key)) {
    qvhttp_log_text("%s: cannot open %s: %s", "set_ssl_option", certificate, lastError());
    return nullptr;
  }
  SSL_CTX_use_certificate_chain_file(ctx.get(), certificate);
  // An entry left in the queue would otherwise surface later as the cause of an unrelated failure.
  ERR_clear_error();
  SSL_CTX_set_cipher_list(ctx.get(), QVTLS_CIPHERS);
  // SSL_OP_NO_TICKET belongs with the disabled session cache: TLS 1.2 can resume a session by
  // either way, and a resumed session skips the certificate callback.
  SSL_CTX_set_options(ctx.get(),
                      SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  // Every connection runs the full handshake, so its source always comes from
  // the client-certificate check.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);

  // OpenSSL takes null, not an empty string, for a location that is not given.
  const char* caFile = options.caCertificate.empty() ? nullptr : options.caCertificate.c_str();
  const char* peerDir = options.peerCertificates.empty() ? nullptr : options.peerCertificates.c_str();
  if (caFile == nullptr && peerDir == nullptr) {
    qvhttp_log_text("Either a CA or peer certificate directory must be provided.");
    return nullptr;
  }
  ssl_verify_install(ctx.get());
  if (SSL_CTX_load_verify_locations(ctx.get(), caFile, peerDir) != 1) {
    qvhttp_log_text("Loading verified locations failed.");
    return nullptr;
  }
  if (caFile != nullptr) {
    // These names are sent to clients as a hint for choosing a certificate; trust comes from the
    // locations loaded above. The context takes ownership of the list.
    SSL_CTX_set_client_CA_list(ctx.get(), SSL_load_client_CA_file(caFile));
  }
  return ctx.release();
}
