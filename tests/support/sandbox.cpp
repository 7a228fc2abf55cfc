/*
 * Gives each test an isolated device environment: a temporary directory exported as MX_ROOT and a
 * System V shared memory key exported as MX_RAM_KEY, both set up in the constructor before any
 * program under test is started. The destructor removes the segment and clears the variables, and
 * QTemporaryDir removes the tree. Helpers also find a free local port, locate built programs, and
 * probe once whether fork works.
 */
#include "sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <atomic>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

Sandbox::Sandbox() : key(uniqueKey())
{
    QDir().mkpath(configDir());
    QDir().mkpath(dir.path() + QStringLiteral("/dev"));
    qputenv("MX_ROOT", dir.path().toLocal8Bit());
    qputenv("MX_RAM_KEY", QByteArray::number(static_cast<qlonglong>(key)));
}

Sandbox::~Sandbox()
{
    // Size 0 and no flags only look up a segment that already exists, so a sandbox whose key was
    // never used removes nothing.
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    qunsetenv("MX_ROOT");
    qunsetenv("MX_RAM_KEY");
}

void Sandbox::writeConfig(const QString &name, const QByteArray &content) const
{
    QFile f(configDir() + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

void Sandbox::copyConfigFrom(const QString &sourceDir) const
{
    QDirIterator it(sourceDir, QDir::Files);
    while (it.hasNext()) {
        it.next();
        // QFile::copy does not overwrite an existing file, so the old one is removed first.
        QFile::remove(configDir() + QLatin1Char('/') + it.fileName());
        QFile::copy(it.filePath(), configDir() + QLatin1Char('/') + it.fileName());
    }
}

QByteArray Sandbox::readLog() const
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

key_t Sandbox::uniqueKey()
{
    static std::atomic<int> counter{0};
    // 0x3A000000 keeps well away from the device key 0x4F5A6556.
    return static_cast<key_t>(0x3A000000 | ((getpid() & 0xFFFF) << 8) | (counter++ & 0xFF));
}

quint16 Sandbox::freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes when it goes out of scope, so another
    // process may take the port before it is used.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString builtProgram(const QString &relativePath)
{
#ifdef MX_UNDER_EMULATOR
    return QStringLiteral(MX_BINARY_DIR "/emulated/") + relativePath;
#else
    QString targetTree = qEnvironmentVariable("MX_TARGET_PROGRAMS");
#ifdef MX_TARGET_PROGRAMS
    if (targetTree.isEmpty())
        targetTree = QStringLiteral(MX_TARGET_PROGRAMS);
#endif
    if (!targetTree.isEmpty())
        return targetTree + QStringLiteral("/emulated/") + relativePath;
    return QStringLiteral(MX_BINARY_DIR) + QLatin1Char('/') + relativePath;
#endif
}

bool processesCanStart()
{
    // The static initialiser runs the probe once per process; the child calls _exit so it runs
    // none of the parent's exit handlers.
    static const bool canStart = [] {
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0)
            _exit(0);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return canStart;
}
