// Passphrase checks and the masking of passphrases in queries and message
// dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvSecret.h"
#include "qvSecretInternal.h"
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

// The handlers read "pw" alone, but a phone that spelled the name otherwise
// meant a password: every spelling of it is masked, in the control road's
// query, in a request path with its query and in a legacy path.
TEST(MaskQuery, PasswordInEverySpelling) {
  const struct {
    const char* query;
    const char* shown;
  } cases[] = {
      {"auth_type=3&ssid=homeS&Pw=Zq1", "auth_type=3&ssid=homeS&Pw=<password>"},
      {"PW=Zq1&ssid=homeS", "PW=<password>&ssid=homeS"},
      {"pW=Zq1", "pW=<password>"},
      {"ssid=a&p%77=Zq1", "ssid=a&p%77=<password>"},
      {"ssid=a&%70%57=Zq1", "ssid=a&%70%57=<password>"},
      {"ssid=a&%50w=Zq1&pw=Zq2", "ssid=a&%50w=<password>&pw=<password>"},
      {"ssid=a&p%2577=Zq1", "ssid=a&p%2577=<password>"},  // encoded twice
      {"ssid=a&pw=Zq1&pw=Zq2", "ssid=a&pw=<password>&pw=<password>"},
      {"ssid=Pw%3DZq1&t=1", "ssid=Pw%3DZq1&t=1"},  // a value is no name
      {"pwd=x&ppw=y&p%77d=z&t=1", "pwd=x&ppw=y&p%77d=z&t=1"},
      {"p%7=x&p%=y&%", "p%7=x&p%=y&%"},
      // NULs and blanks that end the decoded name count for nothing.
      {"auth_type=3&ssid=homeS&pw%00=Zq1", "auth_type=3&ssid=homeS&pw%00=<password>"},
      {"auth_type=3&ssid=homeS&pw%20=Zq1", "auth_type=3&ssid=homeS&pw%20=<password>"},
      {"auth_type=3&ssid=homeS&pw+=Zq1", "auth_type=3&ssid=homeS&pw+=<password>"},
      {"PW%20%00%09%20=Zq1&t=1", "PW%20%00%09%20=<password>&t=1"},
      {"p%2577%2500=Zq1", "p%2577%2500=<password>"},
      {"pw%00x=y&p%20w=v&pw%5Bx=u", "pw%00x=y&p%20w=v&pw%5Bx=u"},              // inside: another name
      {"auth_type=3&ssid=homeS%26pw=Zq1", "auth_type=3&ssid=homeS%26pw=Zq1"},  // the SSID's own text
      // White space and control bytes at either end, and an array's
      // brackets behind the name, count for nothing either.
      {"ssid=a&pw%0a=Zq1&t=1", "ssid=a&pw%0a=<password>&t=1"},
      {"ssid=a&pw%0d=Zq1&t=1", "ssid=a&pw%0d=<password>&t=1"},
      {"ssid=a&pw%0b=Zq1&t=1", "ssid=a&pw%0b=<password>&t=1"},
      {"ssid=a&pw%0c=Zq1&t=1", "ssid=a&pw%0c=<password>&t=1"},
      {"ssid=a&pw%1b%7f=Zq1", "ssid=a&pw%1b%7f=<password>"},
      {"ssid=a&%20pw=Zq1&t=1", "ssid=a&%20pw=<password>&t=1"},
      {"ssid=a&+pw=Zq1&t=1", "ssid=a&+pw=<password>&t=1"},
      {"ssid=a&%0d%0aPW%09=Zq1", "ssid=a&%0d%0aPW%09=<password>"},
      {"ssid=a&pw[]=Zq1&t=1", "ssid=a&pw[]=<password>&t=1"},
      {"ssid=a&pw[0]=Zq1&t=1", "ssid=a&pw[0]=<password>&t=1"},
      {"ssid=a&p%77%5B%5D=Zq1&pw[a][b]=Zq2", "ssid=a&p%77%5B%5D=<password>&pw[a][b]=<password>"},
      {"ssid=a&pw+[0]+=Zq1", "ssid=a&pw+[0]+=<password>"},
      {"ssid=a&[pw]=x&pw]=y&[]=z", "ssid=a&[pw]=x&pw]=y&[]=z"},
      {"auth_type=3&ssid=homeS%26pw%20=Zq1", "auth_type=3&ssid=homeS%26pw%20=Zq1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.shown, qvMaskQueryPasswords(c.query));
    EXPECT_EQ(std::string("/qv/qvControl/command/x?") + c.shown,
              qvMaskRequestPasswords((std::string("/qv/qvControl/command/x?") + c.query).c_str()));
    EXPECT_EQ(std::string("/qv/x&") + c.shown,
              qvMaskPathPasswords((std::string("/qv/x&") + c.query).c_str()));
  }
  EXPECT_EQ("/qv/qvControl/command/x?pw=<password>&Pw=<password>",
            qvMaskRequestPasswords("/qv/qvControl/command/x?pw=Zq1&Pw=Zq2"));
  EXPECT_EQ("/qv/qvControl/command/x&PW=<password>?a=1",
            qvMaskRequestPasswords("/qv/qvControl/command/x&PW=Zq1?a=1"));
  EXPECT_EQ("/qv/qvControl/command/x", qvMaskRequestPasswords("/qv/qvControl/command/x"));
  EXPECT_EQ("", qvMaskRequestPasswords(nullptr));
}

// The one rule of a password's name, for either road's name.
TEST(PasswordName, TheNameAParserFilesItUnder) {
  const struct {
    std::string name;
    const char* password;
    bool is;
  } cases[] = {
      {"pw", "pw", true},          {"P%57", "pw", true},
      {"%09pw%0a%0d", "pw", true}, {"pw%5B0%5D", "pw", true},
      {"pw[]", "p", false},        {"p%00", "p", true},
      {"p%20", "p", true},         {"+p[]", "p", true},
      {"%25%37%30", "p", true},  // "%70" encoded twice
      {"p", "pw", false},          {"p w", "pw", false},
      {"pw_", "pw", false},        {std::string("pw\0x", 4), "pw", false},
      {"", "pw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " as " + c.password);
    EXPECT_EQ(c.is, qvPasswordName(c.name.data(), c.name.size(), c.password));
  }
  EXPECT_FALSE(qvPasswordName(nullptr, 0, "pw"));
}

// A request path as the server hands it on, decoded: before its query, a
// password may follow a ";" or a "/" of the path, or a "?" that was sent
// encoded; its value runs to the next parameter. In the query, ";" and "/"
// are the values' own.
TEST(MaskRequest, PasswordInThePath) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"command/wireless/ssid/select;pw=Zq1", "command/wireless/ssid/select;pw=<password>"},
      {"command/wireless/ssid/select/pw=Zq1", "command/wireless/ssid/select/pw=<password>"},
      {"command/wireless/ssid/select;Pw=Zq1/2;3", "command/wireless/ssid/select;Pw=<password>"},
      {"command/wireless/ssid/select;p%77%00=Zq1&t=1", "command/wireless/ssid/select;p%77%00=<password>&t=1"},
      {"command/a=1;pw=Zq1", "command/a=1;pw=<password>"},
      {"command/wireless/ssid/select?auth_type=3&ssid=homeS&pw=Zq1",
       "command/wireless/ssid/select?auth_type=3&ssid=homeS&pw=<password>"},
      {"x?ssid=a;pw=b&t=a/pw=c", "x?ssid=a;pw=b&t=a/pw=c"},
      {"command/wireless/ssid/select;ssid=homeS", "command/wireless/ssid/select;ssid=homeS"},
      {"setting/2/1", "setting/2/1"},
      {"command/pwd=1/ppw=2;p=3", "command/pwd=1/ppw=2;p=3"},
      // A segment that names the password, its value in the segments behind.
      {"setting/2/pw/Zq1", "setting/2/pw/<password>"},
      {"/2/PW/Zq1/x?t=1", "/2/PW/<password>?t=1"},
      {"setting/2/pw%20/Zq1", "setting/2/pw%20/<password>"},
      {"setting/pw[]/Zq1", "setting/pw[]/<password>"},
      {"setting/2/pw", "setting/2/pw"},
      {"setting/2/pwd/1", "setting/2/pwd/1"},
      {"x?t=pw/Zq1&pw/y=1", "x?t=pw/Zq1&pw/y=1"},
      {"/videos/DCIM/100QVPRO/QV010001.MP4", "/videos/DCIM/100QVPRO/QV010001.MP4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.shown, qvMaskRequestPasswords(c.path));
  }
  // The query of a control request is no path: its "/" and ";" belong to
  // the values.
  EXPECT_EQ("ssid=a/pw=b;pw=c", qvMaskQueryPasswords("ssid=a/pw=b;pw=c"));
}

// The name decoder as it was: one level of escapes per pass over the whole
// name, until a pass changes nothing.
std::string decodedByPasses(const std::string& name) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string text = name;
  for (bool changed = true; changed;) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
        decoded += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
        i += 2;
      } else {
        decoded += text[i];
      }
    }
    changed = decoded != text;
    text = decoded;
  }
  return text;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// The one-pass decoder gives what decoding level by level gave: named
// spellings, then every name of up to six characters made of what escapes
// are made of.
TEST(NameDecoded, AsDecodingLevelByLevel) {
  const std::string named[] = {
      "",
      "pw",
      "p%77",
      "%70%77",
      "%2570",
      "%25%37%30",
      "%%370",
      "%2%41",
      "%%2541",
      "%252570w",
      "%2525%37%30%2577",
      "P%57",
      "p%2B",
      "%7a%7A%5a",
      "%zz",
      "%",
      "%2",
      "%%",
      "%%%",
      "pw+",
      "p+w",
      "+%2B+",
      "pw%00",
      "pw%20",
      "%00%2500",
      "%FF%ff%fF",
      "%e2%82%ac",
      std::string("p\0w%00", 6),
      "%" + std::string(40, '2') + "5",
      "%" + repeated("25", 200) + "70w",
      repeated("%25", 100) + "70w",
  };
  for (const std::string& name : named) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decodedByPasses(name), qvNameDecoded(name.data(), name.size()));
  }
  const char alphabet[] = {'%', '2', '5', '7', '0', 'F', 'z', '+'};
  constexpr int kLetters = sizeof alphabet;
  int checked = 0;
  for (int length = 1; length <= 6; ++length) {
    int count = 1;
    for (int i = 0; i < length; ++i) {
      count *= kLetters;
    }
    for (int code = 0; code < count; ++code) {
      std::string name;
      for (int i = 0, rest = code; i < length; ++i, rest /= kLetters) {
        name += alphabet[rest % kLetters];
      }
      const std::string decoded = qvNameDecoded(name.data(), name.size());
      if (decoded != decodedByPasses(name)) {
        ADD_FAILURE() << "\"" << name << "\" decodes to \"" << decoded << "\"";
        return;
      }
      ++checked;
    }
  }
  EXPECT_EQ(299592, checked);
}

TEST(MaskPath, ParametersBehindAnAmpersand) {
  EXPECT_EQ("/qv/qvModlet/CQ&p=<password>", qvMaskPathPasswords("/qv/qvModlet/CQ&p=home%2500MyPass123"));
  EXPECT_EQ("/qv/qvModlet/CQ&t=1&P=<password>&pw=<password>&pwd=x",
            qvMaskPathPasswords("/qv/qvModlet/CQ&t=1&P=secret12&pw=secret34&pwd=x"));
  EXPECT_EQ("/qv/qvModlet/CQ&%70=<password>&pW=<password>",
            qvMaskPathPasswords("/qv/qvModlet/CQ&%70=a&pW=b"));
  // The legacy "p" by the same rule as "pw".
  EXPECT_EQ("/qv/qvModlet/CQ&p%00=<password>&p%20=<password>&+P[]=<password>&px=1",
            qvMaskPathPasswords("/qv/qvModlet/CQ&p%00=a&p%20=b&+P[]=c&px=1"));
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

// "GC" carries a control request path: the values of its password
// parameters, in any spelling, go; the rest of the request stays, as does
// the program's output in the answer.
TEST(MaskMessage, PasswordsOfAControlRequest) {
  const std::string request =
      "/qv/qvControl/command/wireless/ssid/select?pw=Zq1&ssid=home&Pw=Zq22&p%77=Zq333";
  Bytes gc =
      message(16, {element(TLV_CMD, "GC"), element(TLV_CMDARG, request + std::string("\0&PW=Zq4444", 11)),
                   element(TLV_RSPARG, std::string("\0{\"pw=x\"}", 10))});
  EXPECT_EQ(3 + 4 + 5 + 6, tlv_mask_passphrases(gc.data(), static_cast<int>(gc.size())));
  const std::string shown = text(gc);
  EXPECT_NE(std::string::npos,
            shown.find("/qv/qvControl/command/wireless/ssid/select?pw=***&ssid=home&Pw=****&p%77=*****"));
  EXPECT_NE(std::string::npos, shown.find(std::string("\0&PW=******", 11)));
  EXPECT_NE(std::string::npos, shown.find("{\"pw=x\"}"));
  EXPECT_EQ(std::string::npos, shown.find("Zq"));

  // A password in the path itself, as qvMaskRequestPasswords finds it.
  Bytes inPath =
      message(16, {element(TLV_CMD, "GC"),
                   element(TLV_CMDARG, "/qv/qvControl/command/wireless/ssid/select;pw=Zq1?ssid=a")});
  EXPECT_EQ(3, tlv_mask_passphrases(inPath.data(), static_cast<int>(inPath.size())));
  EXPECT_NE(std::string::npos, text(inPath).find("/select;pw=***?ssid=a"));

  // Another command's argument is no request path.
  Bytes other = message(16, {element(TLV_CMD, "OD"), element(TLV_CMDARG, "pw=Zq1")});
  EXPECT_EQ(0, tlv_mask_passphrases(other.data(), static_cast<int>(other.size())));
}

// The pairing passkeys in answers: "BP" carries both, the fixed one (1234)
// and the Wi-Fi one (5678), behind its status byte; "PD" the fixed one
// (big-endian) behind its status byte; "KX" the fixed one as its key
// between {status, length} and the pairing bit. They go; the status, the
// argument and the rest of the message stay as they came.
TEST(MaskMessage, PairingPasskeysOfTheAnswers) {
  const std::string keys("\0\xd2\x04\0\0\x2e\x16\0\0", 9);
  const std::string pin("\0\0\0\x04\xd2", 5);
  const std::string key("\0\x04\0\0\x04\xd2\x01", 7);
  const std::string kxArg("\x04\x01\x03Ann", 6);
  const struct {
    const char* name;
    std::string code;
    std::string arg;
    std::string rsp;
    int masked;
    std::string shown;
  } cases[] = {
      {"BP with the passkeys", "BP", "", keys, 8, std::string("\0********", 9)},
      {"a BP NAK, its status alone", "BP", "", std::string(1, '\1'), 0, std::string(1, '\1')},
      {"PD with the PIN", "PD", std::string("\x01\x01", 2), pin, 4, std::string("\0****", 5)},
      {"a PD NAK, its status alone", "PD", std::string("\x01\x01", 2), std::string(1, '\1'), 0,
       std::string(1, '\1')},
      {"PD accepting a remote", "PD", std::string("\0\x02", 2), std::string(1, '\0'), 0,
       std::string(1, '\0')},
      {"KX with the key", "KX", kxArg, key, 4, std::string("\0\x04****\x01", 7)},
      {"a KX answer cut inside its key", "KX", kxArg, std::string("\0\x04\0\0", 4), 2,
       std::string("\0\x04**", 4)},
      {"another command's answer", "BU", "", keys, 0, keys},
      {"another command's answer of a PIN's length", "PZ", std::string("\x01\x01", 2), pin, 0, pin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = [&c](const std::string& rsp) {
      return message(15, {element(TLV_CMD, c.code), element(TLV_CMDARG, c.arg), element(TLV_SRC, "/to_qvnet"),
                          element(TLV_DST, "/to_ble"), element(TLV_RSPARG, rsp)});
    };
    Bytes m = answer(c.rsp);
    EXPECT_EQ(c.masked, tlv_mask_passphrases(m.data(), static_cast<int>(m.size())));
    EXPECT_EQ(answer(c.shown), m);
  }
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

// Protocol-buffer fields as the phone packs them: a key (number << 3 | wire
// type), then a varint or a length and bytes.
std::string pbBytes(int number, const std::string& value) {
  return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(value.size()) + value;
}
std::string pbNumber(int number, int value) {
  return std::string(1, static_cast<char>(number << 3)) + static_cast<char>(value);
}

// A CONNECT_NEW request {ssid "HomeNet", password "hunter22"}.
const std::string kConnectNew = pbBytes(1, "HomeNet") + pbBytes(2, "hunter22");

// What of a phone's request may carry a password: a request that is its
// command's own keeps everything but a CONNECT_NEW's password; the same
// bytes under another command, or anything no request type explains, go
// whole.
TEST(MaskPbRequest, ByTheCommandsRequestType) {
  const std::string masked = pbBytes(1, "HomeNet") + pbBytes(2, "********");
  const std::string entry = pbNumber(1, 2) + pbNumber(2, 1) + pbNumber(3, 20);
  const std::string sequence =
      pbBytes(1, entry) + pbBytes(1, pbNumber(1, 2) + pbNumber(2, 0) + pbNumber(3, 0));
  const struct {
    const char* name;
    int feature;
    int command;
    std::string request;
    std::string shown;  // empty: masked whole
  } cases[] = {
      {"CONNECT_NEW", 2, 5, kConnectNew, masked},
      {"CONNECT_NEW answered", 2, 0x85, kConnectNew, masked},
      {"CONNECT_NEW with its options", 2, 5,
       kConnectNew + pbBytes(3, std::string("\x0a\x00\x00\x02", 4)) + pbNumber(8, 1),
       masked + pbBytes(3, std::string("\x0a\x00\x00\x02", 4)) + pbNumber(8, 1)},
      {"CONNECT_NEW cut short", 2, 5, kConnectNew.substr(0, kConnectNew.size() - 1), ""},
      {"CONNECT_NEW's password as a number", 2, 5, pbBytes(1, "HomeNet") + pbNumber(2, 7), ""},
      {"CONNECT_NEW as CONNECT", 2, 4, kConnectNew, ""},
      {"CONNECT_NEW as START_SCAN", 2, 2, kConnectNew, ""},
      {"CONNECT_NEW as DELETE_SINGLE", 2, 6, kConnectNew, ""},
      {"CONNECT_NEW as an unknown command", 2, 13, kConnectNew, ""},
      {"CONNECT_NEW as a notification", 2, 12, kConnectNew, ""},
      {"CONNECT_NEW as the scan notification", 2, 11, kConnectNew, ""},
      {"CONNECT_NEW as an answer to a notification", 2, 0x8c, kConnectNew, ""},
      {"the provisioning status", 2, 12, "\x04", "\x04"},
      {"the scan notification's NS", 2, 11, std::string("NS\0", 3), std::string("NS\0", 3)},
      {"an answer to the scan notification", 2, 0x8b, "\x08\x01", "\x08\x01"},
      {"a status of two bytes", 2, 12, std::string("\x04\x00", 2), ""},
      {"four bytes under the scan notification", 2, 11, std::string("NS\0\0", 4), ""},
      {"CONNECT_NEW under feature 3", 3, 2, kConnectNew, ""},
      {"CONNECT_NEW as a pairing finish", 3, 1, kConnectNew, ""},
      {"CONNECT_NEW under an unknown feature", 7, 5, kConnectNew, ""},
      {"CONNECT", 2, 4, pbBytes(1, "HomeNet"), pbBytes(1, "HomeNet")},
      {"GET_AP_ENTRIES", 2, 3, entry, entry},
      {"TAKE_OWNERSHIP", 2, 8, pbNumber(1, 2), pbNumber(1, 2)},
      {"a long varint", 2, 9, "\x08\xff\xff\xff\xff\x0f", "\x08\xff\xff\xff\xff\x0f"},
      {"a varint of eleven bytes", 2, 9, "\x08" + std::string(10, '\xff') + "\x01", ""},
      {"the suspend sequence", 3, 2, sequence, sequence},
      {"a sequence entry with a text", 3, 4, pbBytes(1, entry + pbBytes(4, "hunter22")), ""},
      {"a pairing finish", 3, 1, pbNumber(1, 1) + pbBytes(2, "Pixel"), pbNumber(1, 1) + pbBytes(2, "Pixel")},
      // The BLE command daemon's requests: the auth code alone is a secret.
      {"the auth code", 0xF3, 0x7E, pbBytes(1, "Zq7Au9xW"), pbBytes(1, "********")},
      {"the auth code as a number", 0xF3, 0x7E, pbNumber(1, 7), ""},
      {"the auth code with the response bit", 0xF3, 0xFE, pbBytes(1, "Zq7Au9xW"), ""},
      {"the auth code as the client info", 0xF1, 0x7E, pbBytes(1, "Zq7Au9xW"), ""},
      {"the auth code as an unknown setting", 0xF3, 0x72, pbBytes(1, "Zq7Au9xW"), ""},
      {"the association state", 0xF3, 0x7F, pbBytes(1, "user-1") + pbNumber(2, 1),
       pbBytes(1, "user-1") + pbNumber(2, 1)},
      {"upload status registrations", 0xF5, 0x7E, pbNumber(1, 1) + pbNumber(1, 2) + pbNumber(2, 3),
       pbNumber(1, 1) + pbNumber(1, 2) + pbNumber(2, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes request(c.request.begin(), c.request.end());
    const int n = qvMaskPbRequest(c.feature, c.command, request.data(), static_cast<int>(request.size()));
    if (c.shown.empty()) {
      EXPECT_EQ(static_cast<int>(request.size()), n);
      EXPECT_EQ(std::string(c.request.size(), '*'), text(request));
    } else {
      EXPECT_EQ(c.shown, text(request));
    }
  }
  EXPECT_EQ(0, qvMaskPbRequest(2, 5, nullptr, 10));
  Bytes none;
  EXPECT_EQ(0, qvMaskPbRequest(2, 2, none.data(), 0));
}

// The message dumps of every daemon read a "PN" or "PB" argument by the
// message's context.
TEST(MaskMessage, ProtobufRequestsByTheirContext) {
  const struct {
    const char* name;
    std::string code;
    std::string context;  // empty: none
    int masked;
  } cases[] = {
      {"CONNECT_NEW", "PN", std::string("\x02\x05", 2), 8},
      {"CONNECT_NEW as CONNECT", "PN", std::string("\x02\x04", 2), static_cast<int>(kConnectNew.size())},
      {"CONNECT_NEW as a wireless command", "PB", std::string("\x03\x02", 2),
       static_cast<int>(kConnectNew.size())},
      {"no context", "PN", "", static_cast<int>(kConnectNew.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> elements = {element(TLV_CMD, c.code), element(TLV_CMDARG, kConnectNew)};
    if (!c.context.empty()) {
      elements.push_back(element(TLV_CONTEXT, c.context));
    }
    elements.push_back(element(TLV_SRC, "/to_ble"));
    Bytes m = message(14, elements);
    EXPECT_EQ(c.masked, tlv_mask_passphrases(m.data(), static_cast<int>(m.size())));
    EXPECT_EQ(std::string::npos, text(m).find("hunt")) << c.name;
    EXPECT_NE(std::string::npos, text(m).find("/to_ble"));
  }
  // The Wi-Fi manager's notifications, as it sends them: their status is
  // its own and stays.
  const struct {
    const char* name;
    std::string context;
    std::string status;
  } notifications[] = {
      {"provisioning state", std::string("\x02\x0c", 2), "\x04"},
      {"scan complete", std::string("\x02\x0b", 2), std::string("NS\0", 3)},
  };
  for (const auto& n : notifications) {
    SCOPED_TRACE(n.name);
    Bytes m = message(
        12, {element(TLV_CMD, "PN"), element(TLV_CMDARG, n.status), element(TLV_CONTEXT, n.context),
             element(TLV_RSPARG, "\x08\x05"), element(TLV_SRC, "/to_ath"), element(TLV_DST, "/to_ble")});
    const Bytes sent = m;
    EXPECT_EQ(0, tlv_mask_passphrases(m.data(), static_cast<int>(m.size())));
    EXPECT_EQ(sent, m);
  }
  // An ordinary request stays as it is.
  const std::string scan = pbNumber(1, 0) + pbNumber(2, 10) + pbNumber(3, 4);
  Bytes m =
      message(14, {element(TLV_CMD, "PN"), element(TLV_CMDARG, scan), element(TLV_CONTEXT, "\x02\x03")});
  const Bytes before = m;
  EXPECT_EQ(0, tlv_mask_passphrases(m.data(), static_cast<int>(m.size())));
  EXPECT_EQ(before, m);
}

}  // namespace

namespace {

// A GATT stream record: event type, connection id 7 (little-endian), then
// the type's own bytes.
std::string gattRecord(uint8_t type, const std::string& rest) {
  return std::string(1, static_cast<char>(type)) + std::string("\x07\x00\x00\x00", 4) + rest;
}

// What of a GATT stream record a peer wrote: the data of a Data or
// Long_Data record whole, whatever it holds, and anything behind what the
// record's type explains.
TEST(MaskGattRecord, ThePeersBytesWhole) {
  const std::string address("\x11\x22\x33\x44\x55\x66", 6);
  // The phone's CONNECT_NEW as it writes it on stream 21: a 13-bit header
  // {0x20, length}, feature 2, command 5, the request.
  const std::string packet =
      std::string("\x20", 1) + static_cast<char>(kConnectNew.size() + 2) + "\x02\x05" + kConnectNew;
  const std::string data = gattRecord(2, std::string(1, '\x15') + static_cast<char>(packet.size()) + packet);
  const std::string longData =
      gattRecord(4, std::string(1, '\x15') + static_cast<char>(packet.size()) + '\0' + packet);
  const std::string conn = gattRecord(0, address + "\xf7\x01");
  const struct {
    const char* name;
    std::string record;
    int kept;  // bytes that stay; the rest is masked
  } cases[] = {
      {"a Data record", data, 7},
      {"a Long_Data record", longData, 8},
      {"a Data record cut in its head", data.substr(0, 6), 6},
      {"a connection", conn, 13},
      {"a connection with bytes behind it", conn + "abc", 13},
      {"a disconnection", gattRecord(1, address), 11},
      {"a notify switch", gattRecord(3, "\x05\x01"), 7},
      {"a link to a peripheral", gattRecord(5, address + std::string(34, '\0')), 45},
      {"the transmit queue's room", std::string(1, '\x80'), 1},
      {"a record of an unknown type", gattRecord(9, "hunter22"), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record(c.record.begin(), c.record.end());
    const int n = static_cast<int>(record.size());
    EXPECT_EQ(n - c.kept, qvMaskGattRecord(record.data(), n));
    EXPECT_EQ(
        c.record.substr(0, static_cast<size_t>(c.kept)) + std::string(static_cast<size_t>(n - c.kept), '*'),
        text(record));
  }
  EXPECT_EQ(0, qvMaskGattRecord(nullptr, 10));

  // In a "BQ" of the Bluetooth daemon and in the manager's answer to it.
  for (uint8_t category : {14, 15}) {
    SCOPED_TRACE(category);
    Bytes m =
        message(category, {element(TLV_CMD, "BQ"), element(TLV_CMDARG, data), element(TLV_SRC, "/to_ble"),
                           element(TLV_DST, "/to_ble"), element(TLV_RSPARG, std::string(1, '\0'))});
    EXPECT_EQ(static_cast<int>(data.size()) - 7, tlv_mask_passphrases(m.data(), static_cast<int>(m.size())));
    EXPECT_EQ(std::string::npos, text(m).find("hunt"));
    EXPECT_EQ(std::string::npos, text(m).find("HomeNet"));
    EXPECT_NE(std::string::npos, text(m).find(data.substr(0, 7) + "****"));
  }
}

// The CSI records of the keys that hold secrets, in "CI", "CN" and the
// answer of "ci": the key and the length stay, the value goes.
TEST(MaskMessage, SecretCsiValues) {
  const auto record = [](uint8_t key, const std::string& value) {
    return std::string(1, static_cast<char>(key)) + static_cast<char>(value.size()) + std::string(3, '\0') +
           value;
  };
  const std::string pwSsid = record(65, "pKq7Vx2Zw-CAMNET");
  const struct {
    const char* name;
    std::string code;
    std::string arg;
    std::string rsp;  // empty: none
    int masked;
  } cases[] = {
      {"the access point's passphrase and SSID", "CN", pwSsid, "", 16},
      {"the HTTP password", "CI", record(51, "Kq7Vx2Zw"), "", 8},
      {"a value cut short", "CN", pwSsid.substr(0, 9), "", 4},
      {"the access point's passphrase read", "ci", std::string(1, '\x0f'),
       std::string(1, '\0') + record(15, "Kq7Vx2Zw"), 8},
      {"the access point's SSID", "CN", record(14, "CAMNET"), "", 0},
      {"a record without its value", "CN", std::string("\x41\x10\x00\x00", 4), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> elements = {element(TLV_CMD, c.code), element(TLV_CMDARG, c.arg)};
    if (!c.rsp.empty()) {
      elements.push_back(element(TLV_RSPARG, c.rsp));
    }
    elements.push_back(element(TLV_SRC, "/to_qvnet"));
    Bytes m = message(18, elements);
    EXPECT_EQ(c.masked, tlv_mask_passphrases(m.data(), static_cast<int>(m.size())));
    EXPECT_EQ(std::string::npos, text(m).find("Kq7V"));
    EXPECT_NE(std::string::npos, text(m).find("/to_qvnet"));
  }
  EXPECT_TRUE(qvCsiKeySecret(65));
  EXPECT_FALSE(qvCsiKeySecret(14));
}

}  // namespace
