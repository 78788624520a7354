// csi_get and csi_set against a scripted store that owns "/to_qvnet" (a
// thread of this test): the requests that reach it, the answers the calls
// make of its replies, and what happens when it is missing or silent.
#include <dirent.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "csi.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"
#include "qvUtil.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using qvtest::Bytes;
using qvtest::Text;

void Append(Bytes* to, const Bytes& from) {
  to->reserve(to->size() + from.size());
  for (uint8_t b : from) {
    to->push_back(b);
  }
}

// Answers each request with the bytes `reply` returns (none: silence),
// appended as TLV_RSPARG by the reply rule of the network manager.
class FakeStore {
 public:
  using ReplyFn = std::function<bool(const Bytes& cmd, const Bytes& arg, Bytes* rsp)>;

  explicit FakeStore(ReplyFn reply)
      : reply_(std::move(reply)),
        server_(QVMBOXtoQVNET, QVMSG_MAX_COUNT_LG, [this](const Bytes& m) { Handle(m); }) {
    EXPECT_TRUE(server_.ok());
  }
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  // Per request: whether its reply mailbox existed when it came.
  std::vector<bool> replyMailboxSeen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  // Answers whose reply mailbox no longer existed.
  int undelivered() const { return undelivered_.load(); }
  // Answers put into their reply mailbox.
  int delivered() const { return delivered_.load(); }

  // Answers `request` (one of requests()) with `rsp`, as Handle does.
  void Answer(const Bytes& request, const Bytes& rsp) {
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, request.data(), request.size());
    Send(buf, rsp);
  }

 private:
  static Bytes Value(const uint8_t* msg, int type) {
    const uint8_t* e = tlv_find(msg, type);
    return e != nullptr ? Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e)) : Bytes();
  }
  void Handle(const Bytes& received) {
    // A buffer of full size, for the reply made in place.
    int n = static_cast<int>(received.size());
    if (n <= 0) {
      return;
    }
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, received.data(), received.size());
    if (sntlv_validate(buf, n) != 0) {
      return;
    }
    char from[64] = "";
    sntlv_find_str(from, sizeof from, TLV_SRC, buf);
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.emplace_back(buf, buf + n);
      seen_.push_back(qvtest::MailboxExists(from));
    }
    Bytes rsp;
    if (!reply_(Value(buf, TLV_CMD), Value(buf, TLV_CMDARG), &rsp)) {
      return;
    }
    Send(buf, rsp);
  }
  void Send(uint8_t* buf, const Bytes& rsp) {
    if (qvmsg_reply_inplace(buf, QVMSG_MAX, rsp.data(), static_cast<int>(rsp.size())) < 0) {
      return;
    }
    char to[64] = "";
    sntlv_find_str(to, sizeof to, TLV_DST, buf);
    if (qvtest::SendTo(to, Bytes(buf, buf + sntlv_msg_len(buf, QVMSG_MAX)))) {
      ++delivered_;
    } else {
      ++undelivered_;
    }
  }

  ReplyFn reply_;
  std::mutex lock_;
  std::vector<Bytes> requests_;
  std::vector<bool> seen_;
  std::atomic<int> undelivered_{0};
  std::atomic<int> delivered_{0};
  qvtest::MailboxServer server_;  // last: its thread stops before the rest goes
};

// The reply mailbox of this process's calls.
std::string ReplyName() {
  return QVMBOX_CSI_PREFIX + std::to_string(getpid());
}

Bytes Rec(uint8_t key, const Bytes& value) {
  Bytes r = {key, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8), 0, 0};
  Append(&r, value);
  return r;
}

// The answer to a "ci" of a numeric key whose value is the key itself.
Bytes KeyItself(uint8_t key) {
  Bytes rsp = {0};
  Append(&rsp, Rec(key, {key, 0, 0, 0}));
  return rsp;
}

// The queue behind a mailbox's name (its inode in the mailbox file system),
// 0 without one: the same number means the same queue.
ino_t Queue(const std::string& name) {
  struct stat st;
  return stat(("/dev/mqueue" + name).c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string ReplyNameOf(pid_t pid) {
  return QVMBOX_CSI_PREFIX + std::to_string(pid);
}

// Runs `body` in a child process that then exits (through exit, as a
// program that ends), or is killed (SIGKILL) when `killed`. Returns the
// child's pid; `status` gets what waitpid reported.
pid_t InChild(const std::function<int()>& body, bool killed, int* status) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int rc = body();
    if (killed) {
      kill(getpid(), SIGKILL);
    }
    exit(rc);
  }
  *status = -1;
  EXPECT_EQ(pid, waitpid(pid, status, 0));
  return pid;
}

// A read of key 40 that must come back with 40.
int ReadKey40() {
  uint32_t value = 0;
  uint32_t len = 0;
  return csi_get(40, 4, &len, &value) == 0 && value == 40 ? 0 : 1;
}

TEST(CsiLibrary, WithoutTheStoreCallsFailAtOnce) {
  uint32_t len = 0;
  uint8_t buf[4];
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(0, csi_get(3, 4, &len, buf));
  EXPECT_NE(0, csi_set(3, buf, 4));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
}

// A process makes its reply mailbox at its first call to the store and
// keeps that queue for its life, whether its calls are answered, refused or
// not answered at all. A process that exits removes it; one that is killed
// leaves it until the next program's first call removes it.
TEST(CsiLibrary, AProcessKeepsOneReplyMailboxAndNoneOutlivesIt) {
  std::atomic<bool> silent{false};
  FakeStore store([&](const Bytes& cmd, const Bytes& arg, Bytes* rsp) {
    if (silent) {
      return false;
    }
    *rsp = {static_cast<uint8_t>(cmd == Text("ci") && arg == Bytes{3} ? 1 : 0)};
    if (cmd == Text("ci") && arg == Bytes{40}) {
      *rsp = KeyItself(40);
    }
    return true;
  });
  ASSERT_EQ(0, ReadKey40());
  const ino_t queue = Queue(ReplyName());
  ASSERT_NE(0u, queue);

  uint32_t value = 0;
  uint32_t len = 0;
  const struct {
    const char* what;
    bool silent;
    std::function<int()> call;
    bool ok;
  } cases[] = {
      {"answered read", false, ReadKey40, true},
      {"stored write", false, [] { return csi_set(86, "pixel", 5); }, true},
      {"refused read", false, [&] { return csi_get(3, 4, &len, &value); }, false},
      {"unanswered read", true, ReadKey40, false},
      {"answered read after it", false, ReadKey40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    silent = c.silent;
    EXPECT_EQ(c.ok, c.call() == 0);
    EXPECT_EQ(queue, Queue(ReplyName()));
  }
  EXPECT_EQ(std::vector<bool>(6, true), store.replyMailboxSeen());

  int status = -1;
  const pid_t exited = InChild(ReadKey40, false, &status);
  EXPECT_EQ(0, status);
  EXPECT_FALSE(qvtest::MailboxExists(ReplyNameOf(exited))) << "a process that exits removes its mailbox";
  const pid_t killed = InChild(ReadKey40, true, &status);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(qvtest::MailboxExists(ReplyNameOf(killed)));
  silent = false;
  InChild(ReadKey40, false, &status);
  EXPECT_EQ(0, status);
  EXPECT_FALSE(qvtest::MailboxExists(ReplyNameOf(killed))) << "the next program's first call removes it";
  EXPECT_EQ(queue, Queue(ReplyName()));
}

TEST(CsiLibrary, GetAndSetTravelAsCiAndCI) {
  FakeStore store([](const Bytes& cmd, const Bytes& arg, Bytes* rsp) {
    if (cmd == Text("ci") && arg == Bytes{19}) {
      *rsp = {0};
      Bytes r = Rec(19, Text(std::string("QV-ONE") + '\0'));
      Append(rsp, r);
    } else if (cmd == Text("ci") && arg == Bytes{92}) {
      *rsp = {0, 92, 1, 0, 0, 0, 0xff};
    } else if (cmd == Text("CI")) {
      *rsp = {static_cast<uint8_t>(arg.size() > 0 && arg[0] == 2 ? 1 : 0)};
    } else {
      *rsp = {1};
    }
    return true;
  });
  char name[1400] = {};
  uint32_t len = 0;
  ASSERT_EQ(0, csi_get(19, sizeof name, &len, name));
  EXPECT_EQ(6u, len);
  EXPECT_STREQ("QV-ONE", name);

  uint32_t source = 0;
  ASSERT_EQ(0, csi_get(92, 4, &len, &source));
  EXPECT_EQ(4u, len);
  EXPECT_EQ(0xffu, source);

  EXPECT_EQ(0, csi_set(86, "pixel", 5));
  EXPECT_NE(0, csi_set(2, "001122334455", 12));  // the store refuses read-only keys
  EXPECT_NE(0, csi_get(3, 4, &len, &source));

  std::vector<Bytes> seen = store.requests();
  ASSERT_EQ(5u, seen.size());
  const uint8_t* set = seen[2].data();
  const uint8_t* arg = tlv_find(set, TLV_CMDARG);
  ASSERT_NE(nullptr, arg);
  EXPECT_EQ(Rec(86, Text("pixel")), Bytes(tlv_elem_value(arg), tlv_elem_value(arg) + tlv_elem_len(arg)));
  EXPECT_EQ(18, set[3]);
  char src[64] = "";
  sntlv_find_str(src, sizeof src, TLV_SRC, set);
  EXPECT_EQ("/to_csi" + std::to_string(getpid()), src);
}

// The answer of a call that gave up, when it comes while the next call
// waits, lands in the mailbox the calls share and is not taken for the next
// call's answer.
TEST(CsiLibrary, AnAnswerThatComesTooLateIsNotTakenForTheNextCall) {
  std::atomic<int> calls{0};
  std::atomic<bool> gaveUp{false};
  FakeStore store([&](const Bytes&, const Bytes& arg, Bytes* rsp) {
    if (calls++ == 0) {
      // The first answer goes out only once the caller has given up on it
      // and the next call's mailbox is there.
      EXPECT_TRUE(qvtest::WaitFor([&] { return gaveUp.load() && qvtest::MailboxExists(ReplyName()); },
                                  std::chrono::milliseconds(30000)));
    }
    *rsp = {0};
    Bytes r = Rec(arg[0], {arg[0]});
    Append(rsp, r);
    return true;
  });
  uint32_t value = 0;
  uint32_t len = 0;
  EXPECT_NE(0, csi_get(5, 4, &len, &value));
  gaveUp = true;
  ASSERT_EQ(0, csi_get(6, 4, &len, &value));
  EXPECT_EQ(6u, value);
  EXPECT_EQ(0, store.undelivered());
  EXPECT_TRUE(qvtest::MailboxExists(ReplyName()));
}

// The answer of a call that gave up, coming while no call waits, waits in
// the mailbox; the next call drops it and takes its own answer.
TEST(CsiLibrary, AnAnswerThatComesTooLateBetweenCallsIsDroppedByTheNextCall) {
  std::atomic<int> calls{0};
  std::atomic<bool> gaveUp{false};
  FakeStore store([&](const Bytes&, const Bytes& arg, Bytes* rsp) {
    if (calls++ == 0) {
      EXPECT_TRUE(qvtest::WaitFor([&] { return gaveUp.load(); }, std::chrono::milliseconds(30000)));
    }
    *rsp = {0};
    Bytes r = Rec(arg[0], {arg[0]});
    Append(rsp, r);
    return true;
  });
  uint32_t value = 0;
  uint32_t len = 0;
  EXPECT_NE(0, csi_get(5, 4, &len, &value));
  const int before = store.delivered();
  gaveUp = true;
  ASSERT_TRUE(
      qvtest::WaitFor([&] { return store.delivered() == before + 1; }, std::chrono::milliseconds(30000)));
  ASSERT_EQ(0, csi_get(6, 4, &len, &value));
  EXPECT_EQ(6u, value);
  EXPECT_EQ(0, store.undelivered());
}

// A process's first call removes the reply mailboxes that callers which
// ended during a call left, and only those: a live process keeps its name,
// and names of other forms stay.
TEST(CsiLibrary, TheFirstCallOfAProcessRemovesWhatEndedCallersLeft) {
  const pid_t ended = fork();
  if (ended == 0) {
    _exit(0);
  }
  ASSERT_EQ(ended, waitpid(ended, nullptr, 0));
  const std::string gone = QVMBOX_CSI_PREFIX + std::to_string(ended);
  ASSERT_GT(getppid(), 0);
  const std::vector<std::string> kept = {
      QVMBOX_CSI_PREFIX + std::to_string(getppid()),  // a live process (this one keeps its own)
      QVMBOX_QVCU_PREFIX + std::to_string(ended),     // another program's form
      std::string(QVMBOX_CSI_PREFIX) + "0" + std::to_string(ended),
  };
  qvtest::Mailbox left(gone, 2);
  ASSERT_TRUE(left.ok());
  std::vector<std::unique_ptr<qvtest::Mailbox>> others;
  for (const std::string& name : kept) {
    others.push_back(std::make_unique<qvtest::Mailbox>(name, 2));
    ASSERT_TRUE(others.back()->ok()) << name;
  }
  // A new process makes one call (without a store it fails at once).
  const pid_t caller = fork();
  if (caller == 0) {
    uint32_t len = 0;
    uint8_t buf[4];
    csi_get(3, 4, &len, buf);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(caller, waitpid(caller, &status, 0));
  EXPECT_EQ(0, status);
  EXPECT_FALSE(qvtest::MailboxExists(gone));
  for (const std::string& name : kept) {
    EXPECT_TRUE(qvtest::MailboxExists(name)) << name;
  }
}

// A child after fork calls through a mailbox of its own pid, made for it,
// and removes it when it exits; its parent's stays as it was.
TEST(CsiLibrary, AChildAfterForkCallsThroughItsOwnMailbox) {
  FakeStore store([](const Bytes&, const Bytes& arg, Bytes* rsp) {
    *rsp = KeyItself(arg[0]);
    return true;
  });
  ASSERT_EQ(0, ReadKey40());
  const ino_t queue = Queue(ReplyName());
  int status = -1;
  const pid_t child = InChild(ReadKey40, false, &status);
  EXPECT_EQ(0, status);
  std::vector<Bytes> seen = store.requests();
  ASSERT_EQ(2u, seen.size());
  char src[64] = "";
  sntlv_find_str(src, sizeof src, TLV_SRC, seen[1].data());
  EXPECT_EQ(ReplyNameOf(child), src);
  EXPECT_FALSE(qvtest::MailboxExists(ReplyNameOf(child)));
  EXPECT_EQ(queue, Queue(ReplyName()));
  EXPECT_EQ(0, ReadKey40());
}

// Fork handlers of the launcher in the next case: after the fork the
// launcher stays, before its exit, until a byte comes on g_hold; the child
// sends its pid on g_told.
int g_hold = -1;
int g_told = -1;

void HoldLauncher() {
  char byte;
  while (read(g_hold, &byte, 1) < 0 && errno == EINTR) {
  }
}

void TellChild() {
  const pid_t self = getpid();
  if (write(g_told, &self, sizeof self) != static_cast<ssize_t>(sizeof self)) {
    _exit(5);
  }
}

bool Readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Process `pid` sleeps in a poll: the detached child waits for its
// launcher's end.
bool SleepsInPoll(pid_t pid) {
  std::istringstream in(qvtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
  long call = -1;
  if (!(in >> call)) {
    return false;
  }
#ifdef SYS_poll
  if (call == SYS_poll) {
    return true;
  }
#endif
  return call == SYS_ppoll;
}

// A program that calls before it detaches (the offload supervisor reads its
// log selection first) has a launcher that ends through _exit right after
// the fork and so leaves its reply mailbox. The detached child's first call
// removes it however late the launcher's end comes; here the launcher is
// held after the fork until the child has made that call or waits for the
// end. Nothing else sweeps after it, as after the last daemon a test starts.
TEST(CsiLibrary, ADetachedDaemonsFirstCallRemovesWhatItsLauncherLeft) {
  FakeStore store([](const Bytes&, const Bytes& arg, Bytes* rsp) {
    *rsp = KeyItself(arg[0]);
    return true;
  });
  int hold[2];
  int told[2];
  int report[2];
  ASSERT_EQ(0, pipe(hold));
  ASSERT_EQ(0, pipe(told));
  ASSERT_EQ(0, pipe(report));
  std::fflush(nullptr);
  const pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    close(hold[1]);
    close(told[0]);
    close(report[0]);
    g_hold = hold[0];
    g_told = told[1];
    const pid_t self = getpid();
    if (ReadKey40() != 0 || !qvtest::MailboxExists(ReplyName()) ||
        pthread_atfork(nullptr, HoldLauncher, TellChild) != 0 || daemon_init() != 0) {
      _exit(2);
    }
    // The detached child: its first call, then whether the launcher's
    // mailbox is still there ('y'), gone ('n'), or the call failed ('f').
    const char verdict = ReadKey40() != 0 ? 'f' : qvtest::MailboxExists(ReplyNameOf(self)) ? 'y' : 'n';
    exit(write(report[1], &verdict, 1) == 1 ? 0 : 3);
  }
  close(hold[0]);
  close(told[1]);
  close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof child), read(told[0], &child, sizeof child));
  close(told[0]);
  qvtest::WaitFor([&] { return Readable(report[0]) || SleepsInPoll(child); },
                  std::chrono::milliseconds(30000));
  ASSERT_EQ(1, write(hold[1], "x", 1));
  close(hold[1]);
  int status = -1;
  ASSERT_EQ(launcher, waitpid(launcher, &status, 0));
  EXPECT_EQ(0, status);
  // The child's verdict, then the end of its output: it has exited.
  char verdict = 0;
  EXPECT_EQ(1, read(report[0], &verdict, 1));
  char more;
  EXPECT_EQ(0, read(report[0], &more, 1));
  close(report[0]);
  EXPECT_EQ('n', verdict) << "y: the launcher's reply mailbox outlived it";
  EXPECT_FALSE(qvtest::MailboxExists(ReplyNameOf(launcher)));
  EXPECT_FALSE(qvtest::MailboxExists(ReplyNameOf(child)));
}

// Threads joined when the case ends, however it ends.
struct Joined {
  ~Joined() { join(); }
  void join() {
    for (std::thread& t : threads) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  std::vector<std::thread> threads;
};

// Calls of several threads wait at the same time, each for its own answer,
// in whatever order the answers come: the call reading the mailbox hands on
// an answer for another, and the reading passes to a call still waiting
// when the reader's own answer came.
TEST(CsiLibrary, CallsOfSeveralThreadsWaitTogetherForTheirOwnAnswers) {
  FakeStore store([](const Bytes&, const Bytes&, Bytes*) { return false; });
  const struct {
    const char* what;
    bool firstAnsweredFirst;
  } cases[] = {{"first call answered first", true}, {"second call answered first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = store.requests().size();
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    auto get = [](uint32_t key, std::atomic<int>* result) {
      uint32_t value = 0;
      uint32_t len = 0;
      int rc = csi_get(key, 4, &len, &value);
      *result = rc == 0 && value == key ? 0 : 1;
    };
    Joined calls;
    calls.threads.emplace_back(get, 50, &first);
    ASSERT_TRUE(qvtest::WaitFor([&] { return store.requests().size() == before + 1; },
                                std::chrono::milliseconds(30000)));
    calls.threads.emplace_back(get, 51, &second);
    ASSERT_TRUE(qvtest::WaitFor([&] { return store.requests().size() == before + 2; },
                                std::chrono::milliseconds(30000)));
    const std::vector<Bytes> seen = store.requests();
    std::atomic<int>* order[] = {&first, &second};
    const uint8_t keys[] = {50, 51};
    for (int i : c.firstAnsweredFirst ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
      store.Answer(seen[before + i], KeyItself(keys[i]));
      EXPECT_TRUE(qvtest::WaitFor([&] { return *order[i] >= 0; }, std::chrono::milliseconds(30000)));
    }
    calls.join();
    EXPECT_EQ(0, first.load());
    EXPECT_EQ(0, second.load());
  }
}

// A live process whose mailbox name another program removed (one that took
// it for an ended process) gets no answer to the call under way, and makes
// its mailbox again for the next call.
TEST(CsiLibrary, AReplyMailboxRemovedUnderALiveProcessIsMadeAgain) {
  FakeStore store([](const Bytes&, const Bytes& arg, Bytes* rsp) {
    *rsp = KeyItself(arg[0]);
    return true;
  });
  ASSERT_EQ(0, ReadKey40());
  ASSERT_EQ(0, mq_unlink(ReplyName().c_str()));
  EXPECT_NE(0, ReadKey40());
  ASSERT_TRUE(qvtest::WaitFor([&] { return store.undelivered() == 1; }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(0, ReadKey40());
  EXPECT_TRUE(qvtest::MailboxExists(ReplyName()));
}

TEST(CsiLibrary, ThreadsShareTheLibrary) {
  FakeStore store([](const Bytes&, const Bytes& arg, Bytes* rsp) {
    *rsp = {0};
    Bytes r = Rec(arg[0], {arg[0], 0, 0, 0});
    Append(rsp, r);
    return true;
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 40; ++i) {
        // Numeric keys 40 to 49, each thread starting elsewhere.
        uint32_t key = static_cast<uint32_t>(40 + (t + i) % 10);
        uint32_t value = 0;
        uint32_t len = 0;
        if (csi_get(key, 4, &len, &value) != 0 || value != key || len != 4) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
