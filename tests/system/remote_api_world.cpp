#include "remote_api_world.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTlv.h"
#include "qvc_state.h"

namespace e2e {

namespace {

constexpr const char* kCamsimOut = qvtest::CameraWorld::kCamsimOutput;
constexpr const char* kControlDaemonOut = "/tmp/qvControlD.out";
constexpr const char* kHttpServerOut = "/tmp/qvHTTPServer.out";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// A TCP port of this network namespace in the listening state.
bool listening(int port) {
  char local[32];
  std::snprintf(local, sizeof local, ":%04X 00000000:0000 0A", port);
  return qvtest::ReadFile("/proc/net/tcp").find(local) != std::string::npos;
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]);
    int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      break;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

struct Shared {
  World world;
  qvc_msg_q_context_t context = {};
  bool started = false;
  bool ready = false;
  std::string why;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

void RemoteApiTest::SetUpTestSuite() {
  Shared& s = shared();
  if (s.started) {
    return;
  }
  s.started = true;
  if (!s.world.Start({}, &s.why)) {
    return;
  }
  if (qvc_init_context(&s.context, kReplyMbox) != 0) {
    s.why = "qvc_init_context failed";
    return;
  }
  // As a host does at start: the camera's model, from the key the real-time
  // side set, chooses the protocol adapter.
  uint8_t model = 0;
  if (qvc_state_get_model_number(&model) != 0) {
    s.why = "the model number cannot be read through CSI";
    return;
  }
  qvc_select_protocol_adapter(model);
  s.ready = true;
}

void RemoteApiTest::SetUp() {
  ASSERT_TRUE(shared().ready) << shared().why;
  ASSERT_TRUE(world().Script("clear"));
}

void RemoteApiTest::TearDown() {
  EXPECT_TRUE(world().Running());
}

World& RemoteApiTest::world() {
  return shared().world;
}

qvc_msg_q_context_t* RemoteApiTest::context() {
  return &shared().context;
}

bool World::Start(const std::vector<std::string>& camsim_args, std::string* why) {
  return camera_.Start({PROVISION_IDENTITY_PATH, QVNET_PATH, CAMSIM_PATH}, camsim_args, why);
}

bool World::StartControlDaemon(std::string* why) {
#ifdef QVCONTROLD_PATH
  ctld_ = qvtest::Process::StartDaemon({QVCONTROLD_PATH}, kControlDaemonOut);
  // Its push port listens once the command thread runs.
  if (!qvtest::WaitForMailbox(QVMBOXtoQVCTLD) || !qvtest::WaitFor([] { return listening(8081); }) ||
      !ctld_.Running()) {
    *why = "qvControlD did not start (see " + std::string(kControlDaemonOut) + ")";
    return false;
  }
  return true;
#else
  *why = "qvControlD is not built";
  return false;
#endif
}

bool World::StartHttpServer(std::string* why) {
#ifdef QVHTTPSERVER_PATH
  http_ = qvtest::Process::Start({QVHTTPSERVER_PATH}, kHttpServerOut);
  // The last row of the policy table.
  bool ready = qvtest::WaitFor(
      [] { return qvtest::ReadFile(kHttpServerOut).find("CONN_SOURCE_UNKNOWN ") != std::string::npos; });
  if (!ready || !http_.Running()) {
    *why = "qvHTTPServer did not start (see " + std::string(kHttpServerOut) + ")";
    return false;
  }
  return true;
#else
  *why = "qvHTTPServer is not built";
  return false;
#endif
}

void World::StopCamsim(int signal) {
  camera_.StopCamsim(signal);
}

int World::StopControlDaemon(int signal) {
  const int status = ctld_.Stop(signal);
  ctld_ = qvtest::Process();
  return status;
}

int World::StopHttpServer(int signal, std::chrono::milliseconds timeout) {
  return http_.Stop(signal, timeout);
}

bool World::Running() const {
  // A program not started (or stopped on purpose) has no process id.
  auto upOrAbsent = [](const qvtest::Process& p) { return p.pid() <= 0 || p.Running(); };
  return camera_.Running() && upOrAbsent(ctld_) && upOrAbsent(http_);
}

bool World::Script(const std::string& text, std::string* output) {
  return camera_.Script(text, output);
}

long World::Get(const std::string& what) {
  std::string out;
  if (!Script("get " + what, &out)) {
    return -1;
  }
  return std::strtol(out.c_str(), nullptr, 10);
}

size_t World::Mark() const {
  return qvtest::ReadFile(kCamsimOut).size();
}

std::vector<std::string> World::Messages(const std::string& prefix, size_t mark) const {
  std::string all = qvtest::ReadFile(kCamsimOut);
  std::istringstream lines(mark < all.size() ? all.substr(mark) : std::string());
  std::vector<std::string> found;
  std::string line;
  while (std::getline(lines, line)) {
    // Each line comes twice: with its time stamp from standard output, and
    // as the system log's copy on standard error ("camsim: ..."); the first
    // counts.
    if (line.rfind("camsim: ", 0) == 0) {
      continue;
    }
    size_t at = line.find(prefix);
    size_t hex = line.find(" hex=", at);
    if (at != std::string::npos && hex != std::string::npos) {
      found.push_back(line.substr(hex + 5));
    }
  }
  return found;
}

std::vector<std::string> World::Received(const std::string& mailbox, size_t mark) const {
  return Messages("camsim RX " + mailbox + " ", mark);
}

std::vector<std::string> World::Sent(const std::string& mailbox, size_t mark) const {
  return Messages("camsim TX " + mailbox + " ", mark);
}

Bytes ElementOf(const std::string& message_hex, uint8_t type) {
  Bytes msg = fromHex(message_hex);
  if (sntlv_validate(msg.data(), static_cast<int>(msg.size())) != 0) {
    return {};
  }
  msg.resize(QVMSG_MAX, 0);
  const uint8_t* e = tlv_find(msg.data(), type);
  return e != nullptr ? Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e)) : Bytes();
}

}  // namespace e2e
