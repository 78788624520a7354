// The share plug-in adapter of the destinations without a plug-in: the
// media files it makes from the camera's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "share/SharePluginInterface.h"
#include "share/UploadItem.h"
#include "share_test_util.h"

using namespace sharetest;

namespace {

// Suite setup makes three one-frame JPEGs with ffmpeg, named by their size. Each test wraps them
// in upload items and checks the media files, error codes and item states the adapter gives back.
// The directory name doubles as the sign that setup ran: it stays empty when ffmpeg can't be run,
// and then SetUp skips each test and teardown has nothing to remove.
class AdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
      return;
    }
    // The process id keeps two runs on one machine apart, so that neither deletes the other's
    // pictures in teardown.
    dir = ::testing::TempDir() + "adapter_" + std::to_string(getpid()) + "/";
    std::system(("mkdir -p " + dir).c_str());
    for (const char* size : {"4000x3000", "1280x720", "640x480"}) {
      const std::string make =
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=size=" + std::string(size) + " -frames:v 1 " +
          dir + size + ".JPG";
      std::system(make.c_str());
    }
  }
  static void TearDownTestSuite() {
    if (!dir.empty()) {
      std::system(("rm -rf " + dir).c_str());
    }
  }
  void SetUp() override {
    if (dir.empty()) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
  }
  std::shared_ptr<SimpleUploadItem> item(uint32_t type, const std::string& name, const std::string& format) {
    MediaShareInfo info;
    // An empty name stays an empty path; joined to dir it would name the directory itself.
    info.fileNames = {name.empty() ? "" : dir + name};
    info.mediaType = type;
    info.mediumFormat = format;
    return std::make_shared<SimpleUploadItem>(1, "", "", "", "", 0, info);
  }

  static std::string dir;
  LogCapture log;
};

std::string AdapterTest::dir;

TEST_F(AdapterTest, FilesMadeFromTheCameraFiles) {
  QVSharePluginInterface adapter(1);
  // A photo without a medium format is expected at 1920x1080 although the picture is 640x480,
  // while one with a format keeps its own size and needs a transcode. The 4:3 time-lapse is
  // brought down to 1080 lines, 1080 * 4 / 3 = 1440 wide; the 1280x720 one is not scaled up.
  const struct {
    const char* name;
    uint32_t type;
    const char* file;
    const char* format;
    DerivativeType kind;
    uint32_t width, height, bitrate;
    bool transcode;
  } cases[] = {
      {"photo, no medium format", kMediaType_Photo, "640x480.JPG", "none", kDerivativeType_Image, 1920, 1080,
       0, false},
      {"photo of a format", kMediaType_Photo, "640x480.JPG", "jpg", kDerivativeType_Image, 640, 480, 0, true},
      {"time-lapse of 4:3 photos", kMediaType_TimeLapse, "4000x3000.JPG", "none", kDerivativeType_Video, 1440,
       1080, 20000000, false},
      {"time-lapse of small photos", kMediaType_TimeLapse, "1280x720.JPG", "none", kDerivativeType_Video,
       1280, 720, 20000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto simple = item(c.type, c.file, c.format);
    std::vector<MediaFile*> list;
    ASSERT_EQ(adapter.getAndFillDerivativeList(simple.get(), list), kUploadError_None);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->getDerivativeType(), c.kind);
    EXPECT_EQ(list[0]->getWidth(), c.width);
    EXPECT_EQ(list[0]->getHeight(), c.height);
    EXPECT_EQ(list[0]->getBitrate(), c.bitrate);
    EXPECT_EQ(list[0]->getLabel(), "source");
    EXPECT_EQ(list[0]->isTranscodeRequired(), c.transcode);
    EXPECT_EQ(list[0]->getSourceMedia().get(), simple.get());
  }
}

TEST_F(AdapterTest, MissingFilesAndUnsupportedMedia) {
  QVSharePluginInterface adapter(2);
  std::vector<MediaFile*> list;
  auto session = item(kMediaType_SessionFile, "640x480.JPG", "none");
  EXPECT_EQ(adapter.getAndFillDerivativeList(session.get(), list), kUploadError_UnsupportedMediaType);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(LogCapture::count("  [ERROR]: Could not create mediaFile for item ["), 1);

  auto missing = item(kMediaType_Photo, "gone.JPG", "none");
  // The caller gets the general error, while the precise cause, the missing file, is kept on the
  // item.
  EXPECT_EQ(adapter.getAndFillDerivativeList(missing.get(), list), kUploadError_UnsupportedMediaType);
  EXPECT_EQ(missing->getState(), kUploadStatus_Error);
  EXPECT_EQ(missing->getError(), kUploadError_FileNotFound);

  auto album = std::make_shared<MediaUploadCollection>(2, "album", 2, "", "");
  for (const char* name : {"640x480.JPG", "gone.JPG", "1280x720.JPG"}) {
    MediaShareInfo info;
    info.fileNames = {dir + name};
    info.mediaType = kMediaType_Photo;
    album->addItem(new SimpleUploadItem(2, "", "", "", "", 0, info));
  }
  EXPECT_EQ(adapter.getAndFillDerivativeList(album.get(), list), kUploadError_UnsupportedMediaType);
  // The missing second picture fails the call as a whole, yet the pictures before and after it are
  // still listed.
  EXPECT_EQ(list.size(), 2u);

  SharePluginInterface::sCloudPluginFactory = nullptr;
  QVSharePluginInterface cloud(0);
  MediaShareInfo info;
  ZelkoUploadItem forCloud(0, "", "", "", "", "", 0, info);
  EXPECT_EQ(cloud.getAndFillDerivativeList(&forCloud, list), kUploadError_None);
  // The list held the album's two files before this call, so finding it empty shows that the
  // adapter clears what the caller passes in.
  EXPECT_TRUE(list.empty());
}

}  // namespace
