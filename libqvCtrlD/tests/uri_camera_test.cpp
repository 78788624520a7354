// The camera-control URIs against the fake control daemon: the command ids
// and arguments of shutter, mode, date and time, setting, live view and the
// commands without argument; the status document built by the real settings
// and status serialisers for the camera's model; and the identity answer.
#include <sstream>
#include <string>
#include <vector>

#include "camera_status.h"
#include "qvcontrol_uri_camera.h"
#include "qvtest/csi_double.h"
#include "uri_fixture.h"

namespace {

using fakectld::Answer;
using fakectld::AnswerWithData;

class CameraUriTest : public UriHandlerTest {};

TEST_F(CameraUriTest, CommandsWithoutArgument) {
  // The URIs differ but the expectations are the same, so a new command without argument needs
  // only a row here.
  struct Case {
    const char* uri;
    uint32_t command;
  };
  const Case cases[] = {
      {"command/fwupdate/download/start", 13},
      {"command/fwupdate/download/cancel", 14},
      {"command/storage/tag_moment", 7},
      {"command/storage/delete/last", 10},
      {"command/storage/delete/all", 12},
      {"command/wireless/rc/pair", 24},
      {"command/wireless/rc/pair/cancel", 25},
      {"command/wireless/pair/cancel", 25},
      {"command/video/arvolt/reset", 26},
      {"command/photo/arvolt/reset", 27},
      {"command/multi_shot/arvolt/reset", 28},
      {"command/system/shutdown", 34},
      {"command/system/sleep", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Reset();
    // A result other than 0 is scripted so that the check below can tell a passed-on result from a
    // handler's own success.
    daemon_.Script(Answer(-101));
    EXPECT_EQ(Dispatch(c.uri, "ignored=1"), -101);  // the daemon's result, as it is
    // The null argument demands a command without any argument, which also proves that "ignored=1"
    // was not forwarded.
    ExpectOneCommand(c.command, nullptr);
    EXPECT_TRUE(MarkedWifi());
    EXPECT_TRUE(NothingWritten());
  }
}

TEST_F(CameraUriTest, CommandsWithArguments) {
  struct Case {
    const char* uri;
    const char* params;
    uint32_t command;
    Bytes arg;
  };
  // Argument widths differ by command: shutter sends one byte, modes send 4-byte little-endian
  // numbers. The date's first byte is an offset from 2000 and becomes a big-endian year: %10 is
  // 16, so 2016, sent as 07 E0; %1a is 26, so 2026, sent as 07 EA. An empty sub_mode turns the
  // request into the plain mode command 4. For exposure modes 0 and -2 the position is sent as
  // zeros, even when x=5 is given.
  const Case cases[] = {
      {"command/shutter", "p=1", 3, {1}},
      {"command/shutter", "p=0", 3, {0}},
      {"command/mode", "p=2", 4, Le32(2)},
      {"command/mode", "p=-1", 4, Le32(static_cast<uint32_t>(-1))},
      // Values come as the phone sent them: the number ends at the "%" of
      // an escaped NUL, which cuts nothing from it.
      {"command/mode", "p=1%00", 4, Le32(1)},
      {"command/sub_mode", "mode=0&sub_mode=2", 5, Concat({Le32(0), Le32(2)})},
      // "mode=" is a parameter of its own, not the tail of "sub_mode=".
      {"command/sub_mode", "sub_mode=2&mode=1", 5, Concat({Le32(1), Le32(2)})},
      {"command/sub_mode", "mode=1&sub_mode=", 4, Le32(1)},
      {"command/setup/date_time", "p=%10%0C%1F%17%3B%3B", 6, {0x07, 0xE0, 0x0C, 0x1F, 0x17, 0x3B, 0x3B}},
      {"command/setup/date_time", "p=%1a%01%02%03%04%05", 6, {0x07, 0xEA, 0x01, 0x02, 0x03, 0x04, 0x05}},
      {"command/liveview/exposure_mode", "mode=0&x=5", 50, Concat({Le32(0), Le32(0), Le32(0)})},
      {"command/liveview/exposure_mode", "mode=-2", 50,
       Concat({Le32(static_cast<uint32_t>(-2)), Le32(0), Le32(0)})},
      {"command/liveview/exposure_mode", "mode=1&x=10&y=20", 50, Concat({Le32(1), Le32(10), Le32(20)})},
      {"command/liveview/exposure_mode", "y=99&x=0&mode=2", 50, Concat({Le32(2), Le32(0), Le32(99)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + "?" + c.params);
    Reset();
    // Nothing is scripted here, so the 0 is the fake daemon's default answer.
    EXPECT_EQ(Dispatch(c.uri, c.params), 0);
    ExpectOneCommand(c.command, &c.arg);
    EXPECT_TRUE(MarkedWifi());
  }
}

TEST_F(CameraUriTest, MalformedParametersReachNoDaemon) {
  struct Case {
    const char* uri;
    const char* params;
  };
  // The rows cover missing, empty and non-numeric values as well as incomplete ones: a date of
  // five bytes instead of six, "%zz" that is no hex pair, and exposure mode 1 with x but no y.
  // Mode 3 is refused although it has both coordinates. The two numbers of a setting must stand in
  // the URI itself, so passing "5/1" as parameters does not help.
  const Case cases[] = {
      {"command/shutter", ""},
      {"command/shutter", "p=fire"},
      {"command/mode", "p="},
      {"command/sub_mode", "mode=1"},
      {"command/sub_mode", "sub_mode=1"},
      {"command/sub_mode", "mode=video&sub_mode=1"},
      {"command/sub_mode", "mode=1&sub_mode=fast"},
      {"command/setup/date_time", ""},
      {"command/setup/date_time", "p=%10%0C%1F%17%3B"},
      {"command/setup/date_time", "p=%10%0C%zz%17%3B%3B"},
      {"command/liveview/exposure_mode", "mode=3&x=1&y=1"},
      {"command/liveview/exposure_mode", "mode=1&x=1"},
      {"command/liveview/exposure_mode", "mode=2&x=a&y=1"},
      {"command/liveview/exposure_mode", "x=1&y=1"},
      {"setting/5", ""},
      {"setting", "/5/x"},
      {"setting", "5/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + "?" + c.params);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, c.params), -3);
    EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
    // The Wi-Fi mark must be missing too: a request that fails its parameter checks leaves no
    // trace in the CSI store.
    EXPECT_FALSE(MarkedWifi());
  }
}

TEST_F(CameraUriTest, SettingAndTheAudioArvoltOption) {
  struct Case {
    const char* uri;
    const char* params;  // a setting reads none
    // One entry for each expected command, in the order sent.
    std::vector<Bytes> args;
  };
  // Setting 81 brings a second command that switches setting 79: option 3 sends 79 = 0 and option
  // 1 sends 79 = 1. Setting 2 stays a single command.
  const Case cases[] = {
      {"setting/2/13", "p=ignored", {Concat({Le32(2), Le32(13)})}},
      {"setting/2/1", "x=%00", {Concat({Le32(2), Le32(1)})}},
      {"setting/81/3", "p=ignored", {Concat({Le32(81), Le32(3)}), Concat({Le32(79), Le32(0)})}},
      {"setting/81/1", "p=ignored", {Concat({Le32(81), Le32(1)}), Concat({Le32(79), Le32(1)})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + "?" + c.params);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, c.params), 0);
    const std::vector<fakectld::Command> commands = Since(Commands(), seen_);
    // The sizes must match before the loop, which indexes c.args by the number of commands
    // received.
    ASSERT_EQ(commands.size(), c.args.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(commands[i].id, 29u);
      EXPECT_EQ(commands[i].arg, c.args[i]);
    }
  }
  // A refused option is not followed by the on/off setting.
  daemon_.Script(Answer(-3));
  // Reset only moves the command count and clears the Wi-Fi mark, so the answer scripted just
  // before still applies to the next request.
  Reset();
  EXPECT_EQ(Dispatch("setting/81/9"), -3);
  EXPECT_EQ(Since(Commands(), seen_).size(), 1u);
}

// The reply of command 33: status blob, then settings blob.
Bytes SettingsStatus(uint8_t audioArvolt, uint8_t audioOption) {
  Bytes reply(SETTINGS_STATUS_REPLY_SIZE, 0);
  // Offsets 175, 177 and 34 count from the start of the settings blob, hence the added base.
  // Offsets 299 and 300 below count from the start of the reply, because the SSID lies in the
  // status blob.
  reply[SETTINGS_STATUS_SETTINGS_AT + 175] = audioArvolt;
  reply[SETTINGS_STATUS_SETTINGS_AT + 177] = audioOption;
  reply[SETTINGS_STATUS_SETTINGS_AT + 34] = 9;  // video resolution (setting 2)
  reply[299] = 'A';                             // the access point's SSID in the status blob
  // A quote in the SSID makes the document parse only if the serialiser escapes it.
  reply[300] = '"';
  return reply;
}

// Builds the expected text with the real serialisers, so comparing against it checks the framing,
// the split of the two blobs and the model passed on, but not what the serialisers themselves
// print.
std::string ExpectedDocument(Bytes reply, int model) {
  std::ostringstream out;
  out << "{";
  camera_status_serialize_status_to_json(out, reply.data(), CAMERA_STATUS_BLOB_SIZE, model);
  out << ",\n";
  camera_settings_serialize_to_json(out, reply.data() + SETTINGS_STATUS_SETTINGS_AT,
                                    CAMERA_SETTINGS_BLOB_SIZE, model);
  out << "}\n";
  return out.str();
}

TEST_F(CameraUriTest, StatusDocumentForTheModel) {
  // The fixture stores model 21; a different one here shows that the handler reads the number from
  // the store for its tables.
  csidouble::Set(csikey::kModelNumber, std::string(1, '\x16'));  // model 22
  struct Case {
    const char* name;
    uint8_t arvolt;
    uint8_t option;
    int shownOption;
  };
  // Both rows carry the raw option 0, so the on/off byte alone decides whether 3 or 0 is shown.
  const Case cases[] = {
      {"audio Arvolt off shows option 3", 0, 0, 3},
      {"audio Arvolt on shows its option", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.Script(AnswerWithData(0, SettingsStatus(c.arvolt, c.option)));
    Reset();
    ASSERT_EQ(Dispatch("status"), 0);
    ExpectOneCommand(33, nullptr);
    EXPECT_TRUE(MarkedWifi());
    // The expected blob already holds the shown option, while its on/off byte stays as the daemon
    // sent it.
    Bytes shown = SettingsStatus(c.arvolt, static_cast<uint8_t>(c.shownOption));
    EXPECT_EQ(Out(), ExpectedDocument(shown, 22));

    // Reading single values back from the JSON catches mistakes that the text comparison cannot,
    // since both of its sides use the same serialisers.
    Json json = ParseJson(Out());
    ASSERT_TRUE(json) << Out();
    const cJSON* settings = cJSON_GetObjectItem(json.get(), "settings");
    const cJSON* status = cJSON_GetObjectItem(json.get(), "status");
    // These must hold before the lookups below, which dereference the items they find.
    ASSERT_TRUE(cJSON_IsObject(settings));
    ASSERT_TRUE(cJSON_IsObject(status));
    EXPECT_EQ(cJSON_GetObjectItem(settings, "81")->valueint, c.shownOption);
    EXPECT_EQ(cJSON_GetObjectItem(settings, "2")->valueint, 9);
    EXPECT_FALSE(cJSON_HasObjectItem(settings, "95"));  // model 22 has none
  }

  // Without the model number the default tables serve, and the getter's
  // failure is the result.
  csidouble::Fail(csikey::kModelNumber, 8);
  daemon_.Script(AnswerWithData(0, SettingsStatus(1, 1)));
  EXPECT_EQ(Dispatch("status"), -3);
  // The document is written in spite of the -3, with model 0 standing for the unknown number. With
  // audio Arvolt on, option 1 passes through unchanged.
  EXPECT_EQ(Out(), ExpectedDocument(SettingsStatus(1, 1), 0));
}

TEST_F(CameraUriTest, StatusWhileTheCameraGoesOffOrFails) {
  // Result -103 is the one turned into success here: the handler answers 0 with a document of its
  // own, whereas the -1 below is passed on.
  daemon_.Script(Answer(-103));
  EXPECT_EQ(Dispatch("status"), 0);
  EXPECT_EQ(Out(),
            "{\n"
            "    \"state\": {\n"
            "        \"shutdown_pending\": true\n"
            "    }\n"
            "}\n");
  Json json = ParseJson(Out());
  ASSERT_TRUE(json);
  EXPECT_TRUE(
      cJSON_IsTrue(cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "state"), "shutdown_pending")));

  // No blobs: no document of zeros.
  daemon_.Script(Answer(-1));
  EXPECT_EQ(Dispatch("status"), -1);
  // Dispatch zeroes the buffer first, so the shutdown document of the earlier request cannot be
  // mistaken for output of this one.
  EXPECT_TRUE(NothingWritten());
}

TEST_F(CameraUriTest, Info) {
  // The quotes must come out escaped in the expected text below.
  csidouble::Set(csikey::kApSsid, "My \"cam\"");
  struct Case {
    uint32_t features;
    const char* tail;
  };
  // Mask 0 leaves the capabilities out altogether; mask 1 gives "16", and mask 2, which is not
  // zero but lacks the lowest bit, gives "0".
  const Case cases[] = {
      {0, "}}"},
      {1, ",\"capabilities\":\"16\"}}"},
      {2, ",\"capabilities\":\"0\"}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    csidouble::Set(csikey::kFeatures, CsiU32(c.features));
    ASSERT_EQ(Dispatch("info"), 0);
    EXPECT_EQ(Out(),
              std::string("{\"info\":{\"model_number\":21,\"model_name\":\"ZK9\",\"firmware_version\":"
                          "\"HD9.01.01.60.00\",\"serial_number\":\"C3221324567890\",\"board_type\":\"0x07\","
                          "\"ap_mac\":\"d8:96:85:01:02:03\",\"ap_ssid\":\"My \\\"cam\\\"\","
                          "\"ap_has_default_credentials\":\"1\"") +
                  c.tail);
    EXPECT_TRUE(ParseJson(Out()));
  }
  // Key 19 holds the model name. The store's error 2 is not passed on but becomes -3, and no
  // partial document is left.
  csidouble::Fail(19, 2);
  EXPECT_EQ(Dispatch("info"), -3);
  EXPECT_TRUE(NothingWritten());
  // Without a Reset in this test, the count runs from its start: none of the requests above needed
  // the daemon.
  EXPECT_EQ(Commands().size(), 0u);
}

}  // namespace
