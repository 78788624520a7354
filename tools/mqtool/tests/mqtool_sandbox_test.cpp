// The mailbox tool against real mailboxes: it sends to a mailbox this test
// reads, prints what it receives, and plays a daemon that answers requests.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Byte 3 is the low byte of the category, 16 here. A test below changes it to 17 to turn the same
// bytes into a reply.
const Bytes kPsRequest = {
    0x00, 0x2a, 0x00, 0x10, 0x00, 0x00, 0x02, 0x41, 'P', 'S', 0x00, 0x00, 0x00, 0x42,
    0x00, 0x00, 0x09, 0x44, '/',  't',  'o',  '_',  'q', 'v', 'n',  'e',  't',  0x00,
    0x00, 0x07, 0x43, '/',  't',  'o',  '_',  'p',  'l', 'a', 0x00, 0x00, 0x00, 0xee,
};

// mqtool running with its standard output on a pipe.
class Tool {
 public:
  // Forks at once, so the tool is already running when the constructor returns. The object owns
  // both the child and the read end of the pipe.
  explicit Tool(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Descriptor 1 has to become the pipe before the pipe's own descriptors are closed; the copy
      // stays open across execv and carries the tool's output.
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      args.insert(args.begin(), MQTOOL_PATH);
      for (std::string& a : args) {
        // These pointers refer to the strings inside args, so args must not change between here
        // and execv.
        argv.push_back(&a[0]);
      }
      argv.push_back(nullptr);
      execv(MQTOOL_PATH, argv.data());
      // Reached only when execv fails. _exit keeps the forked copy of the test program from
      // running exit handlers or flushing inherited buffers, and wait() then reports 127.
      _exit(127);
    }
    // While the parent held a write end, read() in line() would never see end of file after the
    // tool exits.
    close(fds[1]);
    out_ = fds[0];
  }
  // A tool still running when its test ends, perhaps after a failed assertion, is killed and
  // reaped here. After wait() pid_ is -1, so the process is not signalled a second time.
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
      close(out_);
    }
  }
  // Next line starting with prefix, waiting at most ms; "" when none came.
  std::string line(const std::string& prefix, int ms = 5000) {
    // One deadline covers the whole call, so a stream of lines with other prefixes cannot stretch
    // the wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl;
      // Complete lines that do not match are dropped for good, so callers must ask for lines in
      // the order the tool prints them.
      while ((nl = buffered_.find('\n')) != std::string::npos) {
        std::string l = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        if (l.compare(0, prefix.size(), prefix) == 0) {
          return l;
        }
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) {
        return "";
      }
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) {
        return "";
      }
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) {
        return "";
      }
      // A read may end in the middle of a line; the rest stays buffered until its newline arrives,
      // even across calls.
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }
  // Blocks until the tool ends and gives its exit status, or -1 when a signal killed it.
  int wait() {
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() { kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Gives an empty vector when the receive fails, so comparing with the expected bytes also catches
// a message that never came.
Bytes receiveOne(qvMboxAttr* rx) {
  uint8_t buf[QVMSG_MAX];
  int len = snqvMbox_timedreceive(buf, sizeof buf, rx);
  return len < 0 ? Bytes() : Bytes(buf, buf + len);
}

class MqtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    saved_ = g_timedreceive;
  }
  // Mailbox names outlive the processes that opened them, so they are removed here to keep
  // leftover messages out of the next test. Names that do not exist just make mq_unlink fail,
  // which does not matter.
  void TearDown() override {
    g_timedreceive = saved_;
    for (const char* name : {QVMBOXtoPLA, QVMBOXtoQVNET, "/to_x", "/to_cli"}) {
      mq_unlink(name);
    }
  }
  uint32_t saved_ = 0;
};

TEST_F(MqtoolTest, SendsToAMailboxThatAnotherProcessReads) {
  qvMboxAttr pla, net;
  // Both mailboxes are opened before the tool starts, because a send to a missing mailbox ends
  // with status 1, as the next test shows.
  ASSERT_EQ(0, qvMbox_rxopen(QVMBOXtoPLA, QVMSG_MAX_COUNT_MD, &pla));
  ASSERT_EQ(0, qvMbox_rxopen(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, &net));
  {
    // Without --via the message goes to the mailbox named by DST.
    Tool tool({"send", "CAT=16", "CMD=PS", "ARG=", "SRC=/to_qvnet", "DST=/to_pla"});
    EXPECT_EQ(
        "TX mbox=/to_pla len=42 total=42 cat=16 valid=0 CMD=\"PS\" CMDARG=hex: SRC=\"/to_qvnet\" "
        "DST=\"/to_pla\" EE raw=002a001000000241505300000042000009442f746f5f71766e6574000007432f746f5f706c"
        "61000000ee",
        tool.line("TX"));
    EXPECT_EQ(0, tool.wait());
  }
  EXPECT_EQ(kPsRequest, receiveOne(&pla));
  {
    // With --via the message goes to the given mailbox, while the DST element inside it still
    // names /to_pla.
    Tool tool(
        {"send", "--via", QVMBOXtoQVNET, "CAT=16", "CMD=PS", "ARG=hex:0102", "SRC=/to_x", "DST=/to_pla"});
    EXPECT_EQ(0, tool.wait());
  }
  Bytes got = receiveOne(&net);
  // The terms are header, CMD, ARG, SRC, DST and EE, 40 bytes in all. The ARG element starts after
  // the header and CMD, at 4 + 6 = 10.
  ASSERT_EQ(4u + 6 + 6 + 9 + 11 + 4, got.size());
  EXPECT_EQ((Bytes{0, 0, 2, 0x42, 1, 2}), Bytes(got.begin() + 10, got.begin() + 16));
  {
    // Raw bytes go out exactly as given: no elements are checked and no end element is added.
    Tool tool({"send", "--via", QVMBOXtoPLA, "--raw", "00050002ff"});
    EXPECT_EQ(0, tool.wait());
  }
  EXPECT_EQ((Bytes{0, 5, 0, 2, 0xff}), receiveOne(&pla));
  qvMbox_close(&pla);
  qvMbox_close(&net);
}

TEST_F(MqtoolTest, SendFailsOnMissingOrFullMailbox) {
  {
    Tool tool({"send", "CAT=16", "CMD=PS", "SRC=/to_qvnet", "DST=/to_nobody"});
    EXPECT_EQ(1, tool.wait());
  }
  // The mailbox holds one message and nobody reads it, so the first send succeeds and the second
  // finds it full.
  qvMbox_create("/to_x", 1);
  for (int expected : {0, 1}) {
    Tool tool({"send", "--via", "/to_x", "CAT=16", "CMD=PS"});
    EXPECT_EQ(expected, tool.wait());
  }
}

TEST_F(MqtoolTest, ReceivesAndPrintsOneLine) {
  Tool tool({"recv", "/to_x", "--create", "--timeout", "5"});
  auto deadline = Clock::now() + std::chrono::seconds(5);
  qvMboxAttr tx;
  // The tool creates the mailbox in its own process at some later moment, so opening it is retried
  // until it exists or five seconds pass.
  while (qvMbox_txopen("/to_x", &tx) != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(static_cast<mqd_t>(-1), tx.mqd);
  ASSERT_EQ(0, qvMbox_send(kPsRequest.data(), static_cast<int>(kPsRequest.size()), &tx));
  qvMbox_close(&tx);
  std::string line = tool.line("RX");
  EXPECT_EQ(0u, line.find("RX mbox=/to_x len=42 total=42 cat=16 valid=0 CMD=\"PS\" CMDARG=hex: "
                          "SRC=\"/to_qvnet\" DST=\"/to_pla\" EE raw=002a0010"))
      << line;
  EXPECT_EQ(0, tool.wait());
}

TEST_F(MqtoolTest, PeerAnswersByTheReplyRule) {
  // Each --on ties a command to a behaviour: a given reply value, no reply, a reply without
  // RSPARG, or a delayed reply. PS has no rule and so shows the default reply.
  Tool peer({"peer", QVMBOXtoPLA, "--on", "RS=rsp:hex:0102", "--on", "XX=none", "--on", "NA=noarg", "--on",
             "DL=delay:200"});
  // Waiting for READY makes sure the peer's mailbox exists before the first request is sent.
  ASSERT_EQ("READY mbox=/to_pla depth=10", peer.line("READY"));
  g_timedreceive = 2;
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;

  qvmsg_build(&io, "PS", nullptr, 0, 16);
  // The request takes 4 + 6 + 4 + 11 + 11 + 4 = 40 bytes, and the reply adds an RSPARG element
  // with one zero byte, 4 + 1, to make 45.
  ASSERT_EQ(45, qvmsg_send_timedreceive(&io, "/to_cli", QVMBOXtoPLA, nullptr, 0));
  // A reply carries the request's category plus one: 16 becomes 17 here, and 18 becomes 19 below.
  EXPECT_EQ(17, io.buf[3]);
  const uint8_t* value = nullptr;
  uint16_t vlen = 0;
  qvmsg_response(&io, &value, &vlen);
  ASSERT_EQ(1, vlen);
  EXPECT_EQ(0, value[0]);
  EXPECT_EQ(0u, peer.line("RX").find("RX mbox=/to_pla len=40 total=40 cat=16 valid=0 CMD=\"PS\" CMDARG=hex: "
                                     "SRC=\"/to_cli\" DST=\"/to_pla\" EE"));
  // The reply swaps the addresses: the requester's SRC becomes DST and the peer's own mailbox
  // becomes SRC.
  EXPECT_EQ(0u, peer.line("TX").find("TX mbox=/to_cli len=45 total=45 cat=17 valid=0 CMD=\"PS\" CMDARG=hex: "
                                     "DST=\"/to_cli\" SRC=\"/to_pla\" RSPARG=hex:00 EE"));

  qvmsg_build(&io, "RS", nullptr, 0, 16);
  ASSERT_GT(qvmsg_send_timedreceive(&io, "/to_cli", QVMBOXtoPLA, nullptr, 0), 0);
  value = nullptr;
  qvmsg_response(&io, &value, &vlen);
  ASSERT_EQ(2, vlen);
  EXPECT_EQ(0, std::memcmp(value, "\x01\x02", 2));

  qvmsg_build(&io, "NA", nullptr, 0, 18);
  ASSERT_GT(qvmsg_send_timedreceive(&io, "/to_cli", QVMBOXtoPLA, nullptr, 0), 0);
  EXPECT_EQ(19, io.buf[3]);
  // With noarg an answer still arrives, so the send succeeds, but it holds no RSPARG element.
  EXPECT_EQ(nullptr, tlv_find(io.buf, TLV_RSPARG));

  qvmsg_build(&io, "DL", nullptr, 0, 16);
  auto start = Clock::now();
  ASSERT_GT(qvmsg_send_timedreceive(&io, "/to_cli", QVMBOXtoPLA, nullptr, 0), 0);
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.2);

  // XX is never answered, so this call can only end by its timeout; a smaller value shortens the
  // test.
  g_timedreceive = 1;
  qvmsg_build(&io, "XX", nullptr, 0, 16);
  EXPECT_EQ(-1, qvmsg_send_timedreceive(&io, "/to_cli", QVMBOXtoPLA, nullptr, 0));
  // The request was received even though no answer came. line() drops the unread lines of the RS,
  // NA and DL exchanges on its way here.
  EXPECT_NE("", peer.line("RX mbox=/to_pla len=40 total=40 cat=16 valid=0 CMD=\"XX\""));

  // SIGTERM is an orderly end for the peer: it exits with 0 and its mailbox can no longer be
  // opened.
  peer.stop();
  EXPECT_EQ(0, peer.wait());
  qvMboxAttr gone;
  EXPECT_EQ(-1, qvMbox_txopen(QVMBOXtoPLA, &gone));
}

TEST_F(MqtoolTest, PeerRepliesToAFixedMailboxAndIgnoresBadMessages) {
  qvMboxAttr net;
  ASSERT_EQ(0, qvMbox_rxopen(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, &net));
  // The bad message and the reply count towards the three as well, so the peer ends by itself
  // after the third message.
  Tool peer({"peer", QVMBOXtoPLA, "--reply-to", QVMBOXtoQVNET, "--count", "3"});
  ASSERT_NE("", peer.line("READY"));
  qvMboxAttr tx;
  ASSERT_EQ(0, qvMbox_txopen(QVMBOXtoPLA, &tx));
  // The header claims 0x05ff = 1535 bytes while only 8 are sent, which makes the message invalid.
  const uint8_t junk[] = {0x05, 0xff, 0, 16, 0, 0, 0, 0xee};
  ASSERT_EQ(0, qvMbox_send(junk, sizeof junk, &tx));
  Bytes reply = kPsRequest;
  reply[3] = 17;  // a reply gets no answer
  ASSERT_EQ(0, qvMbox_send(reply.data(), static_cast<int>(reply.size()), &tx));
  ASSERT_EQ(0, qvMbox_send(kPsRequest.data(), static_cast<int>(kPsRequest.size()), &tx));
  qvMbox_close(&tx);
  EXPECT_EQ(0u, peer.line("RX").find("RX mbox=/to_pla len=8 total=1535 cat=16 valid=-1"));
  EXPECT_EQ(0, peer.wait());
  Bytes got = receiveOne(&net);
  // The 42 bytes of the request plus a 5-byte RSPARG element. Header, CMD and the empty CMDARG
  // fill 4 + 6 + 4 = 14 bytes, so the next element's type byte is at 14 + 3 = 17.
  ASSERT_EQ(47u, got.size());
  EXPECT_EQ(17, got[3]);
  EXPECT_EQ(TLV_DST, got[17]);
  struct mq_attr a;
  mq_getattr(net.mqd, &a);
  // The peer has already exited, so an empty mailbox proves that neither the bad message nor the
  // reply was answered.
  EXPECT_EQ(0, a.mq_curmsgs);
  qvMbox_close(&net);
}

}  // namespace
