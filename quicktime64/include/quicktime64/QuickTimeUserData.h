// The user-data atom ("udta") and the maker's own atoms inside it: firmware,
// telemetry, camera identity and settings, lenses, field of view, the ZURI and
// ZUSI identifiers, the Keymark tags and the media unique identifier.
//
// Each maker atom is the standard header followed by its payload; the payload
// is the declared size less the header. Reading one gives NoError or
// NotEnoughData, allocates only once the buffer is known to hold the whole
// payload, and replaces any payload an earlier read left.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "quicktime64/QuickTimeAtom.h"

namespace LumagridQuickTime64Atom {

// "FIRM": the firmware version text.
class ZelkoFirmwareAtom : public QuickTimeAtom {
 public:
  ZelkoFirmwareAtom() : QuickTimeAtom(FourCC("FIRM")) {}
  Error Read(FileBuffer& buffer) override;
  // The text up to its first zero byte, without a terminator; the header
  // alone without a text.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // The payload and a terminator; absent without payload.
  HeldText firmwareVersion;
};

// Maker atoms that hold their payload as opaque bytes.
class ZelkoBlobAtom : public QuickTimeAtom {
 public:
  explicit ZelkoBlobAtom(uint32_t fourcc) : QuickTimeAtom(fourcc), kind_(fourcc) {}
  Error Read(FileBuffer& buffer) override;
  // The header and the payload as held; the header alone without one.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;

  std::vector<uint8_t> data;

 private:
  // The fourcc a read expects; `type` holds what the last read found.
  uint32_t kind_;
};

// "QVMF": the telemetry payload.
class ZelkoQVMFAtom : public ZelkoBlobAtom {
 public:
  ZelkoQVMFAtom() : ZelkoBlobAtom(FourCC("QVMF")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "CAME": the camera identity.
class ZelkoCameraIDAtom : public ZelkoBlobAtom {
 public:
  ZelkoCameraIDAtom() : ZelkoBlobAtom(FourCC("CAME")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "SETT": a run of big-endian 32-bit words, held in host order.
class ZelkoCameraSettingsAtom : public QuickTimeAtom {
 public:
  ZelkoCameraSettingsAtom() : QuickTimeAtom(FourCC("SETT")) {}
  Error Read(FileBuffer& buffer) override;
  // The words big-endian again, cut to dataSize bytes.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // As many words as dataSize needs; the bytes past the payload in a partial
  // last word are zero before the conversion.
  std::vector<uint32_t> data;
  // Payload bytes.
  uint32_t dataSize = 0;
};

// "Lens": the first byte is the lens vendor.
class ZelkoCameraLensAtom : public ZelkoBlobAtom {
 public:
  ZelkoCameraLensAtom() : ZelkoBlobAtom(FourCC("Lens")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "LENS": as "Lens".
class ZelkoCameraLENSAtom : public ZelkoBlobAtom {
 public:
  ZelkoCameraLENSAtom() : ZelkoBlobAtom(FourCC("LENS")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "FOV" and a zero byte: the field of view as text, without a terminator.
class ZelkoCameraFOVAtom : public ZelkoBlobAtom {
 public:
  ZelkoCameraFOVAtom() : ZelkoBlobAtom(FourCC("FOV")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "ZURI": text, without a terminator.
class ZelkoCameraZURIAtom : public ZelkoBlobAtom {
 public:
  ZelkoCameraZURIAtom() : ZelkoBlobAtom(FourCC("ZURI")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "ZUSI": text, without a terminator.
class ZelkoCameraZUSIAtom : public ZelkoBlobAtom {
 public:
  ZelkoCameraZUSIAtom() : ZelkoBlobAtom(FourCC("ZUSI")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "MUID": the media unique identifier.
class ZelkoMediaUniqueIdAtom : public ZelkoBlobAtom {
 public:
  ZelkoMediaUniqueIdAtom() : ZelkoBlobAtom(FourCC("MUID")) {}
  void Dump(DumpWriter& out, uint32_t depth) const override;
};

// "KMMT": up to 100 Keymark moments in milliseconds. The payload is always the
// count and 100 slots (404 bytes), whatever the count.
class ZelkoKeymarkTagAtom : public QuickTimeAtom {
 public:
  static constexpr uint32_t kSlots = 100;

  ZelkoKeymarkTagAtom() : QuickTimeAtom(FourCC("KMMT")) {}
  Error Read(FileBuffer& buffer) override;
  // The count and the first `count` slots big-endian; the other slots as
  // held, so that a read atom goes back unchanged.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Valid tags, 0 to 100.
  uint32_t count = 0;
  // Only the first `count` are tags (and converted to host order).
  uint32_t tags[kSlots] = {};
};

// "udta": the maker atoms it knows, and every other child as raw bytes.
class UserDataAtom : public QuickTimeAtom {
 public:
  UserDataAtom() : QuickTimeAtom(FourCC("udta")) {}
  // Deep copies: the target's children are released first.
  UserDataAtom(const UserDataAtom& other);
  UserDataAtom& operator=(const UserDataAtom& other);
  UserDataAtom(UserDataAtom&&) = default;
  UserDataAtom& operator=(UserDataAtom&&) = default;

  // Drops what the atom held, then reads each child in file order: the maker
  // atoms into their members (a later one of a fourcc replaces an earlier
  // one), every other child into the map (the first of a fourcc is kept). A
  // child whose size field is 0 ends the children. A failing child gives 4
  // with the position back at the start; the children read before it stay.
  Error Read(FileBuffer& buffer) override;
  // The maker atoms in member order, then the other children by ascending
  // fourcc.
  Error Write(FileBuffer& buffer) override;
  uint64_t Size() const override;
  void Dump(DumpWriter& out, uint32_t depth) const override;

  // Children it does not know, one per fourcc, ascending.
  std::map<uint32_t, UnparsedAtom> unparsedChildren;
  std::unique_ptr<ZelkoFirmwareAtom> firmwareAtom;
  std::unique_ptr<ZelkoQVMFAtom> qvmfAtom;
  std::unique_ptr<ZelkoCameraIDAtom> cameraIdAtom;
  std::unique_ptr<ZelkoCameraSettingsAtom> cameraSettingsAtom;
  std::unique_ptr<ZelkoCameraLensAtom> cameraLensAtom;
  std::unique_ptr<ZelkoCameraLENSAtom> cameraLENSAtom;
  std::unique_ptr<ZelkoCameraFOVAtom> cameraFOVAtom;
  std::unique_ptr<ZelkoCameraZURIAtom> cameraZURIAtom;
  std::unique_ptr<ZelkoCameraZUSIAtom> cameraZUSIAtom;
  std::unique_ptr<ZelkoKeymarkTagAtom> keymarkTagAtom;
  std::unique_ptr<ZelkoMediaUniqueIdAtom> mediaUniqueIdAtom;
};

}  // namespace LumagridQuickTime64Atom
