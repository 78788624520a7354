// The telemetry the shutter's videos carry: the track added to a movie's
// bytes (where its samples lie, its tables, what it leaves alone, the movies
// it refuses), and a movie made by ffmpeg as the shutter makes it, read back
// by the system's own movie library and QVMF walker, which share no code
// with the writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camsimCapture.h"
#include "camsimTelemetry.h"
#include "quicktime64/QuickTime64FileUtilities.h"
#include "quicktime64/QuickTimeFileReader.h"
#include "qvmf.h"

namespace camsim {
namespace {

// Builds small movies in memory, has the telemetry writer change them, and takes the result apart
// with helpers of its own. be32(), atom() and mvhd() compose the bytes, while u32(), child() and
// find() read them back, so the layout is checked without the writer's code. Further tests walk
// single samples with the QVMF walker, and run movies made by ffmpeg through the camera's steps
// before the QuickTime reader opens them. Those last tests need ffmpeg on the path and write under
// /tmp.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Each char goes through unsigned char first; where char is signed, a byte such as 0xba would
// otherwise spread its sign over the higher bits. The caller must make sure that four bytes are
// there.
uint32_t u32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

// The size counts the 8 bytes of size and type as well, so an atom with an empty payload says 8.
std::string atom(const char* type, const std::string& payload) {
  return be32(static_cast<uint32_t>(8 + payload.size())) + std::string(type, 4) + payload;
}

// A movie header of version 0 or 1: creation and modification times
// (seconds since 1904), time scale, duration, next track ID.
std::string mvhd(int version, uint32_t scale, uint32_t duration, uint32_t nextTrack, uint32_t created = 0,
                 uint32_t modified = 0) {
  // Version 1 widens both times and the duration to 64 bits, written here with a zero high half;
  // the time scale stays at 32 bits. The next track ID thus moves from body offset 96 to 108.
  if (version == 1) {
    // The length is given because the literal contains zero bytes, at the first of which a plain
    // conversion would stop.
    return atom("mvhd", std::string("\1\0\0\0", 4) + be32(0) + be32(created) + be32(0) + be32(modified) +
                            be32(scale) + be32(0) + be32(duration) + std::string(76, '\0') + be32(nextTrack));
  }
  return atom("mvhd", std::string(4, '\0') + be32(created) + be32(modified) + be32(scale) + be32(duration) +
                          std::string(76, '\0') + be32(nextTrack));
}

// The body of the n-th child of type `type` in [from, to) of `s`, as
// [*body, *end); false when there is none.
bool child(const std::string& s, size_t from, size_t to, const char* type, int n, size_t* body, size_t* end) {
  for (size_t at = from; at + 8 <= to;) {
    const uint32_t size = u32(s, at);
    // A size below 8 could not be stepped over, and 0 would keep the loop in place for good; a
    // size beyond the range would lead the caller outside the parent.
    if (size < 8 || size > to - at) {
      return false;
    }
    // n goes down only when the type matches, since && skips the decrement otherwise. Asking for
    // "trak" with n = 1 therefore passes over an mvhd and the first track.
    if (s.compare(at + 4, 4, type) == 0 && n-- == 0) {
      *body = at + 8;
      *end = at + size;
      return true;
    }
    at += size;
  }
  return false;
}

// The body of the atom at a path of types from [from, to); the last track
// when the path starts with "trak".
std::string find(const std::string& s, size_t from, size_t to, const std::vector<const char*>& path,
                 int track = 0) {
  size_t body = from;
  size_t end = to;
  for (size_t i = 0; i < path.size(); ++i) {
    // Each step narrows [body, end) to the child just found. The track number, counted from 0,
    // applies to the first step only; below it the first child of each type is taken.
    if (!child(s, body, end, path[i], i == 0 ? track : 0, &body, &end)) {
      // A path that does not exist reads the same as an atom with an empty body, so callers check
      // the size or content before indexing.
      return "";
    }
  }
  return s.substr(body, end - body);
}

const std::string kFtyp = atom("ftyp", std::string("isom\0\0\0\0isom", 12));
const std::string kMdat = atom("mdat", std::string(200, 'v'));
// Just enough of a track to take up the first place, so the added one is found as track number 1.
const std::string kVideo = atom("trak", atom("tkhd", std::string(84, '\0')));

TEST(Telemetry, TrackOfOneSamplePerSecond) {
  // 2026-12-17 23:36:55 UTC and a second later, in seconds since 1904.
  constexpr uint32_t kCreated = 3880395415u;
  constexpr uint32_t kModified = kCreated + 1;
  // The durations follow from the header: 1500 units at 600 per second are 2500 ms, hence samples
  // of 1000, 1000 and 500. In the 64-bit case 180000 at 90000 per second gives 2000 ms.
  const struct {
    const char* name;
    std::string header;
    uint32_t ms;
    std::vector<uint32_t> durations;  // of the samples, in ms
    uint32_t created;                 // the track's and its media's times
    uint32_t modified;
  } cases[] = {
      {"whole seconds",
       mvhd(0, 1000, 3000, 3, kCreated, kModified),
       3000,
       {1000, 1000, 1000},
       kCreated,
       kModified},
      {"a part of a second last", mvhd(0, 600, 1500, 3), 2500, {1000, 1000, 500}, 0, 0},
      {"under a second", mvhd(0, 1000, 400, 3), 400, {400}, 0, 0},
      {"64-bit header",
       mvhd(1, 90000, 180000, 3, kCreated, kModified),
       2000,
       {1000, 1000},
       kCreated,
       kModified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = kFtyp + kMdat;
    const std::string moov = atom("moov", c.header + kVideo);
    std::string movie = before + moov;
    std::string why;
    ASSERT_TRUE(addTelemetryTrack(&movie, &why)) << why;

    // Chunk offsets count from the start of the file, so the tracks already there stay readable
    // only if no byte ahead of the movie atom moves.
    ASSERT_EQ(0, movie.compare(0, before.size(), before)) << "the samples before stay where they were";
    // Skips the 8-byte header of the new mdat.
    const size_t samplesAt = before.size() + 8;
    ASSERT_EQ("mdat", movie.substr(before.size() + 4, 4)) << "the telemetry samples come before the movie";
    const size_t moovAt = before.size() + u32(movie, before.size());
    ASSERT_EQ("moov", movie.substr(moovAt + 4, 4));
    ASSERT_EQ(movie.size() - moovAt, u32(movie, moovAt)) << "the movie is the last atom, whole";
    const size_t to = movie.size();
    const std::string header = find(movie, moovAt + 8, to, {"mvhd"});
    // Byte 0 of the header is its version, which decides where the next track ID lies. The new
    // track took 3, so the header must now offer 4.
    EXPECT_EQ(4u, u32(header, header[0] == 1 ? 108 : 96)) << "the next track ID is taken";
    // The offset holds because the movie header is changed in place and keeps its length.
    ASSERT_EQ(kVideo, movie.substr(moovAt + 8 + c.header.size(), kVideo.size())) << "the video track stays";

    const std::string trak = find(movie, moovAt + 8, to, {"trak"}, 1);
    ASSERT_FALSE(trak.empty());
    // After version and flags a version-0 tkhd has the creation time at 4, the modification time
    // at 8 and the track ID at 12.
    const std::string tkhd = find(trak, 0, trak.size(), {"tkhd"});
    EXPECT_EQ(3u, u32(tkhd, 12)) << "track ID";
    EXPECT_EQ(c.created, u32(tkhd, 4)) << "the track is created with the movie";
    EXPECT_EQ(c.modified, u32(tkhd, 8));
    const std::string hdlr = find(trak, 0, trak.size(), {"mdia", "hdlr"});
    EXPECT_EQ("mhlrmeta", hdlr.substr(4, 8));
    // The name starts with its own length: "Zelko MET" has 9 characters.
    EXPECT_EQ(std::string("\x09Zelko MET"), hdlr.substr(24)) << "the handler name, counted";
    const std::string mdhd = find(trak, 0, trak.size(), {"mdia", "mdhd"});
    EXPECT_EQ(c.created, u32(mdhd, 4)) << "the media are created with the movie";
    EXPECT_EQ(c.modified, u32(mdhd, 8));
    // The media run in milliseconds whatever the movie's own scale is, so the durations need no
    // conversion even in the case with scale 600.
    EXPECT_EQ(1000u, u32(mdhd, 12)) << "time scale";
    EXPECT_EQ(c.ms, u32(mdhd, 16)) << "media duration";
    const std::string stbl = find(trak, 0, trak.size(), {"mdia", "minf", "stbl"});
    const std::string stsd = find(stbl, 0, stbl.size(), {"stsd"});
    EXPECT_EQ(1u, u32(stsd, 4));
    // The sample entry has no fields of its own: six reserved bytes and data reference index 1.
    EXPECT_EQ(atom("qvmd", std::string(6, '\0') + std::string("\0\1", 2)), stsd.substr(8));

    const std::string stts = find(stbl, 0, stbl.size(), {"stts"});
    std::vector<uint32_t> durations;
    // The table is run-length coded as pairs of count and duration, from offset 8. Expanding the
    // pairs makes the check independent of how the writer groups equal durations.
    for (uint32_t e = 0; e < u32(stts, 4); ++e) {
      durations.insert(durations.end(), u32(stts, 8 + 8 * e), u32(stts, 12 + 8 * e));
    }
    EXPECT_EQ(c.durations, durations);
    const std::string stsz = find(stbl, 0, stbl.size(), {"stsz"});
    const std::string stco = find(stbl, 0, stbl.size(), {"stco"});
    const std::string stsc = find(stbl, 0, stbl.size(), {"stsc"});
    // One entry: from chunk 1 on, one sample per chunk, description 1. Every sample thus has its
    // own chunk offset, which the loop below relies on.
    EXPECT_EQ(be32(1) + be32(1) + be32(1) + be32(1), stsc.substr(4)) << "one sample a chunk";
    // Both counts are asserted before the loop, which reads one size and one offset per expected
    // sample.
    ASSERT_EQ(c.durations.size(), u32(stsz, 8));
    ASSERT_EQ(c.durations.size(), u32(stco, 4));
    // Runs along the mdat: each sample must begin where the one before it ended, and the last must
    // end where the movie atom begins.
    size_t next = samplesAt;
    for (uint32_t i = 0; i < c.durations.size(); ++i) {
      const uint32_t offset = u32(stco, 8 + 4 * i);
      const uint32_t size = u32(stsz, 12 + 4 * i);
      EXPECT_EQ(next, offset) << "sample " << i << " follows the one before";
      EXPECT_EQ(telemetrySample(i, c.durations[i]), movie.substr(offset, size)) << "sample " << i;
      next = offset + size;
    }
    EXPECT_EQ(moovAt, next) << "the samples fill their mdat";

    // What the media database reads of the movie is as before.
    MovieInfo info;
    // The process ID keeps test processes running at the same time from writing the same file.
    const std::string path = "/tmp/camsim_telemetry_" + std::to_string(getpid()) + ".mp4";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before they are read back.
    std::ofstream(path, std::ios::binary) << movie;
    ASSERT_TRUE(readMovieInfo(path, &info));
    EXPECT_EQ(c.ms, info.durationMs);
    unlink(path.c_str());
  }
}

TEST(Telemetry, MoviesThatCannotTakeATrackAreLeftAlone) {
  const std::string head = kFtyp + kMdat;
  // Some cases have broken sizes, such as a child that claims 400 bytes where 8 are left. Others
  // are well formed but lack a value the track needs: a duration, a time scale or a free track ID.
  const struct {
    const char* name;
    std::string movie;
  } cases[] = {
      {"movie atom not last", head + atom("moov", mvhd(0, 1000, 3000, 3) + kVideo) + atom("free", "")},
      {"no movie atom", head},
      {"no movie header", head + atom("moov", kVideo)},
      {"movie header cut short", head + atom("moov", mvhd(0, 1000, 3000, 3).substr(0, 60) + kVideo)},
      {"no duration", head + atom("moov", mvhd(0, 1000, 0, 3) + kVideo)},
      {"no time scale", head + atom("moov", mvhd(0, 0, 3000, 3) + kVideo)},
      {"no next track ID", head + atom("moov", mvhd(0, 1000, 3000, 0) + kVideo)},
      {"atom past the end", head + be32(4000) + "moov" + mvhd(0, 1000, 3000, 3)},
      {"child past the movie", head + atom("moov", mvhd(0, 1000, 3000, 3) + be32(400) + "trak")},
      {"atom smaller than its header", head + be32(3) + "moov"},
      {"not a movie", "hello"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so that c.movie remains to compare with; a refusal must give a reason and
    // leave every byte as it was.
    std::string movie = c.movie;
    std::string why;
    EXPECT_FALSE(addTelemetryTrack(&movie, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(c.movie, movie);
  }
}

// The device block of a sample, walked by the system's QVMF walker: the
// readings of the accelerometer, scaled.
TEST(Telemetry, SamplesWalkAsQvmf) {
  // There are ten readings a second, and total counts them up to the end of the sample: index 2
  // with 350 ms has 3 of its own after 20 earlier ones, so 23. A sample of 40 ms still holds one
  // reading.
  const struct {
    uint32_t index;
    uint32_t ms;
    uint32_t readings;
    uint32_t total;
  } cases[] = {{0, 1000, 10, 10}, {4, 1000, 10, 50}, {2, 350, 3, 23}, {0, 40, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.ms) + " ms");
    const std::string sample = telemetrySample(c.index, c.ms);
    // QVMF data is laid out in 32-bit words, so a sample must fill whole ones.
    ASSERT_EQ(0u, sample.size() % 4);
    qvmf_walker w{};
    ASSERT_EQ(QVMF_OK, qvmf_walk_open(&w, sample.data(), static_cast<uint32_t>(sample.size())));
    ASSERT_EQ(QVMF_OK, qvmf_walk_seek_key(&w, qvmf_key("DVID"), 1));
    EXPECT_EQ(1u, qvmf_walk_device_id(&w));
    ASSERT_EQ(QVMF_OK, qvmf_walk_seek_key(&w, qvmf_key("TSMP"), 1));
    uint32_t total = 0;
    ASSERT_EQ(QVMF_OK, qvmf_walk_read(&w, &total, sizeof total, 0, 1));
    EXPECT_EQ(c.total, total);
    ASSERT_EQ(QVMF_OK, qvmf_walk_seek_key(&w, qvmf_key("ACCL"), 1));
    ASSERT_EQ(c.readings, qvmf_item_repeat(&w));
    // Each reading has three axes; the size passed below is in bytes, 8 for each double.
    std::vector<double> accel(3 * c.readings);
    ASSERT_EQ(QVMF_OK, qvmf_walk_read_scaled(&w, accel.data(), static_cast<uint32_t>(accel.size() * 8), 0,
                                             c.readings, 'd'));
    for (uint32_t r = 0; r < c.readings; ++r) {
      // The second value of each reading is the one that carries gravity; the first only has to
      // stay within 0.5 of zero.
      EXPECT_DOUBLE_EQ(9.81, accel[3 * r + 1]) << "gravity, reading " << r;
      EXPECT_LE(std::abs(accel[3 * r]), 0.5);
    }
  }
  const std::string block = movieQvmf("QV19.01.00.00");
  qvmf_walker w{};
  ASSERT_EQ(QVMF_OK, qvmf_walk_open(&w, block.data(), static_cast<uint32_t>(block.size())));
  ASSERT_EQ(QVMF_OK, qvmf_walk_seek_key(&w, qvmf_key("FMWR"), 1));
  // The payload is read with its known length, 13 characters, instead of counting on a terminating
  // zero.
  EXPECT_EQ("QV19.01.00.00", std::string(reinterpret_cast<const char*>(qvmf_item_payload(&w)), 13));
}

std::string fileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty string, in which no atom is found afterwards.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The handler types of the tracks of a movie file, in order.
std::vector<std::string> handlers(const std::string& path) {
  const std::string movie = fileBytes(path);
  std::vector<std::string> types;
  size_t body = 0;
  size_t end = 0;
  if (!child(movie, 0, movie.size(), "moov", 0, &body, &end)) {
    return types;
  }
  // The loop needs no track count: beyond the last track find() returns an empty string, and the
  // size check ends it.
  for (int n = 0;; ++n) {
    const std::string hdlr = find(movie, body, end, {"trak", "mdia", "hdlr"}, n);
    if (hdlr.size() < 12) {
      return types;
    }
    // The handler type follows version and flags and the component type, four bytes each.
    types.push_back(hdlr.substr(8, 4));
  }
}

// A movie of 1.5 s as the shutter makes it, with the telemetry track and the
// maker's atoms: the system's movie reader finds one telemetry track with
// the samples written, the QVMF block in the user data, and the track
// extraction re-packs every selection of tracks.
TEST(Telemetry, ShutterMovieReadByTheMovieLibrary) {
  char dir[] = "/tmp/camsim_telemetry_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/ZELK0001.MP4";
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 1.500 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -ac 2 -metadata:s:v handler_name='ZELKO AVC' -f mp4 " +
      path;
  ASSERT_EQ(0, std::system(make.c_str()));
  std::string movie = fileBytes(path);
  std::string why;
  // The first two steps change the bytes in memory, while addMakerAtoms() works on the file, so
  // the result has to be written out between them.
  ASSERT_TRUE(cameraSound(&movie, &why)) << why;
  ASSERT_TRUE(addTelemetryTrack(&movie, &why)) << why;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
  ASSERT_TRUE(addMakerAtoms(path, "QV19.01.00.00", "QC1", &why)) << why;
  EXPECT_EQ((std::vector<std::string>{"vide", "soun", "meta"}), handlers(path));

  {
    // The inner block closes the reader before the extraction opens the same file.
    QuickTimeFileReader reader;
    ASSERT_EQ(0u, reader.Open(path.c_str()));
    std::vector<uint32_t> found;
    ASSERT_EQ(0u, reader.FindTracksByHandlerName(QuickTimeFile::ZelkoMetadataTelemetryComponentName, &found));
    // Metadata tracks are numbered among themselves: this one is the third track of the file and
    // still has index 0.
    ASSERT_EQ((std::vector<uint32_t>{0}), found);
    uint32_t count = 0;
    ASSERT_EQ(0u, reader.GetMetadataSampleCount(0, &count));
    // 1.5 s make one sample of 1000 ms and one of 500, the durations used in the comparison below.
    ASSERT_EQ(2u, count);
    for (uint32_t i = 0; i < count; ++i) {
      LumagridQuickTime64Atom::FileBuffer sample;
      ASSERT_EQ(0u, reader.ReadMetadataSample(0, i, sample));
      EXPECT_EQ(
          telemetrySample(i, i == 0 ? 1000 : 500),
          std::string(reinterpret_cast<const char*>(sample.Cursor()), static_cast<size_t>(sample.remaining)));
    }
    const auto* userData = reader.movie.userData.get();
    ASSERT_NE(nullptr, userData);
    ASSERT_NE(nullptr, userData->qvmfAtom.get());
    const std::string expected = movieQvmf("QV19.01.00.00");
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.end()), userData->qvmfAtom->data);
  }

  // The flags are bits, 1 for video, 2 for sound and 4 for metadata, so 7 selects all three.
  const struct {
    uint32_t flags;
    std::vector<std::string> tracks;  // video comes with its timecode when it has one
  } selections[] = {{1, {"vide"}}, {2, {"soun"}}, {4, {"meta"}}, {7, {"vide", "soun", "meta"}}};
  for (const auto& s : selections) {
    SCOPED_TRACE(s.flags);
    const std::string out = std::string(dir) + "/tracks.mp4";
    ASSERT_EQ(0u, QuickTime64FileUtilities::ExtractTracks(path, out, s.flags, nullptr));
    EXPECT_EQ(s.tracks, handlers(out));
  }
  std::system((std::string("rm -rf ") + dir).c_str());
}

// ffmpeg's AAC (a version-0 description, a shorter last packet) in the
// camera's form, as the system's movie library reads it: one packet
// duration, the bytes per frame of a version-1 description, every packet
// where it was.
TEST(CameraSound, VersionOneDescriptionOfWholePackets) {
  char dir[] = "/tmp/camsim_sound_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/ZELK0001.MP4";
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 1.500 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -ac 2 -f mp4 " +
      path;
  ASSERT_EQ(0, std::system(make.c_str()));
  const std::string original = fileBytes(path);
  // Offset and size of each packet as ffmpeg wrote them, kept to show later that only their
  // description changed.
  std::vector<std::pair<uint64_t, uint32_t>> packets;
  {
    QuickTimeFileReader reader;
    ASSERT_EQ(0u, reader.Open(path.c_str()));
    uint32_t value = 0;
    // Both calls must fail on ffmpeg's own file: a version-0 description has no bytes per frame,
    // and the shorter last packet leaves no single duration. This shows that the later success is
    // the work of cameraSound().
    EXPECT_NE(0u, reader.GetSoundBytesPerFrame(0, &value));
    EXPECT_NE(0u, reader.GetSoundSampleDuration(0, &value));
    for (uint32_t i = 0;; ++i) {
      uint64_t offset = 0;
      uint32_t size = 0;
      if (reader.movie.GetCompressedSoundSampleLocation(0, i, &offset, &size) != 0)
        break;
      packets.emplace_back(offset, size);
    }
  }
  // 1.5 s at 48000 samples a second are 72000, about 70 packets of 1024. The bound catches a loop
  // that ended early, which would leave little to compare.
  ASSERT_GT(packets.size(), 60u);
  std::string movie = original;
  std::string why;
  ASSERT_TRUE(cameraSound(&movie, &why)) << why;
  // Only the movie atom, the last one, changed.
  const size_t moovAt = original.rfind("moov") - 4;
  EXPECT_EQ(original.substr(0, moovAt), movie.substr(0, moovAt));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
  QuickTimeFileReader reader;
  ASSERT_EQ(0u, reader.Open(path.c_str()));
  uint32_t value = 0;
  ASSERT_EQ(0u, reader.GetSoundBytesPerFrame(0, &value));
  EXPECT_EQ(4u, value);
  ASSERT_EQ(0u, reader.GetSoundSampleDuration(0, &value));
  EXPECT_EQ(1024u, value);
  ASSERT_EQ(0u, reader.GetSoundMediaDuration(0, &value));
  // The last packet now counts as a whole one, so the duration is an exact multiple of 1024 and
  // may run past the 1.5 s of sound.
  EXPECT_EQ(packets.size() * 1024, value);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    uint64_t offset = 0;
    uint32_t size = 0;
    ASSERT_EQ(0u, reader.movie.GetCompressedSoundSampleLocation(0, i, &offset, &size)) << i;
    EXPECT_EQ(packets[i], std::make_pair(offset, size)) << i;
  }
  // The video is untouched and the second pass has nothing left to do.
  uint32_t frames = 0;
  EXPECT_EQ(0u, reader.GetVideoSampleCount(&frames));
  // 1.5 s at 30 frames a second.
  EXPECT_EQ(45u, frames);
  std::string again = movie;
  // Running the step on its own result must succeed and change nothing, so a movie already in the
  // camera's form can pass through it again.
  ASSERT_TRUE(cameraSound(&again, &why)) << why;
  EXPECT_EQ(movie, again);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
}  // namespace camsim
