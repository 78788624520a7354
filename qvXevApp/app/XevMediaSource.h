// The media to upload as the upload controller walks them: the card's media
// database through the media list (XEVMediaList), counted and ordered by
// the user's rules and handed out one medium at a time. Tests put a scripted
// list in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "XevShareLink.h"

struct UploadRule;

class XevMediaSource {
 public:
  virtual ~XevMediaSource() = default;
  // Back to the first medium; counters and the session seen are forgotten.
  virtual void rewind() = 0;
  // The number of media the rules admit, or a negative database result.
  virtual int getMediaCount(const std::vector<UploadRule>& rules) = 0;
  // Orders the media by the sort rules; negative when they are not usable.
  virtual int sort(const char* sortRulesJson) = 0;
  // The next medium the rules admit: 0 filled, 1 database failure, 2 no
  // further medium, 3 the database changed during the walk.
  virtual int fetchItems(XevMedium* medium, const std::vector<UploadRule>& rules) = 0;
  // Upload status of "<folder>/<file>" in the media database: 0 or the
  // database's (negative) result; -1 for a path of another form.
  virtual int SetUploadStatus(const std::string& path, uint32_t status) = 0;
  // How many media of the whole database are in upload status `status`
  // (one question to the database, the list left as it is); negative when
  // the database gave no answer.
  virtual int CountInStatus(uint32_t status) = 0;
};

// The media list over the card's media database.
std::unique_ptr<XevMediaSource> MakeXevMediaListSource();
