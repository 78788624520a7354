/*
 * Queries go to a client as packets, and the answers are compared byte for byte. The fixture loads
 * a small settings description, pushes current values into it and hands it to a fake environment,
 * whose csi entries stand for the values protobuf queries read. Plain queries return values, names
 * or capabilities, and registering ones also change the client's interest lists. Those lists
 * decide what buildPushNotification puts into a push, which the later tests call directly with
 * changed ids.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bleDevice.h"
#include "fakeEnv.h"
#include "plxnCommands/PLXN_NotifyXEVStatus.pb.h"
#include "plxnCommands/PLXN_ResponseGetMobileOffloadState.pb.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Ids = std::vector<uint32_t>;

// Setting 3 "Res" with options 1 "Low" and 4 (no name); setting 5 without
// options; setting 49 has value type 0; status fields 1 and 2.
const char* kSettings = R"({"version": 1.5,
  "modes": [{"settings": [
    {"id": 3, "display_name": "Res", "options": [{"value": 4}, {"value": 1, "display_name": "Low"}]},
    {"id": 5, "display_name": "Fps"},
    {"id": 49, "display_name": "Typeless", "options": [{"value": 2, "display_name": "Two"}]}]}],
  "status": {"groups": [{"fields": [{"id": 1, "name": "Bat"}, {"id": 2, "name": "Card"}]}]},
  "filters": [{"activated_by": [{"setting_id": 9, "setting_value": 7}], "blacklist": {"setting_id": 99, "values": [1]}}]})";

// Holds one mapping, environment and client per test, so registrations and csi values do not carry
// over from one test to the next.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the pushes, which fill in values for the settings and fields described
    // here.
    ASSERT_TRUE(mapping_.loadText(kSettings));
    bool caps = false;
    // Pushing setting 9 (an activator) fills the capabilities.
    ASSERT_TRUE(mapping_.processSettingsPush(R"({"settings": {"3": 4, "5": 60, "9": 0}})", caps));
    ASSERT_TRUE(mapping_.processStatusPush(R"({"status": {"1": 80, "2": 1}})"));
    env_.map = &mapping_;
  }
  Bytes Query(const Bytes& message) {
    uint8_t out[1500];
    // Stays empty if no packet is answered; otherwise it holds the last answer given.
    Bytes answer;
    bleSplitMessage(message.data(), int(message.size()), bleResponseHeader(int(message.size())),
                    [&](const uint8_t* p, int n) {
                      // Set anew for each packet, because the handler takes it as the room in out
                      // and returns the answer's length in it.
                      uint16_t length = sizeof out;
                      int code = 0;
                      if (client_.handleQueryPacket(env_, p, n, out, length, code))
                        answer.assign(out, out + length);
                      return true;
                    });
    return answer;
  }

  // Declared before env_, which points to it, and so destroyed after it.
  SettingsStatusMapping mapping_{19};
  FakeEnv env_;
  BleNotificationClient client_{1, 1, 13};
};
}  // namespace

TEST_F(QueryTest, Answers) {
  struct Case {
    const char* name;
    Bytes query;
    Bytes answer;
  };
  // Command 0x12 followed by 101 ids, a message of 102 bytes that takes several packets. It is
  // refused as a whole, without any value.
  Bytes manyIds = {0x12};
  for (int i = 0; i < 101; ++i)
    manyIds.push_back(5);
  // An answer is the command, a result byte and then records of id, length and value: 5, 1, 60 is
  // setting 5 with the one-byte value 60. An unknown id is no error but a record of length 0. A
  // repeated id gives result 2 and still one record. Records are ordered by id and options by
  // value, whatever the order asked or loaded: names of 7 and 3 come back as 3, 7. With names,
  // each option carries a second length, which is 0 for option 4.
  const Case cases[] = {
      // Status 33 holds its start value 255 until a push names it.
      {"all status values", {0x13}, {0x13, 0x00, 1, 1, 80, 2, 1, 1, 33, 1, 255}},
      {"one status value", {0x13, 0x02}, {0x13, 0x00, 2, 1, 1}},
      {"setting values, 100 skipped", {0x12, 0x05, 0x64}, {0x12, 0x00, 5, 1, 60}},
      {"repeated id", {0x12, 0x05, 0x05}, {0x12, 0x02, 5, 1, 60}},
      {"unknown id", {0x12, 0x07}, {0x12, 0x00, 7, 0}},
      {"101 ids", manyIds, {0x12, 0x02}},
      {"category 1", {0x11, 0x01, 0x02}, {0x11, 0x02}},
      {"type 11", {0xB2}, {0xB2, 0x02}},
      {"status names are not a query", {0x23, 0x01}, {0x23, 0x02}},
      {"names", {0x22, 0x07, 0x03}, {0x22, 0x00, 3, 3, 'R', 'e', 's', 7, 0}},
      {"capabilities", {0x32, 0x03, 0x05, 0x31}, {0x32, 0x00, 3, 1, 1, 3, 1, 4, 5, 0, 49, 0}},
      {"capabilities with names",
       {0x42, 0x03, 0x05},
       {0x42, 0x00, 3, 1, 1, 3, 'L', 'o', 'w', 3, 1, 4, 0, 5, 0, 0}},
      {"protobuf query", {0xF5, 0x03, 0x08, 0x01}, {0xF5, 0x02}},
      {"protobuf query without an id", {0xF5}, {0xF5, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, Query(c.query));
  }
}

TEST_F(QueryTest, RegistrationsFollowTheQueries) {
  // Without ids 0x52 registers for all settings, and the answer already carries their current
  // values. 0x72 without ids takes that back.
  EXPECT_EQ((Bytes{0x52, 0x00, 3, 1, 4, 5, 1, 60, 9, 1, 0}), Query({0x52}));
  EXPECT_TRUE(client_.interestAll(kNotifySettings));
  EXPECT_EQ((Bytes{0x72, 0x00}), Query({0x72}));
  EXPECT_FALSE(client_.interestAll(kNotifySettings));
  EXPECT_EQ((Bytes{0x52, 0x00, 3, 1, 4}), Query({0x52, 0x03}));
  EXPECT_EQ((Ids{3}), *client_.interest(kNotifySettings));
  // Asked as 2, 1 but answered and stored as 1, 2.
  EXPECT_EQ((Bytes{0x53, 0x00, 1, 1, 80, 2, 1, 1}), Query({0x53, 0x02, 0x01, 0x02}));
  EXPECT_EQ((Ids{1, 2}), *client_.interest(kNotifyStatus));
  // With an id only that registration goes; field 2 stays.
  EXPECT_EQ((Bytes{0x73, 0x00}), Query({0x73, 0x01}));
  EXPECT_EQ((Ids{2}), *client_.interest(kNotifyStatus));
  EXPECT_EQ((Bytes{0x62, 0x00, 3, 1, 1, 3, 1, 4}), Query({0x62, 0x03}));
  EXPECT_EQ((Ids{3}), *client_.interest(kNotifyCapabilities));
  EXPECT_EQ((Bytes{0x82, 0x00}), Query({0x82}));
  EXPECT_TRUE(client_.interest(kNotifyCapabilities)->empty());
}

TEST_F(QueryTest, AnswersThatDoNotFitAreRefused) {
  // The three status values would need 2 + 3 * 3 = 11 bytes. The handler then returns true all the
  // same, because the two-byte refusal is itself an answer; the failure shows in code.
  uint8_t out[4];
  uint16_t length = sizeof out;
  int code = 0;
  const uint8_t packet[] = {0x01, 0x13};
  EXPECT_TRUE(client_.handleQueryPacket(env_, packet, sizeof packet, out, length, code));
  EXPECT_EQ(-1, code);
  EXPECT_EQ((Bytes{0x13, 0x01}), Bytes(out, out + length));
}

TEST_F(QueryTest, PushPayloads) {
  // Current values: settings 3 = 4, 5 = 60, 9 = 0; status 1 = 80, 2 = 1.
  struct Case {
    const char* name;
    int type;
    bool all;
    Ids interest;
    Ids changed;
    Bytes push;  // empty: no push
  };
  // A push holds the ids that are both registered and changed: {2, 5, 9} and {1, 5, 9, 12} share 5
  // and 9. With nothing in common no push is built, rather than an empty one. The upload case has
  // a matching pair but gets no csi table, so it builds nothing either.
  const Case cases[] = {
      {"status, all", kNotifyStatus, true, {}, {1, 2}, {0x93, 0x00, 1, 1, 80, 2, 1, 1}},
      {"settings, matching ids",
       kNotifySettings,
       false,
       {2, 5, 9},
       {1, 5, 9, 12},
       {0x92, 0x00, 5, 1, 60, 9, 1, 0}},
      {"settings, no match", kNotifySettings, false, {2}, {5}, {}},
      {"settings, no interest", kNotifySettings, false, {}, {5}, {}},
      {"capabilities", kNotifyCapabilities, false, {3, 5}, {3, 5}, {0xA2, 0x00, 3, 1, 1, 3, 1, 4, 5, 0}},
      {"unknown type", 2, true, {}, {1}, {}},
      {"upload status", kNotifyUpload, false, {7}, {15}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case keeps one case's registrations out of the next.
    BleNotificationClient client(3, 1, 13);
    if (c.all)
      client.registerAll(c.type);
    else if (c.type == kNotifyUpload)
      client.registerId(c.type, c.interest[0]);
    else
      client.registerIds(c.type, c.interest);
    uint8_t out[1500];
    uint16_t length = sizeof out;
    bool built = client.buildPushNotification(c.type, c.changed, &mapping_, nullptr, out, length);
    EXPECT_EQ(!c.push.empty(), built);
    if (built) {
      EXPECT_EQ(c.push, Bytes(out, out + length));
    }
  }
  BleNotificationClient client(3, 1, 13);
  client.registerAll(kNotifyStatus);
  uint8_t small[4];
  uint16_t length = sizeof small;
  // Two status values take 2 + 3 + 3 = 8 bytes, more than the 4 offered, so no push is built, not
  // even a shortened one.
  EXPECT_FALSE(client.buildPushNotification(kNotifyStatus, {1, 2}, &mapping_, nullptr, small, length));
  length = sizeof small;
  EXPECT_FALSE(client.buildPushNotification(kNotifyStatus, {1}, nullptr, nullptr, small, length));
}

namespace {
// The low byte comes first: 19 becomes 13 00 00 00.
Bytes le32(uint32_t v) {
  return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
}  // namespace

TEST_F(QueryTest, ProtobufQueries) {
  // A key without an entry counts as unreadable, which the cases use for key 3 and the sticky
  // error.
  env_.csi[0] = {'S', 'N'};  // the serial number, a text key
  env_.csi[20] = le32(19);
  env_.csi[104] = {'u', '1', 0};
  // Too long for the client id's answer, which is then just {0xF5, 0x01}.
  env_.csi[105] = Bytes(500, 'c');
  struct Case {
    const char* name;
    Bytes query;
    Bytes answer;
  };
  // An answer repeats 0xF5, sets the top bit of the query's id (0x7B becomes 0xFB) and goes on
  // with the protobuf payload. An unknown id gets {0xF5, 0x02} with no id. In the payload 0x08 and
  // 0x10 are the number fields 1 and 2, and 0x1A is the byte field 3. Key 133 is the varint 85 01,
  // that is 5 + 1 * 128. The stored user id matches "u1" although it ends in a zero byte.
  const Case cases[] = {
      {"shutter", {0xF5, 0x70, 0x08, 0x01}, {0xF5, 0xF0, 0x08, 0x01}},
      {"numeric key", {0xF5, 0x7B, 0x08, 20}, {0xF5, 0xFB, 0x08, 0x01, 0x10, 19}},
      {"text key", {0xF5, 0x7B, 0x08, 104}, {0xF5, 0xFB, 0x08, 0x01, 0x1A, 0x03, 'u', '1', 0}},
      {"unreadable key", {0xF5, 0x7B, 0x08, 3}, {0xF5, 0xFB, 0x08, 0x00, 0x10, 0x00}},
      {"key 133", {0xF5, 0x7B, 0x08, 0x85, 0x01}, {0xF5, 0xFB, 0x08, 0x00}},
      {"key -1",
       {0xF5, 0x7B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       {0xF5, 0xFB, 0x08, 0x00}},
      {"secret key", {0xF5, 0x7B, 0x08, 107}, {0xF5, 0xFB, 0x08, 0x00}},
      {"client id too long", {0xF5, 0x7D}, {0xF5, 0x01}},
      {"associated to another user", {0xF5, 0x7C}, {0xF5, 0xFC, 0x08, 0x02, 0x10, 0x01}},
      {"associated", {0xF5, 0x7C, 0x0A, 0x02, 'u', '1'}, {0xF5, 0xFC, 0x08, 0x01, 0x10, 0x01}},
      {"sticky error unreadable", {0xF5, 0x7A}, {0xF5, 0xFA, 0x08, 0x00, 0x10, 0x00}},
      {"unknown 0x79", {0xF5, 0x79}, {0xF5, 0x02}},
      {"unknown 0x7F", {0xF5, 0x7F}, {0xF5, 0x02}},
      // A payload without a field (required ones too) runs with the
      // field's default: shutter off, key 0.
      {"shutter without its field", {0xF5, 0x70}, {0xF5, 0xF0, 0x08, 0x01}},
      {"key missing", {0xF5, 0x7B}, {0xF5, 0xFB, 0x08, 0x01, 0x1A, 0x02, 'S', 'N'}},
      // A payload that is not well-formed is answered ill-formed.
      {"key cut short", {0xF5, 0x7B, 0x08}, {0xF5, 0xFB, 0x08, 0x02}},
      {"association cut short", {0xF5, 0x7C, 0x0A, 0x09, 'u'}, {0xF5, 0xFC, 0x08, 0x00, 0x10, 0x02}},
      {"upload status cut short", {0xF5, 0x7E, 0x08}, {0xF5, 0xFE, 0x08, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, Query(c.query));
  }
  // Both shutter queries reached the camera, the second with shutter off.
  ASSERT_EQ(2u, env_.calls.size());
  EXPECT_EQ(le32(0), env_.calls[1].param);
  // A user id of just the terminator counts as no user: the first field is now 0, where another
  // user gave 2.
  env_.csi[104] = {0};
  EXPECT_EQ((Bytes{0xF5, 0xFC, 0x08, 0x00, 0x10, 0x01}), Query({0xF5, 0x7C}));
}

TEST_F(QueryTest, ProtobufOffloadState) {
  env_.csi[34] = le32(0x0F);  // ready, new media, battery, card; busy bit clear
  env_.csi[39] = le32(1);
  env_.csi[47] = le32(9);
  env_.csi[30] = le32(2);
  env_.csi[130] = le32(3);
  env_.csi[131] = le32(4);
  Bytes a = Query({0xF5, 0x78});
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ((Bytes{0xF5, 0xF8}), Bytes(a.begin(), a.begin() + 2));
  plxn_commands::PLXN_ResponseGetMobileOffloadState m;
  // The two id bytes in front are not part of the protobuf message.
  ASSERT_TRUE(m.ParseFromArray(a.data() + 2, int(a.size() - 2)));
  EXPECT_EQ(RESULT_UNKNOWN, m.result());  // counter 132 is unreadable
  EXPECT_TRUE(m.camera_busy());
  EXPECT_TRUE(m.sd_card_ok());
  EXPECT_FALSE(m.bv_paused());
  EXPECT_FALSE(m.has_cnt_this_boot_bt());
  // This one value was missing for success; with it the result changes and its counter is
  // reported.
  env_.csi[132] = le32(5);
  a = Query({0xF5, 0x78});
  // Parsing clears the message first, so no field of the first answer survives in m.
  ASSERT_TRUE(m.ParseFromArray(a.data() + 2, int(a.size() - 2)));
  EXPECT_EQ(RESULT_SUCCESS, m.result());
  EXPECT_EQ(5, m.cnt_this_boot_ap());
  EXPECT_EQ(plxn_commands::PLXN_BOOT_REASON_BLE_WAKE, m.camera_wakeup_reason());
}

TEST_F(QueryTest, ProtobufUploadStatus) {
  // Several states are packed into one value: the low byte 01 is the manager's state and the top
  // byte 04 its error.
  env_.csi[97] = le32(0x04030201);
  env_.csi[99] = le32(0x00000005);
  env_.csi[109] = le32(2);
  // register 1 and 3
  Bytes a = Query({0xF5, 0x7E, 0x08, 0x01, 0x08, 0x03});
  EXPECT_EQ((Ids{1, 3}), *client_.interest(kNotifyUpload));
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ((Bytes{0xF5, 0xFE}), Bytes(a.begin(), a.begin() + 2));
  plxn_commands::PLXN_NotifyXEVStatus m;
  ASSERT_TRUE(m.ParseFromArray(a.data() + 2, int(a.size() - 2)));
  EXPECT_EQ(1, m.device_mgr_state());
  EXPECT_EQ(4, m.device_mgr_err());
  EXPECT_EQ(127, m.yvo_state());  // unreadable
  EXPECT_EQ(127, m.yvo_cat());
  // Key 98 has no entry yet, so the field is left out rather than sent as false. Once the key is
  // readable the field is present and false.
  EXPECT_FALSE(m.has_xev_busy());
  EXPECT_EQ(5, m.xeva_state());
  EXPECT_EQ(plxn_commands::PLXN_AUTH_STATE_NOT_AUTHORIZED, m.xev_auth_state());
  EXPECT_FALSE(m.xev_active());
  env_.csi[98] = le32(5);
  a = Query({0xF5, 0x7E, 0x10, 0x01});
  EXPECT_EQ((Ids{3}), *client_.interest(kNotifyUpload));
  ASSERT_TRUE(m.ParseFromArray(a.data() + 2, int(a.size() - 2)));
  EXPECT_TRUE(m.has_xev_busy());
  EXPECT_FALSE(m.xev_busy());
}

TEST_F(QueryTest, UploadStatusPushes) {
  // A plain array indexed by key, unlike the environment's entries: a key that is not set here
  // reads as 0, not as unreadable.
  uint32_t csi[256] = {};
  csi[109] = 2;
  csi[98] = 5;
  csi[102] = 1;
  struct Case {
    const char* name;
    Ids interest;
    Ids changed;
    Bytes push;
  };
  // The interest is a group of fields and changed names single ones: group 7 covers field 15. A
  // number field's tag is its number times 8, so 15 gives 0x78 with the value of key 109. A change
  // of field 5 sends 5 to 8 and 16 together; 16 * 8 is 128 and needs the two bytes 80 01. Field 2
  // belongs to no group, so nothing is built for it.
  const Case cases[] = {
      {"auth state", {7}, {15}, {0xF5, 0xFF, 0x78, 0x02}},
      {"feature enable", {1}, {14}, {0xF5, 0xFF, 0x70, 0x01}},
      // yvo_cat and yvo_sub carry 0, outside their enum; xev_busy false.
      {"offload supervisor not triggered",
       {1},
       {5},
       {0xF5, 0xFF, 0x28, 0x05, 0x30, 0x00, 0x38, 0x00, 0x40, 0x00, 0x80, 0x01, 0x00}},
      {"no registration", {}, {15}, {}},
      {"field without a group", {1}, {2}, {}},
      {"no field", {1}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BleNotificationClient client(3, 1, 13);
    for (uint32_t id : c.interest)
      client.registerId(kNotifyUpload, id);
    uint8_t out[1500];
    uint16_t length = sizeof out;
    bool built = client.buildPushNotification(kNotifyUpload, c.changed, &mapping_, csi, out, length);
    EXPECT_EQ(!c.push.empty(), built);
    if (built) {
      EXPECT_EQ(c.push, Bytes(out, out + length));
    }
  }
}
