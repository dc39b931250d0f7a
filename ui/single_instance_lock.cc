/*
 * Holds one exclusive flock on a per-user lock file for as long as the object keeps its
 * descriptor. defaultPath picks the file, acquire opens and locks it, and release or the
 * destructor closes it.
 */
#include "ui/single_instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log4z/log4z_paths.h"

std::string SingleInstanceLock::defaultPath() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // The runtime folder is used only when the variable holds an absolute path; an empty or relative
  // value falls through to the state folder.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/lumacast.lock";
  // The state folder: $XDG_STATE_HOME, else ~/.local/state.
  const char* state = getenv("XDG_STATE_HOME");
  // With HOME unset as well, the folder starts at "/.local/state".
  std::string folder = state != nullptr && state[0] == '/'
                           ? std::string(state)
                           : std::string(getenv("HOME") != nullptr ? getenv("HOME") : "") +
                                 "/.local/state";
  folder += "/lumacast/";
  Log4zCreateDirs(folder);
  return folder + "lumacast.lock";
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::string& path) {
  // Drops any lock this object already holds, so a second acquire does not keep the first
  // descriptor open.
  release();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kFailed;
  struct stat info;
  // Refuses anything that is not a regular file owned by this user.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    return kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    // EWOULDBLOCK from a non-blocking flock means another descriptor holds the lock; any other
    // error is a failure.
    return error == EWOULDBLOCK ? kAlreadyRunning : kFailed;
  }
  fd_ = fd;
  return kAcquired;
}

void SingleInstanceLock::release() {
  if (fd_ < 0) return;
  close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}
