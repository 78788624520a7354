// The order in which media are uploaded: the cloud's sort rules turned into
// one comparison. compare(a, b) is positive when a goes before b, negative
// when after, 0 when the rules do not tell them apart.
#pragma once

#include <memory>
#include <vector>

#include "MediaListEntry.h"

class CompoundCompare;

class Comparinator {
 public:
  virtual ~Comparinator() = default;
  virtual int compare(const MediaListEntry* a, const MediaListEntry* b) const = 0;

  // The comparison of the JSON text {"sort_rules": [...], "media_type_order":
  // [...]}; null text: newest day first, then smallest file first. Null
  // (logged through the process logger) when the text is not such an
  // object.
  static std::unique_ptr<CompoundCompare> create(const char* sortRulesJson);
};

// The first member that tells the entries apart decides.
class CompoundCompare : public Comparinator {
 public:
  int compare(const MediaListEntry* a, const MediaListEntry* b) const override;
  void add(std::unique_ptr<Comparinator> member) { members_.push_back(std::move(member)); }
  size_t size() const { return members_.size(); }

 private:
  std::vector<std::unique_ptr<Comparinator>> members_;
};

// Smaller files first (sizes in MiB).
class CompareFileSize : public Comparinator {
 public:
  int compare(const MediaListEntry* a, const MediaListEntry* b) const override;
};

// Media with Keymark tags first.
class CompareHighlight : public Comparinator {
 public:
  int compare(const MediaListEntry* a, const MediaListEntry* b) const override;
};

// Older days of creation first.
class CompareDayOldestFirst : public Comparinator {
 public:
  int compare(const MediaListEntry* a, const MediaListEntry* b) const override;
};

// Newer days of creation first.
class CompareByDayNewestFirst : public Comparinator {
 public:
  int compare(const MediaListEntry* a, const MediaListEntry* b) const override;
};

// Media classes in the order given; classes not in it come last.
class CompareMediaType : public Comparinator {
 public:
  // Media classes: 0 photo, 1 burst, 2 continuous, 3 time lapse, 4 video,
  // 5 user video clip, 6 auto video clip, 7 session, 9 anything else.
  static int mediaClass(const MediaListEntry& e);

  int compare(const MediaListEntry* a, const MediaListEntry* b) const override;
  void add(int mediaClass) { order_.push_back(mediaClass); }

 private:
  size_t position(int mediaClass) const;

  std::vector<int> order_;
};
