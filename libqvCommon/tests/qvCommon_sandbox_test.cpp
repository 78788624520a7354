// The library against real mailboxes, a second process, the syslog catcher
// and the fixed paths under /tmp/fuse_d. Runs inside the sandbox: mailboxes,
// /tmp and /dev/log are private to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"
#include "qvUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string syslogText() {
  const char* path = std::getenv("QV_SYSLOG");
  return path ? readFile(path) : "";
}

// Waits until the syslog catcher has written a line holding `text`.
bool waitSyslog(const std::string& text, int ms = 5000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (syslogText().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool mailboxExists(const char* name) {
  mqd_t q = mq_open(name, O_RDONLY);
  if (q == static_cast<mqd_t>(-1)) {
    return false;
  }
  mq_close(q);
  return true;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    savedLevel_ = g_debug_level;
    savedTimed_ = g_timedreceive;
  }
  void TearDown() override {
    g_debug_level = savedLevel_;
    g_timedreceive = savedTimed_;
    for (const char* name :
         {"/to_t1", QVMBOXtoPLA, QVMBOXtoQVNET, "/to_full", "/to_srv", "/to_cli", "/to_nobody"}) {
      mq_unlink(name);
    }
  }
  uint32_t savedLevel_ = 0;
  uint32_t savedTimed_ = 0;
};

using MailboxTest = SandboxTest;

TEST_F(MailboxTest, ExistingMailboxKeepsItsDepth) {
  qvMboxAttr rx;
  mode_t mask = umask(0);  // as after daemon_init
  ASSERT_EQ(0, qvMbox_rxopen("/to_t1", 3, &rx));
  umask(mask);
  EXPECT_EQ(3, rx.attr.mq_maxmsg);
  EXPECT_EQ(QVMSG_MAX, rx.attr.mq_msgsize);
  qvMboxAttr again;
  ASSERT_EQ(0, qvMbox_rxopen("/to_t1", 5, &again));
  EXPECT_EQ(3, again.attr.mq_maxmsg);
  qvMbox_close(&again);

  struct stat st;
  ASSERT_EQ(0, stat("/dev/mqueue/to_t1", &st));
  EXPECT_EQ(0664u, st.st_mode & 0777);

  // The writer's handle says 40; the full test uses the queue's 3.
  qvMboxAttr tx;
  ASSERT_EQ(0, qvMbox_txopen("/to_t1", &tx));
  EXPECT_EQ(40, tx.attr.mq_maxmsg);
  const uint8_t byte = 1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, qvMbox_send(&byte, 1, &tx));
  }
  EXPECT_EQ(-1, qvMbox_send(&byte, 1, &tx));
  EXPECT_EQ(3, tx.attr.mq_maxmsg);
  qvMbox_close(&tx);
  qvMbox_close(&rx);
}

TEST_F(MailboxTest, FullMailboxDropsAtOnceAndRecovers) {
  g_debug_level = 0x285420;
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_rxopen("/to_full", QVMSG_MAX_COUNT_SM, &rx));
  qvMboxAttr tx;
  ASSERT_EQ(0, qvMbox_txopen("/to_full", &tx));
  const uint8_t msgs[3] = {1, 2, 3};
  EXPECT_EQ(0, qvMbox_send(&msgs[0], 1, &tx));
  EXPECT_EQ(0, qvMbox_send(&msgs[1], 1, &tx));
  auto start = Clock::now();
  EXPECT_EQ(-1, qvMbox_send(&msgs[2], 1, &tx));
  EXPECT_LT(secondsSince(start), 0.5);
  EXPECT_TRUE(waitSyslog("Mailbox Full: mbox=\"/to_full\" >= 2 messages"));

  uint8_t buf[QVMSG_MAX];
  EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  EXPECT_EQ(1, buf[0]);
  EXPECT_EQ(0, qvMbox_send(&msgs[2], 1, &tx));
  EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  EXPECT_EQ(2, buf[0]);
  EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  EXPECT_EQ(3, buf[0]);
  qvMbox_close(&tx);
  qvMbox_close(&rx);
}

// Delivery: a missing mailbox is told apart; a full one is waited on until
// its reader takes a message, and the message goes in behind the others.
TEST_F(MailboxTest, DeliverWaitsForRoomInAFullMailbox) {
  const uint8_t msgs[3] = {1, 2, 3};
  EXPECT_EQ(QVMBOX_NO_MAILBOX, qvMbox_deliver("/to_nobody", &msgs[0], 1, 0));
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_rxopen("/to_full", QVMSG_MAX_COUNT_SM, &rx));
  EXPECT_EQ(0, qvMbox_deliver("/to_full", &msgs[0], 1, 0));
  EXPECT_EQ(0, qvMbox_deliver("/to_full", &msgs[1], 1, 0));
  EXPECT_EQ(-1, qvMbox_deliver("/to_full", &msgs[2], 1, 0));
  // The reader takes one message once the sender waits in the send.
  const pid_t sender = static_cast<pid_t>(syscall(SYS_gettid));
  std::thread reader([&] {
    const std::string calls = "/proc/self/task/" + std::to_string(sender) + "/syscall";
    long call = -1;
    for (int i = 0; i < 10000 && call != SYS_mq_timedsend; ++i) {
      std::ifstream in(calls);
      if (!(in >> call)) {
        call = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(SYS_mq_timedsend, call);
    uint8_t buf[QVMSG_MAX];
    EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  });
  EXPECT_EQ(0, qvMbox_deliver("/to_full", &msgs[2], 1, QVMBOX_PEER_WAIT_MS));
  reader.join();
  uint8_t buf[QVMSG_MAX];
  EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  EXPECT_EQ(2, buf[0]);
  EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  EXPECT_EQ(3, buf[0]);
  qvMbox_close(&rx);
}

TEST_F(MailboxTest, FullMailboxOpenedNonBlockingAlsoDrops) {
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_open_ext("/to_t1", O_RDWR | O_CREAT | O_NONBLOCK, 2, QVMSG_MAX, &rx));
  const uint8_t byte = 9;
  EXPECT_EQ(0, qvMbox_send(&byte, 1, &rx));
  EXPECT_EQ(0, qvMbox_send(&byte, 1, &rx));
  EXPECT_EQ(-1, qvMbox_send(&byte, 1, &rx));
  qvMbox_close(&rx);
}

// Writers that passed the full test together must not block in the send
// when the last free place is taken: the reader drains the mailbox for a
// while, so writers keep racing for freed places, then stops for good.
// Each writer reports how many of its sends went in; every one of them is
// received, and the rest were dropped, not waited for. The reader stops at
// its 5,000th message or when the writers have all ended, whichever comes
// first (on a busy machine the writers may make all their tries before the
// reader has had 5,000 turns); in both cases the writers ended by
// themselves, having tried far more than the reader took.
TEST_F(MailboxTest, ConcurrentWritersNeverBlockOnAFullMailbox) {
  constexpr int kWriters = 6;
  constexpr int kTries = 20000;
  constexpr int kReads = 5000;
  g_debug_level = 0;
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_rxopen("/to_full", 2, &rx));
  int sentPipe[2];
  ASSERT_EQ(0, pipe2(sentPipe, O_CLOEXEC));
  std::vector<pid_t> writers;
  std::vector<pollfd> fds;  // the mailbox, then one pidfd per writer
  fds.push_back({rx.mqd, POLLIN, 0});
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      qvMboxAttr tx;
      if (qvMbox_txopen("/to_full", &tx) != 0) {
        _exit(2);
      }
      const uint8_t byte = static_cast<uint8_t>(w);
      int32_t sent = 0;
      for (int i = 0; i < kTries; ++i) {
        if (qvMbox_send(&byte, 1, &tx) == 0) {
          ++sent;
        }
      }
      _exit(write(sentPipe[1], &sent, sizeof sent) == sizeof sent ? 0 : 3);
    }
    writers.push_back(pid);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    fds.push_back({pidfd, POLLIN, 0});
  }
  close(sentPipe[1]);

  // A writer's end: reaped, and left out of the next polls.
  int running = kWriters;
  auto reapEnded = [&] {
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & POLLIN) != 0) {
        int status = -1;
        ASSERT_EQ(writers[i - 1], waitpid(writers[i - 1], &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close(fds[i].fd);
        fds[i].fd = -1;
        --running;
      }
    }
  };
  uint8_t buf[QVMSG_MAX];
  long received = 0;
  while (received < kReads && running > 0) {
    ASSERT_GT(poll(fds.data(), fds.size(), -1), 0) << std::strerror(errno);
    if ((fds[0].revents & POLLIN) != 0) {
      EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
      ++received;
    }
    reapEnded();
  }
  // The reader has stopped for good: writers still running end by
  // themselves, or one blocked on the full mailbox.
  fds[0].fd = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (running > 0 && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) > 0) {
      reapEnded();
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].fd >= 0) {
      ADD_FAILURE() << "a writer blocked on the full mailbox";
      kill(writers[i - 1], SIGKILL);
      waitpid(writers[i - 1], nullptr, 0);
      close(fds[i].fd);
    }
  }

  // What the writers put in is what the reader took and what still waits.
  long sent = 0;
  int32_t one = 0;
  while (read(sentPipe[0], &one, sizeof one) == sizeof one) {
    sent += one;
  }
  close(sentPipe[0]);
  struct mq_attr a;
  mq_getattr(rx.mqd, &a);
  EXPECT_EQ(received + a.mq_curmsgs, sent);
  EXPECT_LT(sent, kWriters * kTries);
  qvMbox_close(&rx);
}

TEST_F(MailboxTest, WriterNeverCreates) {
  g_debug_level = 0x285420;
  qvMboxAttr tx;
  EXPECT_EQ(-1, qvMbox_txopen("/to_nobody", &tx));
  EXPECT_EQ(static_cast<mqd_t>(-1), tx.mqd);
  EXPECT_FALSE(mailboxExists("/to_nobody"));
  EXPECT_TRUE(waitSyslog("target Mbox=\"/to_nobody\" errno=\"No such file or directory\""));
  const uint8_t byte = 0;
  EXPECT_EQ(-1, qvMbox_send(&byte, 1, &tx));  // a failed open is no crash either
  EXPECT_EQ(0, qvMbox_unlink("/to_nobody"));
}

TEST_F(MailboxTest, TimedReceiveTimesOut) {
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_rxopen("/to_t1", 2, &rx));
  g_timedreceive = 1;
  uint8_t buf[QVMSG_MAX];
  auto start = Clock::now();
  EXPECT_EQ(-1, snqvMbox_timedreceive(buf, sizeof buf, &rx));
  double waited = secondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);
  // A buffer smaller than the message size is another failure.
  EXPECT_EQ(-2, snqvMbox_timedreceive(buf, 100, &rx));
  qvMbox_close(&rx);
}

TEST_F(MailboxTest, CreateWithOwnMessageSize) {
  EXPECT_EQ(0, qvMbox_create_ext("/to_t1", 100, 88));
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_rxopen("/to_t1", 2, &rx));
  EXPECT_EQ(100, rx.attr.mq_maxmsg);
  EXPECT_EQ(88, rx.attr.mq_msgsize);
  qvMbox_close(&rx);
  EXPECT_EQ(0, qvMbox_create("/to_t1", 5));  // exists: no error
}

void onSignal(int) {}

// A signal while waiting is not a broken descriptor.
TEST_F(MailboxTest, BlockingReceiveSurvivesASignal) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;  // no SA_RESTART: the receive sees EINTR
  struct sigaction old;
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
  qvMboxAttr rx;
  ASSERT_EQ(0, qvMbox_rxopen("/to_t1", 2, &rx));
  pthread_t self = pthread_self();
  pid_t tid = gettid();
  std::thread helper([self, tid] {
    // Wait until the main thread sleeps in the receive, then interrupt it.
    std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      std::string s = readFile(stat);
      size_t paren = s.rfind(')');
      if (paren != std::string::npos && s.size() > paren + 2 && s[paren + 2] == 'S') {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pthread_kill(self, SIGUSR1);
    qvMboxAttr tx;
    if (qvMbox_txopen("/to_t1", &tx) == 0) {
      const uint8_t byte = 42;
      qvMbox_send(&byte, 1, &tx);
      qvMbox_close(&tx);
    }
  });
  uint8_t buf[QVMSG_MAX];
  EXPECT_EQ(1, snqvMbox_receive(buf, sizeof buf, &rx));
  EXPECT_EQ(42, buf[0]);
  helper.join();
  qvMbox_close(&rx);
  sigaction(SIGUSR1, &old, nullptr);
}

const Bytes kPsRequest = {
    0x00, 0x2a, 0x00, 0x10, 0x00, 0x00, 0x02, 0x41, 'P', 'S', 0x00, 0x00, 0x00, 0x42,
    0x00, 0x00, 0x09, 0x44, '/',  't',  'o',  '_',  'q', 'v', 'n',  'e',  't',  0x00,
    0x00, 0x07, 0x43, '/',  't',  'o',  '_',  'p',  'l', 'a', 0x00, 0x00, 0x00, 0xee,
};

Bytes receiveOne(qvMboxAttr* rx) {
  uint8_t buf[QVMSG_MAX];
  int len = snqvMbox_timedreceive(buf, sizeof buf, rx);
  return len < 0 ? Bytes() : Bytes(buf, buf + len);
}

// A request that gets no reply: -1 once the wait (1 s here) has run out,
// nothing left in the buffer and the reply mailbox removed.
void expectNoReply(qvmsg_iobuf* io, const char* to, int tag) {
  g_timedreceive = 1;
  auto start = Clock::now();
  EXPECT_EQ(-1, qvmsg_send_timedreceive(io, "/to_cli", to, nullptr, tag));
  EXPECT_GE(secondsSince(start), 0.9);
  EXPECT_EQ(0u, io->len);
  EXPECT_FALSE(mailboxExists("/to_cli"));
}

using MsgTest = SandboxTest;

TEST_F(MsgTest, SendBuildsTheRequestAndHandsItToTheMailbox) {
  qvMboxAttr pla, net;
  ASSERT_EQ(0, qvMbox_rxopen(QVMBOXtoPLA, QVMSG_MAX_COUNT_MD, &pla));
  ASSERT_EQ(0, qvMbox_rxopen(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, &net));
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "PS", nullptr, 0, 16);
  EXPECT_EQ(0, qvmsg_send(&io, QVMBOXtoQVNET, QVMBOXtoPLA, nullptr, 14));
  EXPECT_EQ(42u, io.len);
  EXPECT_EQ(kPsRequest, receiveOne(&pla));

  qvmsg_build(&io, "PS", nullptr, 0, 16);
  EXPECT_EQ(0, qvmsg_send(&io, QVMBOXtoQVNET, QVMBOXtoPLA, QVMBOXtoQVNET, 14));
  EXPECT_EQ(kPsRequest, receiveOne(&net));
  EXPECT_EQ(0, pla.attr.mq_curmsgs);
  qvMbox_close(&pla);
  qvMbox_close(&net);
}

TEST_F(MsgTest, SendReportsMissingAndFullMailboxes) {
  g_debug_level = 0x285420;
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "PS", nullptr, 0, 16);
  EXPECT_EQ(-1, qvmsg_send(&io, QVMBOXtoQVNET, "/to_nobody", nullptr, 14));
  EXPECT_TRUE(waitSyslog("ASSERT:"));
  EXPECT_TRUE(waitSyslog(":qvMbox_txopen(via, &txq) == 0"));

  qvMboxAttr full;
  ASSERT_EQ(0, qvMbox_rxopen("/to_full", 2, &full));
  for (int i = 0; i < 2; ++i) {
    qvmsg_build(&io, "PS", nullptr, 0, 16);
    EXPECT_EQ(0, qvmsg_send(&io, QVMBOXtoQVNET, "/to_full", nullptr, 14));
  }
  qvmsg_build(&io, "PS", nullptr, 0, 16);
  EXPECT_EQ(-1, qvmsg_send(&io, QVMBOXtoQVNET, "/to_full", nullptr, 14));

  // A request the full mailbox dropped gets no reply: the wait runs out.
  qvmsg_build(&io, "PS", nullptr, 0, 16);
  expectNoReply(&io, "/to_full", 14);
  struct mq_attr a;
  mq_getattr(full.mqd, &a);
  EXPECT_EQ(2, a.mq_curmsgs);
  qvMbox_close(&full);
}

TEST_F(MsgTest, MessageTooLargeForItsBufferIsNotSent) {
  g_debug_level = 0x285420;
  qvMboxAttr pla;
  ASSERT_EQ(0, qvMbox_rxopen(QVMBOXtoPLA, 10, &pla));
  // Room for the end marker but not for the addresses.
  Bytes arg(1480, 0x11);
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "XX", arg.data(), static_cast<int>(arg.size()), 16);
  EXPECT_EQ(-1, qvmsg_send(&io, QVMBOXtoQVNET, QVMBOXtoPLA, nullptr, 0));
  EXPECT_TRUE(waitSyslog(":0 == tlv_validate(iobuf->buf)"));

  qvmsg_build(&io, "XX", arg.data(), static_cast<int>(arg.size()), 16);
  EXPECT_EQ(-2, qvmsg_send_timedreceive(&io, "/to_cli", QVMBOXtoPLA, nullptr, 0));
  EXPECT_EQ(0u, io.len);
  EXPECT_FALSE(mailboxExists("/to_cli"));
  struct mq_attr a;
  mq_getattr(pla.mqd, &a);
  EXPECT_EQ(0, a.mq_curmsgs);
  qvMbox_close(&pla);
}

// A second process that owns "/to_srv" and treats each request by `behave`.
class Server {
 public:
  using Behaviour = std::function<int(uint8_t* buf, int len)>;  // reply length, or -1 for none
  Server(int requests, Behaviour behave) {
    qvMboxAttr rx;
    if (qvMbox_rxopen("/to_srv", QVMSG_MAX_COUNT_MD, &rx) != 0) {
      ADD_FAILURE() << "cannot create /to_srv";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      for (int i = 0; i < requests; ++i) {
        uint8_t buf[QVMSG_MAX];
        int len = snqvMbox_receive(buf, sizeof buf, &rx);
        char src[64];
        if (sntlv_find_str(src, sizeof src, TLV_SRC, buf) <= 0) {
          _exit(2);
        }
        int n = behave(buf, len);
        if (n >= 0) {
          qvMboxAttr tx;
          if (qvMbox_txopen(src, &tx) != 0 || qvMbox_send(buf, n, &tx) != 0) {
            _exit(3);
          }
          qvMbox_close(&tx);
        }
      }
      _exit(0);
    }
    qvMbox_close(&rx);
  }
  // Exit status of the server.
  int wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) {
      pid_ = -1;
      return WEXITSTATUS(status);
    }
    return -1;
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

int answerOk(uint8_t* buf, int /*len*/) {
  const uint8_t rsp[3] = {0, 'o', 'k'};
  return qvmsg_reply_inplace(buf, QVMSG_MAX, rsp, 3);
}

using RequestTest = SandboxTest;

TEST_F(RequestTest, ReplyComesBackAndTheReplyMailboxGoes) {
  Server server(1, answerOk);
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "XY", "ab", 2, 18);
  int len = qvmsg_send_timedreceive(&io, "/to_cli", "/to_srv", nullptr, 0);
  ASSERT_EQ(4 + 6 + 6 + 11 + 11 + 7 + 4, len);
  EXPECT_EQ(static_cast<uint32_t>(len), io.len);
  EXPECT_EQ(19, io.buf[3]);
  const uint8_t* value = nullptr;
  uint16_t vlen = 0;
  qvmsg_response(&io, &value, &vlen);
  ASSERT_EQ(3, vlen);
  EXPECT_EQ(0, std::memcmp(value, "\0ok", 3));
  char dst[16];
  EXPECT_EQ(7, sntlv_find_str(dst, sizeof dst, TLV_DST, io.buf));
  EXPECT_STREQ("/to_cli", dst);
  EXPECT_FALSE(mailboxExists("/to_cli"));
  EXPECT_EQ(0, server.wait());
}

TEST_F(RequestTest, LateReplyOfAnEarlierRequestIsDiscarded) {
  qvMbox_create("/to_cli", 2);
  qvMboxAttr stale;
  ASSERT_EQ(0, qvMbox_txopen("/to_cli", &stale));
  const uint8_t junk[] = {0xde, 0xad};
  ASSERT_EQ(0, qvMbox_send(junk, 2, &stale));
  qvMbox_close(&stale);
  Server server(1, answerOk);
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "XY", nullptr, 0, 18);
  EXPECT_GT(qvmsg_send_timedreceive(&io, "/to_cli", "/to_srv", nullptr, 0), 0);
  EXPECT_EQ(19, io.buf[3]);
  EXPECT_EQ(0, server.wait());
}

TEST_F(RequestTest, NoReplyTimesOut) {
  Server server(1, [](uint8_t*, int) { return -1; });
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "XY", nullptr, 0, 18);
  expectNoReply(&io, "/to_srv", 0);
  EXPECT_EQ(0, server.wait());
}

TEST_F(RequestTest, MalformedReplyIsDropped) {
  Server server(1, [](uint8_t* buf, int) {
    buf[0] = 0x05;  // claims 1500+ bytes
    buf[1] = 0xff;
    return 42;
  });
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "PS", nullptr, 0, 16);
  EXPECT_EQ(-2, qvmsg_send_timedreceive(&io, "/to_cli", "/to_srv", nullptr, 0));
  EXPECT_EQ(0u, io.len);
  EXPECT_EQ(0, server.wait());
}

TEST_F(RequestTest, UnsendableRequestFailsAtOnce) {
  // A request that waited for its answer anyway would take the 10 s of the
  // receive: the limit below is half of that, far beyond what a loaded
  // machine adds to a send that fails. (A full mailbox is no such case: it
  // takes the request and drops it, and the wait runs out.)
  g_timedreceive = 10;
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "PS", nullptr, 0, 16);
  auto start = Clock::now();
  EXPECT_EQ(-2, qvmsg_send_timedreceive(&io, "/to_cli", "/to_nobody", nullptr, 0));
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_FALSE(mailboxExists("/to_cli"));
}

using LogSinkTest = SandboxTest;

TEST_F(LogSinkTest, SyslogCatcherSeesDebugAndSeverityLines) {
  g_debug_level = 0x285420;
  QV_DMSG(36, "sandbox detail line\n");
  QV_DMSG(32, "sandbox trace line %d\n", 32);
  EXPECT_TRUE(waitSyslog("] sandbox trace line 32"));
  EXPECT_EQ(std::string::npos, syslogText().find("sandbox detail line"));
  qvUtilKlogMsgLevel(UTIL_LOG_ERROR, 99, "klog.cpp", "severity %s", "line");
  EXPECT_TRUE(waitSyslog("UTIL_LOG_ERROR:severity line @klog.cpp:99"));
  EXPECT_FALSE(QV_CHECK(1 == 0));
  EXPECT_TRUE(waitSyslog("ASSERT:"));
  EXPECT_TRUE(waitSyslog(":1 == 0"));
}

TEST_F(LogSinkTest, LogFileBitAppendsWhenTheCardIsThere) {
  ASSERT_EQ(0, system("mkdir -p /tmp/fuse_d && rm -f /tmp/fuse_d/wifi_log.txt"));
  g_debug_level = 0x285420 | QV_DBG_LOGFILE;
  mode_t mask = umask(0);  // the mode does not depend on the umask
  QV_DMSG_TAG(32, "INIT", "first file line\n");
  umask(mask);
  QV_DMSG_TAG(32, "INIT", "second file line\n");
  struct stat file;
  ASSERT_EQ(0, stat(QV_LOG_FILE, &file));
  EXPECT_EQ(0644u, file.st_mode & 0777);
  std::string text = readFile(QV_LOG_FILE);
  size_t first = text.find(" INIT       :first file line\n");
  ASSERT_NE(std::string::npos, first) << text;
  EXPECT_EQ(14u, first);  // "Jul05 17:34:22" before it
  EXPECT_NE(std::string::npos, text.find(" INIT       :second file line\n"));

  // Without the card's folder the lines still reach the system log.
  ASSERT_EQ(0, rename("/tmp/fuse_d", "/tmp/fuse_d.away"));
  QV_DMSG_TAG(32, "INIT", "no card line\n");
  EXPECT_TRUE(waitSyslog("INIT       :no card line"));
  struct stat st;
  EXPECT_NE(0, stat("/tmp/fuse_d", &st));
  ASSERT_EQ(0, rename("/tmp/fuse_d.away", "/tmp/fuse_d"));
}

// The descriptors of this process connected to the system log's socket.
int systemLogConnections() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sun_family == AF_UNIX &&
        std::strcmp(peer.sun_path, "/dev/log") == 0) {
      ++count;
    }
  }
  return count;
}

// Debug lines keep one connection to the system log instead of connecting
// for each line, and none is lost when the log's socket is replaced (a
// restarted log daemon): the next line finds the new socket.
TEST_F(LogSinkTest, DebugLinesKeepOneConnectionAndFollowANewLogSocket) {
  g_debug_level = 0x285420;
  for (int i = 0; i < 20; ++i) {
    QV_DMSG_TAG(32, "INIT", "kept connection line %d\n", i);
  }
  EXPECT_TRUE(waitSyslog("INIT       :kept connection line 19"));
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(std::string::npos, syslogText().find("kept connection line " + std::to_string(i) + "\n")) << i;
  }
  EXPECT_EQ(1, systemLogConnections());

  // A log daemon that goes and comes back: its socket is replaced, and the
  // next line reaches the new one. The catcher is kept aside meanwhile.
  ASSERT_EQ(0, rename("/dev/log", "/dev/log.catcher"));
  closelog();  // the line below connects to the first daemon's socket
  std::string got[2];
  for (int daemon = 0; daemon < 2; ++daemon) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strcpy(at.sun_path, "/dev/log");
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at));
    QV_DMSG_TAG(32, "INIT", "line to daemon %d\n", daemon);
    pollfd p{fd, POLLIN, 0};
    char text[512] = {};
    if (poll(&p, 1, 5000) == 1 && recv(fd, text, sizeof text - 1, 0) > 0) {
      got[daemon] = text;
    }
    close(fd);
    unlink("/dev/log");
  }
  ASSERT_EQ(0, rename("/dev/log.catcher", "/dev/log"));
  EXPECT_NE(std::string::npos, got[0].find("INIT       :line to daemon 0")) << got[0];
  EXPECT_NE(std::string::npos, got[1].find("INIT       :line to daemon 1")) << got[1];
  QV_DMSG_TAG(32, "INIT", "line to the catcher again\n");
  EXPECT_TRUE(waitSyslog("INIT       :line to the catcher again"));
  EXPECT_EQ(1, systemLogConnections());
}

TEST_F(SandboxTest, CardIdOnTheCard) {
  ASSERT_EQ(0, system("mkdir -p /tmp/fuse_d && rm -rf /tmp/fuse_d/MISC"));
  mode_t old = umask(QV_DAEMON_UMASK);  // as after daemon_init
  char first[QV_CARD_ID_LEN];
  char second[QV_CARD_ID_LEN];
  ASSERT_EQ(0, getCardIDStr(first));
  umask(old);
  struct stat st;
  ASSERT_EQ(0, stat("/tmp/fuse_d/MISC", &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);
  ASSERT_EQ(0, stat("/tmp/fuse_d/MISC/card", &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_EQ(first, readFile("/tmp/fuse_d/MISC/card"));
  ASSERT_EQ(0, getCardIDStr(second));
  EXPECT_STREQ(first, second);
  ASSERT_EQ(0, unlink("/tmp/fuse_d/MISC/card"));
  ASSERT_EQ(0, getCardIDStr(second));
  EXPECT_EQ(second, readFile("/tmp/fuse_d/MISC/card"));
}

TEST_F(SandboxTest, DaemonInitUnderInitReturnsAtOnce) {
  if (getppid() != 1) {
    GTEST_SKIP() << "the test is not a child of the sandbox's process 1";
  }
  ASSERT_EQ(0, chdir("/tmp"));
  mode_t mask = umask(027);
  pid_t before = getpid();
  EXPECT_EQ(0, daemon_init());
  EXPECT_EQ(before, getpid());
  char cwd[64];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  EXPECT_STREQ("/tmp", cwd);
  // The daemon's umask is set all the same.
  EXPECT_EQ(022u, umask(mask));
}

}  // namespace
