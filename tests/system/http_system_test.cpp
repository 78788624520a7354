// The HTTP road end to end, as a phone on the camera's Wi-Fi uses it. World
// (remote_api_world.h): the flash provisioned, qvNet, camsim, qvControlD and
// qvHTTPServer started in the camera's boot order; the phone is curl and a
// TCP push client in the "phone" namespace (10.5.5.100), the camera is
// 10.5.5.9 on "ap0". Loopback clients are curl inside the camera. The checks
// read HTTP replies, push frames, the system log and camsim's state.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "csi.h"
#include "qvMailboxes.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCsiAppSsid = 14;
constexpr uint32_t kCsiPhoneName = 86;
constexpr uint32_t kCsiAccessMode = 103;
constexpr uint16_t kPushPort = 8081;
constexpr uint8_t kTlvCmdArg = 0x42;
const std::string kForbiddenBody = "Error 403: Forbidden\nConnection forbidden";

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string cameraAddress() {
  return env("QV_CAMERA_ADDR", "10.5.5.9");
}

// A URL of the camera as the phone reaches it, and as a program on the
// camera itself reaches it over loopback.
std::string phoneUrl(const std::string& path, int port = 80) {
  return "http://" + cameraAddress() + ":" + std::to_string(port) + path;
}

std::string loopbackUrl(const std::string& path, int port) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

struct Reply {
  int status = 0;
  std::string type;
  std::string body;
};

enum class From { kPhone, kCamera };

// One GET with curl; status 0 when curl got no answer.
Reply get(const std::string& url, From from = From::kPhone) {
  const std::vector<std::string> argv = {
      "curl", "-s", "--max-time", "10", "-w", "\n%{content_type}\n%{http_code}", url};
  std::string out = from == From::kPhone ? qvtest::RunOnPhone(argv) : qvtest::Run(argv);
  Reply r;
  const size_t code = out.rfind('\n');
  if (code == std::string::npos || code == 0) {
    return r;
  }
  const size_t type = out.rfind('\n', code - 1);
  if (type == std::string::npos) {
    return r;
  }
  r.status = std::atoi(out.c_str() + code + 1);
  r.type = out.substr(type + 1, code - type - 1);
  r.body = out.substr(0, type);
  return r;
}

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// The text as one JSON value and nothing after it; null when it is not.
Json parse(const std::string& text) {
  return Json(cJSON_ParseWithOpts(text.c_str(), nullptr, 1), cJSON_Delete);
}

// The number at part -> id ("settings" -> "2"); nothing when absent.
std::optional<long> number(const Json& json, const char* part, const std::string& id) {
  const cJSON* object = cJSON_GetObjectItemCaseSensitive(json.get(), part);
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, id.c_str());
  if (!cJSON_IsNumber(item)) {
    return std::nullopt;
  }
  return static_cast<long>(item->valuedouble);
}

// The text at part -> id; nothing when absent.
std::optional<std::string> text(const Json& json, const char* part, const std::string& id) {
  const cJSON* object = cJSON_GetObjectItemCaseSensitive(json.get(), part);
  const char* value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, id.c_str()));
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

// The control status JSON as the phone reads it.
Json phoneStatus() {
  Reply r = get(phoneUrl("/qv/qvControl/status"));
  if (r.status != 200) {
    ADD_FAILURE() << "status read: " << r.status << " " << r.body;
    return Json(nullptr, cJSON_Delete);
  }
  Json json = parse(r.body);
  EXPECT_TRUE(json) << r.body;
  return json;
}

// A capture leaves the camera busy (status 8) until its medium is written,
// which takes seconds on a loaded machine: a test that captures waits for
// that before it ends, so the next test does not see the camera's change.
bool mediaWritten() {
  return qvtest::WaitFor(
      [] {
        Json status = phoneStatus();
        return status && number(status, "status", "8") == 0;
      },
      120000ms);
}

// A TCP client of the push port on the phone: the socket is made in the
// phone's network namespace, so the camera sees the phone's address. A
// short-lived thread enters the namespace; the test's own stays where it is.
class PhonePushClient {
 public:
  PhonePushClient(const std::string& address, uint16_t port) {
    std::thread([&] {
      const int phone = open(("/run/netns/" + env("QV_PHONE_NETNS", "phone")).c_str(), O_RDONLY | O_CLOEXEC);
      if (phone < 0 || setns(phone, CLONE_NEWNET) != 0) {
        if (phone >= 0) {
          close(phone);
        }
        return;
      }
      close(phone);
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }).join();
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (fd_ >= 0 && (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
                     connect(fd_, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~PhonePushClient() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  PhonePushClient(const PhonePushClient&) = delete;
  PhonePushClient& operator=(const PhonePushClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The local address of the connection, as the camera sees it.
  std::string address() const {
    struct sockaddr_in self = {};
    socklen_t size = sizeof self;
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(fd_, reinterpret_cast<struct sockaddr*>(&self), &size) != 0 ||
        inet_ntop(AF_INET, &self.sin_addr, text, sizeof text) == nullptr) {
      return "";
    }
    return text;
  }

  // The JSON text of the next frame: "LENGTH:", the decimal count N, two
  // line feeds and N - 1 bytes of JSON. A frame that does not start exactly
  // there, or the time running out, fails the read.
  std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t head;
    while ((head = buffer_.find("\n\n")) == std::string::npos) {
      if (!fill(deadline)) {
        return std::nullopt;
      }
    }
    const std::string digits = buffer_.compare(0, 7, "LENGTH:") == 0 ? buffer_.substr(7, head - 7) : "";
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
      ADD_FAILURE() << "not a push frame: " << buffer_.substr(0, 64);
      return std::nullopt;
    }
    const size_t count = std::strtoul(digits.c_str(), nullptr, 10);
    const size_t start = head + 2;
    while (count > 0 && buffer_.size() < start + count - 1) {
      if (!fill(deadline)) {
        return std::nullopt;
      }
    }
    std::string json = buffer_.substr(start, count - 1);
    buffer_.erase(0, start + count - 1);
    return json;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[8192];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// Status polls (remote API 8, 11) camsim received since the mark.
size_t statusPolls(const World& world, size_t mark) {
  size_t polls = 0;
  for (const std::string& message : world.Received(QVMBOXtoCAMERA, mark)) {
    const Bytes request = ElementOf(message, kTlvCmdArg);
    polls += request.size() >= 3 && request[1] == 8 && request[2] == 11;
  }
  return polls;
}

bool setAccessMode(uint32_t mode) {
  const uint8_t value[4] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8),
                            static_cast<uint8_t>(mode >> 16), static_cast<uint8_t>(mode >> 24)};
  return csi_set(kCsiAccessMode, value, sizeof value) == 0;
}

struct Shared {
  World world;
  bool ready = false;
  std::string why;
};

Shared& shared() {
  static Shared s;
  return s;
}

// One world for all tests of the program, booted before the first.
class HttpRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Shared& s = shared();
    s.ready =
        s.world.Start({}, &s.why) && s.world.StartControlDaemon(&s.why) && s.world.StartHttpServer(&s.why);
  }

  // The HTTP server stops in order on SIGTERM with the rest of the camera
  // running.
  static void TearDownTestSuite() {
    if (!shared().ready) {
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = shared().world.StopHttpServer(SIGTERM, 5000ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }

  void SetUp() override {
    ASSERT_TRUE(shared().ready) << shared().why;
    ASSERT_TRUE(world().Script("clear"));
    ASSERT_TRUE(setAccessMode(0));
  }
  void TearDown() override { EXPECT_TRUE(world().Running()); }

  static World& world() { return shared().world; }
};

TEST_F(HttpRoad, PhoneChangesASettingAndReadsItBackInTheStatus) {
  for (long value : {1, 9}) {
    SCOPED_TRACE(value);
    Reply set = get(phoneUrl("/qv/qvControl/setting/2/" + std::to_string(value)));
    EXPECT_EQ(200, set.status);
    EXPECT_EQ("application/json", set.type);
    EXPECT_EQ("{}\n", set.body);
    EXPECT_EQ(value, world().Get("setting 2"));

    Json status = phoneStatus();
    ASSERT_TRUE(status);
    EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(status.get(), "status")));
    EXPECT_EQ(value, number(status, "settings", "2"));
  }
}

// The model's settings description with the camera's "info" block: one JSON
// object, also when a text of the camera holds quotes and back-slashes.
TEST_F(HttpRoad, SettingsDescriptionCarriesTheCameraInfo) {
  const std::string ssid = "QV \"Cam\" \\1";
  ASSERT_EQ(0, csi_set(kCsiAppSsid, ssid.data(), static_cast<uint32_t>(ssid.size())));
  Reply r = get(phoneUrl("/qv/qvControl"));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("application/json", r.type);
  Json json = parse(r.body);
  ASSERT_TRUE(json) << r.body;
  EXPECT_EQ(19, number(json, "info", "model_number"));
  EXPECT_EQ("QV19", text(json, "info", "model_name"));
  EXPECT_EQ("QV19.01.00.00", text(json, "info", "firmware_version"));
  EXPECT_EQ(ssid, text(json, "info", "ap_ssid"));
  // The access point's MAC, which the network manager stores as it starts:
  // twelve hexadecimal digits.
  const std::string apMac = text(json, "info", "ap_mac").value_or("(none)");
  EXPECT_TRUE(std::regex_match(apMac, std::regex("[0-9a-f]{12}"))) << apMac;
}

TEST_F(HttpRoad, SettingTheCameraRefusesKeepsTheOldValue) {
  const long before = world().Get("setting 2");
  ASSERT_GE(before, 0);
  ASSERT_TRUE(world().Script("fault 2,3 nak count 1"));
  const std::string path = "setting/2/" + std::to_string(before == 7 ? 9 : 7);
  Reply set = get(phoneUrl("/qv/qvControl/" + path));
  EXPECT_EQ(500, set.status) << set.body;
  EXPECT_EQ("application/json", set.type);
  Json error = parse(set.body);
  ASSERT_TRUE(error) << set.body;
  EXPECT_STREQ(path.c_str(),
               cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error.get(), "path_info")));
  EXPECT_EQ(before, world().Get("setting 2"));
  Json status = phoneStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(before, number(status, "settings", "2"));
}

TEST_F(HttpRoad, ShutterStartsAndStopsRecording) {
  ASSERT_TRUE(world().Script("mode 0"));
  const long videos = world().Get("status 39");
  ASSERT_GE(videos, 0);

  Reply start = get(phoneUrl("/qv/qvControl/command/shutter?p=1"));
  EXPECT_EQ(200, start.status) << start.body;
  EXPECT_EQ("{}\n", start.body);
  Json recording = phoneStatus();
  ASSERT_TRUE(recording);
  EXPECT_EQ(1, number(recording, "status", "10"));  // system_encoding_active

  Reply stop = get(phoneUrl("/qv/qvControl/command/shutter?p=0"));
  EXPECT_EQ(200, stop.status) << stop.body;
  Json stopped = phoneStatus();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(0, number(stopped, "status", "10"));
  EXPECT_EQ(videos + 1, number(stopped, "status", "39"));  // storage_num_total_videos
  EXPECT_TRUE(mediaWritten());
}

// The legacy command paths of the phone through the network manager itself:
// "SH", "lc", "PW" and "OO" reach the camera as the HTTP server sent them,
// and the answer rows hand the camera's answers back, the shutter's with
// the state the network manager keeps in its second byte.
TEST_F(HttpRoad, LegacyCommandsReachTheCameraThroughTheNetworkManager) {
  ASSERT_TRUE(world().Script("mode 0"));
  const struct {
    const char* path;
    const char* cmd;
    Bytes arg;
    int status;
    Bytes body;
  } cases[] = {
      {"/qv/qvCamera?cmd=SH&p=%2501", "SH", {1}, 200, {0, 1}},
      {"/qv/qvCamera?cmd=SH&p=%2500", "SH", {0}, 200, {0, 0}},
      {"/qv/qvCamera?cmd=SH&p=%2505", "SH", {5}, 404, {1}},
      {"/qv/qvCamera?cmd=lc", "lc", {}, 200, {0}},
      {"/modlet/PW?p=%2502", "PW", {2}, 200, {0}},
      {"/qv/qvModlet/OO?p=%2501", "OO", {1}, 200, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t mark = world().Mark();
    const Reply r = get(phoneUrl(c.path));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, std::string(c.body.begin(), c.body.end()));
    const std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ElementOf(got[0], 0x41), Text(c.cmd));
    EXPECT_EQ(ElementOf(got[0], kTlvCmdArg), c.arg);
  }
  EXPECT_TRUE(mediaWritten());
}

// Who may reach what, by the camera's access mode (CSI key 103) and the
// connection's source.
TEST_F(HttpRoad, AccessPolicyBySourceAndMode) {
  struct Case {
    const char* name;
    From from;
    int port;
    const char* path;
    uint32_t mode;
    int status;
    const char* refusal;  // the FORBIDDEN line's source and mode
  };
  const Case cases[] = {
      {"phone on port 80", From::kPhone, 80, "/qv/qvControl/status", 0, 200, nullptr},
      {"phone on port 8000", From::kPhone, 8000, "/qv/qvControl/status", 0, 200, nullptr},
      {"phone asks for the tunnel's path", From::kPhone, 80, "/qv/qvCert", 0, 403,
       "from NON_TLS_CONNECTION in mode Access point"},
      {"loopback on port 8000", From::kCamera, 8000, "/qv/qvControl/status", 0, 200, nullptr},
      {"loopback on port 8000, update path", From::kCamera, 8000, "/qv/qvUpdate", 0, 403,
       "from INTERNAL_CONNECTION_8000 in mode Access point"},
      {"loopback on port 80", From::kCamera, 80, "/qv/qvControl/status", 0, 403,
       "from CONN_SOURCE_UNKNOWN in mode Access point"},
      {"loopback on port 8080", From::kCamera, 8080, "/qv/qvControl/status", 0, 403,
       "from CONN_SOURCE_UNKNOWN in mode Access point"},
      {"loopback on port 8001", From::kCamera, 8001, "/qv/qvControl/status", 0, 403,
       "from INTERNAL_CONNECTION_8001 in mode Access point"},
      {"camera as hub: phone", From::kPhone, 80, "/qv/qvControl/status", 1, 403,
       "from NON_TLS_CONNECTION in mode Camera as hub"},
      {"camera as hub: loopback on port 8000", From::kCamera, 8000, "/qv/qvControl/status", 1, 200, nullptr},
      {"network mode: phone", From::kPhone, 80, "/qv/qvControl/status", 2, 403,
       "from NON_TLS_CONNECTION in mode Network mode"},
      {"network mode: loopback on port 8000", From::kCamera, 8000, "/qv/qvControl/status", 2, 200, nullptr},
      {"unknown mode: loopback on port 8000", From::kCamera, 8000, "/qv/qvControl/status", 3, 403, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setAccessMode(c.mode));
    const size_t mark = qvtest::SyslogMark();
    const std::string url = c.from == From::kPhone ? phoneUrl(c.path, c.port) : loopbackUrl(c.path, c.port);
    Reply r = get(url, c.from);
    EXPECT_EQ(c.status, r.status) << r.body;
    if (c.status == 403) {
      EXPECT_EQ(kForbiddenBody, r.body);
    }
    if (c.refusal != nullptr) {
      EXPECT_TRUE(qvtest::WaitForSyslog(
          std::string("FORBIDDEN - Policy for 'GET ") + c.path + "' " + c.refusal, mark));
    }
  }
  ASSERT_TRUE(setAccessMode(0));
}

// A refused request runs no handler: loopback on port 80 is no source the
// policy knows.
TEST_F(HttpRoad, LoopbackOnPort80IsRefusedBeforeTheHandler) {
  const long before = world().Get("setting 2");
  ASSERT_GE(before, 0);
  const std::string path = "/qv/qvControl/setting/2/" + std::to_string(before == 7 ? 9 : 7);
  const size_t mark = qvtest::SyslogMark();
  Reply refused = get(loopbackUrl(path, 80), From::kCamera);
  EXPECT_EQ(403, refused.status);
  EXPECT_EQ(kForbiddenBody, refused.body);
  EXPECT_TRUE(qvtest::WaitForSyslog("GET " + path + ": Invalid net_mode 0 or source 9", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "Handler FORBIDDEN - Policy for 'GET " + path + "' from CONN_SOURCE_UNKNOWN in mode Access point",
      mark));
  EXPECT_EQ(before, world().Get("setting 2"));

  // The same request through the tunnel's port runs.
  Reply admitted = get(loopbackUrl(path, 8000), From::kCamera);
  EXPECT_EQ(200, admitted.status) << admitted.body;
  EXPECT_EQ(before == 7 ? 9 : 7, world().Get("setting 2"));
}

TEST_F(HttpRoad, PushClientOnThePhoneGetsTheFullStateThenTheChange) {
  PhonePushClient push(cameraAddress(), kPushPort);
  ASSERT_TRUE(push.ok());
  EXPECT_EQ(env("QV_PHONE_ADDR", "10.5.5.100"), push.address());

  // Socket clients start paused; the phone resumes them. The resume reaches
  // the clients accepted by then, so it is repeated until the full state
  // arrives.
  std::optional<std::string> full;
  ASSERT_TRUE(qvtest::WaitFor(
      [&] {
        Reply resume = get(phoneUrl("/qv/qvControl/notifications?status=1"));
        full = resume.status == 200 ? push.ReadFrame(1000ms) : std::nullopt;
        return full.has_value();
      },
      10000ms));
  EXPECT_EQ(std::string::npos, full->find('\0'));
  Json state = parse(*full);
  ASSERT_TRUE(state) << *full;
  EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(state.get(), "status")));
  const long before = world().Get("setting 2");
  EXPECT_EQ(before, number(state, "settings", "2"));

  // The phone changes the setting; the next frame carries the change alone.
  const long after = before == 1 ? 9 : 1;
  Reply set = get(phoneUrl("/qv/qvControl/setting/2/" + std::to_string(after)));
  ASSERT_EQ(200, set.status) << set.body;
  std::optional<std::string> change = push.ReadFrame();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ("{\"settings\":{\"2\":" + std::to_string(after) + "}\n}", *change);

  // The camera goes to sleep (the network manager answers its status with
  // the one byte 2): the phone is told once, not at every poll.
  const size_t mark = world().Mark();
  ASSERT_TRUE(world().Script("fault 8,11 off"));
  std::optional<std::string> shutdown = push.ReadFrame();
  ASSERT_TRUE(shutdown.has_value());
  EXPECT_EQ("{\"state\":{\n        \"shutdown_pending\":true\n    }\n}", *shutdown);
  // A second poll with the camera off would repeat it.
  EXPECT_TRUE(qvtest::WaitFor([&] { return statusPolls(world(), mark) >= 2; }));
  EXPECT_FALSE(push.ReadFrame(200ms).has_value());
  ASSERT_TRUE(world().Script("clear"));

  // Paused again, the daemon stops polling for the tests after this one.
  EXPECT_EQ(200, get(phoneUrl("/qv/qvControl/notifications?status=0")).status);
}

// A transcode job as the phone follows it: the camera accepts the request,
// reports the job running in CSI key 79 on its own, and (scripted here)
// done with its output; the control daemon keeps the record.
TEST_F(HttpRoad, PhoneFollowsATranscodeJob) {
  // The camera's job neither advances nor fails on its own here: the test
  // scripts its end.
  ASSERT_TRUE(world().Script("transcode stall"));
  Reply start =
      get(phoneUrl("/qv/qvControl/command/transcode/video_to_video?source=100ZELKO/"
                   "ZELK0001.MP4&res=12&fps_divisor=1&in_ms=0"
                   "&out_ms=2000"));
  ASSERT_EQ(200, start.status) << start.body;
  Json started = parse(start.body);
  ASSERT_TRUE(started) << start.body;
  const std::optional<long> id = number(started, "status", "id");
  ASSERT_TRUE(id.has_value()) << start.body;
  EXPECT_EQ(0, number(started, "status", "status"));
  EXPECT_EQ(30, number(started, "status", "estimate"));

  const std::string url = phoneUrl("/qv/qvControl/command/transcode/status?id=" + std::to_string(*id));
  Json job(nullptr, cJSON_Delete);
  auto jobStatus = [&](long status) {
    Reply r = get(url);
    job = r.status == 200 ? parse(r.body) : Json(nullptr, cJSON_Delete);
    return job && number(job, "status", "status") == status;
  };
  EXPECT_TRUE(qvtest::WaitFor([&] { return jobStatus(1); }));
  EXPECT_EQ(0, number(job, "status", "completion"));

  ASSERT_TRUE(world().Script("csi 79 text:" + std::to_string(*id) + ":2:100:100ZELKO\\ZELK0001_T.MP4"));
  ASSERT_TRUE(qvtest::WaitFor([&] { return jobStatus(2); }));
  EXPECT_EQ(100, number(job, "status", "completion"));
  const cJSON* output =
      cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(job.get(), "status"), "output");
  EXPECT_STREQ("100ZELKO/ZELK0001_T.MP4", cJSON_GetStringValue(output));
  ASSERT_TRUE(world().Script("transcode run"));
}

// The control road takes its values as they stand: the clock's form reads
// "%" and two hexadecimal digits as one number, so "%00" is a zero there
// (any full hour, minute 0, second 0, midnight, the year 2000), and such a
// clock setting reaches the camera. The phone's name is stored as the
// pairing's command decodes it: a "%00" in it ends the name read back.
TEST_F(HttpRoad, ClockWithZeroFieldsIsSet) {
  for (const char* p : {"%1a%0c%0e%0c%00%00", "%00%01%01%00%00%00"}) {
    SCOPED_TRACE(p);
    const Reply set = get(phoneUrl(std::string("/qv/qvControl/command/setup/date_time?p=") + p));
    EXPECT_EQ(200, set.status) << set.body;
    Json status = phoneStatus();
    ASSERT_TRUE(status);
    std::string expected = p;
    for (char& c : expected) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(expected, text(status, "status", "40").value_or("(none)"));
  }

  const std::string name = "QV19 phone";
  ASSERT_EQ(0, csi_set(kCsiPhoneName, name.data(), static_cast<uint32_t>(name.size())));
  const Reply pair =
      get(phoneUrl("/qv/qvControl/command/wireless/pair/complete?success=1&deviceName=cam%00x"));
  EXPECT_EQ(200, pair.status) << pair.body;
  char stored[64] = {};
  uint32_t length = 0;
  ASSERT_EQ(0, csi_get(kCsiPhoneName, sizeof stored, &length, stored));
  EXPECT_EQ("cam", std::string(stored, strnlen(stored, std::min<size_t>(length, sizeof stored))));
}

}  // namespace
}  // namespace e2e
