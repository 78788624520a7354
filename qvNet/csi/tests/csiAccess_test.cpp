// Who may read, subscribe to and write the guarded CSI keys, with a /proc
// of the test's own making.
#include "csiAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class CsiAccessTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvcsiprocXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    csi_set_proc_root(root_.c_str());
    process(101, "/usr/local/zelko/bin/qvPlatform");
    process(102, "/usr/local/zelko/bin/qvHTTPServer");
    process(103, "/usr/local/zelko/bin/qvBleSdkD (deleted)");
    process(104, "/tmp/qvPlatform-not");
    process(105, "/usr/local/zelko/bin/qvXevApp");
  }
  void TearDown() override {
    csi_set_proc_root(nullptr);
    std::system(("rm -rf " + root_).c_str());
  }
  void process(int pid, const std::string& exe) {
    std::string dir = root_ + "/" + std::to_string(pid);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(symlink(exe.c_str(), (dir + "/exe").c_str()), 0);
  }
  std::string root_;
};

TEST_F(CsiAccessTest, RequesterIsTheProgramBehindTheLibrarysMailbox) {
  EXPECT_EQ(csi_requester("/to_csi101"), "qvPlatform");
  EXPECT_EQ(csi_requester("/to_csi103"), "qvBleSdkD");
  EXPECT_EQ(csi_requester("/to_csi999"), "");
  EXPECT_EQ(csi_requester("/to_csi0"), "");
  EXPECT_EQ(csi_requester("/to_csi99999999999999999999"), "/to_csi99999999999999999999");
  EXPECT_EQ(csi_requester("/to_csi12a"), "/to_csi12a");
  EXPECT_EQ(csi_requester("/to_ble"), "/to_ble");
  EXPECT_EQ(csi_requester(nullptr), "");
}

TEST_F(CsiAccessTest, SecretsAndCredentialKeysKeepToTheirOwners) {
  struct Case {
    int key;
    const char* source;
    bool read, subscribe, write;
  };
  const Case cases[] = {
      {51, "/to_csi101", true, false, true},    // the platform daemon's HTTP password
      {51, "/to_csi104", false, false, false},  // a program whose name only begins alike
      {51, "/to_ble", false, true, false},      // the Bluetooth daemon is told of changes
      {51, "/to_pla", false, false, false},     // a mailbox name is not a program
      {106, "/to_csi101", true, false, true},
      {23, "/to_csi101", true, true, true},
      {106, "/to_csi105", true, false, false},  // the upload program logs in with the secret
      {106, "/to_csi102", false, false, false},
      {23, "/to_csi102", true, true, false},
      {105, "/to_t_x", true, true, false},
      {15, "/to_csi102", true, false, false},  // the control library reads the passphrase
      {15, "/to_csi101", false, false, false},
      {65, "/to_ble", false, true, false},
      {107, "/to_csi103", false, false, true},  // the BLE command daemon stores the code
      {29, "/to_csi101", false, false, false},
      {35, "/to_qvnet", false, false, false},
      {22, "/to_t_x", true, true, true},  // an ordinary key
      {84, "/to_csi999", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + c.source);
    EXPECT_EQ(csi_read_allowed(c.key, c.source), c.read);
    EXPECT_EQ(csi_subscribe_allowed(c.key, c.source), c.subscribe);
    EXPECT_EQ(csi_write_allowed(c.key, c.source), c.write);
  }
}

}  // namespace
