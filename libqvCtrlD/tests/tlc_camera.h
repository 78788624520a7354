// A camera of the Brennfield generation as a test plays it behind the fake
// relay (fake_camera.h): it answers two-letter commands by rule, {0} and its
// data, and refuses remote-API requests, which it does not understand. The
// rules start as a camera in video mode (resolution 1, frame rate 4, field
// of view 2) with a zero "sy" answer of the shortest length the library
// reads; a test changes them between requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qvtest/fake_camera.h"

namespace fakecam {

// {command, argument} of a two-letter command as it reached the camera.
struct Tlc {
  std::string command;
  std::vector<uint8_t> arg;
  bool operator==(const Tlc& other) const { return command == other.command && arg == other.arg; }
};
std::ostream& operator<<(std::ostream& out, const Tlc& tlc);

class TlcCamera {
 public:
  using Rule = std::function<fakecam::Answer(const Request&)>;
  static constexpr size_t kSySize = 184;

  TlcCamera();
  // The answer {0, data...} to a command, or a rule of its own.
  void Data(const std::string& command, const std::vector<uint8_t>& data);
  void Reply(const std::string& command, fakecam::Answer answer);
  void On(const std::string& command, Rule rule);
  // One byte of the "sy" answer (R[0] is the acknowledge byte).
  void SyByte(size_t index, uint8_t value);
  void SySize(size_t size);
  fakecam::Answer Respond(const Request& request);

 private:
  std::mutex mutex_;
  std::map<std::string, Rule> rules_;
  std::vector<uint8_t> sy_;
};

// The two-letter commands among the requests from `from` on; "YY" requests
// show as {"YY", request bytes}.
std::vector<Tlc> TlcsOf(const std::vector<Request>& requests, size_t from = 0);

}  // namespace fakecam
