// The library's wait for an answer with a stand-in network manager on
// "/to_qvnet": messages that reach the caller's reply mailbox while a
// request is in flight but do not answer it (the scan-complete notice "NS"
// that follows a scan start, a late answer to an earlier request) are
// dropped, and the request still gets its own answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qvErrno.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvc_commands.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;
using qvtest::Message;
using qvtest::Text;

constexpr const char* kReply = "/to_mdtest";

Bytes reply(int category, const std::string& command, const Bytes& rsp) {
  return Message(category, {{TLV_CMD, Text(command)},
                            {TLV_CMDARG, {}},
                            {TLV_DST, Text(kReply)},
                            {TLV_SRC, Text(QVMBOXtoQVNET)},
                            {TLV_RSPARG, rsp}});
}

TEST(ModletReply, OnlyTheAnswerToTheRequestIsTaken) {
  qvtest::Mailbox qvnet(QVMBOXtoQVNET, 10);
  ASSERT_TRUE(qvnet.ok());
  qvc_msg_q_context_t context = {};
  ASSERT_EQ(qvc_init_context(&context, kReply), 0);

  struct Case {
    const char* name;
    std::vector<Bytes> before;  // sent to the caller ahead of the answer
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"answer alone", {}, reply(13, "al", {0, 0, 96, 255, 0, 7})},
      {"scan-complete notice first",
       {Message(12, {{TLV_CMD, Text("NS")},
                     {TLV_CMDARG, {4}},
                     {TLV_SRC, Text(QVMBOXtoATH)},
                     {TLV_DST, Text(kReply)}})},
       reply(13, "al", {0, 0, 96, 255, 0, 7})},
      {"late answer to another request first", {reply(3, "PW", {1})}, reply(3, "al", {0, 0, 96, 255, 0, 7})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread peer([&] {
      Bytes request = qvnet.Receive(5000ms);
      if (request.empty()) {
        return;
      }
      for (const Bytes& m : c.before) {
        qvtest::SendTo(kReply, m);
      }
      qvtest::SendTo(kReply, c.answer);
    });
    const uint8_t arg[5] = {0, 16, 0xFF, 0xFF, 1};
    const uint8_t* answer = nullptr;
    int length = 0;
    const int rc = qvc_send_modlet_command(&context, "al", arg, sizeof arg, &answer, &length);
    peer.join();
    ASSERT_EQ(rc, QV_OK);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Bytes(answer, answer + length), (Bytes{0, 0, 96, 255, 0, 7}));
  }
  qvc_close_context(&context);
}

}  // namespace
