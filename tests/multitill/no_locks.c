/* Preloaded into a real program, the folder that ZP_SHIM_NOLOCK names
 * becomes one whose locks fail, as NFS without its lock service answers:
 * every lock call on a file there (fcntl's record and open-file locks,
 * flock) fails with ENOLCK. The first refusal creates the file that
 * ZP_SHIM_SEEN names, so a test knows the program met it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static void seen(void) {
  const char* path = getenv("ZP_SHIM_SEEN");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

/* Whether `fd` is a file in the folder without locks. */
static int in_folder(int fd) {
  const char* dir = getenv("ZP_SHIM_NOLOCK");
  if (!dir || !*dir) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = 0;
  const size_t len = strlen(dir);
  return strncmp(path, dir, len) == 0 && path[len] == '/';
}

static int refused(int fd, int cmd) {
  const int lock = cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK ||
                   cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK;
  if (!lock || !in_folder(fd)) return 0;
  seen();
  errno = ENOLCK;
  return 1;
}

typedef int (*fcntl_fn)(int, int, ...);

static int forward(const char* name, int fd, int cmd, void* arg) {
  if (refused(fd, cmd)) return -1;
  fcntl_fn next = (fcntl_fn)dlsym(RTLD_NEXT, name);
  return next(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return forward("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return forward("fcntl64", fd, cmd, arg);
}

int flock(int fd, int op) {
  typedef int (*flock_fn)(int, int);
  if (in_folder(fd)) {
    seen();
    errno = ENOLCK;
    return -1;
  }
  flock_fn next = (flock_fn)dlsym(RTLD_NEXT, "flock");
  return next(fd, op);
}
