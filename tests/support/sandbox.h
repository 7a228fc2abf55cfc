// Test sandboxes: a private MX_ROOT directory tree and a private real-time memory key,
// both removed again when the sandbox ends, so tests never touch the device's paths
// or segment and can run in parallel.
#ifndef SANDBOX_H
#define SANDBOX_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class Sandbox
{
public:
    Sandbox();  // creates $MX_ROOT/home/mxstor/mxfiles and $MX_ROOT/dev, sets the environment
    ~Sandbox(); // removes the segment of its key and the directory

    QString root() const { return dir.path(); }
    QString configDir() const { return dir.path() + QStringLiteral("/home/mxstor/mxfiles"); }
    QString logPath() const { return configDir() + QStringLiteral("/log_vemra"); }
    key_t ramKey() const { return key; }

    // Writes a file under the configuration directory (raw bytes, any encoding).
    void writeConfig(const QString &name, const QByteArray &content) const;
    // Copies every file of a directory into the configuration directory.
    void copyConfigFrom(const QString &sourceDir) const;
    // The log file's content, empty when absent.
    QByteArray readLog() const;

    // A key no other test process uses: built from the pid and a per-process counter.
    static key_t uniqueKey();
    // A TCP port that was free a moment ago on 127.0.0.1.
    static quint16 freePort();

private:
    QTemporaryDir dir;
    key_t key;
};

// True when this process can start others. Under user-mode emulation of the device a
// guest process may be unable to fork (qemu-arm 7.2 runs such a child only when the
// program was started through the armhf loader); probed once with a real fork.
bool processesCanStart();

// Tests that start other processes with fork() call this first.
#define MX_SKIP_IF_NO_FORK()                                                                   \
    do {                                                                                       \
        if (!processesCanStart())                                                              \
            GTEST_SKIP() << "processes cannot be started under the emulator";                 \
    } while (0)

// Path of a built program (gateway, fielddriver, tools) in the build tree, for example
// builtProgram("gateway/gateway"). In a cross build this is the generated wrapper that
// runs the armhf program under the emulator; a native test build runs the armhf
// programs of a cross build tree instead of its own when MX_TARGET_PROGRAMS names that
// tree (environment at run time, or the CMake setting of the same name).
QString builtProgram(const QString &relativePath);

#endif
