#pragma once
// cloudsim for tests: makes a throw-away CA, starts the stand-in cloud on a
// free port of the loopback address, scripts its failures and reads back
// what it was sent. The camera's code reaches it by the base URL, with the
// CA file as its trust anchor; nothing in it knows cloudsim is no cloud.
#include <string>
#include <utility>
#include <vector>

#include "qvtest/sandbox.h"

namespace cloudsim {

// One request as cloudsim recorded it. Bodies up to 64 KiB are kept whole;
// every body has its length and SHA-256.
struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long long length = 0;
  std::string sha256;

  // The first header of that name (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // "METHOD path?query".
  std::string Line() const;
};

class Instance {
 public:
  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  // Makes the CA and the server certificate under `dir` and starts cloudsim
  // with its state in `dir`/state; `args` are extra command-line options.
  // False when it did not start listening; when it ended instead,
  // ExitStatus() tells how.
  bool Start(const std::string& dir, const std::vector<std::string>& args = {});
  // Stops cloudsim and starts it again in the same folder, with the same
  // CA and ports: with "--resume" in `args` it is the same cloud again,
  // without it an empty one at the same address.
  bool Restart(const std::vector<std::string>& args = {});
  // Stops cloudsim with SIGTERM and waits for its end (it writes
  // state.json a last time).
  void Stop();
  // The wait status of the cloudsim that ended last (-1 before one has).
  int ExitStatus() const { return exit_status_; }

  // "https://127.0.0.1:<port>".
  std::string BaseUrl() const { return base_url_; }
  // The connectivity probe's page over plain HTTP:
  // "http://127.0.0.1:<port>/v1/hello.html".
  std::string HelloUrl() const { return hello_url_; }
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  std::string StateDir() const { return dir_ + "/state"; }

  // Adds scripted rules (a JSON object or array, see the README).
  bool Script(const std::string& json);
  bool ClearScript();
  // Sets tokens or credentials the cloud accepts (JSON object).
  bool SetTokens(const std::string& json);

  // Every request so far, oldest first, and those after a mark.
  std::vector<Request> Requests() const;
  size_t Mark() const { return Requests().size(); }
  std::vector<Request> RequestsSince(size_t mark) const;
  // What the cloud holds, as its JSON text.
  std::string State() const;

 private:
  std::string Control(const std::string& method, const std::string& path, const std::string& body) const;
  bool Launch(const std::vector<std::string>& args);

  qvtest::Process process_;
  int exit_status_ = -1;
  std::string dir_;
  // The ports it listens on ("0" before the first start: free ones).
  std::string port_ = "0";
  std::string http_port_ = "0";
  std::string base_url_;
  std::string hello_url_;
};

}  // namespace cloudsim
