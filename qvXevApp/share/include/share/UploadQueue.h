// The share service's list of the upload items it has accepted and not yet
// removed, in acceptance order. The queue holds its items: an item leaves
// memory once it has left the queue and whoever still works on it lets go.
// An item in the queue is one the service still answers for.
//
// Locking: the queue's mutex is taken by every operation for its whole run,
// before any item's own lock. The raw items the walks give stay valid while
// the caller holds the share service's lock, under which every item joins
// and leaves the queue.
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

  // Appends.
  void addItem(std::shared_ptr<UploadItem> item);
  UploadItem* getFirst();
  UploadItem* getLast();
  UploadItem* getNext(UploadItem* item);
  UploadItem* getPrev(UploadItem* item);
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
  std::list<std::shared_ptr<UploadItem>>::iterator find(UploadItem* item);

  std::list<std::shared_ptr<UploadItem>> mItems;
  zcore::Mutex mLock;
};
