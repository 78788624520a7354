// The share messages' building blocks: value objects that know their JSON
// member name, whether they were set, and how to write themselves into and
// read themselves from a cJSON object (unset fields are never written;
// missing or null members leave a field as it was); Base64 for byte
// blocks; the message base with its common envelope; and the progress
// value. Nothing here takes a lock: a message belongs to one thread at a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cJSON;

namespace QVMessageBus {

class SerializableObj {
 public:
  explicit SerializableObj(const std::string& key) : mKey(key) {}
  virtual ~SerializableObj() = default;
  virtual void Serialize(cJSON* object);
  virtual void Deserialize(cJSON* object);
  virtual void DeserializeItem(cJSON* item);
  virtual bool isSet() const = 0;
  virtual void SerializeValue(cJSON* object) = 0;
  virtual void DeserializeValue(cJSON* item) = 0;
  std::string getKey() const { return mKey; }

 private:
  std::string mKey;
};

template <class T>
class SerializableValueObj : public SerializableObj {
 public:
  explicit SerializableValueObj(const std::string& key) : SerializableObj(key) {}
  bool isSet() const override { return mSet; }
  virtual void setVal(T value) {
    mValue = value;
    mSet = true;
  }
  virtual T getVal() const { return mValue; }

 protected:
  bool mSet = false;
  T mValue{};
};

template <class T>
class ArrayValueObj : public SerializableValueObj<std::vector<T>> {
 public:
  explicit ArrayValueObj(const std::string& key) : SerializableValueObj<std::vector<T>>(key) {}
};

class IntValueObj : public SerializableValueObj<int> {
 public:
  using SerializableValueObj::SerializableValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class Int64ValueObj : public SerializableValueObj<long long> {
 public:
  using SerializableValueObj::SerializableValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class BoolValueObj : public SerializableValueObj<bool> {
 public:
  using SerializableValueObj::SerializableValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class FloatingPtValueObj : public SerializableValueObj<double> {
 public:
  using SerializableValueObj::SerializableValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class StringValueObj : public SerializableValueObj<std::string> {
 public:
  using SerializableValueObj::SerializableValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

// A byte block: the length is recorded as given; bytes are copied only
// when given and the length is above 0.
class BinaryData {
 public:
  BinaryData() = default;
  BinaryData(const uint8_t* bytes, int32_t length);
  virtual ~BinaryData();
  BinaryData(const BinaryData&) = delete;
  BinaryData& operator=(const BinaryData&) = delete;
  void setData(const uint8_t* bytes, int32_t length);
  const uint8_t* data() const { return mData; }
  int32_t length() const { return mLength; }

 private:
  uint8_t* mData = nullptr;
  int32_t mLength = 0;
};

class BinaryDataValueObj : public SerializableValueObj<BinaryData*> {
 public:
  using SerializableValueObj::SerializableValueObj;
  ~BinaryDataValueObj() override;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
  // Copies the block's bytes; the value object keeps its own block.
  void setVal(BinaryData* value) override;
  virtual void setVal(const uint8_t* bytes, int32_t length);
};

class IntArrayValueObj : public ArrayValueObj<int> {
 public:
  using ArrayValueObj::ArrayValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class Int64ArrayValueObj : public ArrayValueObj<long long> {
 public:
  using ArrayValueObj::ArrayValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class FloatingPtArrayValueObj : public ArrayValueObj<double> {
 public:
  using ArrayValueObj::ArrayValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

class StringArrayValueObj : public ArrayValueObj<std::string> {
 public:
  using ArrayValueObj::ArrayValueObj;
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
};

// A progress fraction: numerator unset (0.0), denominator set (1.0); the
// value is set once its numerator is.
class QVMsgProgress : public SerializableObj {
 public:
  explicit QVMsgProgress(const std::string& key) : SerializableObj(key) { mDenominator.setVal(1.0); }
  bool isSet() const override { return mNumerator.isSet(); }
  void SerializeValue(cJSON* object) override;
  void DeserializeValue(cJSON* item) override;
  double getNumerator() const { return mNumerator.getVal(); }
  void setNumerator(double v) { mNumerator.setVal(v); }
  double getDenominator() const { return mDenominator.getVal(); }
  void setDenominator(double v) { mDenominator.setVal(v); }

 private:
  FloatingPtValueObj mNumerator{"numerator"};
  FloatingPtValueObj mDenominator{"denominator"};
};

class QVSerializableObj {
 public:
  virtual ~QVSerializableObj() = default;
  // The formatted JSON text; "" when printing fails.
  virtual std::string SerializeToString();
  // True when the text is a JSON object the message accepts.
  virtual bool DeserializeFromString(const std::string& text);
  virtual void SerializeFields(cJSON* /*object*/) {}
  virtual bool DeserializeFields(cJSON* /*object*/) { return true; }
};

class QVMsgBase : public QVSerializableObj {
 public:
  void SerializeFields(cJSON* object) override;
  bool DeserializeFields(cJSON* object) override;
  virtual std::string getTypeName() const = 0;
  virtual std::string getTopic() const = 0;
  virtual std::string getReplyTopic() const { return mReplyTopic.getVal(); }
  virtual void setReplyTopic(const std::string& v) { mReplyTopic.setVal(v); }
  virtual std::string getVersion() const { return mVersion.getVal(); }
  virtual void setVersion(const std::string& v) { mVersion.setVal(v); }
  virtual int32_t getPriority() const { return mPriority.getVal(); }
  virtual void setPriority(int32_t v) { mPriority.setVal(v); }
  virtual void SerializeUniqueFields(void* /*object*/) {}
  virtual void DeserializeUniqueFields(void* /*object*/) {}
  std::string getSender() const { return mSender.getVal(); }
  void setSender(const std::string& v) { mSender.setVal(v); }
  std::string getId() const { return mId.getVal(); }
  void setId(const std::string& v) { mId.setVal(v); }

 private:
  StringValueObj mSender{"sender"};
  StringValueObj mId{"id"};
  StringValueObj mReplyTopic{"replyTopic"};
  StringValueObj mVersion{"version"};
  IntValueObj mPriority{"priority"};
};

}  // namespace QVMessageBus

class Base64Encoder {
 public:
  virtual ~Base64Encoder() = default;
  // RFC 4648 with '=' fill and no line breaks; "" for an empty block.
  std::string encode(const QVMessageBus::BinaryData& block);
  // A new heap block (free() it) of the decoded bytes, or null for a text
  // whose length is not a multiple of 4.
  uint8_t* decode(const char* text, size_t length, size_t* decodedLength);
  // A new block (the caller deletes it), or null when nothing decodes.
  QVMessageBus::BinaryData* decodeBinaryData(const std::string& text);
  static Base64Encoder& instance();
};
