#include "share/UploadQueue.h"

#include "zcore/Logger.h"

UploadQueue::~UploadQueue() {
  clear();
}

void UploadQueue::addItem(UploadItem* item) {
  if (!item) {
    return;
  }
  zcore::AutoLock lock(&mLock);
  mItems.append(item);
  mCursor = mItems.tail();
}

UploadItem* UploadQueue::moveCursor(ItemQueue::Node* node) {
  mCursor = node;
  return node ? node->item : nullptr;
}

UploadItem* UploadQueue::getFirst() {
  zcore::AutoLock lock(&mLock);
  return moveCursor(mItems.head());
}

UploadItem* UploadQueue::getLast() {
  zcore::AutoLock lock(&mLock);
  return moveCursor(mItems.tail());
}

ItemQueue::Node* UploadQueue::nodeOf(UploadItem* item) {
  if (!item) {
    return nullptr;
  }
  if (mCursor) {
    if (mCursor->item == item) {
      return mCursor;
    }
    if (mCursor->prev && mCursor->prev->item == item) {
      return mCursor->prev;
    }
    if (mCursor->next && mCursor->next->item == item) {
      return mCursor->next;
    }
  }
  for (ItemQueue::Node* node = mItems.head(); node; node = node->next) {
    if (node->item == item) {
      return node;
    }
  }
  return nullptr;
}

UploadItem* UploadQueue::getNext(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  ItemQueue::Node* node = nodeOf(item);
  return node ? moveCursor(node->next) : nullptr;
}

UploadItem* UploadQueue::getPrev(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  ItemQueue::Node* node = nodeOf(item);
  return node ? moveCursor(node->prev) : nullptr;
}

void UploadQueue::removeItem(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  ItemQueue::Node* node = nodeOf(item);
  if (!node) {
    return;
  }
  if (mCursor == node) {
    mCursor = nullptr;
  }
  mItems.unlink(node);
}

uint32_t UploadQueue::getCount() {
  zcore::AutoLock lock(&mLock);
  return static_cast<uint32_t>(mItems.count());
}

UploadItem* UploadQueue::findByJobId(const std::string& jobId) {
  zcore::AutoLock lock(&mLock);
  for (ItemQueue::Node* node = mItems.head(); node; node = node->next) {
    // Compared as zero-terminated texts.
    if (std::string(node->item->getJobId().c_str()) == jobId.c_str()) {
      return node->item;
    }
  }
  return nullptr;
}

UploadItem* UploadQueue::findItem(const std::string& zumi, ShareServiceType type, const std::string& userId) {
  zcore::AutoLock lock(&mLock);
  for (ItemQueue::Node* node = mItems.head(); node; node = node->next) {
    UploadItem* item = node->item;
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
    MediaUploadCollection* holder = found ? found->getCollection() : nullptr;
    if (!holder || holder->getItemCount() != count || holder->getTitle() != collection->getTitle()) {
      return false;
    }
  }
  return true;
}

void UploadQueue::clear() {
  zcore::AutoLock lock(&mLock);
  mItems.clear();
  mCursor = nullptr;
}
