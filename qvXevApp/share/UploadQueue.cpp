/*
 * Keeps upload items in order behind one lock, with a single cursor that lets a caller walk the
 * queue by passing back the item it was last given. A step that finds its place ends in
 * moveCursor, and find tries the nodes around the cursor first, so a steady walk needs no scan.
 * When the item under the cursor is removed, its place is remembered and the walk can go on from
 * it. All callers share the cursor: adding an item or starting another walk moves it and forgets
 * that place.
 */
#include "share/UploadQueue.h"

#include "zcore/Logger.h"

UploadQueue::~UploadQueue() {
  clear();
}

void UploadQueue::addItem(std::shared_ptr<UploadItem> item) {
  if (!item) {
    return;
  }
  zcore::AutoLock lock(&mLock);
  mItems.push_back(std::move(item));
  moveCursor(std::prev(mItems.end()));
}

bool UploadQueue::isLeftAtCursor(UploadItem* item) const {
  // mLeftHeld does not keep the item alive. Once it has expired, a new item may have the address
  // in mLeft, so an equal pointer alone proves nothing.
  return item && item == mLeft && !mLeftHeld.expired();
}

// Expects mLock to be held. The cursor is only a hint: a miss nearby falls back to a scan of the
// whole queue.
UploadQueue::Items::iterator UploadQueue::find(UploadItem* item) {
  if (!item) {
    return mItems.end();
  }
  // Next to the cursor: the node it stands on and that node's neighbours,
  // or, where an item left, the nodes on either side of that place.
  const bool standing = !mLeft && mCursor != mItems.end();
  Items::iterator near[3];
  size_t count = 0;
  if (mCursor != mItems.end()) {
    near[count++] = mCursor;
  }
  if (mCursor != mItems.begin() && (standing || mLeft)) {
    near[count++] = std::prev(mCursor);
  }
  if (standing && std::next(mCursor) != mItems.end()) {
    near[count++] = std::next(mCursor);
  }
  for (size_t i = 0; i < count; ++i) {
    if (near[i]->get() == item) {
      return near[i];
    }
  }
  for (auto it = mItems.begin(); it != mItems.end(); ++it) {
    if (it->get() == item) {
      return it;
    }
  }
  return mItems.end();
}

std::shared_ptr<UploadItem> UploadQueue::moveCursor(Items::iterator to) {
  mCursor = to;
  mLeft = nullptr;
  mLeftHeld.reset();
  return to == mItems.end() ? nullptr : *to;
}

std::shared_ptr<UploadItem> UploadQueue::getFirst() {
  zcore::AutoLock lock(&mLock);
  return moveCursor(mItems.begin());
}

std::shared_ptr<UploadItem> UploadQueue::getLast() {
  zcore::AutoLock lock(&mLock);
  // An empty queue has no node before its end, so std::prev must not be reached then.
  return moveCursor(mItems.empty() ? mItems.end() : std::prev(mItems.end()));
}

std::shared_ptr<UploadItem> UploadQueue::getNext(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  if (isLeftAtCursor(item)) {
    // The cursor already stands behind the gap: with A, B, C and B removed under the cursor,
    // getNext(B) gives C.
    return moveCursor(mCursor);
  }
  auto it = find(item);
  if (it == mItems.end()) {
    return nullptr;
  }
  return moveCursor(std::next(it));
}

std::shared_ptr<UploadItem> UploadQueue::getPrev(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  Items::iterator it;
  if (isLeftAtCursor(item)) {
    // This is the node behind the gap, so the common step back below gives A in the same example.
    it = mCursor;
  } else {
    it = find(item);
    if (it == mItems.end()) {
      return nullptr;
    }
  }
  return moveCursor(it == mItems.begin() ? mItems.end() : std::prev(it));
}

std::shared_ptr<UploadItem> UploadQueue::removeItem(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  auto it = find(item);
  if (it == mItems.end()) {
    return nullptr;
  }
  if (it == mCursor) {
    // The cursor keeps the place: a walk that stands on the item (or on
    // an item that left there before) goes on from it.
    if (!mLeft) {
      // Noted before the item is moved out of its node. If C is removed after B, mLeft stays B and
      // getNext(B) gives what followed C.
      mLeft = item;
      mLeftHeld = *it;
    }
    mCursor = std::next(it);
  }
  std::shared_ptr<UploadItem> removed = std::move(*it);
  mItems.erase(it);
  return removed;
}

bool UploadQueue::contains(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  return item && find(item) != mItems.end();
}

uint32_t UploadQueue::getCount() {
  zcore::AutoLock lock(&mLock);
  return static_cast<uint32_t>(mItems.size());
}

std::shared_ptr<UploadItem> UploadQueue::findByJobId(const std::string& jobId) {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<UploadItem>& item : mItems) {
    // Compared as zero-terminated texts.
    if (std::string(item->getJobId().c_str()) == jobId.c_str()) {
      return item;
    }
  }
  return nullptr;
}

// For a collection the result is the matching member, not the collection. The user id is compared
// on the queued item only, and the kind must agree with the class because the casts are unchecked.
UploadItem* UploadQueue::findItem(const std::string& zumi, ShareServiceType type, const std::string& userId) {
  zcore::AutoLock lock(&mLock);
  for (const std::shared_ptr<UploadItem>& held : mItems) {
    UploadItem* item = held.get();
    if (item->getUserId() != userId) {
      continue;
    }
    const uint32_t kind = item->getKind();
    if (kind == 0 || kind == 1) {
      auto* single = static_cast<SingleUploadItem*>(item);
      if (single->getZumi() == zumi && single->getShareServiceType() == type) {
        return item;
      }
    } else if (kind == 2) {
      auto* collection = static_cast<MediaUploadCollection*>(item);
      const uint32_t count = collection->getItemCount();
      for (uint32_t i = 0; i < count; ++i) {
        SingleUploadItem* member = collection->getItem(i);
        if (member && member->getZumi() == zumi && member->getShareServiceType() == type) {
          return member;
        }
      }
    }
  }
  return nullptr;
}

// Ask before adding the item, since a queued item would match itself. The lock is held across
// findItem, which takes it again, so mLock has to be re-entrant.
bool UploadQueue::isDuplicate(ShareServiceType type, UploadItem* item, const std::string& userId) {
  zcore::AutoLock lock(&mLock);
  if (!item) {
    return false;
  }
  const uint32_t kind = item->getKind();
  if (kind == 0 || kind == 1) {
    auto* single = dynamic_cast<SingleUploadItem*>(item);
    if (!single) {
      zcore::Logger::debug(3, 1, "  [ERROR]: Dynamic cast to SingleUploadItem* failed\n");
      return false;
    }
    return findItem(single->getZumi(), type, userId) != nullptr;
  }
  if (kind != 2) {
    return false;
  }
  auto* collection = dynamic_cast<MediaUploadCollection*>(item);
  if (!collection) {
    zcore::Logger::debug(3, 1, "  [ERROR]: Dynamic cast to MediaUploadCollection* failed\n");
    return false;
  }
  const uint32_t count = collection->getItemCount();
  for (uint32_t i = 0; i < count; ++i) {
    SingleUploadItem* member = collection->getItem(i);
    if (!member) {
      return false;
    }
    auto* found = dynamic_cast<SingleUploadItem*>(findItem(member->getZumi(), type, userId));
    std::shared_ptr<MediaUploadCollection> holder = found ? found->getCollection() : nullptr;
    // A member queued outside a collection of the same size and title does not make this
    // collection a duplicate.
    if (!holder || holder->getItemCount() != count || holder->getTitle() != collection->getTitle()) {
      return false;
    }
  }
  return true;
}

void UploadQueue::clear() {
  Items items;
  {
    zcore::AutoLock lock(&mLock);
    // The swap lets the items be released after the lock is gone; the cursor must then be reset,
    // as it would still point into the swapped-out list.
    items.swap(mItems);
    moveCursor(mItems.end());
  }
}
