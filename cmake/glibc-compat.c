// What the static C++ runtime would otherwise ask of a newer glibc than the addons need.
//
// arc4random (glibc 2.36, std::random_device): addons are linked with --wrap=arc4random to this
// getrandom-based equivalent.
#define _GNU_SOURCE // NOLINT(bugprone-reserved-identifier): for Dl_info and struct stat64
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t __wrap_arc4random(void) { // NOLINT(bugprone-reserved-identifier): named by --wrap
  uint32_t value;
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom((char *)&value + got, sizeof value - got, 0);
    if (n > 0) {
      got += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      abort(); // as arc4random does: it never returns predictable bytes
    }
  }
  return value;
}

// __libc_single_threaded (glibc 2.32): the runtime skips atomic reference counting while it is
// non-zero. This copy, private to the addon, stays zero: node runs threads from the start anyway.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0; // NOLINT: glibc's name

// The POSIX threads functions moved from libpthread into libc in glibc 2.34, under new versions;
// their first versions (in libpthread before, kept in libc since) are the same functions, and
// node has libpthread loaded. Each is defined here, private to the addon, calling that version.
#include <pthread.h>

// pthread_setspecific's value is passed on unread, which GCC takes for a read.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VORNIC_OLD(name, version) __asm__(".symver vornic_old_" #name ", " #name "@" version)
#define VORNIC_FORWARD(ret, name, params, args)                                                    \
  extern ret vornic_old_##name params;                                                             \
  VORNIC_OLD(name, "GLIBC_2.2.5");                                                                 \
  __attribute__((visibility("hidden"))) ret name params {                                          \
    return vornic_old_##name args;                                                                 \
  }

VORNIC_FORWARD(int, pthread_create,
               (pthread_t * thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg),
               (thread, attr, start, arg))
VORNIC_FORWARD(int, pthread_detach, (pthread_t thread), (thread))
VORNIC_FORWARD(int, pthread_join, (pthread_t thread, void **result), (thread, result))
VORNIC_FORWARD(int, pthread_once, (pthread_once_t * once, void (*init)(void)), (once, init))
VORNIC_FORWARD(int, pthread_key_create, (pthread_key_t * key, void (*destroy)(void *)),
               (key, destroy))
VORNIC_FORWARD(int, pthread_key_delete, (pthread_key_t key), (key))
VORNIC_FORWARD(void *, pthread_getspecific, (pthread_key_t key), (key))
VORNIC_FORWARD(int, pthread_setspecific, (pthread_key_t key, const void *value), (key, value))
VORNIC_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
VORNIC_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
VORNIC_FORWARD(int, pthread_rwlock_unlock, (pthread_rwlock_t * lock), (lock))

// dladdr moved from libdl into libc in 2.34 the same way.
#include <dlfcn.h>
VORNIC_FORWARD(int, dladdr, (const void *address, Dl_info *info), (address, info))

// stat and its kin are functions of glibc from 2.33 only (macros over __xstat before): these ask
// the kernel directly, whose struct stat on x86-64 is glibc's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((visibility("hidden"))) int fstatat(int dir, const char *path, struct stat *buf,
                                                  int flags) {
  return (int)syscall(SYS_newfstatat, dir, path, buf, flags);
}
__attribute__((visibility("hidden"))) int stat(const char *path, struct stat *buf) {
  return fstatat(AT_FDCWD, path, buf, 0);
}
__attribute__((visibility("hidden"))) int lstat(const char *path, struct stat *buf) {
  return fstatat(AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW);
}
__attribute__((visibility("hidden"))) int fstat(int fd, struct stat *buf) {
  return (int)syscall(SYS_fstat, fd, buf);
}
__attribute__((visibility("hidden"))) int fstat64(int fd, struct stat64 *buf) {
  return (int)syscall(SYS_fstat, fd, buf);
}
