// A local stand-in for the cloud's hello page, for sandbox tests: a plain
// HTTP server on 127.0.0.1 on a thread of the test. Each path answers by
// its own rule; requests are counted.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace platest {

class HelloServer {
 public:
  // Paths: "/v1/hello.html" answers `body()` (initially "Success"); "/fail"
  // "Failure"; "/long/N" "Success" and N more bytes; "/redirect" a 302 to
  // "/v1/hello.html"; "/silent" accepts and never answers.
  // port 0 takes a free one.
  explicit HelloServer(int port = 0);
  ~HelloServer();
  HelloServer(const HelloServer&) = delete;
  HelloServer& operator=(const HelloServer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void setBody(const std::string& body);
  int requests() const { return requests_; }

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::string body_ = "Success";
  std::thread thread_;
};

}  // namespace platest
