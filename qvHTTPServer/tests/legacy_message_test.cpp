// The legacy command API's pieces: the composed query, the second decoding
// of the parameter, the request message byte for byte, the answer checks
// and the reply header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy_message.h"
#include "qvMailboxes.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kModletPrefixes[] = {"/modlet/", "/qv/qvModlet/"};
const char* const kCameraPrefixes[] = {"/camera/"};

TEST(LegacyQuery, Composed) {
  const std::string longQuery(300, 'q');
  const struct {
    const char* uri;
    const char* query;
    bool camera;
    std::string composed;
  } cases[] = {
      {"/modlet/SH", nullptr, false, "cmd=SH"},
      {"/modlet/SH", "p=%01&t=1", false, "cmd=SH&p=%01&t=1"},
      {"/modlet/", nullptr, false, "cmd="},
      {"/modlet", nullptr, false, ""},
      {"/modlet", "", false, ""},
      {"/modlet", "cmd=PW&p=1", false, "cmd=PW&p=1"},
      {"/qv/qvModlet/SH", "p=%2501", false, "cmd=SH&p=%2501"},
      {"/qv/qvModlet", "cmd=lc", false, "cmd=lc"},
      // Case matters: the camera's prefix is not in its registered path.
      {"/qv/qvCamera/SH", nullptr, true, ""},
      {"/qv/qvCamera/SH", "cmd=OO", true, "cmd=OO"},
      {"/qv/qvCamera/camera/SH", nullptr, true, "cmd=SH"},
      {"/modlet/XY", longQuery.c_str(), false, ("cmd=XY&" + std::string(248, 'q'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + "?" + (c.query != nullptr ? c.query : "(none)"));
    const std::string composed = c.camera ? legacy_compose_query(c.uri, c.query, kCameraPrefixes, 1)
                                          : legacy_compose_query(c.uri, c.query, kModletPrefixes, 2);
    EXPECT_EQ(composed, c.composed);
    EXPECT_LE(composed.size(), 255u);
  }
}

TEST(LegacyParam, SecondDecoding) {
  const struct {
    const char* in;
    Bytes out;
  } cases[] = {
      {"", {}},
      {"abc", {'a', 'b', 'c'}},
      {"%01", {0x01}},
      {"%00", {0x00}},
      {"%ff%FF%7e", {0xff, 0xff, 0x7e}},
      {"a%41b", {'a', 'A', 'b'}},
      // Short escapes at the end stay as they are, nothing past the end is read.
      {"%", {'%'}},
      {"%4", {'%', '4'}},
      {"x%", {'x', '%'}},
      // Characters that are not digits give what the arithmetic gives them.
      {"%zz", {static_cast<uint8_t>(((('z' & ~0x20) - 0x37) * 16 + (('z' & ~0x20) - 0x37)) & 0xff)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buffer[LEGACY_ARG_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", c.in);
    const size_t n = legacy_decode_param(buffer);
    EXPECT_EQ(Bytes(buffer, buffer + n), c.out);
    EXPECT_EQ(buffer[n], '\0');
  }
}

// A NUL of the first decoding cuts the parameter when more of it follows;
// at the end it loses nothing ("p=%00" is the empty parameter). The first
// "p" counts, as the form lookup takes it, and only its first 31 decoded
// bytes, which are all that is sent.
TEST(LegacyParam, CutByADecodedNul) {
  const std::string letters30(30, 'a');
  const struct {
    std::string query;
    bool cut;
  } cases[] = {
      {"p=%00", false},
      {"p=1%00", false},
      {"p=%00%00", false},
      {"cmd=SH&p=%2500%2501", false},  // the byte 0 as the second decoding gives it
      {"p=%0", false},                 // no escape: kept as it is
      {"p=%0001", true},
      {"p=1%00x", true},
      {"p=%00+", true},
      {"cmd=CQ&p=home%00pass1234%00", true},
      {"P=%00x", true},
      {"cmd=SH&xp=%00x&p=1", false},
      {"p=1&p=%00x", false},
      {"t=%00x&cmd=%00x", false},
      {"", false},
      // 31 decoded bytes are sent: a NUL, or what follows it, beyond them
      // cuts nothing of that.
      {"p=" + std::string(40, 'a') + "%00x", false},
      {"p=" + letters30 + "a%00x", false},
      {"p=" + letters30 + "%00x", false},
      {"p=" + letters30.substr(1) + "%00x", true},
      {"p=" + letters30.substr(4) + "%2500%00+", true},  // "%2500" is three bytes here
      {"p=" + letters30.substr(3) + "%2500%00+", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(legacy_param_cut(c.query.c_str()), c.cut);
  }
  EXPECT_FALSE(legacy_param_cut(nullptr));
}

// The log lines show a Wi-Fi command's parameter without its passphrase:
// the characters that give it, after both decodings, become "<password>";
// the SSID and the other values stay. A request that names such a command
// in any spelling brings a passphrase: every other "p" it carries, and the
// one it sends when that goes with another command or does not follow its
// command's layout, is masked whole, in the URI as in the query.
TEST(LegacyLog, PassphrasesMasked) {
  // A network record is 97 bytes; the 31 that the parameter holds at most
  // never follow that layout.
  const std::string ct = "p=%2500" + std::string(36, 'x') + "MyPass123" + "&t=1";
  const char* const modlet[] = {"/modlet/", "/qv/qvModlet/"};
  const char* const camera[] = {"/camera/"};
  const struct {
    const char* uri;
    std::string query;  // "-": none
    const char* command;
    bool camera;
    bool runs;
    std::string uriShown;
    std::string queryShown;
    bool secret;
  } cases[] = {
      {"/qv/qvModlet/CQ", "p=home%2500MyPass123%2500&t=7", "CQ", false, true, "/qv/qvModlet/CQ",
       "p=home%2500<password>&t=7", true},
      {"/modlet", "cmd=CQ&p=home%00MyPass123%00", "CQ", false, true, "/modlet", "cmd=CQ&p=home%00<password>",
       true},
      {"/modlet/CQ", "P=ho+me%2500My%2bPass%2500", "CQ", false, true, "/modlet/CQ", "P=ho+me%2500<password>",
       true},
      {"/modlet/CQXYZ", "p=home%2500MyPass123", "CQXYZ", false, true, "/modlet/CQ<password>",
       "p=home%2500<password>", true},
      {"/modlet/AP", "p=%2504%2501%2509MyPass123%2505home1", "AP", false, true, "/modlet/AP",
       "p=%2504%2501%2509<password>%2505home1", true},
      {"/modlet/AP", "p=%2504%2502", "AP", false, true, "/modlet/AP", "p=%2504%2502",
       true},  // a factory reset
      {"/modlet/CT", ct, "CT", false, false, "/modlet/CT", "p=<password>&t=1", true},
      {"/modlet/CQ", "p=home", "CQ", false, true, "/modlet/CQ", "p=home", true},  // an SSID alone
      {"/modlet/SH", "p=%2501", "SH", false, true, "/modlet/SH", "p=%2501", false},
      {"/modlet/CQ", "t=1", "CQ", false, false, "/modlet/CQ", "t=1", true},
      {"/modlet/CQ", "-", "CQ", false, false, "/modlet/CQ", "", true},
      // The parameter inside the path.
      {"/qv/qvModlet/CQ&p=home%2500MyPass123%2500", "-", "CQ", false, true,
       "/qv/qvModlet/CQ&p=home%2500<password>", "", true},
      {"/modlet/AP&p=%2504%2501%2509MyPass123%2505home1&t=1", "-", "AP", false, true,
       "/modlet/AP&p=%2504%2501%2509<password>%2505home1&t=1", "", true},
      {"/qv/qvModlet/SH&p=%2501", "-", "SH", false, true, "/qv/qvModlet/SH&p=%2501", "", false},
      // The command that names the passphrase is not the one that is sent.
      {"/qv/qvModlet/", "cmd=CQ&p=home%2500MyPass123%2500", "", false, false, "/qv/qvModlet/",
       "cmd=CQ&p=<password>", true},
      {"/qv/qvModlet/SH", "cmd=CQ&p=%2501", "SH", false, true, "/qv/qvModlet/SH", "cmd=CQ&p=<password>",
       true},
      {"/qv/qvCamera/CQ&p=home%2500MyPass123%2500", "-", "", true, false,
       "/qv/qvCamera/<password>&p=<password>", "", true},
      {"/qv/qvCamera/x/AP&y=1&P=secret12", "cmd=SH&p=%2501", "SH", true, true,
       "/qv/qvCamera/<password>&y=1&P=<password>", "cmd=SH&p=<password>", true},
      // Other spellings of the name and the command; a second "p".
      {"/modlet", "CMD=C%51&p=home%2500MyPass123%2500", "CQ", false, true, "/modlet",
       "CMD=C%51&p=home%2500<password>", true},
      {"/modlet/CQ", "p=x&P=home%2500MyPass123&p=", "CQ", false, false, "/modlet/CQ",
       "p=<password>&P=<password>&p=", true},
      // Names percent-encoded: no lookup reads them, the client meant them.
      {"/modlet/CQ", "%70=home%2500MyPass123%2500", "CQ", false, false, "/modlet/CQ", "%70=<password>", true},
      {"/modlet/CQ", "%50=home%2500MyPass123%2500&p=home%2500Second99%2500", "CQ", false, true, "/modlet/CQ",
       "%50=<password>&p=home%2500<password>", true},
      {"/modlet", "%63MD=CQ&p=home%2500MyPass123%2500", "", false, false, "/modlet", "%63MD=CQ&p=<password>",
       true},
      {"/modlet/x&%70=secret12", "-", "", false, false, "/modlet/x&%70=<password>", "", false},
      // Names with blanks or control bytes at either end, or an array's
      // brackets: the one rule of a password's name.
      {"/modlet/CQ", "p%00=home%2500MyPass123&p%20=x&+P[]=y", "CQ", false, false, "/modlet/CQ",
       "p%00=<password>&p%20=<password>&+P[]=<password>", true},
      {"/modlet/CQ&%0ap%09=secret12", "-", "CQ", false, false, "/modlet/CQ&%0ap%09=<password>", "", true},
      {"/modlet/CQ", "px=1&p%00x=2&[p]=3", "CQ", false, false, "/modlet/CQ", "px=1&p%00x=2&[p]=3", true},
      {"/qv/qvModlet/CQ&p=home%2500MyPass123%2500", "p=home%2500Second99", "CQ", false, true,
       "/qv/qvModlet/CQ&p=home%2500<password>", "p=<password>", true},
      // An argument that does not follow its command's layout.
      {"/qv/qvModlet/AP", "p=home%2500secret12%2500", "AP", false, true, "/qv/qvModlet/AP", "p=<password>",
       true},
      {"/qv/qvModlet/CL", "p=home%2500secret12%2500", "CL", false, false, "/qv/qvModlet/CL", "p=<password>",
       true},
      // A request that runs no command is read by no one: whatever it
      // spells, its "p" goes whole, and of its command what is not sent.
      {"/qv/qvModlet/cq", "p=home%2500MyPass123%2500", "cq", false, false, "/qv/qvModlet/cq", "p=<password>",
       false},
      {"/qv/qvModlet/Cq", "p=home%2500MyPass123%2500", "Cq", false, false, "/qv/qvModlet/Cq", "p=<password>",
       false},
      {"/modlet", "cmd=cq&p=home%2500MyPass123", "cq", false, false, "/modlet", "cmd=cq&p=<password>", false},
      {"/qv/qvModlet/cz", "p=home%2500MyPass123%2500", "cz", false, false, "/qv/qvModlet/cz", "p=<password>",
       false},
      {"/qv/qvModlet/%2543Q", "p=home%2500MyPass123%2500", "%43Q", false, false,
       "/qv/qvModlet/%254<password>", "p=<password>", false},
      {"/qv/qvModlet/;CQ", "p=home%2500MyPass123%2500", ";CQ", false, false, "/qv/qvModlet/;C<password>",
       "p=<password>", false},
      {"/modlet/modlet/CQ", "p=home%2500MyPass123%2500", "modlet/", false, false, "/modlet/mo<password>",
       "p=<password>", false},
      {"/qv/qvModlet/CQ;p=home%00MyPass123%00", "-", "CQ;p=ho", false, false, "/qv/qvModlet/CQ<password>", "",
       true},
      {"/qv/qvModlet/CQ?p=home%00MyPass123%00", "-", "CQ?p=ho", false, false, "/qv/qvModlet/CQ<password>", "",
       true},
      {"/qv/qvModlet/CQ/MyPass123", "-", "CQ/MyPa", false, false, "/qv/qvModlet/CQ<password>", "", true},
      {"/qv/qvModlet/CQ/MyPass123", "p=home%2500x", "CQ/MyPa", false, true, "/qv/qvModlet/CQ<password>",
       "p=home%2500<password>", true},
      {"/qv/qvCamera/CQ", "p=home%2500MyPass123%2500", "", true, false, "/qv/qvCamera/<password>",
       "p=<password>", true},
      // The camera's path reads no command: what follows it goes whole.
      {"/qv/qvCamera/CQ/MyPass123", "-", "", true, false, "/qv/qvCamera/<password>", "", true},
      {"/qv/qvCamera/CQ/MyPass123", "cmd=SH&p=%2501", "SH", true, true, "/qv/qvCamera/<password>",
       "cmd=SH&p=<password>", true},
      {"/qv/qvCamera/x", "cmd=SH&p=%2501", "SH", true, true, "/qv/qvCamera/x", "cmd=SH&p=%2501", false},
      {"/qv/qvModlet/SH", "p=home%2500MyPass123%2500", "SH", false, false, "/qv/qvModlet/SH", "p=<password>",
       false},
      {"/modlet", "cmd=SHUTTER&p=%2501&cmd=CQ%3Bpass", "SHUTTER", false, true, "/modlet",
       "cmd=SH<password>&p=<password>&cmd=CQ<password>", true},
      // One that runs a command and names none that takes a passphrase is
      // shown as it came.
      {"/modlet", "cmd=SHUTTER&p=%2501", "SHUTTER", false, true, "/modlet", "cmd=SHUTTER&p=%2501", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.query + (c.runs ? " runs" : " refused"));
    const LegacyShown shown =
        legacy_mask_request(c.uri, c.query == "-" ? nullptr : c.query.c_str(), c.camera ? camera : modlet,
                            c.camera ? 1 : 2, c.command, c.runs);
    EXPECT_EQ(shown.uri, c.uriShown);
    EXPECT_EQ(shown.query, c.queryShown);
    EXPECT_EQ(shown.secret, c.secret);
    EXPECT_EQ(shown.hidden, c.secret || !c.runs);
  }
  EXPECT_EQ(legacy_mask_request(nullptr, nullptr, modlet, 2, "CQ", true).query, "");

  // The parameter and the command as the form lookup gave them.
  const LegacyShown plain{"", "", false, false, false};
  const LegacyShown hidden{"", "", true, true, false};
  const LegacyShown byLayout{"", "", true, true, true};
  const struct {
    const char* command;
    const char* param;
    const LegacyShown& shown;
    std::string paramShown;
    std::string commandShown;
  } params[] = {
      {"CQ", "home%00MyPass123%00", byLayout, "home%00<password>", "CQ"},
      {"AP", "%04%01%09MyPass123%05home1", byLayout, "%04%01%09<password>%05home1", "AP"},
      {"AP", "home%00secretAP1%00", byLayout, "<password>", "AP"},
      {"SH", "%01", plain, "%01", "SH"},
      {"SHUTTER", "%01", plain, "%01", "SHUTTER"},
      {"SH", "home%00MyPass123%00", hidden, "<password>", "SH"},
      {"", "home%00MyPass123%00", hidden, "<password>", ""},
      {"CQ;p=ho", "", hidden, "", "CQ<password>"},
      {"cq", "home%00MyPass123%00", hidden, "<password>", "cq"},
      {"CQ", nullptr, hidden, "", "CQ"},
  };
  for (const auto& c : params) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.param != nullptr ? c.param : "(null)"));
    EXPECT_EQ(legacy_mask_param(c.command, c.param, c.shown), c.paramShown);
    EXPECT_EQ(legacy_mask_command(c.command, c.shown), c.commandShown);
  }
}

// The access policy's line of a refused request: what nothing read is
// masked as a legacy request that runs no command masks it.
TEST(LegacyLog, RefusedPaths) {
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"/qv/qvModlet/CQ&p=home%2500MyPass123%2500", "/qv/qvModlet/CQ&p=<password>"},
      {"/qv/qvModlet/CQ/MyPass123", "/qv/qvModlet/CQ<password>"},
      {"/modlet/CQ;p=home%00MyPass123", "/modlet/CQ<password>"},
      {"/qv/qvCamera/camera/CQ&pw=MyPass123", "/qv/qvCamera/camera/CQ&pw=<password>"},
      {"/qv/qvControl/status&pw=MyPass123", "/qv/qvControl/status&pw=<password>"},
      {"/videos/DCIM/100ZELKO/ZELK0001.MP4", "/videos/DCIM/100ZELKO/ZELK0001.MP4"},
      {"/qv/qvModlet/SH", "/qv/qvModlet/SH"},
      {"/qv/qvCamera/CQ/MyPass123", "/qv/qvCamera/<password>"},
      {"/qv/qvCamera", "/qv/qvCamera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(legacy_mask_refused_path(c.uri), c.shown);
  }
  EXPECT_EQ(legacy_mask_refused_path(nullptr), "");
}

TEST(LegacyRequest, BytesOnTheWire) {
  uint8_t buf[1500];
  const uint8_t param[] = {0x01, 0x00, 0x7f};
  const int n =
      legacy_build_request(buf, sizeof buf, "SH\0\0\0\0\0", param, 3, "/to_kqcgi42", QVMBOXtoCAMERA);
  const Bytes expected = {
      0x00, 0x32, 0x00, 0x02,                    // total 50, category 2
      0x00, 0x00, 0x02, 'A',  'S',  'H',         // TLV_CMD "SH"
      0x00, 0x00, 0x03, 'B',  0x01, 0x00, 0x7f,  // TLV_CMDARG
      0x00, 0x00, 0x0b, 'D',  '/',  't',  'o',  '_', 'k', 'q', 'c', 'g', 'i', '4', '2',  // TLV_SRC
      0x00, 0x00, 0x0a, 'C',  '/',  't',  'o',  '_', 'c', 'a', 'm', 'e', 'r', 'a',       // TLV_DST
      0x00, 0x00, 0x00, 0xee,                                                            // TLV_EE
  };
  ASSERT_EQ(n, static_cast<int>(expected.size()));
  EXPECT_EQ(Bytes(buf, buf + n), expected);

  // No command: two zero bytes; no parameter: an empty element.
  const char none[8] = {0};
  const int m = legacy_build_request(buf, sizeof buf, none, nullptr, 0, "/to_kqcgi1", QVMBOXtoQVNET);
  ASSERT_GT(m, 14);
  EXPECT_EQ(Bytes(buf + 4, buf + 14), (Bytes{0, 0, 2, 'A', 0, 0, 0, 0, 0, 'B'}));
}

Bytes answer(int category, const std::string& cmd, const Bytes& rsp, bool withRsp = true) {
  uint8_t buf[1500];
  legacy_build_request(buf, sizeof buf, cmd.c_str(), nullptr, 0, QVMBOXtoQVNET, "/to_kqcgi1");
  Bytes b(buf, buf + (buf[0] << 8 | buf[1]) - 4);  // without the end marker
  if (withRsp) {
    b.insert(b.end(), {0, static_cast<uint8_t>(rsp.size() >> 8), static_cast<uint8_t>(rsp.size()), 'E'});
    b.insert(b.end(), rsp.begin(), rsp.end());
  }
  b.insert(b.end(), {0, 0, 0, 0xee});
  b[0] = static_cast<uint8_t>(b.size() >> 8);
  b[1] = static_cast<uint8_t>(b.size());
  b[3] = static_cast<uint8_t>(category);
  return b;
}

TEST(LegacyAnswer, ChecksAndValue) {
  const Bytes good = answer(3, "SH", {0, 1, 2, 3, 4});
  EXPECT_TRUE(legacy_reply_answers(good.data(), static_cast<int>(good.size()), "SH"));
  EXPECT_FALSE(legacy_reply_answers(good.data(), static_cast<int>(good.size()), "PW"));
  const Bytes request = answer(2, "SH", {0});
  EXPECT_FALSE(legacy_reply_answers(request.data(), static_cast<int>(request.size()), "SH"));
  // Fewer bytes than the header claims, or no end marker.
  EXPECT_FALSE(legacy_reply_answers(good.data(), static_cast<int>(good.size()) - 1, "SH"));
  Bytes broken = good;
  broken.back() = 0;
  EXPECT_FALSE(legacy_reply_answers(broken.data(), static_cast<int>(broken.size()), "SH"));

  uint8_t value[1500];
  ASSERT_EQ(legacy_response_value(good.data(), value, sizeof value), 5);
  EXPECT_EQ(Bytes(value, value + 5), (Bytes{0, 1, 2, 3, 4}));
  const Bytes none = answer(3, "SH", {}, false);
  EXPECT_EQ(legacy_response_value(none.data(), value, sizeof value), -1);
  const Bytes empty = answer(3, "SH", {});
  EXPECT_EQ(legacy_response_value(empty.data(), value, sizeof value), 0);
}

TEST(LegacyReply, Header) {
  EXPECT_EQ(legacy_reply_header("404 Not Found\r\n", "text/plain", 1),
            "HTTP/1.1 404 Not Found\r\n"
            "Allow: GET \r\n"
            "Accept-Ranges: bytes\r\n"
            "Cache-Control: no-cache\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n"
            "Server: Zelko Web Server v1.1\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 1\r\n\r\n");
}

}  // namespace
