// The share service's list of the upload items it has accepted and not yet
// removed, in acceptance order. The queue holds its items: an item leaves
// memory once it has left the queue and whoever still works on it lets go.
// An item in the queue is one the service still answers for.
//
// Walking: getFirst, getLast, getNext and getPrev give the item held for
// the caller, who passes it to the next step. A cursor remembers where the
// last step (or append) stopped, and each step finds the node of the item
// it starts from at the cursor or next to it, so a walk costs constant time
// per step; only an item elsewhere (another walk moved the cursor) is
// looked for from the head. When the item the cursor stands on leaves the
// queue, the cursor keeps its place: the next step from that item goes on
// with its neighbours still in the queue. An item that is not in the queue
// otherwise has no next or previous item.
//
// Locking: the queue's mutex is taken by every operation for its whole run,
// before any item's own lock, and never held while an item leaves memory.
// The raw items findItem gives stay valid while the caller holds the share
// service's lock, under which every item joins and leaves the queue.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "share/UploadItem.h"
#include "zcore/Mutex.h"

class UploadQueue {
 public:
  UploadQueue() = default;
  virtual ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Appends, and puts the cursor there.
  void addItem(std::shared_ptr<UploadItem> item);
  std::shared_ptr<UploadItem> getFirst();
  std::shared_ptr<UploadItem> getLast();
  std::shared_ptr<UploadItem> getNext(UploadItem* item);
  std::shared_ptr<UploadItem> getPrev(UploadItem* item);
  // Takes the item out; what the queue held of it, or null when absent.
  std::shared_ptr<UploadItem> removeItem(UploadItem* item);
  bool contains(UploadItem* item);
  uint32_t getCount();
  // The item of the job, held for the caller; null when none.
  std::shared_ptr<UploadItem> findByJobId(const std::string& jobId);
  // A queued single item, or a member of a queued collection, of that user
  // with that ZUMI and destination.
  UploadItem* findItem(const std::string& zumi, ShareServiceType type, const std::string& userId);
  bool isDuplicate(ShareServiceType type, UploadItem* item, const std::string& userId);
  void clear();

 private:
  using Items = std::list<std::shared_ptr<UploadItem>>;

  // The item's node: at the cursor or next to it, else from the head; end()
  // when the item is not in the queue.
  Items::iterator find(UploadItem* item);
  // Whether the item is the one that left the queue where the cursor stood.
  bool isLeftAtCursor(UploadItem* item) const;
  std::shared_ptr<UploadItem> moveCursor(Items::iterator to);

  Items mItems;
  // The node the last step or append stopped at, or end() for none. Once
  // the item there has left the queue, mLeft names it and the cursor is the
  // node that followed it (end() when it was the last).
  Items::iterator mCursor = mItems.end();
  UploadItem* mLeft = nullptr;
  // Tells whether mLeft is still the same item: only an item somebody holds
  // can be the one a walk stands on.
  std::weak_ptr<UploadItem> mLeftHeld;
  zcore::Mutex mLock;
};
