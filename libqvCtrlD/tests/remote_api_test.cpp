// The send path in the sandbox: the test plays the network manager's relay
// and the camera on "/to_qvnet" and answers on the context's reply mailbox as
// the relay does. Requests are checked byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvc_broadcast.h"
#include "qvc_commands.h"
#include "qvc_setup.h"
#include "qvc_storage.h"
#include "qvc_video.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Given to the context at its start and expected as the source of its requests.
constexpr const char* kReplyMailbox = "/to_qvtest";

// Fixture with a fake relay and one context on it. The relay is checked first, since the requests
// need its mailbox.
class RemoteApiTest : public testing::Test {
 protected:
  void SetUp() override {
    // Several tests wait for log lines, which are written only if the level lets them through.
    g_logLevel = UTIL_LOG_INFO;
    ASSERT_TRUE(relay_.ok());
    ASSERT_EQ(qvc_init_context(&context_, kReplyMailbox), 0);
    // The choice takes no context, so it outlasts a test. It is made again here because one test
    // below switches to other models.
    qvc_select_protocol_adapter(19);
  }
  void TearDown() override { qvc_close_context(&context_); }

  // The last request, once it has arrived.
  fakecam::Request Last() {
    std::vector<fakecam::Request> requests = relay_.Requests();
    // With no request yet this gives an empty one, so a comparison fails cleanly where back() on
    // an empty list would be undefined.
    return requests.empty() ? fakecam::Request() : requests.back();
  }

  fakecam::FakeCameraRelay relay_;
  qvc_msg_q_context_t context_;
};

TEST_F(RemoteApiTest, SetterTravelsAsYYToTheCameraThroughTheRelay) {
  ASSERT_EQ(qvc_send_simple_remote_api(&context_, 9, 9), 0);
  ASSERT_EQ(relay_.Requests().size(), 1u);
  // Header {len, 0, category 4}, TLV_CMD "YY", TLV_CMDARG {0, 9, 9, 0, 0},
  // TLV_SRC the reply mailbox, TLV_DST "/to_camera", TLV_EE.
  const Bytes expected = {0x00, 0x33, 0x00, 0x04,                                // header
                          0x00, 0x00, 0x02, 'A',  'Y',  'Y',                     // command
                          0x00, 0x00, 0x05, 'B',  0x00, 0x09, 0x09, 0x00, 0x00,  // request
                          0x00, 0x00, 0x0A, 'D',  '/',  't',  'o',  '_',  'q',  'v', 't',
                          'e',  's',  't',  0x00, 0x00, 0x0A, 'C',  '/',  't',  'o', '_',
                          'c',  'a',  'm',  'e',  'r',  'a',  0x00, 0x00, 0x00, 0xEE};
  // The length 0x33 is 51: header 4, command 6, request 9, source and destination 14 each, end 4.
  // The mailbox names carry no NUL here.
  EXPECT_EQ(Last().bytes, expected);
  // Checks the helper against the bytes written out above, so the other tests can rely on it.
  EXPECT_EQ(Last().bytes, fakecam::RequestBytes(4, "YY", {0, 9, 9, 0, 0}, kReplyMailbox, "/to_camera"));
}

TEST_F(RemoteApiTest, PayloadSettersCarryTheirBytes) {
  struct Case {
    const char* name;
    int (*send)(qvc_msg_q_context_t*);
    Bytes request;
  };
  // Each request is a zero, the two numbers of the operation, the payload length in two bytes with
  // the high one first, and the payload. The viewers count takes four bytes, high byte first: 300
  // is 00 00 01 2C. Of the bit rate only the low byte travels: 700000 is 0xAAE60, so 0x60 is sent.
  const Case cases[] = {
      {"viewers count 300",
       [](qvc_msg_q_context_t* c) { return qvc_broadcast_set_viewers_count(c, 300); },
       {0, 5, 13, 0, 4, 0x00, 0x00, 0x01, 0x2C}},
      {"app mode 1", [](qvc_msg_q_context_t* c) { return qvc_app_set_mode(c, 1); }, {0, 1, 1, 0, 1, 1}},
      {"mode and sub mode",
       [](qvc_msg_q_context_t* c) { return qvc_app_set_mode_sub_mode(c, 2, 1); },
       {0, 1, 5, 0, 2, 2, 1}},
      {"res fps fov",
       [](qvc_msg_q_context_t* c) { return qvc_video_set_res_fps_fov_camera(c, 12, 8, 0); },
       {0, 2, 3, 0, 3, 12, 8, 0}},
      {"stream bit rate, low byte",
       [](qvc_msg_q_context_t* c) { return qvc_stream_set_bit_rate(c, 700000); },
       {0, 10, 7, 0, 1, 0x60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the count below covers this call alone.
    relay_.ClearRequests();
    ASSERT_EQ(c.send(&context_), 0);
    ASSERT_EQ(relay_.Requests().size(), 1u);
    EXPECT_EQ(Last().bytes, fakecam::RequestBytes(4, "YY", c.request, kReplyMailbox, "/to_camera"));
  }
  Bytes payload(300, 0x5A);
  relay_.ClearRequests();
  ASSERT_EQ(qvc_send_remote_api_payload(&context_, 2, 40, payload.data(), 300), 0);
  const fakecam::Request request = Last();
  ASSERT_EQ(request.arg.size(), 305u);
  // A payload of 300 bytes needs both length bytes: 0x01 and 0x2C. With the five bytes in front
  // the request comes to 305.
  EXPECT_EQ(Bytes(request.arg.begin(), request.arg.begin() + 5), (Bytes{0, 2, 40, 0x01, 0x2C}));
  EXPECT_EQ(request.payload, payload);
}

TEST_F(RemoteApiTest, GetterHandsOutThePayloadOfTheAnswer) {
  relay_.Script(fakecam::Talvik({8, 0, 1, 2}));
  const uint8_t* reply = nullptr;
  int length = 0;
  ASSERT_EQ(qvc_send_remote_api_for_response(&context_, 2, 36, &reply, &length), 0);
  ASSERT_EQ(length, 4);
  // Read before the next request, because the pointer leads into the context and not to a copy of
  // the caller's own.
  EXPECT_EQ(Bytes(reply, reply + length), (Bytes{8, 0, 1, 2}));
  // The payload lies in the context's buffer.
  EXPECT_GE(reply, context_.iobuf.buf);
  EXPECT_LT(reply, context_.iobuf.buf + sizeof context_.iobuf.buf);
  EXPECT_EQ(Last().arg, (Bytes{0, 2, 36, 0, 0}));

  relay_.Script(fakecam::Talvik({0xAA}));
  const uint8_t payload[] = {1, 2, 3};
  ASSERT_EQ(qvc_send_remote_api_payload_response(&context_, 2, 34, payload, 3, &reply, &length), 0);
  EXPECT_EQ(Bytes(reply, reply + length), Bytes{0xAA});
  EXPECT_EQ(Last().arg, (Bytes{0, 2, 34, 0, 3, 1, 2, 3}));
}

// One answer of the relay and what the caller should see of it. The payload is compared only for
// success and for a relay refusal.
struct AnswerCase {
  const char* name;
  fakecam::Answer answer;
  int result;
  int8_t cameraError;
  Bytes payload;
  const char* logLine;
};

TEST_F(RemoteApiTest, AnswersBecomeResults) {
  // A declared size larger than the data is cut to what is there, 16 to 4, and still counts as
  // success. A NAK and a camera error give different results, and both leave their value in the
  // context. An answer of five bytes or fewer is too short to be read at all. The relay's refusal
  // is the one failure that hands out its data, the single byte 2.
  const AnswerCase cases[] = {
      {"declared 16, 4 present",
       fakecam::Talvik({1, 2, 3, 4}, 0, 0, 16),
       0,
       0,
       {1, 2, 3, 4},
       "truncating remote_payload_size, 16, 4"},
      {"NAK", fakecam::Talvik({}, 1), QV_ERR_NAK, 1, {}, "no ack, got 1"},
      {"camera error -2", fakecam::Talvik({}, 0, -2), QV_ERR, -2, {}, "rtos_error_code, -2"},
      {"five bytes",
       fakecam::RspArg({0, 0, 0, 0, 0}),
       QV_ERR_INVALID_PARAM,
       0,
       {},
       "invalid qvmsg_rsp_size, 5"},
      {"empty answer", fakecam::RspArg({}), QV_ERR_INVALID_PARAM, 0, {}, "invalid qvmsg_rsp_size, 0"},
      {"no answer element", fakecam::NoRspArg(), QV_ERR_INVALID_PARAM, 0, {}, "invalid qvmsg_rsp_size, 0"},
      {"relay refusal", fakecam::NakOff(), QV_ERR_NAK_OFF, 0, {2}, "Got a QVN_NACK_OFF"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = qvtest::SyslogMark();
    relay_.Script(c.answer);
    const uint8_t* reply = nullptr;
    // Starts at -1, so that a length of 0 has to be written by the call.
    int length = -1;
    EXPECT_EQ(qvc_send_remote_api_for_response(&context_, 8, 11, &reply, &length), c.result);
    // The context is used for all cases in turn, so the 0 expected after the camera error -2 shows
    // that each call resets the field.
    EXPECT_EQ(context_.rtos_error, c.cameraError);
    if (c.result == QV_OK || c.result == QV_ERR_NAK_OFF) {
      ASSERT_EQ(length, static_cast<int>(c.payload.size()));
      EXPECT_EQ(Bytes(reply, reply + length), c.payload);
    }
    EXPECT_TRUE(qvtest::WaitForSyslog(c.logLine, mark));
  }
}

TEST_F(RemoteApiTest, RelayRefusalIsNotSuccessForAnyOperation) {
  // A responder answers every request, unlike a scripted answer. An operation that carried on
  // after the refusal would get another answer and be caught by the request count.
  relay_.SetResponder([](const fakecam::Request&) { return fakecam::NakOff(); });
  struct Case {
    const char* name;
    int (*call)(qvc_msg_q_context_t*);
  };
  // Covers setters, getters and operations with steps of their own, since each of them has to pass
  // the refusal on unchanged.
  const Case cases[] = {
      {"simple setter", [](qvc_msg_q_context_t* c) { return qvc_send_simple_remote_api(c, 9, 10); }},
      {"payload setter",
       [](qvc_msg_q_context_t* c) {
         const uint8_t v = 1;
         return qvc_send_remote_api_payload(c, 8, 13, &v, 1);
       }},
      {"mode change", [](qvc_msg_q_context_t* c) { return qvc_app_set_mode_sub_mode(c, 0, 1); }},
      {"shutter", [](qvc_msg_q_context_t* c) { return qvc_shutter(c, 1); }},
      {"delete file",
       [](qvc_msg_q_context_t* c) { return qvc_storage_delete_file(c, "100ZELKO/ZELK0001.MP4", 21); }},
      {"delete all", [](qvc_msg_q_context_t* c) { return qvc_storage_delete_all(c); }},
      {"getter",
       [](qvc_msg_q_context_t* c) {
         uint8_t mode = 0;
         return qvc_app_get_mode_sub_mode(c, &mode, nullptr);
       }},
      {"looping check", [](qvc_msg_q_context_t* c) { return qvc_storage_looping_sd_check(c, 1); }},
      {"resolution set", [](qvc_msg_q_context_t* c) { return qvc_video_set_res(c, 12); }},
      {"raw request",
       [](qvc_msg_q_context_t* c) {
         const uint8_t request[] = {0, 7, 27, 0, 1, 16};
         return qvc_send_remote_api(c, request, sizeof request, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay_.ClearRequests();
    EXPECT_EQ(c.call(&context_), QV_ERR_NAK_OFF);
    EXPECT_EQ(relay_.Requests().size(), 1u);  // the refused request is not followed by another
  }

  // The mode is read, then the shutter request itself is refused.
  relay_.SetResponder(nullptr);
  // The answers are used in order: the first goes to the reading of the mode, the second to the
  // shutter request.
  relay_.Script(fakecam::Talvik({0, 3}));
  relay_.Script(fakecam::NakOff());
  EXPECT_EQ(qvc_shutter(&context_, 1), QV_ERR_NAK_OFF);
}

TEST_F(RemoteApiTest, StaleRepliesAreThrownAwayBeforeTheRequest) {
  // Built like answers to earlier requests: category 5 in place of 4, with the camera as source
  // and the reply mailbox as destination.
  const Bytes stale1 = fakecam::RequestBytes(5, "YY", {0, 8, 11, 0, 0}, QVMBOXtoCAMERA, kReplyMailbox);
  const Bytes stale2 = fakecam::RequestBytes(5, "YY", {0, 7, 30, 0, 0}, QVMBOXtoCAMERA, kReplyMailbox);
  ASSERT_TRUE(fakecam::SendTo(kReplyMailbox, stale1));
  ASSERT_TRUE(fakecam::SendTo(kReplyMailbox, stale2));
  // Taken before the request, so that only the log lines of this exchange can match.
  const size_t mark = qvtest::SyslogMark();
  relay_.Script(fakecam::Talvik({42}));
  const uint8_t* reply = nullptr;
  int length = 0;
  ASSERT_EQ(qvc_send_remote_api_for_response(&context_, 9, 2, &reply, &length), 0);
  EXPECT_EQ(Bytes(reply, reply + length), Bytes{42});
  ASSERT_EQ(relay_.Requests().size(), 1u);
  EXPECT_EQ(Last().bytes, fakecam::RequestBytes(4, "YY", {0, 9, 2, 0, 0}, kReplyMailbox, "/to_camera"));
  EXPECT_TRUE(qvtest::WaitForSyslog("There are 2 outstanding messages in the rx queue", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("clearing out queue 2 messages", mark));
}

TEST_F(RemoteApiTest, MalformedMessageIsDroppedAndTheReplyAfterItTaken) {
  relay_.SetResponder([](const fakecam::Request& request) {
    // Header claims 9 bytes, element claims 200.
    fakecam::SendTo(request.src, {0x00, 0x09, 0x00, 0x05, 0x00, 0x00, 0xC8, 0x45, 0x01});
    return fakecam::Talvik({7});
  });
  const size_t mark = qvtest::SyslogMark();
  const uint8_t* reply = nullptr;
  int length = 0;
  ASSERT_EQ(qvc_send_remote_api_for_response(&context_, 5, 8, &reply, &length), 0);
  EXPECT_EQ(Bytes(reply, reply + length), Bytes{7});
  EXPECT_TRUE(qvtest::WaitForSyslog("malformed reply of 9 bytes on /to_qvtest dropped", mark));
}

TEST_F(RemoteApiTest, TwoLetterCommandsToTheCameraAndTheNetworkManager) {
  relay_.Script(fakecam::NoRspArg());
  // Neither null nor zero at the start, so the checks below prove that an answer without data
  // resets both.
  const uint8_t* reply = reinterpret_cast<const uint8_t*>(1);
  int length = 9;
  ASSERT_EQ(qvc_send_camera_command_via_qvNet(&context_, "sy", nullptr, 0, &reply, &length), 0);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Last().bytes, fakecam::RequestBytes(4, "sy", {}, kReplyMailbox, "/to_camera"));

  relay_.Script(fakecam::RspArg({0}));
  const uint8_t off = 0;
  // This one goes to the network manager itself, with category 2 and "/to_qvnet" as destination,
  // where the camera command above has category 4 and "/to_camera".
  ASSERT_EQ(qvc_send_modlet_command(&context_, "PW", &off, 1, &reply, &length), 0);
  EXPECT_EQ(Bytes(reply, reply + length), Bytes{0});
  EXPECT_EQ(Last().bytes, fakecam::RequestBytes(2, "PW", {0}, kReplyMailbox, "/to_qvnet"));

  // Without out arguments the answer is not looked at.
  relay_.Script(fakecam::RspArg({1, 2}));
  EXPECT_EQ(qvc_send_qvmsg(&context_, 4, QVMBOXtoCAMERA, QVMBOXtoQVNET, "sy", nullptr, 0, nullptr, nullptr),
            0);
  // A command must have two letters. A single one is refused as an invalid parameter.
  EXPECT_EQ(qvc_send_qvmsg(&context_, 4, QVMBOXtoCAMERA, QVMBOXtoQVNET, "y", nullptr, 0, nullptr, nullptr),
            QV_ERR_INVALID_PARAM);
}

TEST_F(RemoteApiTest, RequestTooLargeForOneMessageIsNotSent) {
  const size_t mark = qvtest::SyslogMark();
  // With the five bytes in front and 46 bytes for the other parts, this would make a message of
  // 1521 bytes, above the limit of 1484.
  Bytes payload(1470, 1);
  EXPECT_EQ(qvc_send_remote_api_payload(&context_, 2, 40, payload.data(), static_cast<int>(payload.size())),
            QV_ERR_INVALID_PARAM);
  EXPECT_TRUE(qvtest::WaitForSyslog("exceeds 1484, not sent", mark));
  // The largest that fits leaves 16 bytes for the relay's analytics element
  // and the answer: 1484 - 10 header and command - 4 - 14 source - 14
  // destination - 4 end = 1438 request bytes.
  payload.resize(1438 - 5);
  // The request bytes include the five in front of the payload, so a payload of 1433 fills the
  // message exactly.
  ASSERT_EQ(qvc_send_remote_api_payload(&context_, 2, 40, payload.data(), static_cast<int>(payload.size())),
            0);
  // A count of one also shows that the larger request never reached the relay.
  ASSERT_EQ(relay_.Requests().size(), 1u);
  EXPECT_EQ(Last().bytes.size(), 1484u);
  EXPECT_EQ(Last().payload, payload);
}

TEST_F(RemoteApiTest, BrennfieldCamerasAreNotSentRemoteApiRequests) {
  // They get the two-letter commands of the request instead.
  for (int model : {15, 16, 17}) {
    SCOPED_TRACE(model);
    qvc_select_protocol_adapter(model);
    // The requests are not cleared between models, so each round looks only at those after this
    // index.
    const size_t from = relay_.Requests().size();
    EXPECT_EQ(qvc_send_simple_remote_api(&context_, 9, 9), 0);
    EXPECT_EQ(qvc_shutter(&context_, 1), 0);
    const std::vector<fakecam::Request> requests = relay_.Requests();
    // Two calls make two requests: for these models the shutter goes out without a request for the
    // mode before it.
    ASSERT_EQ(requests.size(), from + 2);
    EXPECT_EQ(requests[from].command, "DL");
    EXPECT_EQ(requests[from + 1].command, "SH");
    EXPECT_EQ(requests[from + 1].arg, Bytes{1});
  }
  qvc_select_protocol_adapter(18);
  ASSERT_EQ(qvc_send_simple_remote_api(&context_, 9, 9), 0);
  // Six requests from the three models above and one more now. Model 18 is the first in this test
  // to get the remote API form.
  ASSERT_EQ(relay_.Requests().size(), 7u);
  EXPECT_EQ(Last().command, "YY");
  EXPECT_EQ(Last().arg, (Bytes{0, 9, 9, 0, 0}));
}

}  // namespace
