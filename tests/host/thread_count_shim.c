/* Preloaded into a program (LD_PRELOAD) to count the threads it starts: every
 * pthread_create goes through here, and the thread is counted as live from
 * just before it is created until its start routine returns or it exits. At
 * exit the program writes "PEAK STARTED" (the most threads of its own live at
 * once, not counting the main thread, and how many it started in all) to the
 * file that VELMORA_THREAD_COUNT_FILE names. Counting at the source sees every
 * thread, however short-lived; sampling /proc can miss them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int live;
static atomic_int peak;
static atomic_int started;

struct Start {
  void* (*routine)(void*);
  void* argument;
};

static void Ended(void* unused) {
  (void)unused;
  atomic_fetch_sub(&live, 1);
}

static void* Run(void* p) {
  struct Start start = *(struct Start*)p;
  free(p);
  void* result;
  /* Also counts a thread down that ends with pthread_exit. */
  pthread_cleanup_push(Ended, NULL);
  result = start.routine(start.argument);
  pthread_cleanup_pop(1);
  return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
  static CreateFn real;
  if (real == NULL) real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
  struct Start* start = malloc(sizeof *start);
  if (start == NULL || real == NULL) {
    free(start);
    return 11; /* EAGAIN */
  }
  start->routine = routine;
  start->argument = argument;
  /* Counted before it can run, so that the peak is never too low. */
  const int now = atomic_fetch_add(&live, 1) + 1;
  int seen = atomic_load(&peak);
  while (now > seen && !atomic_compare_exchange_weak(&peak, &seen, now)) {
  }
  const int error = real(thread, attributes, Run, start);
  if (error != 0) {
    atomic_fetch_sub(&live, 1);
    free(start);
  } else {
    atomic_fetch_add(&started, 1);
  }
  return error;
}

__attribute__((destructor)) static void Report(void) {
  const char* path = getenv("VELMORA_THREAD_COUNT_FILE");
  if (path == NULL || *path == '\0') return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%d %d\n", atomic_load(&peak), atomic_load(&started));
  fclose(f);
}
