// A medium of the simulated card through the share pipeline with the real
// camera path. The world: qvNet, camsim (its transcoder makes the proxy
// with ffmpeg on the card at /tmp/fuse_d) and qvControlD, started as the
// camera boots them; this program is the upload program's share service
// with the transcode manager on the control library, and a scripted cloud
// plug-in that records what it is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qvMailboxes.h"
#include "qvtest/camera_world.h"
#include "qvtest/sandbox.h"
#include "share/ShareService.h"
#include "share/TranscodeManager.h"
#include "share_test_util.h"

using namespace sharetest;

namespace {

constexpr const char* kSource = "/tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4";
constexpr const char* kProxy = "/tmp/fuse_d/DCIM/100ZELKO/ZTRN0042.MP4";

// Each uploaded path and whether the file was on the card then; kept
// beyond the plug-in, which the share service deletes.
std::mutex gUploadedMutex;
std::vector<std::pair<std::string, bool>> gUploaded;

class RecordingCloud : public ScriptedPlugin {
 public:
  UploadError uploadFile(MediaFile* file, std::string s1, std::string s2, std::string s3, std::string s4,
                         std::string s5, SharingLevel level) override {
    struct stat st {};
    const bool present = stat(file->getFilePath().c_str(), &st) == 0 && st.st_size > 0;
    {
      std::lock_guard<std::mutex> lock(gUploadedMutex);
      gUploaded.emplace_back(file->getFilePath(), present);
    }
    return ScriptedPlugin::uploadFile(file, s1, s2, s3, s4, s5, level);
  }
};

RecordingCloud* gCloud = nullptr;
SharePluginImpl* makeCloud() {
  gCloud = new RecordingCloud;
  return gCloud;
}

bool exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

TEST(ShareSandbox, ProxyIsMadeOnTheCardUploadedAndDeleted) {
  ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
  ASSERT_EQ(0, std::system("mkdir -p /tmp/fuse_d/DCIM/100ZELKO"));
  ASSERT_EQ(0, std::system("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t 1 "
                           "-pix_fmt yuv420p /tmp/fuse_d/DCIM/100ZELKO/ZELK0042.MP4"));

  qvtest::CameraWorld camera("/to_share_sc");
  std::string why;
  ASSERT_TRUE(camera.Start({PROVISION_IDENTITY_PATH, QVNET_PATH, CAMSIM_PATH}, {}, &why)) << why;
  ASSERT_TRUE(camera.Script("transcode time 1500", &why)) << why;
  qvtest::Process daemon = qvtest::Process::StartDaemon({QVCONTROLD_PATH}, "/tmp/qvControlD.out");
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVCTLD));

  LogCapture log;
  SharePluginInterface::sCloudPluginFactory = &makeCloud;
  {
    TranscodeManager manager;
    ShareServiceImpl service;
    service.start(nullptr);
    service.setTranscoder(&manager);
    gCloud->derivatives = [](UploadItem* item, std::vector<MediaFile*>& list) {
      auto* single = dynamic_cast<SimpleUploadItem*>(item);
      auto* source = new MediaFile(kDerivativeType_Video, 640, 480, 0, "source");
      source->setTranscodeRequired(false);
      source->setFilePath(single->getSourceFileName(0));
      auto* proxy = new MediaFile(kDerivativeType_Video, 1280, 720, 2000000, "high_res_proxy_mp4");
      proxy->setFrameRate(30, 1);
      for (MediaFile* f : {source, proxy}) {
        single->addMediaFile(f);
        list.push_back(f);
      }
      return kUploadError_None;
    };

    // Shared as the upload program shares: a request that the service
    // thread turns into an item (its metadata read from the movie) and
    // processes.
    MediaShareInfo info;
    info.fileNames = {kSource};
    info.mediaType = kMediaType_Video;
    info.zumi = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(service.queueRequest(new SingleItemShareRequest(0, info, "title", "", "", "", "", 0, 50,
                                                                "job-sandbox", UploadCallbacks())));
    service.runOnServiceThread(nullptr);
    ASSERT_EQ(service.getQueue().getCount(), 1u);

    // Done: both files uploaded, the item completed and removed.
    ASSERT_TRUE(waitFor([&] { return service.getQueue().getCount() == 0; }, 90000))
        << qvtest::ReadFile(qvtest::CameraWorld::kCamsimOutput);
    service.getController().terminate();
  }
  SharePluginInterface::sCloudPluginFactory = nullptr;

  std::lock_guard<std::mutex> lock(gUploadedMutex);
  ASSERT_EQ(gUploaded.size(), 2u);
  EXPECT_EQ(gUploaded[0], std::make_pair(std::string(kSource), true));
  // The camera's output, on the card when the plug-in got it ...
  EXPECT_EQ(gUploaded[1], std::make_pair(std::string(kProxy), true));
  // ... and gone after its upload, deleted through the control daemon.
  EXPECT_FALSE(exists(kProxy));
  EXPECT_TRUE(exists(kSource));
  const std::string camsim = qvtest::ReadFile(qvtest::CameraWorld::kCamsimOutput);
  EXPECT_NE(
      camsim.find("camsim TRANSCODE job 1 DCIM/100ZELKO/ZELK0042.MP4 -> DCIM/100ZELKO/ZTRN0042.MP4 1280x720"),
      std::string::npos)
      << camsim;
  EXPECT_NE(camsim.find("camsim DELETE DCIM/100ZELKO/ZTRN0042.MP4"), std::string::npos);
  daemon.Stop();
  camera.Stop(15);
}

}  // namespace
