// Received bytes through the message classes and the control-daemon reply
// parser: the reader stays inside the bytes given, keeps whole elements only,
// and what it read serialises again into exactly getSize() bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Msg.h"
#include "qvLog.h"
#include "qvcontrol_if.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_logLevel = 0;  // the log lines of refused replies are expected here
  if (size > QVMSG_MAX) {
    return 0;  // a mailbox never delivers more
  }
  // Exactly the received bytes, so a read past them is caught by the sanitizer.
  std::vector<unsigned char> received(data, data + size);
  Msg message(0);
  MemStream in(received.data(), static_cast<unsigned short>(size));
  in >> message;
  if (in.getLength() > size) {
    std::abort();
  }
  unsigned elements = 0;
  for (size_t i = 0; i < message.getElementCount(); ++i) {
    const MsgElement* element = message.getElement(i);
    elements += element->getSize();
    if (element->getDataLength() > 0 && element->getData() == nullptr) {
      std::abort();
    }
  }
  if (message.getSize() != 4 + elements || (in.good() && message.getSize() > in.getLength())) {
    std::abort();
  }

  std::vector<unsigned char> out(message.getSize());
  MemStream again(out.data(), static_cast<unsigned short>(out.size()));
  again << message;
  if (!again.good() || again.getLength() != out.size()) {
    std::abort();
  }
  // One byte less must be refused without writing past the buffer.
  std::vector<unsigned char> tight(out.size() - 1);
  MemStream small(tight.data(), static_cast<unsigned short>(tight.size()));
  small << message;
  if (small.good()) {
    std::abort();
  }

  int code = 0;
  unsigned char reply[64];
  qvcontrol_parse_ret_response(reinterpret_cast<const char*>(received.data()), static_cast<int>(size), &code,
                               reply, sizeof reply);
  return 0;
}
