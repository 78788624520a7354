// A video as the shutter records it (ffmpeg's H.264 and AAC, the telemetry
// track and the maker's atoms), re-packed by the track extraction with every
// combination of its tracks and read back by ffprobe, a reader that shares
// nothing with the system's movie library: every sample of the tracks asked
// for is there byte for byte, and each track plays as long as the original's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "camsimCapture.h"
#include "camsimTelemetry.h"
#include "quicktime64/QuickTime64FileUtilities.h"

namespace camsim {
namespace {

std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return text;
  }
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    text.append(chunk, n);
  }
  pclose(pipe);
  return text;
}

// What ffprobe reads of one stream: its duration in seconds, as the movie
// presents it (edit lists applied), and the MD5 of each packet's bytes.
struct Stream {
  double seconds = 0.0;
  std::vector<std::string> packets;
};

// The streams of a movie by kind ("video", "audio", "data").
std::map<std::string, Stream> probe(const std::string& path) {
  const std::string text = output(
      "ffprobe -v error -show_data_hash MD5 -show_entries "
      "stream=index,codec_type,time_base,duration_ts:packet=stream_index,data_hash -of compact=p=0 '" +
      path + "'");
  std::map<int, std::string> kinds;
  std::map<int, std::vector<std::string>> packets;
  std::map<int, double> seconds;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::map<std::string, std::string> fields;
    const std::string line = text.substr(at, end - at);
    for (size_t from = 0; from < line.size();) {
      size_t bar = line.find('|', from);
      if (bar == std::string::npos) {
        bar = line.size();
      }
      const std::string field = line.substr(from, bar - from);
      const size_t eq = field.find('=');
      if (eq != std::string::npos) {
        fields[field.substr(0, eq)] = field.substr(eq + 1);
      }
      from = bar + 1;
    }
    if (fields.count("stream_index") != 0) {
      packets[std::stoi(fields["stream_index"])].push_back(fields["data_hash"]);
    } else if (fields.count("codec_type") != 0) {
      const int index = std::stoi(fields["index"]);
      kinds[index] = fields["codec_type"];
      const std::string base = fields["time_base"];
      const size_t slash = base.find('/');
      if (slash != std::string::npos && fields["duration_ts"] != "N/A") {
        seconds[index] = std::stod(fields["duration_ts"]) * std::stod(base.substr(0, slash)) /
                         std::stod(base.substr(slash + 1));
      }
    }
    at = end + 1;
  }
  std::map<std::string, Stream> streams;
  for (const auto& kind : kinds) {
    Stream& s = streams[kind.second];
    s.seconds = seconds[kind.first];
    s.packets = packets[kind.first];
  }
  return streams;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Repack : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/camsim_repack_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A clip of `seconds` made as the shutter makes its videos: ffmpeg's
  // movie, its sound in the camera's form, then the telemetry track and the
  // maker's user data.
  void record(const std::string& path, const char* seconds) {
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t " +
        std::string(seconds) +
        " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k "
        "-metadata:s:a 'handler_name=ZELKO AAC' -metadata:s:v 'handler_name=ZELKO AVC' -f mp4 '" +
        path + "'";
    ASSERT_EQ(0, std::system(make.c_str()));
    std::string movie = fileBytes(path);
    std::string why;
    ASSERT_TRUE(cameraSound(&movie, &why)) << why;
    ASSERT_TRUE(addTelemetryTrack(&movie, &why)) << why;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
    ASSERT_TRUE(addMakerAtoms(path, "QV19.01.00.00", "QC1", &why)) << why;
  }

  std::string dir_;
};

TEST_F(Repack, EveryCombinationOfTracksKeepsItsSamplesAndDuration) {
  const std::string path = dir_ + "/ZELK0001.MP4";
  // Not whole seconds: the last telemetry sample is the shorter one.
  record(path, "6.908");
  const std::map<std::string, Stream> original = probe(path);
  ASSERT_EQ(3u, original.size());
  ASSERT_EQ(7u, original.at("data").packets.size()) << "one telemetry sample a second, the last of 908 ms";
  ASSERT_NEAR(6.908, original.at("data").seconds, 1e-6);
  ASSERT_GT(original.at("video").packets.size(), 200u);
  ASSERT_GT(original.at("audio").packets.size(), 300u);

  const struct {
    uint32_t flags;
    std::vector<std::string> kinds;
  } selections[] = {
      {1, {"video"}},
      {2, {"audio"}},
      {4, {"data"}},
      {3, {"audio", "video"}},
      {5, {"data", "video"}},
      {6, {"audio", "data"}},
      {7, {"audio", "data", "video"}},
  };
  for (const auto& s : selections) {
    SCOPED_TRACE("tracks " + std::to_string(s.flags));
    const std::string out = dir_ + "/tracks.mp4";
    ASSERT_EQ(0u, QuickTime64FileUtilities::ExtractTracks(path, out, s.flags, nullptr));
    const std::map<std::string, Stream> got = probe(out);
    std::vector<std::string> kinds;
    for (const auto& stream : got) {
      kinds.push_back(stream.first);
    }
    ASSERT_EQ(s.kinds, kinds);
    for (const std::string& kind : s.kinds) {
      SCOPED_TRACE(kind);
      const Stream& before = original.at(kind);
      const Stream& after = got.at(kind);
      if (kind == "audio") {
        // The re-packed sound holds every packet, whole (the camera writes
        // whole packets of 1024 frames), and starts at the first, the priming
        // the original's edit skips: less than a packet of 1024 frames longer
        // at either end. ffprobe
        // gives no hash for the packet an edit skips whole, the original's
        // first, so the bytes are compared from the second on.
        ASSERT_LE(after.packets.size(), before.packets.size());
        ASSERT_GE(after.packets.size() + 1, before.packets.size());
        EXPECT_EQ(std::vector<std::string>(before.packets.begin() + 1,
                                           before.packets.begin() + after.packets.size()),
                  std::vector<std::string>(after.packets.begin() + 1, after.packets.end()));
        EXPECT_NEAR(before.seconds, after.seconds, 2 * 1024.0 / 48000);
        continue;
      }
      EXPECT_EQ(before.packets, after.packets) << "every sample, byte for byte";
      if (kind == "video") {
        EXPECT_NEAR(before.seconds, after.seconds, 1e-6);
      } else {
        // The samples share the track's duration evenly, in whole
        // milliseconds: 7 of 986 for 6 of 1000 and one of 908.
        EXPECT_NEAR(before.seconds, after.seconds, 0.007);
      }
    }
  }
}

}  // namespace
}  // namespace camsim
