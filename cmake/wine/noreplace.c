/* Preloaded into the 32-bit Wine loader on machines whose kernel cannot run
 * 32-bit code and that run it in qemu-user instead. qemu-user 7.2 fails every
 * mmap with MAP_FIXED_NOREPLACE inside its reserved guest space, so Wine's
 * address-space reservation falls back to halving each area down to 64 KiB:
 * about 130,000 mappings and close to a minute per process start. Here the
 * flag becomes an address hint whose result is checked, which is what the flag
 * means, and a start takes well under a second again.
 *
 * Built freestanding (no 32-bit C library headers are needed); the symbols it
 * uses are resolved from the loader's own libc at run time. The 64-bit twin of
 * this library is empty: LD_PRELOAD names both through $LIB. */
typedef unsigned int size_t;
typedef long off_t;
typedef long long off64_t;

#define MAP_FAILED ((void *)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define RTLD_NEXT ((void *)-1)
#define EEXIST 17

#ifdef __i386__
extern void *dlsym(void *handle, const char *name);
extern int munmap(void *addr, size_t len);
extern int *__errno_location(void);

static void *(*next_mmap)(void *, size_t, int, int, int, off_t);
static void *(*next_mmap64)(void *, size_t, int, int, int, off64_t);

static void *at_hint_or_fail(void *want, void *got, size_t len) {
  if (got == MAP_FAILED || got == want) return got;
  munmap(got, len);
  *__errno_location() = EEXIST;
  return MAP_FAILED;
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
  if (!next_mmap) next_mmap = dlsym(RTLD_NEXT, "mmap");
  if (!(flags & MAP_FIXED_NOREPLACE)) return next_mmap(addr, len, prot, flags, fd, off);
  return at_hint_or_fail(addr, next_mmap(addr, len, prot, flags & ~MAP_FIXED_NOREPLACE, fd, off), len);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off) {
  if (!next_mmap64) next_mmap64 = dlsym(RTLD_NEXT, "mmap64");
  if (!(flags & MAP_FIXED_NOREPLACE)) return next_mmap64(addr, len, prot, flags, fd, off);
  return at_hint_or_fail(addr, next_mmap64(addr, len, prot, flags & ~MAP_FIXED_NOREPLACE, fd, off), len);
}
#else
int velmora_noreplace_unused;
#endif
