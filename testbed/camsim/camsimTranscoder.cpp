/*
 * Turns transcode, cancel and delete requests into ffmpeg processes, file operations and job
 * records that live as long as the object. A request enters through answer(), which checks its
 * envelope and hands the payload to start(), cancel() or remove(). start() spawns ffmpeg on a
 * temporary ".part.mp4" name and returns at once; the caller must then keep calling runDue(),
 * which collects the process, advances the progress and renames the finished file. At most one job
 * has status 1, because start() refuses while running() finds one. Script commands set flags that
 * the next start() or runDue() reads.
 */
#include "camsimTranscoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "camsimCapture.h"
#include "camsimMediaCard.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvTLcmds.h"

extern char** environ;

namespace camsim {

namespace {

constexpr uint8_t kGroupTranscode = 12;
constexpr uint8_t kActionCancel = 3;
constexpr uint8_t kActionVideo = 5;
constexpr uint8_t kActionPhoto = 6;
constexpr uint8_t kGroupStorage = 9;
constexpr uint8_t kActionDeleteFile = 14;
// The camera's error bytes: busy (the daemon's -4) and a refused request.
constexpr int8_t kErrorBusy = -10;
constexpr int8_t kErrorRefused = -7;
// While a job runs, runDue() asks to be called again after this time. With a 3000 ms job the first
// step is 250 * 100 / 3000 = 8 percent.
constexpr int64_t kTickMs = 250;

Answer refuse(int8_t error) {
  Answer a = nak();
  a.error = error;
  return a;
}

// The camera's resolution codes.
bool sizeOf(uint8_t code, uint32_t* w, uint32_t* h) {
  static const struct {
    uint8_t code;
    uint32_t w, h;
  } kSizes[] = {{1, 1920, 1080}, {2, 1280, 960}, {3, 1280, 720}, {4, 848, 480},
                {5, 640, 480},   {6, 432, 240},  {7, 320, 240},  {8, 1920, 1440}};
  for (const auto& s : kSizes) {
    if (s.code == code) {
      *w = s.w;
      *h = s.h;
      return true;
    }
  }
  return false;
}

std::string slashes(std::string name, char from, char to) {
  for (char& c : name) {
    if (c == from) {
      c = to;
    }
  }
  return name;
}

}  // namespace

// The name is joined to the card's root and opened or deleted, so this check is what keeps a
// request inside DCIM. A NUL is refused because c_str() would end the path there, and a backslash
// because requests must have been converted to '/' first.
bool cardMediaName(const std::string& name) {
  if (name.compare(0, 5, "DCIM/") != 0 || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  int parts = 0;
  size_t start = 0;
  // The bound includes name.size() so that a trailing slash yields one last empty part: "DCIM/A/"
  // splits into "DCIM", "A" and "", and is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) {
      end = name.size();
    }
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 3;
}

Transcoder::Transcoder(Config config, LogFn log) : config_(std::move(config)), log_(std::move(log)) {}

Transcoder::~Transcoder() {
  // A job still running ends with the camera, and leaves nothing on the card.
  for (Job& job : jobs_) {
    // The process is killed and collected before its file is removed; a live ffmpeg could still be
    // creating or writing it.
    if (job.ffmpeg > 0 && !job.ffmpegDone) {
      kill(job.ffmpeg, SIGKILL);
      reap(&job, true);
    }
    if (job.status == 1) {
      std::remove((config_.cardRoot + "/" + job.output + ".part.mp4").c_str());
    }
  }
}

std::vector<std::string> removeUnfinishedOutputs(const std::string& cardRoot) {
  static const std::string kPart = ".MP4.part.mp4";
  std::vector<std::string> removed;
  const std::string dcim = cardRoot + "/DCIM";
  for (const std::string& dir : listFolder(dcim)) {
    if (dir == "." || dir == "..") {
      continue;
    }
    for (const std::string& name : listFolder(dcim + "/" + dir)) {
      // A match is exactly 21 characters, such as "ZTRN0042.MP4.part.mp4": 8 for the stem and 13
      // for the suffix. unlink() stands last in the condition, so it runs on matching names alone,
      // and a name is returned only if its file really went.
      if (name.size() == 8 + kPart.size() && name.compare(0, 4, "ZTRN") == 0 &&
          name.compare(8, std::string::npos, kPart) == 0 &&
          unlink((dcim + "/" + dir + "/" + name).c_str()) == 0) {
        removed.push_back("DCIM/" + dir + "/" + name);
      }
    }
  }
  return removed;
}

// The pointer goes into jobs_, so it must not be kept across a push_back.
Transcoder::Job* Transcoder::running() {
  for (Job& job : jobs_) {
    if (job.status == 1) {
      return &job;
    }
  }
  return nullptr;
}

bool Transcoder::answer(const Command& cmd, int64_t nowMs, Answer* out) {
  // The five bytes required here are the header read below; without them arg[1] to arg[4] would
  // not all be there.
  if (cmd.category != CAT_CGI_CAM_CMD || std::string(cmd.code, 2) != "YY" || cmd.argLen < 5) {
    return false;
  }
  const uint8_t group = cmd.arg[1];
  const uint8_t action = cmd.arg[2];
  const int declared = (cmd.arg[3] << 8) | cmd.arg[4];
  const uint8_t* p = cmd.arg + 5;
  // The payload length is the smaller of what the header declares and what arrived. With argLen 20
  // and a declared 100, the handlers see 15 bytes.
  const int len = cmd.argLen - 5 < declared ? cmd.argLen - 5 : declared;
  if (group == kGroupTranscode && (action == kActionVideo || action == kActionPhoto)) {
    *out = start(p, len, action == kActionPhoto, nowMs);
    return true;
  }
  if (group == kGroupTranscode && action == kActionCancel) {
    *out = cancel(p, len);
    return true;
  }
  if (group == kGroupStorage && action == kActionDeleteFile) {
    *out = remove(p, len);
    return true;
  }
  return false;
}

Answer Transcoder::start(const uint8_t* p, int len, bool photo, int64_t nowMs) {
  // The source name must end in a NUL inside the payload, since the fixed fields are found from
  // that position.
  const void* end = len > 0 ? std::memchr(p, 0, static_cast<size_t>(len)) : nullptr;
  if (!end) {
    return nak();
  }
  const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - p);
  std::string source = slashes(std::string(reinterpret_cast<const char*>(p), nameLength), '\\', '/');
  // The share service names its sources from the card's "DCIM"; the phone's
  // control road names them below it.
  if (source.compare(0, 5, "DCIM/") != 0) {
    source = "DCIM/" + source;
  }
  const uint8_t* f = p + nameLength + 1;
  const int rest = len - static_cast<int>(nameLength) - 1;
  // Video: lrv, mp4, indexing, resolution, fps divisor, then in, out, idr,
  // gop m, gop n and bit rate, big-endian. Photo: indexing, count (4),
  // resolution.
  if ((!photo && rest < 29) || (photo && rest < 6)) {
    log_("camsim TRANSCODE refused: short request");
    return refuse(kErrorRefused);
  }
  // A scripted refusal is used up by a request that passed the length check, even if a running job
  // would have refused it anyway.
  if (busy_ > 0) {
    --busy_;
    log_("camsim TRANSCODE busy (scripted)");
    return refuse(kErrorBusy);
  }
  if (running()) {
    log_("camsim TRANSCODE busy: a job is running");
    return refuse(kErrorBusy);
  }
  Job job;
  job.source = source;
  const uint8_t resolution = photo ? f[5] : f[3];
  // Only the form of the name is checked. A source that does not exist is still accepted, and the
  // job fails later through ffmpeg's exit status.
  if (!cardMediaName(source)) {
    log_("camsim TRANSCODE refused: source " + source);
    return refuse(kErrorRefused);
  }
  // A resolution code the camera does not know keeps the source's size.
  sizeOf(resolution, &job.width, &job.height);
  job.bitrate = photo ? 4000000 : qv_load_be32(f + 25);
  // The output beside the source: ZTRN and the source's number.
  const size_t slash = source.rfind('/');
  const std::string file = source.substr(slash + 1);
  // Characters 5 to 8 of the file name are taken as they are: "ABCD0042.MP4" gives "ZTRN0042.MP4".
  // A name shorter than 8 characters gives "0000".
  const std::string digits = file.size() >= 8 ? file.substr(4, 4) : "0000";
  job.output = source.substr(0, slash + 1) + "ZTRN" + digits + ".MP4";
  job.id = ++lastId_;
  job.startMs = nowMs;
  // The job is launched before it is copied into jobs_, so that the stored record carries the
  // process ID, or the failed start.
  launch(&job);
  jobs_.push_back(job);
  log_("camsim TRANSCODE job " + std::to_string(job.id) + " " + source + " -> " + job.output + " " +
       std::to_string(job.width) + "x" + std::to_string(job.height) + " " + std::to_string(job.bitrate) +
       " bit/s");
  // The reply is the job's ID in 8 big-endian bytes, then the estimate in 4. A cancel request
  // sends the same 8 bytes back.
  std::vector<uint8_t> r(12, 0);
  for (int i = 0; i < 8; ++i) {
    r[static_cast<size_t>(i)] = static_cast<uint8_t>(job.id >> (56 - 8 * i));
  }
  // The camera's estimate of the job's seconds, which nobody relies on.
  const uint32_t estimate = 30;
  for (int i = 0; i < 4; ++i) {
    r[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(estimate >> (24 - 8 * i));
  }
  Answer a = ack(std::move(r));
  a.reports.push_back({CSI_TRANSCODE_STATUS, {}});
  const std::string started = std::to_string(job.id) + ":1:0";
  a.reports.back().value.assign(started.begin(), started.end());
  return a;
}

// Starts ffmpeg without waiting for it. The output keeps its temporary name until runDue() has
// seen a successful exit, so an incomplete file never stands under the final name.
void Transcoder::launch(Job* job) {
  const std::string in = config_.cardRoot + "/" + job->source;
  const std::string out = config_.cardRoot + "/" + job->output + ".part.mp4";
  const std::string scale = job->width != 0
                                ? "scale=" + std::to_string(job->width) + ":" + std::to_string(job->height)
                                : "scale=iw:ih";
  const std::string rate = std::to_string(job->bitrate != 0 ? job->bitrate : 4000000);
  std::vector<std::string> args = {config_.ffmpeg, "-nostdin", "-y", "-loglevel", "error", "-i",  in, "-vf",
                                   scale,          "-b:v",     rate, "-an",       "-f",    "mp4", out};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go out of scope before the
  // spawn.
  for (std::string& a : args) {
    argv.push_back(&a[0]);
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed start does not refuse the request. The job is marked as ended without success, and
  // runDue() reports it as failed once the job's time is up.
  if (rc != 0) {
    log_("camsim TRANSCODE cannot start " + config_.ffmpeg + ": " + std::strerror(rc));
    job->ffmpegDone = true;
    job->ffmpegOk = false;
    return;
  }
  job->ffmpeg = pid;
}

// Without `wait` this is a poll: waitpid() returns 0 while ffmpeg runs and nothing changes. With
// `wait` it blocks, so callers send SIGKILL first. The guard prevents a second wait for a process
// already collected. Death by a signal counts as not ok.
void Transcoder::reap(Job* job, bool wait) {
  if (job->ffmpeg <= 0 || job->ffmpegDone) {
    return;
  }
  int status = 0;
  const pid_t r = waitpid(job->ffmpeg, &status, wait ? 0 : WNOHANG);
  if (r == job->ffmpeg) {
    job->ffmpegDone = true;
    job->ffmpegOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
}

void Transcoder::report(const Job& job, std::vector<CsiValue>* reports) {
  std::string text =
      std::to_string(job.id) + ":" + std::to_string(job.status) + ":" + std::to_string(job.progress);
  // Only a completed job names its output, with backslashes, as in "7:2:100:DCIM\A\ZTRN0042.MP4".
  if (job.status == 2) {
    text += ":" + slashes(job.output, '/', '\\');
  }
  CsiValue v;
  v.key = CSI_TRANSCODE_STATUS;
  v.value.assign(text.begin(), text.end());
  reports->push_back(v);
}

int64_t Transcoder::runDue(int64_t nowMs, std::vector<CsiValue>* reports) {
  // Reports queued by cancel() go out first, before the early return, because a cancelled job is
  // no longer running.
  for (CsiValue& v : pendingReports_) {
    reports->push_back(std::move(v));
  }
  pendingReports_.clear();
  Job* job = running();
  if (!job) {
    return -1;
  }
  reap(job, false);
  const uint32_t before = job->progress;
  // The scripted endings are tested before the stall, so they also end a stalled job. Each is
  // cleared when used; one set while no job runs waits for the next job.
  if (fail_ != 0) {
    job->status = 4;
    job->reason = fail_;
    fail_ = 0;
  } else if (cancelled_) {
    job->status = 3;
    cancelled_ = false;
  } else if (!stall_) {
    const int64_t elapsed = nowMs - job->startMs;
    uint32_t progress = static_cast<uint32_t>(elapsed * 100 / (config_.jobMs > 0 ? config_.jobMs : 1));
    // Progress stops at 99 until the file is in place: 1000 ms of 3000 gives 33, and 3500 ms would
    // give 116.
    if (progress > 99) {
      progress = 99;
    }
    // Progress never goes back, even if the script lengthens the job time midway.
    job->progress = progress > job->progress ? progress : job->progress;
    // Both conditions must hold: a quick ffmpeg waits for the job's time, and a slow one keeps the
    // job at 99 percent.
    if (elapsed >= config_.jobMs && job->ffmpegDone) {
      const std::string part = config_.cardRoot + "/" + job->output + ".part.mp4";
      const std::string out = config_.cardRoot + "/" + job->output;
      if (job->ffmpegOk && std::rename(part.c_str(), out.c_str()) == 0) {
        job->status = 2;
        job->progress = 100;
      } else {
        std::remove(part.c_str());
        job->status = 4;
        job->reason = -256;
      }
    }
  }
  // A call that changes neither the status nor the percentage reports nothing.
  if (job->status != 1 || job->progress != before) {
    log_("camsim TRANSCODE job " + std::to_string(job->id) + " status " + std::to_string(job->status) + " " +
         std::to_string(job->progress) + "%");
    // A scripted ending can come while ffmpeg still works, so the process is stopped here.
    if (job->status != 1 && job->ffmpeg > 0 && !job->ffmpegDone) {
      kill(job->ffmpeg, SIGKILL);
      reap(job, true);
    }
    report(*job, reports);
  }
  return job->status == 1 ? kTickMs : -1;
}

// An unknown or already ended job is acknowledged too, with no report. For a running one the final
// status waits in pendingReports_ until the next runDue().
Answer Transcoder::cancel(const uint8_t* p, int len) {
  if (len < 8) {
    return nak();
  }
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) {
    id = (id << 8) | p[i];
  }
  for (Job& job : jobs_) {
    if (job.id == id && job.status == 1) {
      if (job.ffmpeg > 0 && !job.ffmpegDone) {
        kill(job.ffmpeg, SIGKILL);
        reap(&job, true);
      }
      std::remove((config_.cardRoot + "/" + job.output + ".part.mp4").c_str());
      job.status = 3;
      log_("camsim TRANSCODE job " + std::to_string(id) + " cancelled");
      report(job, &pendingReports_);
    }
  }
  return ack();
}

Answer Transcoder::remove(const uint8_t* p, int len) {
  // {1, "DCIM\folder\file", 0}
  if (len < 2 || p[0] != 1) {
    return nak();
  }
  const void* end = std::memchr(p + 1, 0, static_cast<size_t>(len - 1));
  // Unlike in start(), the closing NUL may be missing; the name then takes the rest of the
  // payload.
  const size_t n =
      end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (p + 1)) : static_cast<size_t>(len - 1);
  const std::string name = slashes(std::string(reinterpret_cast<const char*>(p + 1), n), '\\', '/');
  if (!cardMediaName(name)) {
    log_("camsim DELETE refused: " + name);
    return refuse(kErrorRefused);
  }
  // The named file goes first, and its companions are touched only if that worked.
  if (std::remove((config_.cardRoot + "/" + name).c_str()) != 0) {
    log_("camsim DELETE " + name + ": no such file");
    return refuse(kErrorRefused);
  }
  // A video goes whole: its low-resolution companion and thumbnail with it.
  const size_t slash = name.rfind('/');
  const std::string folder = config_.cardRoot + "/" + name.substr(0, slash);
  std::string gone = name;
  for (const std::string& companion : videoCompanions(folder, name.substr(slash + 1))) {
    // A companion that cannot be removed does not fail the request; it is just left out of the log
    // line.
    if (std::remove((folder + "/" + companion).c_str()) == 0) {
      gone += " " + companion;
    }
  }
  log_("camsim DELETE " + gone);
  return ack();
}

bool Transcoder::command(const std::string& args, std::string* output) {
  std::istringstream in(args);
  std::string word;
  in >> word;
  long long value = 0;
  // A missing or out-of-range number makes the condition false, and the word falls through to the
  // usage text, as with "busy -1". For "fail", zero is refused because fail_ == 0 means that no
  // failure is scripted.
  if (word == "busy" && (in >> value) && value >= 0) {
    busy_ = static_cast<int>(value);
  } else if (word == "stall") {
    stall_ = true;
  } else if (word == "run") {
    stall_ = false;
  } else if (word == "fail" && (in >> value) && value != 0) {
    fail_ = static_cast<int32_t>(value);
  } else if (word == "cancelled") {
    cancelled_ = true;
  } else if (word == "time" && (in >> value) && value > 0) {
    // This also applies to a job already running, since runDue() reads the time afresh on each
    // call.
    config_.jobMs = value;
  } else if (word == "status") {
    std::string text;
    for (const Job& job : jobs_) {
      text += (text.empty() ? "" : "\n") + std::to_string(job.id) + " " + job.source + " -> " + job.output +
              " status " + std::to_string(job.status) + " " + std::to_string(job.progress) + "%";
    }
    *output = text;
  } else {
    *output = "usage: transcode busy N | stall | run | fail R | cancelled | time MS | status";
    return false;
  }
  return true;
}

}  // namespace camsim
