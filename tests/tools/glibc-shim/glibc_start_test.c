// Linked as the packaged programs are (vornic_portable_program): each kind of constructor runs
// exactly once before main, under the glibc it runs on.
#include <stdio.h>

static int constructed;
static int from_array;

__attribute__((constructor)) static void count_constructor(void) {
  ++constructed;
}

static void count_array(void) {
  ++from_array;
}
__attribute__((section(".init_array"), used)) static void (*array_entry)(void) = count_array;

int main(void) {
  if (constructed != 1 || from_array != 1) {
    fprintf(stderr, "constructors ran %d and %d times\n", constructed, from_array);
    return 1;
  }
  return 0;
}
