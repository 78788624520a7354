// The settings setter and its id table: a setting id and value become the
// exact remote-API request of a Talvik camera, or the two-letter commands of
// a Brennfield camera, both played by the test behind the fake relay.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera_interface.h"
#include "camera_status.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_commands.h"
#include "qvtest/fake_camera.h"
#include "tlc_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fakecam::Tlc;

constexpr const char* kReplyMailbox = "/to_qvtest";

// (group, action, payload) of a remote-API request.
using Sent = fakecam::ApiCall;

// A Talvik camera answering by (group, action); others get an empty
// acknowledged answer.
class TalvikCamera {
 public:
  TalvikCamera() {
    Answer(2, 2, {12, 8, 0});  // resolution, frame rate, field of view
    Answer(7, 18, {0});        // video format
    Answer(2, 29, Bytes(29, 0));
    Answer(9, 2, {0, 0, 0x05, 0xDC});  // 25 minutes of video
    Answer(3, 12, {0});                // white balance auto
    Answer(4, 16, {3});
    Answer(4, 8, {2});  // night-lapse every 20 s
  }
  void Answer(int group, int action, Bytes payload) { Set(group, action, fakecam::Talvik(payload)); }
  void Set(int group, int action, fakecam::Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[{group, action}] = std::move(answer);
  }
  fakecam::Answer Respond(const fakecam::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.group == 2 && request.action == 36 && request.payload.size() == 4) {
      // The frame rate asked for, and three fields of view.
      return fakecam::Talvik({request.payload[3], 0, 1, 2});
    }
    auto found = answers_.find({request.group, request.action});
    return found != answers_.end() ? found->second : fakecam::Talvik();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<int, int>, fakecam::Answer> answers_;
};

class SetterTest : public testing::Test {
 protected:
  void SetUp() override {
    g_logLevel = UTIL_LOG_INFO;
    ASSERT_TRUE(relay_.ok());
    relay_.SetResponder([this](const fakecam::Request& request) {
      return request.command == "YY" ? talvik_.Respond(request) : brennfield_.Respond(request);
    });
    ASSERT_EQ(qvc_init_context(&context_, kReplyMailbox), 0);
    qvc_select_protocol_adapter(19);
  }
  void TearDown() override {
    qvc_close_context(&context_);
    qvc_select_protocol_adapter(0);
  }

  std::vector<Sent> YySince(size_t from) {
    std::vector<Sent> sent;
    const std::vector<fakecam::Request> requests = relay_.Requests();
    for (size_t i = from; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].command, "YY");
      sent.push_back({requests[i].group, requests[i].action, requests[i].payload});
    }
    return sent;
  }
  std::vector<Tlc> TlcSince(size_t from) { return fakecam::TlcsOf(relay_.Requests(), from); }
  size_t Count() { return relay_.Requests().size(); }
  // Sets an id with the group, action and size of its row in the model's table.
  int Set(int model, int id, int value) {
    int count = 0;
    const camera_settings_id_entry& row = camera_settings_id_table(model, &count)[id];
    return camera_if_settings_set_value_int(&context_, id, row.group, row.action, value,
                                            static_cast<int>(row.size));
  }

  // The cameras outlive the relay whose thread answers through them.
  TalvikCamera talvik_;
  fakecam::TlcCamera brennfield_;
  fakecam::FakeCameraRelay relay_;
  qvc_msg_q_context_t context_;
};

TEST_F(SetterTest, IdTableFollowsTheSettingRows) {
  int count = 0;
  EXPECT_EQ(camera_settings_id_table(19, nullptr), nullptr);
  const camera_settings_id_entry* table = camera_settings_id_table(19, &count);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(count, CAMERA_SETTINGS_ID_ROWS);
  EXPECT_STREQ(table[2].name, "modes/video/settings/resolution");
  EXPECT_EQ(table[2].group, 2);
  EXPECT_EQ(table[2].action, 3);
  EXPECT_EQ(table[2].size, 1u);
  EXPECT_STREQ(table[62].name, "modes/stream/settings/bit_rate");
  EXPECT_EQ(table[62].size, 4u);
  EXPECT_STREQ(table[49].name, "");
  EXPECT_EQ(table[49].group, -1);
  EXPECT_EQ(table[100].reserved, -1);
  EXPECT_STREQ(table[100].name, "-1");
  EXPECT_EQ(table[7].setter(), 0);
  // The same table for every call and every model of one variant.
  EXPECT_EQ(camera_settings_id_table(19, &count), table);
  EXPECT_EQ(camera_settings_id_table(16, &count), camera_settings_id_table(12, &count));

  std::vector<int> models = {12, 13, 15, 16, 17, 18, 19, 21, 22, 23, 0, 14, 255};
  for (int model : models) {
    SCOPED_TRACE(model);
    const camera_settings_id_entry* ids = camera_settings_id_table(model, &count);
    const camera_settings_field* fields = camera_settings_table(model);
    for (int id = 0; id < CAMERA_SETTINGS_ROWS; ++id) {
      const std::string expected = fields[id].id > 0 ? std::string("modes/") + fields[id].name : "";
      EXPECT_EQ(ids[id].name, expected) << id;
      EXPECT_EQ(ids[id].group, fields[id].id > 0 ? fields[id].set_group : -1) << id;
      EXPECT_EQ(ids[id].action, fields[id].id > 0 ? fields[id].set_action : -1) << id;
      EXPECT_EQ(ids[id].reserved, 0);
    }
  }
  // Model 15 lacks the LCD lock.
  EXPECT_STREQ(camera_settings_id_table(15, &count)[50].name, "");
  EXPECT_EQ(camera_settings_id_table(15, &count)[50].group, -1);
}

struct TalvikCase {
  const char* name;
  int id;
  int value;
  int result;
  std::vector<Sent> sent;
};

TEST_F(SetterTest, TalvikRequests) {
  const std::vector<Sent> videoCaps = {{7, 18, {}}, {2, 29, {}}};
  auto video = [&](int res, int fps, int fov) {
    std::vector<Sent> all = {{2, 2, {}}};
    all.insert(all.end(), videoCaps.begin(), videoCaps.end());
    all.push_back({2, 36, {0, 0, static_cast<uint8_t>(res), static_cast<uint8_t>(fps)}});
    all.push_back({2, 3, {static_cast<uint8_t>(res), static_cast<uint8_t>(fps), static_cast<uint8_t>(fov)}});
    return all;
  };
  const TalvikCase cases[] = {
      {"stream bit rate, 4 bytes", 62, 700000, 0, {{10, 7, {0x00, 0x0A, 0xAE, 0x60}}}},
      {"default app mode", 89, 1, 0, {{7, 11, {1}}}},
      {"a byte takes the low byte", 89, 0x102, 0, {{7, 11, {2}}}},
      {"night-lapse continuous", 32, 0, 0, {{4, 9, {9}}}},
      {"night-lapse 4 s", 32, 4, 0, {{4, 9, {10}}}},
      {"night-lapse 1 h", 32, 3600, 0, {{4, 9, {8}}}},
      {"night-lapse by the low 16 bits", 32, 0x10000 + 10, 0, {{4, 9, {0}}}},
      {"night-lapse 3601 is not a rate", 32, 3601, QV_ERR_INVALID_PARAM, {}},
      {"time-lapse 5 s", 30, 5, 0, {{4, 7, {3}}}},
      {"time-lapse 60 s", 30, 60, 0, {{4, 7, {6}}}},
      {"time-lapse 3 s is not a rate", 30, 3, QV_ERR_INVALID_PARAM, {}},
      {"looping with room", 6, 2, 0, {{9, 2, {}}, {2, 7, {2}}}},
      {"looping without room", 6, 3, QV_ERR_SDCARD_FULL, {{9, 2, {}}}},
      {"resolution", 2, 9, 0, video(9, 8, 0)},
      {"frame rate", 3, 5, 0, video(12, 5, 0)},
      {"field of view", 4, 2, 0, video(12, 8, 2)},
      {"photo exposure fits the white balance", 19, 5, 0, {{3, 12, {}}, {3, 13, {2}}, {3, 9, {5}}}},
      {"photo exposure auto", 19, 0, 0, {{3, 12, {}}, {3, 9, {0}}}},
      {"multi-shot exposure", 31, 6, 0, {{4, 8, {}}, {4, 9, {9}}, {4, 16, {}}, {4, 13, {6}}}},
  };
  for (const TalvikCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = Count();
    EXPECT_EQ(Set(19, c.id, c.value), c.result);
    EXPECT_EQ(YySince(from), c.sent);
  }
  // 10 minutes left: not enough for looping 2 (25 minutes).
  talvik_.Answer(9, 2, {0, 0, 0x02, 0x58});
  size_t from = Count();
  EXPECT_EQ(Set(19, 6, 2), QV_ERR_SDCARD_FULL);
  EXPECT_EQ(YySince(from), (std::vector<Sent>{{9, 2, {}}}));
  // A resolution of 128 to 255 goes as its byte: the camera judges it.
  from = Count();
  EXPECT_EQ(Set(19, 2, 200), 0);
  const std::vector<Sent> resolution = YySince(from);
  ASSERT_FALSE(resolution.empty());
  EXPECT_EQ(resolution.back().group, 2);
  EXPECT_EQ(resolution.back().action, 3);
  EXPECT_EQ(resolution.back().payload.at(0), 200);
  // Sizes other than 1 and 2 are the 4-byte form; a row the model lacks
  // (-1) goes to group and action 0xFF, for the camera to refuse.
  from = Count();
  EXPECT_EQ(camera_if_settings_set_value_int(&context_, 60, 10, 3, 0x1234, 2), 0);
  EXPECT_EQ(camera_if_settings_set_value_int(&context_, 60, 10, 3, 0x01020304, 3), 0);
  EXPECT_EQ(camera_if_settings_set_value_int(&context_, 60, 10, 3, 1, 0), 0);
  EXPECT_EQ(camera_if_settings_set_value_int(&context_, 50, -1, -1, 1, 1), 0);
  EXPECT_EQ(YySince(from),
            (std::vector<Sent>{
                {10, 3, {0x12, 0x34}}, {10, 3, {1, 2, 3, 4}}, {10, 3, {0, 0, 0, 1}}, {0xFF, 0xFF, {1}}}));
  talvik_.Set(7, 11, fakecam::Talvik({}, 1));
  EXPECT_EQ(Set(19, 89, 1), QV_ERR_NAK);
}

struct BrennfieldCase {
  const char* name;
  int model;
  int id;
  int group;  // -1: the row's
  int action;
  int value;
  int result;
  std::vector<Tlc> sent;
};

TEST_F(SetterTest, BrennfieldCommands) {
  const std::vector<Tlc> modeQueries = {{"cm", {}}, {"tv", {}}, {"lo", {}}};
  auto video = [&](Tlc set) {
    std::vector<Tlc> all = {{"mo", {}}, {"vm", {}}};
    all.insert(all.end(), modeQueries.begin(), modeQueries.end());
    all.push_back(std::move(set));
    return all;
  };
  brennfield_.SyByte(26, 25);  // 25 minutes of video
  const BrennfieldCase cases[] = {
      {"resolution", 16, 2, -1, -1, 12, 0, video({"MO", {1, 4, 2}})},
      {"resolution 7", 16, 2, -1, -1, 7, 0, video({"MO", {4, 4, 2}})},
      {"frame rate", 16, 3, -1, -1, 5, 0, video({"MO", {1, 7, 2}})},
      {"field of view", 16, 4, -1, -1, 0, 0, video({"MO", {1, 4, 0}})},
      {"looping with room", 16, 6, -1, -1, 2, 0, {{"sy", {}}, {"LO", {2}}}},
      {"looping without room", 16, 6, -1, -1, 3, QV_ERR_SDCARD_FULL, {{"sy", {}}}},
      {"time-lapse 5 s", 16, 30, -1, -1, 5, 0, {{"TI", {5}}}},
      {"night-lapse has no command", 16, 32, -1, -1, 0, QV_ERR, {}},
      {"spot meter", 16, 9, -1, -1, 1, 0, {{"SM", {0, 1}}}},
      {"orientation", 16, 52, -1, -1, 1, 0, {{"AC", {0}}, {"UP", {0}}}},
      {"wireless mode", 15, 63, -1, -1, 3, 0, {{"WM", {5}}}},
      {"LED of model 16", 16, 91, 7, 15, 1, 0, {{"LB", {1}}}},
      {"LED of model 15", 15, 91, 7, 15, 1, 0, {{"LB", {4}}}},
      {"LCD brightness of model 17", 17, 88, 7, 1, 70, 0, {{"LN", {70}}}},
      // The camera streams at fixed values: nothing to send, nothing changes.
      {"stream bit rate", 16, 62, -1, -1, 700000, 0, {}},
  };
  for (const BrennfieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvc_select_protocol_adapter(c.model);
    int count = 0;
    const camera_settings_id_entry& row = camera_settings_id_table(c.model, &count)[c.id];
    const int group = c.group >= 0 ? c.group : row.group;
    const int action = c.group >= 0 ? c.action : row.action;
    const size_t from = Count();
    const int size = row.size != 0 ? static_cast<int>(row.size) : 1;
    EXPECT_EQ(camera_if_settings_set_value_int(&context_, c.id, group, action, c.value, size), c.result);
    EXPECT_EQ(TlcSince(from), c.sent);
  }
  // The refusal of the network manager is not a full card.
  qvc_select_protocol_adapter(16);
  brennfield_.Reply("sy", fakecam::NakOff());
  EXPECT_EQ(Set(16, 6, 1), QV_ERR_NAK_OFF);
}

}  // namespace
