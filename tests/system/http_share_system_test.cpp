// A phone that downloads while it uses the rest of the HTTP API, as an app
// that saves a few videos while it polls the status or loads thumbnails.
// World: the whole system as testbed/sandbox/system-up starts it ("./camera
// up"), in the sandbox with the phone's link; a video of 1 GiB on the card
// (/tmp/fuse_d/DCIM/100ZELKO). The phone is the "phone" namespace
// (10.5.5.100): its downloads are sockets made there that read about 1 MB/s
// each, its other requests curl. Whatever the phone has under way, it is
// the only client: its requests are served at once, up to all of the web
// server's workers but one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kOutput = "/tmp/system-up.out";
constexpr const char* kFolder = "/tmp/fuse_d/DCIM/100ZELKO";
constexpr const char* kFile = "ZELK0001.MP4";
// Far more than the test reads at 1 MB/s: no download ends by itself.
constexpr off_t kFileSize = off_t{1} << 30;
// What a download reads a second.
constexpr size_t kRate = 1000000;
// A request on a quiet camera is answered in milliseconds; the limit
// leaves room for a loaded 2-core machine and stays far below the 30 s a
// worker may wait on a phone that reads nothing.
constexpr auto kAnswerLimit = 10s;
// The web server's workers.
constexpr int kWorkers = 8;

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// A TCP socket of the phone's network namespace; this thread stays where
// it is (a short-lived one enters the namespace).
int phoneSocket() {
  int fd = -1;
  std::thread([&fd] {
    const int phone = open(("/run/netns/" + env("QV_PHONE_NETNS", "phone")).c_str(), O_RDONLY | O_CLOEXEC);
    if (phone >= 0 && setns(phone, CLONE_NEWNET) == 0) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (phone >= 0) {
      close(phone);
    }
  }).join();
  return fd;
}

// A download of the card's large file by the phone, read at kRate on a
// thread of its own until it is destroyed.
class SlowDownload {
 public:
  SlowDownload() {
    fd_ = phoneSocket();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    const std::string request =
        std::string("GET /videos/DCIM/100ZELKO/") + kFile + " HTTP/1.1\r\nHost: camera\r\n\r\n";
    if (fd_ < 0 || inet_pton(AF_INET, env("QV_CAMERA_ADDR", "10.5.5.9").c_str(), &to.sin_addr) != 1 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ended_ = true;
      return;
    }
    reader_ = std::thread([this] { read(); });
  }
  ~SlowDownload() {
    stop_ = true;
    if (reader_.joinable()) {
      reader_.join();
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  SlowDownload(const SlowDownload&) = delete;
  SlowDownload& operator=(const SlowDownload&) = delete;

  size_t received() const { return received_; }
  // The connection ended (closed, reset, or never made).
  bool ended() const { return ended_; }
  // The answer's status line, once its first bytes came.
  std::string status() const { return received_ >= 12 ? std::string(head_, 12) : std::string(); }

 private:
  // Reads a tenth of the rate every tenth of a second, as a phone on a
  // slow link does.
  void read() {
    std::vector<char> buffer(kRate / 10);
    while (!stop_) {
      const Clock::time_point next = Clock::now() + 100ms;
      size_t got = 0;
      while (!stop_ && got < buffer.size() && Clock::now() < next) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) != 1) {
          continue;
        }
        const ssize_t n = recv(fd_, buffer.data() + got, buffer.size() - got, 0);
        if (n <= 0) {
          ended_ = true;
          return;
        }
        if (received_ < sizeof head_) {
          std::copy_n(buffer.data() + got, std::min(sizeof head_ - received_, static_cast<size_t>(n)),
                      head_ + received_);
        }
        got += static_cast<size_t>(n);
        received_ += static_cast<size_t>(n);
      }
      std::this_thread::sleep_until(next);
    }
  }

  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<size_t> received_{0};
  char head_[12] = {};
};

// Starts `count` downloads at once.
std::vector<std::unique_ptr<SlowDownload>> startDownloads(int count) {
  std::vector<std::unique_ptr<SlowDownload>> downloads;
  for (int i = 0; i < count; ++i) {
    downloads.push_back(std::make_unique<SlowDownload>());
  }
  return downloads;
}

// How many of the downloads have had the first bytes of their answer.
int started(const std::vector<std::unique_ptr<SlowDownload>>& downloads) {
  int count = 0;
  for (const auto& d : downloads) {
    count += d->received() > 0 ? 1 : 0;
  }
  return count;
}

struct Reply {
  int status = 0;  // 0: no answer within the limit
  std::string body;
  std::chrono::milliseconds took{0};
};

// One GET with curl on the phone, limited to kAnswerLimit.
Reply phoneGet(const std::string& path) {
  const Clock::time_point start = Clock::now();
  const std::string out =
      qvtest::RunOnPhone({"curl", "-s", "--max-time", std::to_string(kAnswerLimit.count()), "-w",
                          "\n%{http_code}", "http://" + env("QV_CAMERA_ADDR", "10.5.5.9") + path});
  Reply r;
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  const size_t code = out.rfind('\n');
  if (code != std::string::npos) {
    r.status = std::atoi(out.c_str() + code + 1);
    r.body = out.substr(0, code);
  }
  return r;
}

class PhoneDownloads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir("/tmp/fuse_d", 0755);
    mkdir("/tmp/fuse_d/DCIM", 0755);
    mkdir(kFolder, 0755);
    const std::string path = std::string(kFolder) + "/" + kFile;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ftruncate(fd, kFileSize) == 0;
    if (fd >= 0) {
      close(fd);
    }
    if (!made) {
      why_ = "the large file could not be made";
      return;
    }
    system_ = new qvtest::Process(
        qvtest::Process::Start({env("QV_SOURCE_DIR", ".") + "/testbed/sandbox/system-up"}, kOutput));
    up_ = qvtest::WaitFor([] { return qvtest::ReadFile(kOutput).find("camera is up") != std::string::npos; },
                          240s);
    if (!up_) {
      why_ = "the camera did not come up: " + qvtest::ReadFile(kOutput);
    }
  }
  static void TearDownTestSuite() {
    if (system_ != nullptr) {
      system_->Stop(15, 30s);
      delete system_;
      system_ = nullptr;
    }
  }
  void SetUp() override { ASSERT_TRUE(up_) << why_; }

  static inline qvtest::Process* system_ = nullptr;
  static inline bool up_ = false;
  static inline std::string why_;
};

// The phone downloads on 4 connections; a few seconds in it asks for the
// status, then for the media list: each is answered as on a quiet camera,
// while every download goes on.
TEST_F(PhoneDownloads, StatusAndListBesideFourDownloads) {
  const Reply quietList = phoneGet("/qv/qvMediaList");
  ASSERT_EQ(quietList.status, 200) << quietList.body;
  ASSERT_NE(quietList.body.find(kFile), std::string::npos) << quietList.body;

  const auto downloads = startDownloads(4);
  ASSERT_TRUE(qvtest::WaitFor(
      [&downloads] {
        for (const auto& d : downloads) {
          if (d->received() < 2 * kRate) {
            return false;
          }
        }
        return true;
      },
      30s))
      << started(downloads) << " of 4 downloads under way";

  const Reply status = phoneGet("/qv/qvControl/status");
  EXPECT_EQ(status.status, 200) << "after " << status.took.count() << " ms: " << status.body;
  EXPECT_NE(status.body.find("\"status\""), std::string::npos) << status.body;
  const Reply list = phoneGet("/qv/qvMediaList");
  EXPECT_EQ(list.status, 200) << "after " << list.took.count() << " ms";
  EXPECT_EQ(list.body, quietList.body);
  for (const auto& d : downloads) {
    EXPECT_EQ(d->status(), "HTTP/1.1 200");
    EXPECT_FALSE(d->ended()) << d->received() << " bytes";
  }
}

// Every download the phone starts at once, up to all workers but one, gets
// its first bytes at once: none waits for another to end.
TEST_F(PhoneDownloads, SevenDownloadsAtOnceAllStart) {
  const auto downloads = startDownloads(kWorkers - 1);
  const Clock::time_point start = Clock::now();
  const bool all = qvtest::WaitFor([&downloads] { return started(downloads) == kWorkers - 1; }, kAnswerLimit);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_TRUE(all) << started(downloads) << " of " << kWorkers - 1 << " started";
  for (const auto& d : downloads) {
    EXPECT_EQ(d->status(), "HTTP/1.1 200");
    EXPECT_FALSE(d->ended()) << d->received() << " bytes";
  }
  std::printf("%d downloads started within %lld ms\n", kWorkers - 1, static_cast<long long>(took.count()));
}

}  // namespace
