// The configuration, the dynamic state and the identity on their real paths
// (/tmp/fuse_b, /tmp/fuse_a, /tmp) inside the sandbox, with the installed
// settings and factory files of data/ at /usr/local/zelko.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analytics.h"
#include "configuration.h"
#include "csiKeys.h"
#include "csiStore.h"
#include "csiTestMsg.h"
#include "identity.h"
#include "jsonFile.h"
#include "netSettings.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvtest/sandbox.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// The first two copies share /tmp/fuse_b and the third lies in /tmp/fuse_a. The tests list them in
// this order, which is also the order in which a read tries them and the save passes write them.
const char* const kMain = "/tmp/fuse_b/conf.json";
const char* const kBackup = "/tmp/fuse_b/conf.json.bak";
const char* const kSafety = "/tmp/fuse_a/conf.json.bak";
const char* const kDynamic = "/tmp/qv_dynamic.json";

// Counted by the hooks that SetUp installs. Those lambdas capture nothing, so what they change has
// to live at namespace scope, and SetUp has to clear it before each test.
int g_qvauto = 0;
int g_fb = 0;
int g_reset = 0;
bool g_suspended = false;

bool Exists(const char* path) {
  return access(path, F_OK) == 0;
}

// One byte of the body changed: the checksum no longer holds.
void Corrupt(const char* path) {
  // Turns the first "rcssid" into "Rcssid". The text stays well-formed JSON of the same length, so
  // a reader can refuse it only by the checksum. A failed ASSERT leaves just this helper, and the
  // calling test runs on.
  std::string text = qvtest::ReadFile(path);
  size_t at = text.find("rcssid");
  ASSERT_NE(std::string::npos, at);
  text[at] = 'R';
  qvtest::WriteFile(path, text);
}

// The user item of a configuration file as it is on disk, or "<unreadable>".
std::string ItemOnDisk(const char* path, const char* name) {
  // A separate json_file keeps the global conf_file and its flags out of the check. All three path
  // slots hold the same name, since just one file is of interest. A bad checksum fails the open
  // too, so "<unreadable>" covers damaged files as well as missing ones.
  json_file f = {0, nullptr, {path, path, path}};
  if (_json_open(&f, path) != 0) {
    return "<unreadable>";
  }
  const char* text = json_get_string(cJSON_GetObjectItem(f.root, CONF_USER), name);
  // The text belongs to the parsed tree, so it is copied before json_free_root releases it.
  std::string out = text != nullptr ? text : "<none>";
  json_free_root(&f);
  return out;
}

mode_t Mode(const char* path) {
  struct stat st;
  // A missing file gives 0, which differs from the 0600 the tests expect, so a mode check also
  // fails when the file is not there.
  return stat(path, &st) == 0 ? st.st_mode & 0777 : 0;
}

class ConfigSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell is needed to expand the wildcards. The files go first, then the trees in memory,
    // because both would otherwise carry over from the test before.
    qvtest::Run({"/bin/sh", "-c", "rm -rf /tmp/fuse_a/* /tmp/fuse_b/* /tmp/qv_dynamic.json"});
    json_free_root(&conf_file);
    json_free_root(&dynamic_file);
    json_free_root(&mfg_file);
    // Save flags left by an earlier test would make the next json_save_pending write files that
    // this test did not ask for.
    conf_file.flags = 0;
    dynamic_file.flags = 0;
    identity_reset();
    // Has to follow identity_reset, which empties the serial. The default network name is built
    // from its last eight digits: C3141592653589 gives QV92653589.
    std::snprintf(g_identity.camera_sn, sizeof g_identity.camera_sn, "C3141592653589");
    csi_clear_subscribers();
    // Messages are recorded instead of sent, so that a test can count them and compare their
    // bytes.
    csi_set_send(csitest::RecordSend);
    csitest::SentMessages().clear();
    anal_reset();
    g_qvauto = g_fb = g_reset = 0;
    g_suspended = false;
    // Lets a test switch the suspended state through g_suspended alone. TearDown takes the
    // function out again.
    json_set_suspended_fn([] { return g_suspended; });
    // A call with force 1 adds 1 and a call with another value adds 100. An expected count of 1
    // therefore checks both that there was one call and that its argument was 1.
    conf_set_hooks({[](int force) { g_qvauto += force == 1 ? 1 : 100; }, [] { ++g_fb; }, [] { ++g_reset; }});
  }
  void TearDown() override {
    json_set_suspended_fn(nullptr);
    csi_set_send(nullptr);
  }
  // A configuration on all three paths whose "which" item names the copy.
  static void ThreeCopies() {
    // The read supplies a complete tree to write from. json_write is called directly, so the three
    // files are there at once and do not depend on save passes.
    read_configuration();
    for (const char* path : {kMain, kBackup, kSafety}) {
      // Set anew before each write, so the three files differ in this item alone and a later read
      // shows which one it took.
      conf_set(CONF_USER, "which", path);
      ASSERT_EQ(0, json_write(&conf_file, path));
    }
    // Drops the tree and the flags that conf_set raised. The next read_configuration then has only
    // the files to go by, and no save is pending that could even out the copies.
    json_free_root(&conf_file);
    conf_file.flags = 0;
  }
  static void SavePasses(int n) {
    // A pass writes at most one copy of the configuration, so three passes are needed to bring out
    // all three after a fresh start.
    for (int i = 0; i < n; ++i) {
      json_save_pending();
    }
  }
};

TEST_F(ConfigSandbox, FreshStartBuildsDefaultsAndSavesOneCopyPerPass) {
  read_configuration();
  EXPECT_EQ(1, g_qvauto);
  EXPECT_EQ(1, g_fb);
  // Building defaults marks all three copies, unlike a plain conf_set, which marks only the main
  // file and the backup.
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP | JSON_SAVE_SAFETY, conf_file.flags);
  EXPECT_STREQ("varadorav", conf_get(CONF_USER, "passphrase"));
  EXPECT_STREQ("QV92653589", conf_get(CONF_USER, "ssidprimary"));
  EXPECT_STREQ("KNYI-XL-278114", conf_get(CONF_USER, "rcssid"));
  EXPECT_STREQ("04:0e:3c:80:00:00", conf_get(CONF_USER, "rcmacadd"));
  EXPECT_STREQ("0x12", conf_get(CONF_USER, "remote_suspend_version2"));
  EXPECT_STREQ("4", conf_get(CONF_WIRELESS, "encryption"));
  EXPECT_STREQ("1", conf_get(CONF_WIRELESS, "campower"));
  EXPECT_EQ(1144u, default_suspend_sequence().size());
  const cJSON* suspend = get_csi_json(CSI_REMOTE_SUSPEND);
  ASSERT_NE(nullptr, suspend);
  EXPECT_EQ(default_suspend_sequence(), suspend->valuestring);
  EXPECT_STREQ(DEFAULT_RESUME_SEQUENCE, get_csi_json(CSI_REMOTE_COLDBOOT)->valuestring);
  EXPECT_EQ(88u, std::string(get_csi_json(CSI_B64_UDID)->valuestring).size());
  ASSERT_NE(nullptr, json_section(SEC_DYNAMIC_CSI));
  ASSERT_NE(nullptr, json_section(SEC_DYNAMIC_WIRELESS));

  // The passes go main, backup, safety. Checking after each one shows that a single pass does not
  // write two copies, so an interrupted save can touch one of them at most.
  SavePasses(1);
  EXPECT_TRUE(Exists(kMain));
  EXPECT_FALSE(Exists(kBackup));
  EXPECT_FALSE(Exists(kSafety));
  SavePasses(1);
  EXPECT_TRUE(Exists(kBackup));
  EXPECT_FALSE(Exists(kSafety));
  SavePasses(1);
  EXPECT_TRUE(Exists(kSafety));
  for (const char* path : {kMain, kBackup, kSafety}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(0600u, Mode(path));
    EXPECT_EQ("varadorav", ItemOnDisk(path, "passphrase"));
  }
  // Nothing changed between the first and the third pass, so the two files must agree byte for
  // byte, checksum included.
  EXPECT_EQ(qvtest::ReadFile(kMain), qvtest::ReadFile(kSafety));
  EXPECT_FALSE(Exists(kDynamic)) << "nothing dynamic changed yet";
}

TEST_F(ConfigSandbox, DynamicStateFileHoldsTheTextEncoding) {
  read_configuration();
  // A value of raw bytes is stored as comma-separated hexadecimal, {1, 0, 0, 0} becoming
  // "0x01,0x00,0x00,0x00", while the address below stays plain text.
  const uint8_t one[4] = {1, 0, 0, 0};
  set_csi_key(CSI_RECORDING, sizeof one, one);
  set_csi_key(CSI_NETWORK_IP_ADDRESS, 7, "0.0.0.0");
  // The fresh start has left three configuration copies pending, yet one pass is enough here: the
  // dynamic file is saved beside them and does not wait for its turn.
  SavePasses(1);
  json_file f = {0, nullptr, {kDynamic, kDynamic, kDynamic}};
  ASSERT_EQ(0, _json_open(&f, kDynamic));
  // The section names are spelled out rather than taken from constants, so a renamed constant
  // cannot quietly change the format on disk.
  const cJSON* dyn = cJSON_GetObjectItem(f.root, "Dynamic Camera State Integration");
  EXPECT_STREQ("0x01,0x00,0x00,0x00", json_get_string(dyn, "CSI_RECORDING"));
  EXPECT_STREQ("0.0.0.0", json_get_string(dyn, "CSI_NETWORK_IP_ADDRESS"));
  EXPECT_NE(nullptr, cJSON_GetObjectItem(f.root, "Dynamic Wireless State"));
  json_free_root(&f);
}

TEST_F(ConfigSandbox, FallsBackCopyByCopy) {
  struct Case {
    const char* name;
    std::vector<const char*> corrupt;
    std::vector<const char*> missing;
    const char* used;  // null: defaults
  } cases[] = {
      {"main good", {}, {}, kMain},
      {"main corrupt", {kMain}, {}, kBackup},
      {"main corrupt, backup missing", {kMain}, {kBackup}, kSafety},
      {"main and backup corrupt", {kMain, kBackup}, {}, kSafety},
      {"all corrupt", {kMain, kBackup, kSafety}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites all three files, so the damage done by one case does not reach the next.
    ThreeCopies();
    for (const char* path : c.corrupt) {
      Corrupt(path);
    }
    for (const char* path : c.missing) {
      unlink(path);
    }
    // Cleared after ThreeCopies, because in the first case its own read finds no files, builds
    // defaults and counts a fallback.
    g_fb = 0;
    read_configuration();
    // When all copies are bad, used is null. EXPECT_STREQ accepts two null pointers as equal, and
    // the defaults have no "which" item.
    EXPECT_STREQ(c.used, conf_get(CONF_USER, "which"));
    EXPECT_EQ(c.used == nullptr ? 1 : 0, g_fb);
    EXPECT_EQ(c.used == nullptr ? (JSON_SAVE_MAIN | JSON_SAVE_BACKUP | JSON_SAVE_SAFETY) : 0u,
              conf_file.flags)
        << "a copy read from a backup is not written back at once";
    conf_file.flags = 0;
  }
}

// json_write puts a fresh checksum on the shortened document, so the main file passes the reader's
// test. It is refused for the missing section alone, and the backup is used.
TEST_F(ConfigSandbox, ACopyWithoutASectionIsInvalid) {
  ThreeCopies();
  json_file f = {0, nullptr, {kMain, kMain, kMain}};
  ASSERT_EQ(0, _json_open(&f, kMain));
  cJSON_DeleteItemFromObject(f.root, CONF_WIRELESS);
  ASSERT_EQ(0, json_write(&f, kMain));
  json_free_root(&f);
  read_configuration();
  EXPECT_STREQ(kBackup, conf_get(CONF_USER, "which"));
}

TEST_F(ConfigSandbox, SavesThatFallDueWhileSuspendedWaitForTheResume) {
  read_configuration();
  // Clears the three saves left by the fresh start, so the flags checked later come from led_style
  // only.
  SavePasses(3);
  conf_set(CONF_USER, "led_style", "2");
  std::string before = qvtest::ReadFile(kMain);
  g_suspended = true;
  // The passes run but write nothing and keep the flags. If they dropped them, the change would be
  // lost after the resume.
  SavePasses(3);
  EXPECT_EQ(before, qvtest::ReadFile(kMain));
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP, conf_file.flags);
  // The writer itself refuses while suspended, so a direct call cannot get round the check either.
  EXPECT_EQ(-1, json_write(&conf_file, kMain));
  g_suspended = false;
  // Two passes are enough, as conf_set marked only the main file and the backup.
  SavePasses(2);
  EXPECT_EQ("2", ItemOnDisk(kMain, "led_style"));
  EXPECT_EQ("2", ItemOnDisk(kBackup, "led_style"));
  EXPECT_EQ(0u, conf_file.flags);
}

TEST_F(ConfigSandbox, FactoryResetKeepsOnlyTheCriticalValues) {
  read_configuration();
  // The credentials and the UDID must survive the reset. The camera name, the passphrase and the
  // LED style set below must not.
  set_ap_credentials("MyCamera", "my-own-pass");
  const std::string udid(88, 'U');
  set_csi_key(CSI_B64_UDID, static_cast<uint32_t>(udid.size()), udid.data());
  set_csi_key(CSI_CAMERA_NAME, 5, "hello");
  conf_set(CONF_USER, "passphrase", "my-own-pass");
  conf_set(CONF_USER, "led_style", "1");
  // Saves the changed values first, so the check of the files at the end can tell whether the
  // reset replaced them.
  SavePasses(3);
  // Subscribed before the reset, so a notification for the UDID would be recorded. The list is
  // then cleared of what the setup sent.
  csi_subscribe(CSI_B64_UDID, 3);
  csitest::SentMessages().clear();
  g_qvauto = g_fb = 0;

  reset_configuration();
  EXPECT_EQ(1, g_reset);
  EXPECT_EQ(1, g_qvauto);
  // A reset builds defaults on request, which does not count as falling back from unreadable
  // files.
  EXPECT_EQ(0, g_fb);
  EXPECT_STREQ("MyCamera", get_csi_json(CSI_APP_SSID)->valuestring);
  EXPECT_STREQ("my-own-pass", get_csi_json(CSI_APP_PASSPHRASE)->valuestring);
  EXPECT_EQ(udid, get_csi_json(CSI_B64_UDID)->valuestring);
  EXPECT_EQ(nullptr, get_csi_json(CSI_CAMERA_NAME));
  EXPECT_STREQ("varadorav", conf_get(CONF_USER, "passphrase"));
  // The defaults have no led_style, so the item is gone and not set to some other value.
  EXPECT_EQ(nullptr, conf_get(CONF_USER, "led_style"));
  // The commas on both sides make this match the whole field. A count of 10 would not pass for 1.
  EXPECT_NE(nullptr, std::strstr(get_csi_json(CSI_WIRELESS_ANALYTICS_COUNTERS)->valuestring, ",wrst=1,"));
  for (const csitest::Sent& s : csitest::SentMessages()) {
    EXPECT_NE(CSI_B64_UDID, csitest::ElementValue(s.bytes, TLV_CMDARG).at(0))
        << "a kept value is no change for its subscribers";
  }
  // Written at once to all three paths.
  for (const char* path : {kMain, kBackup, kSafety}) {
    SCOPED_TRACE(path);
    EXPECT_EQ("varadorav", ItemOnDisk(path, "passphrase"));
    EXPECT_EQ("<none>", ItemOnDisk(path, "led_style"));
  }
}

TEST_F(ConfigSandbox, InstalledSettingsFileIsRead) {
  EXPECT_EQ(0, settings_load(QVNET_SETTINGS_FILE));
  // The same string that the fresh start expects as the default passphrase of a camera without a
  // model.
  EXPECT_STREQ("varadorav", settings_factory_passphrase());
}

class IdentitySandbox : public ConfigSandbox {
 protected:
  void SetUp() override {
    ConfigSandbox::SetUp();
    // The base class has set a serial. It is cleared again, so a serial seen in these tests comes
    // from the files or from the test itself.
    identity_reset();
  }
  static void Provision() {
    int status = -1;
    // QV_SOURCE_DIR must be set in the environment of the test, as a std::string cannot be built
    // from a null pointer. The status starts at -1, so it has to be set to 0 for the check to
    // hold.
    qvtest::Run({std::string(std::getenv("QV_SOURCE_DIR")) + "/testbed/sandbox/provision-identity"}, &status);
    ASSERT_EQ(0, status);
  }
};

TEST_F(IdentitySandbox, ProvisionedCameraLoadsItsIdentity) {
  Provision();
  for (const char* f : {"/tmp/fuse_b/wifi_mac.bin", "/tmp/fuse_b/mfg.json", "/tmp/fuse_b/wifi_bdata.bin"}) {
    EXPECT_EQ(0600u, Mode(f)) << f;
  }
  // The order matters: the features are chosen by camera_model, which is filled in by the load.
  load_manufacturing_data();
  apply_model_features();
  EXPECT_EQ(1, g_identity.wifi_mac_valid);
  EXPECT_EQ(1, g_identity.mfg_valid);
  EXPECT_EQ(1, g_identity.board_data_ok);
  EXPECT_STREQ("C3141592653589", g_identity.camera_sn);
  EXPECT_STREQ("0x15", g_identity.camera_model);
  EXPECT_STREQ("a", g_identity.board_type);
  EXPECT_STREQ("QVB-21 main", g_identity.board_name);
  EXPECT_EQ((ByteVec{0x04, 0x0e, 0x3c, 0x12, 0x34, 0x57}),
            ByteVec(g_identity.blue_mac, g_identity.blue_mac + 6));
  EXPECT_EQ(21, identity_model());
  EXPECT_EQ(0x780u, feat);
  // An assertion, since element 0 is read next. The announced access point address starts with 06,
  // which is 04 with bit 0x02 set, the mark of a locally administered address.
  ASSERT_EQ(1u, csitest::SentMessages().size());
  EXPECT_EQ(csitest::Complete(18, {{TLV_CMD, csitest::Bytes("CI")},
                                   {TLV_CMDARG, csitest::Record(CSI_AP_MAC, csitest::Bytes("060e3c123456"))},
                                   {TLV_SRC, csitest::Bytes("/to_qvnet")},
                                   {TLV_DST, csitest::Bytes("/to_qvnet")}}),
            csitest::SentMessages()[0].bytes);

  // The read-only keys come from the manufacturing data.
  uint8_t rec[CSI_REC_MAX];
  int n = get_csi_struct(rec, sizeof rec, CAMERASN);
  // The record carries the terminating zero too: 14 characters and one more byte.
  EXPECT_EQ(csitest::Record(CAMERASN, csitest::Bytes(std::string("C3141592653589") + '\0')),
            ByteVec(rec, rec + n));

  // A model with generated passphrases builds its default with one.
  read_configuration();
  std::string pass = conf_get(CONF_USER, "passphrase");
  // Seven letters, two characters of the default passphrase and four digits make 13. The middle
  // pair is "av", taken from positions 7 and 8 of "varadorav".
  EXPECT_EQ(13u, pass.size());
  EXPECT_EQ("av", pass.substr(7, 2));
}

TEST_F(IdentitySandbox, ProvisioningKeepsWhatIsThere) {
  // This is not even JSON. For the script it is enough that the file exists, and it still adds the
  // files that are missing.
  qvtest::WriteFile("/tmp/fuse_b/mfg.json", "mine");
  Provision();
  EXPECT_EQ("mine", qvtest::ReadFile("/tmp/fuse_b/mfg.json"));
  EXPECT_TRUE(Exists("/tmp/fuse_b/wifi_mac.bin"));
}

TEST_F(IdentitySandbox, InvalidMacFiles) {
  // The lengths are given explicitly because the placeholder contains zero bytes, at which a plain
  // literal would end. The group address is the one whose first byte, 0x05, has its lowest bit
  // set.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"seven bytes", std::string("\x04\x0e\x3c\x12\x34\x56\x78", 7)},
      {"group address", std::string("\x05\x0e\x3c\x12\x34\x56", 6)},
      {"placeholder", std::string("\x04\x0e\x3c\x00\x00\x00", 6)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    identity_reset();
    qvtest::WriteFile("/tmp/fuse_b/wifi_mac.bin", c.bytes);
    load_manufacturing_data();
    EXPECT_EQ(0, g_identity.wifi_mac_valid);
    // SetUp has removed mfg.json and nothing here makes a new one, so the manufacturing data
    // cannot be valid either.
    EXPECT_EQ(0, g_identity.mfg_valid);
  }
}

TEST_F(IdentitySandbox, PlaceholderSerialAndMissingData) {
  Provision();
  csitest::Msg sn = csitest::Command(
      10, "SN",
      [] {
        // The record is three addresses of six bytes (Wi-Fi, Bluetooth, USB), then the serial and
        // a closing 0x0a.
        ByteVec r = {0x04, 0x0e, 0x3c, 0x12, 0x34, 0x56, 0x04, 0x0e, 0x3c,
                     0x12, 0x34, 0x57, 0x04, 0x0e, 0x3c, 0x12, 0x34, 0x58};
        std::string serial = PLACEHOLDER_SERIAL;
        r.insert(r.end(), serial.begin(), serial.end());
        r.push_back(0x0a);
        return r;
      }(),
      QVMBOXtoCAMERA);
  ASSERT_EQ(5, KQsetSN(sn.data(), sn.len(), QVMSG_MAX, 0));
  // Forgets what is in memory, so the flags checked next come from the files that "SN" has just
  // written.
  identity_reset();
  load_manufacturing_data();
  EXPECT_EQ(1, g_identity.wifi_mac_valid);
  EXPECT_EQ(0, g_identity.mfg_valid) << "the factory never wrote a serial";

  identity_reset();
  unlink("/tmp/fuse_b/mfg.json");
  load_manufacturing_data();
  EXPECT_EQ(nullptr, json_mfg_data());
  EXPECT_STREQ("", g_identity.camera_sn);

  // Plain JSON without a checksum is accepted by the reader, so this document is dropped because
  // it has no "manufacture_data" object.
  qvtest::WriteFile("/tmp/fuse_b/mfg.json", "{\"something_else\":{}}");
  load_manufacturing_data();
  EXPECT_EQ(nullptr, mfg_file.root);
}

TEST_F(IdentitySandbox, BoardDataRequiredByTheFeatureWord) {
  Provision();
  unlink("/tmp/fuse_b/wifi_bdata.bin");
  // Set before the load, which consults the word. With the bit set the missing file counts as an
  // error. With the word at 0 the same missing file is accepted.
  feat = 1u << FEAT_BOARD_DATA;
  load_manufacturing_data();
  EXPECT_EQ(0, g_identity.board_data_ok);
  feat = 0;
  load_manufacturing_data();
  EXPECT_EQ(1, g_identity.board_data_ok);
}

TEST_F(IdentitySandbox, SnRewritesTheIdentityFiles) {
  // Without a manufacturing document "SN" makes one.
  ByteVec record = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x11, 0x22,
                    0x33, 0x44, 0x66, 0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
  std::string serial = "C0000012345678";
  record.insert(record.end(), serial.begin(), serial.end());
  record.push_back(0x0a);
  // 18 bytes of addresses, 14 of serial and the closing 0x0a.
  ASSERT_EQ(33u, record.size());
  csitest::Msg sn = csitest::Command(2, "SN", record, QVMBOXtoQVHTTP);
  ASSERT_EQ(5, KQsetSN(sn.data(), sn.len(), QVMSG_MAX, 0));
  // The reply is built in the buffer of the command, so it is read from the same message. 0
  // reports success.
  EXPECT_EQ((ByteVec{0}), csitest::ElementValue(sn.bytes(), TLV_RSPARG));

  // The length 6 is needed because the address begins with a zero byte.
  EXPECT_EQ(std::string("\x00\x11\x22\x33\x44\x55", 6), qvtest::ReadFile("/tmp/fuse_b/wifi_mac.bin"));
  EXPECT_EQ(0600u, Mode("/tmp/fuse_b/wifi_mac.bin"));
  EXPECT_EQ(0600u, Mode("/tmp/fuse_b/mfg.json"));
  json_file f = {0, nullptr, {MFG_FILE, MFG_FILE, MFG_FILE}};
  ASSERT_EQ(0, _json_open(&f, MFG_FILE));
  const cJSON* data = cJSON_GetObjectItem(f.root, "manufacture_data");
  EXPECT_STREQ("001122334455", json_get_string(data, "wifimac"));
  EXPECT_STREQ("001122334466", json_get_string(data, "bluemac"));
  EXPECT_STREQ("001122334477", json_get_string(data, "usbmac"));
  // The record carries no board type. The "a" is filled in when the document is made.
  EXPECT_STREQ("a", json_get_string(data, "boardtype"));
  EXPECT_STREQ("C0000012345678", json_get_string(data, "camerasn"));
  json_free_root(&f);
  EXPECT_LT(qvtest::ReadFile(MFG_FILE).size(), 2047u) << "the Bluetooth daemon reads at most 2047 bytes";

  // 32 bytes, one short of the record above, are answered with 1. The parentheses matter: braces
  // would make a vector of the two bytes 32 and 1.
  csitest::Msg shortArg = csitest::Command(2, "SN", ByteVec(32, 1), QVMBOXtoQVHTTP);
  KQsetSN(shortArg.data(), shortArg.len(), QVMSG_MAX, 0);
  EXPECT_EQ((ByteVec{1}), csitest::ElementValue(shortArg.bytes(), TLV_RSPARG));
}

}  // namespace
