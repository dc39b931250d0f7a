// What the user's receiver is made of: lumacast-box without options, the version options beside
// the test option --version TEXT, and the codes a box bound to every address shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/box/app/box_options.h"
#include "tools/box/app/link_codes.h"

namespace {

// The vector is taken by value so its strings can give the char* that argv expects. The program
// name is put in as argv[0], and no null terminator is added.
bool Parse(std::vector<std::string> args, BoxOptions* options) {
  args.insert(args.begin(), "lumacast-box");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ParseBoxOptions(static_cast<int>(argv.size()), argv.data(), options);
}

// With no options, the defaults are used. Passing --listen leaves receiver mode, and --full-screen
// brings full screen back.
TEST(BoxUserModeTest, NoOptionsMakeTheReceiverOnEveryAddressFullScreen) {
  BoxOptions user;
  ASSERT_TRUE(Parse({}, &user));
  EXPECT_EQ(user.listen, "0.0.0.0");
  EXPECT_EQ(user.control.listen_address, "0.0.0.0");
  EXPECT_TRUE(user.receiver);
  EXPECT_TRUE(user.full_screen);
  EXPECT_EQ(user.control.port, 11222);
  EXPECT_EQ(user.media_port, 11111);
  EXPECT_EQ(user.cursor_port, 37519);
  EXPECT_FALSE(user.print_version);

  BoxOptions test;
  ASSERT_TRUE(Parse({"--listen", "0.0.0.0", "--window"}, &test));
  EXPECT_FALSE(test.receiver);
  EXPECT_FALSE(test.full_screen);
  BoxOptions asked;
  ASSERT_TRUE(Parse({"--listen", "127.0.0.4", "--full-screen"}, &asked));
  EXPECT_TRUE(asked.full_screen);
}

// --version counts as a request for the program's version when it comes last or is followed by
// another option. With a text after it, it sets the control version instead.
TEST(BoxUserModeTest, VersionWithoutTextAsksForTheProgramsVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"--listen", "127.0.0.4", "--version"}, {"-V", "--headless"}}) {
    BoxOptions options;
    ASSERT_TRUE(Parse(args, &options)) << args.back();
    EXPECT_TRUE(options.print_version) << args.back();
  }
  // The answer's version, as the tests give it, is untouched.
  BoxOptions answer;
  ASSERT_TRUE(Parse({"--version", "1.0.8", "--listen", "127.0.0.4"}, &answer));
  EXPECT_FALSE(answer.print_version);
  EXPECT_EQ(answer.control.version, "1.0.8");
}

// This list provider holds loopback, a duplicate and an invalid entry. The expected result keeps
// only the two distinct non-loopback addresses, in first-seen order.
int TwoNetworks(std::vector<std::string>* addresses) {
  *addresses = {"127.0.0.1", "10.1.2.3", "192.168.0.5", "10.1.2.3", "not an address"};
  return 0;
}

// A provider that fails with an empty list gives no codes.
int NoList(std::vector<std::string>* addresses) {
  addresses->clear();
  return -1;
}

TEST(BoxUserModeTest, EveryAddressGetsOneCodeAndLoopbackNone) {
  // Each buffer holds a code plus its terminator, and the expected codes come from the same
  // IpToVerfCode that ListShownLinkCodes is checked against.
  char code_10[8] = {}, code_192[8] = {};
  ASSERT_EQ(IpToVerfCode("10.1.2.3", code_10), 0);
  ASSERT_EQ(IpToVerfCode("192.168.0.5", code_192), 0);
  EXPECT_EQ(ListShownLinkCodes("0.0.0.0", TwoNetworks),
            (std::vector<ShownLinkCode>{{"10.1.2.3", code_10}, {"192.168.0.5", code_192}}));
  EXPECT_TRUE(ListShownLinkCodes("0.0.0.0", NoList).empty());
  // Bound to one address, the box shows that one's code, loopback or not.
  char code_loop[8] = {};
  ASSERT_EQ(IpToVerfCode("127.0.0.4", code_loop), 0);
  EXPECT_EQ(ListShownLinkCodes("127.0.0.4", TwoNetworks),
            (std::vector<ShownLinkCode>{{"127.0.0.4", code_loop}}));
  EXPECT_EQ(LinkCodesJson({{"10.1.2.3", code_10}}),
            std::string("[{\"address\":\"10.1.2.3\",\"link_code\":\"") + code_10 + "\"}]");
}

}  // namespace
