// Doubly linked lists of owned item pointers, the queues of the event
// threads. A list owns its items: clear and the destructor delete them
// (with array delete when the array flag is set). Not thread-safe: owners
// use them under their own lock.
#pragma once

#include <stdint.h>

namespace TCList {

template <class T>
class FIFOList {
 public:
  struct Node {
    T* item;
    Node* next;
    Node* prev;
  };

  FIFOList() = default;
  explicit FIFOList(bool arrayFlag) { setArray(arrayFlag); }
  virtual ~FIFOList() { releaseAll(); }
  FIFOList(const FIFOList&) = delete;
  FIFOList& operator=(const FIFOList&) = delete;

  // Deletes every item, releases every node, leaves the list empty.
  virtual void clear() { releaseAll(); }

  Node* head() const { return mHead; }
  Node* tail() const { return mTail; }
  // The node most recently inserted, until it is taken out.
  Node* cursor() const { return mCursor; }
  int32_t count() const { return mCount; }
  bool isEmpty() const { return mCount == 0; }
  bool isArray() const { return mArray; }
  void setArray(bool arrayFlag) {
    mArray = arrayFlag;
    mDelete = arrayFlag ? &deleteArray : &deleteSingle;
  }

  void append(T* item) { insertBefore(nullptr, item); }
  void prepend(T* item) { insertBefore(mHead, item); }

  // Inserts before `at`; a null `at` appends.
  void insertBefore(Node* at, T* item) {
    Node* node = new Node{item, at, at ? at->prev : mTail};
    if (node->prev) {
      node->prev->next = node;
    } else {
      mHead = node;
    }
    if (at) {
      at->prev = node;
    } else {
      mTail = node;
    }
    mCursor = node;
    ++mCount;
  }

  // Unlinks the head and hands its item to the caller; null when empty.
  T* takeHead() {
    Node* node = mHead;
    if (!node) {
      return nullptr;
    }
    T* item = node->item;
    unlink(node);
    return item;
  }

  // Unlinks the node holding the item without deleting the item; false when
  // the item is not in the list.
  bool remove(T* item) {
    for (Node* node = mHead; node; node = node->next) {
      if (node->item == item) {
        unlink(node);
        return true;
      }
    }
    return false;
  }

  // Unlinks and releases the node, not its item.
  void unlink(Node* node) {
    if (node->prev) {
      node->prev->next = node->next;
    } else {
      mHead = node->next;
    }
    if (node->next) {
      node->next->prev = node->prev;
    } else {
      mTail = node->prev;
    }
    if (mCursor == node) {
      mCursor = nullptr;
    }
    --mCount;
    delete node;
  }

  // Deletes an item the way the list deletes the items it owns.
  void deleteItem(T* item) const { mDelete(item); }

 private:
  static void deleteSingle(T* item) { delete item; }
  static void deleteArray(T* item) { delete[] item; }

  void releaseAll() {
    Node* node = mHead;
    while (node) {
      Node* next = node->next;
      deleteItem(node->item);
      delete node;
      node = next;
    }
    mHead = nullptr;
    mTail = nullptr;
    mCursor = nullptr;
    mCount = 0;
  }

  Node* mHead = nullptr;
  Node* mTail = nullptr;
  Node* mCursor = nullptr;
  int32_t mCount = 0;
  bool mArray = false;
  // Chosen with the array flag, so that the two forms of delete never meet
  // one allocation in the same piece of code.
  void (*mDelete)(T*) = &deleteSingle;
};

// A list kept in the order its subclass's Rank imposes.
template <class T>
class RankedList : public FIFOList<T> {
 public:
  using FIFOList<T>::FIFOList;

  // True when the queued item stays ahead of the incoming one.
  virtual bool Rank(T* queued, T* incoming) = 0;

  // Walks from the head while Rank(queued, item) holds and inserts before
  // the first queued item for which it does not; appends when it always
  // holds. Ranks that answer true for equals keep arrival order among them.
  void insertRanked(T* item) {
    typename FIFOList<T>::Node* at = this->head();
    while (at && Rank(at->item, item)) {
      at = at->next;
    }
    this->insertBefore(at, item);
  }
};

}  // namespace TCList
