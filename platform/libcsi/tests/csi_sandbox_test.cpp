// csi_get and csi_set against a scripted store that owns "/to_qvnet" (a
// thread of this test): the requests that reach it, the answers the calls
// make of its replies, and what happens when it is missing or silent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.emplace_back(buf, buf + n);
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
    qvtest::SendTo(to, Bytes(buf, buf + sntlv_msg_len(buf, sizeof buf)));
  }

  ReplyFn reply_;
  std::mutex lock_;
  std::vector<Bytes> requests_;
  qvtest::MailboxServer server_;  // last: its thread stops before the rest goes
};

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

TEST(CsiLibrary, AnAnswerThatComesTooLateIsNotTakenForTheNextCall) {
  std::atomic<int> calls{0};
  std::atomic<bool> gaveUp{false};
  FakeStore store([&](const Bytes&, const Bytes& arg, Bytes* rsp) {
    if (calls++ == 0) {
      // The first answer goes out only once the caller has given up on it,
      // just as the next request comes.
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
  ASSERT_EQ(0, csi_get(6, 4, &len, &value));
  EXPECT_EQ(6u, value);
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
