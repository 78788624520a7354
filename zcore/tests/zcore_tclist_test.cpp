/*
 * Checks the order, cursor and ownership rules of the linked lists and their ranked variants.
 * Items are inserted by rank or at an end, and the resulting ids are compared from head to tail. A
 * counter of deleted requests shows which items the list freed and which it handed back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "event_doubles.h"
#include "zcore/TCList.h"

namespace {

template <class List>
std::vector<int> ids(const List& list) {
  std::vector<int> out;
  for (auto* node = list.head(); node; node = node->next) {
    out.push_back(node->item->id);
  }
  return out;
}

TEST(TCList, RankedInsertKeepsArrivalOrderAmongEquals) {
  int deletedBefore = Request::sDeleted;
  {
    RequestPriorityList list;
    list.insertRanked(new Request(1, 50));
    list.insertRanked(new Request(2, 70));
    list.insertRanked(new Request(3, 50));
    list.insertRanked(new Request(4, 90));
    // Priority 90 leads, then 70; requests 1 and 3 share 50 and stay in the order they came.
    EXPECT_EQ((std::vector<int>{4, 2, 1, 3}), ids(list));
    EXPECT_EQ(4, list.count());
    EXPECT_EQ(4, list.cursor()->item->id);  // most recently inserted
  }
  // Leaving the scope destroys the list, which deletes the four requests it still held.
  EXPECT_EQ(deletedBefore + 4, Request::sDeleted);
}

TEST(TCList, TakeRemoveAndClear) {
  int deletedBefore = Request::sDeleted;
  RequestPriorityList list;
  auto* a = new Request(1, 1);
  auto* b = new Request(2, 1);
  auto* c = new Request(3, 1);
  list.append(a);
  list.append(b);
  list.prepend(c);
  EXPECT_EQ((std::vector<int>{3, 1, 2}), ids(list));
  EXPECT_EQ(c, list.cursor()->item);

  EXPECT_TRUE(list.remove(a));
  EXPECT_FALSE(list.remove(a));
  // Removing an item unlinks it without deleting it, so the caller frees it; the same holds for
  // takeHead.
  delete a;
  EXPECT_EQ((std::vector<int>{3, 2}), ids(list));
  EXPECT_EQ(c, list.takeHead());
  EXPECT_EQ(nullptr, list.cursor());  // the cursor's node was taken out
  delete c;
  EXPECT_TRUE(list.remove(b));
  EXPECT_EQ(nullptr, list.head());
  EXPECT_EQ(nullptr, list.tail());
  EXPECT_EQ(0, list.count());
  EXPECT_EQ(nullptr, list.takeHead());
  delete b;

  list.append(new Request(4, 1));
  list.append(new Request(5, 1));
  list.clear();
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(nullptr, list.cursor());
  // Three requests were deleted by hand and two by clear.
  EXPECT_EQ(deletedBefore + 5, Request::sDeleted);
}

TEST(TCList, TranscodeOrderKeepsTypedShellsAhead) {
  UploadItemDouble plain50{0, 50};
  UploadItemDouble typed10{1, 10};
  UploadItemDouble plain70{0, 70};
  UploadItemDouble typed0{2, 0};
  Shell a{1, &plain50};
  Shell b{2, &typed10};
  Shell c{3, &plain70};
  Shell d{4, &typed0};
  ShellPriorityList list;
  for (Shell* s : {&a, &b, &c, &d}) {
    list.insertRanked(s);
  }
  // Shells 2 and 4 lead despite priorities 10 and 0, because their items have a nonzero type; the
  // plain ones follow with 70 before 50.
  EXPECT_EQ((std::vector<int>{2, 4, 3, 1}), ids(list));
  // The shells live on the stack, so the list must be emptied before its destructor could delete
  // them.
  while (list.takeHead()) {
  }
}

TEST(TCList, PluginOrderFollowsItemPriority) {
  UploadItemDouble low{0, 20};
  UploadItemDouble high{0, 80};
  PluginRequest a{1, &low};
  PluginRequest b{2, &high};
  PluginRequest c{3, &low};
  PluginRequest d{4, &high};
  PluginPriorityList list;
  for (PluginRequest* r : {&a, &b, &c, &d}) {
    list.insertRanked(r);
  }
  EXPECT_EQ((std::vector<int>{2, 4, 1, 3}), ids(list));
  while (list.takeHead()) {
  }
}

TEST(TCList, ArrayItemsAreDeletedAsArrays) {
  class ArrayList : public TCList::RankedList<char> {
   public:
    ArrayList() : TCList::RankedList<char>(true) {}
    bool Rank(char*, char*) override { return true; }
  } list;
  EXPECT_TRUE(list.isArray());
  list.insertRanked(new char[16]);
  list.insertRanked(new char[8]);
  list.deleteItem(new char[4]);
  // The sanitizer build checks that new[] meets delete[].
  list.clear();
  EXPECT_EQ(0, list.count());
}

}  // namespace
