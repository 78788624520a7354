/*
 * Packs typed values into one message in a byte buffer and reads them back. MemStream is a cursor
 * over memory it does not own; its first failed read or write makes all later ones fail until it
 * is reset, so callers can chain operations and check good() once. MsgElement owns a copy of one
 * value, and Msg keeps an ordered list of elements. A message starts with a big-endian total
 * length, a reserved byte and the category; each element follows with a reserved byte, a
 * big-endian length, its type and its data. One debug flag controls the dump methods.
 */
#include "Msg.h"

#include <cstdio>
#include <cstring>

namespace {

int s_messageDebugging = 0;

const char* elementTypeName(unsigned char type) {
  switch (type) {
    case TLV_CMD:
      return "CMD";
    case TLV_CMDARG:
      return "CMDARG";
    case TLV_DST:
      return "DST";
    case TLV_SRC:
      return "SRC";
    case TLV_RSPARG:
      return "RSPARG";
    case TLV_VOID:
      return "VOID";
    case TLV_RSP:
      return "RSP";
    case TLV_EE:
      return "EE";
    default:
      return "UNKNOWN";
  }
}

// High byte first on every host: 300 is written as 0x01 0x2c.
MemStream& writeBigEndian16(MemStream& s, unsigned short v) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xff)};
  s.writeArray(bytes, sizeof bytes);
  return s;
}

// Gives 0 when two bytes are not available, so only the stream's state tells a failed read from a
// stored zero.
unsigned short readBigEndian16(MemStream& s) {
  unsigned char bytes[2] = {0, 0};
  if (!s.readArray(bytes, sizeof bytes)) {
    return 0;
  }
  return static_cast<unsigned short>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

void enableMessageDebugging(int on) {
  s_messageDebugging = on;
}

// Prints regardless of the debug flag; the dump methods test it before calling. Rows hold 16
// bytes.
void dumpArray(const unsigned char* bytes, unsigned short length) {
  if (bytes == nullptr) {
    std::printf("None\n");
    return;
  }
  if (length == 0) {
    std::printf("\n");
    return;
  }
  for (unsigned i = 0; i < length; ++i) {
    std::printf("0x%02x ", bytes[i]);
    if ((i + 1) % 16 == 0) {
      std::printf("\n");
    }
  }
  std::printf("\n");
}

MemStream::MemStream() = default;

// The buffer is borrowed: it must outlive the stream, which never frees it.
MemStream::MemStream(unsigned char* buffer, unsigned short capacity) : buffer_(buffer), capacity_(capacity) {}

MemStream::~MemStream() = default;

void MemStream::attach(unsigned char* buffer, unsigned short capacity) {
  buffer_ = buffer;
  capacity_ = capacity;
  position_ = 0;
  failed_ = false;
}

// All or nothing: a write that does not fit copies no bytes and leaves the position alone, but
// marks the stream failed. Writing zero bytes succeeds even with null pointers.
bool MemStream::writeArray(const void* src, unsigned short n) {
  if (failed_ || n > remaining() || (n > 0 && (buffer_ == nullptr || src == nullptr))) {
    failed_ = true;
    return false;
  }
  if (n > 0) {
    std::memcpy(buffer_ + position_, src, n);
  }
  position_ = static_cast<unsigned short>(position_ + n);
  return true;
}

// On failure dst is left untouched, so callers that set a default beforehand keep it.
bool MemStream::readArray(void* dst, unsigned short n) {
  if (failed_ || n > remaining() || (n > 0 && (buffer_ == nullptr || dst == nullptr))) {
    failed_ = true;
    return false;
  }
  if (n > 0) {
    std::memcpy(dst, buffer_ + position_, n);
  }
  position_ = static_cast<unsigned short>(position_ + n);
  return true;
}

void MemStream::reset() {
  position_ = 0;
  failed_ = false;
}

// Shows only the bytes before the cursor, while dumpAll shows the whole buffer.
void MemStream::dump() const {
  if (s_messageDebugging) {
    dumpArray(buffer_, position_);
  }
}

void MemStream::dumpAll() const {
  if (s_messageDebugging) {
    dumpArray(buffer_, capacity_);
  }
}

MemStream& operator<<(MemStream& s, const unsigned char& v) {
  s.writeArray(&v, sizeof v);
  return s;
}
// Copies the value in the host's byte order, as the int operators do, unlike the lengths in the
// headers. Both ends must therefore agree on the order of values stored this way.
MemStream& operator<<(MemStream& s, const unsigned short& v) {
  s.writeArray(&v, sizeof v);
  return s;
}
MemStream& operator<<(MemStream& s, const unsigned int& v) {
  s.writeArray(&v, sizeof v);
  return s;
}
MemStream& operator<<(MemStream& s, const int& v) {
  s.writeArray(&v, sizeof v);
  return s;
}
MemStream& operator>>(MemStream& s, unsigned char& v) {
  s.readArray(&v, sizeof v);
  return s;
}
MemStream& operator>>(MemStream& s, unsigned short& v) {
  s.readArray(&v, sizeof v);
  return s;
}
MemStream& operator>>(MemStream& s, unsigned int& v) {
  s.readArray(&v, sizeof v);
  return s;
}
MemStream& operator>>(MemStream& s, int& v) {
  s.readArray(&v, sizeof v);
  return s;
}

MsgElement::MsgElement() : type_(TLV_VOID), static_(false) {}

MsgElement::MsgElement(unsigned char type, bool isStatic) : type_(type), static_(isStatic) {}

MsgElement::MsgElement(unsigned char type, unsigned short length, const unsigned char* data, bool isStatic)
    : type_(type), static_(isStatic) {
  setData(data, length);
}

MsgElement::~MsgElement() = default;

unsigned short MsgElement::getSize() const {
  return static_cast<unsigned short>(length_ + TLV_ELEM_HDR);
}

unsigned char MsgElement::getType() const {
  return type_;
}

// Copies the bytes, so the caller keeps its own buffer. Null data with a nonzero length gives that
// many zero bytes; length 0 frees the value, and getData() then returns null.
void MsgElement::setData(const unsigned char* data, unsigned short length) {
  if (length == 0) {
    data_.reset();
    length_ = 0;
    return;
  }
  if (length == length_ && data_) {
    if (data != nullptr) {
      // The block is reused when the length is unchanged, so data may overlap it, which memmove
      // allows and memcpy does not.
      std::memmove(data_.get(), data, length);
    } else {
      std::memset(data_.get(), 0, length);
    }
    return;
  }
  // Filled before the old value is freed: data may point into it.
  std::unique_ptr<unsigned char[]> fresh(new unsigned char[length]);
  if (data != nullptr) {
    std::memcpy(fresh.get(), data, length);
  } else {
    std::memset(fresh.get(), 0, length);
  }
  data_ = std::move(fresh);
  length_ = length;
}

// The element keeps ownership. The pointer goes stale once setData changes the length or another
// value is read into the element.
unsigned char* MsgElement::getData() const {
  return data_.get();
}

unsigned short MsgElement::getDataLength() const {
  return length_;
}

// Needs at least as many bytes as the target type and ignores the rest: an int read from 2 bytes
// returns false and leaves v unchanged.
bool MsgElement::getDataAs(unsigned char& v) const {
  MemStream s(data_.get(), length_);
  return (s >> v).good();
}

bool MsgElement::getDataAs(unsigned short& v) const {
  MemStream s(data_.get(), length_);
  return (s >> v).good();
}

bool MsgElement::getDataAs(unsigned int& v) const {
  MemStream s(data_.get(), length_);
  return (s >> v).good();
}

void MsgElement::dump() const {
  if (s_messageDebugging) {
    std::printf("Message Element->Category:%s length:%d\n", elementTypeName(type_), length_);
    dumpArray(data_.get(), length_);
  }
}

MemStream& operator<<(MemStream& s, const MsgElement& e) {
  const unsigned char reserved = 0;
  const unsigned char type = e.getType();
  s << reserved;
  writeBigEndian16(s, e.getDataLength());
  s << type;
  s.writeArray(e.getData(), e.getDataLength());
  return s;
}

MemStream& operator>>(MemStream& s, MsgElement& e) {
  unsigned char reserved = 0;
  s >> reserved;
  const unsigned short length = readBigEndian16(s);
  unsigned char type = TLV_VOID;
  s >> type;
  // The old value goes before the header is checked, so a failed read leaves an element without
  // data, not one with stale bytes.
  e.data_.reset();
  e.length_ = 0;
  if (!s.good()) {
    return s;
  }
  e.type_ = type;
  // Checked before allocating, so a length larger than the bytes at hand costs no memory. The null
  // target below is never written, because the size test fails first.
  if (length > s.remaining()) {
    s.readArray(nullptr, length);  // marks the stream failed
    return s;
  }
  if (length > 0) {
    e.data_.reset(new unsigned char[length]);
    e.length_ = length;
    s.readArray(e.data_.get(), length);
  }
  return s;
}

Msg::Msg(unsigned char category) : category_(category) {}

Msg::~Msg() {
  clear();
}

// Elements marked static belong to the caller and are only dropped from the list; the others were
// handed over and are deleted here.
void Msg::clear() {
  for (MsgElement* element : elements_) {
    if (!element->isStatic()) {
      delete element;
    }
  }
  elements_.clear();
}

unsigned short Msg::getSize() const {
  unsigned size = TLV_HDR_LEN;
  for (const MsgElement* element : elements_) {
    size += element->getSize();
  }
  return static_cast<unsigned short>(size);
}

unsigned char Msg::getCategory() const {
  return category_;
}

// Returns the first match in insertion order, so a later element of the same type is not found
// this way. The message still owns the result.
MsgElement* Msg::findElement(unsigned char type) const {
  for (MsgElement* element : elements_) {
    if (element->getType() == type) {
      return element;
    }
  }
  return nullptr;
}

void Msg::dump(const char* title) const {
  if (!s_messageDebugging) {
    return;
  }
  if (title != nullptr) {
    std::printf("-------- %s ---------\n", title);
  }
  std::printf("Category: %d   Length:%d \n", category_, getSize());
  for (const MsgElement* element : elements_) {
    element->dump();
  }
}

// Hands a non-static element over to the message, so it must come from new and be added only once.
// A static one has to outlive the message.
void Msg::addElement(MsgElement* element) {
  if (element != nullptr) {
    elements_.push_back(element);
  }
}

void Msg::addElement(unsigned char type, unsigned short length, const unsigned char* data) {
  elements_.push_back(new MsgElement(type, length, data, false));
}

MemStream& operator<<(MemStream& s, const Msg& m) {
  m.dump(nullptr);
  // Writing always starts at the beginning of the buffer, so a stream holds one message and
  // earlier content is overwritten.
  s.reset();
  const unsigned char reserved = 0;
  const unsigned char category = m.getCategory();
  writeBigEndian16(s, m.getSize());
  s << reserved << category;
  for (size_t i = 0; i < m.getElementCount() && s.good(); ++i) {
    s << *m.getElement(i);
  }
  return s;
}

MemStream& operator>>(MemStream& s, Msg& m) {
  s.reset();
  const unsigned short total = readBigEndian16(s);
  unsigned char reserved = 0;
  unsigned char category = CAT_UNDEFINED_CMD;
  s >> reserved >> category;
  m.clear();
  // A cut header gives the undefined category instead of leaving the one from a previous read.
  m.category_ = s.good() ? category : static_cast<unsigned char>(CAT_UNDEFINED_CMD);
  // Every element read consumes at least its 4 header bytes of the stream,
  // so the loop ends at the total length or at the end of the bytes given.
  while (s.good() && m.getSize() < total) {
    auto* element = new MsgElement();
    s >> *element;
    if (!s.good()) {
      // The incomplete element is not in the list yet, so clear() would never reach it. Elements
      // read before it stay in the message, and the failed stream tells the caller that the
      // message is incomplete.
      delete element;
      break;
    }
    m.addElement(element);
  }
  return s;
}

// Only sets the category; layout, ownership and parsing come from Msg. Reading from a stream
// replaces this category with the one received.
CommandMsg::CommandMsg() : Msg(CAT_QVCTRL_CMD) {}

CommandMsg::~CommandMsg() = default;
