/*
 * Brings the command server up, then loops on the calling thread and hands incoming TCP
 * connections to the server as notification clients. The order is fixed: interfaceOpen, a wait for
 * hasStarted, and only then the listening socket, so no client can connect before the command
 * thread has come up. Every exit of qvcontrold_run passes through shutDown, which also destroys
 * the server singleton.
 */
#include "ctldListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "ctldServer.h"
#include "qvLog.h"

namespace {

constexpr int kBacklog = 3;
constexpr int kListenWaitMs = 2000;
// The command thread gets about 10 s to come up, checked every 100 ms.
constexpr int kStartChecks = 100;
constexpr auto kStartCheckPause = std::chrono::milliseconds(100);

// Pass -1 when no listener was opened. An open one is closed first, so no new connection comes in
// while the server stops. Callers must not use the server pointer afterwards.
void shutDown(QvcontrolCommandServer* server, int socket) {
  if (socket != -1) {
    close(socket);
  }
  server->stop();
  QvcontrolCommandServer::destroyInstance();
}

int makeListener(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to create server socket, Exiting daemon");
    return -1;
  }
  // Connections the daemon closed linger in TIME_WAIT; a restarted daemon
  // still binds (a listening socket of another process still refuses it).
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "bind() failed on socket, Exiting daemon");
    close(s);
    return -1;
  }
  if (listen(s, kBacklog) != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "listen() failed on socket, Exiting daemon");
    close(s);
    return -1;
  }
  return s;
}

void acceptClient(QvcontrolCommandServer* server, int listener) {
  QV_KLOG(UTIL_LOG_INFO, "Accepting a notification client...\n");
  struct sockaddr_in peer = {};
  socklen_t peerLength = sizeof peer;
  const int connection =
      accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  if (connection < 0) {
    QV_KLOG(UTIL_LOG_ERROR, "accept() failed");
    return;
  }
  const int on = 1;
  // Without Nagle's algorithm small pushes leave at once instead of waiting for earlier data to be
  // acknowledged. No client object owns the connection yet, hence the plain close on failure.
  if (setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    close(connection);
    return;
  }
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  QV_KLOG(UTIL_LOG_DEBUG, "Accepted client %s\n", address);
  std::unique_ptr<NotificationClient> client(new SocketNotificationClient(connection));
  // addClient gets the unique_ptr itself and has to move from it to keep the client; one left
  // behind is destroyed when this function returns.
  if (!server->addClient(client)) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to add notification client");
  }
}

}  // namespace

int qvcontrold_run(const char* program, uint16_t port) {
  QV_KLOG(UTIL_LOG_INFO, "Starting qvControlD daemon");
  QvcontrolCommandServer* server = QvcontrolCommandServer::getInstance();
  const int rc = server->interfaceOpen();
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to start daemon [%s], ret %d\n", program, rc);
    shutDown(server, -1);
    return rc;
  }
  bool up = false;
  for (int check = 0; check < kStartChecks && !up; ++check) {
    up = server->hasStarted();
    if (!up) {
      std::this_thread::sleep_for(kStartCheckPause);
    }
  }
  if (!up) {
    shutDown(server, -1);
    QV_KLOG(UTIL_LOG_INFO, "Exiting qvControlD daemon due to error");
    return -1;
  }
  const int listener = makeListener(port);
  if (listener < 0) {
    shutDown(server, -1);
    return -1;
  }
  while (server->isRunning()) {
    struct pollfd fds[2] = {{listener, POLLIN, 0}, {server->stopEventFd(), POLLIN, 0}};
    // With no stop descriptor (-1) just the listener is watched, and a stop is noticed once the
    // 2000 ms wait runs out; with one, its event ends the wait early.
    const int ready = poll(fds, server->stopEventFd() != -1 ? 2 : 1, kListenWaitMs);
    // Timeout, interrupted poll and stop event all land here and go back to the isRunning test,
    // which decides whether the loop ends.
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) {
      continue;
    }
    acceptClient(server, listener);
  }
  shutDown(server, listener);
  QV_KLOG(UTIL_LOG_INFO, "Exiting qvControlD daemon");
  return 0;
}
