// The simulated real-time side: takes the messages that reach the camera's
// mailboxes and its control mailbox, answers them through the camera
// generation with the scripted faults applied, sends notices and runs
// delayed work. It owns no mailbox: every message leaves through the send
// function, so tests feed bytes in and check the bytes that come out.
//
// Answers: the request turned around in place (category + 1, TLV_SRC and
// TLV_DST re-typed into each other, request and command argument kept,
// TLV_RSPARG before the end marker), handed to the router ("/to_qvnet"),
// which forwards it to its TLV_DST, the requester. Notices go the same way.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camsimGeneration.h"
#include "camsimScript.h"
#include "camsimState.h"
#include "qvMailboxes.h"

namespace camsim {

// Hands one complete message to a mailbox; false when it could not.
using SendFn = std::function<bool(const std::string& mailbox, const uint8_t* msg, int len)>;
// Writes one log line (without its line feed).
using LogFn = std::function<void(const std::string& line)>;
// Sets a CSI key (csi_set of the CSI library); 0 or the library's error.
using CsiFn = std::function<int(uint32_t key, const uint8_t* value, uint32_t len)>;

struct SimConfig {
  std::string control = QVMBOX_CAMSIM_CONTROL;
  // Where answers and notices are handed; empty: straight to their TLV_DST.
  std::string router = QVMBOXtoQVNET;
};

class Simulator {
 public:
  // log defaults to the debug line of the common library.
  Simulator(std::unique_ptr<CameraGeneration> generation, CameraState state, SendFn send,
            SimConfig config = {}, LogFn log = nullptr);

  // One message received on a mailbox, at nowMs of a monotonic clock.
  void receive(const std::string& mailbox, const uint8_t* buf, int len, int64_t nowMs);

  // Runs the commands of a script text. True when all were understood;
  // *output collects what "get" reports, or the reason of the first failure.
  bool runScript(const std::string& text, int64_t nowMs, std::string* output);

  // Sends the delayed answers and runs the delayed commands that are due;
  // returns the milliseconds until the next one, or -1 when none is left.
  int64_t runDue(int64_t nowMs);

  // Where the camera's CSI writes go (the "csi" command, the reports that
  // follow an answer). Without one they are logged as not set.
  void setCsi(CsiFn csi) { csi_ = std::move(csi); }

  // Where the line of every message received and sent goes (it carries all
  // the message's bytes); without one it goes with the other log lines.
  void setTrafficLog(LogFn traffic) { traffic_ = std::move(traffic); }

  // Script commands of other parts of the simulated camera (the media
  // database's "db ..."): a line whose first word is `word` goes to `run`
  // with the rest of the line.
  using CommandFn = std::function<bool(const std::string& args, std::string* output)>;
  void addCommand(const std::string& word, CommandFn run) { commands_.emplace_back(word, std::move(run)); }

  // Another part of the simulated camera (the transcoder) that serves some
  // requests before the generation does, and runs with time: tick returns
  // the milliseconds until it wants to run again (-1: not before the next
  // request) and the CSI keys it sets.
  using ServeFn = std::function<bool(const Command& cmd, int64_t nowMs, Answer* out)>;
  using TickFn = std::function<int64_t(int64_t nowMs, std::vector<CsiValue>* reports)>;
  void addServer(ServeFn serve, TickFn tick) { servers_.emplace_back(std::move(serve), std::move(tick)); }

  // Sees the camera's state before and after each command it answers by
  // rule (the shutter's media); the CSI keys it returns are set once the
  // answer has left.
  using ObserverFn = std::function<std::vector<CsiValue>(const CameraState& before, const CameraState& after,
                                                         int64_t nowMs)>;
  void setObserver(ObserverFn observe) { observe_ = std::move(observe); }

  // The camera is switched off: a recording in progress (a video, or a
  // multi-shot series while the shutter is held) ends whatever mode the
  // camera is in and whatever started it, as the release of the shutter
  // that started it ends it (endRecording), and the observer sees it.
  // True when one ended. The CSI keys the observer returns are not set:
  // the system that would read them is going down too.
  bool powerOff(int64_t nowMs);

  // The camera keeps its settings in this file (saveSettings) whenever they
  // have changed after a request, a script or delayed work; the state's
  // settings are taken as what the file holds now.
  void keepSettings(std::string path);

  const CameraState& state() const { return state_; }
  CameraState& state() { return state_; }
  const FaultBook& faults() const { return faults_; }

 private:
  struct Pending {
    int64_t due;
    uint64_t seq;
    std::string mailbox;  // a message to send, or
    std::vector<uint8_t> bytes;
    std::string script;             // commands to run
    std::vector<CsiValue> reports;  // set after the message has left
  };

  int64_t runPending(int64_t nowMs);
  void answerCommand(const std::string& mailbox, uint8_t* msg, int len, int64_t nowMs);
  void control(const uint8_t* msg, int len, int64_t nowMs);
  bool runLine(const std::string& line, int64_t nowMs, std::string* output);
  bool sendNotice(const Notice& n);
  bool send(const std::string& mailbox, const uint8_t* msg, int len);
  bool setCsiValue(const CsiValue& v, std::string* why);
  void log(const std::string& line);
  void logTraffic(const std::string& line);
  void saveChangedSettings();
  // An answer to a request the camera sent (Answer::requests): logged and
  // taken; false for any other.
  bool takeAnswer(const Command& answer);

  std::unique_ptr<CameraGeneration> generation_;
  CameraState state_;
  SendFn send_;
  SimConfig config_;
  LogFn log_;
  LogFn traffic_;
  CsiFn csi_;
  ObserverFn observe_;
  std::vector<std::pair<std::string, CommandFn>> commands_;
  FaultBook faults_;
  std::vector<Pending> pending_;
  std::vector<std::pair<ServeFn, TickFn>> servers_;
  uint64_t seq_ = 0;
  // The camera's requests whose answers have not come yet, oldest first.
  std::vector<Notice> awaited_;
  std::string settingsFile_;
  // The settings the file holds (or last failed to take).
  std::array<uint8_t, CAMERA_SETTINGS_BLOB_SIZE> keptSettings_{};
};

// Hex digits of bytes, two lower-case digits each.
std::string hexOf(const uint8_t* data, int len);

}  // namespace camsim
