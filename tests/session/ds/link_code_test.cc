/*
 * Tests the link-code conversions. IpToVerfCode turns an IPv4 address into a five-symbol code.
 * VerfCodeToIp turns a code back into an address, taking the first number from the PC's own
 * address, except that a flag in the code chooses between 10 and 30. ChooseLocalIp picks that PC
 * address from a list, and SetHostAddressLister replaces the function that makes the list. Worked
 * tables cover the edge cases, and seeded random round trips cover the rest.
 */
#include "session/ds/link_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Decode(const char* code, const std::string& local) {
  char out[16];
  std::memset(out, 'x', sizeof out);
  int r = VerfCodeToIp(code, local, out);
  EXPECT_EQ(r == 0, out[0] != '\0') << code;
  return out;
}

// Six bytes hold five symbols plus a NUL, with the same return-to-output check as Decode.
std::string Encode(const char* ip) {
  char out[6];
  std::memset(out, 'x', sizeof out);
  int r = IpToVerfCode(ip, out);
  EXPECT_EQ(r == 0, out[0] != '\0') << ip;
  return out;
}

TEST(LinkCode, WorkedExamplesBothWays) {
  struct Case {
    const char* ip;
    const char* code;
    const char* local;  // a PC address on which decoding gives `ip` back
  } cases[] = {
      {"192.168.1.100", "DJ1E5", "192.168.0.7"},
      {"10.0.0.5", "11116", "10.20.30.40"},
      {"30.12.34.56", "JS9KS", "10.20.30.40"},
      {"172.16.5.9", "2129C", "172.31.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.ip), c.code);
    EXPECT_EQ(Decode(c.code, c.local), c.ip);
  }
}

TEST(LinkCode, DecodingDependsOnTheLocalAddress) {
  struct Case {
    const char* code;
    const char* local;
    const char* ip;  // "" when decoding fails
  } cases[] = {
      {"JS9KS", "192.168.0.7", "192.12.34.56"},
      {"JS9KS", "30.1.1.1", "30.12.34.56"},
      {"11116", "30.1.1.1", "10.0.0.5"},
      {"dj1e5", "192.168.0.7", "192.168.1.100"},
      {"dJ1e5", "192.168.0.7", "192.168.1.100"},
      // Symbols that are not in the alphabet read as 0, like "1".
      {"0000A", "172.16.0.1", "172.0.0.0"},
      {"11111", "172.16.0.1", "172.0.0.0"},
      {"1O1B1", "172.16.0.1", "172.0.0.0"},
      {"\xff\x01-*1", "172.16.0.1", "172.0.0.0"},
      // The network flag (first symbol J or later) picks 30 only on 10/30 networks.
      {"J1111", "10.20.30.40", "30.0.0.0"},
      {"J1111", "172.16.0.1", "172.0.0.0"},
      {"ZZZZZ", "10.0.0.1", "30.255.255.255"},
      {"IZZZZ", "10.0.0.1", "10.255.255.255"},
      // Wrong length, or no usable local address.
      {"DJ1E", "192.168.0.7", ""},
      {"DJ1E55", "192.168.0.7", ""},
      {"", "192.168.0.7", ""},
      {"DJ1E5", "", ""},
      {"DJ1E5", "192.168.0", ""},
      {"DJ1E5", "1.2.3.4.5", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.code, c.local), c.ip) << c.code << " @" << c.local;

  // A null code still clears the output.
  char out[16] = "unchanged";
  EXPECT_EQ(VerfCodeToIp(nullptr, "10.0.0.1", out), -1);
  EXPECT_STREQ(out, "");
  // A null output answers -1 and writes nothing.
  EXPECT_EQ(VerfCodeToIp("DJ1E5", "10.0.0.1", nullptr), -1);
}

TEST(LinkCode, EncodingRefusesWhatIsNoAddress) {
  // Each entry has a wrong count of numbers, a number out of 0–255, a non-decimal character, a
  // space, an empty part or a trailing dot.
  const char* bad[] = {"",          "1.2.3",      "1.2.3.4.5", "1.2.3.256", "256.1.2.3",
                       "a.b.c.d",   "1..2.3",     "1.2.3.4 ",  " 1.2.3.4",  "1.2.3.-4",
                       "1.2.3.0x1", "1.2.3.1000", "30.1.2.3.", "...."};
  for (const char* ip : bad) EXPECT_EQ(Encode(ip), "") << ip;
  char out[6] = "xxxxx";
  EXPECT_EQ(IpToVerfCode(nullptr, out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(IpToVerfCode("1.2.3.4", nullptr), -1);
  // Only an exact "30" sets the flag; other first numbers are not carried.
  EXPECT_EQ(Encode("030.12.34.56"), Encode("10.12.34.56"));
  EXPECT_EQ(Encode("99.12.34.56"), Encode("10.12.34.56"));
  EXPECT_EQ(Encode("0.0.0.0"), "11111");
  EXPECT_EQ(Encode("30.255.255.255"), "ZZZZZ");
}

TEST(LinkCode, AlphabetAndRoundTrips) {
  const std::string alphabet = "123456789CDEFGHIJKLMNPQRSTUVWXYZ";
  for (int i = 0; i < 32; ++i) {
    std::string ip = "10.0.0." + std::to_string(i);
    EXPECT_EQ(Encode(ip.c_str()), "1111" + alphabet.substr(i, 1));
  }
  // Seed 7 makes the 80,000 addresses the same on every run. A 30 address is decoded on a 10 PC,
  // because the flag in the code brings back 30.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    unsigned a = rng() % 256, b = rng() % 256, c = rng() % 256;
    std::string tail = "." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    for (const char* first : {"10", "30", "192", "172"}) {
      std::string ip = first + tail;
      std::string code = Encode(ip.c_str());
      ASSERT_EQ(code.size(), 5u) << ip;
      // Decoded on a PC of the same first number, the address comes back.
      std::string local = std::string(first == std::string("30") ? "10" : first) + ".9.9.9";
      ASSERT_EQ(Decode(code.c_str(), local), ip) << code;
    }
  }
}

TEST(LocalIp, ChoiceRules) {
  struct Case {
    std::vector<std::string> addresses;
    const char* chosen;  // "" when none
  } cases[] = {
      {{"192.168.56.1", "10.1.2.3"}, "10.1.2.3"},
      {{"127.0.0.1"}, ""},
      {{}, ""},
      {{"127.0.0.1", "169.254.3.4", "192.168.0.7", "192.168.1.8"}, "192.168.0.7"},
      {{"127.0.1.1", "172.16.0.5", "10.0.0.1"}, "172.16.0.5"},
      {{"169.254.3.4"}, ""},
      // Only the first three characters count.
      {{"192.168.0.7", "19.1.1.1"}, "19.1.1.1"},
      {{"1.2.3.4", "192.168.0.7"}, "1.2.3.4"},
  };
  for (const Case& c : cases) {
    std::string ip = "stale";
    // The output is written even on failure: "stale" becomes "". Lists holding only loopback or
    // 169.254 addresses give -1.
    EXPECT_EQ(ChooseLocalIp(c.addresses, &ip), *c.chosen ? 0 : -1);
    EXPECT_EQ(ip, c.chosen);
  }
}

// Each step of the test sets this list before the call that reads it.
std::vector<std::string> g_addresses;
int FakeLister(std::vector<std::string>* out) {
  *out = g_addresses;
  return 0;
}
int FailingLister(std::vector<std::string>*) {
  return -1;
}

// The lister is consulted on every call, so changing g_addresses changes the next decode. The
// two-argument VerfCodeToIp takes its PC address from the lister.
TEST(LocalIp, UsesTheListerAtEveryCall) {
  SetHostAddressLister(FakeLister);
  std::string ip;
  char out[16];

  g_addresses = {"127.0.0.1", "192.168.0.7"};
  EXPECT_EQ(getLocalIp(&ip), 0);
  EXPECT_EQ(ip, "192.168.0.7");
  EXPECT_EQ(VerfCodeToIp("JS9KS", out), 0);
  EXPECT_STREQ(out, "192.12.34.56");

  g_addresses = {"10.20.30.40"};  // the network changed: no cached choice
  EXPECT_EQ(VerfCodeToIp("JS9KS", out), 0);
  EXPECT_STREQ(out, "30.12.34.56");

  g_addresses = {"127.0.0.1"};
  EXPECT_EQ(getLocalIp(&ip), -1);
  EXPECT_EQ(ip, "");
  EXPECT_EQ(VerfCodeToIp("DJ1E5", out), -1);
  EXPECT_STREQ(out, "");

  SetHostAddressLister(FailingLister);
  testing::internal::CaptureStdout();
  EXPECT_EQ(getLocalIp(&ip), -1);
  // A failing lister makes getLocalIp print this exact line to standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "call gethostbyname failed\n");

  // nullptr restores the real interface lister, which must yield no IPv6 addresses.
  SetHostAddressLister(nullptr);
  std::vector<std::string> real;
  EXPECT_EQ(ListInterfaceAddresses(&real), 0);
  for (const std::string& a : real) EXPECT_EQ(a.find(':'), std::string::npos) << a;
}

}  // namespace
