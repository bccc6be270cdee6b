/* Preloaded into a real program, the file system becomes one without an
 * exclusive rename or hard links, as exFAT through FUSE and some network
 * shares are: renameat2 with flags fails with EINVAL, link and linkat with
 * EPERM, as Linux answers there. The first refusal creates the file that
 * ZP_SHIM_SEEN names, so a test knows the program met it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void seen(void) {
  const char* path = getenv("ZP_SHIM_SEEN");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  typedef int (*next_fn)(int, const char*, int, const char*, unsigned int);
  if (flags) {
    seen();
    errno = EINVAL;
    return -1;
  }
  next_fn next = (next_fn)dlsym(RTLD_NEXT, "renameat2");
  return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

int link(const char* from, const char* to) {
  (void)from;
  (void)to;
  seen();
  errno = EPERM;
  return -1;
}

int linkat(int olddirfd, const char* from, int newdirfd, const char* to, int flags) {
  (void)olddirfd;
  (void)from;
  (void)newdirfd;
  (void)to;
  (void)flags;
  seen();
  errno = EPERM;
  return -1;
}
