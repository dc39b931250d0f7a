// The document service client's costs: the file fingerprint (MD5 in 4096-byte reads) of a 14 MiB
// file against Qt's own device hashing, and a whole upload chain over loopback (token, upload of
// a 10 MiB file, preview request over TLS) against the stand-in services.
//
//   nice dts_client_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "tests/tools/docservice/docservice_fixture.h"
#include "document_client/dts_client_proxy.h"

namespace {

QTemporaryDir* g_dir;

QString MakeFile(const QString& name, qint64 size) {
  const QString path = g_dir->path() + "/" + name;
  if (QFile::exists(path)) return path;
  QByteArray data(size, '\0');
  QRandomGenerator generator(7);
  generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(data);
  return path;
}

void BM_FileMd5(benchmark::State& state) {
  const std::string path = MakeFile("fourteen.pptx", 14 << 20).toStdString();
  DtsClientProxy client{DocumentServiceSettings()};
  for (auto _ : state) benchmark::DoNotOptimize(client.fileMd5(path));
  state.SetBytesProcessed(state.iterations() * (14 << 20));
}
BENCHMARK(BM_FileMd5)->Unit(benchmark::kMillisecond);

// Qt's own device hashing (larger reads), for comparison.
void BM_QtDeviceMd5(benchmark::State& state) {
  const QString path = MakeFile("fourteen.pptx", 14 << 20);
  for (auto _ : state) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    benchmark::DoNotOptimize(hash.result());
  }
  state.SetBytesProcessed(state.iterations() * (14 << 20));
}
BENCHMARK(BM_QtDeviceMd5)->Unit(benchmark::kMillisecond);

void BM_TokenUploadPreview10MiB(benchmark::State& state) {
  TestCa ca;
  DocServiceProcess service;
  if (!ca.Make(g_dir->path()) || !service.Start(ca)) {
    state.SkipWithError("the stand-in services did not start");
    return;
  }
  const std::string path = MakeFile("ten.pptx", 10 << 20).toStdString();
  DtsClientProxy client(service.ClientSettings(ca.ca_pem));
  for (auto _ : state) {
    const std::string token = client.getTokenFromVellum();
    const std::string id = client.uploadFile(token, path);
    const std::vector<std::string> addresses = client.getUrlByFilePath(id, path, 2);
    if (addresses.size() != 2) {
      state.SkipWithError("the chain failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_TokenUploadPreview10MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  EnsureQtApp();
  qputenv("QT_LOGGING_RULES", "*.debug=false");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QTemporaryDir dir;
  g_dir = &dir;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
