/*
 * Plays the camera's side of the two-letter protocol from a map of rules that a test may replace
 * while requests are being answered. The constructor, Data and Reply all go through On, so one
 * mutex guards both the map and the "sy" bytes. Respond looks the command up there and runs the
 * rule it finds; TlcsOf turns recorded requests into values a test can compare and print.
 */
#include "tlc_camera.h"

#include <ostream>

namespace fakecam {

std::ostream& operator<<(std::ostream& out, const Tlc& tlc) {
  out << tlc.command << " {";
  for (uint8_t b : tlc.arg) {
    out << " " << static_cast<int>(b);
  }
  return out << " }";
}

TlcCamera::TlcCamera() : sy_(kSySize, 0) {
  Data("cm", {0});
  Data("tv", {0});
  Data("lo", {0});
  Data("pt", {0});
  Data("mo", {1, 4, 2});
  Data("vm", {0});
}

void TlcCamera::Data(const std::string& command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {0};
  bytes.insert(bytes.end(), data.begin(), data.end());
  Reply(command, RspArg(bytes));
}

void TlcCamera::Reply(const std::string& command, fakecam::Answer answer) {
  On(command, [answer](const Request&) { return answer; });
}

void TlcCamera::On(const std::string& command, Rule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_[command] = std::move(rule);
}

void TlcCamera::SyByte(size_t index, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  sy_.at(index) = value;
}

void TlcCamera::SySize(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  sy_.resize(size, 0);
}

fakecam::Answer TlcCamera::Respond(const Request& request) {
  Rule rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.command == "YY") {
      return RspArg({1});
    }
    auto found = rules_.find(request.command);
    if (found == rules_.end()) {
      // The stored "sy" bytes answer only while no rule for "sy" is set; such a rule hides later
      // SyByte and SySize changes.
      return request.command == "sy" ? RspArg(sy_) : RspArg({0});
    }
    rule = found->second;
  }
  // The rule runs as a copy after the lock is released, so it may itself call On or SyByte without
  // deadlocking on the non-recursive mutex.
  return rule(request);
}

std::vector<Tlc> TlcsOf(const std::vector<Request>& requests, size_t from) {
  std::vector<Tlc> tlcs;
  for (size_t i = from; i < requests.size(); ++i) {
    tlcs.push_back({requests[i].command, requests[i].arg});
  }
  return tlcs;
}

}  // namespace fakecam
