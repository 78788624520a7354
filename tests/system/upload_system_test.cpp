// The whole auto-upload road. World: the camera booted to its real-time
// side (qvNet with its CSI store, camsim serving the media database from
// the simulated card), the factory's key store, the platform daemon with
// the cloud's values in its settings file, the offload supervisor with the
// real new-media checker, upload program and device manager stand-in in
// /usr/local/zelko/bin, and cloudsim as the cloud on the loopback address.
// The test plays the Wi-Fi manager ("/to_ath": the station associates when
// the router asks) and, in the BLE command daemon's place, watches the
// upload program's keys with a "CR" subscription.
//
// New photos on the card -> the supervisor's trigger -> the new-media
// checker -> the network -> qvXevApp -> share service -> cloud plug-in ->
// cloudsim, which then holds every file's bytes; the media database marks
// them uploaded and the supervisor ends the run.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloudsim/cloudsim.h"
#include "csi.h"
#include "qvTlv.h"
#include "qvtest/bytes.h"
#include "qvtest/camera_world.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;
using qvtest::Message;
using qvtest::Text;

constexpr const char* kCard = "/tmp/fuse_d/DCIM/100ZELKO";
constexpr const char* kYvoOut = "/tmp/yvo.out";
constexpr const char* kPlatformOut = "/tmp/qvPlatform.out";
// The BLE command daemon's mailbox (it does not run here): the test watches
// the upload program's keys in its place, as it would for the phone.
constexpr const char* kWatchBox = "/to_blesdk";

Bytes Csi(uint32_t key) {
  uint8_t buf[1400];
  uint32_t len = 0;
  if (csi_get(key, sizeof buf, &len, buf) != 0) {
    return {};
  }
  return Bytes(buf, buf + (len < sizeof buf ? len : sizeof buf));
}

std::string CsiText(uint32_t key) {
  const Bytes v = Csi(key);
  return std::string(v.begin(), v.end()).c_str();
}

bool SetNumber(uint32_t key, uint32_t value) {
  const uint8_t v[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return csi_set(key, v, 4) == 0;
}

uint32_t Number(uint32_t key) {
  const Bytes v = Csi(key);
  uint32_t n = 0;
  for (size_t i = 0; i < v.size() && i < 4; ++i) {
    n |= static_cast<uint32_t>(v[i]) << (8 * i);
  }
  return n;
}

// The supervisor's state record of a state entry.
Bytes Entered(uint8_t state) {
  return {state, 1, 3, 0};
}

std::string Shell(const std::string& command) {
  int status = -1;
  const std::string out = qvtest::Run({"/bin/sh", "-c", command}, &status);
  EXPECT_EQ(0, status) << command << "\n" << out;
  return out;
}

// Every change of the watched keys, as the network manager announces them:
// "CN" {key, u32 length, value}.
class KeyWatch {
 public:
  KeyWatch() : server_(kWatchBox, 50, [this](const Bytes& m) { OnMessage(m); }) {}
  bool Subscribe(uint8_t key) {
    const uint8_t arg[2] = {1, key};
    return qvtest::SendTo("/to_qvnet", Message(16, {{0x41, Text("CR")},
                                                    {0x42, Bytes(arg, arg + 2)},
                                                    {0x44, Text(kWatchBox)},
                                                    {0x43, Text("/to_qvnet")}}));
  }
  std::vector<Bytes> Values(uint8_t key) {
    std::lock_guard<std::mutex> hold(m_);
    return values_[key];
  }

 private:
  void OnMessage(const Bytes& m) {
    const uint8_t* cmd = tlv_find(m.data(), TLV_CMD);
    const uint8_t* arg = tlv_find(m.data(), TLV_CMDARG);
    if (cmd == nullptr || arg == nullptr || std::memcmp(cmd + 4, "CN", 2) != 0) {
      return;
    }
    const size_t argLength = static_cast<size_t>(arg[1]) << 8 | arg[2];
    if (argLength < 5) {
      return;
    }
    const uint8_t* v = arg + 4;
    const uint32_t length = v[1] | v[2] << 8 | v[3] << 16 | static_cast<uint32_t>(v[4]) << 24;
    if (5 + static_cast<size_t>(length) > argLength) {
      return;
    }
    std::lock_guard<std::mutex> hold(m_);
    values_[v[0]].push_back(Bytes(v + 5, v + 5 + length));
  }

  std::mutex m_;
  std::map<uint8_t, std::vector<Bytes>> values_;
  qvtest::MailboxServer server_;
};

std::string Records(const std::vector<Bytes>& values) {
  std::string text;
  for (const Bytes& v : values) {
    text += qvtest::Hex(v) + " ";
  }
  return text;
}

// The states of the transition records of key 99 from the start of a run
// on (state 1; the subscription first tells the value the key had), each
// change once.
std::vector<uint8_t> States(const std::vector<Bytes>& records) {
  std::vector<uint8_t> states;
  for (const Bytes& record : records) {
    if (states.empty() && (record.size() != 4 || record[0] != 1)) {
      continue;
    }
    if (record.size() == 4 && record[1] == 1 && (states.empty() || states.back() != record[0])) {
      states.push_back(record[0]);
    }
  }
  return states;
}

// An event to the supervisor, as its other programs send it.
bool SendEvent(uint32_t event) {
  const Bytes arg = {static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8), 0, 0};
  return qvtest::SendTo(
      "/to_yvo",
      Message(24, {{0x41, Text("EV")}, {0x42, arg}, {0x44, Text("/to_yvo")}, {0x43, Text("/to_yvo")}}));
}

// The bytes of every completed upload in cloudsim: its parts in order.
std::vector<std::string> UploadedBlobs(const std::string& stateJson) {
  std::vector<std::string> blobs;
  cJSON* root = cJSON_Parse(stateJson.c_str());
  const cJSON* uploads = cJSON_GetObjectItemCaseSensitive(root, "uploads");
  const cJSON* upload = nullptr;
  cJSON_ArrayForEach(upload, uploads) {
    const cJSON* parts = cJSON_GetObjectItemCaseSensitive(upload, "parts");
    std::map<int, std::string> ordered;
    const cJSON* part = nullptr;
    cJSON_ArrayForEach(part, parts) {
      const cJSON* path = cJSON_GetObjectItemCaseSensitive(part, "path");
      if (cJSON_IsString(path) && part->string != nullptr) {
        ordered[std::atoi(part->string)] = qvtest::ReadFile(path->valuestring);
      }
    }
    std::string blob;
    for (auto& p : ordered) {
      blob += p.second;
    }
    blobs.push_back(blob);
  }
  cJSON_Delete(root);
  return blobs;
}

class UploadRoad : public ::testing::Test {
 protected:
  // What the cloud was asked, one request a line with its answer's status
  // left to the cloud's log: for the failure messages.
  static std::string CloudRequests() {
    std::string lines;
    for (const cloudsim::Request& r : cloud_->Requests()) {
      lines += r.Line() + "\n";
    }
    return lines;
  }

  static void SetUpTestSuite() {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through platform/sandbox/qvsandbox";
    const std::string src = std::getenv("QV_SOURCE_DIR");
    for (const char* d : {"/tmp/fuse_d", "/tmp/fuse_d/DCIM", kCard}) {
      mkdir(d, 0777);
    }
    world_ = new qvtest::CameraWorld("/to_upload_script");
    std::string why;
    ASSERT_TRUE(world_->Start({src + "/platform/sandbox/provision-identity", qvtest::BuildPath("qvNet/qvNet"),
                               qvtest::BuildPath("platform/camsim/camsim")},
                              {}, &why))
        << why;
    int status = -1;
    const std::string out = qvtest::Run({src + "/platform/sandbox/provision-keystore",
                                         qvtest::BuildPath("tools/qvcertfixture/qvcertfixture")},
                                        &status);
    ASSERT_EQ(0, status) << out;
    ASSERT_TRUE(SetNumber(111, 0));  // booted: flash writes allowed

    // The cloud, knowing this camera by its serial number.
    cloud_ = new cloudsim::Instance;
    ASSERT_TRUE(cloud_->Start("/tmp/cloud"));
    const std::string serial = CsiText(0);
    ASSERT_FALSE(serial.empty());
    ASSERT_TRUE(cloud_->SetTokens("{\"device_id\": \"" + serial + "\"}"));
    // The derivatives the cloud wants: every photo and video as it is.
    ASSERT_TRUE(cloud_->SetTokens(R"({"rules": {"camera_type": "QV19", "rules": [
      {"rule_name": "src", "labels": {"upload": "source"},
       "match_criteria": {"media_types": ["photo", "video"]},
       "task": {"task_type": "none", "preset": {"derivative_type": "source"}}}]}})"));

    // The platform's settings name the cloud; the platform daemon writes
    // its values on the next resume. The installed folder is read-only to
    // the sandbox: a copy with the settings added takes its place.
    Shell(
        "mkdir -p /tmp/zelko-etc && cp -r /usr/local/zelko/etc/. /tmp/zelko-etc/ && "
        "mount --bind /tmp/zelko-etc /usr/local/zelko/etc");
    const std::string hex64(64, 'a');
    qvtest::WriteFile("/usr/local/zelko/etc/qvplatform.json",
                      "{\"production\": {\"base_url\": \"" + cloud_->BaseUrl() +
                          "\", \"QV19\": {\"client_id\": \"" + hex64 + "\", \"client_secret\": \"" +
                          std::string(64, 'b') + "\"}},\n \"hello_url\": \"" + cloud_->HelloUrl() +
                          "\",\n \"ca_bundle\": \"" + cloud_->CaFile() + "\"}\n");
    platform_ = new qvtest::Process(
        qvtest::Process::StartDaemon({qvtest::BuildPath("qvPlatform/qvPlatform")}, kPlatformOut));
    ASSERT_TRUE(qvtest::WaitForMailbox("/to_pla", 20000ms)) << qvtest::ReadFile(kPlatformOut);
    ASSERT_TRUE(world_->Script("notice HR hex:0002"));
    ASSERT_TRUE(qvtest::WaitFor([&] { return CsiText(23) == cloud_->BaseUrl(); }, 30000ms))
        << qvtest::ReadFile(kPlatformOut);

    // The supervisor's children and the device manager where the camera
    // installs them.
    unlink("/usr/local/zelko/bin/qvDeviceManager");
    ASSERT_EQ(0, symlink(qvtest::BuildPath("platform/devmgr/qvDeviceManager").c_str(),
                         "/usr/local/zelko/bin/qvDeviceManager"));
    ASSERT_EQ(0, symlink(qvtest::BuildPath("qvMediaChecker/qvMediaChecker").c_str(),
                         "/usr/local/zelko/bin/qvMediaChecker"));
    ASSERT_EQ(0,
              symlink(qvtest::BuildPath("qvXevApp/app/qvXevApp").c_str(), "/usr/local/zelko/bin/qvXevApp"));

    ath_ = new qvtest::Mailbox("/to_ath", 10);
    ASSERT_TRUE(SetNumber(102, 1));  // upload feature on
    ASSERT_TRUE(SetNumber(62, 0));   // card usable
    yvo_ = new qvtest::Process(
        qvtest::Process::StartDaemon({qvtest::BuildPath("yvoDaemon/yvoDaemon")}, kYvoOut));
    ASSERT_TRUE(qvtest::WaitFor([] { return Csi(98) == Entered(5); }, 20000ms)) << qvtest::ReadFile(kYvoOut);
  }
  static void TearDownTestSuite() {
    delete yvo_;
    delete platform_;
    delete ath_;
    delete cloud_;
    if (world_ != nullptr) {
      world_->Stop(SIGTERM);
    }
    delete world_;
  }

  void SetUp() override { ASSERT_TRUE(yvo_ != nullptr && yvo_->Running()) << qvtest::ReadFile(kYvoOut); }
  void TearDown() override {
    cloud_->ClearScript();
    // Back to NotTriggered for the next run: the exit request of a final state.
    SetNumber(73, 4);
    EXPECT_TRUE(qvtest::WaitFor([] { return Csi(98) == Entered(5); }, 20000ms)) << qvtest::ReadFile(kYvoOut);
    SetNumber(73, 0);
  }

  // New media on the card: photos (JPEG) and videos (two seconds of H.264)
  // by their names' extensions.
  static void Shoot(const std::vector<std::string>& names) {
    static int shots = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string path = std::string(kCard) + "/" + names[i];
      if (names[i].find(".JPG") != std::string::npos) {
        Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480 -frames:v 1 -vf hue=h=" +
              std::to_string(25 * ++shots) + " " + path);
      } else {
        Shell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t 2 -pix_fmt "
            "yuv420p " +
            path);
      }
    }
  }

  // Every medium is in the cloud byte for byte and marked uploaded in the
  // media database.
  static void ExpectUploaded(const std::vector<std::string>& names) {
    const std::vector<std::string> blobs = UploadedBlobs(cloud_->State());
    for (const std::string& name : names) {
      const std::string bytes = qvtest::ReadFile(std::string(kCard) + "/" + name);
      ASSERT_FALSE(bytes.empty());
      EXPECT_NE(blobs.end(), std::find(blobs.begin(), blobs.end(), bytes)) << name << " is in the cloud";
      std::string answer;
      ASSERT_TRUE(world_->Script("db get 100ZELKO/" + name, &answer));
      EXPECT_NE(std::string::npos, answer.find("us=2")) << name << ": " << answer;
    }
  }

  // The supervisor's trigger, the station network, then the run until the
  // supervisor has stopped the upload program after its end.
  void WaitForRunEnd(KeyWatch* watch) {
    ASSERT_TRUE(qvtest::WaitFor([] { return Number(74) == 5; }, 180000ms))
        << qvtest::ReadFile(kYvoOut) << "\n"
        << CloudRequests();
    ASSERT_TRUE(qvtest::WaitFor(
        [&] {
          const std::vector<Bytes> states = watch->Values(99);
          return !states.empty() && states.back() == Bytes({7, 1, 1, 0});
        },
        30000ms))
        << "the upload program was stopped\n"
        << qvtest::ReadFile(kYvoOut) << Records(watch->Values(99));
  }

  // Once the supervisor waits for the station network, the Wi-Fi manager
  // reports the association to the home network.
  void AssociateStation() {
    ASSERT_TRUE(qvtest::WaitFor([] { return Number(74) == 2; }, 60000ms)) << qvtest::ReadFile(kYvoOut);
    Bytes old;
    while (ath_->Receive(&old, 50ms)) {
    }
    ASSERT_TRUE(qvtest::SendTo("/to_qvnet", Message(12, {{0x41, Text("WA")},
                                                         {0x42, {3, 0}},
                                                         {0x48, Text("home")},
                                                         {0x44, Text("/to_ath")},
                                                         {0x43, Text("/to_qvnet")}})));
  }

  static qvtest::CameraWorld* world_;
  static cloudsim::Instance* cloud_;
  static qvtest::Process* platform_;
  static qvtest::Process* yvo_;
  static qvtest::Mailbox* ath_;
};

qvtest::CameraWorld* UploadRoad::world_ = nullptr;
cloudsim::Instance* UploadRoad::cloud_ = nullptr;
qvtest::Process* UploadRoad::platform_ = nullptr;
qvtest::Process* UploadRoad::yvo_ = nullptr;
qvtest::Mailbox* UploadRoad::ath_ = nullptr;

TEST_F(UploadRoad, NewPhotosReachTheCloudAndTheRunEndsCleanly) {
  const std::vector<std::string> names = {"ZELK0001.JPG", "ZELK0002.JPG", "ZELK0003.MP4"};
  Shoot(names);
  KeyWatch watch;
  for (uint8_t key : {99, 94, 95, 87}) {
    ASSERT_TRUE(watch.Subscribe(key));
  }
  ASSERT_TRUE(SetNumber(73, 1));
  ASSERT_NO_FATAL_FAILURE(AssociateStation());
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(&watch));
  ExpectUploaded(names);

  // The run's states in order, its last progress text and the analytics of
  // its items.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}), States(watch.Values(99)));
  const std::vector<Bytes> texts = watch.Values(94);
  ASSERT_FALSE(texts.empty());
  const std::string last(texts.back().begin(), texts.back().end());
  EXPECT_EQ(18u, last.size());
  EXPECT_EQ("000003:000003:100", std::string(last.c_str()));
  size_t photos = 0;
  size_t videos = 0;
  for (const Bytes& record : watch.Values(87)) {
    photos += record == Bytes({0x70, 1, 3, 0xFF}) ? 1 : 0;
    videos += record == Bytes({0x70, 1, 0, 0xFF}) ? 1 : 0;
  }
  EXPECT_EQ(2u, photos);
  EXPECT_EQ(1u, videos);
  // The video's first progress text went to the transcode key.
  EXPECT_FALSE(watch.Values(95).empty());
  EXPECT_EQ(0u, Number(103));  // the supervisor no longer offloads
}

TEST_F(UploadRoad, PauseAndResumeFromTheSupervisor) {
  const std::vector<std::string> names = {"ZELK0004.MP4", "ZELK0005.JPG"};
  Shoot(names);
  // Slow storage, so the run is still uploading when the pause comes.
  ASSERT_TRUE(cloud_->Script(R"({"path": "/storage/*", "throttle_bps": 65536, "times": -1})"));
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(SetNumber(73, 1));
  ASSERT_NO_FATAL_FAILURE(AssociateStation());
  ASSERT_TRUE(qvtest::WaitFor([] { return Csi(98) == Entered(13); }, 120000ms)) << qvtest::ReadFile(kYvoOut);
  ASSERT_TRUE(SendEvent(28));  // pause request
  ASSERT_TRUE(qvtest::WaitFor([] { return Csi(98) == Entered(17); }, 30000ms)) << qvtest::ReadFile(kYvoOut);
  ASSERT_TRUE(qvtest::WaitFor([&] { return watch.Values(99).back() == Bytes({9, 1, 1, 0}); }, 30000ms));
  cloud_->ClearScript();
  ASSERT_TRUE(SendEvent(30));  // resume request
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(&watch));
  ExpectUploaded(names);
  // Paused and resumed leave the same record (state 9), so the key changes
  // once; the run then completes.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 9, 6, 7}), States(watch.Values(99)));
}

TEST_F(UploadRoad, ACloudThatAnswers500ForAWhileLosesNothing) {
  const std::vector<std::string> names = {"ZELK0006.JPG", "ZELK0007.JPG"};
  Shoot(names);
  ASSERT_TRUE(cloud_->Script(R"({"method": "PUT", "path": "/storage/*", "status": 500, "times": 4})"));
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(SetNumber(73, 1));
  ASSERT_NO_FATAL_FAILURE(AssociateStation());
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(&watch));
  ExpectUploaded(names);
}

}  // namespace
