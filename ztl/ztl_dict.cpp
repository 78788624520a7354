// Dictionary: a chain of key-value pairs, keys are strings compared byte by byte.
#include <stdio.h>
#include <string.h>

#include "ztl/ztl_container.h"
#include "ztl/ztl_scalar.h"
#include "ztl_ops.h"

namespace {

// Element carried by each chain node. The pair owns both objects, and destroyPair releases them
// with it.
struct Pair {
  ztl_object* key;
  ztl_object* value;
};

// The dict's dump is a plain function, not an installed operation.
constexpr ztl_ops kDictOps = {ZTL_TYPE_DICT, ztl_dict_init,     ztl_dict_deinit,
                              ztl_dict_copy, ztl_dict_deepcopy, ztl_dict_clear,
                              ztl_dict_size, nullptr,           ztl_dict_destroy};

// The functions below take a null result to mean that the object is not a usable dictionary.
ztl_chain* chainOf(ztl_object* obj) {
  return ztl_container_chain(obj, ZTL_TYPE_DICT);
}

void destroyPair(Pair* pair) {
  if (!pair) {
    return;
  }
  ztl_destroy_element(pair->key);
  ztl_destroy_element(pair->value);
  ztl_mem_free(pair);
}

// The pairs have to go first, because releasing the nodes does not release what they carry. The
// chain itself stays usable and empty.
void destroyPairs(ztl_chain* chain) {
  for (ztl_node* node = chain->head; node; node = node->next) {
    destroyPair(static_cast<Pair*>(node->element));
    node->element = nullptr;
  }
  ztl_chain_release_nodes(chain);
}

// Null when there is no string key to compare; a string object without text gives null as well,
// and findKey skips both.
const char* keyText(const Pair* pair) {
  if (!pair || !pair->key || pair->key->type != ZTL_TYPE_STRING) {
    return nullptr;
  }
  return static_cast<const char*>(pair->key->value.p);
}

// Linear search from the head. A null chain is accepted, so callers can pass the result of chainOf
// unchecked.
ztl_node* findKey(ztl_chain* chain, const char* key) {
  if (!chain || !key) {
    return nullptr;
  }
  for (ztl_node* node = chain->head; node; node = node->next) {
    const char* text = keyText(static_cast<const Pair*>(node->element));
    if (text && strcmp(text, key) == 0) {
      return node;
    }
  }
  return nullptr;
}

// Takes over key and value only on success; on null they still belong to the caller.
Pair* newPair(ztl_object* key, ztl_object* value) {
  auto* pair = static_cast<Pair*>(ztl_mem_calloc(1, sizeof(Pair)));
  if (pair) {
    pair->key = key;
    pair->value = value;
  }
  return pair;
}

}  // namespace

extern "C" {

int ztl_dict_init(ztl_object* obj) {
  return ztl_container_init(obj, kDictOps);
}

ztl_object* ztl_dict_new(void) {
  return ztl_container_new(kDictOps);
}

int ztl_dict_size(ztl_object* obj, uint32_t* out) {
  return ztl_container_size(obj, ZTL_TYPE_DICT, out);
}

// A view made by ztl_dict_copy shares its chain, so clearing either one empties both.
int ztl_dict_clear(ztl_object* obj) {
  ztl_chain* chain = chainOf(obj);
  if (!chain) {
    return 1;
  }
  destroyPairs(chain);
  return 0;
}

int ztl_dict_deinit(ztl_object* obj) {
  if (!obj || obj->type != ZTL_TYPE_DICT) {
    return 1;
  }
  // A view leaves the shared chain to its owner.
  if (obj->owner) {
    ztl_chain* chain = chainOf(obj);
    if (chain) {
      destroyPairs(chain);
      ztl_chain_free(chain);
    }
  }
  // With no chain and no ownership left, a second deinit finds nothing to release and returns 0.
  obj->value.p = nullptr;
  obj->owner = 0;
  return 0;
}

int ztl_dict_destroy(ztl_object* obj) {
  return ztl_container_destroy(obj, ZTL_TYPE_DICT, ztl_dict_deinit);
}

// Shallow copy: `dst` becomes a view on the source's chain and does not own it, so the source must
// outlive it. Unlike the deep copy, `dst` must already be a dictionary.
int ztl_dict_copy(ztl_object* src, ztl_object* dst) {
  ztl_chain* chain = chainOf(src);
  if (!chain || !dst || dst->type != ZTL_TYPE_DICT) {
    return 1;
  }
  // Both may share the chain already, with `dst` as its owner and `src` as the view. Adopting it
  // as a view would then leave the chain without an owner.
  if (src == dst || dst->value.p == chain) {
    return 0;
  }
  ztl_container_adopt(dst, kDictOps, chain, 0);
  return 0;
}

// Builds the whole copy aside and hands it to `dst` only at the end, so a failure leaves `dst` as
// it was.
int ztl_dict_deepcopy(ztl_object* src, ztl_object* dst) {
  ztl_chain* chain = chainOf(src);
  if (!chain || !dst) {
    return 1;
  }
  if (src == dst) {
    return 0;
  }
  ztl_chain* copy = ztl_chain_new();
  if (!copy) {
    return 1;
  }
  for (ztl_node* node = chain->head; node; node = node->next) {
    auto* pair = static_cast<const Pair*>(node->element);
    // Incomplete pairs are left out, so the copy can hold fewer pairs than the source.
    if (!pair || !pair->key || !pair->value) {
      continue;
    }
    ztl_object* key = ztl_object_new_from(ZTL_TYPE_OBJECT, pair->key, nullptr);
    ztl_object* value = ztl_object_new_from(ZTL_TYPE_OBJECT, pair->value, nullptr);
    // Stays null if the key, the value or the pair could not be made.
    Pair* dup = key && value ? newPair(key, value) : nullptr;
    if (!dup || ztl_chain_insert_before(copy, nullptr, dup) != 0) {
      // Once a pair exists it owns both objects, so it is released as a whole. Otherwise key and
      // value are released one by one, and either may be null.
      if (dup) {
        destroyPair(dup);
      } else {
        ztl_destroy_element(key);
        ztl_destroy_element(value);
      }
      // Drops the pairs copied in earlier rounds as well.
      destroyPairs(copy);
      ztl_chain_free(copy);
      return 1;
    }
  }
  // The 1 makes `dst` the owner, so its deinit will release this chain.
  ztl_container_adopt(dst, kDictOps, copy, 1);
  return 0;
}

// Stores a new object made from `value`, which is read according to `type`: the address of a
// number, the text itself, or the pointer to keep. Only string keys are accepted. Because an
// existing key has its value replaced, keys stay unique.
int ztl_dict_set(ztl_object* dict, uint32_t key_type, const char* key, uint32_t type, const void* value) {
  ztl_chain* chain = chainOf(dict);
  if (!chain || !key || !value || key_type != ZTL_TYPE_STRING) {
    return 1;
  }
  // The new value is made before the old one goes, so a failure leaves the
  // pair as it was.
  ztl_object* newValue = ztl_object_new_from(type, value, nullptr);
  if (!newValue) {
    return 1;
  }
  ztl_node* node = findKey(chain, key);
  if (node) {
    auto* pair = static_cast<Pair*>(node->element);
    // Key and position in the chain stay the same. A pointer to the old value obtained earlier
    // from ztl_dict_get_object is no longer valid after this.
    ztl_destroy_element(pair->value);
    pair->value = newValue;
    return 0;
  }
  ztl_object* newKey = ztl_object_new_from(key_type, key, nullptr);
  Pair* pair = newKey ? newPair(newKey, newValue) : nullptr;
  // A null position appends, so the chain keeps the order in which keys were first set.
  if (!pair || ztl_chain_insert_before(chain, nullptr, pair) != 0) {
    if (pair) {
      destroyPair(pair);
    } else {
      // No pair took over the objects, so the new value must be released here even if it was the
      // key that failed.
      ztl_destroy_element(newKey);
      ztl_destroy_element(newValue);
    }
    return 1;
  }
  return 0;
}

// The result tells only whether the key was found; the status of the conversion is not passed on.
// A list read as a string returns 0 and leaves the buffer alone, so callers should preset `out` if
// they need to notice that.
int ztl_dict_get(ztl_object* dict, uint32_t /*key_type*/, const char* key, uint32_t type, void* out,
                 void* extra) {
  ztl_node* node = findKey(chainOf(dict), key);
  if (!node) {
    return 1;
  }
  ztl_object_get(static_cast<Pair*>(node->element)->value, type, out, extra);
  return 0;
}

// Gives the stored type, by which a caller can pick the matching getter.
int ztl_dict_get_type(ztl_object* dict, const char* key, uint32_t* out) {
  ztl_node* node = findKey(chainOf(dict), key);
  if (!node || !out) {
    return 1;
  }
  ztl_object* value = static_cast<Pair*>(node->element)->value;
  if (!value) {
    return 1;
  }
  *out = value->type;
  return 0;
}

int ztl_dict_remove(ztl_object* dict, const char* key) {
  ztl_chain* chain = chainOf(dict);
  ztl_node* node = findKey(chain, key);
  if (!node) {
    return 1;
  }
  // The pair goes before the node, since unlinking frees the node and with it the pointer to the
  // pair.
  destroyPair(static_cast<Pair*>(node->element));
  ztl_chain_unlink(chain, node);
  return 0;
}

// Looser than the lookup by text: keys are matched with ztl_object_compare, which calls the text
// "5" and the int 5 equal. An int object 5 therefore finds the key "5".
int ztl_dict_has_key(ztl_object* dict, ztl_object* key) {
  ztl_chain* chain = chainOf(dict);
  if (!chain || !key) {
    return 0;
  }
  for (ztl_node* node = chain->head; node; node = node->next) {
    auto* pair = static_cast<Pair*>(node->element);
    if (pair && (ztl_object_compare(pair->key, key) & ZTL_CMP_EQUAL)) {
      return 1;
    }
  }
  return 0;
}

// Each dumped object ends its own line, so a pair "k" with the int 5 prints key:ztl_string:k and
// then value:ztl_int:5.
int ztl_dict_dump(ztl_object* dict) {
  ztl_chain* chain = chainOf(dict);
  if (!chain) {
    return 1;
  }
  for (ztl_node* node = chain->head; node; node = node->next) {
    auto* pair = static_cast<Pair*>(node->element);
    if (pair && pair->key && pair->value) {
      printf("key:");
      ztl_object_dump(pair->key);
      printf("value:");
      ztl_object_dump(pair->value);
    } else {
      printf("NULL pointer\n");
    }
  }
  return 0;
}

int ztl_dict_set_string(ztl_object* dict, const char* key, const char* text) {
  return ztl_dict_set(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_STRING, text);
}
// Passing the address of the parameter is fine, as the number is copied into the new object before
// the call returns.
int ztl_dict_set_int(ztl_object* dict, const char* key, int32_t value) {
  return ztl_dict_set(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_INT, &value);
}
int ztl_dict_set_bool(ztl_object* dict, const char* key, int32_t value) {
  return ztl_dict_set(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_BOOL, &value);
}
int ztl_dict_set_double(ztl_object* dict, const char* key, double value) {
  return ztl_dict_set(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_DOUBLE, &value);
}
// Passes the pointer itself and not its address, because the pointer is the value to keep. A null
// pointer is refused, as ztl_dict_set takes no null value.
int ztl_dict_set_voidptr(ztl_object* dict, const char* key, void* ptr) {
  return ztl_dict_set(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_VOIDPTR, ptr);
}
// Stores a copy, so `obj` still belongs to the caller and later changes to it do not show in the
// dictionary.
int ztl_dict_set_object(ztl_object* dict, const char* key, ztl_object* obj) {
  return ztl_dict_set(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_OBJECT, obj);
}
// `size` counts the terminator, and a longer text is cut to fit. It is a local copy, so the caller
// learns nothing back through it.
int ztl_dict_get_string(ztl_object* dict, const char* key, char* buffer, uint32_t size) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_STRING, buffer, &size);
}
int ztl_dict_get_int(ztl_object* dict, const char* key, int32_t* out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_INT, out, nullptr);
}
int ztl_dict_get_bool(ztl_object* dict, const char* key, int32_t* out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_BOOL, out, nullptr);
}
int ztl_dict_get_double(ztl_object* dict, const char* key, double* out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_DOUBLE, out, nullptr);
}
// Lends the stored object: the caller must not destroy it, and it is valid until the key is set
// again or removed, or the dictionary is cleared.
int ztl_dict_get_object(ztl_object* dict, const char* key, ztl_object** out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_OBJECT, out, nullptr);
}
int ztl_dict_get_voidptr(ztl_object* dict, const char* key, void** out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_VOIDPTR, out, nullptr);
}
// A value of another kind leaves `out` unchanged and still returns 0, so preset it to null to tell
// the cases apart. The same goes for the list and stack getters below.
int ztl_dict_get_dict(ztl_object* dict, const char* key, ztl_object** out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_DICT, out, nullptr);
}
int ztl_dict_get_list(ztl_object* dict, const char* key, ztl_object** out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_LIST, out, nullptr);
}
int ztl_dict_get_stack(ztl_object* dict, const char* key, ztl_object** out) {
  return ztl_dict_get(dict, ZTL_TYPE_STRING, key, ZTL_TYPE_STACK, out, nullptr);
}

}  // extern "C"
