// QVMF telemetry: a tree of key-length-value items (four-character key, type,
// sample size, big-endian sample count, big-endian samples padded to 32-bit
// words). The walker steps through a buffer it neither owns nor changes; it
// is plain data, so copying the record saves a walk. Every position is
// checked against the buffer's words before it is read.
#pragma once

#include <cstdint>

constexpr int QVMF_MAX_LEVEL = 16;

enum QvmfResult {
  QVMF_OK = 0,
  QVMF_ERR_ARGUMENT = 1,   // missing argument, output too small, outside the samples
  QVMF_ERR_STRUCTURE = 2,  // item does not fit, bad key, level 17, no DEVC first
  QVMF_ERR_END = 3,        // stepped past the last word
  QVMF_ERR_NOT_FOUND = 4,  // key not found; walker unchanged
  QVMF_ERR_LAST_ITEM = 5,  // last item of its level (mode 0)
  QVMF_ERR_TYPE = 6,       // unsupported type, missing or inconsistent TYPE
  QVMF_ERR_SCALE = 8,      // number of scale values does not fit
};

struct qvmf_walker {
  const uint8_t* buffer;  // not owned
  uint32_t size;          // whole 32-bit words
  uint32_t position;      // word index of the current item
  uint32_t nestHeader[QVMF_MAX_LEVEL + 1];
  int32_t remaining[QVMF_MAX_LEVEL + 1];
  uint32_t searchMark[QVMF_MAX_LEVEL + 1];
  uint32_t level;
  uint32_t deviceCount;
  uint32_t deviceId;
  char deviceName[32];
};

// The key word of four characters, as items hold it in memory.
uint32_t qvmf_key(const char key[4]);

int qvmf_walk_open(qvmf_walker* w, const void* data, uint32_t length);
int qvmf_walk_rewind(qvmf_walker* w);
int qvmf_walk_save(const qvmf_walker* from, qvmf_walker* to);
// mode 0 stays in the level (a nest is stepped over whole); 1 enters nests.
int qvmf_walk_check(qvmf_walker* w, int mode);
int qvmf_walk_step(qvmf_walker* w, int mode);
int qvmf_walk_seek_key(qvmf_walker* w, uint32_t key, int mode);
int qvmf_walk_seek_back(qvmf_walker* w, uint32_t key, int enclosing);
int qvmf_walk_to_samples(qvmf_walker* w);

uint32_t qvmf_item_key(const qvmf_walker* w);
uint8_t qvmf_item_type(const qvmf_walker* w);
uint32_t qvmf_item_struct_size(const qvmf_walker* w);
uint32_t qvmf_item_repeat(const qvmf_walker* w);
uint32_t qvmf_item_raw_size(const qvmf_walker* w);
// The payload right after the item's header, or null when the header is not
// inside the buffer; qvmf_item_raw_size bytes may run past the buffer's end.
const uint8_t* qvmf_item_payload(const qvmf_walker* w);
uint32_t qvmf_item_elements(const qvmf_walker* w);
uint32_t qvmf_walk_level(const qvmf_walker* w);
uint32_t qvmf_walk_device_id(const qvmf_walker* w);
int qvmf_walk_device_name(const qvmf_walker* w, char* out, uint32_t outSize);

uint32_t qvmf_type_size(char type);
// Repeat notation ("Lf[3]" is "Lfff"): 0 with *outSize set to the expanded
// length, 1 when the result and its terminating zero do not fit.
int qvmf_type_expand(const char* src, uint32_t srcLength, char* out, uint32_t* outSize);
uint32_t qvmf_type_struct_size(const char* types, uint32_t length);

// Samples first..first+count-1 of the current item in host byte order.
int qvmf_walk_read(const qvmf_walker* w, void* out, uint32_t outSize, uint32_t first, uint32_t count);
// The same divided by the scale values (SCAL) and converted to outType (one
// of B b S s L l f d). A scale of 0 gives 0 for integer outputs.
int qvmf_walk_read_scaled(const qvmf_walker* w, void* out, uint32_t outSize, uint32_t first, uint32_t count,
                          char outType);

// A buffer of QVMF data (not copied, not owned: it must outlive the parse).
class QVMFParserBase {
 public:
  QVMFParserBase() = default;
  virtual ~QVMFParserBase() = default;
  // 3 for missing data or length 0, else 0.
  virtual int parse(const uint8_t* data, uint32_t length);
  virtual bool isParsed() const { return parsed_; }

 protected:
  const uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  bool parsed_ = false;
};

// The photo's keymark flag: the first KFLG item anywhere in the block.
class QVMFKeymarkFlagParser : public QVMFParserBase {
 public:
  // 0 (also without KFLG: the flag stays false), 3 for no data, 19 for a
  // block that cannot be walked or a KFLG that cannot be read.
  int parse(const uint8_t* data, uint32_t length) override;
  // 12 when not parsed; the flag is false first.
  int getKeymarkFlag(bool* flag) const;

 private:
  bool keymarkFlag_ = false;
};
