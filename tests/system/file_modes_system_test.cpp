// The modes of the files the running camera writes. World: the whole system
// as testbed/sandbox/system-up boots it (every program built so far) in the
// sandbox, with every debug line also appended to the card's log file. The
// checks walk the flash folders, the card and /tmp once the system has run:
// no file is writable by others, and the files that hold secrets are read
// only by their owner.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;

// Level 0xff, lines appended to the card's log file and dumps of messages.
constexpr uint32_t kDebugEverything = 0x20000000u | 0x100u | 0xffu;
constexpr const char* kOutput = "/tmp/system-up.out";
constexpr const char* kCardLog = "/tmp/fuse_d/wifi_log.txt";

// Files that hold a passphrase, a key or a bond: owner only.
const char* const kSecretFiles[] = {
    "/tmp/fuse_b/conf.json",         // the access point's passphrase, saved networks
    "/tmp/fuse_b/fernwick.json",     // Bluetooth bonds and their keys
    "/tmp/qcom_cfg.ini",             // the access point's passphrase for the driver
    "/tmp/wpa_supplicant_sta.conf",  // the station network's passphrase
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// Every regular file under `dir`, without the trees of the checkout and the
// build (they may live under /tmp) and without the system-up output.
void collect(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    if (startsWith(path, env("QV_BUILD_DIR")) || startsWith(path, env("QV_SOURCE_DIR")) || path == kOutput) {
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      collect(path, files);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(path);
    }
  }
  closedir(d);
}

unsigned modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

// The umask of each running daemon, from its status in /proc: (name, mask).
std::vector<std::pair<std::string, std::string>> daemonUmasks() {
  static const std::string kDaemons[] = {"qvNet",      "qvAth",     "fernwick",  "qvBtMan",     "qvControlD",
                                         "qvPlatform", "yvoDaemon", "qvBleSdkD", "qvHTTPServer"};
  std::vector<std::pair<std::string, std::string>> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) {
    return out;
  }
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') {
      continue;
    }
    const std::string status = "\n" + qvtest::ReadFile(std::string("/proc/") + e->d_name + "/status");
    auto field = [&](const std::string& key) {
      size_t at = status.find("\n" + key + ":");
      if (at == std::string::npos) {
        return std::string();
      }
      size_t from = status.find_first_not_of(" \t", at + key.size() + 2);
      return from == std::string::npos ? std::string() : status.substr(from, status.find('\n', from) - from);
    };
    const std::string name = field("Name");
    for (const std::string& daemon : kDaemons) {
      if (name == daemon) {
        out.emplace_back(name, field("Umask"));
      }
    }
  }
  closedir(d);
  return out;
}

TEST(FileModes, FilesTheRunningSystemWrites) {
  // The platform starts the daemons with init's umask.
  const mode_t mask = umask(022);
  qvtest::Process system =
      qvtest::Process::Start({env("QV_SOURCE_DIR") + "/testbed/sandbox/system-up"}, kOutput);
  umask(mask);
  ASSERT_TRUE(qvtest::WaitFor(
      [] { return qvtest::ReadFile(kOutput).find("camera is up") != std::string::npos; }, 120s))
      << qvtest::ReadFile(kOutput);

  // Each daemon creates its files without write access for others, whatever
  // its start-up does.
  const auto masks = daemonUmasks();
  EXPECT_GE(masks.size(), 3u);
  for (const auto& m : masks) {
    EXPECT_EQ("0022", m.second) << m.first;
  }

  // The network manager takes the new debug words ("DB" in the daemons'
  // category), logs the change
  // under them and publishes them to the daemons that follow the debug
  // level: from then on their lines go to the card's log file too.
  const Bytes words = {static_cast<uint8_t>(kDebugEverything >> 24),
                       static_cast<uint8_t>(kDebugEverything >> 16),
                       static_cast<uint8_t>(kDebugEverything >> 8),
                       static_cast<uint8_t>(kDebugEverything),
                       0xff,
                       0xff,
                       0xff,
                       0xff};
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, qvtest::Message(18, {{0x41, qvtest::Text("DB")},
                                                                 {0x42, words},
                                                                 {0x44, qvtest::Text("/to_modes")},
                                                                 {0x43, qvtest::Text(QVMBOXtoQVNET)}})));
  ASSERT_TRUE(qvtest::WaitFor([] { return modeOf(kCardLog) != 0; }, 30s));

  EXPECT_EQ(0644u, modeOf(kCardLog));
  for (const char* secret : kSecretFiles) {
    unsigned mode = modeOf(secret);
    if (mode != 0) {
      EXPECT_EQ(0600u, mode) << secret;
    }
  }
  std::vector<std::string> files;
  collect("/tmp", &files);
  EXPECT_FALSE(files.empty());
  for (const std::string& path : files) {
    EXPECT_EQ(0u, modeOf(path) & 022u) << path << " is writable by others: " << std::oct << modeOf(path);
  }
  system.Stop();
}

}  // namespace
