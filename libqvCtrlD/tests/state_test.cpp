// The CSI getters and what the client builds from them, over the in-memory
// CSI store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvErrno.h"
#include "qvUtil.h"
#include "qvc_state.h"
#include "qvcontrol_if.h"
#include "qvtest/csi_double.h"

namespace {

// Key numbers under which the tests fill the store. They have to match the keys that the getters
// read, or a getter would look at a value the test did not set.
constexpr uint32_t kSerial = 0, kBoard = 1, kSsid = 14, kPassphrase = 15, kModelName = 19, kModelNumber = 20,
                   kFirmware = 21, kFeatures = 89, kApMac = 90;

// The fixture describes a complete camera before each test, so a test changes just the key it is
// about, and values or failures planted by one test do not reach the next.
class StateTest : public testing::Test {
 protected:
  void SetUp() override {
    csidouble::Reset();
    // The model number is stored as one raw byte, not as digits. Its value comes from the first
    // row of the model table, so the tests do not depend on a particular id.
    csidouble::Set(kModelNumber, std::string(1, static_cast<char>(qvModelTable[0].id)));
    csidouble::Set(kModelName, "HERO-X");
    csidouble::Set(kFirmware, "HD9.01.01.60.00");
    csidouble::Set(kSerial, "C3441324567890");
    csidouble::Set(kBoard, "0x05");
    csidouble::Set(kApMac, "d8:96:85:00:11:22");
    csidouble::Set(kSsid, "ZELKO-KQ-000000");
    csidouble::Set(kPassphrase, "varadorav");
    const uint32_t features = 1;
    // The features are stored as the four raw bytes of the integer, in the byte order of the host.
    csidouble::Set(kFeatures, std::string(reinterpret_cast<const char*>(&features), sizeof features));
  }
};

TEST_F(StateTest, ModelNumber) {
  uint8_t model = 0;
  EXPECT_EQ(qvc_state_get_model_number(&model), 0);
  EXPECT_EQ(model, qvModelTable[0].id);

  // 77 shows whether the output was touched. An empty value gives -1 and a store error gives -3
  // whatever its own number, and both leave the output alone.
  model = 77;
  csidouble::Set(kModelNumber, "");
  EXPECT_EQ(qvc_state_get_model_number(&model), -1);
  EXPECT_EQ(model, 77);
  csidouble::Fail(kModelNumber, 5);
  EXPECT_EQ(qvc_state_get_model_number(&model), -3);
  EXPECT_EQ(model, 77);
  EXPECT_EQ(qvc_state_get_model_number(nullptr), -3);
}

// The size includes the terminator, and cutting a value still counts as success: the serial has 14
// characters, so a buffer of 14 receives 13 of them and returns 0. Size 1 leaves room for the
// terminator alone, and size 0 is refused with the buffer unchanged.
TEST_F(StateTest, TextKeysAreTerminatedInsideTheBuffer) {
  struct Case {
    const char* name;
    int (*get)(char*, int);
    int size;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"serial fits", qvc_state_get_serial_number, 64, 0, "C3441324567890"},
      {"serial one short", qvc_state_get_serial_number, 14, 0, "C344132456789"},
      {"serial of 12 in 12", qvc_state_get_serial_number, 12, 0, "C3441324567"},
      {"firmware", qvc_state_get_firmware_version, 64, 0, "HD9.01.01.60.00"},
      {"board", qvc_state_get_board_type, 64, 0, "0x05"},
      {"mac", qvc_state_get_ap_mac, 64, 0, "d8:96:85:00:11:22"},
      {"ssid", qvc_state_get_ap_ssid, 32, 0, "ZELKO-KQ-000000"},
      {"model name", qvc_state_get_model_name, 64, 0, "HERO-X"},
      {"model name cut", qvc_state_get_model_name, 4, 0, "HER"},
      {"size 1", qvc_state_get_ap_ssid, 1, 0, ""},
      {"size 0", qvc_state_get_ap_ssid, 0, -3, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[80];
    std::strcpy(buf, "unchanged");
    EXPECT_EQ(c.get(buf, c.size), c.result);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST_F(StateTest, TextKeysLongerThanTheLargestValue) {
  csidouble::Set(kFirmware, std::string(2000, 'v'));
  // The buffer could take 1999 characters, but the getter stops at 1399 plus the terminator, so
  // the limit here is the largest value and not the buffer. The fill of 'x' lets strlen find the
  // terminator where the getter put it.
  std::string buf(2000, 'x');
  EXPECT_EQ(qvc_state_get_firmware_version(&buf[0], 2000), 0);
  EXPECT_EQ(std::strlen(buf.c_str()), 1399u);
}

TEST_F(StateTest, TextKeyFailures) {
  char buf[16] = "unchanged";
  EXPECT_EQ(qvc_state_get_serial_number(nullptr, 16), -3);
  csidouble::Fail(kSerial, 9);
  EXPECT_EQ(qvc_state_get_serial_number(buf, sizeof buf), -3);
  csidouble::Set(kBoard, "");
  // An empty board type is a valid answer, whereas the empty model name below is an error, -1,
  // distinct from the -3 of a failing store.
  EXPECT_EQ(qvc_state_get_board_type(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  csidouble::Set(kModelName, "");
  EXPECT_EQ(qvc_state_get_model_name(buf, sizeof buf), -1);
  csidouble::Fail(kModelName, 2);
  EXPECT_EQ(qvc_state_get_model_name(buf, sizeof buf), -3);
}

TEST_F(StateTest, DefaultCredentialsOnlyForTheExactFactoryPassphrase) {
  struct Case {
    const char* passphrase;
    bool isDefault;
  };
  const Case cases[] = {
      {"varadorav", true}, {"varadorav1", false}, {"varadora", false}, {"", false}, {"Varadorav", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase);
    csidouble::Set(kPassphrase, c.passphrase);
    // Starting from the opposite value makes the case fail if the getter returns 0 without writing
    // its result.
    bool isDefault = !c.isDefault;
    EXPECT_EQ(qvc_state_get_ap_has_default_credentials(&isDefault), 0);
    EXPECT_EQ(isDefault, c.isDefault);
  }
  EXPECT_EQ(qvc_state_get_ap_has_default_credentials(nullptr), -3);
  csidouble::Fail(kPassphrase, 4);
  bool isDefault = false;
  EXPECT_EQ(qvc_state_get_ap_has_default_credentials(&isDefault), -3);
}

TEST_F(StateTest, CommonCameraFeatures) {
  uint32_t features = 0xffffffff;
  EXPECT_EQ(qvc_state_get_common_camera_features(&features), 0);
  EXPECT_EQ(features, 1u);
  csidouble::Fail(kFeatures, 6);
  // Unlike the text getters, this one passes the store's own error number on, and it sets the
  // output to 0 instead of leaving the earlier 1 in place.
  EXPECT_EQ(qvc_state_get_common_camera_features(&features), 6);
  EXPECT_EQ(features, 0u);
}

TEST_F(StateTest, SettingsJsonPath) {
  const std::string path = std::string("/usr/local/zelko/etc/") + qvModelTable[0].name + "/settings.json";
  // Two bytes more than the text: one for the terminator and one spare that the function insists
  // on.
  std::string buf(path.size() + 2, 'x');
  EXPECT_EQ(qvcontrol_get_settings_json_path(&buf[0], static_cast<int>(buf.size())), 0);
  EXPECT_STREQ(buf.c_str(), path.c_str());
  // One byte too short: the last byte of the buffer always stays 0.
  std::string shortBuf(path.size() + 1, 'x');
  // This buffer would hold the text and its terminator exactly, and is refused all the same.
  EXPECT_EQ(qvcontrol_get_settings_json_path(&shortBuf[0], static_cast<int>(shortBuf.size())), -1);
  EXPECT_EQ(shortBuf.back(), '\0');
  EXPECT_EQ(qvcontrol_get_settings_json_path(nullptr, 64), -1);

  csidouble::Set(kModelNumber, std::string(1, static_cast<char>(250)));
  // The check below means something only if 250 has no name in the model table, so the test stops
  // here if it ever gets one.
  ASSERT_EQ(get_model_name(250), nullptr);
  EXPECT_EQ(qvcontrol_get_settings_json_path(&buf[0], static_cast<int>(buf.size())), -1);
  csidouble::Fail(kModelNumber, 3);
  // A failing getter also ends in -1 here; its own -3 is not passed on.
  EXPECT_EQ(qvcontrol_get_settings_json_path(&buf[0], static_cast<int>(buf.size())), -1);
}

TEST_F(StateTest, CameraInfo) {
  camera_info_t info;
  // The fill makes stale bytes visible: each field must be written, and each text terminated, by
  // the call itself.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(qvcontrol_get_camera_info(&info), 0);
  EXPECT_EQ(info.model_number, static_cast<uint32_t>(qvModelTable[0].id));
  EXPECT_STREQ(info.model_name, "HERO-X");
  EXPECT_STREQ(info.firmware_version, "HD9.01.01.60.00");
  EXPECT_STREQ(info.serial_number, "C3441324567890");
  EXPECT_STREQ(info.board_type, "0x05");
  EXPECT_STREQ(info.ap_mac, "d8:96:85:00:11:22");
  EXPECT_STREQ(info.ap_ssid, "ZELKO-KQ-000000");
  EXPECT_TRUE(info.ap_has_default_credentials);
  EXPECT_EQ(info.common_camera_features, 1u);
  EXPECT_EQ(qvcontrol_get_camera_info(nullptr), -1);
}

// The board type is read before the MAC and is therefore filled in. The fields after the MAC are
// empty, false or 0 despite the 0x55 fill, so the structure is cleared before the first getter
// runs. The fixture's passphrase and features would give true and 1 had the call gone on. The
// getter's -3 is returned unchanged.
TEST_F(StateTest, CameraInfoStopsAtTheFirstFailingGetter) {
  csidouble::Fail(kApMac, 8);
  camera_info_t info;
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(qvcontrol_get_camera_info(&info), -3);
  EXPECT_STREQ(info.board_type, "0x05");
  EXPECT_STREQ(info.ap_ssid, "");
  EXPECT_FALSE(info.ap_has_default_credentials);
  EXPECT_EQ(info.common_camera_features, 0u);
}

}  // namespace
