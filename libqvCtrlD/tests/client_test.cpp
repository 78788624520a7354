// The control-daemon client against the fake daemon, in the sandbox: the
// program links the common library whole and loads libqvCtrlD as a shared
// library, as the system's programs do.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvcontrol_if.h"
#include "qvcontrol_if_uri.h"
#include "qvtest/bytes.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using qvtest::Bytes;
using qvtest::MailboxExists;

// Uses the id of the calling process, so in a forked child it would give the child's mailbox and
// not the parent's.
std::string ReplyMailbox() {
  return "/to_QVCU" + std::to_string(getpid());
}

// The command as the client must send it: TLV_CMD (id, little-endian),
// TLV_CMDARG when there is an argument, TLV_SRC (name and NUL), TLV_EE.
Bytes ExpectedCommand(uint32_t id, const Bytes* arg, const std::string& src) {
  // The id is taken apart with shifts, so the expected bytes do not depend on the byte order of
  // the test machine: command 50 becomes 0x32 and three zeros.
  std::vector<qvtest::Elem> elements = {{'A',
                                         {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                          static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)}}};
  // A null pointer leaves the element out, while a pointer to empty bytes adds an element without
  // data. The two give different messages.
  if (arg != nullptr) {
    elements.push_back({'B', *arg});
  }
  // The NUL is part of the element's data and counts in its length.
  elements.push_back({'D', qvtest::Concat({qvtest::Text(src), {0}})});
  return qvtest::Message(20, elements);
}

// Fixture for the tests that wait for replies. The fake daemon's mailbox has to exist before the
// interface is opened, because the open retries for about 12 seconds when it finds no daemon. Some
// tests close and reopen the interface themselves.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.ok());
    ASSERT_EQ(qvcontrol_interface_open(), 0);
  }
  // Closes through the URI layer, which also empties the handler registry and removes the reply
  // mailbox, so the next test can open again.
  void TearDown() override { qvcontrol_uri_interface_close(); }

  // As a member it is built before SetUp and destroyed after TearDown, so the daemon outlives the
  // open interface.
  fakectld::FakeControlDaemon daemon_;
};

TEST_F(ClientTest, CommandBytesWithArgumentAndReplyMailbox) {
  const Bytes arg = {0x01, 0x00, 0x00, 0x00, 0x02};
  // The reply is scripted before the send, because the send blocks until its reply is in.
  daemon_.Script(fakectld::AnswerWithData(0, {0xCA, 0xFE}));
  unsigned char reply[4] = {};
  EXPECT_EQ(
      qvcontrol_send_command_param_response(QVCONTROL_LIVEVIEW_MODE_SET, arg.data(),
                                            static_cast<unsigned short>(arg.size()), reply, sizeof reply),
      0);
  EXPECT_EQ(reply[0], 0xCA);
  EXPECT_EQ(reply[1], 0xFE);
  // The daemon gave two bytes for a buffer of four. The call still succeeds, and the byte after
  // the data is zero.
  EXPECT_EQ(reply[2], 0x00);

  std::vector<fakectld::Command> commands = daemon_.Commands();
  ASSERT_EQ(commands.size(), 1u);
  // The id is written as the number 50, not as the enumerator, so a renumbered enumerator would
  // fail here.
  EXPECT_EQ(commands[0].bytes, ExpectedCommand(50, &arg, ReplyMailbox()));
  EXPECT_EQ(commands[0].src, ReplyMailbox());
  EXPECT_TRUE(commands[0].srcHasNul);
}

TEST_F(ClientTest, NullArgumentHasNoArgumentElementAnEmptyOneHasOne) {
  const Bytes empty;
  // The length 7 has no effect, since the null pointer alone decides that no argument is sent.
  // Nothing is scripted in this test, and the fake daemon then answers 0.
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_DELETE_ALL, nullptr, 7, nullptr, 0), 0);
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_DELETE_ALL, "", 0, nullptr, 0), 0);
  std::vector<fakectld::Command> commands = daemon_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].bytes, ExpectedCommand(12, nullptr, ReplyMailbox()));
  EXPECT_FALSE(commands[0].hasArg);
  EXPECT_EQ(commands[1].bytes, ExpectedCommand(12, &empty, ReplyMailbox()));
  EXPECT_TRUE(commands[1].hasArg);
}

TEST_F(ClientTest, ReplyCases) {
  struct Case {
    const char* name;
    fakectld::Reply reply;
    bool withBuffer;
    int result;
  };
  // Eleven bytes in all: a 4-byte header with category 0x15 (21), a 4-byte element header that
  // announces three bytes, and those three bytes. The sizes agree with each other, so it is the
  // result itself that is too short.
  Bytes shortResult = {0x00, 0x0B, 0x00, 0x15, 0x00, 0x00, 0x03, 0xEC, 0x00, 0x00, 0x00};
  Bytes wrongCategory = fakectld::BuildReply(fakectld::Answer(0));
  // Byte 3 holds the category. The rest of the message stays a good answer with result 0, so the
  // -1 expected below can only come from the category.
  wrongCategory[3] = 22;
  // The daemon's own result passes through unchanged, while a reply that cannot be used gives -1.
  // A missing data part gives -1 only if the result was 0: with the camera off the caller gets
  // -103 although it passed a buffer. The two error codes are compared as numbers, which pins
  // their values.
  const Case cases[] = {
      {"result", fakectld::Answer(-17), false, -17},
      {"result with data", fakectld::AnswerWithData(0, {1, 2, 3}), true, 0},
      {"short result", fakectld::Raw(shortResult), false, -1},
      {"result without the data asked for", fakectld::Answer(0), true, -1},
      {"camera off, no data", fakectld::Answer(QV_ERR_NAK_OFF), true, -103},
      {"not supported", fakectld::Answer(QV_ERR_NOT_SUPPORTED), false, -104},
      {"wrong category", fakectld::Raw(wrongCategory), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.Script(c.reply);
    unsigned char reply[8] = {};
    EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0,
                                                    c.withBuffer ? reply : nullptr,
                                                    c.withBuffer ? sizeof reply : 0),
              c.result);
  }
  // One command per case: the client does not send again after a bad reply.
  EXPECT_EQ(daemon_.Commands().size(), sizeof cases / sizeof cases[0]);
}

// A reply that came too late for its command is still in the reply mailbox
// when the next command is sent; it must not be taken as that command's.
TEST_F(ClientTest, StaleReplyIsDrainedBeforeTheNextCommand) {
  // The two old replies carry different results, -9 with data and -8 without, so taking either of
  // them would show in the return value.
  ASSERT_TRUE(
      fakectld::SendTo(ReplyMailbox(), fakectld::BuildReply(fakectld::AnswerWithData(-9, {0xBA, 0xD0}))));
  ASSERT_TRUE(fakectld::SendTo(ReplyMailbox(), fakectld::BuildReply(fakectld::Answer(-8))));
  // Taken before the send, so that the waits below match only log lines written from here on.
  size_t mark = qvtest::SyslogMark();
  daemon_.Script(fakectld::AnswerWithData(0, {0x60, 0x0D}));
  unsigned char reply[2] = {};
  EXPECT_EQ(
      qvcontrol_send_command_param_response(QVCONTROL_TRANSCODE_HISTORY, nullptr, 0, reply, sizeof reply), 0);
  EXPECT_EQ(reply[0], 0x60);
  EXPECT_EQ(reply[1], 0x0D);
  EXPECT_TRUE(qvtest::WaitForSyslog("There are 2 outstanding messages in the rx queue", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("clearing out queue 2 messages", mark));
}

TEST_F(ClientTest, ParameterLimits) {
  // A 4-byte element header, the mailbox name and its NUL.
  const int srcElement = 4 + static_cast<int>(ReplyMailbox().size()) + 1;
  // The message limit less the header (4), the command element (4 + 4), the argument's element
  // header (4), the source element and the end element (4). It varies with the digits of the
  // process id: for 1234 the name has 12 characters, the source element takes 17 bytes, and 1500 -
  // 37 leaves 1463.
  const int largest = QVCONTROL_MSG_MAX - 4 - 8 - 4 - srcElement - 4;
  Bytes param(1500, 0x11);

  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_DELETE, param.data(), 1500, nullptr, 0), -1);
  // Below 1500 but too large for one message with the other elements.
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_DELETE, param.data(), 1499, nullptr, 0), -1);
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_DELETE, param.data(),
                                                  static_cast<unsigned short>(largest + 1), nullptr, 0),
            -1);
  // The three calls above were refused before anything reached the daemon.
  EXPECT_TRUE(daemon_.Commands().empty());

  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_DELETE, param.data(),
                                                  static_cast<unsigned short>(largest), nullptr, 0),
            0);
  std::vector<fakectld::Command> commands = daemon_.Commands();
  ASSERT_EQ(commands.size(), 1u);
  // At the limit the message is filled to its last byte, which confirms the sum for the largest
  // argument.
  EXPECT_EQ(commands[0].bytes.size(), 1500u);
  EXPECT_EQ(commands[0].arg.size(), static_cast<size_t>(largest));
}

TEST_F(ClientTest, SecondOpenFailsAndTheFirstKeepsWorking) {
  EXPECT_EQ(qvcontrol_interface_open(), -1);
  // An unusual result such as 3 shows that the daemon's reply really came back through the first
  // interface.
  daemon_.Script(fakectld::Answer(3));
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0), 3);
}

TEST_F(ClientTest, CloseRemovesTheReplyMailbox) {
  EXPECT_TRUE(MailboxExists(ReplyMailbox()));
  // Leaves an unread reply, so the close has to remove a mailbox that still holds a message.
  ASSERT_TRUE(fakectld::SendTo(ReplyMailbox(), fakectld::BuildReply(fakectld::Answer(0))));
  EXPECT_EQ(qvcontrol_interface_close(), 0);
  EXPECT_FALSE(MailboxExists(ReplyMailbox()));
  // With the interface closed the send fails at once with -1.
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0), -1);
  // Opened afresh: empty, so the first reply is the command's own.
  ASSERT_EQ(qvcontrol_interface_open(), 0);
  daemon_.Script(fakectld::Answer(4));
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0), 4);
}

// The wait works without a command before it. It gives out the whole message, header included,
// through a pointer that the caller does not free.
TEST_F(ClientTest, WaitResponseHandsOutTheReceivedBytes) {
  Bytes reply = fakectld::BuildReply(fakectld::AnswerWithData(1, {7}));
  ASSERT_TRUE(fakectld::SendTo(ReplyMailbox(), reply));
  void* data = nullptr;
  unsigned short length = 0;
  ASSERT_EQ(qvcontrol_wait_response(&data, &length), 0);
  ASSERT_EQ(length, reply.size());
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length), reply);
}

TEST(ClientAsyncTest, RepliesGoToTheCallersMailbox) {
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  const char* mine = "/to_kqcgi_test";
  // The caller creates its mailbox itself before the open.
  qvtest::Mailbox inbox(mine, 2);
  ASSERT_TRUE(inbox.ok());

  ASSERT_EQ(qvcontrol_interface_open_async(mine), 0);
  EXPECT_FALSE(MailboxExists(ReplyMailbox()));
  daemon.Script(fakectld::AnswerWithData(0, {5, 6}));
  unsigned char reply[2] = {};
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_WIFI_SSID_SCAN, "\x01", 1, reply, sizeof reply),
            0);
  EXPECT_EQ(reply[0], 0);  // not waited for
  void* data = nullptr;
  unsigned short length = 0;
  EXPECT_EQ(qvcontrol_wait_response(&data, &length), -1);

  // The send returned without waiting for a reply, so the command may still be on its way. Reading
  // the list at once would be a race.
  ASSERT_TRUE(daemon.WaitForCommands(1));
  const Bytes start = {1};
  EXPECT_EQ(daemon.Commands()[0].bytes, ExpectedCommand(18, &start, mine));
  Bytes answer = inbox.Receive(std::chrono::seconds(5));
  ASSERT_GT(answer.size(), 0u);
  // Starts at 9, so that the 0 checked below proves the parser wrote it. The parser's return value
  // only tells whether the message could be read, while the daemon's result goes to code.
  int code = 9;
  EXPECT_EQ(qvcontrol_parse_ret_response(reinterpret_cast<const char*>(answer.data()),
                                         static_cast<int>(answer.size()), &code, reply, sizeof reply),
            0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reply[0], 5);
  EXPECT_EQ(reply[1], 6);

  EXPECT_EQ(qvcontrol_interface_close(), 0);
  EXPECT_TRUE(MailboxExists(mine));  // the caller's, never removed by the library
  // The interface is closed by now, so these two opens fail because of their names, one empty and
  // one of 300 characters, and not because another interface is open.
  EXPECT_EQ(qvcontrol_interface_open_async(""), -1);
  EXPECT_EQ(qvcontrol_interface_open_async(std::string(300, 'x').c_str()), -1);
}

// A host's first own reply mailbox comes after the reply mailboxes that
// ended processes left behind are gone (a host killed with its interface
// open leaves "/to_QVCU<pid>"); a live process's and other names stay, and
// the open itself works as ever.
TEST(ClientSweepTest, TheFirstOpenOfAProcessRemovesWhatEndedOwnersLeft) {
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  const pid_t ended = fork();
  if (ended == 0) {
    _exit(0);
  }
  // The child has to be reaped first. Until then its process id still exists, and the owner would
  // not count as ended.
  ASSERT_EQ(ended, waitpid(ended, nullptr, 0));
  const std::vector<std::string> gone = {QVMBOX_QVCU_PREFIX + std::to_string(ended),
                                         QVMBOX_KQCGI_PREFIX + std::to_string(ended)};
  // Three names that must stay: one with the id of this live process, the bare prefix without an
  // id, and one where a letter stands between prefix and number.
  const std::vector<std::string> kept = {QVMBOX_QVCC_PREFIX + std::to_string(getpid()), "/to_QVCU",
                                         "/to_QVCUx" + std::to_string(ended)};
  // Keeps the mailbox objects alive until the checks at the end, so that a missing name is the
  // work of the open.
  std::vector<std::unique_ptr<qvtest::Mailbox>> boxes;
  for (const std::vector<std::string>* names : {&gone, &kept}) {
    for (const std::string& name : *names) {
      boxes.push_back(std::make_unique<qvtest::Mailbox>(name, 2));
      ASSERT_TRUE(boxes.back()->ok()) << name;
    }
  }

  // A new host process opens its interface, sends one command and closes.
  daemon.Script(fakectld::Answer(6));
  // The open runs in a child, because earlier tests in this process may already have made its
  // first open.
  const pid_t host = fork();
  if (host == 0) {
    const bool sent = qvcontrol_interface_open() == 0 &&
                      qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0) == 6 &&
                      qvcontrol_interface_close() == 0;
    // The parent does not see test failures recorded in the child, so the exit status carries the
    // outcome. _exit also keeps the child from running the destructors and exit handlers it
    // inherited from the parent.
    _exit(sent ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(host, waitpid(host, &status, 0));
  EXPECT_EQ(0, status);
  EXPECT_FALSE(MailboxExists(QVMBOX_QVCU_PREFIX + std::to_string(host)));
  for (const std::string& name : gone) {
    EXPECT_FALSE(MailboxExists(name)) << name;
  }
  for (const std::string& name : kept) {
    EXPECT_TRUE(MailboxExists(name)) << name;
  }
}

// Passes on one byte of params, whatever its length, and prints only the first of the four reply
// bytes, so 42, 0, 0, 0 becomes {"scan_id":42}. On a nonzero result out is left as it was and the
// result goes back to the dispatcher.
int ForwardingHandler(const char* params, void* out, unsigned short outSize) {
  unsigned char value[4] = {};
  int rc = qvcontrol_send_command_param_response(QVCONTROL_WIFI_SSID_SCAN, params, 1, value, sizeof value);
  if (rc == 0) {
    std::snprintf(static_cast<char*>(out), outSize, "{\"scan_id\":%u}", value[0]);
  }
  return rc;
}

TEST(UriInterfaceTest, OpenDispatchThroughTheDaemonAndClose) {
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  ASSERT_EQ(qvcontrol_uri_interface_open(), 0);
  // The default rows. The handler added below makes 50, the count checked after the second open.
  EXPECT_EQ(m_handlers.size(), 49u);
  EXPECT_TRUE(MailboxExists(ReplyMailbox()));
  ASSERT_EQ(qvcontrol_uri_add_handler("command/test/scan", ForwardingHandler, nullptr, nullptr), 0);

  char out[4096] = {};
  daemon.Script(fakectld::AnswerWithData(0, {42, 0, 0, 0}));
  EXPECT_EQ(qvcontrol_uri_handle_uri_param("command/test/scan", "\x01", out, sizeof out), 0);
  EXPECT_STREQ(out, "{\"scan_id\":42}");
  daemon.Script(fakectld::Answer(QV_ERR_NAK_OFF));
  EXPECT_EQ(qvcontrol_uri_handle_uri_param("command/test/scan", "\x01", out, sizeof out), -103);
  // A default row reaches the daemon too.
  EXPECT_EQ(qvcontrol_uri_handle_uri_param("command/system/locate", "p=1", out, sizeof out), 0);
  // Two commands from the added handler, the failed one included, and one from the default row.
  ASSERT_EQ(daemon.Commands().size(), 3u);
  EXPECT_EQ(daemon.Commands().back().id, static_cast<uint32_t>(QVCONTROL_LOCATE));

  // Opening again fails and leaves the registry as it was.
  EXPECT_EQ(qvcontrol_uri_interface_open(), -1);
  EXPECT_EQ(m_handlers.size(), 50u);

  EXPECT_EQ(qvcontrol_uri_interface_close(), 0);
  EXPECT_TRUE(m_handlers.empty());
  EXPECT_FALSE(MailboxExists(ReplyMailbox()));
  // The path is no longer registered, so the answer is -104 and not the -1 of a send on a closed
  // interface.
  EXPECT_EQ(qvcontrol_uri_handle_uri_param("command/test/scan", "\x01", out, sizeof out), -104);
}

TEST(UriInterfaceTest, OpenFailsWhenADefaultRowIsTaken) {
  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  // Takes the path of a default row before the open adds its own.
  ASSERT_EQ(qvcontrol_uri_add_handler("info", ForwardingHandler, nullptr, nullptr), 0);
  size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(qvcontrol_uri_interface_open(), -1);
  EXPECT_TRUE(qvtest::WaitForSyslog("Unable to add default handlers", mark));
  // The failed open clears the whole registry, the row added by the caller included. The checks
  // below show that no mailbox or open interface is left either.
  EXPECT_TRUE(m_handlers.empty());
  EXPECT_FALSE(MailboxExists(ReplyMailbox()));
  EXPECT_EQ(qvcontrol_send_command_param_response(QVCONTROL_LOCATE, "\x01", 1, nullptr, 0), -1);
}

}  // namespace
