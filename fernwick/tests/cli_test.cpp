/*
 * Exercises the command channel's dispatcher with plain lambdas in place of the radio functions.
 * Each message holds an id in its first four bytes; the handler returns a code, may call the wake
 * hook, and appends its answers to a vector that the fixture empties before every call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwkCli.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cmd(uint32_t id) {
  Bytes m(FWK_CLI_MSG, 0);
  std::memcpy(m.data(), &id, 4);
  return m;
}
uint32_t id_of(const Bytes& m) {
  uint32_t id;
  std::memcpy(&id, m.data(), 4);
  return id;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks.wake = [this] { ++wakes; };
    // Only the receive and stop modes get a hook here. A mode whose hook is empty answers 255.
    hooks.rx = [](const uint8_t*) { return 0; };
    hooks.stop = [](uint32_t* bits, uint32_t* errors) {
      *bits = 1000;
      *errors = 3;
      return 1;
    };
  }
  int handle(const Bytes& m) {
    answers.clear();
    return fernwick_cli_handle(hooks, m.data(), static_cast<int>(m.size()), &answers);
  }
  CliHooks hooks;
  std::vector<Bytes> answers;
  int wakes = 0;
};

TEST_F(CliTest, ResultCodesAndWakes) {
  struct Case {
    uint32_t id;
    int code;
    int wakes;
  } cases[] = {{11, 4, 0}, {12, 5, 0}, {13, 2, 1}, {14, 3, 0}, {15, 9, 1}, {10, 0, 1}, {22, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    wakes = 0;
    EXPECT_EQ(c.code, handle(cmd(c.id)));
    EXPECT_EQ(c.wakes, wakes);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(c.id, id_of(answers[0]));
  }
}

TEST_F(CliTest, TestModesStatus) {
  handle(cmd(2));
  EXPECT_EQ(0, answers[0][4]);
  handle(cmd(0));  // no transmit test here
  EXPECT_EQ(255, answers[0][4]);
  handle(cmd(7));
  EXPECT_EQ(1, answers[0][4]);
  uint32_t bits, errors;
  std::memcpy(&bits, answers[0].data() + 8, 4);
  std::memcpy(&errors, answers[0].data() + 12, 4);
  EXPECT_EQ(1000u, bits);
  EXPECT_EQ(3u, errors);
  handle(cmd(21));  // invalid id, still run
  EXPECT_EQ(255, answers[0][4]);
}

TEST_F(CliTest, VersionAnsweredTwiceAndBadSizes) {
  handle(cmd(FWK_CLI_ID_VERSION));
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(9u, id_of(answers[0]));
  EXPECT_EQ(20u, id_of(answers[1]));
  // The first answer carries two zero-terminated texts, at bytes 4 and 20.
  EXPECT_EQ("0.5.0.0", std::string(reinterpret_cast<const char*>(answers[0].data() + 4)));
  EXPECT_EQ("0.0.0.0", std::string(reinterpret_cast<const char*>(answers[0].data() + 20)));
  Bytes short_msg(55, 0);
  wakes = 0;
  // A message of 55 bytes is not accepted as a command: its zero id is not echoed, the single
  // answer has id 20, and the wake hook still runs.
  EXPECT_EQ(0, handle(short_msg));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(20u, id_of(answers[0]));
  EXPECT_EQ(1, wakes);
}

}  // namespace
