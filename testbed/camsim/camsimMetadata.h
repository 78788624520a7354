// The IPC channel "metadata": the QVMF payloads of external BLE devices that
// the BLE command daemon sends while the camera records, one connection per
// message {u32 sequence number, little-endian; payload}. camsim keeps them,
// as the camera keeps them with the recording, so tests can read them back
// through the "metadata" command. main.cpp polls the descriptors with its
// mailboxes.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace camsim {

constexpr const char* kMetadataService = "metadata";

class MetadataSink {
 public:
  using Log = std::function<void(const std::string& line)>;

  explicit MetadataSink(Log log) : log_(std::move(log)) {}
  ~MetadataSink();
  MetadataSink(const MetadataSink&) = delete;
  MetadataSink& operator=(const MetadataSink&) = delete;

  // Starts serving the channel; false (logged) when it cannot.
  bool listen(const char* service);
  void addPollFds(std::vector<struct pollfd>* fds) const;
  // Takes what the descriptors appended from `first` on have to give.
  void handle(const std::vector<struct pollfd>& fds, size_t first);
  // "metadata": "messages=N bytes=B last_seq=S"; "metadata get I [OFFSET]":
  // up to 500 bytes of message I (from 0) in hex, from OFFSET;
  // "metadata clear". False for anything else.
  bool command(const std::string& args, std::string* output);

  const std::vector<std::vector<uint8_t>>& messages() const { return messages_; }

 private:
  // Reads what the client has sent; false once it closed (the descriptor
  // is closed and set to -1).
  bool take(int* client);

  Log log_;
  int listener_ = -1;
  std::vector<int> clients_;
  std::vector<std::vector<uint8_t>> messages_;
  size_t bytes_ = 0;
};

}  // namespace camsim
