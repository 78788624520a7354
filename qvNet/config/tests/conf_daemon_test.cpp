// The configuration files through the real daemon. World: qvNet on a camera
// provisioned with the factory identity (data/factory), an empty /tmp/fuse_a
// and /tmp/fuse_b otherwise; a mailbox of this test in the platform daemon's
// place ("/to_pla", which receives the factory-reset notice "FB") and one for
// answers. The files are checked by an independent checker in python3.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "csiTestMsg.h"
#include "daemonWorld.h"
#include "jsonFile.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"

namespace {

using csitest::Bytes;
using csitest::Complete;
using csitest::Record;
using world::Mailbox;
using world::SendTo;
using ByteVec = std::vector<uint8_t>;
using namespace std::chrono_literals;

const char* const kMain = "/tmp/fuse_b/conf.json";
const char* const kBackup = "/tmp/fuse_b/conf.json.bak";
const char* const kSafety = "/tmp/fuse_a/conf.json.bak";
constexpr uint8_t kCameraName = 22;  // CSI_CAMERA_NAME, persistent
// CSI_ORVANTA_OAUTH2_CLIENT_ID: critical, and unlike the AP SSID not
// rewritten from the configuration at every start.
constexpr uint8_t kCriticalKey = 28;

// Recomputes the checksum of a file from its bytes: the region runs from the
// first comma behind the header to the footer; words are added little-endian
// and the sum rotated left by one; a tail of 1 to 3 bytes is added. The file
// is good when the sum plus the stored value is 0 and the whole text is JSON.
const char* const kChecker = R"PY(
import json, re, sys
ok = True
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    head = data.find(b'{\t"QVHeader":{"ckver":"4.0"}')
    foot = data.find(b'\t"QVFooter":{"cksum":"0x', head)
    start = data.find(b',', head)
    m = re.match(rb'\t"QVFooter":\{"cksum":"0x([0-9a-f]{8})"\}\n\}\n$', data[foot:])
    if head != 0 or foot < 0 or start < 0 or start > foot or not m:
        print('layout', path); ok = False; continue
    region = data[start:foot]
    c = 0
    for i in range(len(region) // 4):
        c = (c + int.from_bytes(region[4 * i:4 * i + 4], 'little')) & 0xffffffff
        c = ((c << 1) | (c >> 31)) & 0xffffffff
    tail = len(region) % 4
    if tail:
        c = (c + int.from_bytes(region[len(region) - tail:], 'little')) & 0xffffffff
    if (c + int(m.group(1), 16)) & 0xffffffff != 0:
        print('checksum', path); ok = False; continue
    json.loads(data)
    print('ok', path)
sys.exit(0 if ok else 1)
)PY";

bool PythonChecks(const std::vector<std::string>& paths, std::string* out) {
  std::vector<std::string> argv = {"python3", "-c", kChecker};
  argv.insert(argv.end(), paths.begin(), paths.end());
  int status = -1;
  *out = qvtest::Run(argv, &status);
  return status == 0;
}

bool Exists(const char* path) {
  return access(path, F_OK) == 0;
}

// Breaks the checksum of a copy that still passes it: one blank more in
// its body leaves the JSON valid.
void Corrupt(const char* path) {
  json_file f = {0, nullptr, {path, path, path}};
  bool good = _json_open(&f, path) == 0;
  json_free_root(&f);
  if (!good) {
    return;
  }
  std::string text = qvtest::ReadFile(path);
  size_t at = text.find(",\n");
  ASSERT_NE(std::string::npos, at) << path;
  text.insert(at + 1, " ");
  qvtest::WriteFile(path, text);
}

ByteVec Request(const std::string& cmd, const ByteVec& arg) {
  return Complete(18, {{TLV_CMD, Bytes(cmd)},
                       {TLV_CMDARG, arg},
                       {TLV_SRC, Bytes("/to_t_conf")},
                       {TLV_DST, Bytes(QVMBOXtoQVNET)}});
}

// The value of a key as the daemon answers "ci".
std::string Get(Mailbox& box, uint8_t key) {
  EXPECT_TRUE(SendTo(QVMBOXtoQVNET, Request("ci", {key})));
  ByteVec rsp = csitest::ElementValue(box.Receive(), TLV_RSPARG);
  if (rsp.size() < 6) {
    return "<no answer>";
  }
  std::string value(rsp.begin() + 6, rsp.end());
  return value.empty() || value.back() != '\0' ? value : value.substr(0, value.size() - 1);
}

void Set(Mailbox& box, uint8_t key, const std::string& text) {
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request("CI", Record(key, Bytes(text)))));
  ASSERT_EQ(ByteVec{0}, csitest::ElementValue(box.Receive(), TLV_RSPARG));
}

// The daemon saves one copy per pass of its loop; each answered request is
// one pass (ticks come only every second).
void Pump(Mailbox& box, int passes) {
  for (int i = 0; i < passes; ++i) {
    Get(box, kCameraName);
  }
}

// True once the copy on disk holds the text.
bool OnDisk(const char* path, const std::string& text) {
  return qvtest::WaitFor([&] { return qvtest::ReadFile(path).find(text) != std::string::npos; });
}

class ConfDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::Run({"/bin/sh", "-c", "rm -rf /tmp/fuse_a/* /tmp/fuse_b/* /tmp/qv_dynamic.json"});
    world::Provision();
  }
};

TEST_F(ConfDaemon, FreshCameraWritesThreeCopiesThatPassAnIndependentCheck) {
  Mailbox pla(QVMBOXtoPLA);
  Mailbox box("/to_t_conf");
  qvtest::Process daemon = world::StartQvNet();
  EXPECT_EQ(Complete(16, {{TLV_CMD, Bytes("FB")},
                          {TLV_CMDARG, {}},
                          {TLV_SRC, Bytes("/to_qvnet")},
                          {TLV_DST, Bytes("/to_pla")}}),
            pla.Receive());
  Pump(box, 3);
  ASSERT_TRUE(qvtest::WaitFor([] { return Exists(kMain) && Exists(kBackup) && Exists(kSafety); }));
  std::string out;
  EXPECT_TRUE(PythonChecks({kMain, kBackup, kSafety}, &out)) << out;
  for (const char* path : {kMain, kBackup, kSafety}) {
    struct stat st;
    ASSERT_EQ(0, stat(path, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << path;
  }
  EXPECT_NE(std::string::npos, qvtest::ReadFile(kMain).find("\"ssidprimary\":\t\"QV92653589\""));
  daemon.Stop();
}

TEST_F(ConfDaemon, CorruptCopiesFallBackToTheNextAndFinallyToDefaults) {
  Mailbox box("/to_t_conf");
  {
    qvtest::Process daemon = world::StartQvNet();
    Set(box, kCriticalKey, "SSID-SAFE");  // critical: reaches all three copies
    Pump(box, 3);
    ASSERT_TRUE(OnDisk(kSafety, "SSID-SAFE"));
    Set(box, kCameraName, "name-1");  // persistent: main and backup only
    Pump(box, 2);
    ASSERT_TRUE(OnDisk(kMain, "name-1"));
    ASSERT_TRUE(OnDisk(kBackup, "name-1"));
    daemon.Stop();
  }
  struct Step {
    const char* name;
    std::vector<const char*> corrupt;
    const char* camera_name;
    const char* ssid;
    const char* line;
  } steps[] = {
      {"main corrupt",
       {kMain},
       "name-1",
       "SSID-SAFE",
       "ERROR - Invalid \"/tmp/fuse_b/conf.json\" file (reading backup)"},
      {"backup corrupt too",
       {kMain, kBackup},
       nullptr,  // what the safety copy held at its last critical save
       "SSID-SAFE",
       "ERROR - Invalid \"/tmp/fuse_b/conf.json.bak\" file (reading safety)"},
      {"all three corrupt",
       {kMain, kBackup, kSafety},
       "",
       "",
       "ERROR - Invalid \"/tmp/fuse_a/conf.json.bak\" file\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (const char* path : s.corrupt) {
      Corrupt(path);
    }
    // Start-up itself may save a critical key (the analytics counters), which
    // carries the persistent keys of that moment into the safety copy.
    bool inSafety = qvtest::ReadFile(kSafety).find("name-1") != std::string::npos;
    std::string name = s.camera_name != nullptr ? s.camera_name : inSafety ? "name-1" : "";
    size_t mark = qvtest::SyslogMark();
    qvtest::Process daemon = world::StartQvNet();
    EXPECT_EQ(name, Get(box, kCameraName));
    EXPECT_EQ(s.ssid, Get(box, kCriticalKey));
    EXPECT_TRUE(qvtest::WaitForSyslog(s.line, mark));
    Pump(box, 3);
    daemon.Stop();
  }
  // The rebuilt defaults were written to all three paths again.
  std::string out;
  EXPECT_TRUE(PythonChecks({kMain, kBackup, kSafety}, &out)) << out;
}

TEST_F(ConfDaemon, KillingTheDaemonMidBurstNeverLeavesABadCopy) {
  {
    // All three copies exist before the first kill.
    Mailbox box("/to_t_conf");
    qvtest::Process daemon = world::StartQvNet();
    Pump(box, 3);
    ASSERT_TRUE(qvtest::WaitFor([] { return Exists(kMain) && Exists(kBackup) && Exists(kSafety); }));
    daemon.Stop();
  }
  std::mt19937 random(20240613);
  uint32_t level = g_debug_level;
  g_debug_level = 0;  // the reader's CKSUM lines of this test
  auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  int uncut = 0;
  int bad = 0;
  // Rounds while the budget lasts, well inside the test's time limit however
  // loaded the machine. Each round's kill lands in the middle of a save, so
  // the floor is a few rounds: a copy written in place fails the first.
  constexpr int kMinRounds = 10;
  constexpr int kMaxRounds = 300;
  constexpr auto kBudget = 10s;
  for (; rounds < kMaxRounds && (rounds < kMinRounds || std::chrono::steady_clock::now() - start < kBudget);
       ++rounds) {
    // The daemon dies halfway through one of its first writes to a copy.
    const std::string cutAt = std::to_string(1 + random() % 20);
    setenv("LD_PRELOAD", CUT_WRITE_PATH, 1);
    setenv("QV_CUT_WRITE_AT", cutAt.c_str(), 1);
    qvtest::Process daemon = qvtest::Process::StartDaemon({QVNET_PATH});
    unsetenv("LD_PRELOAD");
    unsetenv("QV_CUT_WRITE_AT");
    // A burst of changes, each saved on its own pass of the loop: more
    // writes than the cut needs.
    for (int i = 0; i < 30; ++i) {
      uint8_t key = i % 3 == 0 ? kCriticalKey : kCameraName;
      std::string value =
          "v" + std::to_string(rounds) + "-" + std::to_string(i) + std::string(random() % 200, 'x');
      SendTo(QVMBOXtoQVNET, Request("CI", Record(key, Bytes(value))));
    }
    if (!qvtest::WaitFor([&] { return !daemon.Running(); }, 10000ms)) {
      ++uncut;
    }
    daemon.Stop(SIGKILL);
    for (const char* path : {kMain, kBackup, kSafety}) {
      if (!Exists(path)) {
        continue;
      }
      json_file f = {0, nullptr, {path, path, path}};
      if (_json_open(&f, path) != 0) {
        ++bad;
        ADD_FAILURE() << "round " << rounds << " (cut at write " << cutAt << "): " << path
                      << " fails its check";
      }
      json_free_root(&f);
    }
    if (bad > 0) {
      break;
    }
  }
  g_debug_level = level;
  EXPECT_GE(rounds, kMinRounds);
  // Every round's daemon died in its cut, not by the test's kill.
  EXPECT_EQ(0, uncut) << "rounds whose daemon outlived its cut";
  std::string out;
  EXPECT_TRUE(PythonChecks({kMain, kBackup, kSafety}, &out)) << out;
}

}  // namespace
