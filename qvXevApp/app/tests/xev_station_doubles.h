// What the upload controller's tests share: waiting on a condition, the
// CSI double's record of writes, the supervisor's mailbox and the scripted
// share service. The media list and cloud doubles are in
// xev_media_doubles.h (they use the media list's rule record).
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XevStationController.h"
#include "YvoEvent.h"
#include "qvTlv.h"
#include "xev_share_double.h"

namespace xevtest {

// Polls the condition every 1 ms until it holds or the (generous) limit
// passes.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the CSI double keeps: every write of keys 87, 94, 95 and 99.
struct CsiWrites {
  std::mutex m;
  std::vector<std::pair<uint32_t, std::string>> writes;  // key, bytes

  static CsiWrites& Get() {
    static CsiWrites w;
    return w;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m);
    writes.clear();
  }
  std::vector<std::string> Of(uint32_t key) {
    std::lock_guard<std::mutex> hold(m);
    std::vector<std::string> out;
    for (auto& w : writes) {
      if (w.first == key) {
        out.push_back(w.second);
      }
    }
    return out;
  }
  // Key 99 records as hex "ssccuuee".
  std::vector<std::string> StateRecords() {
    std::vector<std::string> out;
    for (const std::string& bytes : Of(99)) {
      char text[9];
      std::snprintf(text, sizeof text, "%02x%02x%02x%02x", static_cast<uint8_t>(bytes[0]),
                    static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2]),
                    static_cast<uint8_t>(bytes[3]));
      out.push_back(text);
    }
    return out;
  }
  // Key 87 records other than the blanks, as hex.
  std::vector<std::string> Analytics() {
    std::vector<std::string> out;
    for (const std::string& bytes : Of(87)) {
      if (static_cast<uint8_t>(bytes[0]) == 0xFF) {
        continue;
      }
      char text[9];
      std::snprintf(text, sizeof text, "%02x%02x%02x%02x", static_cast<uint8_t>(bytes[0]),
                    static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2]),
                    static_cast<uint8_t>(bytes[3]));
      out.push_back(text);
    }
    return out;
  }
  // Key 99 and key 87 records (blanks left out) in the order written, as
  // "99:ssccuuee" and "87:<hex>": a state record is written just before
  // its event is sent, so what precedes it was written before the event.
  std::vector<std::string> Sequence() {
    std::lock_guard<std::mutex> hold(m);
    std::vector<std::string> out;
    for (auto& w : writes) {
      if ((w.first != 87 && w.first != 99) || w.second.size() != 4 ||
          (w.first == 87 && static_cast<uint8_t>(w.second[0]) == 0xFF)) {
        continue;
      }
      char text[12];
      std::snprintf(text, sizeof text, "%u:%02x%02x%02x%02x", w.first, static_cast<uint8_t>(w.second[0]),
                    static_cast<uint8_t>(w.second[1]), static_cast<uint8_t>(w.second[2]),
                    static_cast<uint8_t>(w.second[3]));
      out.push_back(text);
    }
    return out;
  }
  // Progress texts of key 94 or 95.
  std::vector<std::string> Texts(uint32_t key) {
    std::vector<std::string> out;
    for (const std::string& bytes : Of(key)) {
      out.push_back(std::string(bytes.c_str()));
    }
    return out;
  }
};

// The supervisor's mailbox, private to the test process.
class YvoMailbox {
 public:
  YvoMailbox() {
    name_ = "/xev_station_test_" + std::to_string(getpid());
    mq_unlink(name_.c_str());
    struct mq_attr attr = {};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 1500;
    reader_ = mq_open(name_.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK, 0600, &attr);
  }
  ~YvoMailbox() {
    mq_close(reader_);
    mq_unlink(name_.c_str());
  }
  // A sending descriptor for the controller (which closes it).
  mqd_t Writer() { return mq_open(name_.c_str(), O_WRONLY); }
  // Every event received so far, in order.
  std::vector<uint32_t> Events() {
    while (ReadOne() >= 0) {
    }
    return events_;
  }
  // Fills the mailbox with events 0 (as other writers of the supervisor's
  // mailbox would), so that the next event has to wait for room; the number
  // sent.
  int Fill() {
    const mqd_t writer = mq_open(name_.c_str(), O_WRONLY | O_NONBLOCK);
    qvmsg_iobuf io;
    int n = 0;
    if (writer != static_cast<mqd_t>(-1) && BuildYvoEvent(&io, 0) > 0) {
      while (mq_send(writer, reinterpret_cast<const char*>(io.buf), io.len, 0) == 0) {
        ++n;
      }
    }
    mq_close(writer);
    return n;
  }
  // Reads one message, freeing one place: its event, or -1 when none waits.
  int64_t ReadOne() {
    char buf[1500];
    if (mq_receive(reader_, buf, sizeof buf, nullptr) <= 0) {
      return -1;
    }
    const uint8_t* arg = tlv_find(reinterpret_cast<const uint8_t*>(buf), TLV_CMDARG);
    uint32_t event = 0;
    if (arg != nullptr) {
      std::memcpy(&event, arg + 4, sizeof event);
    }
    events_.push_back(event);
    return event;
  }
  bool WaitForEvent(uint32_t event, size_t times = 1) {
    return WaitFor([&] {
      size_t k = 0;
      for (uint32_t e : Events()) {
        k += e == event ? 1 : 0;
      }
      return k >= times;
    });
  }

 private:
  std::string name_;
  mqd_t reader_;
  std::vector<uint32_t> events_;
};

}  // namespace xevtest
