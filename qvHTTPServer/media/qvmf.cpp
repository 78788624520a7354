/*
 * Walks a buffer of nested big-endian items in place and converts their samples to host values.
 * qvmf_walk_open puts the walker on word 0; qvmf_walk_step moves it on, keeping position, level
 * and the words left per level consistent, and the seek functions are built on it. The read
 * functions work on the item under the walker and look up the TYPE or SCAL before it on a copy, so
 * the caller's place is kept. Positions count 32-bit words, and the buffer is borrowed, so it must
 * outlive the walker. The parser classes at the end use a walker to fetch one flag.
 */
#include "qvmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "qvByteOrder.h"

namespace {

constexpr uint32_t kTypeBuffer = 64;  // expanded type strings: 63 characters
constexpr uint32_t kScaleArea = 256;

const uint8_t* wordAt(const qvmf_walker* w, uint32_t word) {
  return w->buffer + static_cast<size_t>(word) * 4;
}

// Tests that the two header words fit, as a subtraction so that pos + 2 cannot wrap. It says
// nothing about the payload.
bool headerInside(const qvmf_walker* w, uint32_t pos) {
  return pos < w->size && w->size - pos >= 2;
}

// memcpy because the buffer need not be aligned. The key stays in memory order, as in qvmf_key(),
// so the two compare equal on any host. pos must be below size.
uint32_t keyAt(const qvmf_walker* w, uint32_t pos) {
  uint32_t key;
  memcpy(&key, wordAt(w, pos), 4);
  return key;
}
uint8_t typeAt(const qvmf_walker* w, uint32_t pos) {
  return wordAt(w, pos)[4];
}
uint32_t sizeAt(const qvmf_walker* w, uint32_t pos) {
  return wordAt(w, pos)[5];
}
uint32_t repeatAt(const qvmf_walker* w, uint32_t pos) {
  return qv_load_be16(wordAt(w, pos) + 6);
}
// Payload words of the item; at most 255 * 65535 / 4, so w + 2 fits an int32.
int32_t wordsAt(const qvmf_walker* w, uint32_t pos) {
  // Rounds up to whole words: size 6 repeated 3 times is 18 bytes, (18 + 3) / 4 = 5 words, the
  // last two bytes being padding.
  return static_cast<int32_t>((sizeAt(w, pos) * repeatAt(w, pos) + 3) / 4);
}

// Letters, digits and the space are accepted, so a word of zeros does not pass as a key.
bool keyCharsValid(const qvmf_walker* w, uint32_t pos) {
  const uint8_t* k = wordAt(w, pos);
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = k[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) {
      return false;
    }
  }
  return true;
}

const uint32_t kDEVC = qvmf_key("DEVC");
const uint32_t kDVID = qvmf_key("DVID");
const uint32_t kDVNM = qvmf_key("DVNM");
const uint32_t kTYPE = qvmf_key("TYPE");
const uint32_t kSCAL = qvmf_key("SCAL");
const uint32_t kKFLG = qvmf_key("KFLG");

// The walker has just moved onto a new item.
int arrive(qvmf_walker* w) {
  const uint32_t pos = w->position;
  if (pos >= w->size) {
    return QVMF_ERR_END;
  }
  if (!keyCharsValid(w, pos)) {
    return QVMF_ERR_STRUCTURE;
  }
  // A lone key word at the end of the buffer is accepted; the next step then reports the end, as
  // no header fits.
  if (!headerInside(w, pos)) {
    return QVMF_OK;
  }
  const uint32_t key = keyAt(w, pos);
  const uint32_t payloadWords = w->size - pos - 2;
  // Device id and name are picked up in passing, so they describe the last DVID and DVNM the
  // walker landed on.
  if (key == kDVID && payloadWords >= 1) {
    w->deviceId = qv_load_be32(wordAt(w, pos + 2));
  } else if (key == kDVNM) {
    uint32_t length = sizeAt(w, pos) * repeatAt(w, pos);
    // 31 leaves room for the terminator, and payloadWords * 4 keeps the copy inside the buffer
    // when the item claims more than is there.
    length = std::min<uint32_t>({length, 31u, payloadWords * 4});
    memcpy(w->deviceName, wordAt(w, pos + 2), length);
    w->deviceName[length] = '\0';
  }
  return QVMF_OK;
}

// Several levels can end on the same word, hence the loop. A parent was already charged for the
// whole nested item on entry, so nothing is subtracted here. Level 0 is not left.
void leaveFinishedLevels(qvmf_walker* w) {
  while (w->level > 0 && w->remaining[w->level] == 0) {
    --w->level;
  }
}

// The element types of a structured item from the nearest TYPE before it.
int structTypes(const qvmf_walker* w, char* types, uint32_t* count) {
  qvmf_walker copy = *w;
  // Searches the enclosing levels too, so one TYPE can serve items nested deeper. The copy keeps
  // the caller's walker where it is.
  if (qvmf_walk_seek_back(&copy, kTYPE, 1) != QVMF_OK || !headerInside(&copy, copy.position)) {
    return QVMF_ERR_TYPE;
  }
  uint32_t length = sizeAt(&copy, copy.position) * repeatAt(&copy, copy.position);
  const uint32_t available = (copy.size - copy.position - 2) * 4;
  // The length comes from the item's own header, so it is held against what the buffer really has
  // before the text is read.
  if (length > available || length >= 256) {
    return QVMF_ERR_TYPE;
  }
  *count = kTypeBuffer;
  // count goes in as the capacity of types and comes out as the number of characters.
  if (qvmf_type_expand(reinterpret_cast<const char*>(wordAt(&copy, copy.position + 2)), length, types,
                       count) != 0) {
    return QVMF_ERR_TYPE;
  }
  // The expanded characters themselves must fill the sample exactly.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint32_t size = qvmf_type_size(types[i]);
    if (size == 0) {
      return QVMF_ERR_TYPE;
    }
    sum += size;
  }
  // TYPE "f[3]L" expands to "fffL", 4 * 4 = 16 bytes, and fits only an item whose sample size is
  // 16.
  if (*count == 0 || sum != sizeAt(w, w->position)) {
    return QVMF_ERR_TYPE;
  }
  return QVMF_OK;
}

// A source value: integers keep their exact value, floats their double.
struct Value {
  bool isFloat;
  int64_t i;
  double d;
};

// False means that the type cannot be scaled, such as 'c', 'd' or 'F'. Signed types are loaded
// unsigned and then cast, which restores the sign.
bool readValue(char type, const uint8_t* p, Value* v) {
  v->isFloat = false;
  v->d = 0;
  switch (type) {
    case 'b':
      v->i = static_cast<int8_t>(p[0]);
      return true;
    case 'B':
      v->i = p[0];
      return true;
    case 's':
      v->i = static_cast<int16_t>(qv_load_be16(p));
      return true;
    case 'S':
      v->i = qv_load_be16(p);
      return true;
    case 'l':
      v->i = static_cast<int32_t>(qv_load_be32(p));
      return true;
    case 'L':
      v->i = qv_load_be32(p);
      return true;
    case 'j':
      v->i = static_cast<int64_t>(qv_load_be64(p));
      return true;
    case 'f': {
      const uint32_t bits = qv_load_be32(p);
      float f;
      memcpy(&f, &bits, 4);
      v->isFloat = true;
      v->d = f;
      v->i = 0;
      return true;
    }
    default:
      return false;
  }
}

// Converts to an integer output type; floats outside its range saturate.
template <typename T>
T toInteger(const Value& v) {
  // Integers do not saturate but keep their low bits: 300 as uint8_t becomes 44, while the float
  // 300.0 becomes 255.
  if (!v.isFloat) {
    return static_cast<T>(v.i);
  }
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v.d)) {
    return 0;
  }
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined. What lies between them is cut toward zero.
  if (v.d <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  if (v.d >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(v.d);
}

// Both operands take the output type before the division: 2500 over 1000 as 's' gives 2, and a
// float scale of 0.5 becomes 0 and so gives 0. memcpy because out need not be aligned.
template <typename T>
void divideInteger(const Value& value, const Value& scale, uint8_t* out) {
  const T num = toInteger<T>(value);
  const T den = toInteger<T>(scale);
  // In 64 bits, so the one overflowing quotient (minimum over -1) wraps.
  const T q = den == 0 ? T(0) : static_cast<T>(static_cast<int64_t>(num) / static_cast<int64_t>(den));
  memcpy(out, &q, sizeof q);
}

double toDouble(const Value& v) {
  return v.isFloat ? v.d : static_cast<double>(v.i);
}

void divideInto(char outType, const Value& value, const Value& scale, uint8_t* out) {
  switch (outType) {
    case 'B':
      divideInteger<uint8_t>(value, scale, out);
      break;
    case 'b':
      divideInteger<int8_t>(value, scale, out);
      break;
    case 'S':
      divideInteger<uint16_t>(value, scale, out);
      break;
    case 's':
      divideInteger<int16_t>(value, scale, out);
      break;
    case 'L':
      divideInteger<uint32_t>(value, scale, out);
      break;
    case 'l':
      divideInteger<int32_t>(value, scale, out);
      break;
    case 'f': {
      // Divides in single precision. A scale of 0 is not caught here as it is for integers, and
      // gives infinity or NaN.
      const float q = static_cast<float>(toDouble(value)) / static_cast<float>(toDouble(scale));
      memcpy(out, &q, sizeof q);
      break;
    }
    // Just 'd' arrives here, since qvmf_walk_read_scaled refuses a type whose outputSize() is 0.
    default: {
      const double q = toDouble(value) / toDouble(scale);
      memcpy(out, &q, sizeof q);
      break;
    }
  }
}

// 0 marks a type that cannot be written as scaled output.
uint32_t outputSize(char type) {
  switch (type) {
    case 'B':
    case 'b':
      return 1;
    case 'S':
    case 's':
      return 2;
    case 'L':
    case 'l':
    case 'f':
      return 4;
    case 'd':
      return 8;
    default:
      return 0;
  }
}

// Swaps values of 2, 4 and 8 bytes; other sizes are copied unchanged.
void toHost(uint8_t* out, const uint8_t* in, uint32_t size) {
  switch (size) {
    case 2: {
      const uint16_t v = qv_load_be16(in);
      memcpy(out, &v, 2);
      break;
    }
    case 4: {
      const uint32_t v = qv_load_be32(in);
      memcpy(out, &v, 4);
      break;
    }
    case 8: {
      const uint64_t v = qv_load_be64(in);
      memcpy(out, &v, 8);
      break;
    }
    default:
      memcpy(out, in, size);
  }
}

// Recursive part of the structure check: the items of one level.
int checkItems(qvmf_walker* w, int32_t budget, uint32_t depth, int mode, bool top) {
  // budget is the number of words left in this level, headers included. In mode 1 nested items are
  // entered; otherwise they are stepped over whole.
  while (true) {
    const uint32_t pos = w->position;
    if (pos >= w->size) {
      return QVMF_OK;
    }
    // The first item of the buffer has to be a DEVC; without this test other data with plausible
    // letters could pass.
    if (top && pos == 0 && w->deviceCount == 0 && keyAt(w, pos) != kDEVC) {
      return QVMF_ERR_STRUCTURE;
    }
    // An invalid key after at least one device ends the check well, so padding behind the last
    // device is allowed. Inside a nest it is an error.
    if (!keyCharsValid(w, pos)) {
      return top && w->deviceCount >= 1 ? QVMF_OK : QVMF_ERR_STRUCTURE;
    }
    if (!headerInside(w, pos)) {
      return QVMF_ERR_STRUCTURE;
    }
    const int32_t words = wordsAt(w, pos);
    // An item may not reach beyond its parent: with 10 words left, 8 payload words and the 2 of
    // the header just fit, 9 do not.
    if (words + 2 > budget) {
      return QVMF_ERR_STRUCTURE;
    }
    if (mode == 1 && typeAt(w, pos) == 0) {
      // Limits the recursion, so the data cannot drive it deeper than the walker's own level
      // arrays go.
      if (depth + 1 > QVMF_MAX_LEVEL + 1) {
        return QVMF_ERR_STRUCTURE;
      }
      if (words > 0) {
        w->position = pos + 2;
        if (checkItems(w, words, depth + 1, mode, false) != QVMF_OK) {
          return QVMF_ERR_STRUCTURE;
        }
      }
      if (top) {
        ++w->deviceCount;
      }
    }
    // Set from pos, not from where the recursion stopped, so the next item is found behind the
    // whole nest.
    w->position = pos + 2 + static_cast<uint32_t>(words);
    budget -= words + 2;
    if (budget <= 0) {
      return QVMF_OK;
    }
  }
}

}  // namespace

uint32_t qvmf_key(const char key[4]) {
  uint32_t word;
  memcpy(&word, key, 4);
  return word;
}

int qvmf_walk_open(qvmf_walker* w, const void* data, uint32_t length) {
  if (w == nullptr) {
    return QVMF_ERR_ARGUMENT;
  }
  w->buffer = static_cast<const uint8_t*>(data);
  // Whole words count, so 1 to 3 trailing bytes are ignored. Null data gives an empty walker and
  // still returns QVMF_OK.
  w->size = data != nullptr ? length / 4 : 0;
  return qvmf_walk_rewind(w);
}

int qvmf_walk_rewind(qvmf_walker* w) {
  if (w == nullptr) {
    return QVMF_ERR_ARGUMENT;
  }
  // buffer and size are carried over the memset; the rest, device id and name included, starts
  // again at zero.
  const uint8_t* buffer = w->buffer;
  const uint32_t size = w->size;
  memset(w, 0, sizeof *w);
  w->buffer = buffer;
  w->size = size;
  return QVMF_OK;
}

int qvmf_walk_save(const qvmf_walker* from, qvmf_walker* to) {
  if (from == nullptr || to == nullptr) {
    return QVMF_ERR_ARGUMENT;
  }
  *to = *from;
  return QVMF_OK;
}

int qvmf_walk_step(qvmf_walker* w, int mode) {
  if (w == nullptr) {
    return QVMF_ERR_ARGUMENT;
  }
  const uint32_t pos = w->position;
  if (!headerInside(w, pos)) {
    return QVMF_ERR_END;
  }
  const int32_t words = wordsAt(w, pos);
  int32_t& remaining = w->remaining[w->level];
  const bool nest = typeAt(w, pos) == 0;
  // A DEVC at level 0 is entered in either mode and starts a fresh word count. Its direct items
  // stay at level 0; a nest inside it is level 1.
  if (nest && w->level == 0 && keyAt(w, pos) == kDEVC) {
    w->nestHeader[0] = pos;
    w->position = pos + 2;
    w->remaining[0] = words;
    return arrive(w);
  }
  // Before the first DEVC nothing remains at level 0, so data that starts with another key fails
  // here.
  if (remaining < words + 2) {
    return QVMF_ERR_STRUCTURE;
  }
  if (nest && mode == 1) {
    if (w->level + 1 > QVMF_MAX_LEVEL) {
      return QVMF_ERR_STRUCTURE;
    }
    // The header position is what qvmf_walk_seek_back later uses to find the first item of the
    // level.
    w->nestHeader[w->level] = pos;
    w->position = pos + 2;
    // The parent pays for the whole nest now, so leaving the level later needs no correction. With
    // 20 words left, a nest of 8 payload words leaves the parent 10 and gives the new level 8.
    remaining -= words + 2;
    ++w->level;
    w->remaining[w->level] = words;
    // An empty nest is left again at once, which puts the walker on the item behind it.
    leaveFinishedLevels(w);
    return arrive(w);
  }
  // Mode 0 stays inside its level: on the last item it reports that and does not move.
  if (mode == 0 && remaining - words == 2) {
    return QVMF_ERR_LAST_ITEM;
  }
  w->position = pos + 2 + static_cast<uint32_t>(words);
  remaining -= words + 2;
  if (mode == 1) {
    leaveFinishedLevels(w);
  }
  // The move stands even when arrive() reports an error; the seek functions therefore save the
  // walker first.
  return arrive(w);
}

int qvmf_walk_seek_key(qvmf_walker* w, uint32_t key, int mode) {
  if (w == nullptr || w->position >= w->size) {
    return QVMF_ERR_NOT_FOUND;
  }
  // The search starts with a step, so the current item itself is not tested. On failure the whole
  // walker is restored, including a device id picked up on the way.
  const qvmf_walker saved = *w;
  while (qvmf_walk_step(w, mode) == QVMF_OK) {
    if (keyAt(w, w->position) == key) {
      return QVMF_OK;
    }
  }
  *w = saved;
  return QVMF_ERR_NOT_FOUND;
}

int qvmf_walk_seek_back(qvmf_walker* w, uint32_t key, int enclosing) {
  // Items directly inside a DEVC are at level 0 and have no recorded nest to go back to, so
  // nothing is found for them.
  if (w == nullptr || w->level == 0 || w->position >= w->size) {
    return QVMF_ERR_NOT_FOUND;
  }
  const qvmf_walker saved = *w;
  uint32_t level = w->level;
  while (true) {
    const uint32_t mark = w->position;
    // There are no backward links, so the walker returns to the first item of the level and steps
    // forward to where it stood. The earliest match before that mark is the one found.
    const uint32_t first = w->nestHeader[level - 1] + 2;
    w->searchMark[level] = mark;
    w->level = level;
    if (first <= mark) {
      // Gives back the words between the first item and the mark: with 12 left at word 30 and the
      // level starting at word 20, 12 + 10 = 22.
      w->remaining[level] += static_cast<int32_t>(mark - first);
      w->position = first;
      while (w->position < mark) {
        if (keyAt(w, w->position) == key) {
          return QVMF_OK;
        }
        if (qvmf_walk_step(w, 0) != QVMF_OK) {
          break;
        }
      }
    }
    // Repeats the search one level further out, down to level 1, when enclosing levels are wanted.
    if (enclosing == 1 && level - 1 > 0) {
      --level;
      continue;
    }
    *w = saved;
    return QVMF_ERR_NOT_FOUND;
  }
}

int qvmf_walk_to_samples(qvmf_walker* w) {
  if (w == nullptr || w->position >= w->size) {
    return QVMF_ERR_NOT_FOUND;
  }
  const qvmf_walker saved = *w;
  // On a nest, enters it first, as the mode 0 steps below would pass over its contents.
  if (headerInside(w, w->position) && typeAt(w, w->position) == 0) {
    qvmf_walk_step(w, 1);
  }
  while (qvmf_walk_step(w, 0) == QVMF_OK) {
    const uint32_t pos = w->position;
    if (!headerInside(w, pos)) {
      break;
    }
    const int32_t words = wordsAt(w, pos);
    const uint32_t next = pos + 2 + static_cast<uint32_t>(words);
    // Stops on a nest, on the last item of the level, or on an item followed by another with the
    // same key. The item the loop starts from is not tested.
    if (typeAt(w, pos) == 0 || w->remaining[w->level] == words + 2 ||
        (next < w->size && keyAt(w, next) == keyAt(w, pos))) {
      return QVMF_OK;
    }
  }
  *w = saved;
  return QVMF_ERR_NOT_FOUND;
}

uint32_t qvmf_item_key(const qvmf_walker* w) {
  return w != nullptr && w->position < w->size ? keyAt(w, w->position) : 0;
}
// 0 is also the type of a nest, so it does not by itself mean that there is no item.
uint8_t qvmf_item_type(const qvmf_walker* w) {
  return w != nullptr && headerInside(w, w->position) ? typeAt(w, w->position) : 0;
}
uint32_t qvmf_item_struct_size(const qvmf_walker* w) {
  return w != nullptr && headerInside(w, w->position) ? sizeAt(w, w->position) : 0;
}
uint32_t qvmf_item_repeat(const qvmf_walker* w) {
  return w != nullptr && headerInside(w, w->position) ? repeatAt(w, w->position) : 0;
}
uint32_t qvmf_item_raw_size(const qvmf_walker* w) {
  return w != nullptr && headerInside(w, w->position) ? sizeAt(w, w->position) * repeatAt(w, w->position) : 0;
}
// Null when no header fits. Otherwise the payload may still reach beyond the buffer;
// qvmf_walk_read checks that, this does not.
const uint8_t* qvmf_item_payload(const qvmf_walker* w) {
  return w != nullptr && headerInside(w, w->position) ? wordAt(w, w->position + 2) : nullptr;
}
uint32_t qvmf_walk_level(const qvmf_walker* w) {
  return w != nullptr ? w->level : 0;
}
uint32_t qvmf_walk_device_id(const qvmf_walker* w) {
  return w != nullptr ? w->deviceId : 0;
}

int qvmf_walk_device_name(const qvmf_walker* w, char* out, uint32_t outSize) {
  if (w == nullptr || out == nullptr) {
    return QVMF_ERR_ARGUMENT;
  }
  const size_t length = strnlen(w->deviceName, sizeof w->deviceName - 1);
  // The terminator needs a byte too: a name of 31 characters takes outSize 32. On refusal nothing
  // is written.
  if (length + 1 > outSize) {
    return QVMF_ERR_ARGUMENT;
  }
  memcpy(out, w->deviceName, length);
  out[length] = '\0';
  return QVMF_OK;
}

uint32_t qvmf_item_elements(const qvmf_walker* w) {
  if (w == nullptr || !headerInside(w, w->position)) {
    return 0;
  }
  const uint8_t type = typeAt(w, w->position);
  if (type == 0) {
    return 0;
  }
  // For a structured item the count is the number of characters in the expanded TYPE, looked up in
  // the item's own level.
  if (type == '?') {
    qvmf_walker copy = *w;
    if (qvmf_walk_seek_back(&copy, kTYPE, 0) != QVMF_OK || !headerInside(&copy, copy.position)) {
      return 0;
    }
    const uint32_t length = sizeAt(&copy, copy.position) * repeatAt(&copy, copy.position);
    if (length > (copy.size - copy.position - 2) * 4) {
      return 0;
    }
    char types[kTypeBuffer];
    uint32_t count = kTypeBuffer;
    if (qvmf_type_expand(reinterpret_cast<const char*>(wordAt(&copy, copy.position + 2)), length, types,
                         &count) != 0) {
      return 0;
    }
    return count;
  }
  const uint32_t elementSize = qvmf_type_size(static_cast<char>(type));
  // Elements of one sample, not of the whole item: type 's' with sample size 6 gives 3, whatever
  // the repeat.
  return elementSize == 0 ? 0 : sizeAt(w, w->position) / elementSize;
}

// 0 marks an unknown type; callers test for it before they divide by the size.
uint32_t qvmf_type_size(char type) {
  switch (type) {
    case 'b':
    case 'B':
    case 'c':
      return 1;
    case 's':
    case 'S':
      return 2;
    case 'l':
    case 'L':
    case 'f':
    case 'F':
    case 'q':
      return 4;
    case 'j':
    case 'J':
    case 'd':
    case 'Q':
      return 8;
    case 'G':
    case 'U':
      return 16;
    default:
      return 0;
  }
}

// Writes out repeat counts: "f[3]L" becomes "fffL" and outSize 4. outSize is the capacity on
// entry, terminator included; on failure it is unchanged and out is not terminated.
int qvmf_type_expand(const char* src, uint32_t srcLength, char* out, uint32_t* outSize) {
  if (src == nullptr || out == nullptr || outSize == nullptr || *outSize == 0) {
    return 1;
  }
  const uint32_t capacity = *outSize;
  uint32_t n = 0;
  auto put = [&](char c) {
    if (n + 1 >= capacity) {
      return false;
    }
    out[n++] = c;
    return true;
  };
  uint32_t i = 0;
  while (i < srcLength && src[i] != '\0') {
    const char c = src[i];
    // A "[" at the very start has no character to repeat and is copied as it is.
    if (c != '[' || i == 0) {
      if (!put(c)) {
        return 1;
      }
      ++i;
      continue;
    }
    uint32_t j = i + 1;
    uint32_t repeat = 0;
    bool digits = false;
    while (j < srcLength && src[j] >= '0' && src[j] <= '9') {
      // The cap keeps repeat * 10 + 9 within 32 bits however many digits follow.
      repeat = std::min<uint32_t>(repeat * 10 + static_cast<uint32_t>(src[j] - '0'), 1000000);
      digits = true;
      ++j;
    }
    if (digits) {
      // Starts at 1 because the character is already written once; "[0]" and "[1]" therefore add
      // nothing.
      for (uint32_t r = 1; r < repeat; ++r) {
        if (!put(src[i - 1])) {
          return 1;
        }
      }
    }
    i = j;
    // The closing bracket is optional.
    if (i < srcLength && src[i] == ']') {
      ++i;
    }
  }
  out[n] = '\0';
  *outSize = n;
  return 0;
}

uint32_t qvmf_type_struct_size(const char* types, uint32_t length) {
  if (types == nullptr || length == 0 || length >= 256) {
    return 0;
  }
  char expanded[kTypeBuffer];
  const char* text = types;
  uint32_t count = static_cast<uint32_t>(strnlen(types, length));
  // Text without "[" is summed in place, so the 63-character limit of the expansion does not apply
  // to it.
  if (memchr(types, '[', count) != nullptr) {
    count = kTypeBuffer;
    if (qvmf_type_expand(types, length, expanded, &count) != 0) {
      return 0;
    }
    text = expanded;
  }
  if (count == 0) {
    return 0;
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // One unknown character makes the whole size 0; a partial sum would misplace what follows.
    const uint32_t size = qvmf_type_size(text[i]);
    if (size == 0) {
      return 0;
    }
    sum += size;
  }
  return sum;
}

int qvmf_walk_read(const qvmf_walker* w, void* out, uint32_t outSize, uint32_t first, uint32_t count) {
  if (w == nullptr || out == nullptr || !headerInside(w, w->position)) {
    return QVMF_ERR_ARGUMENT;
  }
  const uint32_t pos = w->position;
  const uint8_t type = typeAt(w, pos);
  const uint32_t sampleSize = sizeAt(w, pos);
  // 64 bits, so a large count cannot wrap and slip past the checks on outSize and on the buffer's
  // end.
  const uint64_t wanted = static_cast<uint64_t>(sampleSize) * count;
  if (type == 0 || wanted > outSize || static_cast<uint64_t>(first) + count > repeatAt(w, pos)) {
    return QVMF_ERR_ARGUMENT;
  }
  // Byte offset of the first wanted sample: position 10, sample size 6 and first 2 give 12 * 4 + 2
  // * 6 = 60.
  const uint64_t start = static_cast<uint64_t>(pos + 2) * 4 + static_cast<uint64_t>(first) * sampleSize;
  if (start + wanted > static_cast<uint64_t>(w->size) * 4) {
    return QVMF_ERR_ARGUMENT;
  }
  char types[kTypeBuffer];
  uint32_t elements = 0;
  if (type == '?') {
    const int rc = structTypes(w, types, &elements);
    if (rc != QVMF_OK) {
      return rc;
    }
  } else {
    const char t = static_cast<char>(type);
    // 'F' counts as single bytes in a plain item but as one 4-byte element in a structure. Either
    // way its bytes keep their order.
    const uint32_t elementSize = t == 'F' ? 1 : qvmf_type_size(t);
    if (elementSize == 0) {
      return QVMF_ERR_ARGUMENT;
    }
    elements = sampleSize / elementSize;
  }
  const uint8_t* in = w->buffer + start;
  uint8_t* dst = static_cast<uint8_t*>(out);
  for (uint32_t s = 0; s < count; ++s) {
    // Output is packed like the input, without alignment gaps. Type 's' with sample size 7 gives 3
    // swapped values and one byte copied as it is.
    uint32_t used = 0;
    for (uint32_t e = 0; e < elements; ++e) {
      const char t = type == '?' ? types[e] : static_cast<char>(type);
      const uint32_t size = t == 'F' ? (type == '?' ? 4 : 1) : qvmf_type_size(t);
      if (t == 'F' || size == 1 || size == 16) {
        memcpy(dst, in, size);
      } else {
        toHost(dst, in, size);
      }
      dst += size;
      in += size;
      used += size;
    }
    // Bytes a plain type leaves over in a sample go out as they are.
    memcpy(dst, in, sampleSize - used);
    dst += sampleSize - used;
    in += sampleSize - used;
  }
  return QVMF_OK;
}

int qvmf_walk_read_scaled(const qvmf_walker* w, void* out, uint32_t outSize, uint32_t first, uint32_t count,
                          char outType) {
  if (w == nullptr || out == nullptr || !headerInside(w, w->position)) {
    return QVMF_ERR_ARGUMENT;
  }
  const uint32_t pos = w->position;
  const uint8_t type = typeAt(w, pos);
  const uint32_t sampleSize = sizeAt(w, pos);
  if (type == 0 || static_cast<uint64_t>(first) + count > repeatAt(w, pos)) {
    return QVMF_ERR_ARGUMENT;
  }
  char types[kTypeBuffer];
  uint32_t elements = 0;
  if (type == '?') {
    const int rc = structTypes(w, types, &elements);
    if (rc != QVMF_OK) {
      return rc;
    }
  } else {
    const uint32_t elementSize = qvmf_type_size(static_cast<char>(type));
    if (elementSize == 0) {
      return QVMF_ERR_TYPE;
    }
    elements = sampleSize / elementSize;
  }
  const uint32_t outElement = outputSize(outType);
  // An unknown outType counts as one byte here, so a buffer too small even for that is reported
  // before the bad type.
  if (static_cast<uint64_t>(elements) * count * (outElement == 0 ? 1 : outElement) > outSize) {
    return QVMF_ERR_ARGUMENT;
  }
  if (outElement == 0) {
    return QVMF_ERR_TYPE;
  }

  // Scale values: SCAL before the item in its own level, or one scale of 1.
  // Value i is the i-th value of SCAL's type in its first n samples.
  Value scales[kScaleArea];
  uint32_t scaleCount = 1;
  scales[0] = Value{false, 1, 0};
  qvmf_walker copy = *w;
  if (qvmf_walk_seek_back(&copy, kSCAL, 0) == QVMF_OK && headerInside(&copy, copy.position)) {
    const char scaleType = static_cast<char>(typeAt(&copy, copy.position));
    // '\0' needs its own test because strchr would find it as the end of the list.
    if (scaleType == '\0' || strchr("BbSsLlf", scaleType) == nullptr) {
      return QVMF_ERR_TYPE;
    }
    const uint32_t n = repeatAt(&copy, copy.position) & 0xff;
    const uint32_t scaleSize = sizeAt(&copy, copy.position);
    const uint32_t typeSize = qvmf_type_size(scaleType);
    // One scale serves all elements, otherwise there must be one per element. typeSize <=
    // scaleSize keeps the reads below inside the n samples that qvmf_walk_read checks.
    if (n == 0 || (n != 1 && n != elements) || scaleSize * n > kScaleArea || typeSize > scaleSize) {
      return QVMF_ERR_SCALE;
    }
    uint8_t area[kScaleArea];
    const int rc = qvmf_walk_read(&copy, area, sizeof area, 0, n);  // bounds of the SCAL samples
    if (rc != QVMF_OK) {
      return rc;
    }
    const uint8_t* payload = wordAt(&copy, copy.position + 2);
    for (uint32_t i = 0; i < n; ++i) {
      readValue(scaleType, payload + i * typeSize, &scales[i]);
    }
    scaleCount = n;
  }
  // Placed after the SCAL checks, so a call with count 0 still reports an unusable scale.
  if (count == 0) {
    return QVMF_OK;
  }
  const uint64_t start = static_cast<uint64_t>(pos + 2) * 4 + static_cast<uint64_t>(first) * sampleSize;
  if (start + static_cast<uint64_t>(sampleSize) * count > static_cast<uint64_t>(w->size) * 4) {
    return QVMF_ERR_ARGUMENT;
  }
  uint8_t* dst = static_cast<uint8_t*>(out);
  for (uint32_t s = 0; s < count; ++s) {
    const uint8_t* in = w->buffer + start + static_cast<uint64_t>(s) * sampleSize;
    uint32_t offset = 0;
    for (uint32_t e = 0; e < elements; ++e) {
      const char t = type == '?' ? types[e] : static_cast<char>(type);
      const uint32_t size = qvmf_type_size(t);
      Value value;
      // Samples before this one have already been written to out when an unsupported type ends the
      // call.
      if (offset + size > sampleSize || !readValue(t, in + offset, &value)) {
        return QVMF_ERR_TYPE;
      }
      // With more than one scale, scaleCount equals elements, so scales[e] is filled. An 's' value
      // of 250 under a scale of 100 gives 2.5 as 'f' and 2 as 's'.
      divideInto(outType, value, scaleCount > 1 ? scales[e] : scales[0], dst);
      dst += outElement;
      offset += size;
    }
  }
  return QVMF_OK;
}

int qvmf_walk_check(qvmf_walker* w, int mode) {
  if (w == nullptr) {
    return QVMF_ERR_ARGUMENT;
  }
  // Nothing remaining at level 0 means that no device is open, and the whole buffer is checked;
  // otherwise just the rest of the current level is.
  int32_t budget = w->remaining[w->level];
  const bool top = w->level == 0 && budget == 0;
  if (budget == 0) {
    if (w->level > 0) {
      return QVMF_OK;
    }
    budget = static_cast<int32_t>(std::min<uint32_t>(w->size, INT32_MAX));
  }
  if (budget <= 0) {
    return QVMF_OK;
  }
  const uint32_t start = w->position;
  const int rc = checkItems(w, budget, w->level, mode, top);
  // After success the walker is back where it was; after a failure its position stays where the
  // check stopped.
  if (rc == QVMF_OK) {
    w->position = start;
  }
  return rc;
}

// Keeps the pointer without copying, so the data must outlive later use of data_. Null or empty
// input gives 3 and changes nothing.
int QVMFParserBase::parse(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) {
    return 3;
  }
  data_ = data;
  length_ = length;
  parsed_ = true;
  return 0;
}

int QVMFKeymarkFlagParser::parse(const uint8_t* data, uint32_t length) {
  // Cleared first, so that after a refused buffer getKeymarkFlag answers 12 and not an older
  // result.
  parsed_ = false;
  const int rc = QVMFParserBase::parse(data, length);
  if (rc != 0) {
    return rc;
  }
  qvmf_walker w;
  if (qvmf_walk_open(&w, data_, length_) != QVMF_OK) {
    return 19;
  }
  // Searches nested levels too. A buffer without KFLG is no error.
  if (qvmf_walk_seek_key(&w, kKFLG, 1) != QVMF_OK || qvmf_item_struct_size(&w) == 0) {
    return 0;
  }
  uint8_t value = 0;
  // The one-byte output makes a sample larger than 1 byte fail with 19.
  if (qvmf_walk_read(&w, &value, 1, 0, 1) != QVMF_OK) {
    return 19;
  }
  keymarkFlag_ = value == 1;
  return 0;
}

// Returns 3 without a place for the result and 12 before a parse; in the second case *flag is
// false.
int QVMFKeymarkFlagParser::getKeymarkFlag(bool* flag) const {
  if (flag == nullptr) {
    return 3;
  }
  *flag = false;
  if (!parsed_) {
    return 12;
  }
  *flag = keymarkFlag_;
  return 0;
}
