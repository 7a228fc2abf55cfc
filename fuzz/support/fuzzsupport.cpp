/*
 * Keeps a harness away from the device's directory and shared memory. privateRoot and
 * privateRamKey each pick a resource once, cache it in a file-scope variable, export it through an
 * environment variable and register an exit handler that removes it. Both must run before any
 * object reads MX_ROOT or MX_RAM_KEY. releaseSegment then removes the segment early, once
 * everything has attached.
 */
#include "fuzzsupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace fuzzsupport {

namespace {

// Empty means no directory has been made yet, so removeRoot does nothing.
QString rootDir;
// Zero stands for "no key chosen": privateRamKey and removeSegment both test for it.
key_t ramKey = 0;

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug, info, warning and critical messages are dropped.
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void removeRoot()
{
    if (!rootDir.isEmpty())
        QDir(rootDir).removeRecursively();
}

void removeSegment()
{
    if (ramKey == 0)
        return;
    // Size 0 and no flags only look up an existing segment. When it is already gone, id is
    // negative and nothing happens.
    const int id = shmget(ramKey, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

} // namespace

void quietQt()
{
    qInstallMessageHandler(quietHandler);
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to its arguments for the life of the process.
    static int argc = 1;
    static char name[] = "mxfuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

QString privateRoot()
{
    if (!rootDir.isEmpty())
        return rootDir;
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/mxfuzz.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    rootDir = QString::fromLocal8Bit(pattern);
    qputenv("MX_ROOT", pattern);
    std::atexit(removeRoot);
    return rootDir;
}

key_t privateRamKey()
{
    if (ramKey != 0)
        return ramKey;
    // 0x3B000000 lies beside the test sandboxes' keys (0x3A...) and far from the
    // device key 0x4F5A6556; the low byte steps past keys already in use.
    for (int attempt = 0; attempt < 256; ++attempt) {
        // Only the pid's low 16 bits are kept. For example, pid 0x1234 with attempt 2 gives
        // 0x3B123402.
        const key_t candidate = static_cast<key_t>(0x3B000000 | ((getpid() & 0xFFFF) << 8) | attempt);
        // Any other error, such as a permission refusal, also skips the key.
        if (shmget(candidate, 0, 0) < 0 && errno == ENOENT) {
            ramKey = candidate;
            break;
        }
    }
    if (ramKey == 0) {
        std::fprintf(stderr, "no free real-time memory key for pid %d\n", static_cast<int>(getpid()));
        std::abort();
    }
    qputenv("MX_RAM_KEY", QByteArray::number(static_cast<qlonglong>(ramKey)));
    // Registered only once, because later calls return the cached key early.
    std::atexit(removeSegment);
    return ramKey;
}

void releaseSegment()
{
    removeSegment();
}

void checkFailed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzzsupport
