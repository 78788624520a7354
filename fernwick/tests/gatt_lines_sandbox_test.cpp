// What the daemon's GATT layers log of a phone's requests and of the stack's
// events, read from the system log of the running daemon (started with -g,
// so its verbose lines are written too), while the test stands in for the
// Bluetooth manager and the BLE command daemon.
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fwkSandbox.h"
#include "qvMailboxes.h"

namespace {

using namespace fwktest;

class FernwickGattLines : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFactoryData();
    ASSERT_TRUE(to_ble.ok());
    setenv("BTSIM_SOCKET", kSock, 1);
    const size_t mark = qvtest::SyslogMark();
    fwk = qvtest::Process::Start({FERNWICK_PATH, "-N", "-g"});
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoFWK));
    ASSERT_TRUE(phone.ConnectServed());
    ASSERT_FALSE(ReceiveCmd(to_ble, "CR").empty());
    // The LE side is open once its advertising instances are (the last of
    // the GATT layer's callbacks registered).
    ASSERT_TRUE(qvtest::WaitForSyslog("btle_ANDL_Init: MaxAdvertisingInstances=", mark));
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMQtoFERNWICK));
    fromsdk = mq_open(QVMQtoFERNWICK, O_WRONLY);
    ASSERT_NE(static_cast<mqd_t>(-1), fromsdk);
  }
  void TearDown() override {
    mq_close(fromsdk);
    EXPECT_TRUE(fwk.Running());
    fwk.Stop(15);
  }
  // A Data record of the BLE command daemon on stream 4 of link 9.
  void Notify(uint8_t first) {
    uint8_t rec[88] = {2, 9, 0, 0, 0, 4, 2, first, 0};
    ASSERT_EQ(0, mq_send(fromsdk, reinterpret_cast<char*>(rec), sizeof rec, 0));
  }

  qvtest::Mailbox to_ble{QVMBOXtoBLE, 40};
  qvtest::Process fwk;
  Phone phone;
  mqd_t fromsdk = static_cast<mqd_t>(-1);
};

struct Step {
  std::string say;                  // the phone's (or the stack's) action
  std::string answer;               // what the stand-in then records ("" none)
  std::vector<std::string> logged;  // the daemon's lines, in any order
};

// Each request and event of the table in turn, on one encrypted link of the
// phone: the answer the stand-in records and the lines the daemon logs.
TEST_F(FernwickGattLines, RequestsAndEventsOfThePhonesLink) {
  phone.Say("connect 9 010203040506 23");
  phone.Say("encrypt 9");
  const std::vector<Step> steps = {
      {"write 9 1 5 0100",
       "write_rsp",
       {"QV_GATT_Server_EventCallback: Event_Data_Type=3",
        "WRITE : ValueOffset 0, Offset 5, Value[0] 1, ValueLength 2",
        "write_request:  write. AttributeValueOffset=0  DelayWrite:0",
        "write_ccc: Write of services[0].attr[2], AttributeOffset=5",
        "write_ccc: Write of services[0].attr[2], old=0x0, new=0x1"}},
      {"read 9 1 5 0",
       "read_rsp",
       {"read_request: Read of services[0].attr[2], AttributeOffset=5, word=0x1"}},
      {"read 9 1 5 0 nodata",
       "",
       {"read_request: etGATT_Server_Read_Request: Invalid Read Request Event Data."}},
      {"read 9 3 8 0 nodata", "", {"Invalid Read Request Event Data."}},
      {"write 9 1 2 010203 2 delayed",
       "write_rsp",
       {"WRITE : ValueOffset 2, Offset 2, ValueLength 3",
        "write_request:  write. AttributeValueOffset=2  DelayWrite:1"}},
      {"signed_write 9 1 2 0102",
       "error_rsp",
       {"QV_GATT_Server_EventCallback: Unexpected GATT_Server_Event_Type_t in GATT_ServerEventCallback: 4"}},
      {"execute_write 9 1 0 01",
       "error_rsp",
       {"QV_GATT_Server_EventCallback: Unexpected GATT_Server_Event_Type_t in GATT_ServerEventCallback: 5"}},
      {"gatt_conn 0 9 010203040506 nodata", "", {"Error - Null Connection Data."}},
      {"gatt_conn 1 9 010203040506 nodata", "", {"Error - Null Disconnection Data."}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.say);
    const size_t mark = qvtest::SyslogMark();
    phone.Say(step.say);
    if (!step.answer.empty()) {
      std::string line;
      ASSERT_TRUE(phone.Expect(step.answer, &line)) << phone.seen;
      if (step.answer == "error_rsp") {
        EXPECT_NE(std::string::npos, line.find(" 14")) << line;  // Unlikely Error
      }
    }
    for (const std::string& l : step.logged)
      EXPECT_TRUE(qvtest::WaitForSyslog(l, mark)) << l;
  }
}

// The events of the GATT layer's connection callback that the camera does
// not act on: each named in its own line.
TEST_F(FernwickGattLines, UnhandledConnectionEventsAreNamed) {
  const char* const names[] = {"Device_Connection_Request",         "Device_Connection_Confirmation",
                               "Device_Connection_MTU_Update",      "Server_Indication",
                               "Service_Database_Update",           "Service_Changed_Read_Request",
                               "Service_Changed_Confirmation",      "Device_Buffer_Empty",
                               "Service_Changed_CCCD_Read_Request", "Service_Changed_CCCD_Update"};
  const size_t mark = qvtest::SyslogMark();
  for (int type = 3; type <= 12; ++type)
    phone.Say("gatt_conn " + std::to_string(type) + " 9 010203040506");
  for (const char* name : names) {
    std::string line =
        std::string("GATT_Connection_Event_Callback - unhandled event:  etGATT_Connection_") + name;
    EXPECT_TRUE(qvtest::WaitForSyslog(line, mark)) << line;
  }
  phone.Say("gatt_conn 13 9 010203040506");
  EXPECT_TRUE(qvtest::WaitForSyslog("UNKNOWN GATT_Connection_Event_Data->Event_Data_Type: 13", mark));
}

// Notifications while the stack's transmit queue is full wait in the
// server's ring, and go out once the stack has room again.
TEST_F(FernwickGattLines, QueuedNotificationsAreSentOnBufferEmpty) {
  phone.Say("connect 9 010203040506 23");
  phone.Say("encrypt 9");
  phone.Say("write 9 1 5 0100");
  ASSERT_TRUE(phone.Expect("write_rsp")) << phone.seen;
  size_t mark = qvtest::SyslogMark();
  Notify(1);
  ASSERT_TRUE(phone.Expect("notify 1 9 4 0100")) << phone.seen;
  for (const char* l :
       {"send_notification_pkt: GATT_Handle_Value_Notification Success. ret=2! BluetoothStackID=1, "
        "Service_ID=1",
        "gatt_server_send_packet: packets_in_queue = 0"})
    EXPECT_TRUE(qvtest::WaitForSyslog(l, mark)) << l;
  phone.Say("room 0");
  ASSERT_TRUE(phone.Handled());
  mark = qvtest::SyslogMark();
  Notify(2);
  for (const char* l :
       {"gatt_server_send_packet: Queued pkt idx=1, num=1.", "gatt_server_send_packet: packets_in_queue = 1",
        "gatt_server_send_packet: send_write_pkt() called and TxQ is full."})
    EXPECT_TRUE(qvtest::WaitForSyslog(l, mark)) << l;
  phone.Say("room -1");
  phone.Say("empty 9");
  ASSERT_TRUE(phone.Expect("notify 1 9 4 0200")) << phone.seen;
  EXPECT_TRUE(
      qvtest::WaitForSyslog("gatt_server_send_packet: Sending queued pkt.idx=0, num_pend_pkts=1", mark));

  // Two camera-management messages of the manager, five packets each,
  // while the queue stays full: the ring takes five, the sixth is dropped.
  phone.Say("write 9 2 5 0100");
  ASSERT_TRUE(phone.Expect("write_rsp")) << phone.seen;
  phone.Say("room 0");
  ASSERT_TRUE(phone.Handled());
  mark = qvtest::SyslogMark();
  Bytes rec = {2, 9, 0, 0, 0, 23, 81, 0x20, 79};
  rec.resize(7 + 81, 0x55);
  ASSERT_TRUE(Command("BQ", rec));
  ASSERT_TRUE(Command("BQ", rec));
  for (const char* l : {"gatt_server_send_packet: Error: Out of Pending Packet Q. Num=5.",
                        "gatt_server_send_packet: Error: queue_tx_data_packet ret = -1 "})
    EXPECT_TRUE(qvtest::WaitForSyslog(l, mark)) << l;
}

// The advertising instances' events reach the callback registered with
// them: an instance's end with its reason and connection, any other event
// named as unhandled.
TEST_F(FernwickGattLines, AdvertisingInstanceEvents) {
  const size_t mark = qvtest::SyslogMark();
  phone.Say("adv_instance_event 0 1 60 0");
  phone.Say("adv_instance_event 0 2 0 66");
  phone.Say("adv_instance_event 1 1 0 0");
  for (const char* l :
       {"btle_ANDL_Event_Callback_X: CallbackParameter == 00000000",
        "btle_ANDL_Event_Callback_X: Advertising_Instance(1)  Reason(60)  Connection_Handle(0)  ",
        "btle_ANDL_Event_Callback_X: Advertising_Instance(2)  Reason(0)  Connection_Handle(66)  ",
        "btle_ANDL_Event_Callback_X: ANDL_Event_Data->Event_Data_Type == 1 (unhandled)"})
    EXPECT_TRUE(qvtest::WaitForSyslog(l, mark)) << l;
}

// A phone that pairs is found in the white list by its address once its
// bond is in (its identity address, of the random type).
TEST_F(FernwickGattLines, APairedPhoneIsMatchedInTheWhiteList) {
  const size_t mark = qvtest::SyslogMark();
  ASSERT_NO_FATAL_FAILURE(PairPhone(phone, to_ble));
  EXPECT_TRUE(
      qvtest::WaitForSyslog("ble_whitelist_search_by_pubaddr_or_irk_addr: Matched with equal non-resolvable "
                            "addr. devIter->ConnectionAddressType: 1",
                            mark));
}

}  // namespace
