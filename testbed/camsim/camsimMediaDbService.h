// The media database on its IPC channel: the listening socket of the
// service, one socket per client, and the replies that a fault delays.
// main.cpp polls the descriptors with its mailboxes.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camsimMediaDb.h"

namespace camsim {

class MediaDbService {
 public:
  using Log = std::function<void(const std::string& line)>;

  MediaDbService(MediaDb* db, Log log) : db_(db), log_(std::move(log)) {}
  ~MediaDbService();
  MediaDbService(const MediaDbService&) = delete;
  MediaDbService& operator=(const MediaDbService&) = delete;

  // Starts serving the channel; false (logged) when it cannot.
  bool listen(const char* service);
  // Appends the descriptors to poll for input.
  void addPollFds(std::vector<struct pollfd>* fds) const;
  // Takes what the descriptors appended from `first` on have to give.
  void handle(const std::vector<struct pollfd>& fds, size_t first, int64_t nowMs);
  // Sends the delayed replies that are due; milliseconds until the next, or -1.
  int64_t runDue(int64_t nowMs);

 private:
  struct Client {
    int fd;
    uint64_t serial;
  };
  struct Pending {
    int64_t due;
    uint64_t serial;
    DbReply reply;
  };

  void request(Client* client, int64_t nowMs);
  void deliver(uint64_t serial, const DbReply& reply);
  void drop(uint64_t serial);

  MediaDb* db_;
  Log log_;
  int listener_ = -1;
  std::vector<Client> clients_;
  std::vector<Pending> pending_;
  uint64_t nextSerial_ = 1;
};

}  // namespace camsim
