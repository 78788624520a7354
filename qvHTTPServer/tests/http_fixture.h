// The world of the HTTP server's sandbox tests: the server runs in the test
// process on its real ports (80, 8000, 8001, 8080) inside the sandbox's
// network namespace, the CSI store is the in-memory double (access point
// mode unless a test changes it), and the phone is curl in the "phone"
// namespace at 10.5.5.100, reaching the camera at 10.5.5.9.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http_server.h"

namespace httptest {

constexpr const char* kCamera = "10.5.5.9";

void SetU32(uint32_t key, uint32_t value);
void SetAccessMode(uint32_t mode);
// The identity keys the settings description reads (model 19).
void SetCameraIdentity();
// Lets this process hold many connections at once (a phone's flood of
// them): the soft limit of open files raised to 8192, or the hard one.
void RaiseOpenFileLimit();

// TCP sockets of this network namespace in `state` (as /proc/net/tcp
// numbers it) whose remote end is 127.0.0.1, and whose local end is too
// when `localLoopback`.
constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpTimeWait = 0x06;
int LoopbackConnections(unsigned state, bool localLoopback);

// Starts the server with the configuration and registers its handlers;
// stops it when it goes out of scope.
class ServerScope {
 public:
  explicit ServerScope(const HttpServerConfig& config = qvhttp_default_config());
  ~ServerScope();
  ServerScope(const ServerScope&) = delete;
  ServerScope& operator=(const ServerScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

struct Response {
  int exitCode = -1;  // curl's
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string Header(const std::string& name) const;  // value, or ""
};

// curl -s -i <args>, as the phone or from the camera itself.
Response Phone(const std::vector<std::string>& args);
Response Local(const std::vector<std::string>& args);
// Splits curl -i output (or any raw reply) at the first empty line.
Response Parse(const std::string& raw);

// Sends request bytes over TCP from this namespace and returns what comes
// back until the server closes, at most maxBytes (then closes itself).
std::string RawExchange(const std::string& address, int port, const std::string& request,
                        size_t maxBytes = 1 << 20);

// A TCP connection from the phone's namespace to the camera's port (the
// socket is made there; this thread stays where it was); -1 on failure.
int PhoneConnect(int port);
// The same with the socket's receive buffer set to `receiveBuffer` bytes
// before it connects (a phone that reads slowly or not at all).
int PhoneConnect(int port, int receiveBuffer);
// A phone that sends "GET <target> HTTP/1.0" and then reads nothing: its
// socket takes about 1 KB, so the camera's send of a larger answer stops
// once the camera's own buffer is full. The socket, once the first bytes
// of the answer have come (the answer is under way); -1 when none came
// within 20 s.
int StalledRequest(int port, const std::string& target);
// Sends the request over fd and reads until the server closes, at most
// maxBytes or `timeoutMs` without data. *closed tells whether the server
// closed the connection (false: time-out or limit).
std::string ExchangeOn(int fd, const std::string& request, bool* closed = nullptr, int timeoutMs = 30000,
                       size_t maxBytes = 1 << 20);

// Writes a file of `size` bytes (pattern by offset) or a sparse one.
void WriteFile(const std::string& path, size_t size);
void MakeSparse(const std::string& path, uint64_t size);
std::string FileContents(const std::string& path);

}  // namespace httptest
