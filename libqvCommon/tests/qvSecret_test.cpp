// Passphrase checks and the masking of passphrases in queries and message
// dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvSecret.h"
#include "qvTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Passphrase, ValidAndRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"eight printable", "abcdefgh", true},
      {"sixty-three", std::string(63, 'x'), true},
      {"spaces and symbols", "a b~c!d\"e", true},
      {"sixty-four hex digits", std::string(32, 'a') + std::string(32, '9'), true},
      {"seven", "abcdefg", false},
      {"empty", "", false},
      {"sixty-four, not all hex", std::string(63, 'a') + "g", false},
      {"sixty-five", std::string(65, 'a'), false},
      {"line feed", "password\ngEnableWow=0", false},
      {"carriage return", "password\r", false},
      {"tab", "pass\tword", false},
      {"NUL inside", std::string("pass\0word", 9), false},
      {"delete", "password\x7f", false},
      {"high byte", "passw\xc3\xb6rd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid, qvPassphraseValid(c.text.data(), c.text.size()));
  }
  EXPECT_FALSE(qvPassphraseValid(nullptr, 8));
}

TEST(MaskQuery, PasswordValuesOnly) {
  EXPECT_EQ("ssid=home&pw=<password>", qvMaskQueryPasswords("ssid=home&pw=s3cret"));
  EXPECT_EQ("pw=<password>&ssid=a", qvMaskQueryPasswords("pw=x&ssid=a"));
  EXPECT_EQ("pw=<password>", qvMaskQueryPasswords("pw="));
  EXPECT_EQ("pwd=keep&p=1", qvMaskQueryPasswords("pwd=keep&p=1"));
  EXPECT_EQ("", qvMaskQueryPasswords(nullptr));
  EXPECT_EQ("", qvMaskQueryPasswords(""));
}

TEST(MaskPath, ParametersBehindAnAmpersand) {
  EXPECT_EQ("/qv/qvModlet/CQ&p=<password>", qvMaskPathPasswords("/qv/qvModlet/CQ&p=home%2500MyPass123"));
  EXPECT_EQ("/qv/qvModlet/CQ&t=1&P=<password>&pw=<password>&pwd=x",
            qvMaskPathPasswords("/qv/qvModlet/CQ&t=1&P=secret12&pw=secret34&pwd=x"));
  EXPECT_EQ("/videos/p=1/a.MP4", qvMaskPathPasswords("/videos/p=1/a.MP4"));  // no parameter
  EXPECT_EQ("/x&", qvMaskPathPasswords("/x&"));
  EXPECT_EQ("", qvMaskPathPasswords(nullptr));
}

Bytes element(uint8_t type, const std::string& value) {
  Bytes e(TLV_ELEM_HDR + value.size());
  e[1] = static_cast<uint8_t>(value.size() >> 8);
  e[2] = static_cast<uint8_t>(value.size());
  e[3] = type;
  std::copy(value.begin(), value.end(), e.begin() + TLV_ELEM_HDR);
  return e;
}

Bytes message(uint8_t category, const std::vector<Bytes>& elements) {
  Bytes m = {0, 0, 0, category};
  for (const Bytes& e : elements) {
    m.insert(m.end(), e.begin(), e.end());
  }
  Bytes end = element(TLV_EE, "");
  m.insert(m.end(), end.begin(), end.end());
  m[0] = static_cast<uint8_t>(m.size() >> 8);
  m[1] = static_cast<uint8_t>(m.size());
  return m;
}

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(MaskMessage, PassphrasesOfTheWifiCommands) {
  // "WI": the access point's SSID stays, its passphrase goes.
  Bytes wi =
      message(12, {element(TLV_CMD, "WI"), element(TLV_APSSID, "CAMNET"), element(TLV_APPASS, "s3cret-pw")});
  EXPECT_EQ(9, tlv_mask_passphrases(wi.data(), static_cast<int>(wi.size())));
  EXPECT_NE(std::string::npos, text(wi).find("CAMNET"));
  EXPECT_EQ(std::string::npos, text(wi).find("s3cret"));
  EXPECT_NE(std::string::npos, text(wi).find("*********"));

  // "CQ": the SSID up to its NUL stays, the passphrase behind it goes.
  Bytes cq = message(12, {element(TLV_CMD, "CQ"), element(TLV_CMDARG, std::string("home\0pass1234", 13))});
  EXPECT_EQ(8, tlv_mask_passphrases(cq.data(), static_cast<int>(cq.size())));
  EXPECT_NE(std::string::npos, text(cq).find(std::string("home\0********", 13)));

  // "ND": the saved-network document goes whole.
  Bytes nd = message(12, {element(TLV_CMD, "ND"), element(TLV_APSSID, "{\"List\":[]}")});
  EXPECT_EQ(11, tlv_mask_passphrases(nd.data(), static_cast<int>(nd.size())));

  // Other commands keep their elements; a cut message is walked only as far
  // as it goes.
  Bytes sn = message(12, {element(TLV_CMD, "SN"), element(TLV_APSSID, "CAMNET")});
  Bytes before = sn;
  EXPECT_EQ(0, tlv_mask_passphrases(sn.data(), static_cast<int>(sn.size())));
  EXPECT_EQ(before, sn);
  EXPECT_EQ(0, tlv_mask_passphrases(wi.data(), 3));
  EXPECT_EQ(0, tlv_mask_passphrases(nullptr, 10));

  // "CD" names a network by the same record as "CT": its passphrase field
  // goes too.
  std::string record(97, '\0');
  record.replace(37, 8, "pass1234");
  Bytes cd = message(2, {element(TLV_CMD, "CD"), element(TLV_CMDARG, record)});
  EXPECT_EQ(33, tlv_mask_passphrases(cd.data(), static_cast<int>(cd.size())));
  EXPECT_EQ(std::string::npos, text(cd).find("pass1234"));
}

TEST(ArgumentPassphrase, WhereEachCommandCarriesIt) {
  std::string record(97, '\0');
  record.replace(37, 8, "pass1234");
  const struct {
    const char* cmd;
    std::string arg;
    bool found;
    int from;
    int to;
  } cases[] = {
      {"AP", std::string("\x04\x01\x08pass1234\x05home1", 17), true, 3, 11},
      {"AP", std::string("\x04\x02", 2), false, 0, 0},  // a factory reset carries none
      {"AP", std::string("\x04", 1), false, 0, 0},      // nor does a mode alone
      {"AP", std::string("\x04\x01\x00\x05home1", 9), false, 0, 0},
      // Arguments that do not follow the layout: masked whole.
      {"AP", std::string("\x04\x01\x08pa", 5), true, 0, 5},  // cut short
      {"AP", std::string("\x04\x01\x08pass1234\x05home1!", 18), true, 0, 18},
      {"AP", std::string("\x04\x01\x20pass1234\x05home1", 17), true, 0, 17},
      {"AP", std::string("home\0secret\0", 12), true, 0, 12},
      {"AP", std::string("\x04\x03xyz", 5), true, 0, 5},
      {"CT", record, true, 37, 70},
      {"CL", record, true, 37, 70},
      {"CD", record, true, 37, 70},
      {"CZ", record, true, 37, 70},
      {"CD", std::string("\x01", 1), false, 0, 0},  // delete every network
      {"CT", std::string(20, 'x'), true, 0, 20},
      {"CL", std::string("home\0secret\0", 12), true, 0, 12},
      {"CD", record + "x", true, 0, 98},
      {"CQ", std::string("home\0pass1234\0", 14), true, 5, 14},
      {"CQ", std::string("home\0", 5), false, 0, 0},
      {"CQ", "home", false, 0, 0},
      {"CQ", std::string(32, 's'), false, 0, 0},
      {"CQ", std::string(33, 's'), true, 0, 33},  // no SSID: masked whole
      {"CQ", std::string(40, 's') + std::string("\0pass1234\0", 10), true, 0, 50},
      {"SH", std::string("\x01", 1), false, 0, 0},
      {"", std::string("home\0pass1234\0", 14), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " of " + std::to_string(c.arg.size()) + " bytes");
    int from = -1;
    int to = -1;
    EXPECT_EQ(c.found, qvArgumentPassphrase(c.cmd, reinterpret_cast<const uint8_t*>(c.arg.data()),
                                            static_cast<int>(c.arg.size()), &from, &to));
    EXPECT_EQ(c.from, from);
    EXPECT_EQ(c.to, to);
  }
}

TEST(ArgumentPassphrase, CommandsThatCarryOne) {
  for (const char* cmd : {"AP", "CL", "CT", "CD", "CZ", "CQ", "CQx"}) {
    SCOPED_TRACE(cmd);
    EXPECT_TRUE(qvCommandCarriesPassphrase(cmd));
  }
  for (const char* cmd : {"", "C", "cq", "ap", "SH", "PN", "ND", "QC"}) {
    SCOPED_TRACE(cmd);
    EXPECT_FALSE(qvCommandCarriesPassphrase(cmd));
  }
  EXPECT_FALSE(qvCommandCarriesPassphrase(nullptr));
}

// A message whose argument no layout reads has it masked whole, with the
// passphrases of its other elements.
TEST(MaskMessage, UnreadArgumentWhole) {
  const std::string arg("home\0MyPass123\0", 15);
  Bytes unknown = message(2, {element(TLV_CMD, std::string(2, '\0')), element(TLV_CMDARG, arg),
                              element(TLV_APPASS, "s3cret-pw"), element(TLV_SRC, "/to_kqcgi7")});
  Bytes copy = unknown;
  // A command of no name: its argument is nothing to the layouts.
  EXPECT_EQ(9, tlv_mask_passphrases(copy.data(), static_cast<int>(copy.size())));
  EXPECT_NE(std::string::npos, text(copy).find("MyPass123"));
  EXPECT_EQ(15 + 9, tlv_mask_unread(unknown.data(), static_cast<int>(unknown.size())));
  EXPECT_EQ(std::string::npos, text(unknown).find("MyPass"));
  EXPECT_EQ(std::string::npos, text(unknown).find("home"));
  EXPECT_EQ(std::string::npos, text(unknown).find("s3cret"));
  EXPECT_NE(std::string::npos, text(unknown).find("/to_kqcgi7"));
  EXPECT_EQ(0, tlv_mask_unread(nullptr, 10));
}

}  // namespace
