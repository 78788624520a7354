/*
 * Defines the shared reply buffer and its length, which starts at 0.
 */
#include "netReply.h"

uint8_t reply_buf[QVMSG_MAX];
int reply_len = 0;
