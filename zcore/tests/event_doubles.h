// Stand-ins for the queued items and queue policies of the upload program's
// three event threads (share requests, transcode shells, plug-in requests).
#pragma once

#include <atomic>

#include "zcore/TCList.h"

// A share request: queued by its priority, higher first, arrival order
// among equals.
struct Request {
  static inline std::atomic<int> sDeleted{0};
  Request(int id, int priority) : id(id), priority(priority) {}
  virtual ~Request() { ++sDeleted; }
  int id;
  int priority;
};

class RequestPriorityList : public TCList::RankedList<Request> {
 public:
  bool Rank(Request* queued, Request* incoming) override { return queued->priority >= incoming->priority; }
};

// A transcode shell: shells whose item has a share-service type keep their
// place ahead of newcomers; among the others, higher priority first.
struct UploadItemDouble {
  int shareServiceType;
  int priority;
};

struct Shell {
  int id;
  UploadItemDouble* item;
};

class ShellPriorityList : public TCList::RankedList<Shell> {
 public:
  bool Rank(Shell* queued, Shell* incoming) override {
    int ta = queued->item ? queued->item->shareServiceType : 0;
    int tb = incoming->item ? incoming->item->shareServiceType : 0;
    if (ta != 0) {
      return true;
    }
    if (tb != 0) {
      return false;
    }
    return queued->item->priority >= incoming->item->priority;
  }
};

// A plug-in upload request: ranked by the priority of its upload item.
struct PluginRequest {
  int id;
  UploadItemDouble* item;
};

class PluginPriorityList : public TCList::RankedList<PluginRequest> {
 public:
  bool Rank(PluginRequest* queued, PluginRequest* incoming) override {
    return queued->item->priority >= incoming->item->priority;
  }
};
