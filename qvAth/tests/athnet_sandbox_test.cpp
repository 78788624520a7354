// The Wi-Fi manager behind the network manager: the camera booted to its
// real-time side (qvNet, camsim) with qvAth on "/to_ath". A control-daemon
// style command to the Wi-Fi manager travels through the router and its
// answer comes back the same way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvtest/bytes.h"
#include "qvtest/camera_world.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

using namespace std::chrono_literals;
using qvtest::Bytes;
using qvtest::Text;

namespace {

Bytes elemOf(const Bytes& msg, int type) {
  Bytes copy = msg;
  copy.resize(QVMSG_MAX, 0);
  const uint8_t* e = tlv_find(copy.data(), type);
  return e == nullptr ? Bytes{} : Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

}  // namespace

TEST(AthNet, CommandsAndAnswersTravelThroughTheRouter) {
  qvtest::Mailbox script("/to_athscript", 10);
  qvtest::CameraWorld camera("/to_athscript");
  std::string why;
  const char* src = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  ASSERT_TRUE(camera.Start({std::string(src) + "/testbed/sandbox/provision-identity",
                            qvtest::BuildPath("qvNet/qvNet"), qvtest::BuildPath("testbed/camsim/camsim")},
                           {}, &why))
      << why;
  qvtest::Process ath = qvtest::Process::Start({qvtest::BuildPath("qvAth/qvAth"), "-n"}, "/tmp/qvath.out");
  ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoATH));

  qvtest::Mailbox reply("/to_athtest", 2);
  Bytes arg = qvtest::Concat({Text("Home"), Bytes{0}, Text("secret12"), Bytes{0}});
  Bytes cq = qvtest::Message(2, {{TLV_CMD, Text("CQ")},
                                 {TLV_CMDARG, arg},
                                 {TLV_SRC, Text("/to_athtest")},
                                 {TLV_DST, Text(QVMBOXtoATH)}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, cq));
  Bytes answer = reply.Receive(5000ms);
  ASSERT_FALSE(answer.empty());
  // The router hands the command on as a Wi-Fi command (category 12), so the
  // answer comes back in 13.
  EXPECT_EQ(answer[3], 13);
  EXPECT_EQ(elemOf(answer, TLV_RSPARG), (Bytes{0, 4}));
  EXPECT_EQ(elemOf(answer, TLV_DST), Text("/to_athtest"));
  EXPECT_TRUE(ath.Running());
  EXPECT_TRUE(camera.Running());
}
