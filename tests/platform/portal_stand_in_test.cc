// The stand-ins that the portal capture path is tested against, shown to behave as a desktop
// does: the portal's calls answered through their requests, a PipeWire descriptor that reaches
// the producer's node, and the producer's pictures (size, padded rows, format, damage, cursor).
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <memory>
#include <string>

#include "tests/platform/pipewire_test_consumer.h"
#include "tests/platform/portal_session.h"
#include "tests/platform/portal_test_client.h"
#include "tests/platform/xvfb_server.h"
#include "tools/pipewire_producer/desktop_pattern.h"

namespace {

using portal_test::ConsumedPicture;
using portal_test::PipeWireTestConsumer;
using portal_test::PortalResponse;
using portal_test::PortalTestClient;

constexpr uint32_t kCursorMetadata = 4;
// Persist mode asked for in SelectSources; with it Start hands back a restore token, which the
// format test and RestoreTokenSkipsTheDialogOnce both need.
constexpr uint32_t kPersistUntilRevoked = 2;
// Upper bound in milliseconds for each wait on the consumer, the bus or a child's exit in these
// tests.
constexpr int kWaitMs = 10000;

// The colour at (x, y) as 0xRRGGBB, whichever of the four formats the picture is in.
uint32_t ColourAt(const ConsumedPicture& picture, int x, int y) {
  // Indexes the pixels as packed rows of width * 4 bytes; for example (2, 1) in a 320-wide picture
  // starts at byte (1 * 320 + 2) * 4 = 1288.
  const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
  // Only RGBx and RGBA are read with red in byte 0; every other format is read with blue in byte 0
  // and red in byte 2.
  bool rgb_order =
      picture.format == SPA_VIDEO_FORMAT_RGBx || picture.format == SPA_VIDEO_FORMAT_RGBA;
  uint32_t red = rgb_order ? p[0] : p[2];
  uint32_t blue = rgb_order ? p[2] : p[0];
  // The fourth byte (x or alpha) is dropped, which is why callers mask
  // desktop_pattern::Background() to 24 bits before comparing.
  return red << 16 | uint32_t{p[1]} << 8 | blue;
}

// Checks the background in the lower half of the picture, where the square never goes.
void ExpectBackground(const ConsumedPicture& picture) {
  // Samples every 7th row and 5th column rather than every pixel; for 320x240 that is rows 120,
  // 127, ..., 239 (18 rows) by 64 columns.
  for (int y = picture.height / 2; y < picture.height; y += 7) {
    for (int x = 0; x < picture.width; x += 5) {
      uint32_t expected =
          desktop_pattern::Background(x, y, picture.width, picture.height) & 0xffffff;
      // ASSERT_EQ leaves only this helper at the first wrong pixel, so one failure is reported,
      // not thousands; the calling test itself carries on.
      ASSERT_EQ(ColourAt(picture, x, y), expected) << "at " << x << "," << y;
    }
  }
}

// Each test builds its own PortalSession member, so every test gets a fresh bus, PipeWire and
// WirePlumber, and nothing started by one test reaches the next.
class PortalStandInTest : public ::testing::Test {
 protected:
  // A session that did not come up stops the test here, with the daemons' logs from error() in the
  // message.
  void SetUp() override { ASSERT_TRUE(session_.ok()) << session_.error(); }

  // CreateSession, SelectSources and Start; returns the session handle (empty on failure).
  std::string StartSession(PortalTestClient* client, PortalResponse* started) {
    // Like the other portal calls, CreateSession's result comes back through the Response signal
    // of its Request.
    PortalResponse created = client->CreateSession();
    EXPECT_EQ(created.code, 0u) << client->call_error();
    // As real portals do: the handle comes as a string, not an object path.
    EXPECT_EQ(created.session_handle_type, 's');
    // Asks for cursor metadata and persist-until-revoked, so that Start answers with cursor data
    // and a restore token.
    PortalResponse selected =
        client->SelectSources(created.session_handle, kCursorMetadata, kPersistUntilRevoked);
    EXPECT_EQ(selected.code, 0u) << client->call_error();
    *started = client->Start(created.session_handle);
    // Empty when CreateSession gave no handle; later calls are still made with it.
    return created.session_handle;
  }

  // Runs the portal's calls to the end and connects a consumer on the descriptor handed over;
  // null (with a failure recorded) when a step failed.
  std::unique_ptr<PipeWireTestConsumer> Consume(PortalTestClient* client,
                                                std::string* handle_out = nullptr) {
    PortalResponse started;
    std::string handle = StartSession(client, &started);
    if (handle_out) *handle_out = handle;
    EXPECT_EQ(started.code, 0u) << client->call_error();
    // StartPortal passes the producer's node as --node-id, so Start must report the same node that
    // StartProducer returned.
    EXPECT_EQ(started.node_id, session_.node_id());
    int fd = client->OpenPipeWireRemote(handle);
    EXPECT_GE(fd, 0) << client->call_error();
    // The EXPECTs above record failures without returning; this stops before a consumer is built
    // on a refused Start or a bad descriptor.
    if (started.code != 0 || fd < 0) return nullptr;
    return std::make_unique<PipeWireTestConsumer>(fd, static_cast<uint32_t>(started.node_id));
  }

  // Constructed before SetUp and destroyed after each test, which stops every child and removes
  // the session's folder.
  PortalSession session_;
};

// One case of the format test: the producer's --format and --row-padding arguments as text, and
// the SPA video format the consumer must report.
struct FormatCase {
  const char* format;
  const char* row_padding;
  uint32_t expected;
};

// Lets gtest name a case readably in failure messages instead of dumping its bytes.
void PrintTo(const FormatCase& param, std::ostream* out) {
  *out << param.format << " with " << param.row_padding << " bytes of row padding";
}

class PortalStandInFormatTest : public PortalStandInTest,
                                public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PortalStandInFormatTest, ConsumerOnTheHandedDescriptorGetsTheDesktopsPictures) {
  const FormatCase& param = GetParam();
  // The padding is passed as text and turned back into a number by std::stoi for the stride check
  // below.
  int node = session_.StartProducer(
      {"--size", "320x240", "--format", param.format, "--row-padding", param.row_padding});
  ASSERT_GE(node, 0) << session_.error();
  ASSERT_TRUE(session_.StartPortal()) << session_.error();

  PortalTestClient client(session_.bus_address());
  ASSERT_TRUE(client.connected());
  PortalResponse started;
  std::string handle = StartSession(&client, &started);
  ASSERT_EQ(started.code, 0u) << client.call_error();
  EXPECT_EQ(started.node_id, node);
  // Not empty because StartSession asked for persist mode 2.
  EXPECT_FALSE(started.restore_token.empty());
  int fd = client.OpenPipeWireRemote(handle);
  ASSERT_GE(fd, 0) << client.call_error();

  PipeWireTestConsumer consumer(fd, static_cast<uint32_t>(started.node_id));
  // last() is then at least the third buffer the consumer received.
  ASSERT_TRUE(consumer.WaitFor([&] { return consumer.buffers() >= 3; }, kWaitMs))
      << consumer.error() << session_.Log("producer.log");
  const ConsumedPicture& picture = consumer.last();
  EXPECT_EQ(picture.format, param.expected);
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);
  // For the BGRx case 320 * 4 + 64 = 1344 bytes per row; for the RGBA case 1280.
  EXPECT_EQ(picture.stride, 320 * 4 + std::stoi(param.row_padding));
  // Every padding byte the consumer kept must hold 0xa5.
  for (uint8_t byte : picture.padding) ASSERT_EQ(byte, 0xa5);
  ExpectBackground(picture);
  // The square moved: the damage covers its band, not the whole picture.
  EXPECT_EQ(picture.damage_y, desktop_pattern::SquareTop(240));
  EXPECT_EQ(picture.damage_height, desktop_pattern::kSquareSize);
  // Narrower than the picture, so the damage is a rectangle around the square rather than the
  // whole frame.
  EXPECT_LT(picture.damage_width, 320);
  // The last picture carries cursor metadata, and a cursor bitmap arrived at some point during the
  // stream.
  EXPECT_TRUE(picture.cursor);
  EXPECT_TRUE(consumer.cursor_bitmap_seen());

  std::string calls = session_.PortalLog();
  EXPECT_NE(calls.find("\"cursor_mode\": 4"), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"persist_mode\": 2"), std::string::npos) << calls;
}

// Two cases: BGRx with 64 bytes of row padding and RGBA without padding.
INSTANTIATE_TEST_SUITE_P(Formats, PortalStandInFormatTest,
                         ::testing::Values(FormatCase{"BGRx", "64", SPA_VIDEO_FORMAT_BGRx},
                                           FormatCase{"RGBA", "0", SPA_VIDEO_FORMAT_RGBA}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // Gives names such as BGRx_padding64 and RGBA_padding0, using only
                           // letters, digits and underscores as gtest requires.
                           return std::string(info.param.format) + "_padding" +
                                  info.param.row_padding;
                         });

TEST_F(PortalStandInTest, RefusedStartAnswersCancelledAndOpensNoRemote) {
  ASSERT_GE(session_.StartProducer(), 0) << session_.error();
  ASSERT_TRUE(session_.StartPortal({"--refuse-start"})) << session_.error();
  PortalTestClient client(session_.bus_address());
  PortalResponse started;
  std::string handle = StartSession(&client, &started);
  // arrived tells a real Response with code 1 apart from no Response at all, where code would stay
  // at its default of 99.
  EXPECT_TRUE(started.arrived);
  EXPECT_EQ(started.code, 1u);
  // A session whose Start was refused hands out no PipeWire remote.
  EXPECT_LT(client.OpenPipeWireRemote(handle), 0);
}

TEST_F(PortalStandInTest, CursorModeNotOfferedIsRefusedAndClosesTheSession) {
  // No producer runs; naming --node-id keeps StartPortal from adding the producer's node and pid.
  ASSERT_TRUE(session_.StartPortal({"--node-id", "1", "--no-cursor-metadata"})) << session_.error();
  PortalTestClient client(session_.bus_address());
  // 3 has no 4 bit, so cursor metadata is not among the offered modes.
  EXPECT_EQ(client.Property("org.freedesktop.portal.ScreenCast", "AvailableCursorModes"), 3u);
  EXPECT_EQ(client.Property("org.freedesktop.portal.ScreenCast", "version"), 4u);
  PortalResponse created = client.CreateSession();
  ASSERT_EQ(created.code, 0u);
  // Watched before SelectSources so that a Closed signal sent while the refused call runs is
  // queued and later dispatched by ProcessUntil.
  client.WatchClosed(created.session_handle);
  PortalResponse selected = client.SelectSources(created.session_handle, kCursorMetadata, 0);
  // Refused as a D-Bus error reply, so no Response comes and call_error() holds the error text.
  EXPECT_FALSE(selected.arrived);
  EXPECT_NE(client.call_error(), "");
  EXPECT_TRUE(client.ProcessUntil([&] { return client.closed(); }, kWaitMs));
}

TEST_F(PortalStandInTest, DesktopWithoutScreenCastStillInhibitsUntilTheRequestIsClosed) {
  ASSERT_TRUE(session_.StartPortal({"--node-id", "1", "--without-screencast"})) << session_.error();
  PortalTestClient client(session_.bus_address());
  // Without the ScreenCast interface the read fails; only call_error() is checked, not the
  // returned 0.
  client.Property("org.freedesktop.portal.ScreenCast", "version");
  EXPECT_NE(client.call_error(), "");
  EXPECT_EQ(client.Property("org.freedesktop.portal.Inhibit", "version"), 3u);
  // Inhibit flag value sent to the portal; the log check below finds it as "flags": 8.
  constexpr uint32_t kIdle = 8;
  std::string handle = client.Inhibit(kIdle);
  ASSERT_NE(handle, "") << client.call_error();
  EXPECT_NE(session_.PortalLog().find("\"flags\": 8"), std::string::npos);
  // Before CloseRequest the log holds no InhibitReleased entry, so the release below is caused by
  // closing the request.
  EXPECT_EQ(session_.PortalLog().find("InhibitReleased"), std::string::npos);
  EXPECT_TRUE(client.CloseRequest(handle));
  EXPECT_NE(session_.PortalLog().find("InhibitReleased"), std::string::npos);
}

TEST_F(PortalStandInTest, RestoreTokenSkipsTheDialogOnce) {
  ASSERT_GE(session_.StartProducer({"--still"}), 0) << session_.error();
  ASSERT_TRUE(session_.StartPortal()) << session_.error();
  PortalTestClient client(session_.bus_address());
  PortalResponse first;
  StartSession(&client, &first);
  ASSERT_FALSE(first.restore_token.empty());
  // The same token is used twice: the first reuse must restore without a dialog, the second must
  // not.
  for (bool expect_restored : {true, false}) {  // the token serves once
    PortalResponse created = client.CreateSession();
    client.SelectSources(created.session_handle, kCursorMetadata, kPersistUntilRevoked,
                         first.restore_token);
    EXPECT_EQ(client.Start(created.session_handle).code, 0u);
    std::string calls = session_.PortalLog();
    // rfind picks the last Start entry, so each pass checks only the Start it just made, not the
    // first session's.
    std::string last_start = calls.substr(calls.rfind("\"call\": \"Start\""));
    EXPECT_NE(last_start.find(expect_restored ? "\"restored\": true" : "\"restored\": false"),
              std::string::npos)
        << last_start;
  }
}

TEST_F(PortalStandInTest, EndedStreamClosesTheSessionAndStopsTheProducer) {
  ASSERT_GE(session_.StartProducer({"--size", "160x120"}), 0) << session_.error();
  ASSERT_TRUE(session_.StartPortal({"--end-stream-after", "1"})) << session_.error();
  PortalTestClient client(session_.bus_address());
  std::string handle;
  std::unique_ptr<PipeWireTestConsumer> consumer = Consume(&client, &handle);
  ASSERT_TRUE(consumer);
  // Watched only after Consume, since the session handle is known only once CreateSession has
  // answered.
  client.WatchClosed(handle);
  ASSERT_TRUE(consumer->WaitFor([&] { return consumer->buffers() >= 1; }, kWaitMs))
      << consumer->error();
  EXPECT_TRUE(client.ProcessUntil([&] { return client.closed(); }, kWaitMs));
  ASSERT_TRUE(session_.producer()->WaitForExit(kWaitMs));
  EXPECT_TRUE(WIFEXITED(session_.producer()->status()));
  EXPECT_EQ(WEXITSTATUS(session_.producer()->status()), 0);
}

TEST_F(PortalStandInTest, SizeChangeReachesTheConsumerWithNewBuffers) {
  ASSERT_GE(session_.StartProducer({"--size", "320x240", "--resize-to", "200x150"}), 0)
      << session_.error();
  ASSERT_TRUE(session_.StartPortal({"--resize-after", "0.5"})) << session_.error();
  PortalTestClient client(session_.bus_address());
  std::unique_ptr<PipeWireTestConsumer> consumer = Consume(&client);
  ASSERT_TRUE(consumer);
  // First waits for a 320-wide picture, so the 200-wide one below comes from the resize and not
  // from the start.
  ASSERT_TRUE(consumer->WaitFor([&] { return consumer->last().width == 320; }, kWaitMs))
      << consumer->error();
  ASSERT_TRUE(consumer->WaitFor([&] { return consumer->last().width == 200; }, kWaitMs))
      << consumer->error() << session_.Log("producer.log");
  EXPECT_EQ(consumer->last().height, 150);
  // 200 * 4 + 64 = 864: the stride has 64 bytes of padding even though no --row-padding was
  // passed.
  EXPECT_EQ(consumer->last().stride, 200 * 4 + 64);
  ExpectBackground(consumer->last());
}

TEST_F(PortalStandInTest, PointerAloneMovingSendsBuffersWithoutAPicture) {
  ASSERT_GE(session_.StartProducer({"--size", "160x120", "--pointer-only"}), 0) << session_.error();
  ASSERT_TRUE(session_.StartPortal()) << session_.error();
  PortalTestClient client(session_.bus_address());
  std::unique_ptr<PipeWireTestConsumer> consumer = Consume(&client);
  ASSERT_TRUE(consumer);
  ASSERT_TRUE(consumer->WaitFor([&] { return consumer->buffers() >= 1; }, kWaitMs))
      << consumer->error();
  // Cursor position from the one buffer that carried a picture, compared with later pointer-only
  // buffers.
  int first_x = consumer->last().cursor_x;
  ASSERT_TRUE(consumer->WaitFor([&] { return consumer->pictureless_buffers() >= 3; }, kWaitMs))
      << consumer->error();
  // buffers() stays at 1 while pictureless_buffers() reaches 3, so only picture-bearing buffers
  // are counted in buffers().
  EXPECT_EQ(consumer->buffers(), 1);  // the picture came once
  EXPECT_NE(consumer->last().cursor_x, first_x);
}

TEST_F(PortalStandInTest, X11ModeShowsWhatTheXServerShowsAndReportsTheChangedRectangle) {
  XvfbServer xvfb(320, 240);
  ASSERT_FALSE(xvfb.display().empty());
  Display* display = XOpenDisplay(xvfb.name());
  ASSERT_NE(display, nullptr);
  // Paints the producer's own background pattern on the root window, so ExpectBackground also
  // holds for what the X server shows.
  DrawOnRoot(display, 0, 0, 320, 240,
             [](int x, int y) { return desktop_pattern::Background(x, y, 320, 240) & 0xffffff; });
  // DISPLAY is added to the session's variables so the producer reads from this Xvfb server.
  ASSERT_GE(session_.StartProducer({"--x11"}, {"DISPLAY=" + xvfb.display()}), 0)
      << session_.error();
  ASSERT_TRUE(session_.StartPortal()) << session_.error();
  PortalTestClient client(session_.bus_address());
  std::unique_ptr<PipeWireTestConsumer> consumer = Consume(&client);
  ASSERT_TRUE(consumer);
  ASSERT_TRUE(consumer->WaitFor([&] { return consumer->buffers() >= 1; }, kWaitMs))
      << consumer->error() << session_.Log("producer.log");
  EXPECT_EQ(consumer->last().width, 320);
  EXPECT_EQ(consumer->last().stride, 320 * 4 + 64);
  ExpectBackground(consumer->last());

  // A red 20x10 rectangle at (100, 150); the wait below tests (105, 155), which lies inside it.
  DrawOnRoot(display, 100, 150, 20, 10, [](int, int) { return 0xff0000u; });
  ASSERT_TRUE(consumer->WaitFor([&] { return ColourAt(consumer->last(), 105, 155) == 0xff0000u; },
                                kWaitMs));
  const ConsumedPicture& changed = consumer->last();
  // The damage must match the drawn rectangle exactly, not the whole picture.
  EXPECT_EQ(changed.damage_x, 100);
  EXPECT_EQ(changed.damage_y, 150);
  EXPECT_EQ(changed.damage_width, 20);
  EXPECT_EQ(changed.damage_height, 10);
  XCloseDisplay(display);
}

}  // namespace
