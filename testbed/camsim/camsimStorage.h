// The camera's deletes of whole media on the simulated card: "delete last"
// removes the newest medium, "delete all" every medium, each with all its
// files (every member of a group, every chapter of a video, a video's LRV
// and THM), and the LRV and THM files left without their video. The Talvik generation takes them as the
// remote-API requests (9, 9) and (9, 10), the Brennfield generation as "DL" and "DA" without argument. The
// media database reads the card afresh for every reply, so it follows at once; what it kept of a deleted
// medium is forgotten.
#pragma once

#include <functional>
#include <string>

#include "camsimGeneration.h"
#include "camsimMediaCard.h"

namespace camsim {

class CardStorage {
 public:
  struct Config {
    std::string dcim = "/tmp/fuse_d/DCIM";
    // The Brennfield generation's two-letter commands instead of the
    // remote API's requests.
    bool twoLetter = false;
  };
  using LogFn = std::function<void(const std::string& line)>;
  // Told of every medium deleted.
  using ForgetFn = std::function<void(const Medium& m)>;

  CardStorage(Config config, LogFn log, ForgetFn forget)
      : config_(std::move(config)), log_(std::move(log)), forget_(std::move(forget)) {}

  // Serves the two deletes; false for any other command (and for a request
  // the generation refuses by its own rules: a payload shorter than it
  // declares, an argument to "DL" or "DA").
  bool answer(const Command& cmd, Answer* out);

 private:
  Answer deleteMedia(bool all);

  Config config_;
  LogFn log_;
  ForgetFn forget_;
};

}  // namespace camsim
