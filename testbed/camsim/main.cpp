// camsim: the simulated real-time side of the camera. Owns "/to_camera",
// "/to_wif" and "/to_udp" and a control mailbox, sets the real-time side's
// CSI keys at start, and answers by rule (README.md).
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camsimCapture.h"
#include "camsimGeneration.h"
#include "camsimMediaDbService.h"
#include "camsimMetadata.h"
#include "camsimModel.h"
#include "camsimSim.h"
#include "camsimStorage.h"
#include "camsimTranscoder.h"
#include "qvInstance.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvTlv.h"

#ifdef CAMSIM_HAVE_CSI
#include "csi.h"
#endif

namespace {

constexpr int kDefaultModel = 19;
constexpr long kMaxScriptBytes = 64 * 1024;
// How long a stop waits for the media being written. Writing takes about
// half a second per second of video on two loaded cores (a minute of video
// in 27 s, a series of 30 photos in 5 s): a minute of video is kept, and
// the stop stays well inside the 60 s that ./camera waits before it kills
// the sandbox. A test sets a shorter one in QV_CAMSIM_STOP_WAIT_MS
// (milliseconds), to stop while a video is still being written past it.
constexpr int64_t kStopWaitMs = 30000;

// The stop's wait: QV_CAMSIM_STOP_WAIT_MS when it is a count of
// milliseconds below kStopWaitMs (system-up gives camsim's stop 5 s more
// than that before it kills it), else kStopWaitMs.
int64_t stopWaitMs() {
  const char* text = std::getenv("QV_CAMSIM_STOP_WAIT_MS");
  if (text == nullptr || *text == '\0' || std::strlen(text) > 5 ||
      std::strspn(text, "0123456789") != std::strlen(text)) {
    return kStopWaitMs;
  }
  return std::min<int64_t>(std::strtoll(text, nullptr, 10), kStopWaitMs);
}

volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
  g_stop = 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: camsim [--model N] [--script FILE] [--control MBOX] [--direct] [--no-csi]\n"
               "              [--serial TEXT] [--firmware TEXT] [--board TEXT] [--settings FILE]\n"
               "              [--media-states FILE]\n"
               "  --model N       camera model number (default %d); models 15-17 take two-letter commands\n"
               "  --script FILE   script commands run at start (README.md)\n"
               "  --control MBOX  control mailbox (default %s)\n"
               "  --direct        send answers and notices straight to their destination,\n"
               "                  not through the network manager's \"/to_qvnet\"\n"
               "  --no-csi        do not set the CSI keys at start\n"
               "  --serial, --firmware, --board   identity reported through CSI\n"
               "  --settings FILE the camera's settings kept across a stop and a start\n"
               "  --media-states FILE  the media's upload states kept across a stop and a start\n",
               kDefaultModel, QVMBOX_CAMSIM_CONTROL);
}

// One log line to standard output, with a time stamp.
void sayHere(const std::string& line) {
  char stamp[20] = "";
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%b%d %H:%M:%S", &local);
  std::printf("%s %s\n", stamp, line.c_str());
  std::fflush(stdout);
}

// One log line to standard output and to the system log, through a
// connection kept open. The lines of the messages themselves stay on
// standard output (sayHere): there are two for every camera command on the
// road of every control request, and each would wake the system logger.
void say(const std::string& line) {
  sayHere(line);
  syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
}

int64_t nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool sendTo(const std::string& mailbox, const uint8_t* msg, int len) {
  qvMboxAttr tx;
  if (qvMbox_txopen(mailbox.c_str(), &tx) != 0) {
    say("camsim LOST " + mailbox + ": cannot open it (" + std::strerror(errno) + ")");
    return false;
  }
  int rc = qvMbox_send(msg, len, &tx);
  qvMbox_close(&tx);
  return rc == 0;
}

void setIdentityKeys(const camsim::Identity& id) {
  for (const camsim::CsiValue& k : camsim::identityKeys(id)) {
#ifdef CAMSIM_HAVE_CSI
    int rc = csi_set(k.key, k.value.data(), static_cast<uint32_t>(k.value.size()));
    say("camsim CSI key " + std::to_string(k.key) + " = " +
        camsim::hexOf(k.value.data(), static_cast<int>(k.value.size())) +
        (rc == 0 ? " set" : " not set (" + std::to_string(rc) + ")"));
#else
    say("camsim CSI key " + std::to_string(k.key) + " = " +
        camsim::hexOf(k.value.data(), static_cast<int>(k.value.size())) +
        " not set: camsim was built without the CSI library");
#endif
  }
}

bool readScript(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > static_cast<size_t>(kMaxScriptBytes)) {
    return false;
  }
  *out = text.str();
  return true;
}

struct Inbox {
  std::string name;
  long depth;
  qvMboxAttr handle;
};

}  // namespace

int main(int argc, char** argv) {
  g_debug_level |= QV_DBG_STDOUT;
  openlog(nullptr, LOG_NDELAY, LOG_USER);
  int modelNumber = kDefaultModel;
  std::string scriptPath;
  camsim::SimConfig config;
  bool csi = true;
  std::string serial;
  std::string firmware;
  std::string board;
  std::string settingsPath;
  std::string mediaStatesPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--model" && hasValue) {
      const char* text = argv[++i];
      char* end = nullptr;
      long n = std::strtol(text, &end, 0);
      if (end == text || *end != '\0' || n < 0 || n > 255) {
        usage();
        return 2;
      }
      modelNumber = static_cast<int>(n);
    } else if (a == "--script" && hasValue) {
      scriptPath = argv[++i];
    } else if (a == "--control" && hasValue) {
      config.control = argv[++i];
    } else if (a == "--serial" && hasValue) {
      serial = argv[++i];
    } else if (a == "--firmware" && hasValue) {
      firmware = argv[++i];
    } else if (a == "--board" && hasValue) {
      board = argv[++i];
    } else if (a == "--settings" && hasValue) {
      settingsPath = argv[++i];
    } else if (a == "--media-states" && hasValue) {
      mediaStatesPath = argv[++i];
    } else if (a == "--direct") {
      config.router.clear();
    } else if (a == "--no-csi") {
      csi = false;
    } else {
      usage();
      return 2;
    }
  }
  if (config.control.size() < 2 || config.control[0] != '/') {
    std::fprintf(stderr, "camsim: bad control mailbox name %s\n", config.control.c_str());
    return 2;
  }

  camsim::Model model;
  std::string why;
  if (!camsim::findModel(modelNumber, &model, &why)) {
    std::fprintf(stderr, "camsim: %s\n", why.c_str());
    return 2;
  }
  std::unique_ptr<camsim::CameraGeneration> generation = camsim::makeGeneration(model, &why);
  if (!generation) {
    std::fprintf(stderr, "camsim: %s\n", why.c_str());
    return 2;
  }
  std::string script;
  if (!scriptPath.empty() && !readScript(scriptPath, &script)) {
    std::fprintf(stderr, "camsim: cannot read the script %s\n", scriptPath.c_str());
    return 2;
  }

  // One simulated camera at a time: two would read "/to_camera" in turns
  // and answer each request once or not at all.
  if (qvInstanceLock("camsim", QV_PIDFILE_CAMSIM) != 0) {
    return 1;
  }
  // The lock is camsim's alone: a media writer it forks may outlive it, and
  // must not keep the next camsim from starting.
  pthread_atfork(nullptr, nullptr, qvInstanceLeave);

  // A camera switched off keeps no medium it had not finished: what a stop
  // or a kill left of one is removed before the camera answers.
  for (const std::string& name : camsim::removeUnfinished(camsim::kCardDcim)) {
    say("camsim START removed " + name + ": a medium left unfinished");
  }
  for (const std::string& name : camsim::removeUnfinishedOutputs(camsim::Transcoder::Config().cardRoot)) {
    say("camsim START removed " + name + ": a transcode left unfinished");
  }

  // The stop signals are taken only while the loop waits in ppoll, so one
  // that arrives in between cannot be missed.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigset_t waiting;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);

  // The control mailbox comes last: once it exists the camera answers.
  std::vector<Inbox> inboxes = {{QVMBOXtoCAMERA, QVMSG_MAX_COUNT_LG, {}},
                                {QVMBOXtoWIF, QVMSG_MAX_COUNT_MD, {}},
                                {QVMBOXtoUDP, QVMSG_MAX_COUNT_MD, {}},
                                {config.control, QVMSG_MAX_COUNT_MD, {}}};
  qvMbox_unlink(config.control.c_str());
  for (Inbox& in : inboxes) {
    if (qvMbox_rxopen_ext(in.name.c_str(), in.depth, QVMSG_MAX, &in.handle) != 0) {
      std::fprintf(stderr, "camsim: cannot open %s: %s\n", in.name.c_str(), std::strerror(errno));
      return 1;
    }
  }

  camsim::Identity identity = camsim::defaultIdentity(model);
  if (!serial.empty()) {
    identity.serial = serial;
  }
  if (!firmware.empty()) {
    identity.firmware = firmware;
  }
  if (!board.empty()) {
    identity.boardType = board;
  }
  if (csi) {
    setIdentityKeys(identity);
  }

  // A camera keeps its settings switched off; one whose kept settings
  // cannot be read starts with the factory's.
  camsim::CameraState state = camsim::makeState(model.number);
  if (!settingsPath.empty()) {
    say(camsim::loadSettings(settingsPath, &state, &why) ? "camsim SETTINGS read from " + settingsPath
                                                         : "camsim SETTINGS factory values: " + why);
  }
  camsim::Simulator sim(std::move(generation), state, sendTo, config, say);
  if (!settingsPath.empty()) {
    sim.keepSettings(settingsPath);
  }
  sim.setTrafficLog(sayHere);
#ifdef CAMSIM_HAVE_CSI
  if (csi) {
    sim.setCsi([](uint32_t key, const uint8_t* value, uint32_t len) { return csi_set(key, value, len); });
  }
#endif
  // The shutter's media on the card, and the recording state it sets.
  camsim::Capture capture({camsim::kCardDcim, identity.firmware, identity.serial, model.name});
  sim.setObserver([&capture](const camsim::CameraState& before, const camsim::CameraState& after,
                             int64_t now) { return capture.observe(before, after, now); });
  // The media database on its IPC channel, answered from the card.
  camsim::MediaDb mediaDb;
  // Its upload states are kept switched off, as the camera's are.
  if (!mediaStatesPath.empty()) {
    mediaDb.keepUploadStates(mediaStatesPath, say);
  }
  camsim::MediaDbService mediaDbService(&mediaDb, say);
  mediaDbService.listen(camsim::kMediaDbService);
  sim.addCommand("db", [&mediaDb](const std::string& args, std::string* output) {
    return mediaDb.command(args, output);
  });
  // The deletes of whole media; the database forgets what it kept of them.
  camsim::CardStorage storage({camsim::kCardDcim, model.generation == camsim::Generation::kBrennfield}, say,
                              [&mediaDb](const camsim::Medium& m) { mediaDb.forget(m); });
  sim.addServer(
      [&storage](const camsim::Command& c, int64_t, camsim::Answer* a) { return storage.answer(c, a); },
      nullptr);
  // The camera's transcoder, making its outputs on the card.
  camsim::Transcoder transcoder(camsim::Transcoder::Config(), say);
  sim.addServer(
      [&transcoder](const camsim::Command& c, int64_t now, camsim::Answer* a) {
        return transcoder.answer(c, now, a);
      },
      [&transcoder](int64_t now, std::vector<camsim::CsiValue>* r) { return transcoder.runDue(now, r); });
  sim.addCommand("transcode", [&transcoder](const std::string& args, std::string* output) {
    return transcoder.command(args, output);
  });
  camsim::MetadataSink metadata(say);
  metadata.listen(camsim::kMetadataService);
  sim.addCommand("metadata", [&metadata](const std::string& args, std::string* output) {
    return metadata.command(args, output);
  });
  if (!script.empty()) {
    std::string output;
    if (!sim.runScript(script, nowMs(), &output)) {
      std::fprintf(stderr, "camsim: %s: %s\n", scriptPath.c_str(), output.c_str());
      return 2;
    }
  }
  say("camsim READY model=" + std::to_string(model.number) + " name=" + model.name +
      " generation=" + camsim::generationName(model.generation) + " control=" + config.control +
      " router=" + (config.router.empty() ? std::string("direct") : config.router));

  std::vector<struct pollfd> fds(inboxes.size());
  std::vector<uint8_t> buf;
  // The camera is busy while it writes the shutter's media: status 8
  // (system busy) is 1 from the capture until the medium's files are on the
  // card, where the media list finds them. Only the changes are written, so
  // a busy state that a script set stays until the next capture.
  constexpr int kSystemBusy = 188;
  bool writing = false;
  while (!g_stop) {
    int64_t wait = sim.runDue(nowMs());
    int64_t dbWait = mediaDbService.runDue(nowMs());
    if (dbWait >= 0 && (wait < 0 || dbWait < wait)) {
      wait = dbWait;
    }
    // Media being written are collected when their writer ends, which has
    // renamed their files into place by then. A capture starts its writer
    // while its command is answered, and the flag is set before the next
    // round of requests is read: a request sent after that answer sees it.
    constexpr int64_t kReapMs = 500;
    const int writers = capture.reap();
    if ((writers > 0) != writing) {
      writing = writers > 0;
      sim.state().status[kSystemBusy] = writing ? 1 : 0;
    }
    if (writers > 0 && (wait < 0 || wait > kReapMs)) {
      wait = kReapMs;
    }
    fds.resize(inboxes.size());
    for (size_t i = 0; i < inboxes.size(); ++i) {
      fds[i] = {static_cast<int>(inboxes[i].handle.mqd), POLLIN, 0};
    }
    mediaDbService.addPollFds(&fds);
    size_t metadataFirst = fds.size();
    metadata.addPollFds(&fds);
    struct timespec timeout = {wait / 1000, (wait % 1000) * 1000000L};
    int n = ppoll(fds.data(), fds.size(), wait < 0 ? nullptr : &timeout, &waiting);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      say(std::string("camsim poll failed: ") + std::strerror(errno));
      break;
    }
    for (size_t i = 0; i < inboxes.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) {
        continue;
      }
      Inbox& in = inboxes[i];
      // An existing mailbox keeps its message size; receive whatever it holds.
      long size = in.handle.attr.mq_msgsize > QVMSG_MAX ? in.handle.attr.mq_msgsize : QVMSG_MAX;
      buf.assign(static_cast<size_t>(size), 0);
      ssize_t len = mq_receive(in.handle.mqd, reinterpret_cast<char*>(buf.data()), buf.size(), nullptr);
      if (len < 0) {
        if (errno != EINTR && errno != EAGAIN) {
          say("camsim receive on " + in.name + " failed: " + std::strerror(errno));
        }
        continue;
      }
      sim.receive(in.name, buf.data(), static_cast<int>(len), nowMs());
    }
    mediaDbService.handle(fds, inboxes.size(), nowMs());
    metadata.handle(fds, metadataFirst);
  }
  // A stop is the camera switched off: a recording in progress ends,
  // whatever mode the camera is in, as the release of the shutter that
  // started it ends it, and the camera ends once the media being written
  // are on the card, whole and under their names. A medium still being
  // written after the bound is not kept: its writer ends and its files go.
  if (sim.powerOff(nowMs())) {
    say("camsim STOP the recording ends as the shutter's release ends it");
  }
  if (capture.reap() > 0) {
    const int64_t waitMs = stopWaitMs();
    say("camsim STOP waiting for the media being written");
    if (capture.finish(waitMs) == 0) {
      say("camsim STOP the media are on the card");
    } else {
      std::vector<std::string> removed;
      const int left = capture.abandon(&removed);
      say("camsim STOP " + std::to_string(left) + " media still being written after " +
          std::to_string(waitMs) + " ms, not kept");
      for (const std::string& name : removed) {
        say("camsim STOP removed " + name);
      }
    }
  }
  for (Inbox& in : inboxes) {
    qvMbox_close(&in.handle);
  }
  qvMbox_unlink(config.control.c_str());
  say("camsim ends");
  return 0;
}
