/*
 * Boots a simulated camera and its cloud as separate processes and drives upload runs through
 * them. Start brings the parts up in the order they depend on each other; after it, Shoot,
 * Trigger, WaitForRunEnd and Reset make up one run. They steer and observe the programs through
 * CSI keys and mailboxes, not by calling into them. KeyWatch gathers key changes in a map that its
 * mailbox callback fills and the tests read, so a mutex guards it. The other functions decode what
 * a run leaves behind: cloudsim's state as JSON, the process tables in /proc and the output files,
 * which Story joins into one report when a wait fails.
 */
#include "qvtest/upload_world.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "csi.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "qvWifiWire.h"

namespace uploadworld {

using namespace std::chrono_literals;
using qvtest::Message;
using qvtest::Text;

namespace {

constexpr const char* kPlatformOut = "/tmp/qvPlatform.out";
constexpr const char* kControlOut = "/tmp/qvControlD.out";
constexpr const char* kDeviceManagerLog = "/tmp/qvDeviceManager.log";

// The result is always false, so a caller can store the reason and leave in one statement; Reset
// also uses it as the right side of an "||". The pointer must not be null.
bool Fail(std::string* why, const std::string& what) {
  *why = what;
  return false;
}

}  // namespace

// A key that cannot be read gives an empty value, the same as a key that holds nothing. The length
// is cut to the buffer, so a reported length above 1400 never makes the copy read past it.
Bytes Csi(uint32_t key) {
  uint8_t buf[1400];
  uint32_t len = 0;
  if (csi_get(key, sizeof buf, &len, buf) != 0) {
    return {};
  }
  return Bytes(buf, buf + (len < sizeof buf ? len : sizeof buf));
}

// Going through c_str() cuts the value at its first zero byte, so a value stored with its
// terminator or padding still compares equal to plain text: the bytes "ab", 0, 0 give "ab".
std::string CsiText(uint32_t key) {
  const Bytes v = Csi(key);
  return std::string(v.begin(), v.end()).c_str();
}

// Stores the value as four bytes, lowest first, whatever the byte order of the host; Number reads
// them back the same way.
bool SetNumber(uint32_t key, uint32_t value) {
  const uint8_t v[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return csi_set(key, v, 4) == 0;
}

// Missing high bytes count as zero and bytes after the fourth are ignored: {1, 2} gives 1 + 2 *
// 256 = 513. An unreadable key gives 0, so a caller cannot tell it from a stored 0.
uint32_t Number(uint32_t key) {
  const Bytes v = Csi(key);
  uint32_t n = 0;
  for (size_t i = 0; i < v.size() && i < 4; ++i) {
    n |= static_cast<uint32_t>(v[i]) << (8 * i);
  }
  return n;
}

// Entered(5) is the record 05 01 03 00, which Start and Reset wait for in key 98 as the sign that
// the supervisor is back in NotTriggered.
Bytes Entered(uint8_t state) {
  return {state, 1, 3, 0};
}

// The argument carries the low 16 bits of the event, lowest byte first, followed by two zero
// bytes. Source and destination both name the supervisor's own mailbox.
bool SendEvent(uint32_t event) {
  const Bytes arg = {static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8), 0, 0};
  return qvtest::SendTo(QVMBOXtoYVO, Message(24, {{TLV_CMD, Text("EV")},
                                                  {TLV_CMDARG, arg},
                                                  {TLV_SRC, Text(QVMBOXtoYVO)},
                                                  {TLV_DST, Text(QVMBOXtoYVO)}}));
}

bool Shell(const std::string& command, std::string* why) {
  // Starting at -1 makes a run that never sets the status count as a failure.
  int status = -1;
  const std::string out = qvtest::Run({"/bin/sh", "-c", command}, &status);
  if (status != 0) {
    return Fail(why, command + ": " + out);
  }
  return true;
}

namespace {

// The processes whose program is the file `installed` leads to.
std::vector<pid_t> ProcessesOf(const char* installed) {
  std::vector<pid_t> found;
  char program[PATH_MAX];
  // The programs are installed as symbolic links, while /proc/<pid>/exe names the real file, so
  // the link is resolved before comparing. A program that is not installed gives an empty list.
  if (realpath(installed, program) == nullptr) {
    return found;
  }
  DIR* dir = opendir("/proc");
  if (dir == nullptr) {
    return found;
  }
  while (const dirent* entry = readdir(dir)) {
    // Names that are not numbers, such as "self", become 0 here and are passed over by the test
    // for a positive pid below.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    char exe[PATH_MAX];
    // A process that ended (a zombie) has no program any more.
    const ssize_t n =
        pid > 0 ? readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1) : -1;
    // readlink does not terminate its result, so the string is built from the returned length.
    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program) {
      found.push_back(pid);
    }
  }
  closedir(dir);
  return found;
}

// The nanoseconds every thread of process `pid` has run on a processor.
unsigned long long RunTime(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  unsigned long long ran = 0;
  if (DIR* tasks = opendir(dir.c_str())) {
    while (const dirent* task = readdir(tasks)) {
      unsigned long long r = 0;
      // The first number in schedstat is the thread's time on a processor in nanoseconds. An entry
      // from which no number can be read, as when the thread ended after the listing, adds
      // nothing.
      if (task->d_name[0] != '.' &&
          std::sscanf(qvtest::ReadFile(dir + "/" + task->d_name + "/schedstat").c_str(), "%llu", &r) == 1) {
        ran += r;
      }
    }
    closedir(tasks);
  }
  return ran;
}

// Each thread of process `pid` as "thread <tid> <name> (<state>) waits in
// <kernel function>" (wchan; "-" while it runs), with its kernel stack where
// the kernel shows it: what a process blocked in a call waits for.
std::string ThreadsText(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::string> tids;
  if (DIR* tasks = opendir(dir.c_str())) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] != '.') {
        tids.push_back(task->d_name);
      }
    }
    closedir(tasks);
  }
  // Thread ids are compared as numbers; as text, "1000" would come before "999".
  std::sort(tids.begin(), tids.end(), [](const std::string& a, const std::string& b) {
    return std::atol(a.c_str()) < std::atol(b.c_str());
  });
  std::string text;
  for (const std::string& tid : tids) {
    const std::string task = dir + "/" + tid;
    const std::string stat = qvtest::ReadFile(task + "/stat");
    // The name stands in parentheses and may itself hold spaces or parentheses, so it runs from
    // the first "(" to the last ")". For "12 (a) b) S 1" the name is "a) b" and the state S.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    char state = '?';
    std::string name;
    if (open != std::string::npos && close != std::string::npos && close > open) {
      name = stat.substr(open + 1, close - open - 1);
      std::sscanf(stat.c_str() + close + 1, " %c", &state);
    }
    std::string wchan = qvtest::ReadFile(task + "/wchan");
    if (wchan.empty() || wchan == "0") {
      wchan = "-";
    }
    text += "\n    thread " + tid + " " + name + " (" + state + ") waits in " + wchan;
    const std::string stack = qvtest::ReadFile(task + "/stack");
    size_t from = 0;
    // Only text that ends in a newline is copied, each line indented below its thread.
    for (size_t end; from < stack.size() && (end = stack.find('\n', from)) != std::string::npos;
         from = end + 1) {
      text += "\n      " + stack.substr(from, end - from);
    }
  }
  return text;
}

// Each process as "<name> <pid> (<state>, parent <pid>, ran N ms of the
// last second, N ms in all)", the second measured here: a process that
// waits for something ("S") and one that the scheduler keeps from running
// ("R", and 0 ms of the last second) read apart; then its threads.
std::string ProcessesText(const std::vector<std::pair<std::string, pid_t>>& processes) {
  // All first samples are taken before one shared sleep, so the report costs about one second
  // however many processes it lists. before[i] belongs to processes[i], so both loops must keep
  // the same order.
  std::vector<unsigned long long> before;
  for (const auto& p : processes) {
    before.push_back(RunTime(p.second));
  }
  std::this_thread::sleep_for(1s);
  std::string text;
  for (size_t i = 0; i < processes.size(); ++i) {
    const pid_t pid = processes[i].second;
    const std::string stat = qvtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    char state = '?';
    long parent = 0;
    if (name != std::string::npos) {
      // Reading starts after the last ")", where the state and the parent's pid follow: "42 (my
      // app) S 7" gives S and 7. Without such a line the "?" and 0 set above remain.
      std::sscanf(stat.c_str() + name + 1, " %c %ld", &state, &parent);
    }
    const unsigned long long after = RunTime(pid);
    // Nanoseconds divided by 1000000 give milliseconds, so 250000000 shows as 250 ms.
    text += "\n  " + processes[i].first + " " + std::to_string(pid) + " (" + state + ", parent " +
            std::to_string(parent) + ", ran " + std::to_string((after - before[i]) / 1000000) +
            " ms of the last second, " + std::to_string(after / 1000000) + " ms in all)" + ThreadsText(pid);
  }
  return text;
}

}  // namespace

std::vector<pid_t> UploadPrograms() {
  return ProcessesOf("/usr/local/zelko/bin/qvXevApp");
}

std::vector<pid_t> DeviceManagers() {
  return ProcessesOf("/usr/local/zelko/bin/qvDeviceManager");
}

// Looks through the open descriptors of each process in /proc. The answer is a snapshot: a process
// may open or close the file, or end, while the walk goes on.
std::vector<pid_t> LockHolders() {
  std::vector<pid_t> found;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) {
    return found;
  }
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) {
      continue;
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* open = opendir(fds.c_str());
    // The process has ended since the listing, or its descriptors may not be read; either way it
    // is left out.
    if (open == nullptr) {
      continue;
    }
    bool holds = false;
    while (const dirent* fd = readdir(open)) {
      char target[PATH_MAX];
      const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      // The "." and ".." entries are not links, so readlink fails on them and they change nothing.
      // Once a match is found, the later descriptors cannot undo it.
      holds = holds || (n > 0 && std::string(target, static_cast<size_t>(n)) == "/tmp/qvxevapp.pid");
    }
    closedir(open);
    if (holds) {
      found.push_back(pid);
    }
  }
  closedir(dir);
  return found;
}

// The server is the last member of the class, so the mutex and the map exist before its callback
// can run and are destroyed after it. Keep that order when adding members.
KeyWatch::KeyWatch() : server_(QVMBOXtoBLESDK, 50, [this](const Bytes& m) { OnMessage(m); }) {}

// The source names the mailbox this object serves, which is where the changes then arrive. The
// result tells only how the send went; no answer from the router is awaited.
bool KeyWatch::Subscribe(uint8_t key) {
  const uint8_t arg[2] = {1, key};
  return qvtest::SendTo(QVMBOXtoQVNET, Message(16, {{TLV_CMD, Text("CR")},
                                                    {TLV_CMDARG, Bytes(arg, arg + 2)},
                                                    {TLV_SRC, Text(QVMBOXtoBLESDK)},
                                                    {TLV_DST, Text(QVMBOXtoQVNET)}}));
}

std::vector<Bytes> KeyWatch::Values(uint8_t key) {
  std::lock_guard<std::mutex> hold(m_);
  std::vector<Bytes> out;
  // Looking up a key not seen yet adds an empty list to the map, so even this read changes it and
  // needs the lock. The copies come out in order of arrival.
  for (const auto& v : values_[key]) {
    out.push_back(v.first);
  }
  return out;
}

bool KeyWatch::TimeOf(uint8_t key, const Bytes& value, std::chrono::steady_clock::time_point* at) {
  std::lock_guard<std::mutex> hold(m_);
  bool found = false;
  // The loop does not stop at the first match, so the latest time wins when a key took the value
  // more than once. Without a match *at stays untouched.
  for (const auto& v : values_[key]) {
    if (v.first == value) {
      *at = v.second;
      found = true;
    }
  }
  return found;
}

void KeyWatch::OnMessage(const Bytes& m) {
  // Taken before parsing and before waiting for the lock, so neither delays the recorded time.
  const auto now = std::chrono::steady_clock::now();
  enum { kCmd, kArg, kSlots };
  // The minimum of 5 for the argument covers the key byte and the four length bytes that are read
  // below without a further check.
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_CMD, 2, 2}, {TLV_CMDARG, 5, TLV_VALUE_MAX}};
  qvTlvSlot in[kSlots];
  if (sntlv_parse(m.data(), static_cast<int>(m.size()), kPolicy, kSlots, in) != 0 ||
      in[kCmd].value == nullptr || in[kArg].value == nullptr || std::memcmp(in[kCmd].value, "CN", 2) != 0) {
    return;
  }
  // {key, u32 length little-endian, value}, within the element.
  const size_t argLength = static_cast<size_t>(in[kArg].len);
  const uint8_t* v = in[kArg].value;
  const uint32_t length = v[1] | v[2] << 8 | v[3] << 16 | static_cast<uint32_t>(v[4]) << 24;
  // A length that claims more than the element holds drops the message. The argument 63 04 00 00
  // 00 with four bytes after it is key 99 with a value of length 4, and 5 + 4 = 9 just fits.
  if (5 + static_cast<size_t>(length) > argLength) {
    return;
  }
  std::lock_guard<std::mutex> hold(m_);
  values_[v[0]].emplace_back(Bytes(v + 5, v + 5 + length), now);
}

std::string Records(const std::vector<Bytes>& values) {
  std::string text;
  for (const Bytes& v : values) {
    text += qvtest::Hex(v) + " ";
  }
  return text;
}

// The records 07 01 01 00, 01 01 00 00, 02 01 00 00, 02 01 00 00, 07 01 01 00 give {1, 2, 7}: the
// leading 7 is the value from before the run, and the repeated 2 counts once. A nonempty result
// therefore starts with 1.
std::vector<uint8_t> States(const std::vector<Bytes>& records) {
  std::vector<uint8_t> states;
  for (const Bytes& record : records) {
    if (states.empty() && (record.size() != 4 || record[0] != 1)) {
      continue;
    }
    // Only four-byte records whose second byte is 1 count. Others are passed over without ending
    // the sequence, so a state seen again after one of them is still not added twice.
    if (record.size() == 4 && record[1] == 1 && (states.empty() || states.back() != record[0])) {
      states.push_back(record[0]);
    }
  }
  return states;
}

namespace {

std::string BlobOf(const cJSON* upload) {
  const cJSON* parts = cJSON_GetObjectItemCaseSensitive(upload, "parts");
  // Keyed by number so that the parts join in numeric order; sorted as text, part "10" would come
  // before part "2". A part without a path is left out of the joined bytes.
  std::map<int, std::string> ordered;
  const cJSON* part = nullptr;
  cJSON_ArrayForEach(part, parts) {
    const cJSON* path = cJSON_GetObjectItemCaseSensitive(part, "path");
    if (cJSON_IsString(path) && part->string != nullptr) {
      ordered[std::atoi(part->string)] = qvtest::ReadFile(path->valuestring);
    }
  }
  std::string blob;
  for (auto& p : ordered) {
    blob += p.second;
  }
  return blob;
}

}  // namespace

std::vector<std::string> UploadedBlobs(const std::string& stateJson, bool completeOnly) {
  std::vector<std::string> blobs;
  // Text that does not parse leaves a null root. The cJSON lookups and the loop accept that, so
  // the result is an empty list and not a crash.
  cJSON* root = cJSON_Parse(stateJson.c_str());
  const cJSON* uploads = cJSON_GetObjectItemCaseSensitive(root, "uploads");
  const cJSON* upload = nullptr;
  cJSON_ArrayForEach(upload, uploads) {
    if (completeOnly && !cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(upload, "complete"))) {
      continue;
    }
    blobs.push_back(BlobOf(upload));
  }
  cJSON_Delete(root);
  return blobs;
}

// Goes from a completed upload through its "derivative_id" to the entry of that name under
// "derivatives", and takes the ZUMI there. When several completed uploads hold the same bytes, the
// last one with a ZUMI wins.
std::string UploadedZumi(const std::string& stateJson, const std::string& bytes) {
  std::string zumi;
  cJSON* root = cJSON_Parse(stateJson.c_str());
  const cJSON* derivatives = cJSON_GetObjectItemCaseSensitive(root, "derivatives");
  const cJSON* upload = nullptr;
  cJSON_ArrayForEach(upload, cJSON_GetObjectItemCaseSensitive(root, "uploads")) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(upload, "derivative_id");
    // The flags are tested before BlobOf, which reads every part from disk, so unfinished uploads
    // cost no file access.
    if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(upload, "complete")) || !cJSON_IsString(id) ||
        BlobOf(upload) != bytes) {
      continue;
    }
    const cJSON* derivative = cJSON_GetObjectItemCaseSensitive(derivatives, id->valuestring);
    const cJSON* z = cJSON_GetObjectItemCaseSensitive(derivative, "zumi");
    if (cJSON_IsString(z)) {
      zumi = z->valuestring;
    }
  }
  cJSON_Delete(root);
  return zumi;
}

std::vector<std::string> ReportedUploaded(const std::string& stateJson) {
  std::vector<std::string> zumis;
  cJSON* root = cJSON_Parse(stateJson.c_str());
  const cJSON* report = nullptr;
  // Each entry of the outer "device_status" array wraps an object of the same name, which holds
  // the status and the items.
  cJSON_ArrayForEach(report, cJSON_GetObjectItemCaseSensitive(root, "device_status")) {
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(report, "device_status");
    const cJSON* kind = cJSON_GetObjectItemCaseSensitive(status, "status");
    if (!cJSON_IsString(kind) || std::strcmp(kind->valuestring, "upload_complete") != 0) {
      continue;
    }
    // Every later "upload_complete" report replaces what was gathered before, so the last one
    // decides, even when it names no successes.
    zumis.clear();
    const cJSON* items = cJSON_GetObjectItemCaseSensitive(status, "items_processed");
    const cJSON* zumi = nullptr;
    cJSON_ArrayForEach(zumi, cJSON_GetObjectItemCaseSensitive(items, "success")) {
      if (cJSON_IsString(zumi)) {
        zumis.push_back(zumi->valuestring);
      }
    }
  }
  cJSON_Delete(root);
  return zumis;
}

// The supervisor goes first and the camera last, because the programs in between work with the
// camera's key store. This also runs after a Start that failed halfway: resetting an empty pointer
// does nothing, and only the camera needs a check.
UploadWorld::~UploadWorld() {
  yvo_.reset();
  platform_.reset();
  control_.reset();
  ath_.reset();
  cloud_.reset();
  if (camera_) {
    camera_->Stop(SIGTERM);
  }
}

// Returns at the first step that fails, with the parts started so far left in their members for
// the destructor. The order matters: the keys need the camera, the cloud needs the serial number
// from those keys, the platform daemon needs the cloud's address, and the supervisor comes last.
bool UploadWorld::Start(const std::vector<std::string>& cloudArgs, std::string* why) {
  if (std::getenv("QV_SANDBOX") == nullptr) {
    return Fail(why, "run through testbed/sandbox/qvsandbox");
  }
  const std::string src = std::getenv("QV_SOURCE_DIR");
  // mkdir makes one level at a time, so parents come first. Its result is ignored because the
  // folders may already be there.
  for (const char* d : {"/tmp/fuse_d", "/tmp/fuse_d/DCIM", kCard}) {
    mkdir(d, 0777);
  }
  camera_ = std::make_unique<qvtest::CameraWorld>("/to_upload_script");
  // Must come before the first SetNumber or CsiText, since the key store is served from here.
  if (!camera_->Start({src + "/testbed/sandbox/provision-identity", qvtest::BuildPath("qvNet/qvNet"),
                       qvtest::BuildPath("testbed/camsim/camsim")},
                      {}, why)) {
    return false;
  }
  int status = -1;
  const std::string out = qvtest::Run(
      {src + "/testbed/sandbox/provision-keystore", qvtest::BuildPath("tools/qvcertfixture/qvcertfixture")},
      &status);
  if (status != 0) {
    return Fail(why, "key store: " + out);
  }
  if (!SetNumber(CSI_FS_UNSAFE_TO_WRITE, 0)) {  // booted: flash writes allowed
    return Fail(why, "key 111");
  }
  // The control daemon, whose inbox the upload program's transcode manager
  // opens (trying for 12 s while it is missing).
  control_ = std::make_unique<qvtest::Process>(
      qvtest::Process::StartDaemon({qvtest::BuildPath("qvControlD/qvControlD")}, kControlOut));
  if (!qvtest::WaitForMailbox(QVMBOXtoQVCTLD, 20000ms)) {
    return Fail(why, "the control daemon did not start:\n" + qvtest::ReadFile(kControlOut));
  }

  // The cloud, knowing this camera by its serial number; its own rules
  // want every medium as it is.
  cloud_ = std::make_unique<cloudsim::Instance>();
  if (!cloud_->Start("/tmp/cloud", cloudArgs)) {
    return Fail(why, "cloudsim did not start");
  }
  const std::string serial = CsiText(CAMERASN);
  if (serial.empty() || !cloud_->SetTokens("{\"device_id\": \"" + serial + "\"}")) {
    return Fail(why, "cloudsim refused the camera's identity");
  }

  // The platform's settings name the cloud; the platform daemon writes its
  // values on the next resume. The installed folder is read-only to the
  // sandbox: a copy with the settings added takes its place.
  if (!Shell("mkdir -p /tmp/zelko-etc && cp -r /usr/local/zelko/etc/. /tmp/zelko-etc/ && "
             "mount --bind /tmp/zelko-etc /usr/local/zelko/etc",
             why)) {
    return false;
  }
  // Written through the mount made above, so it lands in the copy under /tmp. The addresses and
  // the CA file are known only after cloudsim has started.
  qvtest::WriteFile("/usr/local/zelko/etc/qvplatform.json",
                    "{\"production\": {\"base_url\": \"" + cloud_->BaseUrl() +
                        "\", \"QV19\": {\"client_id\": \"" + std::string(64, 'a') +
                        "\", \"client_secret\": \"" + std::string(64, 'b') + "\"}},\n \"hello_url\": \"" +
                        cloud_->HelloUrl() + "\",\n \"ca_bundle\": \"" + cloud_->CaFile() + "\"}\n");
  platform_ = std::make_unique<qvtest::Process>(
      qvtest::Process::StartDaemon({qvtest::BuildPath("qvPlatform/qvPlatform")}, kPlatformOut));
  // The "||" chain keeps the order: the notice goes out only once the daemon's inbox exists, and
  // only then is the base URL polled for up to 30 s. Its equality with the cloud's address is the
  // sign that the settings were taken over.
  if (!qvtest::WaitForMailbox(QVMBOXtoPLA, 20000ms) || !camera_->Script("notice HR hex:0002") ||
      !qvtest::WaitFor([&] { return CsiText(CSI_ORVANTA_BASE_URL) == cloud_->BaseUrl(); }, 30000ms)) {
    return Fail(why, "the platform daemon wrote no cloud values:\n" + qvtest::ReadFile(kPlatformOut));
  }

  // The supervisor's children and the device manager where the camera
  // installs them.
  unlink("/usr/local/zelko/bin/qvDeviceManager");
  // symlink fails when the name exists. Only qvDeviceManager is unlinked beforehand, so the other
  // two names must still be free.
  if (symlink(qvtest::BuildPath("testbed/devmgr/qvDeviceManager").c_str(),
              "/usr/local/zelko/bin/qvDeviceManager") != 0 ||
      symlink(qvtest::BuildPath("qvMediaChecker/qvMediaChecker").c_str(),
              "/usr/local/zelko/bin/qvMediaChecker") != 0 ||
      symlink(qvtest::BuildPath("qvXevApp/app/qvXevApp").c_str(), "/usr/local/zelko/bin/qvXevApp") != 0) {
    return Fail(why, "cannot install the programs in /usr/local/zelko/bin");
  }

  // The mailbox and the two keys below are in place before the supervisor starts, so its first
  // look already finds the feature enabled and the card usable.
  ath_ = std::make_unique<qvtest::Mailbox>(QVMBOXtoATH, 10);
  if (!SetNumber(CSI_XEV_FEATURE_ENABLE, 1) ||
      !SetNumber(CSI_SD_CARD_STATE, 0)) {  // upload feature on, card usable
    return Fail(why, "keys 102 and 62");
  }
  yvo_ = std::make_unique<qvtest::Process>(
      qvtest::Process::StartDaemon({qvtest::BuildPath("yvoDaemon/yvoDaemon")}, kYvoOut));
  if (!qvtest::WaitFor([] { return Csi(98) == Entered(5); }, 20000ms)) {
    return Fail(why, "the supervisor did not start:\n" + qvtest::ReadFile(kYvoOut));
  }
  return true;
}

bool UploadWorld::Shoot(const std::vector<std::string>& names, std::string* why) {
  for (const std::string& name : names) {
    const std::string path = std::string(kCard) + "/" + name;
    std::string command;
    // The match is case-sensitive and looks anywhere in the name; every name without ".JPG" is
    // shot as a video.
    if (name.find(".JPG") != std::string::npos) {
      // Each photo turns the hue 7 degrees further, the first by 7 and the second by 14, so the
      // pictures differ and an upload can be matched to its photo by its bytes. The counter lives
      // in the object and goes on across calls.
      command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480 -frames:v 1 -vf hue=h=" +
                std::to_string(7 * ++shots_) + " " + path;
    } else {
      command =
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t 2 "
          "-pix_fmt yuv420p " +
          path;
    }
    if (!Shell(command, why)) {
      return false;
    }
  }
  return true;
}

// The request must be set first, because the supervisor asks for the network only after it;
// Associate waits for that.
bool UploadWorld::Trigger(std::string* why) {
  if (!SetNumber(CSI_WMS_REQUEST, 1)) {
    return Fail(why, "key 73");
  }
  return Associate(why);
}

bool UploadWorld::Associate(std::string* why) {
  // Once the supervisor waits for the station network, the Wi-Fi manager
  // reports the association to the home network.
  if (!qvtest::WaitFor([] { return Number(74) == 2; }, 60000ms)) {
    return Fail(why, "the supervisor did not ask for the network:\n" + Story());
  }
  // Discards what was sent to the Wi-Fi manager until 50 ms pass without a message. Nothing else
  // empties this mailbox, so messages would otherwise pile up from run to run.
  Bytes old;
  while (ath_->Receive(&old, 50ms)) {
  }
  if (!qvtest::SendTo(QVMBOXtoQVNET, Message(12, {{TLV_CMD, Text("WA")},
                                                  {TLV_CMDARG, {static_cast<uint8_t>(WA_NET_ASSOC), 0}},
                                                  {TLV_RCSSID, Text("home")},
                                                  {TLV_SRC, Text(QVMBOXtoATH)},
                                                  {TLV_DST, Text(QVMBOXtoQVNET)}}))) {
    return Fail(why, "the association did not reach the router");
  }
  return true;
}

// Needs a watch that is not null and has subscribed to key 99; without the subscription the second
// wait can only run out. The limit covers the first wait alone, so the call may take up to 30 s
// longer.
bool UploadWorld::WaitForRunEnd(KeyWatch* watch, std::chrono::milliseconds limit, std::string* why) {
  if (!qvtest::WaitFor([] { return Number(74) == 5; }, limit)) {
    return Fail(why, "the run did not complete:\n" + Story(watch));
  }
  if (!qvtest::WaitFor(
          [&] {
            const std::vector<Bytes> states = watch->Values(CSI_XEV_XEVA_STAER);
            // Only the newest record counts, so a stop record followed by another state does not
            // end the wait.
            return !states.empty() && states.back() == Bytes({7, 1, 1, 0});
          },
          30000ms)) {
    return Fail(why, "the upload program did not stop:\n" + Story(watch));
  }
  return true;
}

bool UploadWorld::Reset(std::string* why) {
  cloud_->ClearScript();
  SetNumber(CSI_WMS_REQUEST, 4);
  // The outcome is kept so that the request key goes back to 0 even when the wait fails; the next
  // Trigger then sets it from 0 to 1 again.
  const bool back = qvtest::WaitFor([] { return Csi(98) == Entered(5); }, 20000ms);
  SetNumber(CSI_WMS_REQUEST, 0);
  return back || Fail(why, "the supervisor did not return to NotTriggered:\n" + Story());
}

bool UploadWorld::RestartSupervisor(int signal, std::string* why) {
  // A detached process's wait status is not known: its end is.
  if (!yvo_ || (yvo_->Stop(signal), yvo_->Running())) {
    return Fail(why, "the supervisor did not end");
  }
  yvo_ = std::make_unique<qvtest::Process>(
      qvtest::Process::StartDaemon({qvtest::BuildPath("yvoDaemon/yvoDaemon")}, kYvoOut));
  // Tells only that the process is up, not that it has reached a state; a caller that needs one
  // must wait for it, as Associate does.
  if (!yvo_->Running()) {
    return Fail(why, "the supervisor did not start again:\n" + qvtest::ReadFile(kYvoOut));
  }
  return true;
}

// Call it only once Start has created the cloud, since the requests are read from it. Listing
// processes takes about a second, so this suits failures and not polling.
std::string UploadWorld::Story(KeyWatch* watch) {
  // The upload program logs nothing itself: where it stood is told from
  // outside, by the supervisor's lines, the keys and records it leaves, the
  // processes and what they wait for, and what the world was asked.
  std::string story =
      "---- the supervisor's output (" + std::string(kYvoOut) + ")\n" + qvtest::ReadFile(kYvoOut);
  if (watch != nullptr) {
    story +=
        "---- key 99, the upload program's state records: " + Records(watch->Values(CSI_XEV_XEVA_STAER)) +
        "\n";
  }
  story += "---- key 98, the supervisor's state record: " + qvtest::Hex(Csi(98)) + "\n";
  story += "---- key 74 now: " + std::to_string(Number(CSI_WMS_STATE)) + "\n";
  story += "---- the device manager's runs (" + std::string(kDeviceManagerLog) + ")\n" +
           qvtest::ReadFile(kDeviceManagerLog);
  std::vector<std::pair<std::string, pid_t>> processes;
  if (yvo_ && yvo_->Running()) {
    processes.emplace_back("yvoDaemon", yvo_->pid());
  }
  for (pid_t pid : UploadPrograms()) {
    processes.emplace_back("qvXevApp", pid);
  }
  for (pid_t pid : DeviceManagers()) {
    processes.emplace_back("qvDeviceManager", pid);
  }
  if (camera_ && camera_->CamsimPid() > 0) {
    processes.emplace_back("camsim", camera_->CamsimPid());
  }
  // With no process to list, the one-second measurement is skipped.
  story += "---- running now:" + (processes.empty() ? std::string(" none") : ProcessesText(processes)) + "\n";
  std::string holders;
  for (pid_t pid : LockHolders()) {
    holders += " " + std::to_string(pid);
  }
  story += "---- the upload lock names " + qvtest::ReadFile("/tmp/qvxevapp.pid") +
           "     and is open in:" + (holders.empty() ? std::string(" none") : holders) + "\n";
  story += "---- the cloud's requests\n" + CloudRequests();
  // camsim's last lines: the media database's requests and answers, and the
  // test's scripts with camsim's answers, each with its time.
  const std::string camsim = qvtest::ReadFile(qvtest::CameraWorld::kCamsimOutput);
  size_t from = camsim.size();
  for (int lines = 0; from > 0 && lines <= 40; --from) {
    lines += camsim[from - 1] == '\n' ? 1 : 0;
  }
  return story + "---- camsim's last lines (" + qvtest::CameraWorld::kCamsimOutput + ")\n" +
         camsim.substr(from == 0 ? 0 : from + 1);
}

std::string UploadWorld::CloudRequests() {
  std::string lines;
  for (const cloudsim::Request& r : cloud_->Requests()) {
    lines += r.Line() + "\n";
  }
  return lines;
}

}  // namespace uploadworld
