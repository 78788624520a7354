// The whole auto-upload road in the world of upload_world.h: new media on
// the simulated card -> the supervisor's trigger -> the new-media checker
// -> the station network -> qvXevApp -> share service -> cloud plug-in ->
// cloudsim, which then holds every file's bytes; the media database marks
// them uploaded and the supervisor ends the run. In the BLE command
// daemon's place the test watches the upload program's keys (state 99,
// progress 94 and 95, analytics 87).
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qvtest/upload_world.h"

namespace {

using namespace std::chrono_literals;
using namespace uploadworld;

class UploadRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new UploadWorld;
    std::string why;
    ASSERT_TRUE(world_->Start({}, &why)) << why;
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(world_ != nullptr && world_->Running()) << qvtest::ReadFile(kYvoOut); }
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(world_->Reset(&why)) << why;
  }

  // Every medium is in the cloud byte for byte and marked uploaded in the
  // media database.
  static void ExpectUploaded(const std::vector<std::string>& names) {
    const std::vector<std::string> blobs = UploadedBlobs(world_->cloud().State());
    for (const std::string& name : names) {
      const std::string bytes = qvtest::ReadFile(std::string(kCard) + "/" + name);
      ASSERT_FALSE(bytes.empty());
      EXPECT_NE(blobs.end(), std::find(blobs.begin(), blobs.end(), bytes)) << name << " is in the cloud";
      std::string answer;
      ASSERT_TRUE(world_->camera().Script("db get 100ZELKO/" + name, &answer))
          << name << ": " << answer << "\n"
          << world_->Story();
      EXPECT_NE(std::string::npos, answer.find("us=2")) << name << ": " << answer;
    }
  }
  // As ExpectUploaded, and each medium's bytes are in exactly one completed
  // upload: no medium went to the cloud twice.
  static void ExpectUploadedOnce(const std::vector<std::string>& names) {
    const std::vector<std::string> completed = UploadedBlobs(world_->cloud().State(), true);
    for (const std::string& name : names) {
      const std::string bytes = qvtest::ReadFile(std::string(kCard) + "/" + name);
      EXPECT_EQ(1, std::count(completed.begin(), completed.end(), bytes)) << name << " is in the cloud once\n"
                                                                          << world_->CloudRequests();
    }
    ExpectUploaded(names);
  }
  static void Run(KeyWatch* watch) {
    std::string why;
    ASSERT_TRUE(world_->Trigger(&why)) << why;
    ASSERT_TRUE(world_->WaitForRunEnd(watch, 180000ms, &why)) << why;
  }

  // Photos of noise on the card, which does not compress: about 1.6 MB
  // each; `seed` + i seeds the i-th.
  static void MakeNoisePhotos(const std::vector<std::string>& names, int seed) {
    std::string why;
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(Shell(
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x960 -frames:v 1 "
          "-vf noise=alls=100:allf=t:all_seed=" +
              std::to_string(seed + static_cast<int>(i)) + " -q:v 5 " + std::string(kCard) + "/" + names[i],
          &why))
          << why;
    }
  }

  // The bytes the cloud has so far taken of a storage part still under way
  // (cloudsim writes it to a file of its own until it is whole); 0 when
  // none is.
  static size_t PartUnderWay() {
    size_t most = 0;
    glob_t found = {};
    if (glob((world_->cloud().StateDir() + "/parts/*/*.tmp").c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        struct stat st = {};
        if (stat(found.gl_pathv[i], &st) == 0 && static_cast<size_t>(st.st_size) > most) {
          most = static_cast<size_t>(st.st_size);
        }
      }
    }
    globfree(&found);
    return most;
  }

  static UploadWorld* world_;
};

UploadWorld* UploadRoad::world_ = nullptr;

// The device manager stand-in's script inside the camera, and its log.
constexpr const char* kDeviceManagerScript = "/tmp/qvDeviceManager.json";
constexpr const char* kDeviceManagerLog = "/tmp/qvDeviceManager.log";

TEST_F(UploadRoad, NewPhotosReachTheCloudAndTheRunEndsCleanly) {
  const std::vector<std::string> names = {"ZELK0001.JPG", "ZELK0002.JPG", "ZELK0003.MP4"};
  std::string why;
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  KeyWatch watch;
  for (uint8_t key : {99, 94, 95, 87}) {
    ASSERT_TRUE(watch.Subscribe(key));
  }
  ASSERT_NO_FATAL_FAILURE(Run(&watch));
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
  std::string why;
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  // Slow storage, so the run is still uploading when the pause comes.
  ASSERT_TRUE(world_->cloud().Script(R"({"path": "/storage/*", "throttle_bps": 65536, "times": -1})"));
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  ASSERT_TRUE(qvtest::WaitFor([] { return Csi(98) == Entered(13); }, 120000ms)) << world_->Story(&watch);
  ASSERT_TRUE(SendEvent(28));  // pause request
  ASSERT_TRUE(qvtest::WaitFor([] { return Csi(98) == Entered(17); }, 30000ms)) << world_->Story(&watch);
  ASSERT_TRUE(qvtest::WaitFor([&] { return watch.Values(99).back() == Bytes({9, 1, 1, 0}); }, 30000ms));
  world_->cloud().ClearScript();
  ASSERT_TRUE(SendEvent(30));  // resume request
  ASSERT_TRUE(world_->WaitForRunEnd(&watch, 180000ms, &why)) << why;
  ExpectUploaded(names);
  // Paused and resumed leave the same record (state 9), so the key changes
  // once; the run then completes.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 9, 6, 7}), States(watch.Values(99)));
}

TEST_F(UploadRoad, ACloudThatAnswers500ForAWhileLosesNothing) {
  const std::vector<std::string> names = {"ZELK0006.JPG", "ZELK0007.JPG"};
  std::string why;
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  ASSERT_TRUE(
      world_->cloud().Script(R"({"method": "PUT", "path": "/storage/*", "status": 500, "times": 4})"));
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_NO_FATAL_FAILURE(Run(&watch));
  ExpectUploaded(names);
}

// The probe page unreachable: seven failed probes later the upload program
// tells the supervisor it cannot connect, the supervisor stops it, and the
// medium stays new on the card; the next run uploads it.
TEST_F(UploadRoad, WithoutTheCloudNothingIsLostAndTheNextRunUploads) {
  const std::vector<std::string> names = {"ZELK0008.JPG"};
  std::string why;
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  ASSERT_TRUE(world_->cloud().Script(R"({"path": "/v1/hello.html", "status": 503, "times": -1})"));
  const size_t mark = world_->cloud().Mark();
  {
    KeyWatch watch;
    ASSERT_TRUE(watch.Subscribe(99));
    ASSERT_TRUE(world_->Trigger(&why)) << why;
    ASSERT_TRUE(qvtest::WaitFor([] { return Number(74) == 7; }, 180000ms))  // FailedStayOn
        << world_->Story(&watch);
    ASSERT_TRUE(qvtest::WaitFor(
        [&] {
          return watch.Values(99).back() == Bytes({7, 1, 1, 0});
        },
        30000ms))
        << Records(watch.Values(99));
    // Retry notes (the key changes with the first one only), then the
    // failure that reached the supervisor, with the probe's error number.
    const std::vector<Bytes> records = watch.Values(99);
    auto note = std::find_if(records.begin(), records.end(),
                             [](const Bytes& r) { return r.size() == 4 && r[0] == 1 && r[1] == 5; });
    auto failure = std::find_if(records.begin(), records.end(),
                                [](const Bytes& r) { return r.size() == 4 && r[0] == 1 && r[1] == 3; });
    ASSERT_NE(records.end(), note) << Records(records);
    ASSERT_NE(records.end(), failure) << Records(records);
    EXPECT_LT(note - records.begin(), failure - records.begin());
    EXPECT_EQ((*note)[3], (*failure)[3]);
  }
  for (const cloudsim::Request& r : world_->cloud().RequestsSince(mark)) {
    EXPECT_EQ("/v1/hello.html", r.path) << "only the probe reached the cloud";
  }
  std::string answer;
  ASSERT_TRUE(world_->camera().Script("db get 100ZELKO/" + names[0], &answer)) << answer << "\n"
                                                                               << world_->Story();
  EXPECT_NE(std::string::npos, answer.find("us=0")) << answer;

  ASSERT_TRUE(world_->Reset(&why)) << why;
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_NO_FATAL_FAILURE(Run(&watch));
  ExpectUploaded(names);
}

// A cancel from the camera (key 73 = 2) while the cloud takes a part
// slowly and the whole part is already in the socket's buffers: the upload
// program waits for the part in flight as far as the supervisor's stop (a
// hang-up, then a kill after about 6.2 s) allows; the run ends all the
// same and the medium stays new.
TEST_F(UploadRoad, ACancelDuringASlowPartEndsTheRunAndKeepsTheMediumNew) {
  const std::string name = "ZELK0009.MP4";
  std::string why;
  // Ten frames of noise, which does not compress: about 1.7 MB, 13 s at the
  // cloud's pace of 128 KiB/s, and within the loopback socket's buffers
  // (about 4 MB).
  ASSERT_TRUE(
      Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 10 "
            "-vf noise=alls=100:allf=t -pix_fmt yuv420p " +
                std::string(kCard) + "/" + name,
            &why))
      << why;
  ASSERT_TRUE(world_->cloud().Script(R"({"path": "/storage/*", "throttle_bps": 131072, "times": -1})"));
  const size_t logged = qvtest::ReadFile(kYvoOut).size();
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  // Two reads of the cloud taken, a second apart: the sender has put the
  // rest of the part in its buffers meanwhile.
  ASSERT_TRUE(qvtest::WaitFor([] { return PartUnderWay() > 131072; }, 120000ms)) << world_->Story();
  ASSERT_TRUE(SetNumber(73, 2));
  ASSERT_TRUE(qvtest::WaitFor([] { return Number(74) == 9; }, 30000ms))
      << qvtest::ReadFile(kYvoOut).substr(logged) << world_->Story();
  // The medium stays new for the next run.
  std::string answer;
  ASSERT_TRUE(world_->camera().Script("db get 100ZELKO/" + name, &answer)) << name << ": " << answer << "\n"
                                                                           << world_->Story();
  EXPECT_NE(std::string::npos, answer.find("us=0")) << answer;
}

// The supervisor killed in the middle of an upload and started again, as
// the platform restarts a daemon that died: its upload program does not
// outlive it, and the restarted supervisor, which finds the trigger (key
// 73) still at 1, gives back the network the killed one held and runs the
// upload afresh, taking the network anew. Every medium reaches the cloud
// once: the part cut short by the kill is never completed, and no two
// upload programs walk the same media.
TEST_F(UploadRoad, ASupervisorKilledMidUploadAndRestartedUploadsEachMediumOnce) {
  const std::vector<std::string> names = {"ZELK0010.JPG", "ZELK0011.JPG", "ZELK0012.JPG", "ZELK0013.JPG"};
  std::string why;
  // Photos of noise, which does not compress: about 1.6 MB each, 3 s each at
  // the cloud's pace of 512 KiB/s.
  ASSERT_NO_FATAL_FAILURE(MakeNoisePhotos(names, 1000));
  ASSERT_TRUE(world_->cloud().Script(R"({"path": "/storage/*", "throttle_bps": 524288, "times": -1})"));
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  // The first part on its way to the cloud: the upload is under way.
  ASSERT_TRUE(qvtest::WaitFor([] { return Number(74) == 3 && PartUnderWay() > 0; }, 120000ms))
      << world_->Story(&watch);
  ASSERT_TRUE(world_->RestartSupervisor(SIGKILL, &why)) << why;
  ASSERT_TRUE(world_->Associate(&why)) << why;
  ASSERT_TRUE(world_->WaitForRunEnd(&watch, 180000ms, &why)) << why;
  world_->cloud().ClearScript();

  ExpectUploadedOnce(names);
  const std::vector<pid_t> left = UploadPrograms();
  EXPECT_TRUE(left.empty()) << left.size() << " upload programs still run after the run ended";
  for (pid_t pid : left) {
    kill(pid, SIGKILL);
  }
}

// The supervisor killed while its upload program waits for a device
// manager that hangs, then started again with its command line (the device
// manager answers by then). Only the upload program holds the upload lock,
// never the device manager it runs, and the device manager ends with the
// killed upload program; so the restarted supervisor starts its own upload
// program and finishes the run: every medium in the cloud once, and no
// upload program or device manager left behind.
TEST_F(UploadRoad, ASupervisorKilledWhileTheDeviceManagerHangsFinishesTheRunWhenStartedAgain) {
  const std::vector<std::string> names = {"ZELK0014.JPG", "ZELK0015.JPG"};
  std::string why;
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  qvtest::WriteFile(kDeviceManagerScript, R"({"outcome": "hang"})");
  const size_t managed = qvtest::ReadFile(kDeviceManagerLog).size();
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  // The device manager has read its script (it logs its outcome then).
  std::vector<pid_t> managers;
  ASSERT_TRUE(qvtest::WaitFor(
      [&] {
        managers = DeviceManagers();
        const std::string log = qvtest::ReadFile(kDeviceManagerLog);
        return !managers.empty() && log.size() > managed && log.find("hang", managed) != std::string::npos;
      },
      120000ms))
      << world_->Story(&watch);
  const std::vector<pid_t> uploaders = UploadPrograms();
  ASSERT_EQ(1u, uploaders.size());
  EXPECT_EQ(std::vector<pid_t>{uploaders[0]}, LockHolders()) << "the device manager holds no lock";
  unlink(kDeviceManagerScript);  // linked from now on

  ASSERT_TRUE(world_->RestartSupervisor(SIGKILL, &why)) << why;
  ASSERT_TRUE(world_->Associate(&why)) << why;
  ASSERT_TRUE(world_->WaitForRunEnd(&watch, 180000ms, &why)) << why;
  EXPECT_EQ(5u, Number(74));  // CompleteStayOn
  ExpectUploadedOnce(names);
  for (pid_t pid : managers) {
    EXPECT_TRUE(qvtest::WaitFor(
        [pid] {
          const std::vector<pid_t> running = DeviceManagers();
          return std::find(running.begin(), running.end(), pid) == running.end();
        },
        30000ms))
        << "the device manager " << pid << " outlived its upload program";
  }
  const std::vector<pid_t> left = UploadPrograms();
  EXPECT_TRUE(left.empty()) << left.size() << " upload programs still run after the run ended";
  EXPECT_TRUE(LockHolders().empty()) << "the lock is held after the run ended";
  for (pid_t pid : left) {
    kill(pid, SIGKILL);
  }
  for (pid_t pid : DeviceManagers()) {
    kill(pid, SIGKILL);
  }
}

// The supervisor killed after two of four uploads and started again: the
// media the killed run uploaded are completed by the next run's batch end
// as their own would have: every medium batch complete (2) in the media
// database, and the cloud's upload-complete report names every medium.
TEST_F(UploadRoad, MediaUploadedBeforeASupervisorKillAreCompletedByTheNextRun) {
  const std::vector<std::string> names = {"ZELK0016.JPG", "ZELK0017.JPG", "ZELK0018.JPG", "ZELK0019.JPG"};
  std::string why;
  // Photos of noise, about 1.6 MB each: 6 s each at the cloud's pace of
  // 256 KiB/s, so the kill comes well before a third is uploaded.
  ASSERT_NO_FATAL_FAILURE(MakeNoisePhotos(names, 2000));
  ASSERT_TRUE(world_->cloud().Script(R"({"path": "/storage/*", "throttle_bps": 262144, "times": -1})"));
  auto uploaded = [&] {
    size_t n = 0;
    for (const std::string& name : names) {
      std::string answer;
      n += world_->camera().Script("db get 100ZELKO/" + name, &answer) &&
                   answer.find("us=1") != std::string::npos
               ? 1
               : 0;
    }
    return n;
  };
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  ASSERT_TRUE(qvtest::WaitFor([&] { return uploaded() >= 2; }, 180000ms)) << world_->Story(&watch);
  ASSERT_TRUE(world_->RestartSupervisor(SIGKILL, &why)) << why;
  ASSERT_TRUE(world_->Associate(&why)) << why;
  ASSERT_TRUE(world_->WaitForRunEnd(&watch, 180000ms, &why)) << why;
  world_->cloud().ClearScript();

  ExpectUploaded(names);
  const std::string state = world_->cloud().State();
  const std::vector<std::string> reported = ReportedUploaded(state);
  for (const std::string& name : names) {
    const std::string zumi = UploadedZumi(state, qvtest::ReadFile(std::string(kCard) + "/" + name));
    ASSERT_FALSE(zumi.empty()) << name << " has a completed upload";
    EXPECT_EQ(1, std::count(reported.begin(), reported.end(), zumi))
        << name << " (" << zumi << ") is named once in the upload-complete report";
  }
  EXPECT_EQ(names.size(), reported.size());
}

}  // namespace
