// The metadata channel: what the BLE command daemon sends, one connection
// per message, is kept in order and read back through the command.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "camsimMetadata.h"
#include "qvipc.h"

namespace {

// A service name of this process only: the abstract namespace is shared
// with every other test outside a sandbox.
std::string Service() {
  return "metadata-test-" + std::to_string(getpid());
}

// Polls the sink until done() or a generous time passed.
template <typename Done>
bool Pump(camsim::MetadataSink* sink, Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::vector<struct pollfd> fds;
    sink->addPollFds(&fds);
    poll(fds.data(), fds.size(), 10);
    sink->handle(fds, 0);
  }
  return done();
}

bool Send(const std::string& service, const std::vector<uint8_t>& msg) {
  qvIpcHandle h = {};
  if (qvIpcInit(service.c_str(), &h) < 0)
    return false;
  bool ok = qvIpcSend(&h, msg.data(), static_cast<int>(msg.size())) == static_cast<int>(msg.size());
  qvIpcDestroy(&h);
  return ok;
}

TEST(CamsimMetadata, KeepsEachMessageAndReportsThem) {
  std::vector<std::string> log;
  camsim::MetadataSink sink([&](const std::string& l) { log.push_back(l); });
  ASSERT_TRUE(sink.listen(Service().c_str()));
  // Sequence 48, then 49, each with its QVMF payload.
  ASSERT_TRUE(Send(Service(), {48, 0, 0, 0, 'D', 'E', 'V', 'C'}));
  ASSERT_TRUE(Pump(&sink, [&] { return sink.messages().size() == 1; }));
  // Too short to hold a sequence number: dropped with a line.
  ASSERT_TRUE(Send(Service(), {1, 2}));
  ASSERT_TRUE(Pump(&sink, [&] { return !log.empty(); }));
  ASSERT_TRUE(Send(Service(), {49, 0, 0, 0, 0xAA}));
  ASSERT_TRUE(Pump(&sink, [&] { return sink.messages().size() == 2; }));

  std::string out;
  ASSERT_TRUE(sink.command("", &out));
  EXPECT_EQ("messages=2 bytes=13 last_seq=49", out);
  ASSERT_TRUE(sink.command("get 0", &out));
  EXPECT_EQ("3000000044455643", out);
  ASSERT_TRUE(sink.command("get 1 4", &out));
  EXPECT_EQ("aa", out);
  EXPECT_FALSE(sink.command("get 2", &out));
  EXPECT_FALSE(sink.command("bogus", &out));
  ASSERT_TRUE(sink.command("clear", &out));
  ASSERT_TRUE(sink.command("", &out));
  EXPECT_EQ("messages=0 bytes=0 last_seq=0", out);
}

// Held up (not polling) while the daemon sends, camsim finds several
// connections waiting and then ready in one round: their messages are kept
// in the order the connections came, which is the order they were sent in.
TEST(CamsimMetadata, KeepsMessagesInTheOrderSentWhenSeveralAreReadyAtOnce) {
  camsim::MetadataSink sink([](const std::string&) {});
  ASSERT_TRUE(sink.listen(Service().c_str()));
  const uint8_t first = 49;
  const size_t count = 5;
  for (size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(Send(Service(), {static_cast<uint8_t>(first + i), 0, 0, 0, 'D', 'E', 'V', 'C'}));
  }
  ASSERT_TRUE(Pump(&sink, [&] { return sink.messages().size() == count; }));
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(first + i, sink.messages()[i][0]) << "message " << i;
  }
  // And the next one, on its own, after them.
  ASSERT_TRUE(Send(Service(), {static_cast<uint8_t>(first + count), 0, 0, 0}));
  ASSERT_TRUE(Pump(&sink, [&] { return sink.messages().size() == count + 1; }));
  EXPECT_EQ(first + count, sink.messages().back()[0]);
}

}  // namespace
