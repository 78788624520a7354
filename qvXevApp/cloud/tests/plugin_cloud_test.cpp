// The cloud upload plug-in against cloudsim, the local HTTPS stand-in of the
// cloud, inside the sandbox. What cloudsim recorded (the requests in their
// order) and what it holds (records and stored part bytes) is the evidence.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelkoSharePluginImpl.h"
#include "cloud/ZelkoSharePlugin.h"
#include "cloudsim/cloudsim.h"
#include "qvtest/jpeg_fixture.h"
#include "qvtest/movie_fixture.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/SharePluginInterface.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

namespace {

const char kDir[] = "/tmp/cloudsim-plugin";
const char kZumi[] = "00112233445566778899aabbccddeeff";

cloudsim::Instance* gSim = nullptr;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string WriteRandomFile(const std::string& path, size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

// A progress callback that runs a function once the bytes sent pass a mark.
class ProgressTrigger : public GlobalCallerCallType_double_double_string {
 public:
  ProgressTrigger(double mark, std::function<void()> action) : mark_(mark), action_(std::move(action)) {}
  void Call() override {
    if (!fired_ && first > mark_) {
      fired_ = true;
      action_();
    }
  }
  GlobalCallerCallType* clone() const override { return new ProgressTrigger(mark_, action_); }

 private:
  double mark_;
  std::function<void()> action_;
  bool fired_ = false;
};

class PluginCloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gSim = new cloudsim::Instance;
    if (!gSim->Start(kDir)) {
      delete gSim;
      gSim = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gSim;
    gSim = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(nullptr, gSim) << "cloudsim did not start";
    ASSERT_TRUE(gSim->ClearScript());
    ASSERT_TRUE(gSim->SetTokens(R"({"access_token": "at-initial", "refresh_token": "rt-initial"})"));
    ASSERT_EQ(0, qvsdk_orvanta_settings_create(&s_, gSim->BaseUrl().c_str(), "cloudsim-client",
                                               "cloudsim-secret", "qvXevApp/1.0"));
    ASSERT_EQ(0, qvsdk_orvanta_settings_set_ssl_cacert(s_, nullptr, gSim->CaFile().c_str()));
    plugin_ = new ZelkoSharePluginImpl;
    plugin_->setClientOpaqueSettings(s_);
    plugin_->setClientInfo({gSim->BaseUrl(), "cloudsim-client", "cloudsim-secret", "cam-0001", "qvcam"});
    plugin_->setCredentials("at-initial", "rt-initial", false);
    cJSON* state = cJSON_Parse(gSim->State().c_str());
    const cJSON* upload = nullptr;
    cJSON_ArrayForEach(upload, cJSON_GetObjectItemCaseSensitive(state, "uploads")) {
      earlier_.insert(upload->string);
    }
    cJSON_Delete(state);
    mark_ = gSim->Mark();
  }
  void TearDown() override {
    item_.reset();
    delete plugin_;
    qvsdk_orvanta_settings_destroy(s_);
  }

  // A single item with the given source files, held by the fixture as the
  // share service holds its items.
  ZelkoUploadItem* MakeItem(uint32_t type, const std::vector<std::string>& files,
                            const std::string& zumi = kZumi) {
    MediaShareInfo info;
    info.fileNames = files;
    info.mediaType = type;
    info.zumi = zumi;
    item_ = std::make_shared<ZelkoUploadItem>(0, "title", "desc", "act", "loc", "equip", 2, info);
    item_->setZumi(zumi);
    return item_.get();
  }
  // The source file itself, attached to the item.
  MediaFile* AddSourceFile(const std::string& path, DerivativeType type = kDerivativeType_Video,
                           uint32_t number = 0) {
    auto* file = new MediaFile(type, 1920, 1080, 0, MediaFile::MediumFormat_Source);
    file->setTranscodeRequired(false);
    file->setFilePath(path);
    file->setItemNumber(number);
    file->setZumi(item_->getZumi());
    file->setDerivativeZumi(item_->getZumi());
    item_->addMediaFile(file);
    return file;
  }
  UploadError Upload(MediaFile* file) {
    plugin_->clearStopRequests();
    return plugin_->uploadFile(file, "title", "desc", "loc", "tags", "", 2);
  }

  // The requests since the mark but the parts of uploads made before the
  // test: an earlier test's part that the cloud took slowly (a cancelled
  // one) is recorded when its last byte comes, in a later test's time.
  std::vector<cloudsim::Request> Sent() const {
    std::vector<cloudsim::Request> out;
    for (auto& r : gSim->RequestsSince(mark_)) {
      const size_t slash = r.path.find('/', 9);
      if (r.path.rfind("/storage/", 0) != 0 || slash == std::string::npos ||
          earlier_.count(r.path.substr(9, slash - 9)) == 0)
        out.push_back(std::move(r));
    }
    return out;
  }
  // "METHOD /path" of every request since the mark, storage paths without
  // their upload id.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : Sent()) {
      std::string path = r.path;
      if (path.rfind("/storage/", 0) == 0)
        path = "/storage/" + path.substr(path.rfind('/') + 1);
      else if (path.rfind("/user-uploads/", 0) == 0)
        path = "/user-uploads/{d}";
      else if (path.rfind("/derivatives/", 0) == 0 && path != "/derivatives/search")
        path = "/derivatives/{d}";
      else if (path.rfind("/media/", 0) == 0)
        path = "/media/{m}";
      out.push_back(r.method + " " + path);
    }
    return out;
  }
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : Lines())
      n += l == line;
    return n;
  }
  // The PUTs of one part of one upload since the mark.
  size_t PartsSent(const std::string& upload, int part) const {
    const std::string path = "/storage/" + upload + "/" + std::to_string(part);
    size_t n = 0;
    for (const auto& r : Sent())
      n += r.method == "PUT" && r.path == path;
    return n;
  }
  // The bytes cloudsim stored for an upload, parts in order.
  std::string StoredBytes(const std::string& upload, int parts) const {
    std::string out;
    for (int p = 1; p <= parts; ++p)
      out += ReadFile(gSim->StateDir() + "/parts/" + upload + "/" + std::to_string(p));
    return out;
  }

  qvsdk_orvanta_settings* s_ = nullptr;
  ZelkoSharePluginImpl* plugin_ = nullptr;
  std::shared_ptr<ZelkoUploadItem> item_;
  std::set<std::string> earlier_;  // the uploads cloudsim held before the test
  size_t mark_ = 0;
};

const size_t kTwoPartsAndAByte = 2 * 5345280 + 1;

TEST_F(PluginCloud, NewMediumGoesThroughEveryStepInOrderAndStoresTheFile) {
  const std::string path = std::string(kDir) + "/new.mp4";
  const std::string bytes = WriteRandomFile(path, kTwoPartsAndAByte);
  MakeItem(kMediaType_Video, {path});
  MediaFile* file = AddSourceFile(path);

  ASSERT_EQ(kUploadError_None, Upload(file));

  const std::vector<std::string> expected = {
      "GET /derivatives/search", "POST /media",         "POST /derivatives", "POST /user-uploads",
      "GET /user-uploads/{d}",   "PUT /storage/1",      "PUT /storage/2",    "PUT /storage/3",
      "PUT /user-uploads/{d}",   "PUT /derivatives/{d}"};
  EXPECT_EQ(expected, Lines());
  std::vector<std::string> lengths;
  for (const auto& r : Sent())
    if (r.path.rfind("/storage/", 0) == 0)
      lengths.push_back(r.Header("Content-Length"));
  EXPECT_EQ((std::vector<std::string>{"5345280", "5345280", "1"}), lengths);
  EXPECT_EQ(Sha256(bytes), Sha256(StoredBytes(file->getUploadId(), 3)));
  EXPECT_EQ(kTwoPartsAndAByte, file->getBytesUploaded());
  EXPECT_FALSE(item_->getMediumId().empty());
  EXPECT_FALSE(item_->getMediumToken().empty());

  // The derivative carries the ZUMI and is available; completion of the item
  // marks the medium complete once.
  const std::string state = gSim->State();
  EXPECT_NE(std::string::npos, state.find(kZumi));
  mark_ = gSim->Mark();
  EXPECT_EQ(kUploadError_None, plugin_->setUploadComplete(item_.get()));
  EXPECT_EQ((std::vector<std::string>{"GET /media", "PUT /media/{m}"}), Lines());
  EXPECT_NE(std::string::npos, Sent().back().body.find("\"upload_complete\":true"));
  mark_ = gSim->Mark();
  EXPECT_EQ(kUploadError_None, plugin_->setUploadComplete(std::string(kZumi), 1));
  EXPECT_EQ((std::vector<std::string>{"GET /derivatives/search", "GET /media"}), Lines());

  // A second upload of the same medium finds it available and uploads
  // nothing.
  mark_ = gSim->Mark();
  MakeItem(kMediaType_Video, {path});
  MediaFile* again = AddSourceFile(path);
  EXPECT_EQ(kUploadError_DuplicateRequest, Upload(again));
  EXPECT_TRUE(again->isAlreadyUploaded());
  EXPECT_EQ(0u, Count("POST /media"));
  EXPECT_EQ(0u, Count("PUT /storage/1"));
}

TEST_F(PluginCloud, PauseDuringPartTwoResumesWithPartsTwoAndThreeOnly) {
  const std::string path = std::string(kDir) + "/pause.mp4";
  const std::string bytes = WriteRandomFile(path, kTwoPartsAndAByte);
  MakeItem(kMediaType_Video, {path}, "00000000000000000000000000009999");
  MediaFile* file = AddSourceFile(path);
  // Storage reads slowly, so the pause lands while part 2 is on its way.
  ASSERT_TRUE(gSim->Script(R"({"path": "/storage/*", "throttle_bps": 8000000, "times": -1})"));
  UploadCallbacks callbacks;
  ProgressTrigger trigger(5345280.0 + 100000.0, [this] { plugin_->pauseUploads(); });
  callbacks.progress = &trigger;
  file->setCallbacks(callbacks);

  ASSERT_EQ(kUploadError_None, Upload(file));
  EXPECT_TRUE(plugin_->isStopRequested());
  EXPECT_EQ(5345280u, file->getBytesUploaded());
  EXPECT_EQ(0u, Count("PUT /user-uploads/{d}"));
  const std::string upload = file->getUploadId();
  ASSERT_FALSE(upload.empty());

  ASSERT_TRUE(gSim->ClearScript());
  file->setCallbacks(UploadCallbacks());
  mark_ = gSim->Mark();
  ASSERT_EQ(kUploadError_None, Upload(file));
  EXPECT_EQ((std::vector<std::string>{"GET /user-uploads/{d}", "PUT /storage/2", "PUT /storage/3",
                                      "PUT /user-uploads/{d}", "PUT /derivatives/{d}"}),
            Lines());
  EXPECT_EQ(upload, file->getUploadId());
  EXPECT_EQ(Sha256(bytes), Sha256(StoredBytes(upload, 3)));
}

// A cancel that comes once the whole part is in the socket's buffers, where
// the read callback is no longer asked while the cloud takes the part
// slowly, ends the part at once rather than when the cloud has taken it
// all; nothing of the part counts as uploaded. The cloud, which got the
// whole body, stores and records the part when it has read it all, some
// 15 s later, in the time of the tests that follow.
// A cancel that comes once the whole part is in the socket's buffers waits
// for the part in flight: the progress callback never stops the transfer.
TEST_F(PluginCloud, ACancelWaitsForThePartInFlight) {
  const std::string path = std::string(kDir) + "/slow.mp4";
  const size_t size = 1 << 20;  // within the loopback socket's buffers
  WriteRandomFile(path, size);
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000cccc");
  MediaFile* file = AddSourceFile(path);
  // 4 s for the whole part.
  ASSERT_TRUE(gSim->Script(R"({"path": "/storage/*", "throttle_bps": 262144, "times": -1})"));
  std::atomic<bool> allSent{false};
  ProgressTrigger trigger(static_cast<double>(size - 1), [&allSent] { allSent = true; });
  UploadCallbacks callbacks;
  callbacks.progress = &trigger;
  file->setCallbacks(callbacks);
  std::chrono::steady_clock::time_point cancelled;
  std::thread canceller([&] {
    for (int i = 0; i < 600 && !allSent; ++i)
      usleep(50000);
    cancelled = std::chrono::steady_clock::now();
    plugin_->cancelUpload();
  });
  const UploadError result = Upload(file);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_TRUE(allSent);
  EXPECT_EQ(kUploadError_Canceled, result);
  EXPECT_GE(ended, cancelled);
  // The part went whole to the cloud; the cancel kept nothing of it.
  EXPECT_EQ(1u, Count("PUT /storage/1"));
  EXPECT_EQ(0u, file->getBytesUploaded());
}

TEST_F(PluginCloud, StorageTimeoutRefreshesTheAuthorizationsAndResendsThePart) {
  const std::string path = std::string(kDir) + "/timeout.mp4";
  const std::string bytes = WriteRandomFile(path, 4000);
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000aaaa");
  MediaFile* file = AddSourceFile(path);
  ASSERT_TRUE(gSim->Script(R"({"path": "/storage/*", "status": 400,
                               "raw": "<Error><Code>RequestTimeout</Code></Error>"})"));
  ASSERT_EQ(kUploadError_None, Upload(file));
  EXPECT_EQ(2u, Count("GET /user-uploads/{d}"));
  EXPECT_EQ(2u, PartsSent(file->getUploadId(), 1));
  EXPECT_EQ(bytes, StoredBytes(file->getUploadId(), 1));
}

TEST_F(PluginCloud, APartThatKeepsFailingStopsAfter101Refreshes) {
  const std::string path = std::string(kDir) + "/failing.mp4";
  WriteRandomFile(path, 1000);
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000bbbb");
  MediaFile* file = AddSourceFile(path);
  ASSERT_TRUE(gSim->Script(R"({"path": "/storage/*", "status": 400, "times": -1,
                               "raw": "<Error><Code>RequestTimeout</Code></Error>"})"));
  EXPECT_EQ(kUploadError_Upload, Upload(file));
  EXPECT_EQ(1u + 101u, Count("GET /user-uploads/{d}"));
  EXPECT_EQ(102u, PartsSent(file->getUploadId(), 1));
  EXPECT_EQ(0u, Count("PUT /user-uploads/{d}"));
  EXPECT_EQ(0u, file->getBytesUploaded());
}

TEST_F(PluginCloud, TooFewAuthorizationsNeverCompleteTheUpload) {
  const std::string path = std::string(kDir) + "/short.mp4";
  WriteRandomFile(path, 5345280 + 10);
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000abab");
  MediaFile* file = AddSourceFile(path);
  ASSERT_TRUE(gSim->Script(R"({"method": "GET", "path": "/user-uploads/*", "authorizations": 1})"));
  EXPECT_EQ(kUploadError_Authentication, Upload(file));
  const std::string upload = file->getUploadId();
  ASSERT_FALSE(upload.empty());
  EXPECT_EQ(0u, PartsSent(upload, 1));
  EXPECT_EQ(0u, Count("PUT /user-uploads/{d}"));
  EXPECT_EQ(0u, Count("PUT /derivatives/{d}"));
  // The next attempt gets the full set and finishes the same upload.
  mark_ = gSim->Mark();
  EXPECT_EQ(kUploadError_None, Upload(file));
  EXPECT_EQ(upload, file->getUploadId());
  EXPECT_EQ(1u, PartsSent(upload, 1));
  EXPECT_EQ(1u, PartsSent(upload, 2));
  EXPECT_EQ(1u, Count("PUT /user-uploads/{d}"));
}

// Text from outside in the upload's log lines, every level on, the
// transfer's verbose output too: a source file's name from the card, an id
// and an error text the cloud answers, each with LF, CR and ESC before a
// marker. The text reaches the plug-in's and the REST client's logs, but
// no line starts with the marker, and no CR (but a header line's own line
// end) or ESC is written.
TEST_F(PluginCloud, TextFromOutsideNeverStartsALogLine) {
  const std::string marker = "FORGED-LINE";
  const std::string forged = "\n" + marker + "\r" + marker + "\x1b[2K" + marker;
  const std::string forgedJson = "\\n" + marker + "\\r" + marker + "\\u001b[2K" + marker;
  const std::string pluginLog = std::string(kDir) + "/plugin.log";
  const std::string clientLog = std::string(kDir) + "/client.log";
  std::remove(pluginLog.c_str());
  std::remove(clientLog.c_str());
  zcore::Logger::init(ZCORE_LOG_TRACE, 0xff, 0xffffffffu, ZCORE_LOG_FILE, pluginLog);
  ASSERT_EQ(0, qvsdk_log_open_file(clientLog.c_str(), "w"));
  qvsdk_log_set_outputs(ZCORE_LOG_FILE);
  qvsdk_log_set_module_mask(0xFFFFFFFFu);
  qvsdk_log_set_max_level(0xFFFFFFFFu);

  // A file on the card whose name carries the marker.
  const std::string path = std::string(kDir) + "/named" + forged + ".mp4";
  WriteRandomFile(path, 100);
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000d0d0");
  EXPECT_EQ(kUploadError_None, Upload(AddSourceFile(path)));
  // A medium id from the cloud that carries it.
  ASSERT_TRUE(gSim->Script(R"({"method": "POST", "path": "/media", "status": 201, "body": {"id": "med)" +
                           forgedJson + R"(", "token": "t"}})"));
  MakeItem(kMediaType_Video, {std::string(kDir) + "/new.mp4"}, "0000000000000000000000000000d0d1");
  EXPECT_NE(kUploadError_None, Upload(AddSourceFile(std::string(kDir) + "/new.mp4")));
  // An error text of the cloud that carries it.
  ASSERT_TRUE(gSim->ClearScript());
  ASSERT_TRUE(gSim->Script(R"({"method": "GET", "path": "/user-uploads/*", "status": 500, "raw": "busy)" +
                           forgedJson + R"("})"));
  MakeItem(kMediaType_Video, {std::string(kDir) + "/new.mp4"}, "0000000000000000000000000000d0d2");
  EXPECT_EQ(kUploadError_Create, Upload(AddSourceFile(std::string(kDir) + "/new.mp4")));

  zcore::Logger::init(0, 0, 0, 0, "");
  qvsdk_log_close_file();
  qvsdk_log_set_outputs(0);
  qvsdk_log_set_module_mask(0);
  qvsdk_log_set_max_level(0);
  std::remove(path.c_str());
  const std::string plugin = ReadFile(pluginLog);
  const std::string client = ReadFile(clientLog);
  for (const std::string& shown : {"named\\x0a" + marker, "med\\x0a" + marker, "busy\\x0a" + marker}) {
    EXPECT_NE(std::string::npos, (plugin + client).find(shown)) << shown << " is in a log line";
  }
  EXPECT_NE(std::string::npos, client.find("< HTTP/1.1 500")) << "the verbose output was written";
  for (const std::string* log : {&plugin, &client}) {
    SCOPED_TRACE(log == &plugin ? "the plug-in's log" : "the REST client's log");
    EXPECT_EQ(std::string::npos, log->find('\x1b'));
    size_t start = 0;
    for (size_t i = 0; i <= log->size(); ++i) {
      if (i < log->size() && (*log)[i] != '\n' && (*log)[i] != '\r') {
        continue;
      }
      EXPECT_NE(0, log->compare(start, marker.size(), marker)) << "a line starts with the marker:\n"
                                                               << log->substr(start, 200);
      if (i < log->size() && (*log)[i] == '\r') {
        EXPECT_TRUE(i + 1 < log->size() && (*log)[i + 1] == '\n') << "a CR of its own:\n"
                                                                  << log->substr(start, 200);
      }
      start = i + 1;
    }
  }
}

TEST_F(PluginCloud, RefusalsOfTheCloudMapToUploadErrors) {
  const std::string path = std::string(kDir) + "/refused.mp4";
  WriteRandomFile(path, 100);
  struct Case {
    const char* script;
    UploadError result;
  };
  const Case cases[] = {
      {R"({"method": "POST", "path": "/media", "status": 422, "code": 6104})",
       kUploadError_CloudQuotaExceeded},
      {R"({"method": "POST", "path": "/media", "status": 422, "code": 5009})", kUploadError_DuplicateRequest},
      {R"({"method": "POST", "path": "/media", "status": 422, "code": 1003})", kUploadError_BadMediaMetadata},
      {R"({"method": "POST", "path": "/media", "status": 422, "code": 5011})",
       kUploadError_UnsupportedMediaType},
      {R"({"method": "POST", "path": "/media", "status": 422, "code": 4242})", kUploadError_Create},
      {R"({"method": "POST", "path": "/media", "status": 500})", kUploadError_Create},
      {R"({"method": "POST", "path": "/user-uploads", "status": 422, "code": 6101})",
       kUploadError_TryItemLater},
      {R"({"method": "POST", "path": "/user-uploads", "status": 422, "code": 6102})",
       kUploadError_DuplicateRequest},
      {R"({"method": "POST", "path": "/user-uploads", "status": 422, "code": 6103})", kUploadError_APIBusy},
      {R"({"method": "POST", "path": "/user-uploads", "status": 422, "code": 6104})",
       kUploadError_CloudQuotaExceeded},
      // A 2xx answer without an id is a failure, never an empty id stored.
      {R"({"method": "POST", "path": "/media", "status": 201, "body": {"token": "t"}})", kUploadError_Create},
      {R"({"method": "POST", "path": "/user-uploads", "status": 201, "body": {}})", kUploadError_Create},
      {R"({"method": "POST", "path": "/derivatives", "status": 201, "body": {"label": "source"}})",
       kUploadError_Create},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(gSim->ClearScript());
    ASSERT_TRUE(gSim->Script(c.script));
    char zumi[40];
    snprintf(zumi, sizeof zumi, "ffffffffffffffffffffffffffff%04d", n++);
    MakeItem(kMediaType_Video, {path}, zumi);
    MediaFile* file = AddSourceFile(path);
    EXPECT_EQ(c.result, Upload(file));
    EXPECT_TRUE(file->getUploadId().empty());
    EXPECT_EQ(0u, file->getBytesUploaded());
  }
  // The duplicate counts as uploaded for the file's state.
  MediaFile* file = item_->getMediaFiles().front().get();
  file->setState(kMediaFileState_Error, kUploadError_DuplicateRequest);
  EXPECT_EQ(kMediaFileState_Uploaded, file->getState());
}

TEST_F(PluginCloud, MediumBodyOfAChapteredVideo) {
  // Three chapters of 300 frames at 30000/1001 (10.01 s each); the first
  // one's movie header holds the capture time.
  std::vector<std::string> chapters;
  for (int i = 1; i <= 3; ++i) {
    const std::string path = std::string(kDir) + "/ZELK000" + std::to_string(i) + ".MP4";
    qtmovie::MovieRecipe recipe;
    recipe.videoFrames = 300;
    if (i == 2)
      recipe.keymarks = {1000};
    if (i == 1)
      recipe.keymarks = {5000};
    ASSERT_TRUE(qtmovie::WriteMovie(path, recipe));
    chapters.push_back(path);
  }
  {
    // Creation time 2017-01-02T03:04:05 UTC in the first chapter's mvhd.
    std::string bytes = ReadFile(chapters[0]);
    const size_t at = bytes.find("mvhd");
    ASSERT_NE(std::string::npos, at);
    const uint32_t created = 2082844800u + 1483326245u;
    for (int k = 0; k < 4; ++k)
      bytes[at + 8 + k] = static_cast<char>(created >> (24 - 8 * k));
    std::ofstream(chapters[0], std::ios::binary) << bytes;
  }
  MakeItem(kMediaType_Video, chapters, "0000000000000000000000000000cccc");
  MediaFile* file = AddSourceFile(chapters[0]);
  ASSERT_EQ(kUploadError_None, Upload(file));
  const auto sent = Sent();
  const cloudsim::Request* create = nullptr;
  const cloudsim::Request* moments = nullptr;
  for (const auto& r : sent) {
    if (r.Line() == "POST /media")
      create = &r;
    if (r.Line() == "POST /moments")
      moments = &r;
  }
  ASSERT_NE(nullptr, create);
  const std::string& body = create->body;
  EXPECT_NE(std::string::npos, body.find(R"("captured_at":"2017-01-02T03:04:05")")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("filename":"ZELK0001.MP4")")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("file_extension":"mp4")")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("source_duration":"30030")")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("type":"Video")")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("content_source":"qvcam")")) << body;
  // Shared with level 2: not on the public profile.
  EXPECT_NE(std::string::npos, body.find(R"("on_public_profile":false)")) << body;
  // Keymarks: 5000 ms in chapter 1, 1000 ms in chapter 2 after its 10.01 s.
  ASSERT_NE(nullptr, moments);
  EXPECT_NE(std::string::npos, moments->body.find(R"("time":[5000,11010])")) << moments->body;
  // Only the last file of a three-file source derivative completes it; this
  // one is item 0 of 3.
  EXPECT_EQ(0u, Count("PUT /derivatives/{d}"));
}

TEST_F(PluginCloud, MediumBodyOfAPhotoWithAnImpossibleDate) {
  using namespace jpegfixture;
  ExifLayout layout;
  layout.ifd0.push_back(Ascii(0x0132, "2017:02:29 25:61:07"));
  const std::string path = std::string(kDir) + "/ZELK0002.JPG";
  WriteFile(path, Photo({Segment(0xFFE1, ExifPayload(layout))}, 4000, 3000, 5000));
  MakeItem(kMediaType_Photo, {path}, "0000000000000000000000000000dddd");
  MediaFile* file = AddSourceFile(path, kDerivativeType_Image);
  ASSERT_EQ(kUploadError_None, Upload(file));
  for (const auto& r : Sent()) {
    if (r.Line() == "POST /media") {
      EXPECT_NE(std::string::npos, r.body.find(R"("captured_at":"2017-02-28T23:59:07")")) << r.body;
      EXPECT_NE(std::string::npos, r.body.find(R"("type":"Photo")")) << r.body;
      EXPECT_NE(std::string::npos, r.body.find(R"("file_extension":"jpg")")) << r.body;
      EXPECT_EQ(std::string::npos, r.body.find("source_duration")) << r.body;
    }
    if (r.Line() == "POST /derivatives") {
      EXPECT_NE(std::string::npos, r.body.find(R"("file_extension":"jpg")")) << r.body;
      EXPECT_NE(std::string::npos, r.body.find(R"("type":"Source")")) << r.body;
    }
  }
  EXPECT_EQ(1u, Count("PUT /derivatives/{d}"));
}

// The request's flag (its sharing level) decides whether the medium shows
// on the user's public profile: level 0 does.
TEST_F(PluginCloud, SharingLevelZeroPutsTheMediumOnThePublicProfile) {
  using namespace jpegfixture;
  const std::string path = std::string(kDir) + "/ZELK0003.JPG";
  WriteFile(path, Photo({}, 4000, 3000, 5000));
  MakeItem(kMediaType_Photo, {path}, "0000000000000000000000000000eeee");
  MediaFile* file = AddSourceFile(path, kDerivativeType_Image);
  plugin_->clearStopRequests();
  ASSERT_EQ(kUploadError_None, plugin_->uploadFile(file, "title", "desc", "loc", "tags", "", 0));
  size_t creates = 0;
  for (const auto& r : Sent()) {
    if (r.Line() == "POST /media") {
      ++creates;
      EXPECT_NE(std::string::npos, r.body.find(R"("on_public_profile":true)")) << r.body;
    }
  }
  EXPECT_EQ(1u, creates);
}

TEST_F(PluginCloud, KeymarksOfABurstAreItsMarkedFrames) {
  using namespace jpegfixture;
  std::vector<std::string> photos;
  for (int i = 1; i <= 10; ++i) {
    ExifLayout layout;
    layout.ifd0 = {Ascii(0x010F, "Zelko Inc."), Ascii(0x0132, "2026:12:13 10:11:12")};
    const uint8_t mark = (i == 3 || i == 7) ? 1 : 0;
    layout.exif = {Undefined(0x927C, {13, mark, 0, 0, 0, 0, 0, 0, 0, 0})};
    const std::string path = std::string(kDir) + "/BURST" + std::to_string(i) + ".JPG";
    WriteFile(path, Photo({Segment(0xFFE1, ExifPayload(layout))}, 640, 480, 100));
    photos.push_back(path);
  }
  MakeItem(kMediaType_Burst, photos, "0000000000000000000000000000bbbc");
  ASSERT_EQ(kUploadError_None, Upload(AddSourceFile(photos[0], kDerivativeType_Image)));
  size_t moments = 0;
  for (const auto& r : Sent()) {
    if (r.Line() != "POST /moments")
      continue;
    ++moments;
    EXPECT_NE(std::string::npos, r.body.find(R"("frame":[3,7])")) << r.body;
    EXPECT_EQ(std::string::npos, r.body.find("time")) << r.body;
  }
  EXPECT_EQ(1u, moments);
  // The moments go right after the medium, before its source record.
  const auto lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("POST /media", lines[1]);
  EXPECT_EQ("POST /moments", lines[2]);
}

const char kRules[] = R"({"rules": {"camera_type": "cam-0001", "rules": [
  {"rule_name": "src", "labels": {"upload": "source"},
   "match_criteria": {"media_types": ["video"]},
   "task": {"task_type": "none", "preset": {"derivative_type": "source"}}},
  {"rule_name": "p720", "labels": {"upload": "720p"},
   "match_criteria": {"media_types": ["video"], "v_res": ">= 720"},
   "task": {"task_type": "transcode", "preset": {"derivative_type": "proxy", "container": "mp4",
     "video": {"action": "transcode", "width": "1280", "height": "720", "bitrate": "4000"}}}}]}})";

TEST_F(PluginCloud, DerivativeListFromTheRulesAndPrune) {
  ASSERT_TRUE(gSim->SetTokens(kRules));
  const std::string zumi = "0000000000000000000000000000eeee";
  MakeItem(kMediaType_Video, {"/a/ZELK0001.MP4", "/a/ZELK0002.MP4", "/a/ZELK0003.MP4"}, zumi);
  item_->setWidth(3840);
  item_->setHeight(2160);
  item_->setBitrate(60000000);
  item_->setFrameRate(30000, 1001);
  std::vector<MediaFile*> list;
  ASSERT_EQ(kUploadError_None, plugin_->getAndFillDerivativeList(item_.get(), list));
  ASSERT_EQ(6u, list.size());
  for (uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    MediaFile* f = list[i];
    EXPECT_EQ(i < 3 ? "source" : "720p", f->getLabel());
    EXPECT_EQ(i % 3, f->getItemNumber());
    EXPECT_EQ(i >= 3, f->isTranscodeRequired());
    EXPECT_EQ(i < 3 ? 3840u : 1280u, f->getWidth());
    EXPECT_EQ(i < 3 ? 60000000u : 4000000u, f->getBitrate());
    // The share service gives the ZUMIs when it queues the file's upload.
    EXPECT_EQ("", f->getZumi());
    EXPECT_EQ("", f->getDerivativeZumi());
    EXPECT_FALSE(f->isAlreadyUploaded());
  }
  EXPECT_EQ(6u, item_->getMediaFiles().size());
  EXPECT_EQ(3u, getDerivativeItemCount(list[4]));
  EXPECT_EQ(1u, Count("GET /brain/cam-0001/rules"));

  // The rules stay cached; a medium the cloud holds with its source
  // available gets its source files marked.
  mark_ = gSim->Mark();
  const std::string path = std::string(kDir) + "/held.mp4";
  WriteRandomFile(path, 10);
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000ffff");
  item_->setHeight(1080);
  ASSERT_EQ(kUploadError_None, Upload(AddSourceFile(path)));
  std::shared_ptr<ZelkoUploadItem> held = item_;
  item_.reset();
  MakeItem(kMediaType_Video, {path}, "0000000000000000000000000000ffff");
  item_->setWidth(1920);
  item_->setHeight(1080);
  list.clear();
  ASSERT_EQ(kUploadError_None, plugin_->getAndFillDerivativeList(item_.get(), list));
  held.reset();
  ASSERT_EQ(2u, list.size());
  EXPECT_TRUE(list[0]->isAlreadyUploaded());
  EXPECT_FALSE(list[1]->isAlreadyUploaded());
  EXPECT_EQ(0u, Count("GET /brain/cam-0001/rules"));
  EXPECT_FALSE(item_->getMediumId().empty());

  // A photo item: no rule applies.
  MakeItem(kMediaType_Photo, {"/a/x.jpg"});
  list.clear();
  EXPECT_EQ(kUploadError_BrainRulesError, plugin_->getAndFillDerivativeList(item_.get(), list));
  EXPECT_TRUE(list.empty());
}

// The cloud's own rules take every medium the camera makes as it is: each
// of the item's files once, labelled "source", none transcoded. Without a
// rule for a kind, its uploads would fail with "no rule entry applies".
TEST_F(PluginCloud, TheCloudsOwnRulesTakeEveryKindOfMediumAsItIs) {
  ASSERT_TRUE(gSim->SetTokens(R"({"rules": null})"));
  const struct {
    uint32_t type;
    size_t files;
    DerivativeType derivative;
  } cases[] = {
      {kMediaType_Photo, 1, kDerivativeType_Image},
      {kMediaType_Video, 2, kDerivativeType_Video},
      {kMediaType_Burst, 10, kDerivativeType_Image},
      {kMediaType_TimeLapse, 40, kDerivativeType_Image},
      {kMediaType_TimeLapseVideo, 1, kDerivativeType_Video},
      {kMediaType_LoopedVideo, 3, kDerivativeType_Video},
      {kMediaType_ContinuousPhoto, 5, kDerivativeType_Image},
      {kMediaType_NightPhoto, 1, kDerivativeType_Image},
      {kMediaType_NightLapsePhoto, 31, kDerivativeType_Image},
      {kMediaType_PhotoInVideoPhoto, 1, kDerivativeType_Image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> names;
    for (size_t i = 0; i < c.files; ++i) {
      names.push_back("/a/Z001" + std::to_string(1000 + i) + ".JPG");
    }
    MakeItem(c.type, names);
    item_->setWidth(2000);
    item_->setHeight(1500);
    std::vector<MediaFile*> list;
    ASSERT_EQ(kUploadError_None, plugin_->getAndFillDerivativeList(item_.get(), list));
    ASSERT_EQ(c.files, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ("source", list[i]->getLabel());
      EXPECT_EQ(c.derivative, list[i]->getDerivativeType());
      EXPECT_FALSE(list[i]->isTranscodeRequired());
      if (c.files > 1) {
        EXPECT_EQ(i, list[i]->getItemNumber());
      }
    }
  }
  EXPECT_EQ(1u, Count("GET /brain/cam-0001/rules"));
}

TEST_F(PluginCloud, SourceAvailabilityComesOnlyFromTheSourceRecord) {
  // The cloud holds a medium whose 720p proxy is available (listed first)
  // and whose source is not: the source files must not be taken as uploaded.
  ASSERT_TRUE(gSim->SetTokens(kRules));
  const std::string zumi = "00000000000000000000000000001111";
  qvsdk_orvanta_media2_create_request m = {};
  m.on_public_profile = -1;
  m.revision_number = -1;
  m.type = "Video";
  qvsdk_orvanta_media2_create_response* mr = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_media2_create_v2(s_, &m, &mr));
  const std::string medium = mr->medium.id;
  qvsdk_orvanta_media2_create_response_destroy(mr);
  auto derivative = [&](const char* label, int32_t width, int32_t height) {
    qvsdk_orvanta_media2_derivative_create_request d = {};
    d.available = -1;
    d.bitrate = -1;
    d.camera_positions = "default";
    d.file_extension = "mp4";
    d.fps = -1.0;
    d.zumi = zumi.c_str();
    d.height = height;
    d.item_count = 1;
    d.label = label;
    d.medium_id = medium.c_str();
    d.revision_number = -1;
    d.type = "Source";
    d.width = width;
    qvsdk_orvanta_media2_derivative_create_response* dr = nullptr;
    EXPECT_EQ(0, qvsdk_orvanta_media2_derivative_create_v2(s_, &d, &dr));
    const std::string id = dr && dr->derivative.id ? dr->derivative.id : "";
    qvsdk_orvanta_media2_derivative_create_response_destroy(dr);
    return id;
  };
  const std::string proxy = derivative("720p", 1280, 720);
  derivative("source", 1920, 1080);
  qvsdk_orvanta_media2_derivative_update_request u = {};
  u.available = 1;
  u.bitrate = -1;
  u.fps = -1.0;
  u.height = -1;
  u.id = proxy.c_str();
  u.item_count = -1;
  u.revision_number = -1;
  u.width = -1;
  qvsdk_orvanta_media2_derivative_update_response* ur = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_media2_derivative_update_v2(s_, &u, &ur));
  qvsdk_orvanta_media2_derivative_update_response_destroy(ur);

  MakeItem(kMediaType_Video, {"/a/ZELK0009.MP4"}, zumi);
  item_->setWidth(1920);
  item_->setHeight(1080);
  std::vector<MediaFile*> list;
  ASSERT_EQ(kUploadError_None, plugin_->getAndFillDerivativeList(item_.get(), list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("source", list[0]->getLabel());
  EXPECT_FALSE(list[0]->isAlreadyUploaded());
  EXPECT_EQ("720p", list[1]->getLabel());
  EXPECT_TRUE(list[1]->isAlreadyUploaded());
  EXPECT_EQ(medium, item_->getMediumId());
}

TEST_F(PluginCloud, Collections) {
  ShareCollection* library = nullptr;
  ASSERT_EQ(kUploadError_None, plugin_->createCollection("trip", "d", "a", 2, &library));
  ASSERT_NE(nullptr, library);
  EXPECT_NE(std::string::npos, Sent().back().body.find(R"("type":"LibraryCollection")"));
  EXPECT_EQ(gSim->BaseUrl() + "/v/" + library->collectionId, library->viewUrl);
  ShareCollection* hidden = nullptr;
  ASSERT_EQ(kUploadError_None, plugin_->createCollection("share", "", "", 0, &hidden));
  EXPECT_NE(std::string::npos, Sent().back().body.find(R"("type":"HiddenShareCollection")"));
  EXPECT_EQ(kUploadError_InvalidParam, plugin_->createCollection("x", "", "", 0, nullptr));

  // The first "api." of the base URL goes.
  ZelkoSharePluginImpl named;
  named.setClientOpaqueSettings(s_);
  named.setClientInfo({"https://api.cloud.test/api.x", "c", "s", "cam-0001", "qvcam"});
  ShareCollection* viewed = nullptr;
  // The settings still point at cloudsim, so the request succeeds.
  ASSERT_EQ(kUploadError_None, named.createCollection("v", "", "", 2, &viewed));
  EXPECT_EQ("https://cloud.test/api.x/v/" + viewed->collectionId, viewed->viewUrl);

  // A member's file uploaded into the collection.
  const std::string path = std::string(kDir) + "/member.mp4";
  WriteRandomFile(path, 100);
  MakeItem(kMediaType_Video, {path}, "00000000000000000000000000002222");
  MediaFile* file = AddSourceFile(path);
  plugin_->clearStopRequests();
  ASSERT_EQ(kUploadError_None, plugin_->uploadFileToCollection(library, file));
  EXPECT_EQ(library->collectionId, file->getCollectionId());
  EXPECT_NE(std::string::npos, Sent().back().body.find(item_->getMediumId()));
  delete library;
  delete hidden;
  delete viewed;
}

TEST_F(PluginCloud, CollectionWithMediaRegistersEveryMemberWithoutUploading) {
  const std::string path = std::string(kDir) + "/known.mp4";
  WriteRandomFile(path, 50);
  // A member the cloud knows by its ZUMI.
  MakeItem(kMediaType_Video, {path}, "00000000000000000000000000004444");
  ASSERT_EQ(kUploadError_None, Upload(AddSourceFile(path)));
  const std::string knownMedium = item_->getMediumId();
  MediaShareInfo info;
  info.mediaType = kMediaType_Video;
  info.fileNames = {path};
  info.zumi = "00000000000000000000000000004444";
  auto* known = new ZelkoUploadItem(0, "", "", "", "", "", 1, info);
  known->setZumi(info.zumi);
  info.zumi = "00000000000000000000000000005555";
  auto* fresh = new ZelkoUploadItem(0, "", "", "", "", "", 1, info);
  fresh->setZumi(info.zumi);
  fresh->setWidth(1920);
  fresh->setHeight(1080);
  auto* done = new ZelkoUploadItem(0, "", "", "", "", "", 1, info);
  done->setMediumId("med-already");
  auto heldMembers = std::make_shared<MediaUploadCollection>(0, "c", 1, "", "");
  MediaUploadCollection& members = *heldMembers;
  members.addItem(known);
  members.addItem(fresh);
  members.addItem(done);

  ShareCollection empty;  // no id yet: a new collection is made
  ShareCollection* collection = &empty;
  mark_ = gSim->Mark();
  ASSERT_EQ(kUploadError_None, plugin_->createCollectionWithMedia("trip", &members, &collection));
  ASSERT_NE(&empty, collection);
  EXPECT_NE(std::string::npos, Sent().front().body.find(R"("type":"HiddenShareCollection")"));
  EXPECT_EQ(1u, Count("POST /media"));
  EXPECT_EQ(1u, Count("POST /derivatives"));
  EXPECT_EQ(2u, Count("PUT /collections/" + collection->collectionId));
  EXPECT_EQ(0u, Count("POST /user-uploads"));
  const std::string state = gSim->State();
  EXPECT_NE(std::string::npos, state.find(knownMedium));
  EXPECT_FALSE(fresh->getMediumId().empty());
  delete collection;

  // A member without a ZUMI gets a medium but no source record: 14, and it
  // keeps no medium id.
  auto heldBroken = std::make_shared<MediaUploadCollection>(0, "c", 1, "", "");
  MediaUploadCollection& broken = *heldBroken;
  info.zumi = "";
  auto* nameless = new ZelkoUploadItem(0, "", "", "", "", "", 1, info);
  broken.addItem(nameless);
  collection = nullptr;
  EXPECT_EQ(kUploadError_ZUMI, plugin_->createCollectionWithMedia("x", &broken, &collection));
  EXPECT_TRUE(nameless->getMediumId().empty());
  delete collection;
}

TEST_F(PluginCloud, TheUploadThreadTriesAFailingUploadCreationSixTimes) {
  installZelkoSharePlugin();
  auto* handle = new SharePluginInterface(0);
  SharePluginInterface::sCloudPluginFactory = nullptr;
  ASSERT_NE(nullptr, dynamic_cast<ZelkoSharePluginImpl*>(handle->getImpl()));
  handle->setClientOpaqueSettings(s_);
  handle->setClientInfo({gSim->BaseUrl(), "cloudsim-client", "cloudsim-secret", "cam-0001", "qvcam"});
  ASSERT_EQ(0, handle->startUploadThread());
  const std::string path = std::string(kDir) + "/retried.mp4";
  WriteRandomFile(path, 100);
  MakeItem(kMediaType_Video, {path}, "00000000000000000000000000003333");
  MediaFile* file = AddSourceFile(path);
  ASSERT_TRUE(gSim->Script(R"({"method": "POST", "path": "/user-uploads", "status": 500, "times": -1})"));
  handle->enqueueUpload(*file, {"t", "d", "l", "a", "", 2});
  for (int i = 0; i < 600 && file->getState() != kMediaFileState_Error; ++i)
    usleep(50000);
  EXPECT_EQ(kMediaFileState_Error, file->getState());
  EXPECT_EQ(kUploadError_Create, file->getError());
  delete handle;
  // The medium and derivative made by the first attempt are kept by the
  // item and the file, so the retries only repeat the upload creation.
  EXPECT_EQ(6u, Count("POST /user-uploads"));
  EXPECT_EQ(1u, Count("POST /media"));
  EXPECT_EQ(1u, Count("POST /derivatives"));
}

}  // namespace
