/*
 * Encodes one event number as a tagged message and posts it to the supervisor's mailbox queue.
 * SendYvoEvent takes an open descriptor and builds the message in its own stack buffer through
 * BuildYvoEvent, so a message that could not be built never reaches the queue.
 */
#include "YvoEvent.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace {

constexpr long kQueueDepth = 10;

}  // namespace

int BuildYvoEvent(qvmsg_iobuf* io, uint32_t event) {
  io->size = QVMSG_MAX;
  // Shifting fixes the byte order whatever the host's: 0x01020304 becomes 04 03 02 01.
  const uint8_t arg[4] = {static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8),
                          static_cast<uint8_t>(event >> 16), static_cast<uint8_t>(event >> 24)};
  qvmsg_build(io, "EV", arg, sizeof arg, CAT_YVO_CMD);
  const int name = static_cast<int>(std::strlen(QVMBOXtoYVO));
  const int cap = static_cast<int>(io->size);
  // The first add that returns 0 ends the build, and io->len is set only after all three
  // succeeded.
  if (sntlv_add_bin(io->buf, cap, TLV_SRC, name, QVMBOXtoYVO) == 0 ||
      sntlv_add_bin(io->buf, cap, TLV_DST, name, QVMBOXtoYVO) == 0 ||
      sntlv_add_dat(io->buf, cap, TLV_EE, 0, 0) == 0) {
    return 0;
  }
  io->len = static_cast<uint32_t>(sntlv_msg_len(io->buf, cap));
  return static_cast<int>(io->len);
}

mqd_t OpenYvoQueue() {
  struct mq_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.mq_flags = 0;
  // These limits count only when mq_open creates the queue; an existing one keeps its own.
  attr.mq_maxmsg = kQueueDepth;
  attr.mq_msgsize = QVMSG_MAX;
  mqd_t q = mq_open(QVMBOXtoYVO, O_RDWR | O_CREAT, 0664, &attr);
  if (q == static_cast<mqd_t>(-1)) {
    std::printf("mq_open() failed for '%s': %s\n", QVMBOXtoYVO, std::strerror(errno));
    std::fflush(stdout);
  }
  return q;
}

int SendYvoEvent(mqd_t queue, uint32_t event) {
  qvmsg_iobuf io;
  if (BuildYvoEvent(&io, event) <= 0) {
    return 0;
  }
  // Blocks while the supervisor's mailbox is full: the event is all the
  // checker is for, and the supervisor's hang-up ends the wait as it ends
  // the idle time after it.
  int rc;
  do {
    rc = mq_send(queue, reinterpret_cast<const char*>(io.buf), io.len, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 1 : 0;
}
