// Message classes: the object form of a TLV message. A Msg is a category and
// a list of MsgElements; the stream operators over a MemStream write and read
// exactly the bytes of the TLV format (qvTlv.h), so a Msg travels through any
// mailbox and is read by the TLV functions, and the other way about.
//
//   header   u16 big-endian total length (header included), u8 0, u8 category
//   element  u8 0, u16 big-endian value length, u8 type, value bytes
//
// Numbers put into a value through the MemStream integer operators, or read
// with getDataAs, are in host byte order (the command id of a control-daemon
// command and the result of its reply). A Msg does not add the end marker:
// a writer that wants a complete message adds a TLV_EE element last.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "qvTLcmds.h"
#include "qvTlv.h"

// Dumps of the classes below are printed to standard output only while
// message debugging is on (off at load).
void enableMessageDebugging(int on);

// Prints "None" for null, an empty line for length 0, else each byte as
// "0x%02x " with a line feed after every 16th byte and one after the last.
void dumpArray(const unsigned char* bytes, unsigned short length);

// A cursor over a caller's buffer, which it never owns or frees. Every read
// and write is checked against the capacity: one that does not fit copies
// nothing, returns false and marks the stream failed; a failed stream refuses
// everything until reset or attach. A serialiser checks good() at the end.
class MemStream {
 public:
  MemStream();
  MemStream(unsigned char* buffer, unsigned short capacity);
  virtual ~MemStream();
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;

  virtual void dumpAll() const;

  void attach(unsigned char* buffer, unsigned short capacity);
  bool writeArray(const void* src, unsigned short n);
  bool readArray(void* dst, unsigned short n);
  unsigned char* getBuffer() const { return buffer_; }
  // Bytes written or read so far.
  unsigned short getLength() const { return position_; }
  unsigned short getCapacity() const { return capacity_; }
  unsigned short remaining() const { return static_cast<unsigned short>(capacity_ - position_); }
  bool good() const { return !failed_; }
  // Position 0, failure cleared.
  void reset();
  void dump() const;

 private:
  unsigned char* buffer_ = nullptr;
  unsigned short position_ = 0;
  unsigned short capacity_ = 0;
  bool failed_ = false;
};

// Host byte order.
MemStream& operator<<(MemStream& s, const unsigned char& v);
MemStream& operator<<(MemStream& s, const unsigned short& v);
MemStream& operator<<(MemStream& s, const unsigned int& v);
MemStream& operator<<(MemStream& s, const int& v);
MemStream& operator>>(MemStream& s, unsigned char& v);
MemStream& operator>>(MemStream& s, unsigned short& v);
MemStream& operator>>(MemStream& s, unsigned int& v);
MemStream& operator>>(MemStream& s, int& v);

// One element. It owns a copy of its value (null when the length is 0). A
// static element is a shared constant: Msg::clear and the Msg destructor
// leave it alive, so one message at a time may hold it.
class MsgElement {
 public:
  MsgElement();  // TLV_VOID, no data
  MsgElement(unsigned char type, bool isStatic);
  MsgElement(unsigned char type, unsigned short length, const unsigned char* data, bool isStatic);
  virtual ~MsgElement();
  MsgElement(const MsgElement&) = delete;
  MsgElement& operator=(const MsgElement&) = delete;

  // Size on the wire: length + 4.
  virtual unsigned short getSize() const;
  virtual unsigned char getType() const;
  // A value of the same length is overwritten in place, another length is
  // reallocated; length 0 leaves the element without data. Null data with a
  // non-zero length gives zero bytes.
  virtual void setData(const unsigned char* data, unsigned short length);
  virtual unsigned char* getData() const;
  virtual unsigned short getDataLength() const;
  // The first 1, 2 or 4 value bytes in host order; false (v unchanged) when
  // the value is shorter.
  virtual bool getDataAs(unsigned char& v) const;
  virtual bool getDataAs(unsigned short& v) const;
  virtual bool getDataAs(unsigned int& v) const;
  virtual void dump() const;
  bool isStatic() const { return static_; }

 private:
  friend MemStream& operator>>(MemStream& s, MsgElement& e);

  unsigned char type_;
  unsigned short length_ = 0;
  std::unique_ptr<unsigned char[]> data_;
  bool static_;
};

// Writes u8 0, the length big-endian, the type and the value.
MemStream& operator<<(MemStream& s, const MsgElement& e);
// Reads one element; a value that runs past the stream's capacity fails the
// stream and leaves the element without data.
MemStream& operator>>(MemStream& s, MsgElement& e);

// A message: a category and its elements in the order added. It owns every
// element that is not static.
class Msg {
 public:
  explicit Msg(unsigned char category);
  virtual ~Msg();
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;

  // Deletes the non-static elements and empties the list.
  virtual void clear();
  // 4 + the elements' sizes.
  virtual unsigned short getSize() const;
  virtual unsigned char getCategory() const;
  // First element of the type, or null.
  virtual MsgElement* findElement(unsigned char type) const;
  // "-------- title ---------" (left out for a null title), category, length
  // and every element.
  virtual void dump(const char* title) const;

  void addElement(MsgElement* element);
  void addElement(unsigned char type, unsigned short length, const unsigned char* data);
  size_t getElementCount() const { return elements_.size(); }
  MsgElement* getElement(size_t index) const { return index < elements_.size() ? elements_[index] : nullptr; }

 private:
  friend MemStream& operator>>(MemStream& s, Msg& m);

  unsigned char category_;
  std::vector<MsgElement*> elements_;
};

// Resets the stream and writes the whole message from position 0; its wire
// length is then the stream's getLength(). A message larger than the
// stream's capacity leaves the stream failed (check good()).
MemStream& operator<<(MemStream& s, const Msg& m);
// Resets the stream and reads one message: the header, then elements until
// their sizes reach the header's total length. Elements whose bytes run past
// the stream's capacity are not added (the stream is then failed); a stream
// shorter than the header leaves the message empty with category 0.
MemStream& operator>>(MemStream& s, Msg& m);

// A command to the control daemon: category CAT_QVCTRL_CMD (20).
class CommandMsg : public Msg {
 public:
  CommandMsg();
  ~CommandMsg() override;
};
