/*
 * Tests IPv4 text parsing and formatting, and the SocketAddress type, which holds either a literal
 * IP or unresolved host text plus a port and converts to and from sockaddr. It also covers name
 * resolution through u_domain_to_ip and the mapping from errno values to socket error codes and
 * their names. Table-driven loops stream the failing input, so a broken case is identified.
 */
#include "mmpcommon/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "mmpcommon/socket_errors.h"

TEST(SocketAddressTest, ParseIPv4AcceptsDottedQuadsOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"192.168.1.5", true},
      {"192.168.1.5.", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"010.1.1.1", true},
      {"192.168.1", false},
      {"192.168.1.256", false},
      {"a.b.c.d", false},
      {" 192.168.1.5", false},
      {"192.168.1.5..", false},
      {"192.168.1.5.6", false},
      {"192.168..5", false},
      {"", false},
      {"1.2.3.4 ", false},
      {"99999999999.1.1.1", false},
  };
  // The table shows that one trailing dot is accepted but two are not, leading zeros are allowed,
  // surrounding spaces are rejected and each part must be at most 255.
  for (const Case& c : cases) {
    uint32_t addr = 0;
    EXPECT_EQ(ParseIPv4(c.text, &addr), c.ok) << c.text;
  }
  uint32_t addr = 0;
  ASSERT_TRUE(ParseIPv4("192.168.1.5", &addr));
  EXPECT_EQ(addr, inet_addr("192.168.1.5"));
  char text[32];
  EXPECT_STREQ(FormatIPv4(addr, text, sizeof(text)), "192.168.1.5");
  char small[21];
  // A 21-byte buffer gets nullptr, although this text needs only 12 bytes with its terminator.
  EXPECT_EQ(FormatIPv4(addr, small, sizeof(small)), nullptr);
}

TEST(SocketAddressTest, HostTextLiteralsAndToString) {
  SocketAddress literal("10.0.0.7", 11222);
  EXPECT_TRUE(literal.IsLiteral());
  EXPECT_EQ(literal.ipaddr().family, AF_INET);
  EXPECT_EQ(literal.ToString(), "10.0.0.7:11222");

  SocketAddress named("tv-box.local", 11222);
  EXPECT_FALSE(named.IsLiteral());
  EXPECT_EQ(named.ipaddr().family, 0);
  EXPECT_EQ(named.ToString(), "tv-box.local:11222");

  // 70000 does not fit a 16-bit port, so the port is stored as 0.
  SocketAddress too_big(IPAddress::FromV4(inet_addr("1.2.3.4")), 70000);
  EXPECT_EQ(too_big.port(), 0);
  EXPECT_EQ(too_big.ToString(), "1.2.3.4:0");

  sockaddr_storage storage;
  ASSERT_EQ(literal.ToSockAddr(&storage), sizeof(sockaddr_in));
  SocketAddress back;
  ASSERT_TRUE(back.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), sizeof(sockaddr_in)));
  EXPECT_EQ(back.ToString(), "10.0.0.7:11222");
  // A default address has no IP to write, so the returned length is 0.
  EXPECT_EQ(SocketAddress().ToSockAddr(&storage), 0u);
}

TEST(SocketAddressTest, ResolvesNamesAndDottedText) {
  char out[64];
  EXPECT_STREQ(u_domain_to_ip("127.0.0.1", out), "127.0.0.1");
  EXPECT_STREQ(u_domain_to_ip("localhost", out), "127.0.0.1");
  // The .invalid top-level domain is reserved and never resolves, so failure returns nullptr.
  EXPECT_EQ(u_domain_to_ip("no-such-host.invalid", out), nullptr);
  EXPECT_EQ(u_domain_to_ip("", out), nullptr);
}

TEST(SocketErrorsTest, NamesAndErrnoMapping) {
  EXPECT_STREQ(ErrorName(10054), "Connection reset by peer");
  EXPECT_STREQ(ErrorName(10035), "Operation would block");
  EXPECT_STREQ(ErrorName(10101), "Graceful shutdown in progress");
  EXPECT_EQ(ErrorName(0), nullptr);
  EXPECT_EQ(ErrorName(10090), nullptr);
  struct Case {
    int err;
    int code;
  } cases[] = {{EAGAIN, 10035},       {EINPROGRESS, 10036}, {EALREADY, 10037},  {ECONNRESET, 10054},
               {ECONNREFUSED, 10061}, {EPIPE, 10058},       {ETIMEDOUT, 10060}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.err), c.code) << c.err;
  for (int code : {11, 10035, 10036, 10055}) EXPECT_TRUE(IsBlockingError(code)) << code;
  for (int code : {0, 10054, 10061}) EXPECT_FALSE(IsBlockingError(code)) << code;
}
