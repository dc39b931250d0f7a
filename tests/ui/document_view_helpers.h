// Helpers of the document window's tests: a paged test document, reading the page's script
// values, and counting the web engine's renderer processes of this test.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <QFile>
#include <QMap>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <memory>

namespace ui_test {

// A document of `pages` pages that pages itself on the Up and Down keys and offers the notes
// script, like the preview service's view pages; it also counts mouse presses and confirms.
inline QByteArray PagedDocument(int pages) {
  return QByteArray(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>doc</title>
<style>body{font:40px sans-serif;background:#fff} #notes{display:none;color:#555}</style></head>
<body><h1>Page <span id="page">1</span> of )") +
         QByteArray::number(pages) + R"(</h1><div id="notes">Notes of the page</div><script>
var dts_currentPage = 1, dts_pageCount = )" +
         QByteArray::number(pages) + R"(, presses = 0;
document.addEventListener('keydown', function (e) {
  if (e.key === 'ArrowDown' && dts_currentPage < dts_pageCount) dts_currentPage++;
  if (e.key === 'ArrowUp' && dts_currentPage > 1) dts_currentPage--;
  document.getElementById('page').textContent = dts_currentPage;
});
document.addEventListener('mousedown', function () { presses++; });
function dts_showOrHideNotes() {
  var n = document.getElementById('notes');
  n.style.display = n.style.display === 'block' ? 'none' : 'block';
}
</script></body></html>)";
}

// The value of `script` in the page; invalid when no answer came within 5 s.
inline QVariant RunScript(QWebEnginePage* page, const QString& script) {
  auto answer = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
  page->runJavaScript(script, [answer](const QVariant& value) {
    answer->first = true;
    answer->second = value;
  });
  QTest::qWaitFor([&] { return answer->first; }, 5000);
  return answer->second;
}

// Waits until `script` evaluates to `expected` in the page.
inline bool WaitForScriptValue(QWebEnginePage* page, const QString& script,
                               const QVariant& expected, int timeout_ms = 5000) {
  return QTest::qWaitFor([&] { return RunScript(page, script) == expected; }, timeout_ms);
}

// Renderer processes among this process's descendants: the engine forks each one from its zygote
// process, so a renderer is a live child of a zygote (its command line stays the zygote's).
inline int RendererProcesses() {
  struct Process {
    int parent = 0;
    bool zygote = false;
    bool alive = false;
  };
  QMap<int, Process> processes;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    const int pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2) continue;
    Process& process = processes[pid];
    process.alive = fields[0] != "Z";
    process.parent = fields[1].toInt();
    QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
    process.zygote = cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=zygote");
  }
  closedir(proc);
  const int self = getpid();
  auto descends_from_self = [&](int pid) {
    for (int p = processes.value(pid).parent; p > 1; p = processes.value(p).parent) {
      if (p == self) return true;
    }
    return false;
  };
  int count = 0;
  for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
    const Process& parent = processes.value(it.value().parent);
    if (it.value().alive && parent.zygote && descends_from_self(it.key())) ++count;
  }
  return count;
}

}  // namespace ui_test
