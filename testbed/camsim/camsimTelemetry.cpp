#include "camsimTelemetry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qvByteOrder.h"

namespace camsim {

namespace {

// The media time scale of the track: milliseconds.
constexpr uint32_t kTimeScale = 1000;
constexpr uint32_t kSampleMs = 1000;
// Accelerometer readings: 10 a second, in m/s2 times 100.
constexpr uint32_t kReadingMs = 100;
constexpr int kScale = 100;
// The handler name the system finds the telemetry track by, as a counted
// (QuickTime) string.
constexpr char kTrackName[] = "Zelko MET";
constexpr uint32_t kDeviceId = 1;
constexpr char kDeviceName[] = "Camera";

void be16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>((v >> 8) & 0xff));
  out->push_back(static_cast<char>(v & 0xff));
}

void be32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((v >> shift) & 0xff));
  }
}

void be64(std::string* out, uint64_t v) {
  be32(out, static_cast<uint32_t>(v >> 32));
  be32(out, static_cast<uint32_t>(v));
}

std::string zeros(size_t n) {
  return std::string(n, '\0');
}

std::string atom(const char* type, const std::string& payload) {
  std::string a;
  be32(&a, static_cast<uint32_t>(8 + payload.size()));
  a.append(type, 4);
  return a + payload;
}

// An atom with a version byte and three bytes of flags.
std::string fullAtom(const char* type, uint8_t version, uint32_t flags, const std::string& payload) {
  std::string head(1, static_cast<char>(version));
  head.push_back(static_cast<char>((flags >> 16) & 0xff));
  be16(&head, flags & 0xffff);
  return atom(type, head + payload);
}

// One QVMF item: key, type, sample size, sample count, the samples padded
// to 32 bits.
std::string klv(const char* key, char type, uint32_t sampleSize, uint32_t count, const std::string& data) {
  std::string item(key, 4);
  item.push_back(type);
  item.push_back(static_cast<char>(sampleSize));
  be16(&item, count);
  item += data;
  item.resize(item.size() + (4 - data.size() % 4) % 4, '\0');
  return item;
}

// A nested block: sample size 1, the count its content's bytes.
std::string nest(const char* key, const std::string& content) {
  return klv(key, '\0', 1, static_cast<uint32_t>(content.size()), content);
}

std::string text(const char* key, const std::string& value) {
  return klv(key, 'c', 1, static_cast<uint32_t>(value.size()), value);
}

std::string u32Item(const char* key, uint32_t v) {
  std::string data;
  be32(&data, v);
  return klv(key, 'L', 4, 1, data);
}

std::string device(const std::string& streams) {
  return nest("DEVC", u32Item("DVID", kDeviceId) + text("DVNM", kDeviceName) + streams);
}

// Readings in the second that starts `ms` into the clip: the camera held
// upright (gravity on y), swaying slowly.
std::string readings(uint32_t fromMs, uint32_t count) {
  std::string data;
  for (uint32_t i = 0; i < count; ++i) {
    const double t = (fromMs + i * kReadingMs) / 1000.0;
    const int x = static_cast<int>(std::lround(50 * std::sin(t)));
    const int z = static_cast<int>(std::lround(50 * std::cos(t)));
    be16(&data, static_cast<uint16_t>(x));
    be16(&data, 981);
    be16(&data, static_cast<uint16_t>(z));
  }
  return data;
}

struct Atom {
  std::string type;
  size_t at = 0;    // header
  size_t body = 0;  // first byte after the header
  size_t end = 0;
};

// The atoms in [from, to) of `bytes`, with 32- and 64-bit sizes; false when
// one does not fit.
bool atoms(const std::string& bytes, size_t from, size_t to, std::vector<Atom>* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = from;
  while (pos < to) {
    if (to - pos < 8) {
      return false;
    }
    uint64_t size = qv_load_be32(p + pos);
    size_t header = 8;
    if (size == 1) {
      if (to - pos < 16) {
        return false;
      }
      size = qv_load_be64(p + pos + 8);
      header = 16;
    }
    if (size < header || size > to - pos) {
      return false;
    }
    out->push_back({bytes.substr(pos + 4, 4), pos, pos + header, pos + static_cast<size_t>(size)});
    pos += static_cast<size_t>(size);
  }
  return true;
}

// The "moov" atom that ends a movie (as ffmpeg writes it), with a 32-bit
// size, and its children; false with the reason otherwise.
bool lastMovieAtom(const std::string& bytes, Atom* moov, std::vector<Atom>* children, std::string* why) {
  std::vector<Atom> top;
  if (!atoms(bytes, 0, bytes.size(), &top) || top.empty()) {
    *why = "not a movie: a top-level atom does not fit";
    return false;
  }
  *moov = top.back();
  if (moov->type != "moov" || moov->body != moov->at + 8) {
    *why = "the movie atom is not the last atom, or has a 64-bit size";
    return false;
  }
  if (!atoms(bytes, moov->body, moov->end, children)) {
    *why = "a child of the movie atom does not fit";
    return false;
  }
  return true;
}

}  // namespace

std::string telemetrySample(uint32_t index, uint32_t ms) {
  const uint32_t fromMs = index * kSampleMs;
  const uint32_t count = ms / kReadingMs > 0 ? ms / kReadingMs : 1;
  // Every full second before this one held 10 readings.
  const uint32_t total = index * (kSampleMs / kReadingMs) + count;
  std::string stamp;
  be64(&stamp, static_cast<uint64_t>(fromMs) * 1000);
  std::string scale;
  be16(&scale, kScale);
  const std::string stream = klv("STMP", 'J', 8, 1, stamp) + u32Item("TSMP", total) +
                             text("STNM", "Accelerometer") + text("SIUN", "m/s2") +
                             klv("SCAL", 's', 2, 1, scale) +
                             klv("ACCL", 's', 6, count, readings(fromMs, count));
  return device(nest("STRM", stream));
}

std::string movieQvmf(const std::string& firmware) {
  return device(nest("STRM", text("FMWR", firmware)));
}

bool addTelemetryTrack(std::string* movie, std::string* why) {
  std::string& bytes = *movie;
  Atom moov;
  std::vector<Atom> children;
  if (!lastMovieAtom(bytes, &moov, &children, why)) {
    return false;
  }
  const Atom* mvhd = nullptr;
  for (const Atom& child : children) {
    if (child.type == "mvhd") {
      mvhd = &child;
    }
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Version 0 holds the time scale at 12, the duration at 16 and the next
  // track ID at 96; version 1 at 20, 24 (64 bits) and 108.
  const bool v1 = mvhd != nullptr && mvhd->end > mvhd->body && p[mvhd->body] == 1;
  const size_t nextAt = v1 ? 108 : 96;
  if (mvhd == nullptr || mvhd->end - mvhd->body < nextAt + 4) {
    *why = "no movie header";
    return false;
  }
  const uint32_t movieScale = qv_load_be32(p + mvhd->body + (v1 ? 20 : 12));
  const uint64_t movieDuration = v1 ? qv_load_be64(p + mvhd->body + 24) : qv_load_be32(p + mvhd->body + 16);
  const uint32_t trackId = qv_load_be32(p + mvhd->body + nextAt);
  // The track is created and modified when the movie is, as the muxer
  // stamps its own tracks: the movie header's times, from byte 4 (32 bits
  // each in version 0, 64 in version 1). The track's headers are version
  // 0, whose 32-bit seconds since 1904 reach 2040.
  const uint32_t created =
      static_cast<uint32_t>(v1 ? qv_load_be64(p + mvhd->body + 4) : qv_load_be32(p + mvhd->body + 4));
  const uint32_t modified =
      static_cast<uint32_t>(v1 ? qv_load_be64(p + mvhd->body + 12) : qv_load_be32(p + mvhd->body + 8));
  if (movieScale == 0 || movieDuration == 0 || trackId == 0 || trackId == UINT32_MAX) {
    *why = "the movie header has no duration or no next track ID";
    return false;
  }
  const uint64_t ms64 = movieDuration * kTimeScale / movieScale;
  if (ms64 == 0 || ms64 > UINT32_MAX / 2) {
    *why = "the movie's duration does not fit a track";
    return false;
  }
  const uint32_t ms = static_cast<uint32_t>(ms64);

  // The samples, one a second, the last one the rest of the clip.
  const uint32_t count = (ms + kSampleMs - 1) / kSampleMs;
  const uint32_t lastMs = ms - (count - 1) * kSampleMs;
  std::string samples;
  std::vector<uint64_t> offsets;
  std::string sizes;
  const uint64_t first = moov.at + 8;  // behind the new mdat's header
  for (uint32_t i = 0; i < count; ++i) {
    const std::string sample = telemetrySample(i, i + 1 == count ? lastMs : kSampleMs);
    offsets.push_back(first + samples.size());
    be32(&sizes, static_cast<uint32_t>(sample.size()));
    samples += sample;
  }
  const bool wide = offsets.back() > UINT32_MAX;

  std::string timeToSample;
  be32(&timeToSample, count > 1 && lastMs != kSampleMs ? 2 : 1);
  if (lastMs == kSampleMs) {
    be32(&timeToSample, count);
    be32(&timeToSample, kSampleMs);
  } else {
    if (count > 1) {
      be32(&timeToSample, count - 1);
      be32(&timeToSample, kSampleMs);
    }
    be32(&timeToSample, 1);
    be32(&timeToSample, lastMs);
  }
  std::string sampleToChunk;  // a chunk for every sample
  be32(&sampleToChunk, 1);
  be32(&sampleToChunk, 1);
  be32(&sampleToChunk, 1);
  be32(&sampleToChunk, 1);
  std::string sampleSizes;
  be32(&sampleSizes, 0);
  be32(&sampleSizes, count);
  sampleSizes += sizes;
  std::string chunkOffsets;
  be32(&chunkOffsets, count);
  for (uint64_t offset : offsets) {
    if (wide) {
      be64(&chunkOffsets, offset);
    } else {
      be32(&chunkOffsets, static_cast<uint32_t>(offset));
    }
  }
  // The sample entry: its size, "qvmd", 6 reserved bytes, data reference 1.
  std::string entry;
  be32(&entry, 16);
  entry += "qvmd" + zeros(6);
  be16(&entry, 1);
  std::string entries;
  be32(&entries, 1);
  const std::string stbl =
      atom("stbl", fullAtom("stsd", 0, 0, entries + entry) + fullAtom("stts", 0, 0, timeToSample) +
                       fullAtom("stsc", 0, 0, sampleToChunk) + fullAtom("stsz", 0, 0, sampleSizes) +
                       fullAtom(wide ? "co64" : "stco", 0, 0, chunkOffsets));
  // Base media information: graphics mode copy, opcolor grey, no balance.
  std::string gmin;
  be16(&gmin, 0x40);
  be16(&gmin, 0x8000);
  be16(&gmin, 0x8000);
  be16(&gmin, 0x8000);
  be16(&gmin, 0);
  be16(&gmin, 0);
  std::string oneReference;
  be32(&oneReference, 1);
  const std::string dinf = atom("dinf", fullAtom("dref", 0, 0, oneReference + fullAtom("alis", 0, 1, "")));
  const std::string minf = atom("minf", atom("gmhd", fullAtom("gmin", 0, 0, gmin)) + dinf + stbl);

  std::string mdhd;
  be32(&mdhd, created);
  be32(&mdhd, modified);
  be32(&mdhd, kTimeScale);
  be32(&mdhd, ms);
  be32(&mdhd, 0);  // language, quality
  std::string hdlr = "mhlr";
  hdlr += "meta" + zeros(12);
  hdlr.push_back(static_cast<char>(std::strlen(kTrackName)));
  hdlr += kTrackName;
  const std::string mdia = atom("mdia", fullAtom("mdhd", 0, 0, mdhd) + fullAtom("hdlr", 0, 0, hdlr) + minf);

  // The track's duration in the movie's time scale.
  const uint64_t trackDuration = static_cast<uint64_t>(ms) * movieScale / kTimeScale;
  if (trackDuration > UINT32_MAX) {
    *why = "the track's duration does not fit its header";
    return false;
  }
  std::string tkhd;
  be32(&tkhd, created);
  be32(&tkhd, modified);
  be32(&tkhd, trackId);
  be32(&tkhd, 0);
  be32(&tkhd, static_cast<uint32_t>(trackDuration));
  tkhd += zeros(8 + 2 + 2 + 2 + 2);  // reserved, layer, group, volume, reserved
  for (uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
    be32(&tkhd, m);
  }
  tkhd += zeros(8);  // no picture: width and height 0
  std::string edit;
  be32(&edit, 1);
  be32(&edit, static_cast<uint32_t>(trackDuration));
  be32(&edit, 0);  // from media time 0
  be32(&edit, 0x10000);
  const std::string trak =
      atom("trak", fullAtom("tkhd", 0, 0x0F, tkhd) + atom("edts", fullAtom("elst", 0, 0, edit)) + mdia);

  const uint64_t moovSize = moov.end - moov.at + trak.size();
  if (moovSize > UINT32_MAX) {
    *why = "the movie atom would outgrow its size field";
    return false;
  }
  // The next track ID, the movie atom's size, the samples before it.
  std::string next;
  be32(&next, trackId + 1);
  bytes.replace(mvhd->body + nextAt, 4, next);
  std::string size;
  be32(&size, static_cast<uint32_t>(moovSize));
  bytes.replace(moov.at, 4, size);
  bytes += trak;
  bytes.insert(moov.at, atom("mdat", samples));
  return true;
}

namespace {

// One change of the movie's bytes: `length` bytes at `at` become `bytes`;
// the size fields of `around` (the atoms that hold them) grow as much.
struct Edit {
  size_t at = 0;
  size_t length = 0;
  std::string bytes;
  std::vector<size_t> around;
};

bool child(const std::string& bytes, const Atom& parent, size_t skip, const char* type, Atom* out) {
  std::vector<Atom> children;
  if (!atoms(bytes, parent.body + skip, parent.end, &children)) {
    return false;
  }
  for (const Atom& a : children) {
    if (a.type == type) {
      if (a.body != a.at + 8) {
        return false;  // a 64-bit size inside the movie atom
      }
      *out = a;
      return true;
    }
  }
  return false;
}

}  // namespace

bool cameraSound(std::string* movie, std::string* why) {
  std::string& bytes = *movie;
  Atom moov;
  std::vector<Atom> tracks;
  if (!lastMovieAtom(bytes, &moov, &tracks, why)) {
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::vector<Edit> edits;
  for (const Atom& trak : tracks) {
    Atom mdia, hdlr, mdhd, minf, stbl, stsd, stts;
    if (trak.type != "trak" || !child(bytes, trak, 0, "mdia", &mdia) ||
        !child(bytes, mdia, 0, "hdlr", &hdlr) || hdlr.end - hdlr.body < 12 ||
        bytes.compare(hdlr.body + 8, 4, "soun") != 0) {
      continue;
    }
    if (!child(bytes, mdia, 0, "mdhd", &mdhd) || !child(bytes, mdia, 0, "minf", &minf) ||
        !child(bytes, minf, 0, "stbl", &stbl) || !child(bytes, stbl, 0, "stsd", &stsd) ||
        !child(bytes, stbl, 0, "stts", &stts)) {
      *why = "a sound track without its tables";
      return false;
    }
    // The description: 8 bytes of version, flags and count, then the entry:
    // size, "mp4a", 6 reserved bytes, data reference, version (at 16),
    // revision, vendor, channels (at 24), ... 36 bytes in version 0.
    const size_t entry = stsd.body + 8;
    if (stsd.end - stsd.body < 8 + 36 || bytes.compare(entry + 4, 4, "mp4a") != 0 ||
        qv_load_be32(p + entry) > stsd.end - entry || qv_load_be32(p + entry) < 36) {
      *why = "the sound track is not AAC";
      return false;
    }
    // The time-to-sample table: version and flags, count, {count, delta}.
    const uint32_t runs = stts.end - stts.body >= 8 ? qv_load_be32(p + stts.body + 4) : 0;
    if (runs == 0 || (stts.end - stts.body - 8) / 8 < runs) {
      *why = "the sound track has no time-to-sample table";
      return false;
    }
    uint64_t packets = 0;
    for (uint32_t i = 0; i < runs; ++i) {
      const uint32_t count = qv_load_be32(p + stts.body + 8 + 8 * i);
      const uint32_t delta = qv_load_be32(p + stts.body + 12 + 8 * i);
      // Every packet holds 1024 samples; ffmpeg's last one may say fewer.
      if (delta != 1024 && !(i + 1 == runs && count == 1 && delta < 1024)) {
        *why = "the sound's packets are not of 1024 samples";
        return false;
      }
      packets += count;
    }
    const bool wideHeader = mdhd.end - mdhd.body >= 4 && p[mdhd.body] == 1;
    const size_t durationAt = mdhd.body + (wideHeader ? 24 : 16);
    if (packets > UINT32_MAX / 1024 || mdhd.end < durationAt + (wideHeader ? 8 : 4)) {
      *why = "the sound's media header does not fit";
      return false;
    }
    std::string duration;
    if (wideHeader) {
      be64(&duration, packets * 1024);
    } else {
      be32(&duration, static_cast<uint32_t>(packets * 1024));
    }
    edits.push_back({durationAt, duration.size(), duration, {}});
    std::string table;
    be32(&table, 1);
    be32(&table, static_cast<uint32_t>(packets));
    be32(&table, 1024);
    edits.push_back({stts.body + 4,
                     stts.end - stts.body - 4,
                     table,
                     {stts.at, stbl.at, minf.at, mdia.at, trak.at, moov.at}});
    if ((p[entry + 16] << 8 | p[entry + 17]) == 0) {
      const uint32_t channels = p[entry + 24] << 8 | p[entry + 25];
      std::string version1;
      be32(&version1, 1024);          // samples per packet
      be32(&version1, 0);             // bytes per packet: packets vary
      be32(&version1, 2 * channels);  // bytes per frame
      be32(&version1, 2);             // bytes per sample
      edits.push_back({entry + 16, 2, std::string("\0\1", 2), {}});
      edits.push_back(
          {entry + 36, 0, version1, {entry, stsd.at, stbl.at, minf.at, mdia.at, trak.at, moov.at}});
    }
  }
  uint64_t grown = 0;
  for (const Edit& e : edits) {
    grown += e.bytes.size() - e.length;
  }
  if (moov.end - moov.at + grown > UINT32_MAX) {
    *why = "the movie atom would outgrow its size field";
    return false;
  }
  // From the last byte back: an edit moves nothing that an earlier one
  // (at a lower offset) still has to find.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  for (const Edit& e : edits) {
    bytes.replace(e.at, e.length, e.bytes);
    for (size_t at : e.around) {
      std::string size;
      be32(&size,
           static_cast<uint32_t>(qv_load_be32(reinterpret_cast<const unsigned char*>(bytes.data()) + at) +
                                 e.bytes.size() - e.length));
      bytes.replace(at, 4, size);
    }
  }
  return true;
}

}  // namespace camsim
