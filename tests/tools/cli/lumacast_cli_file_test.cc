// `lumacast-cli project --file` with no document service configured, end to end: LibreOffice makes
// the slides of a real three-slide presentation on this PC, the CLI serves them itself, and the
// real lumacast-box shows them in its browser view and pages them on the PC's commands. Only the
// projection's screens may fetch; a second projection of the same file needs no LibreOffice; with
// no LibreOffice at all nothing reaches the box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// The runtime's signals come before Qt's macro of that name.
#include "tests/session/ds/fake_box.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/cli/cli_child.h"
#include "tests/slides/view_fetch.h"
#include "tests/tools/docservice/docservice_fixture.h"
#include "tools/cli/project_command.h"

namespace {

using cli_test::CliChild;
using session_test::Loopback;
using slides_test::FetchStatus;

// LibreOffice starts with a new profile for the first conversion: slow on a busy machine.
constexpr int kConversionMs = 240000;
constexpr int kBoxMs = 30000;

// The port the CLI said it serves the slides on (0 before it said so).
int ServedPort(const std::string& errors) {
  const std::string said = "the boxes fetch the slides from this PC, port ";
  const size_t at = errors.find(said);
  return at == std::string::npos ? 0 : std::atoi(errors.c_str() + at + said.size());
}

class CliFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The box's browser engine does not start as root with its sandbox.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }

  void SetUp() override {
    dir_ = cli_test::RunFolder("lumacast_cli_file_");
    ASSERT_FALSE(dir_.empty());
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);  // no settings file
    for (const char* name : {"LUMACAST_STORAGE_API", "LUMACAST_STORAGE_UPLOAD", "LUMACAST_PREVIEW_URL"}) {
      unsetenv(name);
    }
    // A PATH with pdftoppm but without LibreOffice.
    const std::string no_office = dir_ + "/no_office";
    ASSERT_EQ(mkdir(no_office.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/usr/bin/pdftoppm", (no_office + "/pdftoppm").c_str()), 0);
    no_office_path_ = no_office;
    deck_ = SampleDeck().toStdString();
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : box_.lines()) fprintf(stderr, "box: %s\n", line.c_str());
    }
    const std::string command = "rm -rf '" + dir_ + "'";
    (void)!system(command.c_str());
  }

  // The CLI projecting `deck_` to the box at `box`, with `path` as its PATH (empty: this one's).
  std::unique_ptr<CliChild> Project(const std::string& box, const std::string& path = "") {
    const std::string saved = getenv("PATH");
    if (!path.empty()) setenv("PATH", path.c_str(), 1);
    auto cli = std::make_unique<CliChild>(
        std::vector<std::string>{LUMACAST_CLI_PATH, "project", "--ip", box, "--file", deck_},
        dir_ + "/out" + std::to_string(++runs_), "");
    setenv("PATH", saved.c_str(), 1);
    return cli;
  }

  // The box's view shows `page` of 3 (from the box's line `from` on).
  bool BoxShows(int page, size_t from = 0) {
    return box_.WaitLine(
               [&](const std::string& line) {
                 return IsEvent(line, "document_page") && JsonNumber(line, "page") == page &&
                        JsonNumber(line, "count") == 3;
               },
               kBoxMs, from) >= 0;
  }

  std::string dir_;
  std::string no_office_path_;
  std::string deck_;
  BoxProcess box_;
  int runs_ = 0;
};

TEST_F(CliFileTest, TheBoxShowsAndPagesThePresentationThisPcServes) {
  ASSERT_FALSE(deck_.empty()) << "LibreOffice could not make the sample presentation";
  const std::string box_ip = Loopback(80);
  ASSERT_TRUE(box_.Start(LUMACAST_BOX_PATH, box_ip, {"--control-port", "11222"}));
  auto cli = Project(box_ip);
  ASSERT_TRUE(cli->WaitForOutput("onAcceptStartProjection", kConversionMs))
      << cli->Output() << cli->Errors();
  ASSERT_TRUE(BoxShows(1)) << cli->Errors();
  const int port = ServedPort(cli->Errors());
  ASSERT_GT(port, 0) << cli->Errors();

  // Only the projection's screens may fetch: another loopback address is refused whatever it
  // asks; this PC's own address (its window's) is served, and an unknown token is not found.
  EXPECT_EQ(FetchStatus(Loopback(9), port, "0123456789abcdef0123456789abcdef"), 403);
  EXPECT_EQ(FetchStatus("127.0.0.1", port, "0123456789abcdef0123456789abcdef"), 404);

  struct Step {
    const char* command;
    int page;
  };
  for (const Step& step : {Step{"next", 2}, Step{"next", 3}, Step{"prev", 2}}) {
    SCOPED_TRACE(step.command);
    const size_t from = box_.lines().size();
    cli->Write(std::string(step.command) + "\n");
    EXPECT_TRUE(BoxShows(step.page, from));
  }
  cli->Write("stop\n");
  EXPECT_EQ(cli->Wait(20000), kProjectEnded) << cli->Errors();
  // Once the projection is over nothing serves the views.
  EXPECT_EQ(FetchStatus("127.0.0.1", port, "0123456789abcdef0123456789abcdef"), 0);

  // The same presentation again, with no LibreOffice to be found: the slides come from the cache.
  const size_t from = box_.lines().size();
  auto again = Project(box_ip, no_office_path_);
  ASSERT_TRUE(again->WaitForOutput("onAcceptStartProjection", kBoxMs))
      << again->Output() << again->Errors();
  EXPECT_EQ(again->Errors().find("making slides"), std::string::npos) << again->Errors();
  EXPECT_TRUE(BoxShows(1, from));
  again->Write("stop\n");
  EXPECT_EQ(again->Wait(20000), kProjectEnded) << again->Errors();
}

TEST_F(CliFileTest, WithoutLibreOfficeNothingReachesTheBox) {
  ASSERT_FALSE(deck_.empty()) << "LibreOffice could not make the sample presentation";
  // A box that counts the control connections it gets.
  session_test::FakeBox box(Loopback(81));
  ASSERT_TRUE(box.ok());
  auto cli = Project(Loopback(81), no_office_path_);
  EXPECT_EQ(cli->Wait(20000), kProjectFailed);
  const char kMessage[] =
      "LibreOffice is needed to show documents without a document service: install "
      "libreoffice-impress";
  EXPECT_NE(cli->Errors().find(kMessage), std::string::npos) << cli->Errors();
  EXPECT_NE(cli->Output().find(kMessage), std::string::npos) << cli->Output();
  EXPECT_EQ(cli->Output().find("startProjection"), std::string::npos) << cli->Output();
  EXPECT_EQ(box.connection_count(), 0u);
}

TEST_F(CliFileTest, AFileLibreOfficeCannotReadIsRefusedBeforeAnyBox) {
  session_test::FakeBox box(Loopback(82));
  ASSERT_TRUE(box.ok());
  deck_ = dir_ + "/not_a_presentation.pptx";
  FILE* file = fopen(deck_.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("these are not slides\n", file);
  fclose(file);
  auto cli = Project(Loopback(82));
  EXPECT_EQ(cli->Wait(kConversionMs), kProjectFailed);
  EXPECT_NE(cli->Errors().find("LibreOffice could not read not_a_presentation.pptx"),
            std::string::npos)
      << cli->Errors();
  EXPECT_EQ(box.connection_count(), 0u);
}

}  // namespace
