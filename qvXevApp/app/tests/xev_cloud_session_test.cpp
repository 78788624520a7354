// The parts of the cloud session that need no cloud: the probe's body sink,
// the session's settings file and the process-wide set-ups.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "XevCloudSession.h"
#include "restclient/qvsdk_runtime.h"

namespace {

TEST(ProbeBody, KeepsAtMost23BytesAndSaysHowManyItTook) {
  XevProbeBody body;
  std::memset(&body, 0, sizeof body);
  char text[] = "Success";
  EXPECT_EQ(7u, XevCloudSession::write_callback(text, 1, 7, &body));
  EXPECT_STREQ("Success", body.data);
  // Another 20 bytes in 4 items of 5: only 16 fit; the short count ends the
  // transfer.
  char more[] = "abcdefghijklmnopqrst";
  EXPECT_EQ(16u, XevCloudSession::write_callback(more, 5, 4, &body));
  EXPECT_EQ(23u, body.count);
  EXPECT_STREQ("Successabcdefghijklmnop", body.data);
  EXPECT_EQ(0u, XevCloudSession::write_callback(more, 1, 1, &body));
  EXPECT_EQ('\0', body.data[23]);

  // Null arguments take nothing; a size whose product overflows takes what fits.
  XevProbeBody fresh;
  std::memset(&fresh, 0, sizeof fresh);
  EXPECT_EQ(0u, XevCloudSession::write_callback(nullptr, 1, 3, &fresh));
  EXPECT_EQ(0u, XevCloudSession::write_callback(text, 1, 3, nullptr));
  EXPECT_EQ(0u, fresh.count);
  char big[32] = "0123456789012345678901234567890";
  EXPECT_EQ(23u, XevCloudSession::write_callback(big, SIZE_MAX / 2 + 1, 4, &fresh));
  EXPECT_EQ(23u, fresh.count);
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xevconfigXXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { unlink(path_.c_str()); }
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string path_;
};

TEST_F(ConfigFile, ItemsReplaceTheCamerasDefaults) {
  Write(R"({"base_url": "https://ignored.example", "hello_url": "http://10.5.5.1:8080/v1/hello.html",
            "ntp_server": "ntp.test", "ca_bundle": "/run/cloud/ca.pem",
            "log_upload_url": "https://logs.test"})");
  XevCloudConfig config;
  EXPECT_EQ(0, XevLoadCloudConfig(path_.c_str(), &config));
  EXPECT_EQ("http://10.5.5.1:8080/v1/hello.html", config.helloUrl);
  EXPECT_EQ("ntp.test", config.ntpServer);
  EXPECT_EQ("/run/cloud/ca.pem", config.caBundle);
  EXPECT_EQ("https://logs.test", config.logUploadUrl);
}

TEST_F(ConfigFile, UnusableItemsAndFilesKeepTheDefaults) {
  const XevCloudConfig defaults;
  Write(R"({"hello_url": 5, "ca_bundle": "", "ntp_server": null})");
  XevCloudConfig config;
  EXPECT_EQ(0, XevLoadCloudConfig(path_.c_str(), &config));
  EXPECT_EQ(defaults.helloUrl, config.helloUrl);
  EXPECT_EQ(defaults.caBundle, config.caBundle);
  EXPECT_EQ(defaults.ntpServer, config.ntpServer);

  Write("[1, 2]");
  EXPECT_EQ(-1, XevLoadCloudConfig(path_.c_str(), &config));
  Write("{\"hello_url\": ");
  EXPECT_EQ(-1, XevLoadCloudConfig(path_.c_str(), &config));
  EXPECT_EQ(-1, XevLoadCloudConfig("/nonexistent/qvplatform.json", &config));
  EXPECT_EQ(-1, XevLoadCloudConfig(nullptr, &config));
  EXPECT_EQ(defaults.helloUrl, config.helloUrl);
  // The camera's own trust anchors unless the settings name others.
  EXPECT_EQ("/usr/local/zelko/etc/ca/gd_bundle-g2-g1.crt", defaults.caBundle);
}

// The transfer library's global start is main's, before the links start
// their threads; making a session starts nothing process-wide.
TEST(GlobalSetUp, RunsInMainNotWhenASessionIsMade) {
  qvsdk_orvanta_set_curl_initialised(0);
  { XevCloudSession session; }
  EXPECT_EQ(0, qvsdk_orvanta_get_curl_initialised());
  EXPECT_EQ(0, XevGlobalSetUp());
  EXPECT_EQ(1, qvsdk_orvanta_get_curl_initialised());
  EXPECT_EQ(0, XevGlobalSetUp());
}

}  // namespace
