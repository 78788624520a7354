// What the supervisor holds outside its own memory while it offloads: the
// access mode it set to 1 (key 103) and the station network the network
// manager granted it, with the grant's handle. Kept in a small file beside
// the supervisor's pid file, so that a supervisor started after one that was
// killed can give back what the killed one held: nothing else knows the
// handle the network manager wants for the release.
#pragma once

#include <cstdint>
#include <string>

namespace YVO {

// "/tmp/yvodaemon.held".
extern const char* const kHeldPath;

struct Held {
  bool accessMode = false;  // key 103 written 1 and not yet 0
  bool network = false;     // an "NA" granted and not yet released
  uint8_t handle = 0;       // that grant's handle

  bool empty() const { return !accessMode && !network; }
};

// The record's text, one line: "access_mode=A network=N handle=H\n" with A
// and N 0 or 1 and H 0 to 255 in decimal.
std::string heldText(const Held& held);
// The record of exactly that text; false for any other.
bool parseHeld(const std::string& text, Held* out);

class HeldFile {
 public:
  // An empty path keeps nothing: save() succeeds and load() finds nothing.
  explicit HeldFile(std::string path) : path_(std::move(path)) {}

  // Writes the record whole (a new temporary file, synced, renamed over the
  // record, the rename synced); an empty holding removes the record. False
  // after a failed step, with the line logged.
  bool save(const Held& held);
  // The record an earlier supervisor left. The file comes from outside the
  // process: only a regular file of this user that nobody else may write,
  // of a few bytes and of exactly the record's text, is taken; anything
  // else is logged and left alone. False when there is none.
  bool load(Held* out) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace YVO
