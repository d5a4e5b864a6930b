// Our programs' start-up, for any glibc since GLIBC_2.2.5.
//
// The C start file of glibc 2.34 and later calls __libc_start_main@GLIBC_2.34 with no init
// function: that glibc runs the program's constructors itself. An older glibc has only
// __libc_start_main@GLIBC_2.2.5, which runs the constructors only through the init function it is
// given. Programs are linked with --wrap=__libc_start_main to this, which calls the old version
// with an init function that runs them. glibc 2.34 and later take a given init function for a
// program of the old kind and call it instead of running the constructors themselves, so they
// run exactly once on either. Destructors need nothing: the loader runs them at exit on both.
#include <stddef.h>

typedef int (*vornic_main_function)(int, char **, char **);
typedef void (*vornic_constructor)(int, char **, char **);

extern int vornic_old_libc_start_main(vornic_main_function main, int argc, char **argv,
                                      void (*init)(void), void (*fini)(void),
                                      void (*loader_fini)(void), void *stack_end);
__asm__(".symver vornic_old_libc_start_main, __libc_start_main@GLIBC_2.2.5");

// From the C start files (crti.o) and the linker.
extern void _init(void);                             // NOLINT: glibc's name
extern const vornic_constructor __init_array_start[] // NOLINT: the linker's name
    __attribute__((visibility("hidden")));
extern const vornic_constructor __init_array_end[] // NOLINT: the linker's name
    __attribute__((visibility("hidden")));

// What glibc's __libc_csu_init did for a dynamically linked program (the loader runs the
// pre-init array). glibc passes the arguments and environment, though the type says void.
static void vornic_run_constructors(int argc, char **argv, char **env) {
  _init();
  for (const vornic_constructor *c = __init_array_start; c < __init_array_end; ++c) {
    (*c)(argc, argv, env);
  }
}

int __wrap___libc_start_main( // NOLINT(bugprone-reserved-identifier): named by --wrap
    vornic_main_function main, int argc, char **argv, void (*init)(void), void (*fini)(void),
    void (*loader_fini)(void), void *stack_end) {
  if (init == NULL) {
    init = (void (*)(void))vornic_run_constructors;
  }
  return vornic_old_libc_start_main(main, argc, argv, init, fini, loader_fini, stack_end);
}
