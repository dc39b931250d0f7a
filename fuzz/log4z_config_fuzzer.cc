// The logger's configuration file: the input is the file's content, read through a memory file
// so nothing touches the disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "log4z/config_parser.h"
#include "log4z/log4z_console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int fd = memfd_create("log4z-config", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  Log4zConsole console(null_fd);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto sections = ParseLog4zConfig(path, "./log/", &console);
  for (const auto& entry : sections) {
    // Every section keeps a level the logger knows.
    if (entry.second.level < 0 || entry.second.level > 5) __builtin_trap();
  }
  close(fd);
  return 0;
}
