// The factory reset through the daemon's inbox, against the host-stack
// stand-in, with the test in the place of the Bluetooth manager ("/to_ble"):
// a phone pairs and is bonded; "FR" is answered with success and the bond
// store is gone; a second "FR" finds no store and is answered with
// failure. Started again, the daemon has a fresh store and a white list
// without the phone: it must pair anew.
#include <sys/stat.h>
#include <unistd.h>

#include "fwkSandbox.h"
#include "qvMailboxes.h"

namespace {

using namespace fwktest;

constexpr const char* kStore = "/tmp/fuse_b/fernwick.json";

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

class FernwickReset : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFactoryData();
    ASSERT_TRUE(to_ble.ok());
    setenv("BTSIM_SOCKET", kSock, 1);
    Start();
  }
  void TearDown() override {
    EXPECT_TRUE(fwk.Running());
    fwk.Stop(15);
  }
  void Start() {
    fwk = qvtest::Process::Start({FERNWICK_PATH, "-N"});
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
    ASSERT_TRUE(phone.ConnectServed());
    ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
  }

  qvtest::Mailbox to_ble{QVMBOXtoBLE, 40};
  qvtest::Process fwk;
  Phone phone;
};

TEST_F(FernwickReset, FactoryResetForgetsTheBondedPhone) {
  ASSERT_NO_FATAL_FAILURE(PairPhone(phone, to_ble));
  ASSERT_TRUE(Command("BX", {0}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "BX"));

  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(Command("FR", {}));
  EXPECT_EQ(Bytes{0}, Answer(to_ble, "FR"));
  EXPECT_FALSE(Exists(kStore));
  EXPECT_FALSE(Exists(std::string(kStore) + ".bak"));
  EXPECT_TRUE(qvtest::WaitForSyslog("bt_factory_reset returns OK", mark));

  // Nothing left to delete: the reset fails and says so.
  mark = qvtest::SyslogMark();
  ASSERT_TRUE(Command("FR", {}));
  EXPECT_EQ(Bytes{1}, Answer(to_ble, "FR"));
  EXPECT_TRUE(qvtest::WaitForSyslog("ERROR, unable to Start Factory Reset", mark));

  // The next start: a fresh store and an empty white list.
  fwk.Stop(15);
  Start();
  ASSERT_TRUE(Exists(kStore));
  EXPECT_EQ(std::string::npos, BondStore().find("112233445566"));
  ASSERT_TRUE(Command("BL", {0x06, 0}));
  Bytes wl = Answer(to_ble, "BL");
  ASSERT_EQ(5u, wl.size());
  EXPECT_EQ(0, wl[2]) << "no entry";
}

}  // namespace
