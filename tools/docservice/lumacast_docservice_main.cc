// lumacast-docservice: stand-in storage and preview services for Lumacast's document projection.
// See README.md in this folder.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "tools/docservice/doc_service.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

constexpr char kStop = 1;
constexpr char kRecover = 2;

void OnSignal(int number) {
  const char byte = number == SIGUSR1 ? kRecover : kStop;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the conversion in progress is killed on the way out;
// SIGUSR1 ends the faults.
void HandleSignals(QCoreApplication* app, DocService* service) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [app, service] {
    char byte = 0;
    if (read(g_signal_pipe[0], &byte, 1) != 1) return;
    if (byte == kRecover) {
      service->ClearFaults();
    } else {
      app->quit();
    }
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  DocServiceOptions options;
  QString error;
  if (!ParseDocServiceOptions(app.arguments().mid(1), QProcessEnvironment::systemEnvironment(),
                              &options, &error)) {
    std::fprintf(stderr, "lumacast-docservice: %s\n%s", qPrintable(error), DocServiceUsage());
    return 2;
  }
  // The converters it starts need no secrets.
  qunsetenv(kAppSecretVariable);
  qunsetenv(kPreviewSecretVariable);
  DocService service(options);
  HandleSignals(&app, &service);
  if (!service.Start(&error)) {
    std::fprintf(stderr, "lumacast-docservice: %s\n", qPrintable(error));
    return 1;
  }
  // One line with the ports taken (0 where there is no such listener), for scripts and tests.
  std::printf("listening http=%u https=%u\n", service.http_port(), service.https_port());
  std::fflush(stdout);
  return app.exec();
}
