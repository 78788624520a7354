// The daemon's readers of outside bytes. The first byte picks one:
//   0  a "CN" notice of the network manager, then its text as a transcode
//      progress notice applied to a record of id 1
//   1  an "al" answer of the Wi-Fi manager made into a scan-list page
//   2  a client's SSID record made into the Wi-Fi records
//   3  a push text split for mailbox messages (second byte: the limit)
//   4  a client's transcode request made into its payload (45, 46, 47)
//   5  a client's command message: parse and its reply address
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctldPush.h"
#include "ctldTranscode.h"
#include "ctldWifi.h"
#include "ctldWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint8_t which = data[0];
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (which % 6) {
    case 0: {
      CsiNotice notice;
      if (ctld_parse_csi_notice(body, length, &notice)) {
        TranscodeRecords records;
        transcode_status_t record;
        record.id = 1;
        records.append(record);
        records.update(notice.text);
        std::vector<uint8_t> history = records.history();
        (void)history;
      }
      break;
    }
    case 1: {
      std::vector<uint8_t> page;
      wifi_ssid_list(length > 0 ? body[0] : 0, body, length, &page);
      break;
    }
    case 2: {
      CommandArg arg;
      arg.present = true;
      arg.data = body;
      arg.length = length;
      const WifiSsidConfig config = wifi_read_ssid_config(arg);
      wifi_ap_config_record(config);
      wifi_quick_save_record(config);
      wifi_network_record(1, config.ssid, static_cast<uint8_t>(config.authType), config.password);
      break;
    }
    case 3: {
      if (length < 1) {
        break;
      }
      const std::string text(reinterpret_cast<const char*>(body + 1), length - 1);
      for (const std::string& part : ctld_split_push(text, body[0])) {
        if (part.size() > body[0] && text.size() > body[0]) {
          std::abort();
        }
      }
      break;
    }
    case 4: {
      for (uint32_t command : {45u, 46u, 47u}) {
        transcode_request_payload(command, body, length);
      }
      break;
    }
    default: {
      std::vector<uint8_t> copy(body, body + length);
      Msg request(20);
      MemStream in(copy.data(), static_cast<unsigned short>(copy.size() > 0xffff ? 0xffff : copy.size()));
      in >> request;
      ctld_request_source(request);
      break;
    }
  }
  return 0;
}
