// qvHTTPServer: the phone's way in over Wi-Fi. Starts the web server with its
// fixed options, registers the HTTP API under the access policy, prints the
// policy table and serves until SIGTERM or SIGINT.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "http_server.h"
#include "qvcert.h"
#include "qvpolicy.h"

namespace {

volatile std::sig_atomic_t exit_flag = 0;

void onSignal(int signal) {
  exit_flag = signal;
}

}  // namespace

int main() {
  HttpServerConfig config = qvhttp_default_config();
  // The server key of a TLS configuration (the shipped options have none).
  config.keyStore = {fsGetFileLength, fsReadEncryptedData};
  mg_context* ctx = qvhttp_start(config);
  if (ctx == nullptr) {
    std::printf("Failed to start server - ctx = NULL\n");
    std::fflush(stdout);
    return -1;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  qvhttp_register_all(config);
  qvpolicy_print_table(ctx);
  while (exit_flag == 0) {
    sleep(1);
  }
  qvhttp_stop();
  std::fflush(stdout);
  std::fflush(stderr);
  return 0;
}
