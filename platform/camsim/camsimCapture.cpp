/*
 * Turns changes in the simulated camera's status bytes into media files on disk, with ffmpeg test
 * pictures and a tone as content. Capture::observe() compares two states, reports recording starts
 * and stops, and picks the video, photo or series writer. Each writer takes a number from
 * takeNumber(), then gives spawn() a list of commands and a list of renames. spawn() forks, so
 * observe() returns while the media are still being made under hidden names, and reap() collects
 * the children later. Numbers are reserved in the parent before the fork, because the folder
 * listing does not yet show media in progress. The free functions at the end read or patch MP4 and
 * JPEG bytes directly.
 */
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

#include "qvByteOrder.h"
#include "qvCsiKeys.h"

extern char** environ;

namespace camsim {

namespace {

// Status bytes the shutter changes (camsimTalvik.cpp).
constexpr int kEncodingActive = 190;
// Read as a four-byte field, so it covers status bytes 93 to 96.
constexpr int kTotalPhotos = 93;
// The modes are values of status byte 0.
constexpr int kModeVideo = 0;
constexpr int kModePhoto = 1;
constexpr int kModeMulti = 2;

// A clip has at least this much picture, so that a very short press still
// leaves a movie a player opens.
constexpr uint32_t kMinClipMs = 1000;
// A multi-shot series takes two pictures a second, at least three.
constexpr int kMinSeries = 3;
// Reached after 15 seconds of recording at two pictures a second.
constexpr int kMaxSeries = 30;
// File names have room for four digits.
constexpr uint32_t kLastNumber = 9999;

// Least significant byte first, as the CSI reports carry their values: 1 becomes 01 00 00 00. The
// media formats below need the opposite order and use putBe32 and putBe16.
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

// The sorted entry names, hidden ones and "." and ".." included, so callers must filter. A folder
// that cannot be opened gives an empty list, the same as an empty one. takeNumber() relies on the
// sorting to find the highest folder last.
std::vector<std::string> listDir(const std::string& path) {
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

// The length check comes first, so a short name gives false instead of reading past its end.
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

// "ZELKnnnn.EXT" or "Xgggnnnn.EXT": the number nnnn, and the group ggg of
// a group member (0 for a single medium).
bool mediaNumber(const std::string& name, uint32_t* number, uint32_t* group) {
  // The digit checks come before the conversions, so std::stoul cannot throw here. "ZELK0012.MP4"
  // gives number 12 and group 0; "G0030012.JPG" gives number 12 and group 3. The outputs count
  // only when the result is true, since the number may be set before the prefix is refused. Hidden
  // parts such as ".ZELK0012.MP4.part" fail on their length.
  if (name.size() != 12 || name[8] != '.' || !digitsAt(name, 4, 4)) {
    return false;
  }
  *number = static_cast<uint32_t>(std::stoul(name.substr(4, 4)));
  *group = 0;
  if (name.compare(0, 4, "ZELK") != 0) {
    if (!std::isupper(static_cast<unsigned char>(name[0])) || !digitsAt(name, 1, 3)) {
      return false;
    }
    *group = static_cast<uint32_t>(std::stoul(name.substr(1, 3)));
  }
  return true;
}

// The remainder keeps the text at exactly four characters, which the name patterns and the
// milliseconds in writeVideo() depend on.
std::string fourDigits(uint32_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04u", n % 10000);
  return text;
}

// Runs one program with its argument vector; true when it exits 0.
bool run(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in argv, which outlive the call; the list must end with a
  // null pointer.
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
  // A signal can interrupt the wait before the program ends, so it is repeated; otherwise a
  // program still running would be judged by a status that was not filled in.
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

// Writes a neighbouring ".new" file and renames it over the target, so a failed write leaves the
// old content in place and a reader sees the old file or the new one, not a mixture. The inner
// block closes the stream, and so flushes it, before the rename.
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

// The size field counts its own four bytes and the four of the type: a payload of 10 bytes gives
// an atom of 18. The type must have four characters.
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
    // Mixing in the round number and carrying the hash over makes the four words differ, while the
    // same text still gives the same 16 bytes on each run.
    h = (h ^ static_cast<uint32_t>(round)) * 16777619u;
    putBe32(&out, h);
  }
  return out;
}

std::string exifDate() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &t);
  return text;
}

// The shared start of the ffmpeg commands: it must not read the simulator's terminal, and it
// overwrites a leftover part without asking.
const std::vector<std::string> kFfmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Capture::Capture(CaptureConfig config) : config_(std::move(config)) {}

Capture::~Capture() {
  // Writers finish their media on their own; only their status is left.
  reap();
}

// Works on edges between the two states, so a state that stays the same produces nothing. The
// returned values are the reports for the caller to pass on; the media themselves are written in
// the background.
std::vector<CsiValue> Capture::observe(const CameraState& before, const CameraState& after, int64_t nowMs) {
  std::vector<CsiValue> reports;
  const int mode = after.status[0];
  const bool wasRecording = before.status[kEncodingActive] != 0;
  const bool recording = after.status[kEncodingActive] != 0;
  if (!wasRecording && recording) {
    recordingSinceMs_ = nowMs;
    reports.push_back({CSI_RECORDING, le32(1)});
  } else if (wasRecording && !recording) {
    reports.push_back({CSI_RECORDING, le32(0)});
    // A negative start time means that no start was seen, so the clip gets the minimum length.
    const uint32_t ms = recordingSinceMs_ < 0 ? kMinClipMs : static_cast<uint32_t>(nowMs - recordingSinceMs_);
    recordingSinceMs_ = -1;
    if (mode == kModeVideo) {
      writeVideo(std::max(ms, kMinClipMs));
    } else if (mode == kModeMulti) {
      // One picture per 500 ms, held between 3 and 30: a press of 900 ms gives 1, raised to 3;
      // 7200 ms gives 14; 20 seconds give 40, cut to 30.
      writeGroup(std::min(kMaxSeries, std::max(kMinSeries, static_cast<int>(ms / 500))));
    }
    return reports;
  }
  // A rise of the photo counter is the shutter signal. A rise by more than one between two states
  // still writes one photo.
  if (mode == kModePhoto &&
      readField(after.status.data(), kTotalPhotos, 4) > readField(before.status.data(), kTotalPhotos, 4)) {
    writePhoto();
  }
  return reports;
}

// Reserves the next file number and returns it with the folder to write to, creating the folder
// when needed. Numbers run on across the media folders, so the highest one found anywhere counts,
// while the file goes into the last folder by name.
uint32_t Capture::takeNumber(std::string* folder) {
  std::string newest;
  // Starting from the remembered values covers media whose writers have not yet renamed their
  // files, as well as media deleted since. Without this, two quick shots could get the same
  // number.
  uint32_t highest = lastNumber_;
  uint32_t highestGroup = lastGroup_;
  for (const std::string& dir : listDir(config_.dcim)) {
    if (!isMediaFolder(dir)) {
      continue;
    }
    newest = dir;
    for (const std::string& name : listDir(config_.dcim + "/" + dir)) {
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
  // The parent folder has to exist before the one inside it. The results are ignored because both
  // folders usually exist already; if one cannot be made, the writer fails later when it opens its
  // files.
  mkdir(config_.dcim.c_str(), 0755);
  mkdir((config_.dcim + "/" + newest).c_str(), 0755);
  lastNumber_ = next;
  lastGroup_ = highestGroup;
  *folder = config_.dcim + "/" + newest;
  return next;
}

// Makes the movie, a smaller movie and a thumbnail under one base name.
void Capture::writeVideo(uint32_t durationMs) {
  std::string folder;
  const std::string base = "ZELK" + fourDigits(takeNumber(&folder));
  // ffmpeg takes seconds with a fraction, which needs leading zeros: 12034 ms gives "12." and
  // "0034" without its first digit, so "12.034".
  const std::string seconds =
      std::to_string(durationMs / 1000) + "." + fourDigits(durationMs % 1000).substr(1);
  // The leading dot and the ".part" ending keep unfinished files out of mediaNumber(). As the
  // ending hides the format from ffmpeg, the commands name it with "-f".
  const std::string part = folder + "/." + base;
  // Both test sources are endless, so the "-t" on the output is what ends the movie. ffmpeg puts
  // the movie atom after the media data here, which addMakerAtoms() requires.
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
                            "-f",
                            "mp4",
                            out});
  };
  std::vector<std::vector<std::string>> steps = {
      movie("1280x720", part + ".MP4.part"),
      movie("640x360", part + ".LRV.part"),
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1", "-f", "image2", "-c:v",
                       "mjpeg", part + ".THM.part"}),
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
  const std::string base = "ZELK" + fourDigits(takeNumber(&folder));
  const std::string part = folder + "/." + base;
  // The order matters: exiftool changes the photo's length, so it has to run before the screennail
  // step, which stores the photo's final size and appends data behind it.
  std::vector<std::vector<std::string>> steps = {
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=2000x1500", "-frames:v", "1", "-f", "image2",
                       "-c:v", "mjpeg", "-q:v", "3", part + ".JPG.part"}),
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", "-f", "image2", "-c:v",
                       "mjpeg", "-q:v", "5", part + ".SN.part"}),
      {"exiftool", "-q", "-overwrite_original", "-Make=Zelko", "-Model=" + config_.modelName,
       "-Software=" + config_.firmware, "-SerialNumber=" + config_.serial, "-DateTimeOriginal=" + exifDate(),
       "-CreateDate=" + exifDate(), "-ImageDescription=DCIM\\" + folder.substr(folder.size() - 8),
       "-ExifImageWidth=2000", "-ExifImageHeight=1500", "-XResolution=72", "-YResolution=72",
       "-ResolutionUnit=inches", "-ColorSpace=sRGB", part + ".JPG.part"},
      {"@screennail", part + ".JPG.part", part + ".SN.part"},
  };
  spawn(steps, {part + ".JPG.part", folder + "/" + base + ".JPG"}, "photo " + base);
}

// Writes count pictures that share one group number and have consecutive file numbers.
void Capture::writeGroup(int count) {
  std::string folder;
  const uint32_t first = takeNumber(&folder);
  // The series stops at 9999 instead of spilling into another folder: five pictures from 9998
  // become two.
  const uint32_t last = std::min<uint32_t>(kLastNumber, first + static_cast<uint32_t>(count) - 1);
  // takeNumber() reserved just the first number; this reserves the rest before the writer starts.
  lastNumber_ = last;
  // Groups run from 1 to 999 and then start again: 41 is followed by 42, 999 by 1. takeNumber()
  // has just raised the value to the highest group on disk.
  lastGroup_ = lastGroup_ % 999 + 1;
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "G%03u", lastGroup_);
  // ffmpeg replaces "%04d" with the running number from "-start_number", which yields the same
  // hidden names that the loop below lists for renaming.
  const std::string pattern = folder + "/." + prefix + "%04d.JPG.part";
  std::vector<std::vector<std::string>> steps = {
      concat(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=2000x1500:rate=2", "-frames:v",
                       std::to_string(last - first + 1), "-start_number", std::to_string(first), "-f",
                       "image2", "-c:v", "mjpeg", "-q:v", "3", pattern}),
  };
  std::vector<std::string> finish;
  for (uint32_t n = first; n <= last; ++n) {
    const std::string name = std::string(prefix) + fourDigits(n) + ".JPG";
    finish.push_back(folder + "/." + name + ".part");
    finish.push_back(folder + "/" + name);
  }
  spawn(steps, finish, "series " + std::string(prefix) + " of " + std::to_string(last - first + 1));
}

// The writer runs the steps in a child process; "@maker-atoms" and
// "@screennail" are done by the child itself. Then the finished files are
// renamed into place, pair by pair; on a failure the parts are removed.
void Capture::spawn(const std::vector<std::vector<std::string>>& steps,
                    const std::vector<std::string>& finish, const std::string& kind) {
  // Text still in the stdio buffers would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    // No child means no medium: the number stays used, and the caller is not told.
    std::fprintf(stderr, "camsim capture: cannot start the writer of the %s: %s\n", kind.c_str(),
                 std::strerror(errno));
    return;
  }
  if (pid > 0) {
    writers_.push_back(pid);
    std::printf("camsim CAPTURE %s\n", kind.c_str());
    std::fflush(stdout);
    return;
  }
  // The child inherits the parent's blocked signals and would pass them on to ffmpeg and exiftool,
  // which could then not be stopped by them.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  bool ok = true;
  for (const auto& step : steps) {
    std::string why;
    if (step[0] == "@maker-atoms") {
      ok = addMakerAtoms(step[1], config_.firmware, config_.serial, &why);
    } else if (step[0] == "@screennail") {
      ok = addScreennail(step[1], step[2], &why);
      // The small picture has been copied into the photo by now and is not in the rename list, so
      // it is removed here, whatever the step's result.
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
  // The list holds pairs of hidden name and final name, handled in order, so the last pair appears
  // last.
  for (size_t i = 0; i + 1 < finish.size(); i += 2) {
    if (ok) {
      std::rename(finish[i].c_str(), finish[i + 1].c_str());
    } else {
      unlink(finish[i].c_str());
    }
  }
  std::printf("camsim CAPTURE %s %s\n", kind.c_str(), ok ? "written" : "failed");
  std::fflush(stdout);
  // _exit skips the destructors and exit handlers that belong to the parent's copy of the program.
  // It does not flush stdio either, hence the flush just before.
  _exit(ok ? 0 : 1);
}

// Collects finished writers without waiting and returns how many are still running. It has to be
// called from time to time, or ended children stay behind as zombies.
int Capture::reap() {
  writers_.erase(std::remove_if(writers_.begin(), writers_.end(),
                                [](pid_t pid) {
                                  int status = 0;
                                  // Zero means the child is still running. Its process id means it
                                  // has just been collected, and -1 that there is nothing to wait
                                  // for; both drop the entry.
                                  return waitpid(pid, &status, WNOHANG) != 0;
                                }),
                 writers_.end());
  return static_cast<int>(writers_.size());
}

// Finds the playing time by walking atom headers with pread, so the media data is not loaded. On
// false the output is left as it was.
bool movieDurationMs(const std::string& path, uint32_t* durationMs) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  bool found = false;
  if (fstat(fd, &st) == 0) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Top-level atoms to "moov", then its children to "mvhd".
    uint64_t pos = 0;
    uint64_t end = size;
    // The current range is pos to end. The guard limits the work on a file made of a great many
    // tiny atoms.
    for (int guard = 0; guard < 4096 && pos + 8 <= end && !found; ++guard) {
      unsigned char head[16];
      if (pread(fd, head, sizeof head, static_cast<off_t>(pos)) < 8) {
        break;
      }
      uint64_t atomSize = qv_load_be32(head);
      uint64_t headerSize = 8;
      // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes; a
      // size of 0 means the atom reaches the end of the range.
      if (atomSize == 1) {
        if (pos + 16 > end) {
          break;
        }
        atomSize = qv_load_be64(head + 8);
        headerSize = 16;
      } else if (atomSize == 0) {
        atomSize = end - pos;
      }
      // An atom smaller than its header could keep the walk from advancing, and one larger than
      // the range would lead outside it.
      if (atomSize < headerSize || atomSize > end - pos) {
        break;
      }
      if (std::memcmp(head + 4, "moov", 4) == 0) {
        // Narrowing the range to the inside of "moov" makes the same loop walk its children.
        end = pos + atomSize;
        pos += headerSize;
        continue;
      }
      if (std::memcmp(head + 4, "mvhd", 4) == 0) {
        unsigned char body[32];
        const uint64_t bodySize = atomSize - headerSize;
        if (bodySize >= 20 &&
            pread(fd, body, sizeof body, static_cast<off_t>(pos + headerSize)) >= static_cast<ssize_t>(20)) {
          uint64_t scale = 0;
          uint64_t duration = 0;
          // Version 1 has 64-bit times, which moves the scale to byte 20 and the duration to byte
          // 24; version 0 has them at 12 and 16.
          if (body[0] == 1 && bodySize >= 32) {
            scale = qv_load_be32(body + 20);
            duration = qv_load_be64(body + 24);
          } else if (body[0] == 0) {
            scale = qv_load_be32(body + 12);
            duration = qv_load_be32(body + 16);
          }
          // The scale is in units per second, so 270000 units at 90000 give 3000 ms. A scale of
          // zero, also left by an unknown version, would divide by zero and counts as not found.
          if (scale != 0) {
            *durationMs = static_cast<uint32_t>(std::min<uint64_t>(duration * 1000 / scale, UINT32_MAX));
            found = true;
          }
        }
        break;
      }
      pos += atomSize;
    }
  }
  close(fd);
  return found;
}

// Adds a "udta" atom with the firmware and two derived ids as the last child of the movie atom. On
// false the file keeps its old content and *why holds the reason; why must not be null.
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
  // With "moov" at the end, the new atom can simply be appended and no media data moves, so the
  // offsets stored in the movie stay valid. The 32-bit size must match the rest of the file
  // exactly, which also refuses a movie atom with a 64-bit size.
  if (moov == std::string::npos ||
      qv_load_be32(reinterpret_cast<const unsigned char*>(bytes.data() + moov)) != bytes.size() - moov) {
    *why = path + ": the movie atom is not the last atom";
    return false;
  }
  std::string udta = atom("FIRM", firmware) + atom("CAME", idBytes("camera " + serial)) +
                     atom("MUID", idBytes("medium " + path) + idBytes("medium " + path + " " + firmware));
  udta = atom("udta", udta);
  std::string size;
  // The movie atom grows by what is appended: 2000 bytes and a ten-character firmware text, whose
  // "udta" takes 90, give 2090.
  putBe32(&size, static_cast<uint32_t>(bytes.size() - moov + udta.size()));
  bytes.replace(moov, 4, size);
  bytes += udta;
  if (!writeWhole(path, bytes)) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

// Puts an index segment behind the photo's leading segments and the small JPEG behind its end. On
// false the photo keeps its old content and *why is set.
bool addScreennail(const std::string& photo, const std::string& screennail, std::string* why) {
  std::string jpeg;
  std::string small;
  if (!readWhole(photo, &jpeg) || !readWhole(screennail, &small)) {
    *why = "cannot read " + photo + " or its screennail";
    return false;
  }
  // char may be signed, and 0xFF would then compare as -1.
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8) {
    *why = photo + " is not a JPEG";
    return false;
  }
  // After the APPn segments that open the file (the EXIF among them).
  size_t at = 2;
  while (at + 4 <= jpeg.size() && u8(at) == 0xFF && u8(at + 1) >= 0xE0 && u8(at + 1) <= 0xEF) {
    // A segment's length counts its own two bytes but not the two marker bytes: a length of 16
    // moves on by 18.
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
  // The photo's size once the segment is in, and therefore also the position where the screennail
  // starts: 500000 bytes give 500094.
  const uint32_t photoSize = static_cast<uint32_t>(jpeg.size() + kSegment);
  std::string mpf;
  putBe16(&mpf, 0xFFE2);
  // The length leaves out the two marker bytes, so it is 92.
  putBe16(&mpf, kSegment - 2);
  // The explicit lengths here and below keep the zero bytes inside the texts.
  mpf.append("MPF\0", 4);
  mpf.append("MM\0*", 4);
  // Offsets in the index count from the "MM" just written, 8 bytes into the segment; "MM" also
  // declares the big-endian order that putBe16 and putBe32 produce.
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
  // Padding: the index ends 50 bytes after "MM", and the entries are declared to start at 54.
  putBe32(&mpf, 0);
  putBe32(&mpf, 0x20030000);  // the photo: primary, baseline
  putBe32(&mpf, photoSize);
  putBe32(&mpf, 0);
  putBe32(&mpf, 0);
  putBe32(&mpf, 0x00010002);  // the screennail: a large thumbnail
  putBe32(&mpf, static_cast<uint32_t>(small.size()));
  putBe32(&mpf, photoSize);
  putBe32(&mpf, 0);
  // Guards the fixed layout: photoSize was calculated from kSegment, so a field added above
  // without changing the constant would make the stored offset wrong.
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
