// The test's side of the daemon's sandbox tests: the simulated phone and
// accessories on the host-stack stand-in's socket, and the mailboxes the
// test reads in the places of the Bluetooth manager and the BLE command
// daemon.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace fwktest {

using qvtest::Bytes;
using namespace std::chrono_literals;

constexpr const char* kSock = "/tmp/btsim.sock";

// The factory data the daemon reads its Bluetooth address and camera model
// from.
inline void WriteFactoryData(const std::string& bluemac = "D8961A123456") {
  mkdir("/tmp/fuse_b", 0755);
  qvtest::WriteFile("/tmp/fuse_b/mfg.json",
                    R"({"manufacture_data":{"bluemac":")" + bluemac + R"(","cammodel":"0x1a"}})");
}

class Phone {
 public:
  bool Connect() {
    return qvtest::WaitFor([this] {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", kSock);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return true;
      close(fd_);
      fd_ = -1;
      return false;
    });
  }
  // Connected and served: lines recorded from now on reach the test.
  bool ConnectServed() { return Connect() && Handled(); }
  // The stand-in handles lines in order and runs the daemon's callbacks on
  // its own thread: once its "pong" is back, every line said before has
  // reached the daemon.
  bool Handled() {
    Say("ping");
    return Expect("pong");
  }
  ~Phone() {
    if (fd_ >= 0)
      close(fd_);
  }
  void Say(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(static_cast<ssize_t>(l.size()), write(fd_, l.data(), l.size()));
  }
  // Waits for a line of the stand-in that starts with prefix.
  bool Expect(const std::string& prefix, std::string* got = nullptr) {
    return qvtest::WaitFor([&] {
      char chunk[512];
      fcntl(fd_, F_SETFL, O_NONBLOCK);
      ssize_t n;
      while ((n = read(fd_, chunk, sizeof chunk)) > 0)
        buf_.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        seen += line + "\n";
        if (line.rfind(prefix, 0) == 0) {
          if (got)
            *got = line;
          return true;
        }
      }
      return false;
    });
  }

 private:
  int fd_ = -1;
  std::string buf_;

 public:
  std::string seen;  // every line read, for failure messages
};

// Reads records of the BLE command daemon's inbox.
inline Bytes ReadRecord(mqd_t q, std::chrono::milliseconds timeout = 3000ms) {
  Bytes out;
  qvtest::WaitFor(
      [&] {
        uint8_t rec[88];
        ssize_t n = mq_receive(q, reinterpret_cast<char*>(rec), sizeof rec, nullptr);
        if (n <= 0)
          return false;
        out.assign(rec, rec + n);
        return true;
      },
      timeout);
  return out;
}

inline Bytes Cmdarg(const Bytes& msg) {
  return qvtest::ElementOf(msg, 'B');
}

// The next message of the mailbox whose command is code (and whose
// argument starts with first, when given).
inline Bytes ReceiveCmd(qvtest::Mailbox& box, const std::string& code, int first = -1) {
  // Notices of the daemon (link, pairing and count changes) may come before
  // the reply in any number; only a quiet mailbox ends the wait.
  for (int i = 0; i < 100; ++i) {
    Bytes m = box.Receive(3000ms);
    if (m.empty())
      break;
    Bytes arg = Cmdarg(m);
    if (qvtest::ElementOf(m, 'A') == qvtest::Text(code) && (first < 0 || (!arg.empty() && arg[0] == first)))
      return m;
  }
  return {};
}

// A command from the network manager through the Bluetooth manager.
inline bool Command(const std::string& code, const Bytes& arg) {
  return qvtest::SendTo(QVMBOXtoFWK, qvtest::Message(14, {{'A', qvtest::Text(code)},
                                                          {'B', arg},
                                                          {'D', qvtest::Text(QVMBOXtoQVNET)},
                                                          {'C', qvtest::Text(QVMBOXtoFWK)}}));
}

// A CSI value of the network manager ("CN"): key, length, value.
inline bool Csi(uint8_t key, const Bytes& value) {
  Bytes rec = {key, static_cast<uint8_t>(value.size()), 0, 0, 0};
  rec.insert(rec.end(), value.begin(), value.end());
  return Command("CN", rec);
}

// The answer data (TLV_RSPARG) of the next reply to code.
inline Bytes Answer(qvtest::Mailbox& box, const std::string& code) {
  return qvtest::ElementOf(ReceiveCmd(box, code), 'E');
}

// The daemon's bond store as text, in lower case (addresses are written in
// upper case); empty while there is none.
inline std::string BondStore() {
  std::string s = qvtest::ReadFile("/tmp/fuse_b/fernwick.json");
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The phone 112233445566 pairs with the camera as peripheral: "BP" gives
// the passkey, the phone connects as link 7 and pairs with it, its bond
// reaches the store, and it leaves.
inline void PairPhone(Phone& phone, qvtest::Mailbox& to_ble) {
  ASSERT_TRUE(Command("BP", {}));
  Bytes keys = Answer(to_ble, "BP");
  ASSERT_EQ(9u, keys.size());
  uint32_t passkey;
  std::memcpy(&passkey, &keys[1], 4);
  phone.Say("connect 7 112233445566 23");
  phone.Say("pair 7 112233445566 " + std::to_string(passkey));
  ASSERT_TRUE(phone.Expect("pairing 112233445566 0")) << phone.seen;
  ASSERT_TRUE(qvtest::WaitFor([&] { return BondStore().find("112233445566") != std::string::npos; }));
  phone.Say("disconnect 7 112233445566");
}

}  // namespace fwktest
