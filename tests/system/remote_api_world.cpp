#include "remote_api_world.h"

#include <cstdlib>
#include <sstream>

#include "qvMsg.h"
#include "qvTlv.h"
#include "qvc_state.h"

namespace e2e {

namespace {

using namespace std::chrono_literals;

constexpr const char* kQvnetOut = "/tmp/qvnet.out";
constexpr const char* kCamsimOut = "/tmp/camsim.out";
constexpr const char* kControlMbox = "/to_camsim_ctl";
constexpr const char* kControlReply = "/to_e2e_ctl";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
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
  int status = -1;
  qvtest::Run({PROVISION_IDENTITY_PATH}, &status);
  if (status != 0) {
    *why = "provision-identity failed";
    return false;
  }
  qvnet_ = qvtest::Process::StartDaemon({QVNET_PATH}, kQvnetOut);
  if (!qvtest::WaitForMailbox("/to_qvnet") || !qvnet_.Running()) {
    *why = "qvNet did not start (see " + std::string(kQvnetOut) + ")";
    return false;
  }
  std::vector<std::string> argv = {CAMSIM_PATH};
  argv.insert(argv.end(), camsim_args.begin(), camsim_args.end());
  camsim_ = qvtest::Process::Start(argv, kCamsimOut);
  bool ready = qvtest::WaitFor(
      [] { return qvtest::ReadFile(kCamsimOut).find("camsim READY") != std::string::npos; }, 10000ms);
  if (!ready || !camsim_.Running()) {
    *why = "camsim did not start (see " + std::string(kCamsimOut) + ")";
    return false;
  }
  return true;
}

bool World::Running() const {
  return qvnet_.Running() && camsim_.Running();
}

bool World::Script(const std::string& text, std::string* output) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "SC", text.data(), static_cast<int>(text.size()), 0);
  if (qvmsg_send_timedreceive(&io, kControlReply, kControlMbox, nullptr, 0) <= 0) {
    if (output != nullptr) {
      *output = "no answer from " + std::string(kControlMbox);
    }
    return false;
  }
  const uint8_t* rsp = nullptr;
  uint16_t len = 0;
  qvmsg_response(&io, &rsp, &len);
  if (rsp == nullptr || len < 1) {
    return false;
  }
  if (output != nullptr) {
    output->assign(reinterpret_cast<const char*>(rsp + 1), len - 1u);
  }
  return rsp[0] == 0;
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

Bytes Message(int category, const std::vector<Elem>& elements) {
  Bytes m = {0, 0, 0, static_cast<uint8_t>(category)};
  std::vector<Elem> all = elements;
  all.push_back({TLV_EE, {}});
  for (const Elem& e : all) {
    m.push_back(0);
    m.push_back(static_cast<uint8_t>(e.value.size() >> 8));
    m.push_back(static_cast<uint8_t>(e.value.size()));
    m.push_back(e.type);
    m.insert(m.end(), e.value.begin(), e.value.end());
  }
  m[0] = static_cast<uint8_t>(m.size() >> 8);
  m[1] = static_cast<uint8_t>(m.size());
  return m;
}

Bytes Api(int group, int action, const Bytes& payload) {
  Bytes r = {0, static_cast<uint8_t>(group), static_cast<uint8_t>(action),
             static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < length; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 0x0f]);
  }
  return s;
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
