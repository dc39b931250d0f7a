// The real lumacast-box shows a document of the real stand-in document services: the PC's
// document service client uploads a presentation, the box is sent one of its view addresses,
// and pages it as the PC commands, while LibreOffice has converted it for the view page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "tests/tools/box/box_process.h"
#include "tests/tools/box/control_client.h"
#include "tests/tools/docservice/docservice_fixture.h"
#include "document_client/dts_client_proxy.h"

namespace {

constexpr const char* kBoxIp = "127.0.0.26";
// LibreOffice with a new profile, on a busy machine.
constexpr int kConversionMs = 240000;
constexpr int kWaitMs = 10000;

// The first "document_page" line from `from` on showing `page` of `count`; its index or -1.
int WaitPage(BoxProcess* box, int page, int count, size_t from, int timeout_ms) {
  return box->WaitLine(
      [&](const std::string& line) {
        return IsEvent(line, "document_page") && JsonNumber(line, "page") == page &&
               JsonNumber(line, "count") == count;
      },
      timeout_ms, from);
}

TEST(BoxDocServiceTest, PagesAConvertedPresentationAsThePcCommands) {
  // The browser engine does not start as root with its sandbox; the box never turns it off.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  EnsureQtApp();
  QTemporaryDir dir;
  TestCa ca;
  ASSERT_TRUE(ca.Make(dir.path()));
  DocServiceProcess service;
  ASSERT_TRUE(service.Start(ca));
  const QString deck = SampleDeck();
  ASSERT_FALSE(deck.isEmpty());

  // The PC's client asks for a view address per box and one for itself; the box gets the plain
  // HTTP one (its browser engine does not know the test authority).
  DocumentServiceSettings settings = service.ClientSettings(ca.ca_pem);
  settings.preview_url = service.http();
  DtsClientProxy client(settings);
  const std::string id = client.getFileId(deck.toStdString());
  ASSERT_FALSE(id.empty());
  const std::vector<std::string> addresses = client.getUrlByFilePath(id, deck.toStdString(), 2);
  ASSERT_EQ(addresses.size(), 2u);

  BoxProcess box;
  ASSERT_TRUE(box.Start(LUMACAST_BOX_PATH, kBoxIp));
  ControlClient pc;
  ASSERT_TRUE(pc.Connect(kBoxIp, box.control_port()));
  mmp::StartProjectionRequestInNoStreamMode start;
  start.set_self_ip("127.0.0.1");
  start.set_self_app_version("mmpcds_version=1.0.1.20150827");
  start.set_file_url(addresses[0]);
  start.set_file_suffix("pptx");
  ASSERT_TRUE(pc.Send(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, start));
  auto answer = pc.WaitFrame(mmp::DS_START_PROJECTION_RESPONSE, kWaitMs);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(static_cast<mmp::StartProjectionResponse&>(*answer).code(), mmp::OK);
  int shown = WaitPage(&box, 1, 3, 0, kConversionMs);
  ASSERT_GE(shown, 0) << "the slides never showed";

  const struct {
    mmp::NoStreamProjectionCommand command;
    int page;
  } kSteps[] = {{mmp::NoStreamProjectionCommand_Next, 2},
                {mmp::NoStreamProjectionCommand_Next, 3},
                {mmp::NoStreamProjectionCommand_Pre, 2}};
  size_t from = static_cast<size_t>(shown) + 1;
  int command_id = 1;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.page);
    mmp::NoStreamProjectionCommandRequest request;
    request.set_self_ip("127.0.0.1");
    request.set_command_id(command_id++);
    request.set_projection_command(step.command);
    ASSERT_TRUE(pc.Send(mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST, request));
    ASSERT_NE(pc.WaitFrame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, kWaitMs), nullptr);
    const int page = WaitPage(&box, step.page, 3, from, kWaitMs);
    ASSERT_GE(page, 0);
    from = static_cast<size_t>(page) + 1;
  }

  // The page's notes switch is there and runs.
  box.Signal(SIGUSR2);
  const int notes = box.WaitEvent("document_notes", kWaitMs, from);
  ASSERT_GE(notes, 0);
  EXPECT_EQ(JsonField(box.line(notes), "called"), "true");
  EXPECT_EQ(box.Finish(), 0);
}

}  // namespace
