// List, stack and fifo: one element chain, three ways in and out.
#include <stdio.h>
#include <string.h>

#include "ztl/ztl_container.h"
#include "ztl_ops.h"

namespace {

// Each table pairs a type tag with the functions for that type and goes to ztl_container_init,
// ztl_container_new or ztl_container_adopt. The entries are positional, so their order must match
// the members of ztl_ops.
constexpr ztl_ops kListOps = {ZTL_TYPE_LIST, ztl_list_init,     ztl_list_deinit,
                              ztl_list_copy, ztl_list_deepcopy, ztl_list_clear,
                              ztl_list_size, ztl_list_dump,     ztl_list_destroy};
// The stack's dump is a plain function, not an installed operation.
constexpr ztl_ops kStackOps = {ZTL_TYPE_STACK,     ztl_stack_init,  ztl_stack_deinit, ztl_stack_copy,
                               ztl_stack_deepcopy, ztl_stack_clear, ztl_stack_size,   nullptr,
                               ztl_stack_destroy};
constexpr ztl_ops kFifoOps = {ZTL_TYPE_FIFO, ztl_fifo_init,     ztl_fifo_deinit,
                              ztl_fifo_copy, ztl_fifo_deepcopy, ztl_fifo_clear,
                              ztl_fifo_size, ztl_fifo_dump,     ztl_fifo_destroy};

// Finds the table for copySeq and deepcopySeq, which know only the type tag. Their callers pass
// one of three tags, so the default branch stands for ZTL_TYPE_FIFO; a fourth sequence type would
// need its own case here.
const ztl_ops& opsOf(uint32_t type) {
  switch (type) {
    case ZTL_TYPE_LIST:
      return kListOps;
    case ZTL_TYPE_STACK:
      return kStackOps;
    default:
      return kFifoOps;
  }
}

// Prints nothing and only tells a null object (1) from any other (0). It serves as the list's
// dump, while stack and fifo print through dumpSeq.
int dumpNothing(ztl_object* obj) {
  return obj ? 0 : 1;
}

// Nodes hold their element as void*. The cast relies on every element having been made as a
// ztl_object, which insertCopy and deepcopySeq see to.
void destroyElement(void* element) {
  ztl_destroy_element(static_cast<ztl_object*>(element));
}

// Destroys the elements first and the nodes afterwards, because the walk still needs each node's
// next pointer. The chain itself stays: clearSeq keeps it for further use, while deinitSeq and
// deepcopySeq follow up with ztl_chain_free.
void destroyElements(ztl_chain* chain) {
  for (ztl_node* node = chain->head; node; node = node->next) {
    destroyElement(node->element);
    // Leaves no node pointing at a destroyed element while the nodes are still linked.
    node->element = nullptr;
  }
  ztl_chain_release_nodes(chain);
}

// Empties the container but keeps its chain attached. The owner flag is not consulted, so clearing
// a view made by copySeq also empties the container it was copied from.
int clearSeq(ztl_object* obj, uint32_t type) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  if (!chain) {
    return 1;
  }
  destroyElements(chain);
  return 0;
}

// Frees the content only for the owner, then detaches the object from the chain in either case. A
// view must not be used once its owner has been through here, since the view's value.p still names
// the freed chain.
int deinitSeq(ztl_object* obj, uint32_t type) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  if (!chain) {
    return 1;
  }
  // A view made by copy leaves the shared chain to its owner.
  if (obj->owner) {
    destroyElements(chain);
    ztl_chain_free(chain);
  }
  // With pointer and owner flag both reset, a repeated deinit has nothing left to free.
  obj->value.p = nullptr;
  obj->owner = 0;
  return 0;
}

// Makes dst a view: both objects then refer to one chain, so an insert or removal through either
// shows in both. The 0 passed to ztl_container_adopt marks dst as not owning the chain;
// deepcopySeq passes 1.
int copySeq(ztl_object* src, ztl_object* dst, uint32_t type) {
  ztl_chain* chain = ztl_container_chain(src, type);
  if (!chain || !dst) {
    return 1;
  }
  // Nothing to do when dst already refers to this chain. Going on could cost the chain its owner:
  // if src is a view of dst, dst would adopt its own chain as a mere view.
  if (src == dst || dst->value.p == chain) {
    return 0;
  }
  ztl_container_adopt(dst, opsOf(type), chain, 0);
  return 0;
}

// Gives dst a chain of its own with deep copies of the elements in the same order. The walk over
// src ends before dst is touched, which also matters when src is a view of the chain that dst
// owns.
int deepcopySeq(ztl_object* src, ztl_object* dst, uint32_t type) {
  ztl_chain* chain = ztl_container_chain(src, type);
  if (!chain || !dst) {
    return 1;
  }
  if (src == dst) {
    return 0;
  }
  // Copy into a fresh chain first: the destination is only replaced once
  // every element has been copied.
  ztl_chain* copy = ztl_chain_new();
  if (!copy) {
    return 1;
  }
  for (ztl_node* node = chain->head; node; node = node->next) {
    // ZTL_TYPE_OBJECT makes ztl_object_new_from call the element's own deepcopy, so this works
    // whatever the element's type is. An element without a deepcopy method fails the whole copy.
    ztl_object* element = ztl_object_new_from(ZTL_TYPE_OBJECT, node->element, nullptr);
    if (!element || ztl_chain_insert_before(copy, nullptr, element) != 0) {
      // The current element is not in the new chain, so it is handled apart; it is null if making
      // it was what failed. When the third of five elements fails, the first two copies go with
      // destroyElements.
      destroyElement(element);
      destroyElements(copy);
      ztl_chain_free(copy);
      return 1;
    }
  }
  ztl_container_adopt(dst, opsOf(type), copy, 1);
  return 0;
}

// Takes a copy of the value in before `at` (null appends).
int insertCopy(ztl_chain* chain, ztl_node* at, uint32_t elemType, const void* value) {
  // No extra is passed, so ZTL_TYPE_FRACTION, which needs a separate denominator, yields null and
  // the insert fails. A fraction can only come in as ZTL_TYPE_OBJECT, by way of its deepcopy.
  ztl_object* element = ztl_object_new_from(elemType, value, nullptr);
  if (!element) {
    return 1;
  }
  // Until the insert succeeds the new element belongs to no chain, so a failure has to destroy it
  // here.
  if (ztl_chain_insert_before(chain, at, element) != 0) {
    destroyElement(element);
    return 1;
  }
  return 0;
}

// Inserts before the node at the index. If ztl_chain_at finds no node, the null it returns means
// append to insertCopy, so index 0 works on an empty chain. The chain is tested separately because
// a missing chain is an error, not an append.
int insertSeq(ztl_object* obj, uint32_t type, int32_t index, uint32_t elemType, const void* value) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  return chain ? insertCopy(chain, ztl_chain_at(chain, index), elemType, value) : 1;
}

// Skips the index lookup: a null node already means the end of the chain.
int appendSeq(ztl_object* obj, uint32_t type, uint32_t elemType, const void* value) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  return chain ? insertCopy(chain, nullptr, elemType, value) : 1;
}

// Reads an element in place, converted to elemType by ztl_object_get; extra carries the buffer
// size for text or receives the denominator of a fraction. With ZTL_TYPE_OBJECT or
// ZTL_TYPE_TEXTPTR the caller gets a pointer into the container, valid only while the element
// stays there.
int getSeq(ztl_object* obj, uint32_t type, int32_t index, uint32_t elemType, void* out, void* extra) {
  ztl_node* node = ztl_chain_at(ztl_container_chain(obj, type), index);
  if (!node) {
    return 1;
  }
  ztl_object_get(static_cast<ztl_object*>(node->element), elemType, out, extra);
  return 0;
}

// Passes the chain on untested and relies on ztl_chain_at to return null for a null chain as well
// as for an index without a node.
int removeSeq(ztl_object* obj, uint32_t type, int32_t index) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  ztl_node* node = ztl_chain_at(chain, index);
  if (!node) {
    return 1;
  }
  // The element is fetched from the node before the unlink, as in popNode; the node is not touched
  // after ztl_chain_unlink.
  destroyElement(node->element);
  ztl_chain_unlink(chain, node);
  return 0;
}

// Reports the type the element was stored as, which lets a caller choose a matching type for the
// get functions.
int getTypeSeq(ztl_object* obj, uint32_t type, int32_t index, uint32_t* out) {
  ztl_node* node = ztl_chain_at(ztl_container_chain(obj, type), index);
  if (!node || !out) {
    return 1;
  }
  *out = static_cast<ztl_object*>(node->element)->type;
  return 0;
}

// Gives the text length without the terminator: "abc" yields 3 and a null text 0. For an element
// that is not a string it returns 0 and leaves *out as it was, so callers should set *out
// beforehand.
int getLengthSeq(ztl_object* obj, uint32_t type, int32_t index, uint32_t* out) {
  ztl_node* node = ztl_chain_at(ztl_container_chain(obj, type), index);
  if (!node) {
    return 1;
  }
  auto* element = static_cast<ztl_object*>(node->element);
  if (element->type == ZTL_TYPE_STRING && out) {
    *out = element->value.p ? static_cast<uint32_t>(strlen(static_cast<const char*>(element->value.p))) : 0;
  }
  return 0;
}

// Reads the element at `node` and takes it out. As type 8 the element goes
// to the caller; otherwise it is destroyed once its value has been read. A
// text pointer (type 2) would point into the destroyed element, so it is
// refused and nothing is taken.
int popNode(ztl_chain* chain, ztl_node* node, uint32_t elemType, void* out, void* extra) {
  // A null node means the container is empty, since the callers pass the head or the tail.
  if (!node || elemType == ZTL_TYPE_TEXTPTR) {
    return 1;
  }
  auto* element = static_cast<ztl_object*>(node->element);
  // The value is read while the element is still alive. The element counts as handed over only if
  // ztl_object_get really wrote it: with a null out the read fails, so the element is destroyed
  // instead of being lost. A pop with a null out thus simply discards the element.
  bool handedOver = ztl_object_get(element, elemType, out, extra) == 0 && elemType == ZTL_TYPE_OBJECT;
  ztl_chain_unlink(chain, node);
  if (!handedOver) {
    destroyElement(element);
  }
  return 0;
}

// Prints one line per element from head to tail. For a stack the first line is the top; for a fifo
// the last line is the element that leaves next.
int dumpSeq(ztl_object* obj, uint32_t type) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  if (!chain) {
    return 1;
  }
  int index = 0;
  for (ztl_node* node = chain->head; node; node = node->next, ++index) {
    // Room for 74 characters and the terminator; longer text is cut by the conversion.
    char text[75];
    // Elements without a text form, such as containers and void pointers, still get their numbered
    // line, with nothing after the colon.
    if (ztl_object_get_string(static_cast<ztl_object*>(node->element), text, sizeof(text)) != 0) {
      text[0] = '\0';
    }
    printf("%d: %s\n", index, text);
  }
  return 0;
}

}  // namespace

extern "C" {

int ztl_list_init(ztl_object* obj) {
  return ztl_container_init(obj, kListOps);
}
int ztl_list_deinit(ztl_object* obj) {
  return deinitSeq(obj, ZTL_TYPE_LIST);
}
int ztl_list_clear(ztl_object* obj) {
  return clearSeq(obj, ZTL_TYPE_LIST);
}
int ztl_list_size(ztl_object* obj, uint32_t* out) {
  return ztl_container_size(obj, ZTL_TYPE_LIST, out);
}
int ztl_list_copy(ztl_object* src, ztl_object* dst) {
  return copySeq(src, dst, ZTL_TYPE_LIST);
}
int ztl_list_deepcopy(ztl_object* src, ztl_object* dst) {
  return deepcopySeq(src, dst, ZTL_TYPE_LIST);
}
int ztl_list_dump(ztl_object* obj) {
  return dumpNothing(obj);
}
int ztl_list_destroy(ztl_object* obj) {
  return ztl_container_destroy(obj, ZTL_TYPE_LIST, ztl_list_deinit);
}
ztl_object* ztl_list_new(void) {
  return ztl_container_new(kListOps);
}

// How value is read depends on type: the characters of a string, the address of a number, or the
// pointer itself for ZTL_TYPE_VOIDPTR. The list stores a new element and does not take over the
// caller's value.
int ztl_list_insert(ztl_object* list, int32_t index, uint32_t type, const void* value) {
  return insertSeq(list, ZTL_TYPE_LIST, index, type, value);
}
int ztl_list_append(ztl_object* list, uint32_t type, const void* value) {
  return appendSeq(list, ZTL_TYPE_LIST, type, value);
}
int ztl_list_get(ztl_object* list, int32_t index, uint32_t type, void* out, void* extra) {
  return getSeq(list, ZTL_TYPE_LIST, index, type, out, extra);
}
int ztl_list_remove(ztl_object* list, int32_t index) {
  return removeSeq(list, ZTL_TYPE_LIST, index);
}
int ztl_list_get_type(ztl_object* list, int32_t index, uint32_t* out) {
  return getTypeSeq(list, ZTL_TYPE_LIST, index, out);
}
// Gives the same answer as ztl_list_get_type: the element's type, not a node.
int ztl_list_node_at(ztl_object* list, int32_t index, uint32_t* out) {
  return getTypeSeq(list, ZTL_TYPE_LIST, index, out);
}
// Hands out the element at the index without changing the list. The list still owns it, so the
// caller must not destroy it.
int ztl_list_add_object(ztl_object* list, int32_t index, ztl_object** out) {
  ztl_node* node = ztl_chain_at(ztl_container_chain(list, ZTL_TYPE_LIST), index);
  if (!node || !out) {
    return 1;
  }
  *out = static_cast<ztl_object*>(node->element);
  return 0;
}

// A null text is refused, because ztl_object_new_from makes no string from null.
int ztl_list_insert_string(ztl_object* list, int32_t index, const char* text) {
  return ztl_list_insert(list, index, ZTL_TYPE_STRING, text);
}
// The address of the parameter is enough, as the number is read before the call returns. The bool
// and double variants work the same way.
int ztl_list_insert_int(ztl_object* list, int32_t index, int32_t value) {
  return ztl_list_insert(list, index, ZTL_TYPE_INT, &value);
}
int ztl_list_insert_bool(ztl_object* list, int32_t index, int32_t value) {
  return ztl_list_insert(list, index, ZTL_TYPE_BOOL, &value);
}
int ztl_list_insert_double(ztl_object* list, int32_t index, double value) {
  return ztl_list_insert(list, index, ZTL_TYPE_DOUBLE, &value);
}
// The pointer itself is the value, so ptr goes in without an address operator. Only the pointer is
// stored, and what it refers to stays the caller's.
int ztl_list_insert_voidptr(ztl_object* list, int32_t index, void* ptr) {
  return ztl_list_insert(list, index, ZTL_TYPE_VOIDPTR, ptr);
}
// Stores a deep copy, so obj remains the caller's to destroy. It fails when obj is null or has no
// deepcopy method.
int ztl_list_insert_object(ztl_object* list, int32_t index, ztl_object* obj) {
  return ztl_list_insert(list, index, ZTL_TYPE_OBJECT, obj);
}
int ztl_list_append_string(ztl_object* list, const char* text) {
  return ztl_list_append(list, ZTL_TYPE_STRING, text);
}
int ztl_list_append_int(ztl_object* list, int32_t value) {
  return ztl_list_append(list, ZTL_TYPE_INT, &value);
}
int ztl_list_append_bool(ztl_object* list, int32_t value) {
  return ztl_list_append(list, ZTL_TYPE_BOOL, &value);
}
int ztl_list_append_double(ztl_object* list, double value) {
  return ztl_list_append(list, ZTL_TYPE_DOUBLE, &value);
}
int ztl_list_append_voidptr(ztl_object* list, void* ptr) {
  return ztl_list_append(list, ZTL_TYPE_VOIDPTR, ptr);
}
int ztl_list_append_object(ztl_object* list, ztl_object* obj) {
  return ztl_list_append(list, ZTL_TYPE_OBJECT, obj);
}
// The size covers the terminator and travels as the extra argument. Reading "hello" with size 4
// leaves "hel" in the buffer.
int ztl_list_get_string(ztl_object* list, int32_t index, char* buffer, uint32_t size) {
  return ztl_list_get(list, index, ZTL_TYPE_STRING, buffer, &size);
}
// The element need not be an int: a string "42" is read as 42 and a double 2.5 as 3.
int ztl_list_get_int(ztl_object* list, int32_t index, int32_t* out) {
  return ztl_list_get(list, index, ZTL_TYPE_INT, out, nullptr);
}
int ztl_list_get_bool(ztl_object* list, int32_t index, int32_t* out) {
  return ztl_list_get(list, index, ZTL_TYPE_BOOL, out, nullptr);
}
int ztl_list_get_double(ztl_object* list, int32_t index, double* out) {
  return ztl_list_get(list, index, ZTL_TYPE_DOUBLE, out, nullptr);
}
// No conversion happens here: out is written only when the element itself is a void pointer.
int ztl_list_get_voidptr(ztl_object* list, int32_t index, void** out) {
  return ztl_list_get(list, index, ZTL_TYPE_VOIDPTR, out, nullptr);
}
// Yields the element itself, not a copy; it stays in the list and belongs to it.
int ztl_list_get_object(ztl_object* list, int32_t index, ztl_object** out) {
  return ztl_list_get(list, index, ZTL_TYPE_OBJECT, out, nullptr);
}

int ztl_stack_init(ztl_object* obj) {
  return ztl_container_init(obj, kStackOps);
}
int ztl_stack_deinit(ztl_object* obj) {
  return deinitSeq(obj, ZTL_TYPE_STACK);
}
int ztl_stack_clear(ztl_object* obj) {
  return clearSeq(obj, ZTL_TYPE_STACK);
}
int ztl_stack_size(ztl_object* obj, uint32_t* out) {
  return ztl_container_size(obj, ZTL_TYPE_STACK, out);
}
int ztl_stack_copy(ztl_object* src, ztl_object* dst) {
  return copySeq(src, dst, ZTL_TYPE_STACK);
}
int ztl_stack_deepcopy(ztl_object* src, ztl_object* dst) {
  return deepcopySeq(src, dst, ZTL_TYPE_STACK);
}
int ztl_stack_destroy(ztl_object* obj) {
  return ztl_container_destroy(obj, ZTL_TYPE_STACK, ztl_stack_deinit);
}
ztl_object* ztl_stack_new(void) {
  return ztl_container_new(kStackOps);
}
// Called directly by name, since kStackOps has no dump entry.
int ztl_stack_dump(ztl_object* obj) {
  return dumpSeq(obj, ZTL_TYPE_STACK);
}

// Index 0 is the top of the stack, so a higher index places the value nearer the bottom.
int ztl_stack_insert(ztl_object* stack, int32_t index, uint32_t type, const void* value) {
  return insertSeq(stack, ZTL_TYPE_STACK, index, type, value);
}
// Puts the value at the bottom, where it is popped after everything already on the stack.
int ztl_stack_append(ztl_object* stack, uint32_t type, const void* value) {
  return appendSeq(stack, ZTL_TYPE_STACK, type, value);
}
// Index 0 is the head, the end that ztl_stack_pop takes from. Pushing 1, 2 and 3 gives the chain
// 3, 2, 1, and the next pop returns 3.
int ztl_stack_push(ztl_object* stack, uint32_t type, const void* value) {
  return insertSeq(stack, ZTL_TYPE_STACK, 0, type, value);
}
// Returns 1 on an empty stack, whose head is null. With ZTL_TYPE_OBJECT the caller receives the
// element and has to destroy it.
int ztl_stack_pop(ztl_object* stack, uint32_t type, void* out, void* extra) {
  ztl_chain* chain = ztl_container_chain(stack, ZTL_TYPE_STACK);
  return chain ? popNode(chain, chain->head, type, out, extra) : 1;
}
int ztl_stack_get(ztl_object* stack, int32_t index, uint32_t type, void* out, void* extra) {
  return getSeq(stack, ZTL_TYPE_STACK, index, type, out, extra);
}
int ztl_stack_remove(ztl_object* stack, int32_t index) {
  return removeSeq(stack, ZTL_TYPE_STACK, index);
}
int ztl_stack_get_type(ztl_object* stack, int32_t index, uint32_t* out) {
  return getTypeSeq(stack, ZTL_TYPE_STACK, index, out);
}
int ztl_stack_get_length(ztl_object* stack, int32_t index, uint32_t* out) {
  return getLengthSeq(stack, ZTL_TYPE_STACK, index, out);
}

int ztl_stack_insert_string(ztl_object* stack, int32_t index, const char* text) {
  return ztl_stack_insert(stack, index, ZTL_TYPE_STRING, text);
}
int ztl_stack_insert_int(ztl_object* stack, int32_t index, int32_t value) {
  return ztl_stack_insert(stack, index, ZTL_TYPE_INT, &value);
}
int ztl_stack_insert_bool(ztl_object* stack, int32_t index, int32_t value) {
  return ztl_stack_insert(stack, index, ZTL_TYPE_BOOL, &value);
}
int ztl_stack_insert_double(ztl_object* stack, int32_t index, double value) {
  return ztl_stack_insert(stack, index, ZTL_TYPE_DOUBLE, &value);
}
int ztl_stack_insert_voidptr(ztl_object* stack, int32_t index, void* ptr) {
  return ztl_stack_insert(stack, index, ZTL_TYPE_VOIDPTR, ptr);
}
int ztl_stack_insert_object(ztl_object* stack, int32_t index, ztl_object* obj) {
  return ztl_stack_insert(stack, index, ZTL_TYPE_OBJECT, obj);
}
int ztl_stack_push_string(ztl_object* stack, const char* text) {
  return ztl_stack_push(stack, ZTL_TYPE_STRING, text);
}
int ztl_stack_push_int(ztl_object* stack, int32_t value) {
  return ztl_stack_push(stack, ZTL_TYPE_INT, &value);
}
int ztl_stack_push_bool(ztl_object* stack, int32_t value) {
  return ztl_stack_push(stack, ZTL_TYPE_BOOL, &value);
}
int ztl_stack_push_double(ztl_object* stack, double value) {
  return ztl_stack_push(stack, ZTL_TYPE_DOUBLE, &value);
}
int ztl_stack_push_voidptr(ztl_object* stack, void* ptr) {
  return ztl_stack_push(stack, ZTL_TYPE_VOIDPTR, ptr);
}
// Pushes a deep copy, so a later pop returns a different object from the one passed in.
int ztl_stack_push_object(ztl_object* stack, ztl_object* obj) {
  return ztl_stack_push(stack, ZTL_TYPE_OBJECT, obj);
}
int ztl_stack_append_string(ztl_object* stack, const char* text) {
  return ztl_stack_append(stack, ZTL_TYPE_STRING, text);
}
int ztl_stack_append_int(ztl_object* stack, int32_t value) {
  return ztl_stack_append(stack, ZTL_TYPE_INT, &value);
}
int ztl_stack_append_bool(ztl_object* stack, int32_t value) {
  return ztl_stack_append(stack, ZTL_TYPE_BOOL, &value);
}
int ztl_stack_append_double(ztl_object* stack, double value) {
  return ztl_stack_append(stack, ZTL_TYPE_DOUBLE, &value);
}
int ztl_stack_append_voidptr(ztl_object* stack, void* ptr) {
  return ztl_stack_append(stack, ZTL_TYPE_VOIDPTR, ptr);
}
int ztl_stack_append_object(ztl_object* stack, ztl_object* obj) {
  return ztl_stack_append(stack, ZTL_TYPE_OBJECT, obj);
}
int ztl_stack_get_string(ztl_object* stack, int32_t index, char* buffer, uint32_t size) {
  return ztl_stack_get(stack, index, ZTL_TYPE_STRING, buffer, &size);
}
int ztl_stack_get_int(ztl_object* stack, int32_t index, int32_t* out) {
  return ztl_stack_get(stack, index, ZTL_TYPE_INT, out, nullptr);
}
int ztl_stack_get_bool(ztl_object* stack, int32_t index, int32_t* out) {
  return ztl_stack_get(stack, index, ZTL_TYPE_BOOL, out, nullptr);
}
int ztl_stack_get_double(ztl_object* stack, int32_t index, double* out) {
  return ztl_stack_get(stack, index, ZTL_TYPE_DOUBLE, out, nullptr);
}
int ztl_stack_get_voidptr(ztl_object* stack, int32_t index, void** out) {
  return ztl_stack_get(stack, index, ZTL_TYPE_VOIDPTR, out, nullptr);
}
// Unlike a pop as ZTL_TYPE_OBJECT, this leaves ownership with the stack.
int ztl_stack_get_object(ztl_object* stack, int32_t index, ztl_object** out) {
  return ztl_stack_get(stack, index, ZTL_TYPE_OBJECT, out, nullptr);
}

int ztl_fifo_init(ztl_object* obj) {
  return ztl_container_init(obj, kFifoOps);
}
int ztl_fifo_deinit(ztl_object* obj) {
  return deinitSeq(obj, ZTL_TYPE_FIFO);
}
int ztl_fifo_clear(ztl_object* obj) {
  return clearSeq(obj, ZTL_TYPE_FIFO);
}
int ztl_fifo_size(ztl_object* obj, uint32_t* out) {
  return ztl_container_size(obj, ZTL_TYPE_FIFO, out);
}
int ztl_fifo_copy(ztl_object* src, ztl_object* dst) {
  return copySeq(src, dst, ZTL_TYPE_FIFO);
}
int ztl_fifo_deepcopy(ztl_object* src, ztl_object* dst) {
  return deepcopySeq(src, dst, ZTL_TYPE_FIFO);
}
int ztl_fifo_dump(ztl_object* obj) {
  return dumpSeq(obj, ZTL_TYPE_FIFO);
}
int ztl_fifo_destroy(ztl_object* obj) {
  return ztl_container_destroy(obj, ZTL_TYPE_FIFO, ztl_fifo_deinit);
}
ztl_object* ztl_fifo_new(void) {
  return ztl_container_new(kFifoOps);
}

// The index counts from the newest element: 0 makes the value the last to leave.
int ztl_fifo_insert(ztl_object* fifo, int32_t index, uint32_t type, const void* value) {
  return insertSeq(fifo, ZTL_TYPE_FIFO, index, type, value);
}
// Values enter at the head and leave at the tail. Pushing 1, 2 and 3 gives the chain 3, 2, 1, and
// the next pop returns 1. Both ends have to change together if the direction ever does.
int ztl_fifo_push(ztl_object* fifo, uint32_t type, const void* value) {
  return insertSeq(fifo, ZTL_TYPE_FIFO, 0, type, value);
}
int ztl_fifo_pop(ztl_object* fifo, uint32_t type, void* out, void* extra) {
  ztl_chain* chain = ztl_container_chain(fifo, ZTL_TYPE_FIFO);
  return chain ? popNode(chain, chain->tail, type, out, extra) : 1;
}
// Reads the element the next pop would take and leaves it in place. ZTL_TYPE_TEXTPTR is allowed
// here, unlike in a pop, because the element lives on. The result of the conversion is returned as
// it is.
int ztl_fifo_peek(ztl_object* fifo, uint32_t type, void* out, void* extra) {
  ztl_chain* chain = ztl_container_chain(fifo, ZTL_TYPE_FIFO);
  if (!chain || !chain->tail) {
    return 1;
  }
  return ztl_object_get(static_cast<ztl_object*>(chain->tail->element), type, out, extra);
}
int ztl_fifo_get_type(ztl_object* fifo, int32_t index, uint32_t* out) {
  return getTypeSeq(fifo, ZTL_TYPE_FIFO, index, out);
}
int ztl_fifo_get_length(ztl_object* fifo, int32_t index, uint32_t* out) {
  return getLengthSeq(fifo, ZTL_TYPE_FIFO, index, out);
}

int ztl_fifo_push_string(ztl_object* fifo, const char* text) {
  return ztl_fifo_push(fifo, ZTL_TYPE_STRING, text);
}
int ztl_fifo_push_int(ztl_object* fifo, int32_t value) {
  return ztl_fifo_push(fifo, ZTL_TYPE_INT, &value);
}
int ztl_fifo_push_bool(ztl_object* fifo, int32_t value) {
  return ztl_fifo_push(fifo, ZTL_TYPE_BOOL, &value);
}
int ztl_fifo_push_double(ztl_object* fifo, double value) {
  return ztl_fifo_push(fifo, ZTL_TYPE_DOUBLE, &value);
}
int ztl_fifo_push_voidptr(ztl_object* fifo, void* ptr) {
  return ztl_fifo_push(fifo, ZTL_TYPE_VOIDPTR, ptr);
}
int ztl_fifo_push_object(ztl_object* fifo, ztl_object* obj) {
  return ztl_fifo_push(fifo, ZTL_TYPE_OBJECT, obj);
}
// The text is copied into the buffer before the element is destroyed. What does not fit is gone
// with the element, so ztl_fifo_get_length can be asked first.
int ztl_fifo_pop_string(ztl_object* fifo, char* buffer, uint32_t size) {
  return ztl_fifo_pop(fifo, ZTL_TYPE_STRING, buffer, &size);
}
int ztl_fifo_pop_int(ztl_object* fifo, int32_t* out) {
  return ztl_fifo_pop(fifo, ZTL_TYPE_INT, out, nullptr);
}
int ztl_fifo_pop_bool(ztl_object* fifo, int32_t* out) {
  return ztl_fifo_pop(fifo, ZTL_TYPE_BOOL, out, nullptr);
}
int ztl_fifo_pop_double(ztl_object* fifo, double* out) {
  return ztl_fifo_pop(fifo, ZTL_TYPE_DOUBLE, out, nullptr);
}
int ztl_fifo_pop_voidptr(ztl_object* fifo, void** out) {
  return ztl_fifo_pop(fifo, ZTL_TYPE_VOIDPTR, out, nullptr);
}
// The element leaves the fifo and becomes the caller's, who must destroy it.
int ztl_fifo_pop_object(ztl_object* fifo, ztl_object** out) {
  return ztl_fifo_pop(fifo, ZTL_TYPE_OBJECT, out, nullptr);
}
int ztl_fifo_peek_string(ztl_object* fifo, char* buffer, uint32_t size) {
  return ztl_fifo_peek(fifo, ZTL_TYPE_STRING, buffer, &size);
}
int ztl_fifo_peek_int(ztl_object* fifo, int32_t* out) {
  return ztl_fifo_peek(fifo, ZTL_TYPE_INT, out, nullptr);
}
int ztl_fifo_peek_bool(ztl_object* fifo, int32_t* out) {
  return ztl_fifo_peek(fifo, ZTL_TYPE_BOOL, out, nullptr);
}
int ztl_fifo_peek_double(ztl_object* fifo, double* out) {
  return ztl_fifo_peek(fifo, ZTL_TYPE_DOUBLE, out, nullptr);
}
int ztl_fifo_peek_voidptr(ztl_object* fifo, void** out) {
  return ztl_fifo_peek(fifo, ZTL_TYPE_VOIDPTR, out, nullptr);
}
// The object still belongs to the fifo and goes invalid once it is popped as another type or
// cleared.
int ztl_fifo_peek_object(ztl_object* fifo, ztl_object** out) {
  return ztl_fifo_peek(fifo, ZTL_TYPE_OBJECT, out, nullptr);
}

}  // extern "C"
