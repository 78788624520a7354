// The share service's list of the upload items it has accepted and not yet
// removed, in acceptance order. The queue owns its items: clear and the
// destructor delete them. A cursor remembers the node the last walk or
// append stopped at, so walking item by item costs constant time per step.
//
// Locking: the queue's recursive mutex is taken by every operation for its
// whole run, before any item's own lock.
#pragma once

#include <cstdint>
#include <string>

#include "share/UploadItem.h"
#include "zcore/Mutex.h"
#include "zcore/TCList.h"

// The queue's list: ranked by item priority where a caller asks for it;
// the upload queue itself only appends.
class ItemQueue : public TCList::RankedList<UploadItem> {
 public:
  bool Rank(UploadItem* first, UploadItem* second) override {
    return first->getPriority() >= second->getPriority();
  }
};

class UploadQueue {
 public:
  UploadQueue() = default;
  virtual ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Appends; the queue owns the item from now on.
  void addItem(UploadItem* item);
  UploadItem* getFirst();
  UploadItem* getLast();
  UploadItem* getNext(UploadItem* item);
  UploadItem* getPrev(UploadItem* item);
  // Unlinks without deleting; the caller owns the item again.
  void removeItem(UploadItem* item);
  uint32_t getCount();
  UploadItem* findByJobId(const std::string& jobId);
  // A queued single item, or a member of a queued collection, of that user
  // with that ZUMI and destination.
  UploadItem* findItem(const std::string& zumi, ShareServiceType type, const std::string& userId);
  bool isDuplicate(ShareServiceType type, UploadItem* item, const std::string& userId);
  void clear();

 private:
  ItemQueue::Node* nodeOf(UploadItem* item);
  UploadItem* moveCursor(ItemQueue::Node* node);

  ItemQueue mItems;
  // The queue's own cursor: the list's one is only valid right after an
  // insertion.
  ItemQueue::Node* mCursor = nullptr;
  zcore::Mutex mLock;
};
