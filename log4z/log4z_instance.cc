// The process-wide manager.
#include <unistd.h>

#include "log4z/log4z.h"
#include "log4z/log4z_console.h"
#include "log4z/loger_manager.h"

ILog4zManager* ILog4zManager::Instance() {
  // Destroyed in reverse order at process exit: the manager (which writes what is still queued)
  // before the console it prints to.
  static Log4zConsole console(STDOUT_FILENO);
  static CLogerManager manager(SystemLog4zEnv(&console));
  return &manager;
}
