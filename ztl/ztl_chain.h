// Element chain shared by every ztl container (internal to the library and
// its tests). Releasing nodes never releases the elements they carry.
#pragma once

#include <stdint.h>

struct ztl_node {
  void* element;  // a ztl_object*, or a dictionary pair
  int32_t rank;   // 0 unless inserted by rank
  ztl_node* prev;
  ztl_node* next;
};

struct ztl_chain {
  ztl_node* head;
  ztl_node* tail;
  uint32_t count;
};

ztl_chain* ztl_chain_new();
// Releases every node and the chain itself.
void ztl_chain_free(ztl_chain* chain);
// Inserts before `at`; a null `at` appends. 1 when the node cannot be allocated.
int ztl_chain_insert_before(ztl_chain* chain, ztl_node* at, void* element);
// Inserts after `at`; a null `at` prepends.
int ztl_chain_insert_after(ztl_chain* chain, ztl_node* at, void* element);
// Inserts after every node whose rank is greater than or equal to `rank`, so
// the chain stays in descending rank order with arrival order among equals.
int ztl_chain_insert_rank(ztl_chain* chain, void* element, int32_t rank);
// Unlinks and releases the node.
void ztl_chain_unlink(ztl_chain* chain, ztl_node* node);
// Releases every node; the chain is empty afterwards.
void ztl_chain_release_nodes(ztl_chain* chain);
uint32_t ztl_chain_count(const ztl_chain* chain);
// Index walk: 0 or less gives the head, at or beyond the count gives null.
ztl_node* ztl_chain_at(const ztl_chain* chain, int32_t index);
void* ztl_node_element(const ztl_node* node);
int32_t ztl_node_rank(const ztl_node* node);
