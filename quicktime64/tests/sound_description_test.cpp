// The sound sample description and its wave, format and endian atoms.
#include <gtest/gtest.h>

#include "atom_fixture.h"
#include "quicktime64/QuickTimeSampleDescription.h"

namespace qttest {
namespace {

using Sound = SoundSampleDescription;

// Builds 38 bytes: the wave header at 0, the format child at 8, the endian child at 20 and the
// terminator at 30. The caller picks the types of the children, while their sizes stay fixed.
Bytes Wave(const char* first, const char* second) {
  return Bytes()
      .u32(8 + 12 + 10 + 8)  // wave size: header, two children and a terminator
      .code("wave")
      .u32(12)
      .code(first)
      .code("twos")  // data format
      .u32(10)
      .code(second)
      .u16(1)  // endian
      .u32(8)  // a terminator atom
      .u32(0);
}

TEST(WaveAtom, ReadsItsTwoChildrenWhateverTheirTypes) {
  struct Case {
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{"frma", "enda"}, Case{"abcd", "wxyz"}}) {
    SCOPED_TRACE(c.first);
    Fixture f(Wave(c.first, c.second));
    Sound::WaveAtom wave;
    ASSERT_EQ(wave.Read(f.buffer), QuickTimeAtom::NoError);
    // The position ends behind the terminator, where the wave's own size of 38 puts it.
    EXPECT_EQ(f.buffer.position, 38u);
    EXPECT_EQ(wave.formatAtom.DataFormat, FourCC("twos"));
    EXPECT_EQ(wave.endianAtom.Endian, 1);
    // Size() is computed from the members, 8 + 12 + 10, and leaves out the eight terminator bytes.
    // The dumped header still shows the 38 that was read.
    EXPECT_EQ(wave.Size(), 30u);
    ExpectDump(wave, 1,
               L(1, "***** WaveAtom Begin") + HeaderLines(2, 38, "wave") + L(2, "***** FormatAtom Begin") +
                   HeaderLines(3, 12, c.first) + L(3, "DataFormat: twos") + L(2, "***** FormatAtom End") +
                   L(2, "***** EndianAtom Begin") + HeaderLines(3, 10, c.second) + L(3, "Endian: 1") +
                   L(2, "***** EndianAtom End") + L(1, "***** WaveAtom End"));
  }
}

TEST(WaveAtom, RefusedReads) {
  {
    SCOPED_TRACE("wave of size 0");
    Bytes bytes = Wave("frma", "enda");
    // Sizes are big-endian and 38 fits in the lowest byte, so clearing byte 3 makes the whole size
    // 0.
    bytes.data[3] = 0;
    Fixture f(bytes);
    Sound::WaveAtom wave;
    EXPECT_EQ(wave.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("endian atom missing");
    Bytes bytes = Wave("frma", "enda");
    // This cuts the last of the endian atom's ten bytes, while the wave's size field still says
    // 38.
    bytes.data.resize(8 + 12 + 9);
    Fixture f(bytes);
    Sound::WaveAtom wave;
    EXPECT_EQ(wave.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
}

TEST(FormatAtom, FieldIsCheckedAgainstTheBufferNotTheSize) {
  {
    SCOPED_TRACE("three bytes left");
    Fixture f(Bytes().u32(12).code("frma").raw({'a', 'b', 'c'}));
    Sound::WaveAtom::FormatAtom frma;
    EXPECT_EQ(frma.Read(f.buffer), QuickTimeAtom::NotEnoughData);
    EXPECT_EQ(f.buffer.position, 0u);
  }
  {
    SCOPED_TRACE("size 11 followed by more bytes");
    // Size 11 ends inside the four-byte format. The read still takes four bytes from the buffer,
    // giving "sowt" whole, and then sets the position from the size: 11, not 12.
    Fixture f(Bytes().u32(11).code("frma").code("sowt").zeros(5));
    Sound::WaveAtom::FormatAtom frma;
    EXPECT_EQ(frma.Read(f.buffer), QuickTimeAtom::NoError);
    EXPECT_EQ(frma.DataFormat, FourCC("sowt"));
    EXPECT_EQ(f.buffer.position, 11u);
  }
}

// Vendor and rate come in as text because they are not plain numbers in the dump: the vendor
// differs between the two outputs and the rate is fixed point. The lines from SamplePerPacket on
// hold the values of a new entry, so the helper fits entries that leave those members alone.
std::string SoundLines(uint32_t d, const Sound& s, const std::string& vendor, const std::string& rate) {
  auto n = [](long long v) { return std::to_string(v); };
  return L(d, "Version: " + n(s.Version)) + L(d, "RevisionLevel: " + n(s.RevisionLevel)) +
         L(d, "Vendor: " + vendor) + L(d, "NumberOfChannels: " + n(s.NumberOfChannels)) +
         L(d, "SampleSize: " + n(s.SampleSize)) + L(d, "CompressionID: " + n(s.CompressionID)) +
         L(d, "PacketSize: " + n(s.PacketSize)) + L(d, "SampleRate: " + rate) + L(d, "SamplePerPacket: 1") +
         L(d, "BytesPerPacket: 0") + L(d, "BytesPerFrame: 0") + L(d, "BytesPerSample: 2") +
         L(d, "SizeOfStructOnly: 0") + L(d, "AudioSampleRate: 0.000000") + L(d, "NumAudioChannels: 2") +
         L(d, "ConstBitsPerChannel: 0") + L(d, "FormatSpecificFlags: 0") +
         L(d, "ConstBytesPerAudioPacket: 0") + L(d, "ConstLPCMFramesPerAudioPacket: 0");
}

TEST(SoundSampleDescription, VersionZeroDumpsAllNineteenLines) {
  Sound entry;
  entry.size = 36;
  entry.DataFormat = FourCC("sowt");
  entry.Version = 0;
  // The channel count is dumped unsigned and the compression ID signed, so 0xFFFF shows as 65535
  // and 0xFFFE as -2.
  entry.NumberOfChannels = 0xFFFF;
  entry.CompressionID = static_cast<int16_t>(0xFFFE);
  entry.SampleRate = 44100u << 16;
  const std::string expected =
      L(1, "***** SoundSampleDescription Begin") + L(1, "***** SampleDescriptionCF Begin") +
      L(2, "Size: 36") + L(2, "DataFormat: sowt") + L(2, "Reserved: 000000") + L(2, "DataReferenceIndex: 1") +
      L(1, "***** SampleDescriptionCF End") + SoundLines(2, entry, "", "44100.000000") +
      L(1, "***** SoundSampleDescription End");
  EXPECT_EQ(Stringed(entry, 1), expected);
  // The vendor 0 is four zero bytes on standard output.
  std::string printed = expected;
  // The search text has 9 characters and the replacement 13. The length must be passed, since a
  // string built from the bare literal would stop at the first zero byte.
  printed.replace(printed.find("Vendor: \n"), 9, std::string("Vendor: \0\0\0\0\n", 13));
  EXPECT_EQ(Printed(entry, 1), printed);
  EXPECT_NE(expected.find("NumberOfChannels: 65535"), std::string::npos);
  EXPECT_NE(expected.find("CompressionID: -2"), std::string::npos);
  // Version 0 counts 36 bytes, against 52 for the fields of a new entry, although its dump lists
  // the later members too.
  EXPECT_EQ(entry.Size(), 36u);
}

TEST(SoundSampleDescription, FractionalSampleRate) {
  Sound entry;
  // The rate is 16.16 fixed point: the upper half holds whole hertz and the lower half 65536ths,
  // so 32768 adds 0.5.
  entry.SampleRate = (65535u << 16) | 32768u;
  EXPECT_NE(Stringed(entry, 0).find(L(1, "SampleRate: 65535.500000")), std::string::npos);
}

TEST(SoundSampleDescription, ChildrenAfterTheFields) {
  Sound entry;
  entry.Vendor = FourCC("appl");
  entry.waveAtom.reset(new Sound::WaveAtom());
  const uint8_t config[] = {1, 2};
  entry.compressionAtom.reset(new GenericSoundCompressionAtom(config, sizeof config));
  // operator[] creates the atom from the key alone, so its type is set separately and must match.
  // "zzzz" goes in first but "chan" is dumped first, because the order follows the key.
  entry.extensionAtoms[FourCC("zzzz")].type = FourCC("zzzz");
  entry.extensionAtoms[FourCC("chan")].type = FourCC("chan");
  // 52 for the entry's own fields, 30 for the wave without a terminator, and 10 for the two config
  // bytes behind an 8-byte header. The extension atoms, whose size is not set, add nothing here.
  EXPECT_EQ(entry.Size(), 52u + 30u + 10u);
  const std::string text = Stringed(entry, 0);
  // The two outputs agree because the vendor is set; with vendor 0 one would hold four zero bytes
  // and the other nothing.
  EXPECT_EQ(Printed(entry, 0), text);
  const std::string order[] = {L(1, "ConstLPCMFramesPerAudioPacket: 0"),
                               L(1, "***** WaveAtom Begin"),
                               L(1, "***** GenericSoundCompressionAtom Begin"),
                               L(2, "Type: chan"),
                               L(2, "Type: zzzz"),
                               L(0, "***** SoundSampleDescription End")};
  ASSERT_NO_FATAL_FAILURE(ExpectInOrder(text, order));
}

}  // namespace
}  // namespace qttest
