#include "camsimCapture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "camsimTelemetry.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"

extern char** environ;

namespace camsim {

namespace {

// Status bytes the shutter changes (camsimTalvik.cpp).
constexpr int kEncodingActive = 190;
constexpr int kTotalPhotos = 93;
constexpr int kModePhoto = 1;

// A clip has at least this much picture, so that a very short press still
// leaves a movie a player opens.
constexpr uint32_t kMinClipMs = 1000;
// A multi-shot series takes two pictures a second, at least three.
constexpr int kMinSeries = 3;
constexpr int kMaxSeries = 30;
constexpr uint32_t kLastNumber = 9999;

std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

void putBe32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((v >> shift) & 0xff));
  }
}

void putBe16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>((v >> 8) & 0xff));
  out->push_back(static_cast<char>(v & 0xff));
}

bool digitsAt(const std::string& s, size_t from, size_t count) {
  if (s.size() < from + count) {
    return false;
  }
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

bool isMediaFolder(const std::string& name) {
  return name.size() == 8 && digitsAt(name, 0, 3) && name.compare(3, 5, "ZELKO") == 0;
}

// "ZELKnnnn.EXT" or a group's "Xgggnnnn.EXT": the number nnnn, and the
// group ggg of a group member (0 for a single medium).
bool mediaNumber(const std::string& name, uint32_t* number, uint32_t* group) {
  *group = 0;
  if (name.size() == 12 && name.compare(0, 4, "ZELK") == 0 && digitsAt(name, 4, 4) && name[8] == '.') {
    *number = static_cast<uint32_t>(std::stoul(name.substr(4, 4)));
    return true;
  }
  return groupMemberName(name, group, number);
}

std::string fourDigits(uint32_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04u", n % 10000);
  return text;
}

// Runs one program with its argument vector; true when it exits 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "camsim capture: cannot run %s: %s\n", args[0], std::strerror(errno));
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "camsim capture: %s failed (status %d)\n", args[0], status);
    return false;
  }
  return true;
}

bool readWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return false;
    }
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string atom(const char* type, const std::string& payload) {
  std::string a;
  putBe32(&a, static_cast<uint32_t>(8 + payload.size()));
  a.append(type, 4);
  a += payload;
  return a;
}

// 16 bytes derived from a text (FNV-1a over the text, four rounds).
std::string idBytes(const std::string& text) {
  std::string out;
  uint32_t h = 2166136261u;
  for (int round = 0; round < 4; ++round) {
    for (unsigned char c : text) {
      h = (h ^ c) * 16777619u;
    }
    h = (h ^ static_cast<uint32_t>(round)) * 16777619u;
    putBe32(&out, h);
  }
  return out;
}

// The moment of a capture, in milliseconds since 1970.
int64_t captureTimeMs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string exifDate(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t;
  localtime_r(&seconds, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &t);
  return text;
}

// The moment as the MP4 muxer takes a creation time: UTC (a movie's times
// count from 1904 in UTC), ISO 8601 with milliseconds. The muxer writes the
// whole second into the movie header and into every track's and media's.
std::string movieCreationTime(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t;
  gmtime_r(&seconds, &t);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

std::string exifSubSeconds(int64_t ms) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", static_cast<int>(ms % 1000));
  return text;
}

// A picture is stamped with its capture time and its DCF number, drawn
// as a row of 64 squares of 16 pixels (white a one bit, most significant
// first) at the top left, where an image's first coded bytes are: no two
// captures give the same picture, so each photo is a medium of its own.
std::string stampFilter(int64_t ms, uint32_t number) {
  constexpr int kSquare = 16;
  constexpr int kBits = 64;
  const uint64_t value = (static_cast<uint64_t>(ms) << 14) | (number & 0x3fffu);
  std::string filter = "drawbox=x=0:y=0:w=" + std::to_string(kSquare * kBits) +
                       ":h=" + std::to_string(kSquare) + ":color=black:t=fill";
  for (int bit = 0; bit < kBits; ++bit) {
    if ((value >> (kBits - 1 - bit)) & 1u) {
      filter += ",drawbox=x=" + std::to_string(kSquare * bit) + ":y=0:w=" + std::to_string(kSquare) +
                ":h=" + std::to_string(kSquare) + ":color=white:t=fill";
    }
  }
  return filter;
}

const std::vector<std::string> kFfmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y"};

// The screennail and the EXIF thumbnail of a photo: the picture made smaller.
constexpr const char* kScreennailSize = "640:480";
constexpr const char* kThumbnailSize = "160:120";

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    return names;
  }
  while (dirent* e = readdir(d)) {
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool groupMemberName(const std::string& name, uint32_t* group, uint32_t* number) {
  if (name.size() != 12 || std::strchr("ZLR", name[0]) == nullptr || name[0] == '\0' ||
      !digitsAt(name, 1, 7) || name[8] != '.') {
    return false;
  }
  *group = static_cast<uint32_t>(std::stoul(name.substr(1, 3)));
  *number = static_cast<uint32_t>(std::stoul(name.substr(4, 4)));
  return true;
}

// The maker's EXIF of a photo taken at `ms` in `folder`, with its
// thumbnail from a file: exiftool's arguments before the photo's name.
std::vector<std::string> Capture::exifArgs(int64_t ms, const std::string& folder,
                                           const std::string& thumbnail) const {
  return {"-Make=Zelko",
          "-Model=" + config_.modelName,
          "-Software=" + config_.firmware,
          "-SerialNumber=" + config_.serial,
          "-ModifyDate=" + exifDate(ms),
          "-DateTimeOriginal=" + exifDate(ms),
          "-SubSecTimeOriginal=" + exifSubSeconds(ms),
          "-CreateDate=" + exifDate(ms),
          "-ImageDescription=DCIM\\" + folder.substr(folder.size() - 8),
          "-ExifImageWidth=2000",
          "-ExifImageHeight=1500",
          "-XResolution=72",
          "-YResolution=72",
          "-ResolutionUnit=inches",
          "-ColorSpace=sRGB",
          "-ThumbnailImage<=" + thumbnail};
}

Capture::Capture(CaptureConfig config) : config_(std::move(config)) {}

Capture::~Capture() {
  // Writers finish their media on their own; only their status is left.
  reap();
}

std::vector<CsiValue> Capture::observe(const CameraState& before, const CameraState& after, int64_t nowMs) {
  std::vector<CsiValue> reports;
  const int mode = after.status[0];
  const bool wasRecording = before.status[kEncodingActive] != 0;
  const bool recording = after.status[kEncodingActive] != 0;
  if (!wasRecording && recording) {
    recordingSinceMs_ = nowMs;
    recordingStartedAtMs_ = captureTimeMs();
    reports.push_back({CSI_RECORDING, le32(1)});
  } else if (wasRecording && !recording) {
    reports.push_back({CSI_RECORDING, le32(0)});
    const uint32_t ms = recordingSinceMs_ < 0 ? kMinClipMs : static_cast<uint32_t>(nowMs - recordingSinceMs_);
    // The media carry the moment the recording started; one whose start
    // was not seen started as long ago as it lasted.
    const int64_t startedAtMs = recordingStartedAtMs_ < 0 ? captureTimeMs() - ms : recordingStartedAtMs_;
    recordingSinceMs_ = -1;
    recordingStartedAtMs_ = -1;
    // What the shutter that started the recording makes, whatever mode the
    // camera is in now.
    const Recording made = recordingOf(before);
    if (made == Recording::kVideo) {
      writeVideo(std::max(ms, kMinClipMs), startedAtMs);
    } else if (made == Recording::kSeries) {
      writeGroup(std::min(kMaxSeries, std::max(kMinSeries, static_cast<int>(ms / 500))), startedAtMs);
    }
    return reports;
  }
  if (mode == kModePhoto &&
      readField(after.status.data(), kTotalPhotos, 4) > readField(before.status.data(), kTotalPhotos, 4)) {
    writePhoto();
  }
  return reports;
}

uint32_t Capture::takeNumber(std::string* folder) {
  std::string newest;
  uint32_t highest = lastNumber_;
  uint32_t highestGroup = lastGroup_;
  for (const std::string& dir : listFolder(config_.dcim)) {
    if (!isMediaFolder(dir)) {
      continue;
    }
    newest = dir;
    for (const std::string& name : listFolder(config_.dcim + "/" + dir)) {
      uint32_t number = 0;
      uint32_t group = 0;
      if (mediaNumber(name, &number, &group)) {
        highest = std::max(highest, number);
        highestGroup = std::max(highestGroup, group);
      }
    }
  }
  if (newest.empty()) {
    newest = "100ZELKO";
  }
  uint32_t next = highest + 1;
  if (next > kLastNumber) {
    // The folder is full: the next one starts again at 1.
    const int folderNumber = std::stoi(newest.substr(0, 3)) + 1;
    newest = std::to_string(std::min(folderNumber, 999)) + "ZELKO";
    next = 1;
  }
  mkdir(config_.dcim.c_str(), 0755);
  mkdir((config_.dcim + "/" + newest).c_str(), 0755);
  lastNumber_ = next;
  lastGroup_ = highestGroup;
  *folder = config_.dcim + "/" + newest;
  return next;
}

void Capture::writeVideo(uint32_t durationMs, int64_t startedAtMs) {
  std::string folder;
  const std::string base = "ZELK" + fourDigits(takeNumber(&folder));
  const std::string seconds =
      std::to_string(durationMs / 1000) + "." + fourDigits(durationMs % 1000).substr(1);
  const std::string part = folder + "/." + base;
  auto movie = [&](const std::string& size, const std::string& out) {
    return concat(kFfmpeg, {"-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=" + size + ":rate=30",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=48000",
                            "-t",
                            seconds,
                            "-map",
                            "0:v",
                            "-map",
                            "1:a",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "aac",
                            "-ac",
                            "2",
                            "-b:a",
                            "128k",
                            "-metadata:s:a",
                            "handler_name=ZELKO AAC",
                            "-metadata:s:v",
                            "handler_name=ZELKO AVC",
                            "-metadata",
                            "creation_time=" + movieCreationTime(startedAtMs),
                            "-f",
                            "mp4",
                            out});
  };
  std::vector<std::vector<std::string>> steps = {
      movie("1280x720", part + ".MP4.part"),
      movie("640x360", part + ".LRV.part"),
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1", "-f", "image2", "-c:v",
                       "mjpeg", part + ".THM.part"}),
      // The camera writes its AAC as a version-1 description of whole packets.
      {"@camera-sound", part + ".MP4.part"},
      {"@camera-sound", part + ".LRV.part"},
      {"@telemetry", part + ".MP4.part"},
      {"@maker-atoms", part + ".MP4.part"},
  };
  // The movie comes last: its name makes the medium appear.
  std::vector<std::string> finish = {part + ".LRV.part", folder + "/" + base + ".LRV",
                                     part + ".THM.part", folder + "/" + base + ".THM",
                                     part + ".MP4.part", folder + "/" + base + ".MP4"};
  spawn(steps, finish, "video " + base + " of " + seconds + " s");
}

void Capture::writePhoto() {
  std::string folder;
  const uint32_t number = takeNumber(&folder);
  const std::string base = "ZELK" + fourDigits(number);
  const std::string part = folder + "/." + base;
  const int64_t ms = captureTimeMs();
  // The screennail and the EXIF thumbnail are the photo made smaller.
  auto smaller = [&](const std::string& size, const std::string& quality, const std::string& out) {
    return concat(kFfmpeg, {"-i", part + ".JPG.part", "-vf", "scale=" + size, "-frames:v", "1", "-f",
                            "image2", "-c:v", "mjpeg", "-q:v", quality, out});
  };
  std::vector<std::vector<std::string>> steps = {
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=2000x1500", "-vf", stampFilter(ms, number),
                       "-frames:v", "1", "-f", "image2", "-c:v", "mjpeg", "-q:v", "3", part + ".JPG.part"}),
      smaller(kScreennailSize, "5", part + ".SN.part"),
      smaller(kThumbnailSize, "5", part + ".TN.part"),
      concat(concat({"exiftool", "-q", "-overwrite_original"}, exifArgs(ms, folder, part + ".TN.part")),
             {part + ".JPG.part"}),
      {"@remove", part + ".TN.part"},
      {"@screennail", part + ".JPG.part", part + ".SN.part"},
  };
  spawn(steps, {part + ".JPG.part", folder + "/" + base + ".JPG"}, "photo " + base);
}

// A series: two pictures a second from the shutter's press (the
// recording's start), each a photo as writePhoto makes one (the maker's
// EXIF with its own capture time and a thumbnail, and a screennail), named
// Zgggnnnn.JPG with the next group number and DCF numbers. One ffmpeg run
// makes every picture with its two smaller copies, one exiftool run writes
// every EXIF.
void Capture::writeGroup(int count, int64_t startedAtMs) {
  std::string folder;
  const uint32_t first = takeNumber(&folder);
  const uint32_t last = std::min<uint32_t>(kLastNumber, first + static_cast<uint32_t>(count) - 1);
  const std::string frames = std::to_string(last - first + 1);
  lastNumber_ = last;
  lastGroup_ = lastGroup_ % 999 + 1;
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "Z%03u", lastGroup_);
  const std::string part = folder + "/." + prefix;
  const int64_t ms = startedAtMs;
  auto output = [&](const char* label, const char* quality, const std::string& suffix) {
    return std::vector<std::string>{
        "-map",   label,  "-frames:v", frames, "-start_number", std::to_string(first), "-f",
        "image2", "-c:v", "mjpeg",     "-q:v", quality,         part + "%04d" + suffix};
  };
  std::vector<std::string> pictures =
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=2000x1500:rate=2", "-filter_complex",
                       "[0:v]" + stampFilter(ms, first) + ",split=3[full][s][t];[s]scale=" + kScreennailSize +
                           "[sn];[t]scale=" + kThumbnailSize + "[tn]"});
  pictures = concat(pictures, output("[full]", "3", ".JPG.part"));
  pictures = concat(pictures, output("[sn]", "5", ".SN.part"));
  pictures = concat(pictures, output("[tn]", "5", ".TN.part"));
  std::vector<std::string> exif = {"exiftool"};
  std::vector<std::vector<std::string>> after;
  std::vector<std::string> finish;
  for (uint32_t n = first; n <= last; ++n) {
    const std::string base = part + fourDigits(n);
    exif = concat(exif, exifArgs(ms + 500 * static_cast<int64_t>(n - first), folder, base + ".TN.part"));
    exif = concat(exif, {base + ".JPG.part", "-execute"});
    after.push_back({"@remove", base + ".TN.part"});
    after.push_back({"@screennail", base + ".JPG.part", base + ".SN.part"});
    finish.push_back(base + ".JPG.part");
    finish.push_back(folder + "/" + prefix + fourDigits(n) + ".JPG");
  }
  exif = concat(exif, {"-common_args", "-q", "-overwrite_original"});
  std::vector<std::vector<std::string>> steps = {pictures, exif};
  steps.insert(steps.end(), after.begin(), after.end());
  spawn(steps, finish, "series " + std::string(prefix) + " of " + frames);
}

// The writer runs the steps in a child process; "@camera-sound",
// "@telemetry", "@maker-atoms", "@screennail" and "@remove" (a scratch file) are done by
// the child itself. Then the finished files are
// renamed into place, pair by pair; on a failure the parts are removed.
void Capture::spawn(const std::vector<std::vector<std::string>>& steps,
                    const std::vector<std::string>& finish, const std::string& kind) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "camsim capture: cannot start the writer of the %s: %s\n", kind.c_str(),
                 std::strerror(errno));
    return;
  }
  if (pid > 0) {
    // A process group of its own, which abandon ends whole; set here as in
    // the child, so that it is there whichever runs first.
    setpgid(pid, pid);
    writers_.push_back(pid);
    std::printf("camsim CAPTURE %s\n", kind.c_str());
    std::fflush(stdout);
    return;
  }
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  bool ok = true;
  for (const auto& step : steps) {
    std::string why;
    if (step[0] == "@telemetry" || step[0] == "@camera-sound") {
      std::string movie;
      ok = readWhole(step[1], &movie) &&
           (step[0] == "@telemetry" ? addTelemetryTrack(&movie, &why) : cameraSound(&movie, &why)) &&
           writeWhole(step[1], movie);
      if (!ok && why.empty()) {
        why = "cannot rewrite " + step[1];
      }
    } else if (step[0] == "@maker-atoms") {
      ok = addMakerAtoms(step[1], config_.firmware, config_.serial, &why);
    } else if (step[0] == "@remove") {
      unlink(step[1].c_str());
    } else if (step[0] == "@screennail") {
      ok = addScreennail(step[1], step[2], &why);
      unlink(step[2].c_str());
    } else {
      ok = run(step);
    }
    if (!ok) {
      if (!why.empty()) {
        std::fprintf(stderr, "camsim capture: %s\n", why.c_str());
      }
      break;
    }
  }
  for (size_t i = 0; i + 1 < finish.size(); i += 2) {
    if (ok) {
      std::rename(finish[i].c_str(), finish[i + 1].c_str());
    } else {
      unlink(finish[i].c_str());
    }
  }
  std::printf("camsim CAPTURE %s %s\n", kind.c_str(), ok ? "written" : "failed");
  std::fflush(stdout);
  _exit(ok ? 0 : 1);
}

int Capture::reap() {
  writers_.erase(std::remove_if(writers_.begin(), writers_.end(),
                                [](pid_t pid) {
                                  int status = 0;
                                  return waitpid(pid, &status, WNOHANG) != 0;
                                }),
                 writers_.end());
  return static_cast<int>(writers_.size());
}

int Capture::finish(int64_t limitMs) {
  constexpr long kLookMs = 20;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const int left = reap();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (left == 0 || elapsed >= limitMs) {
      return left;
    }
    const struct timespec look = {0, kLookMs * 1000000L};
    nanosleep(&look, nullptr);
  }
}

int Capture::abandon(std::vector<std::string>* removed) {
  const int left = reap();
  for (pid_t pid : writers_) {
    kill(-pid, SIGKILL);
  }
  for (pid_t pid : writers_) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  writers_.clear();
  *removed = removeUnfinished(config_.dcim);
  return left;
}

namespace {

// ".ZELKnnnn.EXT.part" or ".Zgggnnnn.EXT.part", with or without the
// suffix of a scratch copy.
bool unfinishedName(const std::string& name) {
  static const char* const kExtensions[] = {"MP4", "LRV", "THM", "JPG", "SN", "TN"};
  static const char* const kSuffixes[] = {"", ".new", "_exiftool_tmp"};
  if (name.size() < 10 || name[0] != '.' || name[1] != 'Z' || !digitsAt(name, 5, 4) || name[9] != '.' ||
      !(name.compare(1, 4, "ZELK") == 0 || digitsAt(name, 2, 3))) {
    return false;
  }
  for (const char* ext : kExtensions) {
    for (const char* suffix : kSuffixes) {
      if (name.compare(10, std::string::npos, std::string(ext) + ".part" + suffix) == 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> removeUnfinished(const std::string& dcim) {
  std::vector<std::string> removed;
  for (const std::string& dir : listFolder(dcim)) {
    if (!isMediaFolder(dir)) {
      continue;
    }
    for (const std::string& name : listFolder(dcim + "/" + dir)) {
      if (unfinishedName(name) && unlink((dcim + "/" + dir + "/" + name).c_str()) == 0) {
        removed.push_back(dir + "/" + name);
      }
    }
  }
  return removed;
}

namespace {

bool readAt(int fd, uint64_t pos, unsigned char* buf, size_t n) {
  return pread(fd, buf, n, static_cast<off_t>(pos)) == static_cast<ssize_t>(n);
}

// Calls visit(type, body, end) for each atom in [pos, end) until it returns
// false, an atom's size does not fit, or 4096 atoms were seen.
template <typename Visit>
void eachAtom(int fd, uint64_t pos, uint64_t end, Visit visit) {
  for (int guard = 0; guard < 4096 && pos + 8 <= end; ++guard) {
    unsigned char head[16];
    if (!readAt(fd, pos, head, 8)) {
      return;
    }
    uint64_t atomSize = qv_load_be32(head);
    uint64_t headerSize = 8;
    if (atomSize == 1) {
      if (pos + 16 > end || !readAt(fd, pos + 8, head + 8, 8)) {
        return;
      }
      atomSize = qv_load_be64(head + 8);
      headerSize = 16;
    } else if (atomSize == 0) {
      atomSize = end - pos;
    }
    if (atomSize < headerSize || atomSize > end - pos) {
      return;
    }
    if (!visit(std::string(reinterpret_cast<const char*>(head) + 4, 4), pos + headerSize, pos + atomSize)) {
      return;
    }
    pos += atomSize;
  }
}

struct Track {
  bool video = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t timeScale = 0;
  uint32_t sampleDelta = 0;
  uint32_t avcProfile = 0;
  uint32_t avcLevel = 0;
};

// A visual sample entry has 78 bytes of fields (data reference, frame size,
// resolution, compressor name, depth) before its child atoms.
constexpr uint64_t kVisualEntryFields = 78;

// The profile and level of an H.264 sample description ("stsd" body): its
// first entry, when it is "avc1" or "avc3", carries the decoder
// configuration "avcC" {version 1, profile_idc, constraint flags,
// level_idc, ...} among its children.
void readAvcConfig(int fd, uint64_t body, uint64_t end, Track* t) {
  if (end - body < 8) {
    return;
  }
  eachAtom(fd, body + 8, end, [&](const std::string& entry, uint64_t b, uint64_t e) {
    if ((entry == "avc1" || entry == "avc3") && e - b >= kVisualEntryFields) {
      eachAtom(fd, b + kVisualEntryFields, e, [&](const std::string& child, uint64_t cb, uint64_t ce) {
        unsigned char c[4];
        if (child != "avcC") {
          return true;
        }
        if (ce - cb >= 4 && readAt(fd, cb, c, 4) && c[0] == 1) {
          t->avcProfile = c[1];
          t->avcLevel = c[3];
        }
        return false;
      });
    }
    return false;
  });
}

// The track header's size (16.16 fixed point), the media's handler, time
// scale, first sample duration and H.264 profile and level.
Track readTrack(int fd, uint64_t body, uint64_t end) {
  Track t;
  eachAtom(fd, body, end, [&](const std::string& type, uint64_t b, uint64_t e) {
    unsigned char d[96];
    if (type == "tkhd" && readAt(fd, b, d, 1)) {
      const size_t at = d[0] == 1 ? 88 : 76;
      if (e - b >= at + 8 && readAt(fd, b, d, at + 8)) {
        t.width = qv_load_be32(d + at) >> 16;
        t.height = qv_load_be32(d + at + 4) >> 16;
      }
    } else if (type == "mdia" || type == "minf" || type == "stbl") {
      const Track inner = readTrack(fd, b, e);
      t.video = t.video || inner.video;
      t.timeScale = inner.timeScale != 0 ? inner.timeScale : t.timeScale;
      t.sampleDelta = inner.sampleDelta != 0 ? inner.sampleDelta : t.sampleDelta;
      if (inner.avcProfile != 0) {
        t.avcProfile = inner.avcProfile;
        t.avcLevel = inner.avcLevel;
      }
    } else if (type == "stsd") {
      readAvcConfig(fd, b, e, &t);
    } else if (type == "hdlr" && e - b >= 12 && readAt(fd, b, d, 12)) {
      t.video = std::memcmp(d + 8, "vide", 4) == 0;
    } else if (type == "mdhd" && readAt(fd, b, d, 1)) {
      const size_t at = d[0] == 1 ? 20 : 12;
      if (e - b >= at + 4 && readAt(fd, b, d, at + 4)) {
        t.timeScale = qv_load_be32(d + at);
      }
    } else if (type == "stts" && e - b >= 16 && readAt(fd, b, d, 16) && qv_load_be32(d + 4) != 0) {
      t.sampleDelta = qv_load_be32(d + 12);
    }
    return true;
  });
  return t;
}

uint32_t gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

bool readMovieInfo(const std::string& path, MovieInfo* info) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  MovieInfo found;
  bool haveDuration = false;
  if (fstat(fd, &st) == 0) {
    eachAtom(fd, 0, static_cast<uint64_t>(st.st_size), [&](const std::string& type, uint64_t b, uint64_t e) {
      if (type != "moov") {
        return true;
      }
      eachAtom(fd, b, e, [&](const std::string& child, uint64_t cb, uint64_t ce) {
        unsigned char d[32];
        if (child == "mvhd" && ce - cb >= 20 && readAt(fd, cb, d, 20)) {
          uint64_t scale = 0;
          uint64_t duration = 0;
          if (d[0] == 1 && ce - cb >= 32 && readAt(fd, cb, d, 32)) {
            scale = qv_load_be32(d + 20);
            duration = qv_load_be64(d + 24);
          } else if (d[0] == 0) {
            scale = qv_load_be32(d + 12);
            duration = qv_load_be32(d + 16);
          }
          if (scale != 0) {
            found.durationMs = static_cast<uint32_t>(std::min<uint64_t>(duration * 1000 / scale, UINT32_MAX));
            haveDuration = true;
          }
        } else if (child == "trak" && found.width == 0) {
          const Track t = readTrack(fd, cb, ce);
          if (t.video) {
            found.width = t.width;
            found.height = t.height;
            if (t.timeScale != 0 && t.sampleDelta != 0) {
              const uint32_t g = gcd(t.timeScale, t.sampleDelta);
              found.fpsNum = t.timeScale / g;
              found.fpsDen = t.sampleDelta / g;
            }
            found.avcProfile = t.avcProfile;
            found.avcLevel = t.avcLevel;
          }
        }
        return true;
      });
      return false;
    });
  }
  close(fd);
  if (haveDuration) {
    *info = found;
  }
  return haveDuration;
}

bool movieDurationMs(const std::string& path, uint32_t* durationMs) {
  MovieInfo info;
  if (!readMovieInfo(path, &info)) {
    return false;
  }
  *durationMs = info.durationMs;
  return true;
}

bool readPictureSize(const std::string& path, uint32_t* width, uint32_t* height) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool found = false;
  unsigned char d[9];
  if (readAt(fd, 0, d, 2) && d[0] == 0xFF && d[1] == 0xD8) {
    // The segments up to the frame header (any start-of-frame marker but
    // the Huffman, arithmetic-coding and restart ones) or the scan.
    uint64_t pos = 2;
    for (int guard = 0; guard < 256 && readAt(fd, pos, d, 4) && d[0] == 0xFF; ++guard) {
      const unsigned marker = d[1];
      if (marker == 0xDA || marker == 0xD9) {
        break;
      }
      const bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (readAt(fd, pos, d, 9)) {
          *height = (static_cast<uint32_t>(d[5]) << 8) | d[6];
          *width = (static_cast<uint32_t>(d[7]) << 8) | d[8];
          found = *width != 0 && *height != 0;
        }
        break;
      }
      pos += 2 + ((static_cast<uint64_t>(d[2]) << 8) | d[3]);
    }
  }
  close(fd);
  return found;
}

bool addMakerAtoms(const std::string& path, const std::string& firmware, const std::string& serial,
                   std::string* why) {
  std::string bytes;
  if (!readWhole(path, &bytes)) {
    *why = "cannot read " + path;
    return false;
  }
  // The top-level atoms; the movie atom must be the last one.
  size_t pos = 0;
  size_t moov = std::string::npos;
  while (pos + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    uint64_t size = qv_load_be32(p);
    if (size == 1 && pos + 16 <= bytes.size()) {
      size = qv_load_be64(p + 8);
    }
    if (size < 8 || size > bytes.size() - pos) {
      *why = path + ": atom at " + std::to_string(pos) + " has a bad size";
      return false;
    }
    if (std::memcmp(p + 4, "moov", 4) == 0) {
      moov = pos;
    }
    pos += static_cast<size_t>(size);
  }
  if (moov == std::string::npos ||
      qv_load_be32(reinterpret_cast<const unsigned char*>(bytes.data() + moov)) != bytes.size() - moov) {
    *why = path + ": the movie atom is not the last atom";
    return false;
  }
  std::string udta = atom("FIRM", firmware) + atom("QVMF", movieQvmf(firmware)) +
                     atom("CAME", idBytes("camera " + serial)) +
                     atom("MUID", idBytes("medium " + path) + idBytes("medium " + path + " " + firmware));
  udta = atom("udta", udta);
  std::string size;
  putBe32(&size, static_cast<uint32_t>(bytes.size() - moov + udta.size()));
  bytes.replace(moov, 4, size);
  bytes += udta;
  if (!writeWhole(path, bytes)) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

bool addScreennail(const std::string& photo, const std::string& screennail, std::string* why) {
  std::string jpeg;
  std::string small;
  if (!readWhole(photo, &jpeg) || !readWhole(screennail, &small)) {
    *why = "cannot read " + photo + " or its screennail";
    return false;
  }
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8) {
    *why = photo + " is not a JPEG";
    return false;
  }
  // After the APPn segments that open the file (the EXIF among them).
  size_t at = 2;
  while (at + 4 <= jpeg.size() && u8(at) == 0xFF && u8(at + 1) >= 0xE0 && u8(at + 1) <= 0xEF) {
    at += 2 + ((static_cast<size_t>(u8(at + 2)) << 8) | u8(at + 3));
  }
  if (at > jpeg.size()) {
    *why = photo + ": a segment runs past the end";
    return false;
  }
  // The Multi-Picture Format segment: its index IFD, then two entries, the
  // photo and the screennail; the screennail's entry holds its offset in
  // the file at bytes 86-89 of the segment.
  constexpr size_t kSegment = 94;
  const uint32_t photoSize = static_cast<uint32_t>(jpeg.size() + kSegment);
  std::string mpf;
  putBe16(&mpf, 0xFFE2);
  putBe16(&mpf, kSegment - 2);
  mpf.append("MPF\0", 4);
  mpf.append("MM\0*", 4);
  putBe32(&mpf, 8);
  putBe16(&mpf, 3);
  putBe16(&mpf, 0xB000);  // version
  putBe16(&mpf, 7);
  putBe32(&mpf, 4);
  mpf.append("0100", 4);
  putBe16(&mpf, 0xB001);  // number of images
  putBe16(&mpf, 4);
  putBe32(&mpf, 1);
  putBe32(&mpf, 2);
  putBe16(&mpf, 0xB002);  // the entries, 54 bytes into the TIFF header
  putBe16(&mpf, 7);
  putBe32(&mpf, 32);
  putBe32(&mpf, 54);
  putBe32(&mpf, 0);  // no next IFD
  putBe32(&mpf, 0);
  putBe32(&mpf, 0x20030000);  // the photo: primary, baseline
  putBe32(&mpf, photoSize);
  putBe32(&mpf, 0);
  putBe32(&mpf, 0);
  putBe32(&mpf, 0x00010002);  // the screennail: a large thumbnail
  putBe32(&mpf, static_cast<uint32_t>(small.size()));
  putBe32(&mpf, photoSize);
  putBe32(&mpf, 0);
  if (mpf.size() != kSegment) {
    *why = "screennail segment of a wrong size";
    return false;
  }
  jpeg.insert(at, mpf);
  jpeg += small;
  if (!writeWhole(photo, jpeg)) {
    *why = "cannot write " + photo;
    return false;
  }
  return true;
}

}  // namespace camsim
