// The download pause with its monitor: the network manager is played by the
// test (it owns "/to_qvnet", reads the subscriptions and sends notices to
// "/to_qvhttp"), the CSI keys live in the in-memory store.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http_fixture.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"
#include "stop_flag.h"

namespace {

using httptest::Phone;
using httptest::Response;

constexpr const char* kMedia = "/videos/DCIM/100QVPRO/QV010001.MP4";
constexpr const char* kLarge = "/videos/DCIM/100QVPRO/QV030001.MP4";
constexpr size_t kLargeSize = 64 * 1024 * 1024;
const std::string kPaused =
    "Error 503: Service Unavailable\nFile temporarily unavailable while recording or download paused";

std::string url(const std::string& path) {
  return "http://" + std::string(httptest::kCamera) + path;
}

// "CR" {operation, key} from "/to_qvhttp" to "/to_qvnet", as the network
// manager receives it.
std::vector<uint8_t> registration(uint8_t operation, uint8_t key) {
  const std::string src = QVMBOXtoQVHTTP;
  const std::string dst = QVMBOXtoQVNET;
  std::vector<uint8_t> m = {0,   0,         0,
                            16,  // length (below), category 16
                            0,   0,         2,
                            'A', 'C',       'R',  // command "CR"
                            0,   0,         2,
                            'B', operation, key,  // argument
                            0,   0,         static_cast<uint8_t>(src.size()),
                            'D'};  // source
  m.insert(m.end(), src.begin(), src.end());
  m.insert(m.end(), {0, 0, static_cast<uint8_t>(dst.size()), 'C'});  // destination
  m.insert(m.end(), dst.begin(), dst.end());
  m.insert(m.end(), {0, 0, 0, 0xEE});  // end
  m[1] = static_cast<uint8_t>(m.size());
  return m;
}

class Pause : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir("/tmp/fuse_d/DCIM", 0755);
    mkdir("/tmp/fuse_d/DCIM/100QVPRO", 0755);
    httptest::WriteFile("/tmp/fuse_d/DCIM/100QVPRO/QV010001.MP4", 1000);
    httptest::WriteFile("/tmp/fuse_d/DCIM/100QVPRO/QV030001.MP4", kLargeSize);
  }
  void SetUp() override {
    csidouble::Reset();
    httptest::SetAccessMode(0);
    for (uint32_t key : {CSI_RECORDING, CSI_BV_PAUSED, CSI_BV_ACTIVITY, CSI_BV_BUSY}) {
      httptest::SetU32(key, 0);
    }
  }
  void TearDown() override {
    server_.reset();
    if (net_.mqd != static_cast<mqd_t>(-1)) {
      qvMbox_close(&net_);
    }
    qvMbox_unlink(QVMBOXtoQVNET);
  }
  void startServer() {
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
  }
  // The network manager's inbox.
  void openNet(long depth = QVMSG_MAX_COUNT_LG) { ASSERT_EQ(qvMbox_rxopen(QVMBOXtoQVNET, depth, &net_), 0); }
  std::vector<uint8_t> receiveNet() {
    uint8_t buffer[QVMSG_MAX];
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    const ssize_t n =
        mq_timedreceive(net_.mqd, reinterpret_cast<char*>(buffer), sizeof buffer, nullptr, &deadline);
    return n > 0 ? std::vector<uint8_t>(buffer, buffer + n) : std::vector<uint8_t>();
  }
  void expectRegistrations(uint8_t operation) {
    for (uint8_t key : {3, 38, 39}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(receiveNet(), registration(operation, key));
    }
  }
  // A change notice from the network manager (its content does not matter).
  static void notify(uint8_t key) {
    qvmsg_iobuf io{};
    io.size = QVMSG_MAX;
    const uint8_t arg[] = {key, 4, 0, 0, 0, 0, 0, 0, 0};
    qvmsg_build(&io, "CN", arg, sizeof arg, 18);
    ASSERT_EQ(qvmsg_send(&io, QVMBOXtoQVNET, QVMBOXtoQVHTTP, nullptr, 0), 0);
  }
  static bool waitForStatus(const std::string& path, int status) {
    return qvtest::WaitFor([&] { return Phone({url(path)}).status == status; },
                           std::chrono::milliseconds(5000));
  }

  qvMboxAttr net_{static_cast<mqd_t>(-1), {}, nullptr};
  fakectld::FakeControlDaemon daemon_;
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(Pause, FirstFileRequestStartsTheMonitorAndIsJudgedByIt) {
  openNet();
  httptest::SetU32(CSI_RECORDING, 1);
  startServer();
  // Requests of other kinds start nothing.
  EXPECT_NE(Phone({url("/qv/qvControl/status")}).status, 0);
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVHTTP));

  Response r = Phone({url(kMedia)});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, kPaused);
  EXPECT_TRUE(qvtest::MailboxExists(QVMBOXtoQVHTTP));
  expectRegistrations(1);
  // Pages under the document root pause too; listings and misses do not.
  EXPECT_EQ(Phone({url("/index.html")}).status, 503);
  EXPECT_EQ(Phone({url("/")}).status, 503);  // its index file
  EXPECT_EQ(Phone({url("/videos/DCIM/100QVPRO/")}).status, 200);
  EXPECT_EQ(Phone({url("/videos/DCIM/100QVPRO/NONE.MP4")}).status, 404);

  // Recording ends: the notice brings the downloads back.
  httptest::SetU32(CSI_RECORDING, 0);
  notify(CSI_RECORDING);
  EXPECT_TRUE(waitForStatus(kMedia, 200));

  // Paused in activity 1: paused; activity 3: the busy key decides.
  httptest::SetU32(CSI_BV_PAUSED, 1);
  httptest::SetU32(CSI_BV_ACTIVITY, 1);
  notify(CSI_BV_PAUSED);
  EXPECT_TRUE(waitForStatus(kMedia, 503));
  httptest::SetU32(CSI_BV_ACTIVITY, 3);
  // The activity key sends no notice: nothing changes until the next message.
  EXPECT_EQ(Phone({url(kMedia)}).status, 503);
  notify(CSI_BV_BUSY);
  EXPECT_TRUE(waitForStatus(kMedia, 200));
  httptest::SetU32(CSI_BV_BUSY, 1);
  notify(CSI_BV_BUSY);
  EXPECT_TRUE(waitForStatus(kMedia, 503));

  // The program leaves the monitor running to its end; the test's next
  // server ends it, and the subscriptions are withdrawn.
  server_.reset();
  expectRegistrations(0);
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVHTTP));
}

// The phone reads the head and the start of the body, then nothing while
// the recording notice is taken: the camera cannot send the whole file
// before it has the notice (its buffers hold far less), so the cut is seen
// whatever the machine's load. The phone then reads on and gets a body cut
// short between chunks.
TEST_F(Pause, RecordingStopsARunningTransfer) {
  openNet();
  startServer();
  const int phone = httptest::StalledRequest(80, kLarge);
  ASSERT_GE(phone, 0);
  std::string answer;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    char buffer[65536];
    const ssize_t n = recv(phone, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
    }
    const size_t head = answer.find("\r\n\r\n");
    return head != std::string::npos && answer.size() > head + 4;
  })) << answer.size()
      << " bytes";
  const size_t mark = qvtest::SyslogMark();
  httptest::SetU32(CSI_RECORDING, 1);
  notify(CSI_RECORDING);
  EXPECT_TRUE(waitForStatus(kMedia, 503));
  bool closed = false;
  answer += httptest::ExchangeOn(phone, "", &closed, 20000, kLargeSize + 4096);
  close(phone);
  EXPECT_TRUE(closed);
  const Response r = httptest::Parse(answer);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(kLargeSize));  // announced whole
  EXPECT_LT(r.body.size(), kLargeSize);
  EXPECT_EQ(r.body.size() % 8192, 0u);  // cut between chunks
  // One line tells of the short transfer: the phone's address and what it
  // got of the whole.
  const std::string line = "Download to 10.5.5.100 ended after " + std::to_string(r.body.size()) + " of " +
                           std::to_string(kLargeSize) + " bytes (downloads paused)";
  EXPECT_TRUE(qvtest::WaitForSyslog(line, mark));
  const std::string log = qvtest::Syslog().substr(mark);
  EXPECT_EQ(log.find("Download to"), log.rfind("Download to")) << log;
}

TEST_F(Pause, OtherRecordingValuesRefuseButDoNotStop) {
  openNet();
  startServer();
  const std::string out = "/tmp/whole.MP4";
  qvtest::Process curl = qvtest::Process::Start({"/usr/sbin/ip", "netns", "exec", "phone", "curl", "-s",
                                                 "--limit-rate", "32M", "-o", out, url(kLarge)});
  ASSERT_TRUE(qvtest::WaitFor([&] { return httptest::FileContents(out).size() > 100000; }));
  httptest::SetU32(CSI_RECORDING, 2);
  notify(CSI_RECORDING);
  EXPECT_TRUE(waitForStatus(kMedia, 503));
  const int status = curl.Wait(std::chrono::milliseconds(30000));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(httptest::FileContents(out).size(), kLargeSize);
}

// Without the network manager's inbox (or with it full) the subscriptions
// cannot be sent: the server logs it, follows the keys by itself meanwhile,
// and subscribes once the inbox takes messages.
TEST_F(Pause, SubscriptionsRetriedUntilTheNetworkManagerTakesThem) {
  startServer();
  size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(Phone({url(kMedia)}).status, 200);
  EXPECT_TRUE(qvtest::WaitForSyslog("CR 1 for CSI key 3 not sent to /to_qvnet; retrying", mark));
  httptest::SetU32(CSI_RECORDING, 1);
  EXPECT_TRUE(waitForStatus(kMedia, 503));

  // The inbox appears: the subscriptions follow within the retry period.
  openNet();
  expectRegistrations(1);
}

TEST_F(Pause, FullNetworkManagerInboxIsRetried) {
  openNet(1);
  qvmsg_iobuf filler{};
  filler.size = QVMSG_MAX;
  qvmsg_build(&filler, "XX", nullptr, 0, 18);
  ASSERT_EQ(qvmsg_send(&filler, "/to_test", QVMBOXtoQVNET, nullptr, 0), 0);
  startServer();
  const size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(Phone({url(kMedia)}).status, 200);
  EXPECT_TRUE(qvtest::WaitForSyslog("not sent to /to_qvnet; retrying", mark));
  EXPECT_EQ(Phone({url(kMedia)}).status, 200);
  EXPECT_FALSE(receiveNet().empty());  // the filler
  // One message fits at a time: each is taken as the inbox empties.
  expectRegistrations(1);
}

}  // namespace
