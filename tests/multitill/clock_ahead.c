/* Preloaded into a real program, this PC's wall clock runs ZP_SHIM_CLOCK_AHEAD
 * seconds ahead of the file system's: time, gettimeofday and the real-time
 * clock are moved, while the times the kernel gives files are not. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long ahead(void) {
  const char* s = getenv("ZP_SHIM_CLOCK_AHEAD");
  return s ? atol(s) : 0;
}

int clock_gettime(clockid_t id, struct timespec* tp) {
  typedef int (*next_fn)(clockid_t, struct timespec*);
  const int rc = ((next_fn)dlsym(RTLD_NEXT, "clock_gettime"))(id, tp);
  if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) tp->tv_sec += ahead();
  return rc;
}

int gettimeofday(struct timeval* tv, void* tz) {
  typedef int (*next_fn)(struct timeval*, void*);
  const int rc = ((next_fn)dlsym(RTLD_NEXT, "gettimeofday"))(tv, tz);
  if (rc == 0) tv->tv_sec += ahead();
  return rc;
}

time_t time(time_t* out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
