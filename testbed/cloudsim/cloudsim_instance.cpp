/*
 * Runs a cloudsim server as a child process for tests and reads back what it received. Start()
 * prepares a folder with a state directory and a test certificate, and Launch() starts the server
 * and learns its ports from a file the server writes once it is ready. Control requests then go
 * through curl to the base URL built from those ports, while the request log is read straight from
 * the state directory. Stop() ends the process but leaves the folder, so Restart() carries on with
 * the same state and ports.
 */
#include <cjson/cJSON.h>
#include <strings.h>

#include <csignal>
#include <cstdio>

#include "cloudsim/cloudsim.h"

namespace cloudsim {

namespace {

// A missing member or one that is not a string gives an empty string. The result is a copy, so it
// stays valid after the JSON tree is deleted.
std::string Text(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "";
}

}  // namespace

// Names are compared without regard to case and the first match wins. An absent header and an
// empty one both give "", and HasHeader() tells them apart.
std::string Request::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
      return header.second;
    }
  }
  return "";
}

bool Request::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

// For example "GET /v1/a?b=1"; without a query there is no question mark.
std::string Request::Line() const {
  return method + " " + path + (query.empty() ? "" : "?" + query);
}

Instance::~Instance() {
  Stop();
}

bool Instance::Start(const std::string& dir, const std::vector<std::string>& args) {
  dir_ = dir;
  // Port 0 leaves the choice to the system, so instances side by side do not collide. Launch()
  // replaces both values with the real ports.
  port_ = http_port_ = "0";
  int status = -1;
  qvtest::Run({"mkdir", "-p", dir + "/state"}, &status);
  qvtest::Run({CLOUDSIM_DIR "/make-test-ca", dir}, &status);
  if (status != 0) {
    return false;
  }
  return Launch(args);
}

// The port members still hold the numbers from the last launch, so the new process is asked for
// the same ones and URLs already handed out stay valid.
bool Instance::Restart(const std::vector<std::string>& args) {
  Stop();
  return Launch(args);
}

bool Instance::Launch(const std::vector<std::string>& args) {
  std::string ready = dir_ + "/port";
  // A port file of an earlier instance in the same folder is stale.
  std::remove(ready.c_str());
  std::vector<std::string> argv = {CLOUDSIM_DIR "/cloudsim",
                                   "--cert",
                                   dir_ + "/server.pem",
                                   "--key",
                                   dir_ + "/server.key",
                                   "--state",
                                   StateDir(),
                                   "--port",
                                   port_,
                                   "--http-port",
                                   http_port_,
                                   "--ready-file",
                                   ready};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = qvtest::Process::Start(argv, dir_ + "/cloudsim.out");
  // Ready, or ended at its start (its wait status is kept).
  const auto ended = [&] {
    const int status = process_.Wait(std::chrono::milliseconds(0));
    if (process_.pid() > 0) {
      return false;
    }
    exit_status_ = status;
    return true;
  };
  // Waiting for either event lets a server that fails at once be reported without the full 30 s.
  // The pid is checked again because the wait also succeeds when the process has ended.
  if (!qvtest::WaitFor([&] { return !qvtest::ReadFile(ready).empty() || ended(); },
                       std::chrono::seconds(30)) ||
      process_.pid() <= 0) {
    return false;
  }
  // "<https port> <plain http port>".
  std::string ports = qvtest::ReadFile(ready);
  while (!ports.empty() && (ports.back() == '\n' || ports.back() == '\r')) {
    ports.pop_back();
  }
  // "8443 8080" gives port 8443 and plain port 8080. With no space the whole text is the HTTPS
  // port, and there is no hello URL.
  const size_t space = ports.find(' ');
  port_ = ports.substr(0, space);
  http_port_ = space == std::string::npos ? "0" : ports.substr(space + 1);
  base_url_ = "https://127.0.0.1:" + port_;
  hello_url_ = space == std::string::npos ? "" : "http://127.0.0.1:" + http_port_ + "/v1/hello.html";
  return true;
}

// Does nothing when no process is running, so the destructor may follow an explicit stop and the
// kept exit status is not overwritten.
void Instance::Stop() {
  if (process_.pid() > 0) {
    // It writes state.json a last time before it ends; a kill, which would
    // lose that write, comes only to a cloudsim that has not ended 30 s
    // after its SIGTERM (one that hangs).
    exit_status_ = process_.Stop(SIGTERM, std::chrono::seconds(30));
  }
}

// Returns the reply's body, or "" when curl fails. The setters below count any non-empty reply as
// success. curl takes a body starting with @ as a file name, so bodies should be plain JSON.
std::string Instance::Control(const std::string& method, const std::string& path,
                              const std::string& body) const {
  int status = -1;
  std::string out = qvtest::Run(
      {"curl", "-sS", "--cacert", CaFile(), "-X", method, "--data-binary", body, base_url_ + path}, &status);
  return status == 0 ? out : "";
}

bool Instance::Script(const std::string& json) {
  return !Control("POST", "/_sim/script", json).empty();
}

bool Instance::ClearScript() {
  return !Control("DELETE", "/_sim/script", "").empty();
}

bool Instance::SetTokens(const std::string& json) {
  return !Control("POST", "/_sim/tokens", json).empty();
}

std::string Instance::State() const {
  return Control("GET", "/_sim/state", "");
}

std::vector<Request> Instance::Requests() const {
  std::vector<Request> out;
  std::string text = qvtest::ReadFile(StateDir() + "/requests.jsonl");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      break;  // a line still being written
    }
    cJSON* line = cJSON_ParseWithLength(text.data() + start, end - start);
    // Moved on before the check, so a line that does not parse is skipped instead of being read
    // forever.
    start = end + 1;
    if (!line) {
      continue;
    }
    Request r;
    r.method = Text(line, "method");
    r.path = Text(line, "path");
    r.query = Text(line, "query");
    r.body = Text(line, "body");
    r.sha256 = Text(line, "body_sha256");
    const cJSON* length = cJSON_GetObjectItemCaseSensitive(line, "body_length");
    // Taken from the double because cJSON's valueint stops at INT_MAX, which a large body could
    // exceed.
    r.length = cJSON_IsNumber(length) ? static_cast<long long>(length->valuedouble) : 0;
    const cJSON* headers = cJSON_GetObjectItemCaseSensitive(line, "headers");
    const cJSON* header = nullptr;
    // Headers are logged as [name, value] pairs, which keeps their order and any repeats. A
    // missing list simply gives no rounds.
    cJSON_ArrayForEach(header, headers) {
      const cJSON* name = cJSON_GetArrayItem(header, 0);
      const cJSON* value = cJSON_GetArrayItem(header, 1);
      if (cJSON_IsString(name) && cJSON_IsString(value)) {
        r.headers.emplace_back(name->valuestring, value->valuestring);
      }
    }
    out.push_back(std::move(r));
    cJSON_Delete(line);
  }
  return out;
}

// The mark is a number of requests seen earlier: with five logged and a mark of 3, the last two
// come back. A mark at or past the end gives an empty list.
std::vector<Request> Instance::RequestsSince(size_t mark) const {
  std::vector<Request> all = Requests();
  if (mark >= all.size()) {
    return {};
  }
  return std::vector<Request>(all.begin() + static_cast<long>(mark), all.end());
}

}  // namespace cloudsim
