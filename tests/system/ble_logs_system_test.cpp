// What a phone sends over Bluetooth reaches no log as it came: no password,
// at the default level nor with every dump raised, and no text of the
// phone's (an SSID, its name) that starts a log line of its own or brings
// a raw carriage return or escape with it.
//
// World: the whole system as testbed/sandbox/system-up starts it. The phone
// is the host-stack stand-in's simulated phone on its socket (BTSIM_SOCKET):
// it connects to the camera, writes its requests to the camera-management
// characteristic cut into 20-byte packets, and the Bluetooth daemon joins
// them and hands them to the Bluetooth manager, which carries them to the
// network manager and on to the Wi-Fi manager; the answers come back to the
// phone as notifications. It also writes the legacy access-point service's
// SSID and password, which the Bluetooth daemon hands to the network
// manager.
//
// Each round sends, each with a password of its own: a CONNECT_NEW, and the
// same request sent as CONNECT, START_SCAN and an unknown command; then a
// CONNECT whose SSID holds a line feed, a carriage return and an escape; a
// PAIRING_FINISH with such a phone name; the access point's SSID with such
// characters, and its password. A round runs at the default level, a second
// one after a "DB" to the network manager has raised every daemon's debug
// word (every dump tag, hexfull, the log file on the card). Then every file
// of the logs, the system log and the card is read.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;

constexpr const char* kOutput = "/tmp/system-up.out";
constexpr const char* kCard = "/tmp/fuse_d";
constexpr const char* kLogFile = "/tmp/fuse_d/wifi_log.txt";

std::string env(const char* name, const char* otherwise = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

std::string hex(const std::string& bytes) {
  return qvtest::Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A text no log holds by chance: "Zq" and ten letters and digits.
std::string marker() {
  static std::mt19937 random(std::random_device{}());
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string m = "Zq";
  for (int i = 0; i < 10; ++i) {
    m += kChars[random() % (sizeof kChars - 1)];
  }
  return m;
}

// Protocol-buffer fields: a key (number << 3 | wire type) and a varint, or
// a length and bytes.
std::string pbText(int number, const std::string& value) {
  return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(value.size()) + value;
}
std::string pbNumber(int number, int value) {
  return std::string(1, static_cast<char>(number << 3)) + static_cast<char>(value);
}

// A camera-management message {13-bit length, feature, command, payload}
// as the phone writes it: packets of at most 20 bytes, the first with the
// header, each next one behind a continuation byte that counts from 0.
std::vector<std::string> packets(int feature, int command, const std::string& payload) {
  const size_t length = payload.size() + 2;
  std::string message = std::string(1, static_cast<char>(0x20 | (length >> 8))) + static_cast<char>(length) +
                        static_cast<char>(feature) + static_cast<char>(command) + payload;
  std::vector<std::string> out = {message.substr(0, 20)};
  for (size_t at = 20, counter = 0; at < message.size(); at += 19, ++counter) {
    out.push_back(std::string(1, static_cast<char>(0x80 | (counter % 32))) + message.substr(at, 19));
  }
  return out;
}

// Services of the camera as the daemon registers them, and the attributes
// the phone writes.
constexpr int kCamMgrService = 2;
constexpr int kCamMgrWrite = 2;  // stream 21
constexpr int kCamMgrCcc = 5;    // notifications of stream 23
constexpr int kApService = 3;
constexpr int kApSsid = 2;
constexpr int kApPassword = 4;

// The host-stack stand-in's phone over its socket: each line said is a
// phone action, each line read is a call the daemon made of the stack.
class Phone {
 public:
  ~Phone() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  bool Connect() {
    const std::string path = env("BTSIM_SOCKET", "/tmp/btsim.sock");
    return qvtest::WaitFor(
        [&] {
          fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un sa{};
          sa.sun_family = AF_UNIX;
          std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
          if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            fcntl(fd_, F_SETFL, O_NONBLOCK);
            return true;
          }
          close(fd_);
          fd_ = -1;
          return false;
        },
        30s);
  }
  bool Say(const std::string& line) {
    const std::string l = line + "\n";
    return write(fd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // Waits for a line that starts with `prefix`, read after the last one
  // this took.
  bool Expect(const std::string& prefix, std::chrono::milliseconds timeout = 30s) {
    return qvtest::WaitFor(
        [&] {
          Read();
          for (; taken_ < lines_.size(); ++taken_) {
            if (lines_[taken_].rfind(prefix, 0) == 0) {
              ++taken_;
              return true;
            }
          }
          return false;
        },
        timeout);
  }
  // Lines that start with `prefix` read so far.
  size_t Count(const std::string& prefix) {
    Read();
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Packets the camera notified to the phone that start a message of this
  // feature and command (5-bit or 13-bit length first).
  size_t Notified(int feature, int command) {
    Read();
    char id[5];
    std::snprintf(id, sizeof id, "%02x%02x", feature, command);
    const std::string prefix = "notify " + std::to_string(kCamMgrService) + " " + std::to_string(kConn) + " ";
    size_t n = 0;
    for (const std::string& l : lines_) {
      if (l.rfind(prefix, 0) != 0) {
        continue;
      }
      const size_t sp = l.rfind(' ');
      const std::string h = l.substr(sp + 1);
      const int first = h.size() >= 2 ? std::stoi(h.substr(0, 2), nullptr, 16) : 0x80;
      const size_t at = (first & 0xe0) == 0 ? 2 : (first & 0xe0) == 0x20 ? 4 : std::string::npos;
      n += at != std::string::npos && h.compare(at, 4, id) == 0 ? 1 : 0;
    }
    return n;
  }
  // Writes a value to an attribute and waits for the stack's answer.
  bool Write(int service, int offset, const std::string& value) {
    return Say("write " + std::to_string(kConn) + " " + std::to_string(service) + " " +
               std::to_string(offset) + " " + hex(value)) &&
           Expect("write_rsp ");
  }
  std::string Seen() {
    Read();
    std::string all;
    for (const std::string& l : lines_) {
      all += l + "\n";
    }
    return all;
  }

  static constexpr int kConn = 9;

 private:
  void Read() {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd_, chunk, sizeof chunk)) > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      lines_.push_back(buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
    }
  }

  int fd_ = -1;
  std::string buf_;
  std::vector<std::string> lines_;
  size_t taken_ = 0;
};

// Every mailbox is empty, at two looks a little apart (a message on its
// way from one program to the next may be in neither inbox for a moment).
bool idle() {
  const auto empty = [] {
    bool all = true;
    DIR* dir = opendir("/dev/mqueue");
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      if (entry->d_name[0] != '.') {
        all = all && qvtest::MessagesWaiting(std::string("/") + entry->d_name) <= 0;
      }
    }
    if (dir != nullptr) {
      closedir(dir);
    }
    return all;
  };
  return qvtest::WaitFor(
      [&] {
        if (!empty()) {
          return false;
        }
        std::this_thread::sleep_for(100ms);
        return empty();
      },
      30s);
}

// A dump line under `label` whose first row holds `bytes`, in the system
// log after `mark`.
bool dumped(const std::string& label, const std::string& bytes, size_t mark) {
  const std::string log = qvtest::Syslog();
  const std::string head = label + "00000000  ";
  for (size_t at = log.find(head, mark); at != std::string::npos; at = log.find(head, at + 1)) {
    const size_t end = log.find('\n', at);
    if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(bytes) !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

// The line of `text` that holds `at`, its control characters shown.
std::string lineAround(const std::string& text, size_t at) {
  if (at == std::string::npos) {
    return "";
  }
  const size_t begin = text.rfind('\n', at);
  const size_t end = text.find('\n', at);
  std::string out;
  for (char c : text.substr(begin == std::string::npos ? 0 : begin + 1,
                            end == std::string::npos ? std::string::npos : end - begin - 1)) {
    out += static_cast<unsigned char>(c) < 0x20 ? "^" + std::to_string(static_cast<unsigned char>(c))
                                                : std::string(1, c);
  }
  return out;
}

// A line of a hex dump: an address of 8 hex digits, two blanks, the first
// four bytes.
bool dumpLine(const std::string& line) {
  static const std::regex kDump(" [0-9a-fA-F]{8}  [0-9a-fA-F]{8}");
  return std::regex_search(line, kDump);
}

// Every regular file under a folder.
void filesUnder(const std::string& folder, std::vector<std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      filesUnder(path, out);
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(path);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
}

// What a round sends and what must then be missing from the logs.
struct Round {
  std::vector<std::string> passwords;  // none of it anywhere
  std::vector<std::string> forged;     // no line starts with one of these
};

class BleLogs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    system_ = new qvtest::Process(
        qvtest::Process::Start({env("QV_SOURCE_DIR") + "/testbed/sandbox/system-up"}, kOutput));
  }
  static void TearDownTestSuite() {
    if (system_ != nullptr) {
      system_->Stop();
    }
    delete system_;
    system_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kOutput).find("camera is up") != std::string::npos; }, 180s))
        << qvtest::ReadFile(kOutput);
  }

  // The phone connects, encrypts the link and switches the notifications of
  // the camera-management service on.
  void ConnectPhone() {
    ASSERT_TRUE(phone_.Connect());
    ASSERT_TRUE(phone_.Say("ping") && phone_.Expect("pong"));
    ASSERT_TRUE(phone_.Say("connect " + std::to_string(Phone::kConn) + " c0c1c2c3c4c5 185"));
    ASSERT_TRUE(phone_.Say("encrypt " + std::to_string(Phone::kConn)));
    ASSERT_TRUE(phone_.Write(kCamMgrService, kCamMgrCcc, std::string("\x01\x00", 2))) << phone_.Seen();
  }

  // One request of the phone; waits for the camera's first answer packet.
  void Request(int feature, int command, const std::string& payload) {
    SCOPED_TRACE("feature " + std::to_string(feature) + " command " + std::to_string(command));
    const size_t answers = phone_.Count("notify " + std::to_string(kCamMgrService) + " ");
    for (const std::string& p : packets(feature, command, payload)) {
      ASSERT_TRUE(phone_.Write(kCamMgrService, kCamMgrWrite, p)) << phone_.Seen();
    }
    EXPECT_TRUE(qvtest::WaitFor(
        [&] { return phone_.Count("notify " + std::to_string(kCamMgrService) + " ") > answers; }, 30s))
        << "no answer\n"
        << phone_.Seen();
  }

  // A round of the phone's requests, each with markers of its own.
  Round SendRound() {
    Round r;
    const auto password = [&r] {
      r.passwords.push_back(marker());
      return r.passwords.back();
    };
    // A text of the phone's with a line feed, a carriage return and an
    // escape; what follows the line feed must not start a line.
    const auto forged = [&r](const std::string& head) {
      r.forged.push_back("XL" + marker());
      return head + "\n" + r.forged.back() + "\r\x1b[2J";
    };
    const size_t mark = qvtest::SyslogMark();
    const size_t scans = phone_.Notified(2, 0x0b);
    // CONNECT_NEW {ssid, password}, and the same request under CONNECT,
    // START_SCAN and an id that names no command.
    for (int command : {5, 4, 2, 0x33}) {
      Request(2, command, pbText(1, "Net" + marker().substr(2, 4)) + pbText(2, password()));
    }
    // CONNECT {ssid}.
    Request(2, 4, pbText(1, forged("S")));
    // PAIRING_FINISH {SUCCESS, phoneName}.
    Request(3, 1, pbNumber(1, 0) + pbText(2, forged("P")));
    // The access point's SSID (8 to 32 bytes) and its password.
    EXPECT_TRUE(phone_.Write(kApService, kApSsid, forged("A"))) << phone_.Seen();
    EXPECT_TRUE(phone_.Write(kApService, kApPassword, password())) << phone_.Seen();
    // The round is through: the scan that START_SCAN began has been
    // notified to the phone, the Wi-Fi manager has set the access point's
    // new SSID, and every mailbox is empty.
    EXPECT_TRUE(qvtest::WaitFor([&] { return phone_.Notified(2, 0x0b) > scans; }, 60s))
        << "no scan notification\n"
        << phone_.Seen();
    EXPECT_TRUE(qvtest::WaitFor(
        [&] {
          const std::string log = qvtest::Syslog();
          for (size_t at = log.find(r.forged.back(), mark); at != std::string::npos;
               at = log.find(r.forged.back(), at + 1)) {
            const size_t line = log.rfind('\n', at);
            const size_t wi = log.rfind("WI Set Wifi Interface", at);
            if (wi != std::string::npos && (line == std::string::npos || wi > line)) {
              return true;
            }
          }
          return false;
        },
        60s))
        << "the access point's SSID was not set\n"
        << qvtest::Syslog().substr(mark);
    EXPECT_TRUE(idle());
    return r;
  }

  // Every file of the logs, the system log and the card: no password, no
  // line started by the phone's text, no raw carriage return or escape in a
  // log (the system's own ASSERT lines are red: their two escapes stay).
  void CheckFiles(const std::vector<Round>& rounds) {
    std::vector<std::string> files;
    filesUnder(env("QV_SANDBOX_KEEP_LOG", "/run/qvsandbox"), &files);
    filesUnder(kCard, &files);
    const std::string syslog = env("QV_SYSLOG");
    if (!syslog.empty() && std::find(files.begin(), files.end(), syslog) == files.end()) {
      files.push_back(syslog);
    }
    EXPECT_NE(std::find(files.begin(), files.end(), kLogFile), files.end()) << "no " << kLogFile;
    for (const std::string& path : files) {
      SCOPED_TRACE(path);
      const std::string text = qvtest::ReadFile(path);
      std::string bare = text;  // a dump's hex without the blanks of its groups
      bare.erase(std::remove(bare.begin(), bare.end(), ' '), bare.end());
      for (const Round& r : rounds) {
        for (const std::string& p : r.passwords) {
          // A dump's line holds 16 bytes: 6 of the marker's 12 are always
          // on one line.
          for (size_t i = 0; i + 6 <= p.size(); ++i) {
            const std::string piece = p.substr(i, 6);
            EXPECT_EQ(text.find(piece), std::string::npos)
                << "password " << p << " in: " << lineAround(text, text.find(piece));
            EXPECT_EQ(bare.find(hex(piece)), std::string::npos) << "password " << p << " in hex";
            EXPECT_EQ(bare.find(upper(hex(piece))), std::string::npos) << "password " << p << " in hex";
          }
        }
        // The line feed before it reaches a log as the escape shows it, or
        // as a dump's character column shows any control character; where
        // it came raw, the text started a line of its own (the system log's
        // catcher writes a raw one as a blank).
        for (const std::string& f : r.forged) {
          for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + 1)) {
            const char before = at > 0 ? text[at - 1] : '\n';
            EXPECT_TRUE(before != '\n' && (before != ' ' || dumpLine(lineAround(text, at))))
                << "a line started by the phone's text " << f << ": " << lineAround(text, at);
          }
        }
      }
      const bool log =
          path == syslog || path == kLogFile || (path.size() > 4 && path.substr(path.size() - 4) == ".log");
      if (!log) {
        continue;
      }
      std::string own = text;
      for (const std::string& red : {std::string("\x1b[31mASSERT:"), std::string("\x1b[0m")}) {
        for (size_t at; (at = own.find(red)) != std::string::npos;) {
          own.erase(at, red.size());
        }
      }
      for (char raw : {'\r', '\x1b'}) {
        const size_t at = own.find(raw);
        EXPECT_EQ(at, std::string::npos)
            << "a raw " << (raw == '\r' ? "carriage return" : "escape") << " in: " << lineAround(own, at);
      }
    }
  }

  static qvtest::Process* system_;
  Phone phone_;
};

qvtest::Process* BleLogs::system_ = nullptr;

TEST_F(BleLogs, ThePhonesPasswordsAndTextsAtEveryLevel) {
  ConnectPhone();
  std::vector<Round> rounds;
  rounds.push_back(SendRound());

  // Every daemon's debug word raised: level 127 (the highest that the
  // Wi-Fi manager's signed level byte takes), every topic and dump tag,
  // hexfull, and the log file on the card (standard output stays off).
  const size_t mark = qvtest::SyslogMark();
  const Bytes db = {0x3f, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, qvtest::Message(18, {{'A', qvtest::Text("DB")},
                                                                 {'B', db},
                                                                 {'D', qvtest::Text("/to_t_db")},
                                                                 {'C', qvtest::Text(QVMBOXtoQVNET)}})));
  ASSERT_TRUE(qvtest::WaitForSyslog("-> 0xffffffff", mark, 30s));
  EXPECT_TRUE(idle());
  rounds.push_back(SendRound());

  // The phone's requests were dumped, masked, by the Bluetooth manager, in
  // the system log and in the log file on the card.
  for (const std::string& log : {qvtest::Syslog().substr(mark), qvtest::ReadFile(kLogFile)}) {
    EXPECT_NE(log.find("        >BT 00000000  "), std::string::npos);
    EXPECT_NE(log.find("        <BT 00000000  "), std::string::npos);
    EXPECT_NE(log.find("2a2a2a2a 2a2a2a2a"), std::string::npos);
  }
  // The Wi-Fi manager's scan notification is dumped as it was sent, its
  // "NS" shown: by the Wi-Fi manager and on its arrival at the network
  // manager.
  for (const char* label : {"        <WI ", "     GN<    "}) {
    EXPECT_TRUE(qvtest::WaitFor([&] { return dumped(label, "00000241 504e0000 03424e53", mark); }, 30s))
        << label << "\n"
        << qvtest::Syslog().substr(mark);
  }
  CheckFiles(rounds);
}

}  // namespace
