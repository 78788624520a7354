/*
 * Tests how a connection is sorted into a source, and the step that judges each certificate of a
 * TLS handshake. The two meet in ssl_verify_record: ssl_verify_decide() updates its L1 and L0 for
 * one certificate at a time, and conn_source_for() turns L1, L0 and the accepted flag into a
 * source. Without a record, port and address decide instead. The tests pass plain values, so no
 * socket or real certificate is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "conn_source.h"
#include "ssl_verify.h"

namespace {

constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint32_t kPhone = 0x0a050564;  // 10.5.5.100

// Loopback is internal only on ports 8000 and 8001; on 80 and 8080 it stays unknown, as does
// address 0. The phone's address gives CONN_NON_TLS on the internal ports too, so a port number
// alone never makes a connection internal here.
TEST(ConnSource, PlainConnectionsByAddressAndPort) {
  const struct {
    int port;
    uint32_t address;
    int source;
  } cases[] = {
      {8000, kLoopback, CONN_INTERNAL_8000},
      {8001, kLoopback, CONN_INTERNAL_8001},
      {80, kLoopback, CONN_SOURCE_UNKNOWN},
      {8080, kLoopback, CONN_SOURCE_UNKNOWN},
      {80, kPhone, CONN_NON_TLS},
      {8000, kPhone, CONN_NON_TLS},
      {8001, kPhone, CONN_NON_TLS},
      {80, 0, CONN_SOURCE_UNKNOWN},
      {8000, 0x7f000002, CONN_NON_TLS},  // only 127.0.0.1 itself counts as internal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.address));
    EXPECT_EQ(conn_source_for(c.port, c.address, nullptr), c.source);
  }
}

// Each of the six pairs of L1 (0, 2, 4) and L0 (0, 1) has its own source. An accepted flag of
// false overrides them: 4 and 1 then give CONN_SOURCE_UNKNOWN instead of CONN_REGISTERED_DEVICE.
TEST(ConnSource, TlsConnectionsByTheirVerdicts) {
  const struct {
    int L1;
    int L0;
    bool accepted;
    int source;
  } cases[] = {
      {0, 0, true, CONN_UNKNOWN_SELF_SIGNED},
      {0, 1, true, CONN_PAIRED_DEVICE},
      {2, 0, true, CONN_CA_ERROR},
      {2, 1, true, CONN_UNKNOWN_USER},
      {4, 0, true, CONN_KNOWN_CA_ERROR},
      {4, 1, true, CONN_REGISTERED_DEVICE},
      {0, 0, false, CONN_SOURCE_UNKNOWN},  // no leaf was ever accepted
      {4, 1, false, CONN_SOURCE_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.L1) + "|" + std::to_string(c.L0));
    ssl_verify_record record{c.L1, c.L0, c.accepted, nullptr};
    // The record wins over the address: TLS from loopback port 8000 too.
    EXPECT_EQ(conn_source_for(8000, kLoopback, &record), c.source);
  }
}

TEST(ConnSource, NamesAndMissingConnection) {
  EXPECT_STREQ(conn_source_name(CONN_UNKNOWN_SELF_SIGNED), "UNKNOWN_SELF_SIGNED");
  EXPECT_STREQ(conn_source_name(CONN_NON_TLS), "NON_TLS_CONNECTION");
  EXPECT_STREQ(conn_source_name(CONN_INTERNAL_8001), "INTERNAL_CONNECTION_8001");
  EXPECT_STREQ(conn_source_name(CONN_SOURCE_UNKNOWN), "CONN_SOURCE_UNKNOWN");
  EXPECT_STREQ(conn_source_name(42), "CONN_SOURCE_UNKNOWN");
  EXPECT_EQ(get_conn_source(nullptr), 0);
  set_conn_source(nullptr, 5);  // no connection: nothing happens
}

TEST(SslVerify, DecisionPerCertificate) {
  constexpr int kSelfSigned = 18;
  constexpr int kUnknownIssuer = 20;
  const struct {
    const char* name;
    // L1 as the certificates judged earlier left it. It matters for a self-signed pairing leaf,
    // which passes with 0 but is refused with 2, and a leaf leaves the value as it was.
    int L1before;
    // In order: the verdict so far, the depth (0 is the leaf), the error number, whether this is
    // the pairing case, and the result of comparing issuers, where 0 alone means equal.
    VerifyInput in;
    int result;
    VerifyCase which;
    int L1;
    int L0;
  } cases[] = {
      {"pairing leaf verified", 0, {1, 0, 0, true, 0}, 1, VerifyCase::kPairingLeaf, 0, 1},
      {"pairing leaf verified, chain", 4, {1, 0, 0, true, 0}, 1, VerifyCase::kPairingLeaf, 4, 1},
      {"self-signed pairing leaf", 0, {0, 0, kSelfSigned, true, 0}, 1, VerifyCase::kSelfSignedOverride, 0, 0},
      {"self-signed, final pass", 0, {1, 0, kSelfSigned, true, 0}, 1, VerifyCase::kSelfSignedOverride, 0, 0},
      {"self-signed under an issuer",
       2,
       {0, 0, kSelfSigned, true, 0},
       0,
       VerifyCase::kPairingLeafError,
       2,
       0},
      {"pairing leaf, unknown issuer",
       0,
       {0, 0, kUnknownIssuer, true, 0},
       0,
       VerifyCase::kPairingLeafError,
       0,
       0},
      {"pairing above the leaf", 0, {1, 1, 0, true, 0}, 0, VerifyCase::kPairingAboveLeaf, 0, 0},
      {"own issuer", 0, {1, 1, 0, false, 0}, 1, VerifyCase::kIssuer, 4, 0},
      {"other issuer", 0, {1, 1, 0, false, -1}, 1, VerifyCase::kIssuer, 2, 0},
      {"other issuer, bytes differ", 0, {1, 1, 0, false, 7}, 1, VerifyCase::kIssuer, 2, 0},
      {"own issuer not trusted", 0, {0, 1, kUnknownIssuer, false, 0}, 0, VerifyCase::kIssuer, 4, 0},
      {"non-pairing leaf", 4, {1, 0, 0, false, 0}, 0, VerifyCase::kNonPairingLeaf, 4, 0},
      {"root above the issuer", 0, {1, 2, 0, false, 0}, 1, VerifyCase::kOther, 0, 0},
      {"root above, failing", 0, {0, 2, 19, false, 0}, 0, VerifyCase::kOther, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ssl_verify_record record{c.L1before, 0, false, nullptr};
    VerifyCase which = VerifyCase::kOther;
    EXPECT_EQ(ssl_verify_decide(&record, c.in, &which), c.result);
    EXPECT_EQ(which, c.which);
    EXPECT_EQ(record.L1, c.L1);
    EXPECT_EQ(record.L0, c.L0);
  }
}

}  // namespace
