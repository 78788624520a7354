/*
 * Doubly linked list that carries the elements of the containers without owning them. The insert
 * calls differ only in how they choose a position: each makes a node with newNode and hands it to
 * linkBefore, which updates the neighbours, the ends and the count together. A node passed in must
 * belong to the chain passed with it, because the ends and the count are adjusted on that chain.
 */
#include "ztl_chain.h"

#include "ztl/ztl_mem.h"

namespace {

// The zeroed memory matters: linkBefore leaves `next` unset when appending and relies on it being
// null.
ztl_node* newNode(void* element, int32_t rank) {
  auto* node = static_cast<ztl_node*>(ztl_mem_calloc(1, sizeof(ztl_node)));
  if (node) {
    node->element = element;
    node->rank = rank;
  }
  return node;
}

void linkBefore(ztl_chain* chain, ztl_node* at, ztl_node* node) {
  if (!at) {
    node->prev = chain->tail;
    if (chain->tail) {
      chain->tail->next = node;
    } else {
      chain->head = node;
    }
    chain->tail = node;
  } else {
    node->next = at;
    node->prev = at->prev;
    if (at->prev) {
      at->prev->next = node;
    } else {
      chain->head = node;
    }
    at->prev = node;
  }
  ++chain->count;
}

}  // namespace

ztl_chain* ztl_chain_new() {
  return static_cast<ztl_chain*>(ztl_mem_calloc(1, sizeof(ztl_chain)));
}

void ztl_chain_free(ztl_chain* chain) {
  if (!chain) {
    return;
  }
  ztl_chain_release_nodes(chain);
  ztl_mem_free(chain);
}

int ztl_chain_insert_before(ztl_chain* chain, ztl_node* at, void* element) {
  if (!chain) {
    return 1;
  }
  ztl_node* node = newNode(element, 0);
  if (!node) {
    return 1;
  }
  linkBefore(chain, at, node);
  return 0;
}

int ztl_chain_insert_after(ztl_chain* chain, ztl_node* at, void* element) {
  if (!chain) {
    return 1;
  }
  ztl_node* node = newNode(element, 0);
  if (!node) {
    return 1;
  }
  // After `at` means before its successor. If `at` is the tail, the successor is null and the node
  // is appended; the same happens for a null `at` on an empty chain.
  linkBefore(chain, at ? at->next : chain->head, node);
  return 0;
}

int ztl_chain_insert_rank(ztl_chain* chain, void* element, int32_t rank) {
  if (!chain) {
    return 1;
  }
  ztl_node* node = newNode(element, rank);
  if (!node) {
    return 1;
  }
  ztl_node* at = chain->head;
  // Passing equal ranks keeps arrival order: in 5, 3, 3, 1 a new 3 goes in front of the 1.
  while (at && at->rank >= rank) {
    at = at->next;
  }
  linkBefore(chain, at, node);
  return 0;
}

// The node held the chain's pointer to the element, so a caller that owns the element must fetch
// or release it first.
void ztl_chain_unlink(ztl_chain* chain, ztl_node* node) {
  if (!chain || !node) {
    return;
  }
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    chain->head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    chain->tail = node->prev;
  }
  --chain->count;
  ztl_mem_free(node);
}

void ztl_chain_release_nodes(ztl_chain* chain) {
  if (!chain) {
    return;
  }
  ztl_node* node = chain->head;
  while (node) {
    // Read before the node is freed, since `next` lives inside it.
    ztl_node* next = node->next;
    ztl_mem_free(node);
    node = next;
  }
  chain->head = nullptr;
  chain->tail = nullptr;
  chain->count = 0;
}

uint32_t ztl_chain_count(const ztl_chain* chain) {
  return chain ? chain->count : 0;
}

ztl_node* ztl_chain_at(const ztl_chain* chain, int32_t index) {
  if (!chain) {
    return nullptr;
  }
  ztl_node* node = chain->head;
  for (int32_t i = 0; node && i < index; ++i) {
    node = node->next;
  }
  return node;
}

void* ztl_node_element(const ztl_node* node) {
  return node ? node->element : nullptr;
}

int32_t ztl_node_rank(const ztl_node* node) {
  return node ? node->rank : 0;
}
