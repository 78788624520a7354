// The movie writers: a movie model plus a stream of sample buffers in, a
// QuickTime/MP4 byte stream out.
//
// QuickTimeFilePropertyWriter writes as it goes: each sample's bytes go to the
// file writer first, then the sample is recorded in the tables at the output
// position where its bytes landed.
//
// CGIBinWriter serves an output that cannot seek back (an HTTP response):
// the caller records every sample with the table adders at offsets it computes
// itself (the first sample byte at headerSize), finalises with AddEditLists,
// writes ftyp, moov, a free atom filling the reserved room and the mdat header
// as one block with WriteHeader, then streams the sample bytes with the
// byte-only writes in exactly the recorded order.
//
// Results: 0 success; 3 measured or written before AddEditLists, finalised
// twice, or not exactly one telemetry track; 4 a null result pointer or
// timecode record; 0x20000 a state refusal (not open, track kind missing or
// already added, timecode already written or added, both durations 0);
// 0x20000 + code a failure of this writer, the file writer, a buffer or an
// atom serialiser (1 the free atom would be 8 bytes or less, or no header
// buffer; 2 no video, timecode or metadata track or media information; 4 a
// buffer that does not hold its remaining count, or a failed write; 5 an atom
// did not fit; 8 an edit list with entries already or a timecode reference to
// a track that is not "tmcd"; 10 a structure that does not fit; 12 an mdat
// payload of 8 bytes or less); 0x10000 + code a failure of the movie model.
#pragma once

#include <cstdint>
#include <vector>

#include "FileWriter.h"
#include "quicktime64/QuickTimeFile.h"

// The sample buffer of the writers: the bytes from the buffer's data offset on,
// its remaining count long.
using QuickTimeMediaSampleBuffer = LumagridQuickTime64Atom::FileBuffer;

template <class Writer>
class QuickTimeFilePropertyWriter : public QuickTimeFile {
 public:
  QuickTimeFilePropertyWriter(LumagridQuickTime64Atom::GenericBufferAllocator* allocator, FileIO* output);
  virtual ~QuickTimeFilePropertyWriter();
  QuickTimeFilePropertyWriter(const QuickTimeFilePropertyWriter&) = delete;
  QuickTimeFilePropertyWriter& operator=(const QuickTimeFilePropertyWriter&) = delete;

  virtual uint32_t WriteVideoSample(QuickTimeMediaSampleBuffer& buffer, uint32_t duration);
  virtual uint32_t WriteVideoSampleAsync(QuickTimeMediaSampleBuffer& buffer, uint32_t duration);
  virtual uint32_t WriteAudioFrames(QuickTimeMediaSampleBuffer& buffer, int32_t k, uint32_t frameCount);
  virtual uint32_t WriteAudioFramesAsync(QuickTimeMediaSampleBuffer& buffer, int32_t k, uint32_t frameCount);
  virtual uint32_t WriteCompressedAudioFrames(QuickTimeMediaSampleBuffer& buffer, int32_t k,
                                              uint32_t packetDuration);
  virtual uint32_t WriteCompressedAudioFramesAsync(QuickTimeMediaSampleBuffer& buffer, int32_t k,
                                                   uint32_t packetDuration);
  virtual uint32_t WriteTimeCode(const QuickTimeTimeCode* timeCode);
  virtual uint32_t WriteZelkoMetadataTelemetrySample(QuickTimeMediaSampleBuffer& buffer, uint32_t duration);
  virtual uint32_t WriteZelkoMetadataTelemetrySampleAsync(QuickTimeMediaSampleBuffer& buffer,
                                                          uint32_t duration);

  uint32_t Open(const char* path);
  uint32_t AddVideoTrack(uint32_t width, uint32_t height, uint32_t sampleDuration, uint32_t timeScale,
                         uint32_t horizontalSpacing, uint32_t verticalSpacing, uint16_t depth,
                         uint32_t format, uint32_t vendor, uint16_t version, const char* compressorName,
                         const char* handlerName, uint32_t defaultSampleDuration);
  // A strip along the bottom of the picture is width, 16.0, height - 16.0.
  uint32_t AddTimeCodeTrack(uint32_t timeScale, uint32_t frameDuration, uint8_t framesPerSecond,
                            float trackWidth, float trackHeight, float verticalOffset);

  // Members of the movie-file support routines, defined with them.
  uint32_t AddSoundTrack(uint32_t count, uint16_t channels, uint32_t bytesPerSample, uint16_t bitsPerSample,
                         uint32_t sampleRate, uint32_t format, uint16_t endianness);
  uint32_t AddMetadataTrack(uint32_t sampleDuration, uint32_t timeScale, uint32_t defaultSampleDuration);
  uint32_t SetUserData(const LumagridQuickTime64Atom::UserDataAtom& userData);
  uint32_t SetVideoColorParamType(uint32_t type);
  uint32_t SetSoundCompressionAtom(const LumagridQuickTime64Atom::GenericSoundCompressionAtom& esds);
  uint32_t SetVideoAvcCAtom(const LumagridQuickTime64Atom::AVCCAtom& avcC);
  uint32_t AddCompressedSoundSampleEntries(uint32_t k, uint64_t chunkOffset, uint32_t duration,
                                           const std::vector<uint32_t>& packetSizes);
  uint32_t WriteBuffer(LumagridQuickTime64Atom::FileBuffer& buffer);
  uint32_t SetVideoColorParameterType(uint32_t type) { return SetVideoColorParamType(type); }
  uint32_t SetVideoAvcConfiguration(const LumagridQuickTime64Atom::AVCCAtom& avcC) {
    return SetVideoAvcCAtom(avcC);
  }

  Writer writer;
  uint32_t videoSampleDuration = 1;
  uint32_t videoTimeScale = 1;
  uint32_t videoDefaultSampleDuration = 0;
  uint32_t metadataSampleDuration = 1;
  uint32_t metadataTimeScale = 1;
  uint32_t metadataDefaultSampleDuration = 0;
  bool isOpen = false;
  bool isFinalised = false;
  bool hasVideoTrack = false;
  bool hasSoundTrack = false;
  bool hasTimeCodeTrack = false;
  bool hasMetadataTrack = false;
  bool timeCodeEntryAdded = false;
  bool timeCodeWritten = false;
  LumagridQuickTime64Atom::GenericBufferAllocator* allocator;

 protected:
  // Sends the buffer's remaining bytes; *position receives the output
  // position before them.
  uint32_t SendSample(QuickTimeMediaSampleBuffer& buffer, uint64_t* position);
  // Sends the 4-byte frame number of a timecode record.
  uint32_t SendTimeCode(const QuickTimeTimeCode& timeCode);
  // The telemetry track's number among the metadata tracks; 3 unless exactly one.
  uint32_t TelemetryTrack(uint32_t* k);
  bool VideoDurationUsable(uint32_t duration) const {
    return duration != 0 || videoDefaultSampleDuration != 0;
  }
  bool MetadataDurationUsable(uint32_t duration) const {
    return duration != 0 || metadataDefaultSampleDuration != 0;
  }
};

template <class Writer>
class CGIBinWriter : public QuickTimeFilePropertyWriter<Writer> {
 public:
  CGIBinWriter(LumagridQuickTime64Atom::GenericBufferAllocator* allocator, FileIO* output);
  // Closes the file writer first.
  ~CGIBinWriter() override;

  // Bytes only: the tables were filled by the adders below.
  uint32_t WriteVideoSample(QuickTimeMediaSampleBuffer& buffer, uint32_t duration) override;
  uint32_t WriteCompressedAudioFrames(QuickTimeMediaSampleBuffer& buffer, int32_t k,
                                      uint32_t packetDuration) override;
  // May be sent any number of times.
  uint32_t WriteTimeCode(const QuickTimeTimeCode* timeCode) override;
  uint32_t WriteZelkoMetadataTelemetrySample(QuickTimeMediaSampleBuffer& buffer, uint32_t duration) override;

  virtual uint32_t AddVideoSampleEntry(uint64_t fileOffset, uint32_t size, uint32_t duration);
  virtual uint32_t AddCompressedAudioPacketEntry(int32_t k, uint64_t fileOffset, uint32_t size,
                                                 uint32_t packetDuration);
  virtual uint32_t AddCompressedAudioEntries(int32_t k, uint64_t fileOffset, uint32_t packetDuration,
                                             const std::vector<uint32_t>* packetSizes);
  virtual uint32_t AddTimeCodeEntry(uint64_t fileOffset, const QuickTimeTimeCode* timeCode);
  virtual uint32_t AddMetadataSampleEntry(uint64_t fileOffset, uint32_t size, uint32_t duration);
  // Finalises durations and edit lists (seconds into each media).
  virtual uint32_t AddEditLists(double videoStart, double soundStart, double metadataStart);
  // The smallest header: moov + 48. WriteHeader needs more (a free atom of
  // at least 9 bytes).
  virtual uint32_t GetHeaderSize(uint64_t* headerSize);
  virtual uint32_t WriteHeader(uint64_t mdatPayloadSize, uint64_t headerSize, uint32_t brand);
  virtual uint32_t Close();

 private:
  uint32_t FinaliseVideo(double videoStart);
  uint32_t FinaliseTimeCode();
  uint32_t FinaliseMetadata(double metadataStart);
};

extern template class QuickTimeFilePropertyWriter<StdOutFileWriter>;
extern template class CGIBinWriter<StdOutFileWriter>;
