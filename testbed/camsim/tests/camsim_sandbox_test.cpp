// camsim as a program on real mailboxes. The world: camsim (started with
// --no-csi, no network manager running); this test owns "/to_qvnet" and
// plays the network manager's camera relay: it forwards "YY" requests to
// "/to_camera" with the requester's reply mailbox as source, takes the
// camera's answers from "/to_qvnet" and passes them on to their destination.
// It scripts camsim through "/to_camsim_ctl" and reads camsim's output and
// the sandbox's system log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using qvtest::Api;
using qvtest::Bytes;
using qvtest::Hex;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kRequester = "/to_test_rply";
constexpr const char* kControlReply = "/to_test_ctl";
constexpr const char* kOutput = "/tmp/camsim.out";

// The next message of a mailbox within ms milliseconds; empty when none.
Bytes receiveWithin(qvtest::Mailbox* box, int ms) {
  return box->Receive(std::chrono::milliseconds(ms));
}

Bytes element(const Bytes& msg, int type) {
  Bytes copy(msg);
  copy.resize(QVMSG_MAX, 0);
  const uint8_t* e = tlv_find(copy.data(), type);
  return e ? Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e)) : Bytes();
}

std::string elementText(const Bytes& msg, int type) {
  Bytes v = element(msg, type);
  return std::string(v.begin(), v.end());
}

class CamsimSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    for (const char* m :
         {QVMBOXtoCAMERA, QVMBOXtoWIF, QVMBOXtoUDP, QVMBOX_CAMSIM_CONTROL, QVMBOXtoQVNET, kRequester}) {
      qvMbox_unlink(m);
    }
    unlink(kOutput);
    router_ = std::make_unique<qvtest::Mailbox>(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG);
    requester_ = std::make_unique<qvtest::Mailbox>(kRequester, QVMSG_MAX_COUNT_SM);
    ASSERT_TRUE(router_->ok());
    ASSERT_TRUE(requester_->ok());
    g_timedreceive = 5;
  }

  void TearDown() override {
    camsim_.Stop();
    router_.reset();
    requester_.reset();
  }

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {CAMSIM_PATH, "--no-csi"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    camsim_ = qvtest::Process::Start(argv, kOutput);
    ASSERT_TRUE(qvtest::WaitFor([] {
      return qvtest::ReadFile(kOutput).find("camsim READY") != std::string::npos;
    })) << qvtest::ReadFile(kOutput);
  }

  // A "YY" request as the network manager forwards it to "/to_camera".
  void sendRequest(const Bytes& request) {
    qvmsg_iobuf io;
    io.size = QVMSG_MAX;
    qvmsg_build(&io, "YY", request.data(), static_cast<int>(request.size()), 4);
    uint8_t source = 1;
    ASSERT_GT(
        sntlv_add_bin(io.buf, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(kRequester)), kRequester), 0);
    ASSERT_GT(sntlv_add_bin(io.buf, QVMSG_MAX, TLV_DST, 10, QVMBOXtoCAMERA), 0);
    ASSERT_GT(sntlv_add_bin(io.buf, QVMSG_MAX, TLV_ANALYTICS_SOURCE, 1, &source), 0);
    ASSERT_GT(sntlv_add_dat(io.buf, QVMSG_MAX, TLV_EE, 0, 0), 0);
    lastRequest_ = Bytes(io.buf, io.buf + sntlv_msg_len(io.buf, QVMSG_MAX));
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoCAMERA, lastRequest_));
  }

  // The relay's half: the camera's answer from "/to_qvnet", checked and
  // passed on to its destination; then what the requester receives.
  // Empty when no answer came within ms.
  Bytes relayAnswer(int ms = 3000) {
    Bytes answer = receiveWithin(router_.get(), ms);
    if (answer.empty()) {
      return {};
    }
    EXPECT_EQ(5, answer[3]) << "category of camera answers";
    EXPECT_EQ("YY", elementText(answer, TLV_CMD));
    EXPECT_EQ(element(lastRequest_, TLV_CMDARG), element(answer, TLV_CMDARG)) << "the request rides back";
    EXPECT_EQ("/to_camera", elementText(answer, TLV_SRC));
    std::string to = elementText(answer, TLV_DST);
    EXPECT_EQ(kRequester, to);
    if (!qvtest::SendTo(to, answer)) {
      ADD_FAILURE() << "no mailbox " << to;
      return {};
    }
    return element(receiveWithin(requester_.get(), 1000), TLV_RSPARG);
  }

  Bytes roundTrip(const Bytes& request, int ms = 3000) {
    sendRequest(request);
    return relayAnswer(ms);
  }

  // Runs script commands through the control mailbox; the answer's text
  // after its status byte, which must be 0.
  std::string control(const std::string& script, bool expectOk = true) {
    qvmsg_iobuf io;
    io.size = QVMSG_MAX;
    qvmsg_build(&io, "SC", script.data(), static_cast<int>(script.size()), 0);
    int n = qvmsg_send_timedreceive(&io, kControlReply, QVMBOX_CAMSIM_CONTROL, nullptr, 0);
    EXPECT_GT(n, 0) << "no answer to " << script;
    const uint8_t* rsp = nullptr;
    uint16_t len = 0;
    qvmsg_response(&io, &rsp, &len);
    if (rsp == nullptr || len == 0) {
      ADD_FAILURE() << "no response to " << script;
      return "";
    }
    EXPECT_EQ(expectOk ? 0 : 1, rsp[0]) << script << ": " << std::string(rsp + 1, rsp + len);
    return std::string(rsp + 1, rsp + len);
  }

  std::unique_ptr<qvtest::Mailbox> router_;
  std::unique_ptr<qvtest::Mailbox> requester_;
  qvtest::Process camsim_;
  Bytes lastRequest_;
};

TEST_F(CamsimSandbox, SetterThenSettingsBlob) {
  start();
  EXPECT_EQ((Bytes{0, 7, 9, 0, 0, 0, 0}), roundTrip(Api(7, 9, {1})));
  Bytes blob = roundTrip(Api(7, 30));
  ASSERT_EQ(7u + 186u, blob.size());
  EXPECT_EQ((Bytes{0, 7, 30, 0, 0, 0, 186}), Bytes(blob.begin(), blob.begin() + 7));
  EXPECT_EQ(1, blob[7 + 11]) << "orientation";
  EXPECT_EQ("1", control("get setting 52"));

  // Mode changes show in the status blob.
  EXPECT_EQ((Bytes{0, 1, 5, 0, 0, 0, 0}), roundTrip(Api(1, 5, {1, 1})));
  Bytes status = roundTrip(Api(8, 11));
  ASSERT_EQ(7u + 353u, status.size());
  EXPECT_EQ(1, status[7 + 0]);
  EXPECT_EQ(1, status[7 + 1]);
}

TEST_F(CamsimSandbox, EachScriptedFault) {
  start();
  struct Case {
    const char* script;
    Bytes rsp;  // empty: no answer
  };
  const Case cases[] = {
      {"fault 8,11 nak", {1, 8, 11, 0, 0, 0, 0}},
      {"fault 8,11 error -2", {0, 8, 11, 0, 0xfe, 0, 0}},
      {"fault 8,11 short 5", {0, 8, 11, 0, 0}},
      {"fault 8,11 off", {2}},
      {"fault 8,11 none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    control(std::string("clear; ") + c.script);
    Bytes rsp = roundTrip(Api(8, 11), c.rsp.empty() ? 500 : 3000);
    EXPECT_EQ(c.rsp, rsp);
  }
  control("clear");
  EXPECT_EQ(360u, roundTrip(Api(8, 11)).size()) << "answered again once cleared";

  // The next N requests, whatever they are.
  control("fault next nak count 2");
  EXPECT_EQ(1, roundTrip(Api(7, 30))[0]);
  EXPECT_EQ(1, roundTrip(Api(2, 2))[0]);
  EXPECT_EQ((Bytes{0, 2, 2, 0, 0, 0, 3, 12, 8, 0}), roundTrip(Api(2, 2)));
}

TEST_F(CamsimSandbox, DelayedAnswer) {
  start();
  control("fault 7,30 delay 1200 count 1");
  auto sent = Clock::now();
  sendRequest(Api(7, 30));
  EXPECT_TRUE(receiveWithin(router_.get(), 900).empty()) << "too early";
  Bytes rsp = relayAnswer(3000);
  EXPECT_GE(Clock::now() - sent, 1200ms);
  EXPECT_EQ(7u + 186u, rsp.size());
  // Other mailboxes are served while an answer waits.
  control("fault 7,30 delay 1500 count 1");
  sendRequest(Api(7, 30));
  EXPECT_EQ("12", control("get setting 2"));
  EXPECT_EQ(7u + 186u, relayAnswer(3000).size());
}

TEST_F(CamsimSandbox, NoticeInjection) {
  start();
  control("notice SU");
  Bytes su = receiveWithin(router_.get(), 3000);
  ASSERT_FALSE(su.empty());
  EXPECT_EQ(10, su[3]);
  EXPECT_EQ("SU", elementText(su, TLV_CMD));
  EXPECT_EQ("/to_wif", elementText(su, TLV_SRC));
  EXPECT_EQ("/to_qvnet", elementText(su, TLV_DST));
  EXPECT_TRUE(element(su, TLV_CMDARG).empty());

  control("notice HR hex:0003");
  Bytes hr = receiveWithin(router_.get(), 3000);
  EXPECT_EQ("HR", elementText(hr, TLV_CMD));
  EXPECT_EQ((Bytes{0, 3}), element(hr, TLV_CMDARG));

  // The network manager's answer to "SU" reaches "/to_wif" and is only logged.
  size_t mark = qvtest::SyslogMark();
  uint8_t msg[QVMSG_MAX];
  const uint8_t ack[] = {0, 2};
  sntlv_msg_init(msg, QVMSG_MAX, 11);
  sntlv_add_bin(msg, QVMSG_MAX, TLV_CMD, 2, "SU");
  sntlv_add_bin(msg, QVMSG_MAX, TLV_CMDARG, 0, nullptr);
  sntlv_add_bin(msg, QVMSG_MAX, TLV_SRC, 9, QVMBOXtoQVNET);
  sntlv_add_bin(msg, QVMSG_MAX, TLV_DST, 7, QVMBOXtoWIF);
  sntlv_add_bin(msg, QVMSG_MAX, TLV_RSPARG, 2, ack);
  ASSERT_GT(sntlv_add_dat(msg, QVMSG_MAX, TLV_EE, 0, 0), 0);
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoWIF, Bytes(msg, msg + sntlv_msg_len(msg, QVMSG_MAX))));
  EXPECT_TRUE(qvtest::WaitForSyslog("camsim NOTE /to_wif SU", mark));
  EXPECT_TRUE(receiveWithin(router_.get(), 300).empty());
}

TEST_F(CamsimSandbox, StateChangesOnItsOwn) {
  start();
  control("after 300 status 8 1");
  EXPECT_EQ(0, roundTrip(Api(8, 11))[7 + 188]);
  EXPECT_TRUE(qvtest::WaitFor([this] {
    Bytes status = roundTrip(Api(8, 11));
    return status.size() == 360u && status[7 + 188] == 1;
  }));
  control("setting 2 9");
  EXPECT_EQ((Bytes{0, 2, 2, 0, 0, 0, 3, 9, 8, 0}), roundTrip(Api(2, 2)));
  EXPECT_EQ("setting 49 1: model 19 has no setting 49", control("setting 49 1", false));
}

// The camera is busy (status 8, byte 188) from a capture until its medium
// is on the card: a request answered after the shutter's command sees it,
// and once the status reads 0 again the files are in place, under their
// names. A video (recorded between the shutter's press and release) and a
// photo (taken at the press).
TEST_F(CamsimSandbox, BusyFromTheCaptureUntilTheMediumIsOnTheCard) {
  ASSERT_EQ(0, std::system("mkdir -p /tmp/fuse_d/DCIM"));
  start();
  auto busy = [this] {
    Bytes status = roundTrip(Api(8, 11));
    return status.size() == 7u + 353u ? static_cast<int>(status[7 + 188]) : -1;
  };
  // The media under their own names in the capture's folder.
  auto media = [](const std::string& extension) {
    size_t count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/tmp/fuse_d/DCIM/100ZELKO"), closedir);
    for (struct dirent* e; dir && (e = readdir(dir.get())) != nullptr;) {
      const std::string name = e->d_name;
      count += name.size() > extension.size() &&
               name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    }
    return count;
  };
  struct Case {
    const char* name;
    uint8_t mode;
    std::vector<Bytes> shutter;
    const char* extension;
  };
  const Case cases[] = {
      {"video", 0, {Api(2, 27), Api(2, 28)}, ".MP4"},
      {"photo", 1, {Api(3, 23)}, ".JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, busy());
    ASSERT_EQ((Bytes{0, 1, 1, 0, 0, 0, 0}), roundTrip(Api(1, 1, {c.mode})));
    const size_t before = media(c.extension);
    for (const Bytes& request : c.shutter) {
      ASSERT_EQ(0, roundTrip(request).at(0));
    }
    EXPECT_EQ(1, busy()) << "right after the capture";
    EXPECT_EQ(before, media(c.extension)) << "written already";
    ASSERT_TRUE(qvtest::WaitFor([&] { return busy() == 0; }, 120s));
    EXPECT_EQ(before + 1, media(c.extension)) << "no longer busy, but the medium is not on the card";
  }
}

TEST_F(CamsimSandbox, ScriptFileAtStart) {
  const char* path = "/tmp/camsim.script";
  std::ofstream(path) << "# cold boot\nnotice HR hex:0002\nfault 8,11 nak count 1\n";
  start({"--script", path, "--model", "13"});
  Bytes hr = receiveWithin(router_.get(), 3000);
  EXPECT_EQ("HR", elementText(hr, TLV_CMD));
  EXPECT_EQ((Bytes{1, 8, 11, 0, 0, 0, 0}), roundTrip(Api(8, 11)));
  EXPECT_EQ(360u, roundTrip(Api(8, 11)).size());
  EXPECT_EQ((Bytes{1, 3, 39, 0, 0, 0, 0}), roundTrip(Api(3, 39, {1}))) << "model 13 has no night raw setting";
}

// The lines of the messages go to camsim's own output only; the other lines
// (here a fault) reach the system log as well.
TEST_F(CamsimSandbox, LogsEveryMessageWithItsBytes) {
  start();
  size_t mark = qvtest::SyslogMark();
  control("fault 7,30 nak count 1");
  roundTrip(Api(7, 30));
  std::string line = "camsim RX /to_camera len=" + std::to_string(lastRequest_.size()) +
                     " cat=4 cmd=YY api=7,30 hex=" + Hex(lastRequest_);
  EXPECT_TRUE(qvtest::WaitFor([&line] { return qvtest::ReadFile(kOutput).find(line) != std::string::npos; }));
  EXPECT_TRUE(qvtest::WaitForSyslog("camsim FAULT /to_camera YY 7,30: nak", mark));
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("camsim RX ", mark));
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("camsim TX ", mark));
}

TEST_F(CamsimSandbox, RequestBuiltWithMqtool) {
  start();
  int status = -1;
  qvtest::Run({MQTOOL_PATH, "send", "--via", QVMBOXtoCAMERA, "CAT=4", "CMD=YY", "ARG=hex:0008 0b00 00",
               std::string("SRC=") + kRequester, "DST=/to_camera"},
              &status);
  ASSERT_EQ(0, status);
  Bytes answer = receiveWithin(router_.get(), 3000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(5, answer[3]);
  EXPECT_EQ(kRequester, elementText(answer, TLV_DST));
  Bytes rsp = element(answer, TLV_RSPARG);
  ASSERT_EQ(360u, rsp.size());
  EXPECT_EQ((Bytes{0, 8, 11, 0, 0, 0x01, 0x61}), Bytes(rsp.begin(), rsp.begin() + 7));
}

// The keys of the real-time side, written through the CSI library as "CI"
// records {key, u32 little-endian length, value}; this test answers them as
// the network manager's store does.
TEST_F(CamsimSandbox, SetsItsCsiKeysAtStart) {
#ifndef CAMSIM_HAVE_CSI
  GTEST_SKIP() << "camsim built without the CSI library";
#endif
  std::vector<std::string> argv = {CAMSIM_PATH, "--model", "21", "--serial", "C3141324532144"};
  camsim_ = qvtest::Process::Start(argv, kOutput);
  const std::vector<std::pair<uint8_t, std::string>> expected = {
      {20, std::string("\x15\0\0\0", 4)},
      {19, "QV21"},
      {21, "QV21.01.00.00"},
      {0, "C3141324532144"},
      {1, "15"},
      {89, std::string("\x03\0\0\0", 4)},
  };
  for (const auto& key : expected) {
    SCOPED_TRACE("key " + std::to_string(key.first));
    Bytes ci = receiveWithin(router_.get(), 5000);
    ASSERT_FALSE(ci.empty());
    EXPECT_EQ(18, ci[3]);
    EXPECT_EQ("CI", elementText(ci, TLV_CMD));
    Bytes record = element(ci, TLV_CMDARG);
    Bytes want{key.first, static_cast<uint8_t>(key.second.size()), 0, 0, 0};
    want.insert(want.end(), key.second.begin(), key.second.end());
    EXPECT_EQ(want, record);
    // The store's answer: the request turned around with {0}.
    uint8_t msg[QVMSG_MAX] = {};
    std::memcpy(msg, ci.data(), ci.size());
    const uint8_t ok = 0;
    int n = qvmsg_reply_inplace(msg, QVMSG_MAX, &ok, 1);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(qvtest::MailboxExists(elementText(ci, TLV_SRC)));
    qvtest::SendTo(elementText(ci, TLV_SRC), Bytes(msg, msg + n));
  }
  ASSERT_TRUE(
      qvtest::WaitFor([] { return qvtest::ReadFile(kOutput).find("camsim READY") != std::string::npos; }));
  EXPECT_NE(std::string::npos, qvtest::ReadFile(kOutput).find("camsim CSI key 89 = 03000000 set"));
}

// A Brennfield model answers its two-letter commands on "/to_camera" and
// refuses the remote API.
TEST_F(CamsimSandbox, BrennfieldModelTakesTwoLetterCommands) {
  start({"--model", "16"});
  EXPECT_NE(std::string::npos, qvtest::ReadFile(kOutput).find("model=16 name=QV16 generation=Brennfield"));
  auto ask = [&](const char* code, const Bytes& arg) {
    qvmsg_iobuf io;
    io.size = QVMSG_MAX;
    qvmsg_build(&io, code, arg.data(), static_cast<int>(arg.size()), 4);
    EXPECT_GT(
        sntlv_add_bin(io.buf, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(kRequester)), kRequester), 0);
    EXPECT_GT(sntlv_add_bin(io.buf, QVMSG_MAX, TLV_DST, 10, QVMBOXtoCAMERA), 0);
    EXPECT_GT(sntlv_add_dat(io.buf, QVMSG_MAX, TLV_EE, 0, 0), 0);
    EXPECT_TRUE(qvtest::MailboxExists(QVMBOXtoCAMERA));
    qvtest::SendTo(QVMBOXtoCAMERA, Bytes(io.buf, io.buf + sntlv_msg_len(io.buf, QVMSG_MAX)));
    Bytes answer = receiveWithin(router_.get(), 3000);
    EXPECT_EQ(kRequester, elementText(answer, TLV_DST));
    return element(answer, TLV_RSPARG);
  };
  EXPECT_EQ((Bytes{0}), ask("MO", {4, 7, 1}));
  EXPECT_EQ((Bytes{0, 4, 7, 1}), ask("mo", {}));
  Bytes sy = ask("sy", {});
  ASSERT_EQ(184u, sy.size());
  EXPECT_EQ(0, sy[0]);
  EXPECT_EQ(4, sy[50]) << "video resolution";
  EXPECT_EQ((Bytes{1}), ask("YY", Api(7, 30)));
  EXPECT_EQ("7", control("get setting 2")) << "kept as the remote API numbers it";
}

}  // namespace
