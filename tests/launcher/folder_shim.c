/* Preloaded into the real program, folders misbehave as network shares do:
 *   ZP_SHIM_SLOW_DIR=DIR  each read of DIR's listing takes ZP_SHIM_SLOW_S
 *                         seconds (a share whose PC was switched off);
 *   ZP_SHIM_NO_LOCKS=1    the locks of one open and whole-file locks fail
 *                         with ENOLCK (NFS without its lock service), while
 *                         the classic record locks SQLite takes are answered
 *                         locally, as a share mounted with "nolock" does;
 *   ZP_SHIM_NO_LOCKS=2    every lock call fails so, SQLite's too;
 *   ZP_SHIM_SLOW_RENAME=DIR  a rename into DIR waits ZP_SHIM_SLOW_S seconds
 *                         first (a large file on a slow share).
 * The first slow read creates the file that ZP_SHIM_SEEN names, so a test
 * knows the program is inside one. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void seen(void) {
  const char* path = getenv("ZP_SHIM_SEEN");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

static void slow(DIR* d) {
  const char* want = getenv("ZP_SHIM_SLOW_DIR");
  if (!want || !d) return;
  char link[64], at[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(d));
  const ssize_t n = readlink(link, at, sizeof at - 1);
  if (n < 0) return;
  at[n] = 0;
  if (strcmp(at, want) != 0) return;
  seen();
  const char* s = getenv("ZP_SHIM_SLOW_S");
  sleep(s ? (unsigned)atoi(s) : 30);
}

struct dirent* readdir(DIR* d) {
  typedef struct dirent* (*next_fn)(DIR*);
  slow(d);
  return ((next_fn)dlsym(RTLD_NEXT, "readdir"))(d);
}

struct dirent64* readdir64(DIR* d) {
  typedef struct dirent64* (*next_fn)(DIR*);
  slow(d);
  return ((next_fn)dlsym(RTLD_NEXT, "readdir64"))(d);
}

static int no_locks(void) {
  const char* v = getenv("ZP_SHIM_NO_LOCKS");
  return v && (*v == '1' || *v == '2');
}

static int no_record_locks(void) {
  const char* v = getenv("ZP_SHIM_NO_LOCKS");
  return v && *v == '2';
}

static int fcntl_via(const char* name, int fd, int cmd, void* arg) {
  typedef int (*next_fn)(int, int, ...);
  if ((no_locks() && (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK)) ||
      (no_record_locks() && (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK))) {
    errno = ENOLCK;
    return -1;
  }
  return ((next_fn)dlsym(RTLD_NEXT, name))(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl_via("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl_via("fcntl64", fd, cmd, arg);
}

int flock(int fd, int op) {
  typedef int (*next_fn)(int, int);
  if (no_locks()) {
    errno = ENOLCK;
    return -1;
  }
  return ((next_fn)dlsym(RTLD_NEXT, "flock"))(fd, op);
}

/* A rename whose new name lies in ZP_SHIM_SLOW_RENAME. */
static void slow_rename(const char* to) {
  const char* dir = getenv("ZP_SHIM_SLOW_RENAME");
  if (!dir || !to) return;
  const size_t n = strlen(dir);
  if (strncmp(to, dir, n) != 0 || to[n] != '/') return;
  seen();
  const char* s = getenv("ZP_SHIM_SLOW_S");
  sleep(s ? (unsigned)atoi(s) : 30);
}

int rename(const char* from, const char* to) {
  typedef int (*next_fn)(const char*, const char*);
  slow_rename(to);
  return ((next_fn)dlsym(RTLD_NEXT, "rename"))(from, to);
}

int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned int flags) {
  typedef int (*next_fn)(int, const char*, int, const char*, unsigned int);
  slow_rename(to);
  return ((next_fn)dlsym(RTLD_NEXT, "renameat2"))(olddirfd, from, newdirfd, to, flags);
}
