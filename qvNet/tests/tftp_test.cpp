// The accessory firmware service "TF": the version of the update image, and
// the firewall rule and TFTP server it starts and stops, with recorders in
// place of the outside programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "netConf.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "tftpService.h"
#include "wifiTest.h"

namespace {

using wifitest::Bytes;
using wifitest::Hex;
using wifitest::Text;

// One rule, for the access point's interface only, inserted and deleted by
// its whole text.
constexpr const char* kInsert =
    "/usr/sbin/iptables -I INPUT 1 -i ap0 -p udp -m state --state NEW -m udp --dport 69 -j ACCEPT";
constexpr const char* kDelete =
    "/usr/sbin/iptables -D INPUT -i ap0 -p udp -m state --state NEW -m udp --dport 69 -j ACCEPT";
constexpr const char* kServeDefault =
    "/usr/bin/udpsvd: udpsvd -l 10.5.5.9 10.5.5.9 69 tftpd -r /usr/local/zelko/tftp";
constexpr const char* kServeCard =
    "/usr/bin/udpsvd: udpsvd -l 10.5.5.9 10.5.5.9 69 tftpd -r /tmp/fuse_d/UPDATE";

std::vector<std::string> g_calls;
int g_nextPid = 100;

std::string line(const char* const argv[]) {
  std::string s;
  for (int i = 0; argv[i] != nullptr; ++i) {
    s += (i ? " " : "") + std::string(argv[i]);
  }
  return s;
}

int recordWait(const char* const argv[]) {
  g_calls.push_back(line(argv));
  return 0;
}

int recordChild(const char* path, const char* const argv[]) {
  g_calls.push_back(std::string(path) + ": " + line(argv));
  return g_nextPid;
}

void recordStop(int pid) {
  g_calls.push_back("stop " + std::to_string(pid));
}

int apAddress(char* out, size_t size) {
  std::snprintf(out, size, "10.5.5.9");
  return 0;
}

int noAddress(char*, size_t) {
  return -1;
}

class TftpTest : public wifitest::WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    char tmpl[] = "/tmp/qvtftpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    g_calls.clear();
    g_nextPid = 100;
    tftp_reset();
    tftp_set_runner({recordWait, recordChild, recordStop});
    tftp_set_address_fn(apAddress);
  }
  void TearDown() override {
    tftp_set_runner({nullptr, nullptr, nullptr});
    tftp_set_address_fn(nullptr);
    tftp_reset();
    std::remove((dir_ + "/ota.bin").c_str());
    rmdir((dir_ + "/ota.bin").c_str());
    rmdir(dir_.c_str());
    WifiTest::TearDown();
  }
  void image(const std::string& bytes) { std::ofstream(dir_ + "/ota.bin", std::ios::binary) << bytes; }
  // "TF" {code}; returns the answer's TLV_RSPARG as hex.
  std::string tf(uint8_t code) {
    clearSent();
    dispatch(nettest::request(10, "TF", {code}, QVMBOXtoWIF, QVMBOXtoQVNET), KQsetTF, 1, 1);
    EXPECT_EQ(sent().size(), 1u);
    if (sent().empty()) {
      return "";
    }
    EXPECT_EQ(sent()[0].mbox, QVMBOXtoWIF);
    const uint8_t* rsp = tlv_find(sent()[0].bytes.data(), TLV_RSPARG);
    return rsp != nullptr ? Hex(tlv_elem_value(rsp), tlv_elem_len(rsp)) : "<none>";
  }
  std::string dir_;
};

TEST_F(TftpTest, VersionAtOffset80) {
  struct Case {
    const char* name;
    std::string content;
    int rc;
    std::string version;
  };
  const std::string head(80, 'h');
  const Case cases[] = {
      {"12 characters", head + "HD9.01.02.03" + std::string(1, '\0') + "tail", 12, "HD9.01.02.03"},
      {"25 characters", head + "ABCDEFGHIJKLMNOPQRSTUVWXY" + std::string(1, '\0'), 19, "ABCDEFGHIJKLMNOPQRS"},
      {"to the end of the file", head + "v1", 2, "v1"},
      {"80 bytes", head, 0, ""},
      {"empty version", head + std::string(4, '\0'), 0, ""},
      {"empty file", "", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image(c.content);
    char v[OTA_VERSION_MAX] = "x";
    EXPECT_EQ(get_ota_version(v, sizeof v, dir_.c_str()), c.rc);
    EXPECT_EQ(std::string(v), c.version);
  }
  char v[OTA_VERSION_MAX] = "x";
  std::remove((dir_ + "/ota.bin").c_str());
  EXPECT_EQ(get_ota_version(v, sizeof v, dir_.c_str()), -1);
  EXPECT_STREQ(v, "");
  // Not a regular file.
  ASSERT_EQ(mkdir((dir_ + "/ota.bin").c_str(), 0700), 0);
  EXPECT_EQ(get_ota_version(v, sizeof v, dir_.c_str()), -1);
  // A directory name that does not fit is refused, never cut.
  std::string longDir(PATH_MAX, 'd');
  EXPECT_EQ(get_ota_version(v, sizeof v, longDir.c_str()), -1);
}

TEST_F(TftpTest, LargeImageIsNotReadWhole) {
  // A sparse image of 1 GiB: only the version's bytes are read.
  std::string path = dir_ + "/ota.bin";
  image(std::string(80, 'h') + "HD9.99" + std::string(1, '\0'));
  ASSERT_EQ(truncate(path.c_str(), 1L << 30), 0);
  char v[OTA_VERSION_MAX];
  EXPECT_EQ(get_ota_version(v, sizeof v, dir_.c_str()), 6);
  EXPECT_STREQ(v, "HD9.99");
}

// The server answers on the access point's address only, read-only, from
// its fixed directory: the configuration's "rcupdate" item chooses nothing.
TEST_F(TftpTest, StartServesTheFixedDirectoryOnTheAccessPoint) {
  g_debug_level = 32 | 0x1000;
  conf_set(CONF_USER, "rcupdate", dir_.c_str());
  image(std::string(80, 'h') + "RC1.00.07" + std::string(1, '\0'));
  EXPECT_EQ(tf(1), "0000");
  EXPECT_EQ(g_calls, (std::vector<std::string>{kServeDefault, kInsert}));
  EXPECT_EQ(tftp_pid(), 100);
  EXPECT_TRUE(logged("/fr_wif    :TF spawn TFTP /usr/local/zelko/tftp (pid=100) ver=")) << log();
  // Stopped by the next request, whatever it is, with the same rule.
  g_calls.clear();
  EXPECT_EQ(tf(0), "0000");
  EXPECT_EQ(g_calls, (std::vector<std::string>{kDelete, "stop 100"}));
  EXPECT_EQ(tftp_pid(), 0);
  EXPECT_TRUE(logged("/fr_wif    :TF kill TFTP (pid=100)")) << log();
  for (const char* item : {static_cast<const char*>(nullptr), "", "relative/dir", "/"}) {
    SCOPED_TRACE(item != nullptr ? item : "absent");
    conf_set(CONF_USER, "rcupdate", item);
    g_calls.clear();
    tf(1);
    ASSERT_GE(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[g_calls.size() - 2], kServeDefault);
  }
}

TEST_F(TftpTest, AtMostOneServerAndOneRule) {
  tf(2);
  g_nextPid = 101;
  tf(2);
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{kServeCard, kInsert, kDelete, "stop 100", kServeCard, kInsert}));
  EXPECT_EQ(tftp_pid(), 101);
}

// A started service runs until the next request: only "TF" stops it.
TEST_F(TftpTest, RunsUntilTheNextRequest) {
  tf(2);
  EXPECT_EQ(g_calls, (std::vector<std::string>{kServeCard, kInsert}));
  g_calls.clear();
  EXPECT_EQ(tf(0), "0000");
  EXPECT_EQ(g_calls, (std::vector<std::string>{kDelete, "stop 100"}));
  EXPECT_EQ(tftp_pid(), 0);
  // Nothing more to stop.
  g_calls.clear();
  tf(0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(TftpTest, NoServiceWithoutAnAccessPointAddress) {
  tftp_set_address_fn(noAddress);
  EXPECT_EQ(tf(2).substr(0, 2), "00");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(tftp_pid(), 0);
  EXPECT_TRUE(logged("TF the access point ap0 has no address: no TFTP service")) << log();
}

TEST_F(TftpTest, VersionOnlyRequests) {
  g_debug_level = 32 | 0x1000;
  EXPECT_EQ(tf(5).substr(0, 2), "00");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(logged("/fr_wif    :TF get /usr/local/zelko/tftp ver=")) << log();
  EXPECT_EQ(tf(6).substr(0, 2), "00");
  EXPECT_TRUE(g_calls.empty());
}

// Without a server no rule is inserted, so none is left behind.
TEST_F(TftpTest, FailedStartRecordsNoServer) {
  g_nextPid = -1;
  EXPECT_EQ(tf(2).substr(0, 2), "00");
  EXPECT_EQ(g_calls, (std::vector<std::string>{kServeCard}));
  EXPECT_EQ(tftp_pid(), 0);
  g_calls.clear();
  tf(0);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
