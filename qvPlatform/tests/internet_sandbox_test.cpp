// The internet check against a local stand-in of the hello page (never the
// real internet): what counts as reachable, and the "et" command's "ET"
// message ahead of its acknowledgement. Sends are recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "helloServer.h"
#include "plaCloud.h"
#include "plaDispatch.h"
#include "plaInternet.h"
#include "plaTables.h"
#include "plaTest.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using platest::Bytes;
using platest::Hex;
using platest::reply;
using platest::request;
using platest::sent;

TEST(InternetSandbox, HelloPageAnswers) {
  platest::HelloServer hello;
  ASSERT_TRUE(hello.ok());
  struct Case {
    const char* name;
    // Owns its text because url() returns a temporary; a plain pointer to it would dangle once the
    // table is built.
    std::string url;
    int online;
  };
  const Case cases[] = {
      {"Success", hello.url("/v1/hello.html"), 1},
      {"another text", hello.url("/fail"), 0},
      {"Success and 24 more bytes", hello.url("/long/24"), 0},
      {"Success and 25 more bytes", hello.url("/long/25"), 0},
      {"Success after a redirect", hello.url("/redirect"), 1},
      {"not found", hello.url("/nowhere"), 0},
      {"no server", "http://127.0.0.1:1/v1/hello.html", 0},
      {"not a web address", "file:///etc/hostname", 0},
  };
  // The body has to be exactly "Success". The two long cases bring 7 + 24 = 31 and 7 + 25 = 32
  // bytes that begin with that word, and both count as offline. A redirect is followed, and the
  // page at its end decides.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_for_internet(c.url.c_str(), 2, 3), c.online);
  }
  // Even one line end after the word makes the answer count as offline.
  hello.setBody("Success\n");
  EXPECT_EQ(check_for_internet(hello.url("/v1/hello.html").c_str(), 2, 3), 0);
}

TEST(InternetSandbox, SilentServerCostsTheTimeOut) {
  platest::HelloServer hello;
  ASSERT_TRUE(hello.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_for_internet(hello.url("/silent").c_str(), 1, 1), 0);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the check really waited and did not fail at once; the upper one
  // that it gives up after its time-out.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(InternetSandbox, CheckCommandReportsThenAcknowledges) {
  platest::HelloServer hello;
  ASSERT_TRUE(hello.ok());
  const std::string settings = "/tmp/qvplatform.json";
  // The port is known only at run time, so the settings are written here. The unnamed stream
  // closes at the end of the statement, so the file is complete before pla_cloud_load reads it.
  std::ofstream(settings) << "{\"hello_url\": \"" << hello.url("/v1/hello.html") << "\"}";
  ASSERT_EQ(pla_cloud_load(settings.c_str()), 0);
  platest::recordSends();
  const Bytes ack = {0};
  struct Case {
    const char* body;
    uint8_t result;
  };
  for (const Case& c : {Case{"Success", 4}, Case{"Maintenance", 12}}) {
    SCOPED_TRACE(c.body);
    hello.setBody(c.body);
    sent().clear();
    Bytes m = request(16, "et", {}, QVMBOXtoQVNET, QVMBOXtoPLA);
    // Taken before the padding, because afterwards size() would be QVMSG_MAX and not the length of
    // the message.
    const int len = static_cast<int>(m.size());
    m.resize(QVMSG_MAX);
    EXPECT_EQ(plt_process_qvmsg(m.data(), len, QVMSG_MAX, pla_cmd_table), PLA_REPLIED);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].mbox, "/to_qvnet");
    // The result must leave first, as a request of its own: 4 when the page answers "Success" and
    // 12 otherwise. The acknowledgement that follows is {0} in both cases, so it says nothing
    // about the connection.
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(request(16, "ET", {c.result}, "/to_pla", "/to_qvnet")));
    EXPECT_EQ(Hex(sent()[1].bytes), Hex(reply(16, "et", {}, "/to_qvnet", "/to_pla", &ack)));
  }
  // The loaded settings outlive the test, and their address is of no use once this server has
  // gone, so they are reset here.
  pla_cloud_reset();
  std::remove(settings.c_str());
}

}  // namespace
