// The cloud values: the choice by model and environment, the keys written
// only when they differ, the order and the stop at the first failure, and
// the settings file that replaces built-in values item by item.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "plaCloud.h"
#include "plaCsi.h"
#include "plaTest.h"
#include "qvCsiKeys.h"

namespace {

using platest::Bytes;
using platest::csi;
using platest::le32;
using platest::Text;

Bytes text(const std::string& s) {
  return Text(s);
}

// The status store and the cloud values are shared by the whole test program, so each test starts
// from a reset of both. The three keys need stored values because a missing key is an error for
// the code under test, not a reason to create it.
class CloudTest : public testing::Test {
 protected:
  void SetUp() override {
    platest::csiReset();
    pla_cloud_reset();
    // The keys carry their defaults from the status store.
    csi().values[CSI_XEV_CLIENT_SECRET] = text("old-secret");
    csi().values[CSI_XEV_CLIENT_ID] = text("old-id");
    csi().values[CSI_ORVANTA_BASE_URL] = text("https://old.example");
  }
  void TearDown() override { pla_cloud_reset(); }
  // Returns a reference to the live values: a test that wants the state before a load must copy
  // it.
  static const PlaCloudValues& v() { return pla_cloud_values(); }
};

TEST_F(CloudTest, BuiltInValuesHaveTheirForms) {
  std::set<std::string> all;
  for (int m = 0; m < PLA_CLOUD_MODELS; ++m) {
    for (int e = 0; e < PLA_SERVER_ENVS; ++e) {
      for (const std::string* s : {&v().clientId[m][e], &v().clientSecret[m][e]}) {
        EXPECT_EQ(s->size(), 64u);
        EXPECT_EQ(s->find_first_not_of("0123456789abcdef"), std::string::npos);
        all.insert(*s);
      }
    }
  }
  // Two models times three environments give six ids and six secrets. A value pasted twice would
  // make the set smaller than 12.
  EXPECT_EQ(all.size(), 12u);
  for (int e = 0; e < PLA_SERVER_ENVS; ++e) {
    EXPECT_EQ(v().baseUrl[e].rfind("https://", 0), 0u);
    EXPECT_EQ(v().baseUrl[e].find('/', 8), std::string::npos);
  }
  EXPECT_EQ(v().helloUrl, "http://api.orvanta.com/v1/hello.html");
}

TEST_F(CloudTest, ValuesByModelAndEnvironment) {
  struct Case {
    const char* name;
    uint32_t model;
    int env;  // -1: key missing, -2: read fails
    int used;
  };
  // An environment other than 0 to 2, a missing one and an unreadable one all fall back to
  // production, index 0.
  const Case cases[] = {
      {"QV19 production", 19, 0, 0},
      {"QV19 staging", 19, 1, 1},
      {"QV19 QA", 19, 2, 2},
      {"QV21 production", 21, 0, 0},
      {"QV21 QA", 21, 2, 2},
      {"environment 3", 21, 3, 0},
      {"environment 7", 19, 7, 0},
      {"environment missing", 19, -1, 0},
      {"environment unreadable", 21, -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand because the framework runs it once per test, not per row; otherwise the keys
    // and writes of the previous row would remain.
    SetUp();
    csi().values[CSI_MODEL_NUMBER] = le32(c.model);
    if (c.env >= 0) {
      csi().values[CSI_XEV_SERVER_ENV] = le32(static_cast<uint32_t>(c.env));
    } else if (c.env == -2) {
      csi().failGet[CSI_XEV_SERVER_ENV] = 3;
    }
    EXPECT_EQ(setXEVServerValues(), 0);
    // The first index of the id and secret arrays is 0 for model 19 and 1 for model 21.
    const int m = c.model == 19 ? 0 : 1;
    // Must stop here on a mismatch, as the lines below index three entries. Their order is part of
    // the check: secret, id, then base URL.
    ASSERT_EQ(csi().writes.size(), 3u);
    EXPECT_EQ(csi().writes[0].first, CSI_XEV_CLIENT_SECRET);
    EXPECT_EQ(csi().writes[0].second, text(v().clientSecret[m][c.used]));
    EXPECT_EQ(csi().writes[1].first, CSI_XEV_CLIENT_ID);
    EXPECT_EQ(csi().writes[1].second, text(v().clientId[m][c.used]));
    EXPECT_EQ(csi().writes[2].first, CSI_ORVANTA_BASE_URL);
    EXPECT_EQ(csi().writes[2].second, text(v().baseUrl[c.used]));

    // A second resume finds them in place and writes nothing.
    csi().writes.clear();
    EXPECT_EQ(setXEVServerValues(), 0);
    EXPECT_TRUE(csi().writes.empty());
  }
}

// Unlike the environment, the model has no fallback: without a supported one the call fails before
// its first write.
TEST_F(CloudTest, UnsupportedOrUnknownModelWritesNothing) {
  struct Case {
    const char* name;
    int model;  // -1 missing, -2 read fails
  };
  for (const Case& c :
       {Case{"model 20", 20}, Case{"model 0", 0}, Case{"model missing", -1}, Case{"model unreadable", -2}}) {
    SCOPED_TRACE(c.name);
    // Clears the model number of the row before, so that "model missing" really finds no key.
    SetUp();
    if (c.model >= 0) {
      csi().values[CSI_MODEL_NUMBER] = le32(static_cast<uint32_t>(c.model));
    } else if (c.model == -2) {
      csi().failGet[CSI_MODEL_NUMBER] = 4;
    }
    EXPECT_EQ(setXEVServerValues(), -1);
    EXPECT_TRUE(csi().writes.empty());
  }
}

// Two rounds move the failure along the sequence. First the secret cannot be written and the id
// keeps its old text; then the secret is written, but the id fails and the base URL keeps its old
// text.
TEST_F(CloudTest, FirstFailureStopsTheSequence) {
  csi().values[CSI_MODEL_NUMBER] = le32(19);
  csi().failSet[CSI_XEV_CLIENT_SECRET] = 2;
  EXPECT_EQ(setXEVServerValues(), -1);
  EXPECT_TRUE(csi().writes.empty());
  EXPECT_EQ(csi().values[CSI_XEV_CLIENT_ID], text("old-id"));

  // The first round stored no secret, so "old-secret" still differs and is written now.
  csi().failSet.clear();
  csi().values[CSI_XEV_CLIENT_ID] = {};  // reads empty: not written
  EXPECT_EQ(setXEVServerValues(), -1);
  ASSERT_EQ(csi().writes.size(), 1u);
  EXPECT_EQ(csi().writes[0].first, CSI_XEV_CLIENT_SECRET);
  EXPECT_EQ(csi().values[CSI_ORVANTA_BASE_URL], text("https://old.example"));
}

// The comparison covers the whole stored value, not just a prefix: "abcd" is rewritten for "abc".
// One terminating zero at the end is accepted, a zero in the middle is not.
TEST_F(CloudTest, StoredTextMustBeTheValueItself) {
  struct Case {
    const char* name;
    Bytes stored;
    bool written;
  };
  const Case cases[] = {
      {"equal", text("abc"), false},
      {"equal with a terminator", {'a', 'b', 'c', 0}, false},
      {"longer, starting with the value", text("abcd"), true},
      {"shorter", text("ab"), true},
      {"different", text("xyz"), true},
      {"terminator inside", {'a', 'b', 0, 'c'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platest::csiReset();
    csi().values[CSI_ORVANTA_BASE_URL] = c.stored;
    // The length 3 leaves out the terminator, and the value written back has none either.
    EXPECT_EQ(checkAndSetXEVServerValue(CSI_ORVANTA_BASE_URL, "abc", 3), 0);
    EXPECT_EQ(csi().writes.size(), c.written ? 1u : 0u);
    if (c.written) {
      EXPECT_EQ(csi().values[CSI_ORVANTA_BASE_URL], text("abc"));
    }
  }
  platest::csiReset();
  // A missing key is reported and not created.
  EXPECT_EQ(checkAndSetXEVServerValue(CSI_ORVANTA_BASE_URL, "abc", 3), -1);  // missing
  EXPECT_TRUE(csi().writes.empty());
}

// Adds a temporary folder of its own to each test, so that settings files of different tests
// cannot meet.
class SettingsTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/plasettingsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/qvplatform.json";
  }
  void TearDown() override {
    // The file goes first, because rmdir removes only an empty folder. A test that wrote no file
    // just makes this call fail without harm.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    CloudTest::TearDown();
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a load reads it. Opening also cuts off what an earlier row wrote.
  void write(const std::string& text) { std::ofstream(path_) << text; }
  std::string dir_;
  std::string path_;
};

// The file names only the staging URL, the QV21 staging pair and the hello page. With staging and
// QV21 both at index 1, the changed pair is at [1][1].
TEST_F(SettingsTest, ItemsReplaceBuiltInValues) {
  const std::string id(64, 'a');
  const std::string secret(64, 'b');
  write("{\"staging\": {\"base_url\": \"https://stage.example:8443\", \"QV21\": {\"client_id\": \"" + id +
        "\", \"client_secret\": \"" + secret +
        "\"}}, \"hello_url\": \"http://127.0.0.1:8080/v1/hello.html\"}");
  // A copy, since v() itself will show the loaded values.
  const PlaCloudValues before = v();
  EXPECT_EQ(pla_cloud_load(path_.c_str()), 0);
  EXPECT_EQ(v().baseUrl[1], "https://stage.example:8443");
  EXPECT_EQ(v().clientId[1][1], id);
  EXPECT_EQ(v().clientSecret[1][1], secret);
  EXPECT_EQ(v().helloUrl, "http://127.0.0.1:8080/v1/hello.html");
  // Neighbours of the replaced items: another environment's URL, the other model's id in staging,
  // and the same model's secret in production.
  EXPECT_EQ(v().baseUrl[0], before.baseUrl[0]);
  EXPECT_EQ(v().clientId[0][1], before.clientId[0][1]);
  EXPECT_EQ(v().clientSecret[1][0], before.clientSecret[1][0]);
}

// Separates two kinds of bad input: a readable object with an unusable item loads with 0 and
// leaves that item as it was, while text that is no complete JSON object gives -1.
TEST_F(SettingsTest, IllFormedItemsAreIgnored) {
  const PlaCloudValues before = v();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"short id", "{\"production\": {\"QV19\": {\"client_id\": \"abc\"}}}"},
      {"upper-case hex",
       "{\"production\": {\"QV19\": {\"client_secret\": \"" + std::string(64, 'A') + "\"}}}"},
      {"number", "{\"production\": {\"QV19\": {\"client_id\": 5}}}"},
      {"base URL with a path", "{\"qa\": {\"base_url\": \"https://qa.example/v1\"}}"},
      {"base URL over plain HTTP", "{\"qa\": {\"base_url\": \"http://qa.example\"}}"},
      {"hello page of another scheme", "{\"hello_url\": \"file:///etc/passwd\"}"},
      {"hello page with a blank", "{\"hello_url\": \"http://a b/\"}"},
      {"environment not an object", "{\"qa\": 3}"},
  };
  // There is no reset between rows, so a value wrongly accepted in one row would show in the later
  // ones too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(pla_cloud_load(path_.c_str()), 0);
    // These four values are the ones the rows try to replace; index 2 is the QA environment.
    EXPECT_EQ(v().clientId[0][0], before.clientId[0][0]);
    EXPECT_EQ(v().clientSecret[0][0], before.clientSecret[0][0]);
    EXPECT_EQ(v().baseUrl[2], before.baseUrl[2]);
    EXPECT_EQ(v().helloUrl, before.helloUrl);
  }
  // An empty file, a top-level array and an object cut off in the middle.
  for (const char* bad : {"", "[1, 2]", "{\"production\": "}) {
    SCOPED_TRACE(bad);
    write(bad);
    EXPECT_EQ(pla_cloud_load(path_.c_str()), -1);
  }
  EXPECT_EQ(pla_cloud_load((dir_ + "/missing.json").c_str()), -1);
  // The failed loads have left the value as it was too.
  EXPECT_EQ(v().clientId[0][0], before.clientId[0][0]);
}

}  // namespace
