// The remote API without mailboxes: request headers, reading the camera's
// answers, the choice of adapter by model, and the media-name check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvc_commands.h"
#include "qvc_commands_talvik.h"
#include "qvc_storage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The header is five bytes: a zero, the group, the action, then the payload length as two bytes
// with the high one first.
TEST(RemoteApiHeaderTest, GroupActionAndBigEndianLength) {
  uint8_t header[5];
  qvc_init_remote_api_input_header(header, 9, 9, 0);
  EXPECT_EQ(Bytes(header, header + 5), (Bytes{0x00, 0x09, 0x09, 0x00, 0x00}));
  // 300 is 0x012C, so 0x01 has to come before 0x2C. The lengths 0 and 0xFFFF look the same in
  // either byte order, so this is the call that pins the order.
  qvc_init_remote_api_input_header(header, 5, 13, 300);
  EXPECT_EQ(Bytes(header, header + 5), (Bytes{0x00, 0x05, 0x0D, 0x01, 0x2C}));
  qvc_init_remote_api_input_header(header, 2, 3, 0xFFFF);
  EXPECT_EQ(Bytes(header, header + 5), (Bytes{0x00, 0x02, 0x03, 0xFF, 0xFF}));
}

// One raw answer and what the reader must make of it. The payload column is compared only for
// QV_OK and QV_ERR_NAK_OFF; with other results it is not looked at.
struct ReplyCase {
  const char* name;
  Bytes reply;
  int result;
  int8_t cameraError;  // left at 0x55 when not written
  Bytes payload;       // handed out
};

// A full answer has seven bytes before the payload, and the payload handed out is the smaller of
// the declared length and the bytes left: 0x0010 declares 16, but with 4 bytes following the
// length is 4. An answer without ack reports error 1 although its error byte is 0. A single byte 2
// is handed out itself as the payload, while other answers shorter than seven bytes are invalid
// and leave the error unwritten, even where byte 4 is present. The error byte is signed, so 0xFE
// reads as -2.
TEST(TalvikReplyTest, AnswersOfTheCameraAndTheRelay) {
  g_logLevel = 0;
  const ReplyCase cases[] = {
      // ack, 3 bytes, error, u16 declared length, payload
      {"good with payload", {0, 9, 9, 9, 0, 0x00, 0x02, 0xAA, 0xBB}, 0, 0, {0xAA, 0xBB}},
      {"good, empty payload", {0, 0, 0, 0, 0, 0x00, 0x00}, 0, 0, {}},
      {"declared beyond the bytes is cut", {0, 0, 0, 0, 0, 0x00, 0x10, 1, 2, 3, 4}, 0, 0, {1, 2, 3, 4}},
      {"declared shorter than the bytes", {0, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 3}, 0, 0, {1}},
      {"no ack", {1, 0, 0, 0, 0, 0x00, 0x00}, QV_ERR_NAK, 1, {}},
      {"camera error", {0, 0, 0, 0, 0xFE, 0x00, 0x00}, QV_ERR, -2, {}},
      {"relay refusal", {2}, QV_ERR_NAK_OFF, 0x55, {2}},
      {"one other byte", {3}, QV_ERR_INVALID_PARAM, 0x55, {}},
      {"five bytes", {0, 0, 0, 0, 0}, QV_ERR_INVALID_PARAM, 0x55, {}},
      {"six bytes", {0, 0, 0, 0, 0, 0}, QV_ERR_INVALID_PARAM, 0x55, {}},
      {"empty", {}, QV_ERR_INVALID_PARAM, 0x55, {}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    int8_t error = 0x55;
    const uint8_t* payload = nullptr;
    // No accepted answer has length -1, so the check below also proves that the length is written
    // for an empty payload.
    int length = -1;
    EXPECT_EQ(
        qvc_talvik_read_reply(c.reply.data(), static_cast<int>(c.reply.size()), &error, &payload, &length),
        c.result);
    EXPECT_EQ(error, c.cameraError);
    if (c.result == QV_OK || c.result == QV_ERR_NAK_OFF) {
      ASSERT_EQ(length, static_cast<int>(c.payload.size()));
      // For an empty payload the pointer is left unchecked; callers should go by the length alone.
      if (length > 0) {
        EXPECT_EQ(Bytes(payload, payload + length), c.payload);
      }
    }
    // Without out arguments nothing is handed out, and the result stays.
    int8_t again = 0x55;
    EXPECT_EQ(
        qvc_talvik_read_reply(c.reply.data(), static_cast<int>(c.reply.size()), &again, nullptr, nullptr),
        c.result);
  }
  // Seven bytes would be enough for a full answer, so the refusal here comes from the null pointer
  // and not from the length.
  EXPECT_EQ(qvc_talvik_read_reply(nullptr, 7, nullptr, nullptr, nullptr), QV_ERR_INVALID_PARAM);
}

// The selection is global to the process. The first two checks need a process in which no model
// has been selected yet, and the loop leaves model 19 selected for whatever runs after it.
TEST(AdapterSelectionTest, ModelsFifteenToSeventeenTakeTwoLetterCommands) {
  g_logLevel = 0;
  EXPECT_EQ(qvc_get_protocol_adapter(), 0);
  EXPECT_EQ(qvc_selected_protocol_adapter(), &protocol_function_map_talvik);
  struct {
    int model;
    const protocol_function_map_t* map;
  } cases[] = {
      {14, &protocol_function_map_talvik},     {15, &protocol_function_map_brennfield},
      {16, &protocol_function_map_brennfield}, {17, &protocol_function_map_brennfield},
      {18, &protocol_function_map_talvik},     {0, &protocol_function_map_talvik},
      {-1, &protocol_function_map_talvik},     {19, &protocol_function_map_talvik},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    qvc_select_protocol_adapter(c.model);
    EXPECT_EQ(qvc_selected_protocol_adapter(), c.map);
    // The model number reads back as given, even when it has no adapter of its own: -1 selects the
    // Talvik map and still reads back as -1.
    EXPECT_EQ(qvc_get_protocol_adapter(), c.model);
  }
}

// A function put in another slot of the same type would still compile, so the slots are compared
// by address.
TEST(TalvikAdapterTest, SlotsInOrder) {
  EXPECT_EQ(protocol_function_map_talvik.send_remote_api, &qvc_send_remote_api_talvik);
  EXPECT_EQ(protocol_function_map_talvik.send_remote_api_for_response,
            &qvc_send_remote_api_for_response_talvik);
  EXPECT_EQ(protocol_function_map_talvik.send_remote_api_payload, &qvc_send_remote_api_payload_talvik);
  EXPECT_EQ(protocol_function_map_talvik.send_remote_api_payload_response,
            &qvc_send_remote_api_payload_response_talvik);
  EXPECT_EQ(protocol_function_map_talvik.shutter, &qvc_shutter_talvik);
}

TEST(ContextTest, ResetAndInvalidContexts) {
  g_logLevel = 0;
  EXPECT_EQ(qvc_reset_context(nullptr), QV_ERR_INVALID_PARAM);
  qvc_msg_q_context_t context;
  // The fill makes sure that the values checked after the reset were written by it and were not
  // zero by chance.
  std::memset(&context, 0xA5, sizeof context);
  EXPECT_EQ(qvc_reset_context(&context), QV_OK);
  EXPECT_EQ(context.iobuf.size, static_cast<uint32_t>(QVMSG_MAX));
  EXPECT_EQ(context.iobuf.len, 0u);
  EXPECT_EQ(context.rtos_error, 0);

  // Refused before any mailbox is touched.
  EXPECT_EQ(qvc_send_simple_remote_api(nullptr, 9, 9), QV_ERR_INVALID_PARAM);
  // The reset context is otherwise usable, so the missing name alone must cause the refusal; an
  // empty name is treated the same way.
  context.mbox_name = nullptr;
  EXPECT_EQ(qvc_send_simple_remote_api(&context, 9, 9), QV_ERR_INVALID_PARAM);
  context.mbox_name = "";
  EXPECT_EQ(qvc_send_simple_remote_api(&context, 9, 9), QV_ERR_INVALID_PARAM);
  const uint8_t* reply = nullptr;
  int length = 7;
  // The context still carries the empty mailbox name from above, so the lower-level send has to
  // refuse it as well.
  EXPECT_EQ(qvc_send_qvmsg(&context, 4, QVMBOXtoCAMERA, QVMBOXtoQVNET, "YY", nullptr, 0, &reply, &length),
            QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_init_context(&context, ""), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_init_context(nullptr, "/to_x"), QV_ERR_INVALID_PARAM);
  // Payloads the header cannot describe.
  context.mbox_name = "/to_qvtest";
  // The mailbox name is set again first, otherwise these calls would be refused for the name and
  // say nothing about the payload.
  EXPECT_EQ(qvc_send_remote_api_payload(&context, 9, 14, nullptr, 4), QV_ERR_INVALID_PARAM);
  const uint8_t one = 1;
  EXPECT_EQ(qvc_send_remote_api_payload(&context, 9, 14, &one, 0), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_send_remote_api_payload(&context, 9, 14, &one, -1), QV_ERR_INVALID_PARAM);
  // One byte cannot hold the five-byte header that a raw request starts with.
  EXPECT_EQ(qvc_send_remote_api(&context, &one, 1, nullptr, nullptr), QV_ERR_INVALID_PARAM);
}

struct NameCase {
  const char* name;
  bool valid;
};

// The table fits one rule: after at most one leading separator, the name is split at both slash
// and backslash, and no part may be empty, "." or "..", nor may a colon appear. Dots inside a
// longer part are harmless, so "VID..01.MP4" and "..." pass, while "100ZELKO/" fails for the empty
// part after its last slash.
TEST(MediaNameTest, AnyNameThatStaysBelowTheMediaFolder) {
  const NameCase cases[] = {
      {"/100MEDIA/VID0001.MP4", true},
      {"100ZELKO/ZELK0001.JPG", true},
      {"\\100ZELKO\\ZELK0042.MP4", true},
      {"100Z3D_R/ZELK0001.LRV", true},
      {"999ABCDE/a.b", true},
      {"100ZELKO\\G0010001.JPG", true},
      // Its shape is the camera's to judge: nothing here leaves the folder.
      {"VID0001.MP4", true},
      {"100ZELKO", true},
      {"100MEDIA/.MP4", true},
      {"100MEDIA/VID0001.", true},
      {"100MEDIA/VID0001", true},
      {"100MEDIA/VID0001.MP4/x", true},
      {"100MEDIA/sub/VID0001.MP4", true},
      {"DCIM/100MEDIA/VID0001.MP4", true},
      {"/tmp/fuse_d/DCIM/100MEDIA/VID0001.MP4", true},
      {"099MEDIA/VID0001.MP4", true},
      {"100MED A/VID0001.MP4", true},
      {"100MEDIA/VID000001.MP4", true},
      {"100MEDIA/VID%001.MP4", true},
      {"100MEDIA/VID..01.MP4", true},
      {"100MEDIA/...", true},
      {"100MEDIA/VID0001.MP4\n", true},
      // The folder itself, its parent, the card's root or a drive.
      {"", false},
      {"/", false},
      {"\\", false},
      {".", false},
      {"/./", false},
      {"100ZELKO/", false},
      {"100ZELKO/./x.MP4", false},
      {"//100ZELKO/ZELK0001.JPG", false},
      {"100ZELKO//ZELK0001.JPG", false},
      {"../etc/passwd", false},
      {"..", false},
      {"/100MEDIA/../VID0001.MP4", false},
      {"100MEDIA/..", false},
      {"100MEDIA\\..\\..\\x", false},
      {"C:\\100MEDIA\\VID0001.MP4", false},
      {"100MEDIA/A:B.MP4", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qvc_media_name_valid(c.name, std::strlen(c.name)), c.valid);
  }
  // The given length bounds the name, and a NUL inside it ends the name.
  const char withTail[] = "100MEDIA/..trailing";
  // "100MEDIA/" is 9 bytes. With 12 bytes the last part is "..t", an ordinary name; with 11 it is
  // "..", the parent folder.
  EXPECT_TRUE(qvc_media_name_valid(withTail, 12));
  EXPECT_FALSE(qvc_media_name_valid(withTail, 11));
  const char withNul[] = "100MEDIA/VID0001.MP4\0/x";
  // The size counts the bytes after the inner NUL too, yet the name checked is just the 20
  // characters before it.
  EXPECT_TRUE(qvc_media_name_valid(withNul, sizeof withNul));
  EXPECT_FALSE(qvc_media_name_valid(nullptr, 5));
  // Length 0 makes the name empty, whatever text the pointer leads to.
  EXPECT_FALSE(qvc_media_name_valid("100MEDIA/VID0001.MP4", 0));
}

}  // namespace
