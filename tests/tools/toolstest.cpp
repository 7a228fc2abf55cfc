/*
 * Implements the helpers the tool tests share. run starts a built program and blocks until it ends
 * or is killed. Running starts a program alongside the test and collects its output through
 * signals. waitFor polls a condition while turning the event loop, and Running's buffers grow only
 * during such turns, so tests read out and err after waiting. hex and withCrc build test bytes,
 * with the CRC computed bit by bit.
 */
#include "toolstest.h"

#include "sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace toolstest {

Result run(const QString &program, const QStringList &args, int timeoutMs, const QProcessEnvironment &env)
{
    Result r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(builtProgram(program), args);
    // A program that cannot start leaves the default Result: exit code -1 and finished false.
    if (!p.waitForStarted(5000))
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // A killed or crashed program gives -1 instead of an exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Running::~Running()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void Running::start(const QString &path, const QStringList &args)
{
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { out += process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::readyReadStandardError, [this] { err += process.readAllStandardError(); });
    process.start(path, args);
}

bool Running::waitFinished(int ms)
{
    return waitFor([this] { return process.state() == QProcess::NotRunning; }, ms);
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        // Events are handled for up to 10 ms, followed by a 2 ms sleep. The deadline is checked
        // only between rounds, so a wait can overrun by about one round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray withCrc(const QByteArray &frame)
{
    // Modbus CRC: it starts at 0xFFFF and uses the reflected polynomial 0xA001. For example, 01 03
    // 00 00 00 02 gives C4 0B in the mxmon tests.
    quint16 crc = 0xFFFF;
    for (char c : frame) {
        crc ^= static_cast<quint8>(c);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    QByteArray out = frame;
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}

} // namespace toolstest
