// The camera's transcoder on the simulated card: the remote-API transcode
// requests (12, 5) video to video and (12, 6) photos to video, the cancel
// (12, 3) and the card's file delete (9, 14), which takes a video file's
// LRV and THM with it. Every accepted request is a
// job record whose progress advances with time and is reported in CSI key
// 79 ("id:status:progress", with ":name" once complete); the output is a
// real file, made by ffmpeg (an argument vector, never a shell) scaling the
// source to the asked size and bit rate, in the source's folder.
//
// Script ("transcode ..."): "busy N" (the next N requests are refused as
// busy, the camera's -10 that the control daemon turns into -4), "stall"
// (the running job stops advancing), "fail R" (it fails with reason R),
// "cancelled" (it reports cancel-complete on its own), "time MS" (how long
// a job takes, default 3000), "status" (the job records).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camsimGeneration.h"
#include "camsimState.h"

namespace camsim {

class Transcoder {
 public:
  struct Config {
    std::string cardRoot = "/tmp/fuse_d";
    std::string ffmpeg = "ffmpeg";
    int64_t jobMs = 3000;
  };
  using LogFn = std::function<void(const std::string& line)>;

  Transcoder(Config config, LogFn log);
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  // Serves the requests above; false for any other command.
  bool answer(const Command& cmd, int64_t nowMs, Answer* out);
  // Advances the running job; its reports are appended. The milliseconds
  // until it wants to run again, or -1.
  int64_t runDue(int64_t nowMs, std::vector<CsiValue>* reports);
  bool command(const std::string& args, std::string* output);

  struct Job {
    uint64_t id = 0;
    std::string source;  // below the card's root, '/' separators
    std::string output;  // likewise
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitrate = 0;
    int32_t status = 1;  // 1 running, 2 complete, 3 cancel complete, 4 failed
    uint32_t progress = 0;
    int32_t reason = 0;
    int64_t startMs = 0;
    pid_t ffmpeg = -1;
    bool ffmpegDone = false;
    bool ffmpegOk = false;
  };
  const std::vector<Job>& jobs() const { return jobs_; }

 private:
  Answer start(const uint8_t* p, int len, bool photo, int64_t nowMs);
  Answer cancel(const uint8_t* p, int len);
  Answer remove(const uint8_t* p, int len);
  Job* running();
  void launch(Job* job);
  void reap(Job* job, bool wait);
  void report(const Job& job, std::vector<CsiValue>* reports);

  Config config_;
  LogFn log_;
  std::vector<Job> jobs_;
  uint64_t lastId_ = 0;
  int busy_ = 0;
  bool stall_ = false;
  int32_t fail_ = 0;
  bool cancelled_ = false;
  std::vector<CsiValue> pendingReports_;
};

// Removes the outputs that a transcoder left unfinished on the card (a
// job's output while ffmpeg makes it, "DCIM/<folder>/ZTRNxxxx.MP4.part.mp4",
// of a camsim that was ended before its job was); returns them as
// "DCIM/FOLDER/NAME" in order. No other file is touched. Only for a card
// no transcoder works on (at start).
std::vector<std::string> removeUnfinishedOutputs(const std::string& cardRoot);

// True for "DCIM/<folder>/<file>" without "." or ".." components and
// without separators other than '/': the only names the camera touches.
bool cardMediaName(const std::string& name);

}  // namespace camsim
