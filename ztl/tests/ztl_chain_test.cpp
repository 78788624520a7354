/*
 * Checks the linked chain by itself, with small integers cast to pointers as its elements. A test
 * builds a chain, flattens it into a vector through the next links and compares the order, then
 * looks at head, tail and the links between them.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "ztl_chain.h"

namespace {

std::vector<intptr_t> elements(const ztl_chain* chain) {
  std::vector<intptr_t> out;
  for (ztl_node* node = chain->head; node; node = node->next) {
    out.push_back(reinterpret_cast<intptr_t>(ztl_node_element(node)));
  }
  return out;
}

void* tag(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

TEST(ZtlChain, InsertByRankKeepsArrivalOrderAmongEquals) {
  ztl_chain* chain = ztl_chain_new();
  // Elements are tagged with their arrival number, ranks 5, 9, 5, 7.
  ASSERT_EQ(0, ztl_chain_insert_rank(chain, tag(1), 5));
  ASSERT_EQ(0, ztl_chain_insert_rank(chain, tag(2), 9));
  ASSERT_EQ(0, ztl_chain_insert_rank(chain, tag(3), 5));
  ASSERT_EQ(0, ztl_chain_insert_rank(chain, tag(4), 7));
  // Higher ranks come first, so 9 and 7 lead; arrivals 1 and 3 share rank 5 and stay in that
  // order.
  EXPECT_EQ((std::vector<intptr_t>{2, 4, 1, 3}), elements(chain));
  EXPECT_EQ(9, ztl_node_rank(chain->head));
  EXPECT_EQ(5, ztl_node_rank(chain->tail));
  EXPECT_EQ(0, ztl_node_rank(nullptr));
  EXPECT_EQ(nullptr, ztl_node_element(nullptr));
  ztl_chain_free(chain);
}

TEST(ZtlChain, InsertUnlinkAndIndexWalk) {
  ztl_chain* chain = ztl_chain_new();
  ASSERT_EQ(0, ztl_chain_insert_before(chain, nullptr, tag(2)));      // empty: the only node
  ASSERT_EQ(0, ztl_chain_insert_before(chain, chain->head, tag(1)));  // new head
  ASSERT_EQ(0, ztl_chain_insert_after(chain, chain->tail, tag(4)));
  ASSERT_EQ(0, ztl_chain_insert_after(chain, chain->head->next, tag(3)));
  // Inserting after null puts the node at the head. Its element is tag(0), and it still counts as
  // a node.
  ASSERT_EQ(0, ztl_chain_insert_after(chain, nullptr, tag(0)));
  EXPECT_EQ((std::vector<intptr_t>{0, 1, 2, 3, 4}), elements(chain));
  EXPECT_EQ(5u, ztl_chain_count(chain));

  EXPECT_EQ(chain->head, ztl_chain_at(chain, -1));
  EXPECT_EQ(chain->head, ztl_chain_at(chain, 0));
  EXPECT_EQ(tag(3), ztl_node_element(ztl_chain_at(chain, 3)));
  EXPECT_EQ(nullptr, ztl_chain_at(chain, 5));
  EXPECT_EQ(nullptr, ztl_chain_at(nullptr, 0));

  ztl_chain_unlink(chain, chain->head);
  ztl_chain_unlink(chain, chain->tail);
  // Head and tail are gone, leaving 1, 2, 3, so index 1 is the middle node.
  ztl_chain_unlink(chain, ztl_chain_at(chain, 1));
  EXPECT_EQ((std::vector<intptr_t>{1, 3}), elements(chain));
  EXPECT_EQ(chain->head->next, chain->tail);
  // elements() follows next only, so the back link needs its own check.
  EXPECT_EQ(chain->tail->prev, chain->head);
  ztl_chain_unlink(chain, chain->head);
  // Removing the last node must reset both ends, or tail would dangle.
  ztl_chain_unlink(chain, chain->head);
  EXPECT_EQ(nullptr, chain->head);
  EXPECT_EQ(nullptr, chain->tail);
  EXPECT_EQ(0u, ztl_chain_count(chain));
  ztl_chain_free(chain);
}

}  // namespace
