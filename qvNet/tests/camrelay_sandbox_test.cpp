// The camera relay over real mailboxes. World: the network manager's loop
// runs in the test process on its inbox "/to_qvnet" (so the test can set the
// status bits a suspend request would set); an mqtool peer plays the camera
// on "/to_camera" and answers every "YY" with a remote-API answer that holds
// a 353-byte status blob; a requester thread sends through the common
// library's request call and waits in its own reply mailbox.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "camRelay.h"
#include "netBytes.h"
#include "netIo.h"
#include "netLoop.h"
#include "netPeer.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvtest/sandbox.h"
#include "yysyWait.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::Peer;
using nettest::Text;
using namespace std::chrono_literals;

// The camera's answer to every "YY": {ack 0, 0, 0, 0, error 0, u16 353},
// a blob of bytes 0, 1, 2, ... whose byte 332 (answer byte 339) is 0x77.
Bytes blobAnswer() {
  Bytes r = {0, 0, 0, 0, 0, 0x01, 0x61};
  for (int i = 0; i < 353; ++i) {
    r.push_back(static_cast<uint8_t>(i));
  }
  r[339] = 0x77;
  return r;
}

// A request of the common library, sent through "/to_qvnet" from its own
// thread; the reply (or nothing) is kept.
class Requester {
 public:
  Requester(const std::string& cmd, const Bytes& arg) {
    thread_ = std::thread([this, cmd, arg] {
      qvmsg_iobuf io;
      io.size = QVMSG_MAX;
      qvmsg_build(&io, cmd.c_str(), arg.data(), static_cast<int>(arg.size()), 4);
      int n = qvmsg_send_timedreceive(&io, QVMBOXtoQVCTLD2, QVMBOXtoCAMERA, QVMBOXtoQVNET, 0);
      if (n > 0) {
        reply_ = Bytes(io.buf, io.buf + n);
      }
    });
  }
  // The reply, once the request is done.
  Bytes reply() {
    thread_.join();
    return reply_;
  }

 private:
  std::thread thread_;
  Bytes reply_;
};

class CamRelaySandbox : public testing::Test {
 protected:
  void SetUp() override {
    loop_.timer_fd = net_timer_open();
    ASSERT_GE(loop_.timer_fd, 0);
    ASSERT_EQ(net_inbox_open(loop_), 0);
    status_reset();
    yysy_reset();
    cam_set_analytics_source(1);
  }
  void TearDown() override {
    close(loop_.timer_fd);
    qvMbox_close(&loop_.inbox);
    qvMbox_unlink(QVMBOXtoQVNET);
    cam_set_analytics_source(0);
    yysy_reset();
    status_reset();
  }
  // One pass of the daemon's loop once a message waits in its inbox.
  bool pump(std::chrono::milliseconds timeout = 5000ms) {
    struct pollfd p = {loop_.inbox.mqd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
      return false;
    }
    return (net_pass(loop_) & NET_PASS_MESSAGE) != 0;
  }

  NetLoop loop_;
};

// What reaches the camera for a setter, (2, 3) resolution 12, fps 1, fov 7,
// and for the getter (8, 11) get status; the analytics source is 1.
constexpr const char* kSetterAtCamera =
    "003c0004"                        // 60 bytes, category 4
    "000002415959"                    // TLV_CMD "YY"
    "0000084200020300030c0107"        // TLV_CMDARG {0, 2, 3, 0x0003, 0c 01 07}
    "00000b442f746f5f717643746c4432"  // TLV_SRC "/to_qvCtlD2"
    "00000a432f746f5f63616d657261"    // TLV_DST "/to_camera"
    "0000015701"                      // TLV_ANALYTICS_SOURCE 1
    "000000ee";
constexpr const char* kGetterAtCamera =
    "00390004"
    "000002415959"
    "0000054200080b0000"  // TLV_CMDARG {0, 8, 11, 0x0000}
    "00000b442f746f5f717643746c4432"
    "00000a432f746f5f63616d657261"
    "0000015701"
    "000000ee";

TEST_F(CamRelaySandbox, SetterAndGetterGoToTheCameraAndTheirAnswersComeBack) {
  const Bytes answer = blobAnswer();
  Peer camera(QVMBOXtoCAMERA, {"--on", "YY=rsp:hex:" + Hex(answer)});
  ASSERT_TRUE(camera.ready());
  struct Case {
    const char* name;
    Bytes arg;
    bool apOn;
    const char* atCamera;
    int byte339;  // the answer's byte 339 (blob byte 332) as the requester gets it; -1: the camera's
  };
  const Case cases[] = {
      {"setter", {0, 2, 3, 0, 3, 0x0c, 0x01, 0x07}, false, kSetterAtCamera, -1},
      {"getter, AP state off", {0, 8, 11, 0, 0}, false, kGetterAtCamera, 0},
      {"getter, AP state on", {0, 8, 11, 0, 0}, true, kGetterAtCamera, 1},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.apOn) {
      set_status(STS_AP_STATE_ON);
    }
    Requester req("YY", c.arg);
    ASSERT_TRUE(pump());  // the request, forwarded to the camera
    ASSERT_TRUE(pump());  // the camera's answer, forwarded to the requester
    Bytes reply = req.reply();
    ASSERT_TRUE(camera.waitReceived(seen + 1));
    EXPECT_EQ(camera.received()[seen++], c.atCamera);
    // The answer: what reached the camera turned around, the remote-API
    // answer behind it, the access point state patched for "get status".
    Bytes rsp = answer;
    if (c.byte339 >= 0) {
      rsp[339] = static_cast<uint8_t>(c.byte339);
    }
    EXPECT_EQ(Hex(reply), Hex(Message(5, {{'A', Text("YY")},
                                          {'B', c.arg},
                                          {'C', Text(QVMBOXtoQVCTLD2)},
                                          {'D', Text(QVMBOXtoCAMERA)},
                                          {'W', {1}},
                                          {'E', rsp}})));
  }
}

TEST_F(CamRelaySandbox, RefusedWithTwoWhileASuspendIsRequested) {
  Peer camera(QVMBOXtoCAMERA, {"--on", "YY=rsp:hex:00000000000000"});
  ASSERT_TRUE(camera.ready());
  set_status(STS_SUSPEND_REQUESTED);
  // A power-off (8, 2) {1} as "YY", and a "sy" with the same argument.
  const Bytes arg = {0, 8, 2, 0, 1, 1};
  for (const char* cmd : {"YY", "sy"}) {
    SCOPED_TRACE(cmd);
    Requester req(cmd, arg);
    ASSERT_TRUE(pump());
    const std::string cmdHex = Hex(Bytes(cmd, cmd + 2));
    EXPECT_EQ(Hex(req.reply()),
              "003a0005"  // 58 bytes, category 5
              "00000241" +
                  cmdHex +                          // TLV_CMD
                  "00000642000802000101"            // TLV_CMDARG {0, 8, 2, 0x0001, 1}
                  "00000b432f746f5f717643746c4432"  // TLV_DST: the requester
                  "00000a442f746f5f63616d657261"    // TLV_SRC "/to_camera"
                  "0000014502"                      // TLV_RSPARG {2}
                  "000000ee");
  }
  EXPECT_EQ(suspend_requester(), SUSPEND_BY_CAMERA);
  // Once the suspend is over the same request reaches the camera, the first
  // message it sees.
  clr_status(STS_SUSPEND_REQUESTED);
  Requester req("YY", arg);
  ASSERT_TRUE(pump());
  ASSERT_TRUE(pump());
  EXPECT_FALSE(req.reply().empty());
  ASSERT_TRUE(camera.waitReceived(1));
  EXPECT_EQ(camera.received().size(), 1u);
  EXPECT_EQ(suspend_requester(), SUSPEND_BY_APP);
}

}  // namespace
