// The checksummed file format, the reader's markers and checks, the whole-file
// writer and the string setter, on files of a private directory.
#include "jsonFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvLog.h"
#include "qvtest/sandbox.h"

namespace {

// The file format written by hand: header, body with commas for braces,
// footer with minus the checksum of the body.
std::string Checksummed(const std::string& body, const char* version = "4.0") {
  // The checksum covers the body alone, including the commas at both ends, but neither header nor
  // footer.
  uint32_t c = json_cksum(body.data(), static_cast<long>(body.size()));
  char footer[64];
  // Storing the negative makes body checksum and stored value add up to 0 in 32 bits. For "abc"
  // the sum 0x00636261 is stored as 0xff9c9d9f.
  std::snprintf(footer, sizeof footer, "\t\"QVFooter\":{\"cksum\":\"0x%08x\"}\n}\n", 0u - c);
  return std::string("{\t\"QVHeader\":{\"ckver\":\"") + version + "\"}" + body + footer;
}

class JsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into its argument, so this has to be an array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvjsonXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    path_ = dir_ + "/conf.json";
    // The entries point into path_, which must therefore stay unchanged for as long as file_ is
    // used.
    file_ = json_file{0, nullptr, {path_.c_str(), path_.c_str(), path_.c_str()}};
    level_ = g_debug_level;
    // The verdicts of the reader are checked by their log lines, so these have to reach standard
    // output.
    g_debug_level = 32 | QV_DBG_STDOUT;
  }
  void TearDown() override {
    g_debug_level = level_;
    json_free_root(&file_);
    std::system(("rm -rf " + dir_).c_str());
  }
  // Opens path_ and returns the result with the log lines it wrote.
  int Open(std::string* log) {
    // Releases the tree of an earlier call, so a tree found afterwards comes from this open.
    json_free_root(&file_);
    testing::internal::CaptureStdout();
    int rc = _json_open(&file_, path_.c_str());
    *log = testing::internal::GetCapturedStdout();
    return rc;
  }

  std::string dir_;
  std::string path_;
  json_file file_;
  uint32_t level_ = 0;
};

TEST(JsonChecksum, Examples) {
  // Fewer than four bytes form no full word and are added at their byte positions, lowest first,
  // without rotation.
  EXPECT_EQ(0x00636261u, json_cksum("abc", 3));
  EXPECT_EQ(0xff9c9d9fu, 0u - json_cksum("abc", 3));
  // The word 0x64636261 rotated left by one bit gives 0xc8c6c4c2.
  EXPECT_EQ(0xc8c6c4c2u, json_cksum("abcd", 4));
  EXPECT_EQ(0x37393b3eu, 0u - json_cksum("abcd", 4));
  EXPECT_EQ(0u, json_cksum("abc", 0));
  // The length is signed, and a negative one counts as empty.
  EXPECT_EQ(0u, json_cksum("abc", -1));
  // Five bytes: one word rotated, then the last byte added.
  EXPECT_EQ(0xc8c6c4c2u + 'e', json_cksum("abcde", 5));
}

TEST_F(JsonFile, WrittenFileHasTheFormatAndReadsBack) {
  json_new_root(&file_);
  cJSON* section = cJSON_AddObjectToObject(file_.root, "User Configuration");
  cJSON_AddStringToObject(section, "passphrase", "secret123");
  // An item directly under the root shows that the format is not limited to sections.
  cJSON_AddStringToObject(file_.root, "flat", "x");
  ASSERT_EQ(0, json_write(&file_, path_.c_str()));

  std::string text = qvtest::ReadFile(path_);
  const std::string header = "{\t\"QVHeader\":{\"ckver\":\"4.0\"}";
  ASSERT_EQ(header, text.substr(0, header.size()));
  size_t footer = text.find("\t\"QVFooter\":{\"cksum\":\"0x");
  ASSERT_NE(std::string::npos, footer);
  std::string body = text.substr(header.size(), footer - header.size());
  // The outer braces of the printed JSON have become commas. They join the body to the header and
  // the footer, so the whole file is again one JSON object.
  EXPECT_EQ(',', body.front());
  EXPECT_EQ(',', body.back());
  unsigned stored = 0;
  // sscanf returns 1 as soon as the number is read, whatever follows it. The end of the file is
  // therefore compared separately below.
  ASSERT_EQ(1, std::sscanf(text.c_str() + footer, "\t\"QVFooter\":{\"cksum\":\"0x%08x\"}\n}\n", &stored));
  // The sum wraps around to 0 in 32 bits when the stored value is the negative of the checksum.
  EXPECT_EQ(0u, json_cksum(body.data(), static_cast<long>(body.size())) + stored);
  EXPECT_EQ("\"}\n}\n", text.substr(text.size() - 5));

  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_NE(0, access((path_ + ".tmp").c_str(), F_OK)) << "no temporary left behind";

  std::string log;
  ASSERT_EQ(0, Open(&log));
  EXPECT_NE(std::string::npos, log.find("CKSUM OK v4.0 \"" + path_ + "\" file")) << log;
  // The reader takes both markers out of the tree. Otherwise they would be written again as part
  // of the body at the next save.
  EXPECT_EQ(nullptr, cJSON_GetObjectItem(file_.root, "QVHeader"));
  EXPECT_EQ(nullptr, cJSON_GetObjectItem(file_.root, "QVFooter"));
  EXPECT_STREQ("secret123",
               json_get_string(cJSON_GetObjectItem(file_.root, "User Configuration"), "passphrase"));
  EXPECT_STREQ("x", json_get_string(file_.root, "flat"));
}

TEST_F(JsonFile, RewriteReplacesAWiderMode) {
  qvtest::WriteFile(path_, "old");
  // The mode is set by chmod so that it does not depend on the umask. The rewritten file must not
  // take it over from the old one.
  chmod(path_.c_str(), 0644);
  json_new_root(&file_);
  cJSON_AddStringToObject(file_.root, "a", "b");
  ASSERT_EQ(0, json_write(&file_, path_.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(JsonFile, ReaderVerdicts) {
  // Begins and ends with the commas that stand for the braces, as json_write leaves them.
  const std::string body = ",\n\t\"a\":\t\"b\"\n,";
  // Some texts are built so that only one check can refuse them. Without a comma behind the header
  // the body is empty and its checksum 0 matches the stored one. In the broken JSON the checksum
  // is right but a string is not closed. The unknown version has a wrong checksum and is still
  // accepted, since the comparison is skipped.
  struct Case {
    const char* name;
    std::string text;
    int rc;
    const char* line;
  } cases[] = {
      {"good", Checksummed(body), 0, "CKSUM OK v4.0"},
      {"one byte changed",
       [&] {
         std::string t = Checksummed(body);
         // The search finds the opening quote, and one further is the letter b. The stored
         // checksum still belongs to the old text.
         t[t.find("\"b\"") + 1] = 'c';
         return t;
       }(),
       -1, "CKSUM ERROR: BAD. v4.0 ,->,"},
      {"header without footer", "{\t\"QVHeader\":{\"ckver\":\"4.0\"},\n\t\"a\":\t\"b\"\n}", -1,
       "CKSUM ERROR: failure - missing header or footer"},
      {"footer without header", "{\n\t\"a\":\t\"b\"\n,\t\"QVFooter\":{\"cksum\":\"0x00000000\"}\n}\n", -1,
       "CKSUM ERROR: failure - missing header or footer"},
      {"footer before the header",
       "{\t\"QVFooter\":{\"cksum\":\"0x0\"}\n}\n{\t\"QVHeader\":{\"ckver\":\"4.0\"}" + body, -1,
       "CKSUM ERROR: failure - missing header or footer"},
      {"unreadable version",
       "{\t\"QVHeader\":{\"ckver\":\"four\"}" + body + "\t\"QVFooter\":{\"cksum\":\"0x0\"}\n}\n", -1,
       "CKSUM ERROR: v4 Header error"},
      {"unreadable checksum",
       "{\t\"QVHeader\":{\"ckver\":\"4.0\"}" + body + "\t\"QVFooter\":{\"cksum\":\"zz\"}\n}\n", -1,
       "CKSUM ERROR: v4 Footer error"},
      {"unknown version skips the test",
       "{\t\"QVHeader\":{\"ckver\":\"5.1\"}" + body + "\t\"QVFooter\":{\"cksum\":\"0x12345678\"}\n}\n", 0,
       "CKSUM WARNING: Unknown version, skipping checksum validation: v5.1"},
      {"plain JSON of older software", "{\"a\":\"b\"}", 0,
       "CKSUM WARNING: Written by v1,2 or 3. Skipping checksum validation."},
      {"re-printed by older software",
       "{\t\"QVHeader\":\t{\"ckver\":\"3.0\"},\"a\":\"b\",\t\"QVFooter\":\t{\"cksum\":\"0x1\"}}", 0,
       "CKSUM WARNING: OVERWritten by v1,2 or 3."},
      {"no comma behind the header",
       "{\t\"QVHeader\":{\"ckver\":\"4.0\"}\t\"QVFooter\":{\"cksum\":\"0x00000000\"}\n}\n", -1,
       "CKSUM ERROR: BAD"},
      {"checksum good, JSON broken", Checksummed(",\n\t\"a\":\t\"b\n,"), -1,
       "CKSUM ERROR: json parse failure"},
      {"not an object", "[1,2]", -1, "CKSUM ERROR: json parse failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::WriteFile(path_, c.text);
    std::string log;
    EXPECT_EQ(c.rc, Open(&log));
    EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    // An accepted file must yield its item without the markers. A refused one must leave no tree
    // behind, because callers could take a partial one for valid.
    if (c.rc == 0) {
      EXPECT_STREQ("b", json_get_string(file_.root, "a"));
      EXPECT_EQ(nullptr, cJSON_GetObjectItem(file_.root, "QVHeader"));
    } else {
      EXPECT_EQ(nullptr, file_.root);
    }
  }
}

TEST_F(JsonFile, UnreadablePaths) {
  std::string log;
  EXPECT_EQ(-1, Open(&log));  // missing
  qvtest::WriteFile(path_, "");
  EXPECT_EQ(-1, Open(&log));                        // empty
  // A path that exists but is no regular file is refused like a missing one.
  EXPECT_EQ(-1, _json_open(&file_, dir_.c_str()));  // a directory
  EXPECT_EQ(nullptr, file_.root);
}

TEST_F(JsonFile, AFailedWriteLeavesTheOldFile) {
  qvtest::WriteFile(path_, "old contents");
  json_new_root(&file_);
  // The three attempts fail for different reasons: a root without items, a directory that does not
  // exist, and no root at all. The old file is compared once at the end, after all of them.
  EXPECT_EQ(-1, json_write(&file_, path_.c_str())) << "an empty root is not written";
  cJSON_AddStringToObject(file_.root, "a", "b");
  EXPECT_EQ(-1, json_write(&file_, (dir_ + "/missing/conf.json").c_str()));
  json_free_root(&file_);
  EXPECT_EQ(-1, json_write(&file_, path_.c_str()));
  EXPECT_EQ("old contents", qvtest::ReadFile(path_));
}

TEST(JsonSetString, CompareReplaceAndMark) {
  json_new_root(&conf_file);
  cJSON* user = json_add_section(SEC_USER);
  ASSERT_NE(nullptr, user);
  EXPECT_EQ(user, json_section(SEC_USER));
  // Cleared so that the flags checked below come from json_set_string and not from setting up the
  // section.
  conf_file.flags = 0;

  EXPECT_EQ(1, json_set_string(user, "a", "1"));
  EXPECT_EQ(1, json_set_string(user, "b", "2"));
  // The safety copy is left out: an ordinary change marks just the main file and the backup.
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP, conf_file.flags);
  conf_file.flags = 0;
  // 1 means changed, 0 means the value was already there. An equal value sets no flag, so it
  // causes no write to the file.
  EXPECT_EQ(0, json_set_string(user, "a", "1"));
  EXPECT_EQ(0, json_set_string(user, "A", "1")) << "names compare without case";
  EXPECT_EQ(0u, conf_file.flags);

  EXPECT_EQ(1, json_set_string(user, "a", "3"));
  // The old item is removed and a new one appended, so the order a, b becomes b, a. Pointers to
  // the old item or its text are no longer valid after such a call.
  EXPECT_STREQ("b", user->child->string) << "a replaced item moves to the end";
  EXPECT_STREQ("3", json_get_string(user, "a"));
  // A null value deletes the item and counts as a change.
  EXPECT_EQ(1, json_set_string(user, "a", nullptr));
  EXPECT_EQ(nullptr, json_get_string(user, "a"));
  EXPECT_EQ(1, json_set_string_one(user, "flag"));
  EXPECT_STREQ("1", json_get_string(user, "flag"));

  conf_file.flags = 0;
  // The file to mark is found from the section that holds the item. This object belongs to none,
  // so the value is set but nothing is due for saving, and the test has to delete it itself.
  cJSON* loose = cJSON_CreateObject();
  EXPECT_EQ(1, json_set_string(loose, "x", "y"));
  EXPECT_EQ(0u, conf_file.flags) << "objects outside the known sections are not marked";
  cJSON_Delete(loose);
  EXPECT_EQ(-1, json_set_string(nullptr, "x", "y"));

  json_free_root(&conf_file);
  // Freeing the root also clears the remembered section pointers, which would otherwise point into
  // released memory.
  EXPECT_EQ(nullptr, json_section(SEC_USER));
}

TEST(JsonSetString, DynamicSectionsMarkTheDynamicFile) {
  json_new_root(&dynamic_file);
  cJSON* dyn = json_add_section(SEC_DYNAMIC_CSI);
  // Both words are cleared, so the test can tell that the change marks the dynamic file and leaves
  // the configuration alone.
  conf_file.flags = 0;
  dynamic_file.flags = 0;
  json_set_string(dyn, "CSI_RECORDING", "0x01");
  EXPECT_EQ(JSON_SAVE_MAIN | JSON_SAVE_BACKUP, dynamic_file.flags);
  EXPECT_EQ(0u, conf_file.flags);
  json_free_root(&dynamic_file);
}

TEST(JsonBindSections, AllOrNothing) {
  json_new_root(&conf_file);
  cJSON_AddObjectToObject(conf_file.root, "Persistent Camera State Integration");
  cJSON_AddObjectToObject(conf_file.root, "User Configuration");
  // Two of the three required sections are present, which is refused as a whole. Adding the third
  // makes the same call succeed.
  EXPECT_EQ(-1, json_bind_sections(&conf_file));
  cJSON_AddObjectToObject(conf_file.root, "Dynamic Wireless State");
  EXPECT_EQ(0, json_bind_sections(&conf_file));
  // The dynamic file has a section of the same name, so the document passed to the call decides
  // which of the two it is bound as.
  EXPECT_NE(nullptr, json_section(SEC_CONF_WIRELESS));
  json_free_root(&conf_file);
}

}  // namespace
