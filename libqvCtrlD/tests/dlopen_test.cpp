// A host program as the system builds them: the common library linked whole
// and exported, libqvCtrlD loaded at run time. The library must resolve all
// of its common-library functions and globals (and csi_get) in this
// program, and use the program's copies.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qvLog.h"
#include "qvc_commands.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_camera.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

// Loads the library anew for each test. RTLD_NOW resolves the library's functions during dlopen,
// so one that the program does not export fails in SetUp. RTLD_LOCAL keeps the library's own names
// out of the global scope, so the tests reach them through Symbol.
class DlopenTest : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(QVCTRLD_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }
  // The cast is unchecked: F has to match the library's function exactly, or the call is
  // undefined. A missing name is recorded as a failure but still returns null, so each test
  // asserts on the pointer before it calls.
  template <typename F>
  F Symbol(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
    return reinterpret_cast<F>(symbol);
  }
  void* handle_ = nullptr;
};

TEST_F(DlopenTest, GettersReadThroughTheHostsCsi) {
  auto getModelNumber = Symbol<int (*)(uint8_t*)>("qvc_state_get_model_number");
  ASSERT_NE(getModelNumber, nullptr);
  csidouble::Reset();
  // The model number is stored as a single raw byte.
  csidouble::Set(20, std::string(1, '\x15'));
  uint8_t model = 0;
  EXPECT_EQ(getModelNumber(&model), 0);
  EXPECT_EQ(model, 0x15);
}

TEST_F(DlopenTest, LogLevelIsTheHostsGlobal) {
  auto getSerial = Symbol<int (*)(char*, int)>("qvc_state_get_serial_number");
  ASSERT_NE(getSerial, nullptr);
  char buf[16];
  const size_t mark = qvtest::SyslogMark();
  const uint32_t saved = g_logLevel;
  // The same failure is provoked at level 0 and at level 2, with codes 77 and 78 to tell the log
  // lines apart. Only the second may be logged, which holds only if the library reads this
  // program's variable.
  g_logLevel = 0;
  csidouble::Fail(0, 77);
  EXPECT_EQ(getSerial(buf, sizeof buf), -3);
  g_logLevel = 2;
  csidouble::Fail(0, 78);
  EXPECT_EQ(getSerial(buf, sizeof buf), -3);
  // The level is shared by the whole program, so it is put back for the tests that follow.
  g_logLevel = saved;
  csidouble::Fail(0, 0);
  // Waits for the later line first. Once 78 has arrived, the absence of 77 means that it was not
  // logged, not that it is late.
  ASSERT_TRUE(qvtest::WaitForSyslog("csi_get key/error, 0,78", mark));
  EXPECT_EQ(qvtest::Syslog().substr(mark).find("csi_get key/error, 0,77"), std::string::npos);
}

TEST_F(DlopenTest, CommandThroughTheHostsMailboxFunctions) {
  auto open = Symbol<int (*)()>("qvcontrol_interface_open");
  auto send = Symbol<int (*)(int, const void*, unsigned short, void*, unsigned short)>(
      "qvcontrol_send_command_param_response");
  auto close = Symbol<int (*)()>("qvcontrol_interface_close");
  ASSERT_TRUE(open && send && close);

  fakectld::FakeControlDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  ASSERT_EQ(open(), 0);
  daemon.Script(fakectld::AnswerWithData(0, {0x21, 0x22}));
  unsigned char reply[2] = {};
  EXPECT_EQ(send(32, nullptr, 0, reply, sizeof reply), 0);
  EXPECT_EQ(reply[0], 0x21);
  EXPECT_EQ(reply[1], 0x22);
  EXPECT_EQ(close(), 0);
  ASSERT_EQ(daemon.Commands().size(), 1u);
  EXPECT_EQ(daemon.Commands()[0].id, 32u);
}

TEST_F(DlopenTest, RemoteApiRequestThroughTheHostsMessageFunctions) {
  auto init = Symbol<int (*)(qvc_msg_q_context_t*, const char*)>("qvc_init_context");
  auto request = Symbol<int (*)(qvc_msg_q_context_t*, uint8_t, uint8_t, const uint8_t**, int*)>(
      "qvc_send_remote_api_for_response");
  auto close = Symbol<void (*)(qvc_msg_q_context_t*)>("qvc_close_context");
  auto nameValid = Symbol<bool (*)(const char*, size_t)>("qvc_media_name_valid");
  ASSERT_TRUE(init && request && close && nameValid);

  fakecam::FakeCameraRelay relay;
  ASSERT_TRUE(relay.ok());
  qvc_msg_q_context_t context;
  // The context is opened on its own reply mailbox, which then appears as the source in the
  // request checked below.
  ASSERT_EQ(init(&context, "/to_qvtest"), 0);
  relay.Script(fakecam::Talvik({0x31, 0x32}));
  const uint8_t* reply = nullptr;
  int length = 0;
  EXPECT_EQ(request(&context, 8, 11, &reply, &length), 0);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(reply[0], 0x31);
  EXPECT_EQ(reply[1], 0x32);
  close(&context);
  ASSERT_EQ(relay.Requests().size(), 1u);
  EXPECT_EQ(relay.Requests()[0].bytes,
            fakecam::RequestBytes(4, "YY", {0, 8, 11, 0, 0}, "/to_qvtest", "/to_camera"));
  // The length 21 counts the characters without the NUL: 8 for the directory, 1 for the slash and
  // 12 for the file name.
  EXPECT_TRUE(nameValid("100ZELKO/ZELK0001.MP4", 21));
}

}  // namespace
