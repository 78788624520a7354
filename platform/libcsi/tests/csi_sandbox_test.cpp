// csi_get and csi_set against a scripted store that owns "/to_qvnet" (a
// thread of this test): the requests that reach it, the answers the calls
// make of its replies, and what happens when it is missing or silent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csi.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTlv.h"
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
    if (qvmsg_reply_inplace(buf, sizeof buf, rsp.data(), static_cast<int>(rsp.size())) < 0) {
      return;
    }
    char to[64] = "";
    sntlv_find_str(to, sizeof to, TLV_DST, buf);
    if (!qvtest::SendTo(to, Bytes(buf, buf + sntlv_msg_len(buf, sizeof buf)))) {
      ++undelivered_;
    }
  }

  ReplyFn reply_;
  std::mutex lock_;
  std::vector<Bytes> requests_;
  std::vector<bool> seen_;
  std::atomic<int> undelivered_{0};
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

TEST(CsiLibrary, WithoutTheStoreCallsFailAtOnce) {
  uint32_t len = 0;
  uint8_t buf[4];
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(0, csi_get(3, 4, &len, buf));
  EXPECT_NE(0, csi_set(3, buf, 4));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
}

// The reply mailbox is there for the store's answer and gone after the
// call, whether the call was answered, refused or not answered at all.
TEST(CsiLibrary, ACallLeavesNoReplyMailboxBehind) {
  std::atomic<bool> silent{false};
  FakeStore store([&](const Bytes& cmd, const Bytes& arg, Bytes* rsp) {
    if (silent) {
      return false;
    }
    *rsp = {static_cast<uint8_t>(cmd == Text("ci") && arg == Bytes{3} ? 1 : 0)};
    if (cmd == Text("ci") && arg == Bytes{40}) {
      Append(rsp, Rec(40, {7, 0, 0, 0}));
    }
    return true;
  });
  uint32_t value = 0;
  uint32_t len = 0;
  EXPECT_EQ(0, csi_get(40, 4, &len, &value));
  EXPECT_EQ(7u, value);
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
  EXPECT_EQ(0, csi_set(86, "pixel", 5));
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
  EXPECT_NE(0, csi_get(3, 4, &len, &value));  // refused
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
  silent = true;
  EXPECT_NE(0, csi_get(40, 4, &len, &value));  // no answer in time
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), store.replyMailboxSeen());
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

// A call that gave up removed its reply mailbox; its answer, when it comes
// while the next call waits, lands in the next call's mailbox of the same
// name and is not taken for that call's answer.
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
  EXPECT_FALSE(qvtest::MailboxExists(ReplyName()));
}

// The answer of a call that gave up, coming while no call waits, finds no
// reply mailbox: the store's send fails and the next call is answered.
TEST(CsiLibrary, AnAnswerThatComesTooLateBetweenCallsFindsNoMailbox) {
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
  gaveUp = true;
  ASSERT_TRUE(qvtest::WaitFor([&] { return store.undelivered() == 1; }, std::chrono::milliseconds(30000)));
  ASSERT_EQ(0, csi_get(6, 4, &len, &value));
  EXPECT_EQ(6u, value);
  EXPECT_EQ(1, store.undelivered());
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
  const std::vector<std::string> kept = {
      QVMBOX_CSI_PREFIX + std::to_string(getpid()),  // this live process
      QVMBOX_QVCU_PREFIX + std::to_string(ended),    // another program's form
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
