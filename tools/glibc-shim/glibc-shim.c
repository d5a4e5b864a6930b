// libvornic-glibc-shim.so: what the libraries the packages carry (copied from a newer system) ask
// of glibc and an older glibc lacks under any version. scripts/glibc-floor strips the newer
// versions off their imports and adds this library to the files that import one of these names,
// ahead of libc.so.6: in a program, these definitions serve those imports on any glibc, doing
// what glibc's own do.
//
// Everything here asks the kernel directly or calls a name glibc has had since its first x86-64
// release (GLIBC_2.2.5), so that this library itself runs on any glibc. Its exports carry a
// version of their own: a library of the system that asks for glibc's version of one of these
// names never binds here.
#define _GNU_SOURCE // NOLINT(bugprone-reserved-identifier): for struct stat64
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

// arc4random (glibc 2.36; expat's hash salt, std::random_device): bytes from getrandom, which
// blocks only until the kernel's pool was first seeded.
SHIM_EXPORT void arc4random_buf(void *buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    long n = syscall(SYS_getrandom, (char *)buffer + got, size - got, 0);
    if (n > 0) {
      got += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      abort(); // as arc4random does: it never returns predictable bytes
    }
  }
}

SHIM_EXPORT uint32_t arc4random(void) {
  uint32_t value;
  arc4random_buf(&value, sizeof value);
  return value;
}

// Uniform in [0, bound), by rejecting the values that would favour the low ones.
SHIM_EXPORT uint32_t arc4random_uniform(uint32_t bound) {
  if (bound < 2) {
    return 0;
  }
  uint32_t floor = -bound % bound;
  for (;;) {
    uint32_t value = arc4random();
    if (value >= floor) {
      return value % bound;
    }
  }
}

// gettid (glibc 2.30).
SHIM_EXPORT pid_t gettid(void) {
  return (pid_t)syscall(SYS_gettid);
}

// close_range (glibc 2.34): kernels before 5.9 answer ENOSYS, which callers handle by closing
// one descriptor at a time.
SHIM_EXPORT int close_range(unsigned first, unsigned last, int flags) {
  return (int)syscall(436 /* SYS_close_range */, first, last, flags);
}

// The stat family (functions of glibc from 2.33 only, macros over __xstat before): the kernel's
// struct stat on x86-64 is glibc's, and stat64 is the same struct. These are the calls the
// thumbnail helper's system-call filter allows.
SHIM_EXPORT int fstatat(int dir, const char *path, struct stat *buf, int flags) {
  return (int)syscall(SYS_newfstatat, dir, path, buf, flags);
}
SHIM_EXPORT int stat(const char *path, struct stat *buf) {
  return fstatat(AT_FDCWD, path, buf, 0);
}
SHIM_EXPORT int lstat(const char *path, struct stat *buf) {
  return fstatat(AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW);
}
SHIM_EXPORT int fstat(int fd, struct stat *buf) {
  return (int)syscall(SYS_fstat, fd, buf);
}
SHIM_EXPORT int fstatat64(int dir, const char *path, struct stat64 *buf, int flags) {
  return (int)syscall(SYS_newfstatat, dir, path, buf, flags);
}
SHIM_EXPORT int stat64(const char *path, struct stat64 *buf) {
  return fstatat64(AT_FDCWD, path, buf, 0);
}
SHIM_EXPORT int lstat64(const char *path, struct stat64 *buf) {
  return fstatat64(AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW);
}
SHIM_EXPORT int fstat64(int fd, struct stat64 *buf) {
  return (int)syscall(SYS_fstat, fd, buf);
}

// __libc_single_threaded (glibc 2.32): libstdc++ skips atomic reference counting while it is
// non-zero. Zero is always right, only slower; glibc keeps its own copy of the flag, so a copy that
// a library binds to here never disagrees with what glibc does.
SHIM_EXPORT char __libc_single_threaded = 0; // NOLINT(bugprone-reserved-identifier): glibc's name

// pthread_kill as glibc 2.34 and later define it: a thread that has exited but is not joined yet
// takes the signal as delivered (0). The version every glibc keeps for old programs says ESRCH
// then, and only then, for a valid thread; scripts/glibc-floor renames a carried library's import
// of pthread_kill to this wrapper, which turns that ESRCH into 0 on any glibc.
extern int vornic_old_pthread_kill(pthread_t thread, int signal);
__asm__(".symver vornic_old_pthread_kill, pthread_kill@GLIBC_2.2.5");

SHIM_EXPORT int Pthread_kill(pthread_t thread, int signal) {
  int result = vornic_old_pthread_kill(thread, signal);
  return result == ESRCH ? 0 : result;
}

// dn_expand and res_nquery became public names of libc in glibc 2.34; before, libresolv had
// them as __dn_expand and __res_nquery, which every glibc since keeps under their first version.
struct __res_state; // NOLINT(bugprone-reserved-identifier): resolv.h's name
extern int vornic_old_dn_expand(const unsigned char *message, const unsigned char *end,
                                const unsigned char *source, char *name, int size);
extern int vornic_old_res_nquery(struct __res_state *state, const char *name, int class_, int type,
                                 unsigned char *answer, int size);
__asm__(".symver vornic_old_dn_expand, __dn_expand@GLIBC_2.2.5");
__asm__(".symver vornic_old_res_nquery, __res_nquery@GLIBC_2.2.5");

SHIM_EXPORT int dn_expand(const unsigned char *message, const unsigned char *end,
                          const unsigned char *source, char *name, int size) {
  return vornic_old_dn_expand(message, end, source, name, size);
}
SHIM_EXPORT int res_nquery(struct __res_state *state, const char *name, int class_, int type,
                           unsigned char *answer, int size) {
  return vornic_old_res_nquery(state, name, class_, type, answer, size);
}
