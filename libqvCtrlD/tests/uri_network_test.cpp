// The Wi-Fi control URIs against the fake control daemon: the records of
// commands 16 to 22 byte for byte, the answers of scan and list (the list
// collected over several pages and read back with a JSON parser), and the
// parameter checks that keep a request from reaching the daemon.
#include <string>
#include <vector>

#include "qvcontrol_uri_network.h"
#include "qvtest/csi_double.h"
#include "qvtest/sandbox.h"
#include "uri_fixture.h"

namespace {

using fakectld::Answer;
using fakectld::AnswerWithData;

// One network of a page. Page copies the name without cutting it, so it must not exceed 32 bytes.
struct Entry {
  std::string ssid;  // written as is into its 32 bytes
  uint32_t auth;
  uint8_t bars;
};

// A page of command 19 as the daemon answers it.
Bytes Page(uint8_t index, uint16_t total, int32_t scanId, const std::vector<Entry>& entries) {
  // Starting from zeros means that a name shorter than its field is followed by NULs and unused
  // entries stay empty.
  Bytes page(WIFI_SSID_LIST_SIZE, 0);
  page[WIFI_SSID_LIST_INDEX] = index;
  // The total is that of the whole scan in two bytes, low byte first, while the count below covers
  // this page alone. Page(10, 12, 4, Entries(10, 2)) is the end of a 12-network scan: index 10,
  // count 2.
  page[WIFI_SSID_LIST_TOTAL] = static_cast<uint8_t>(total);
  page[WIFI_SSID_LIST_TOTAL + 1] = static_cast<uint8_t>(total >> 8);
  page[WIFI_SSID_LIST_COUNT] = static_cast<uint8_t>(entries.size());
  const Bytes id = Le32(static_cast<uint32_t>(scanId));
  std::copy(id.begin(), id.end(), page.begin() + WIFI_SSID_LIST_SCAN_ID);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries lie back to back at a fixed stride, so entry i starts i entry sizes after the first.
    uint8_t* entry = page.data() + WIFI_SSID_LIST_ENTRIES + i * WIFI_SSID_ENTRY_SIZE;
    std::copy(entries[i].ssid.begin(), entries[i].ssid.end(), entry);
    const Bytes auth = Le32(entries[i].auth);
    std::copy(auth.begin(), auth.end(), entry + WIFI_SSID_ENTRY_AUTH_TYPE);
    entry[WIFI_SSID_ENTRY_BARS] = entries[i].bars;
  }
  return page;
}

std::vector<Entry> Entries(int first, int count) {
  std::vector<Entry> entries;
  for (int i = first; i < first + count; ++i) {
    // Every field follows from the number, so a test can work out what to expect from a position:
    // network 11 is "net11" with auth type 11 % 4 = 3 and 11 % 5 = 1 bar.
    entries.push_back({"net" + std::to_string(i), static_cast<uint32_t>(i % 4), static_cast<uint8_t>(i % 5)});
  }
  return entries;
}

// The record of commands 17 and 20 to 22.
Bytes Config(const std::string& ssid, const std::string& password, uint32_t authType = 0,
             uint32_t noBounce = 0) {
  // Field pads with zeros, so an empty password becomes a field of zeros, and the record has its
  // full size whatever the text lengths.
  return Record(WIFI_SSID_CONFIG_SIZE,
                {{WIFI_SSID_CONFIG_SSID, Field(ssid, WIFI_SSID_CONFIG_SSID_SIZE)},
                 {WIFI_SSID_CONFIG_PASSWORD, Field(password, WIFI_SSID_CONFIG_PASSWORD_SIZE)},
                 {WIFI_SSID_CONFIG_AUTH_TYPE, Le32(authType)},
                 {WIFI_SSID_CONFIG_NO_BOUNCE, Le32(noBounce)}});
}

class NetworkUriTest : public UriHandlerTest {};

TEST_F(NetworkUriTest, ApControlSendsTheActionAndPassesTheResultOn) {
  Reset();
  EXPECT_EQ(Dispatch("command/wireless/ap/control", "p=1"), 0);
  // The action travels as a 4-byte number, although a single byte would hold it.
  const Bytes one = Le32(1);
  ExpectOneCommand(16, &one);
  EXPECT_TRUE(MarkedWifi());

  Reset();
  daemon_.Script(Answer(-3));  // the daemon refuses actions other than 0, 1, 2
  EXPECT_EQ(Dispatch("command/wireless/ap/control", "p=-7"), -3);
  // The handler checks only that the value is a number and leaves the range to the daemon, so -7
  // goes out in two's complement as F9 FF FF FF.
  const Bytes minusSeven = Le32(static_cast<uint32_t>(-7));
  ExpectOneCommand(16, &minusSeven);

  // The last entry shows that the parameter name must match as a whole: the "p=1" inside "xp=1"
  // does not count.
  for (const char* params : {"", "p=", "p=on", "xp=1"}) {
    SCOPED_TRACE(params);
    Reset();
    EXPECT_EQ(Dispatch("command/wireless/ap/control", params), -3);
    EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
    EXPECT_FALSE(MarkedWifi());
  }
}

TEST_F(NetworkUriTest, ApConfigRecords) {
  const std::string ssid32(32, 'S');
  const std::string pw32(32, 'p');
  struct Case {
    const char* name;
    uint32_t features;
    std::string params;
    Bytes record;
  };
  // A password is optional here: without one, the record carries the passphrase that SetIdentity
  // stored. Feature mask 1 ignores even a password that is given, which is why its 40 characters
  // do no harm. Parameters may come in either order, and no_bounce fills the last field with 0 or
  // 1.
  const Case cases[] = {
      {"31-character SSID, 32-character password", 0, "ssid=" + ssid32.substr(1) + "&pw=" + pw32,
       Config(ssid32.substr(1), pw32)},
      {"no password: the stored one", 0, "ssid=Home", Config("Home", "varadorav")},
      {"SSID-only set-up keeps the stored password", 1, "ssid=Home&pw=" + std::string(40, 'x'),
       Config("Home", "varadorav")},
      {"no_bounce", 0, "ssid=Home&pw=secret12&no_bounce=1", Config("Home", "secret12", 0, 1)},
      {"no_bounce 0", 0, "no_bounce=0&ssid=Home&pw=secret12", Config("Home", "secret12", 0, 0)},
      // Values come as the phone sent them: an escaped NUL is three
      // characters of the SSID and cuts nothing.
      {"escaped NUL inside the SSID", 0, "ssid=cam%00x&pw=secret123", Config("cam%00x", "secret123")},
      {"escaped NUL at the SSID's end", 0, "pw=secret123&ssid=cam%00", Config("cam%00", "secret123")},
      // The access point takes a name of 31 and a password of 63 characters:
      // longer ones are cut, shorter ones go as they are.
      {"SSID of 32 cut to 31", 0, "ssid=" + ssid32 + "&pw=" + pw32, Config(std::string(31, 'S'), pw32)},
      {"SSID of 40 cut to 31", 0, "ssid=" + std::string(40, 'S') + "&pw=secret12",
       Config(std::string(31, 'S'), "secret12")},
      {"password of 63", 0, "ssid=Home&pw=" + std::string(63, 'p'), Config("Home", std::string(63, 'p'))},
      {"password of 64 cut to 63", 0, "ssid=Home&pw=" + std::string(64, 'p'),
       Config("Home", std::string(63, 'p'))},
      {"password of 100 cut to 63", 0, "ssid=Home&pw=" + std::string(100, 'q'),
       Config("Home", std::string(63, 'q'))},
      {"short password", 0, "ssid=Home&pw=short", Config("Home", "short")},
      {"password with blanks", 0, "ssid=Home&pw=a b~c", Config("Home", "a b~c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the feature mask for this case and must come before Dispatch. It writes the whole
    // identity again, including the stored passphrase that some records expect.
    SetIdentity(c.features);
    Reset();
    EXPECT_EQ(Dispatch("command/wireless/ap/ssid", c.params.c_str()), 0);
    ExpectOneCommand(17, &c.record);
    EXPECT_TRUE(MarkedWifi());
    EXPECT_TRUE(NothingWritten());
  }
}

TEST_F(NetworkUriTest, ApConfigRefusals) {
  // Line feed, tab and 0x7F lie outside the printable range 0x20 to 0x7E. Its two ends, blank and
  // "~", are accepted in the test above. no_bounce takes nothing but 0 and 1.
  const std::string params[] = {
      "pw=secret12",                          // no ssid
      "ssid=Home&pw=secret12\ngEnableWow=0",  // a line of the driver's file
      "ssid=Home&pw=tab\tsecret",             // a control character
      "ssid=Home&pw=del\x7fsecret",           // not printable
      "ssid=Home&no_bounce=2",
      "ssid=Home&no_bounce=yes",
  };
  for (const std::string& p : params) {
    SCOPED_TRACE(p);
    Reset();
    EXPECT_EQ(Dispatch("command/wireless/ap/ssid", p.c_str()), -3);
    EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
  }

  // An empty name or password reaches the daemon, which refuses it.
  for (const char* p : {"ssid=&pw=secret12", "ssid=Home&pw="}) {
    SCOPED_TRACE(p);
    Reset();
    daemon_.Script(Answer(-3));
    EXPECT_EQ(Dispatch("command/wireless/ap/ssid", p), -3);
    // Handler and daemon both refuse with -3, so the count tells them apart: one command here,
    // none for the refusals above.
    EXPECT_EQ(Since(Commands(), seen_).size(), 1u);
  }

  // The stored password cannot be read, or the camera's identity.
  Reset();
  csidouble::Fail(csikey::kApPassphrase, 5);
  // Without a pw parameter the stored passphrase is needed, so its read error ends the request.
  EXPECT_EQ(Dispatch("command/wireless/ap/ssid", "ssid=Home"), -3);
  // Taking the first failure back before setting the second leaves each refusal with a single
  // cause.
  csidouble::Fail(csikey::kApPassphrase, 0);
  csidouble::Fail(csikey::kModelNumber, 5);
  // This request brings its own password, so the refusal comes from the model number and not from
  // the passphrase.
  EXPECT_EQ(Dispatch("command/wireless/ap/ssid", "ssid=Home&pw=secret12"), -3);
  csidouble::Fail(csikey::kModelNumber, 0);
  // A single count covers both requests, because Reset ran once before them.
  EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
}

TEST_F(NetworkUriTest, ScanAnswersTheScanId) {
  Reset();
  // The scan id comes back as four little-endian bytes, while the request itself carries a single
  // byte.
  daemon_.Script(AnswerWithData(0, Le32(7)));
  EXPECT_EQ(Dispatch("command/wireless/ssid/scan", "p=1"), 0);
  const Bytes start = {1};
  ExpectOneCommand(18, &start);
  EXPECT_EQ(Out(), "\n{\"scan_id\":7}");
  ASSERT_TRUE(ParseJson(Out()));

  // The daemon starts scans for 1 only.
  Reset();
  // The failing answer carries data as well; the empty output below shows that the result decides,
  // not the presence of data.
  daemon_.Script(AnswerWithData(-104, Le32(0)));
  EXPECT_EQ(Dispatch("command/wireless/ssid/scan", "p=2"), -104);
  const Bytes two = {2};
  ExpectOneCommand(18, &two);
  EXPECT_TRUE(NothingWritten());

  Reset();
  EXPECT_EQ(Dispatch("command/wireless/ssid/scan", "p=x"), -3);
  EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
}

TEST_F(NetworkUriTest, ListOfOnePage) {
  Reset();
  // With p given, one page is fetched and reported as it is: total 12 is the scan's, index_count 2
  // the page's. Network 10 has auth type 10 % 4 = 2 and 10 % 5 = 0 bars.
  daemon_.Script(AnswerWithData(0, Page(10, 12, 4, Entries(10, 2))));
  EXPECT_EQ(Dispatch("command/wireless/ssid/list", "p=10"), 0);
  const Bytes index = {10};
  ExpectOneCommand(19, &index);
  EXPECT_EQ(Out(),
            "\n{\"scan_id\":4,\"total\":12,\"index\":10,\"index_count\":2,\"ssid_array\":["
            "{\"ssid\":\"net10\",\"auth_type\":2,\"bars\":0},{\"ssid\":\"net11\",\"auth_type\":3,\"bars\":1}]"
            "\n}\n");
}

TEST_F(NetworkUriTest, ListCollectedOverSeveralPages) {
  // 23 networks; the second page fails once and is asked again. Scan
  // results are radio input: names with quotes, control characters, bytes
  // that are not UTF-8, and one that fills its 32 bytes without a NUL.
  std::vector<Entry> first = Entries(0, 10);
  // Only the names change; auth type and bars keep the values Entries gave them.
  first[1].ssid = "quote\"back\\slash";
  first[2].ssid = "tab\tnew\nline\x01";
  first[3].ssid = "bad\xff\xfe utf8";
  first[4].ssid = std::string(32, 'L');
  // Answers are used up in the order scripted, so the failure has to stand between the first page
  // and the second.
  daemon_.Script(AnswerWithData(0, Page(0, 23, 9, first)));
  daemon_.Script(Answer(-1));
  daemon_.Script(AnswerWithData(0, Page(10, 23, 9, Entries(10, 10))));
  daemon_.Script(AnswerWithData(0, Page(20, 23, 9, Entries(20, 3))));
  Reset();
  ASSERT_EQ(Dispatch("command/wireless/ssid/list"), 0);

  const std::vector<fakectld::Command> commands = Since(Commands(), seen_);
  // Must hold before the loop, since indexes has exactly four elements.
  ASSERT_EQ(commands.size(), 4u);
  // Each index is the previous one plus the networks received: 0, then 10, again 10 after the
  // failure, then 20. The last page brings 20 + 3 = 23, which equals the total and ends the walk.
  const uint8_t indexes[] = {0, 10, 10, 20};
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].id, 19u);
    EXPECT_EQ(commands[i].arg, Bytes{indexes[i]});
  }

  Json json = ParseJson(Out());
  ASSERT_TRUE(json) << Out();
  EXPECT_EQ(cJSON_GetObjectItem(json.get(), "scan_id")->valueint, 9);
  EXPECT_EQ(cJSON_GetObjectItem(json.get(), "total")->valueint, 23);
  // The collected document reads like one page that starts at 0 and holds the whole scan.
  EXPECT_EQ(cJSON_GetObjectItem(json.get(), "index")->valueint, 0);
  EXPECT_EQ(cJSON_GetObjectItem(json.get(), "index_count")->valueint, 23);
  const cJSON* array = cJSON_GetObjectItem(json.get(), "ssid_array");
  ASSERT_EQ(cJSON_GetArraySize(array), 23);
  // Each byte that is not UTF-8 becomes its own replacement character U+FFFD, EF BF BD, so FF FE
  // yields two. Quotes and control characters return unchanged once the parser has undone the
  // escapes, and the 32-byte name must not run on into the auth type behind it.
  const std::string expected[] = {"net0", "quote\"back\\slash", "tab\tnew\nline\x01",
                                  "bad\xef\xbf\xbd\xef\xbf\xbd utf8", std::string(32, 'L')};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(array, i), "ssid")->valuestring, expected[i]);
  }
  // From here on the names follow the numbering, so a page that was lost, doubled or put in the
  // wrong order would show up.
  for (int i = 5; i < 23; ++i) {
    SCOPED_TRACE(i);
    const cJSON* entry = cJSON_GetArrayItem(array, i);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(entry, "ssid")->valuestring), "net" + std::to_string(i));
    EXPECT_EQ(cJSON_GetObjectItem(entry, "auth_type")->valueint, i % 4);
    EXPECT_EQ(cJSON_GetObjectItem(entry, "bars")->valueint, i % 5);
  }
}

TEST_F(NetworkUriTest, EmptyScanCompletesOnTheFirstPage) {
  // Total 0 is already reached with no networks at all, so one request suffices and the answer is
  // an empty array, not a scan failure.
  daemon_.Script(AnswerWithData(0, Page(0, 0, 3, {})));
  Reset();
  EXPECT_EQ(Dispatch("command/wireless/ssid/list"), 0);
  EXPECT_EQ(Since(Commands(), seen_).size(), 1u);
  EXPECT_EQ(Out(), "\n{\"scan_id\":3,\"total\":0,\"index\":0,\"index_count\":0,\"ssid_array\":[]\n}\n");
}

TEST_F(NetworkUriTest, ListThatNeverCompletesAnswersTheScanFailure) {
  // Unscripted commands are answered 0 without data: every page request
  // fails at once, so the walk ends after its 50 requests.
  Reset();
  EXPECT_EQ(Dispatch("command/wireless/ssid/list"), -1);
  const std::vector<fakectld::Command> commands = Since(Commands(), seen_);
  EXPECT_EQ(commands.size(), 50u);
  // A failed page is not skipped: all 50 requests ask for index 0.
  for (const fakectld::Command& command : commands) {
    EXPECT_EQ(command.arg, Bytes{0});
  }
  // Unlike most failures in these tests, this one returns an error and still writes a document,
  // which tells the phone that the scan failed.
  EXPECT_EQ(Out(), "\n{\"scan_failed\":1}\n");
  EXPECT_TRUE(ParseJson(Out()));

  // One page that fails the same way.
  Reset();
  daemon_.Script(Answer(-1));
  EXPECT_EQ(Dispatch("command/wireless/ssid/list", "p=0"), -1);
  EXPECT_EQ(Out(), "\n{\"scan_failed\":1}\n");

  Reset();
  // A page number that cannot be read is a parameter error: -3 without any request, where a failed
  // scan gives -1.
  EXPECT_EQ(Dispatch("command/wireless/ssid/list", "p=first"), -3);
  EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
}

TEST_F(NetworkUriTest, SaveSelectDelete) {
  // A network to join may use the full 32 bytes of the name field, whereas the access point's own
  // name is cut to 31.
  const std::string ssid32(32, 's');
  struct Case {
    const char* uri;
    std::string params;
    uint32_t command;
    Bytes record;
  };
  // Save without pw stores an empty password and does not fall back on the access point's
  // passphrase. Select also takes auth_type, before or after the name, and delete needs the name
  // alone.
  const Case cases[] = {
      {"command/wireless/ssid/save", "ssid=" + ssid32, 20, Config(ssid32, "")},
      {"command/wireless/ssid/save", "ssid=Home&pw=" + std::string(32, 'p'), 20,
       Config("Home", std::string(32, 'p'))},
      // A password inside the SSID's text is no pw parameter.
      {"command/wireless/ssid/save", "ssid=cafe_pw=free", 20, Config("cafe_pw=free", "")},
      {"command/wireless/ssid/select", "ssid=Home&auth_type=3&pw=secret12", 21,
       Config("Home", "secret12", 3)},
      {"command/wireless/ssid/select", "auth_type=0&ssid=Open", 21, Config("Open", "", 0)},
      {"command/wireless/ssid/delete", "ssid=Home", 22, Config("Home", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Reset();
    EXPECT_EQ(Dispatch(c.uri, c.params.c_str()), 0);
    ExpectOneCommand(c.command, &c.record);
    EXPECT_TRUE(MarkedWifi());
  }

  struct Refusal {
    const char* uri;
    std::string params;
  };
  // Lengths of 33 are refused here, not cut as for the access point. Leaving pw out is allowed
  // when saving, but an empty "pw=" is not. Select insists on a numeric auth_type, and an empty
  // name is already refused before the daemon sees it.
  const Refusal refusals[] = {
      {"command/wireless/ssid/save", "ssid=" + std::string(33, 's')},
      {"command/wireless/ssid/save", "ssid=Home&pw=" + std::string(33, 'p')},
      {"command/wireless/ssid/save", "ssid=Home&pw="},
      {"command/wireless/ssid/save", "pw=secret12"},
      {"command/wireless/ssid/select", "ssid=Home&pw=secret12"},
      {"command/wireless/ssid/select", "ssid=Home&auth_type=wpa"},
      {"command/wireless/ssid/select", "ssid=Home&auth_type=3&pw=" + std::string(33, 'p')},
      {"command/wireless/ssid/delete", "ssid="},
      {"command/wireless/ssid/delete", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.params);
    Reset();
    EXPECT_EQ(Dispatch(r.uri, r.params.c_str()), -3);
    EXPECT_EQ(Since(Commands(), seen_).size(), 0u);
    EXPECT_FALSE(MarkedWifi());
  }
}

// A refused request is logged with its query, but a Wi-Fi password in it
// never reaches the log.
TEST_F(NetworkUriTest, RefusalLogLineMasksThePassword) {
  // Taken before the request, so that the search below cannot match a line logged earlier.
  const size_t mark = qvtest::SyslogMark();
  // The name of 33 characters causes the refusal; the password is of acceptable length.
  const std::string params = "ssid=" + std::string(33, 's') + "&pw=hunter2secret";
  EXPECT_EQ(Dispatch("command/wireless/ssid/save", params.c_str()), -3);
  // Waiting for the line comes first, because the password's absence proves nothing until the line
  // has arrived.
  ASSERT_TRUE(qvtest::WaitForSyslog("Execute failed, err -3, path command/wireless/ssid/save", mark));
  const std::string log = qvtest::Syslog().substr(mark);
  // The parameter name stays readable in the log, and only its value is replaced.
  EXPECT_NE(log.find("&pw=<password>"), std::string::npos);
  EXPECT_EQ(log.find("hunter2secret"), std::string::npos);
}

}  // namespace
