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
}

std::list<std::shared_ptr<UploadItem>>::iterator UploadQueue::find(UploadItem* item) {
  for (auto it = mItems.begin(); it != mItems.end(); ++it) {
    if (it->get() == item) {
      return it;
    }
  }
  return mItems.end();
}

UploadItem* UploadQueue::getFirst() {
  zcore::AutoLock lock(&mLock);
  return mItems.empty() ? nullptr : mItems.front().get();
}

UploadItem* UploadQueue::getLast() {
  zcore::AutoLock lock(&mLock);
  return mItems.empty() ? nullptr : mItems.back().get();
}

UploadItem* UploadQueue::getNext(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  auto it = find(item);
  if (it == mItems.end() || ++it == mItems.end()) {
    return nullptr;
  }
  return it->get();
}

UploadItem* UploadQueue::getPrev(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  auto it = find(item);
  if (it == mItems.end() || it == mItems.begin()) {
    return nullptr;
  }
  return (--it)->get();
}

std::shared_ptr<UploadItem> UploadQueue::removeItem(UploadItem* item) {
  zcore::AutoLock lock(&mLock);
  auto it = find(item);
  if (it == mItems.end()) {
    return nullptr;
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
    if (!holder || holder->getItemCount() != count || holder->getTitle() != collection->getTitle()) {
      return false;
    }
  }
  return true;
}

void UploadQueue::clear() {
  std::list<std::shared_ptr<UploadItem>> items;
  {
    zcore::AutoLock lock(&mLock);
    items.swap(mItems);
  }
}
