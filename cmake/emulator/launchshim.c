/* Process-launch shim for armhf programs run under qemu-arm 7.2 (cross build only,
 * never installed).
 *
 * Qt starts processes with clone(CLONE_PIDFD) when the kernel offers pidfds, and finds
 * out by probing waitid(P_PIDFD). The probe passes straight through to the build
 * machine's kernel, which has pidfds, but qemu-arm 7.2 refuses CLONE_PIDFD itself, so
 * every QProcess start would fail with EINVAL. Answering the probe with ENOSYS makes
 * Qt use its plain fork path, as on a kernel older than 5.4; every other system call
 * goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

typedef long (*syscall_fn)(long, ...);

long syscall(long number, ...)
{
    /* The ARM system call takes at most seven argument words (r0..r6); passing the
     * words on as they came keeps any 64-bit argument in its register pair. */
    long a[7];
    va_list ap;
    va_start(ap, number);
    for (int i = 0; i < 7; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);

    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = ENOSYS;
        return -1;
    }
    static syscall_fn real;
    if (!real)
        real = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
}
