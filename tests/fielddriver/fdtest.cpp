/*
 * Test helpers: a polling wait that keeps the Qt event loop turning, a bitwise Modbus CRC
 * appender, a hex-text reader, a catcher that swaps the global Qt message handler, a
 * pseudo-terminal reachable through a symbolic link, and a TCP reader that cuts the monitor stream
 * into fixed-size records. MonitorReader only makes progress inside waitFor, which pumps the
 * socket's events. A catcher keeps just one previous handler in a global, so catchers restore
 * correctly only when they live one at a time or nest.
 */
#include "fdtest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTcpSocket>
#include <QThread>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so it runs at least once even with ms 0, and false
    // comes only after more than ms have passed.
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        // Events are processed so queued socket data and signals arrive; the short sleep keeps the
        // loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QByteArray withCrc(const QByteArray &frame)
{
    // CRC-16 as Modbus defines it: start at 0xFFFF, XOR each byte into the low byte, then eight
    // right shifts that XOR 0xA001 whenever the bit shifted out is 1.
    quint16 crc = 0xFFFF;
    for (char c : frame) {
        crc ^= static_cast<quint8>(c);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    QByteArray out = frame;
    // Low byte first: "01 05 00 AC FF 00" gets 4C then 1B appended.
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}

QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

namespace {
// The handler can be called from any thread that logs, so the list is guarded.
QMutex g_mutex;
QStringList g_messages;
QtMessageHandler g_previous = nullptr;

// Type and context are ignored: every kind of message is kept, as text only.
void catchMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_mutex);
    g_messages.append(text);
}
} // namespace

WarningCatcher::WarningCatcher()
{
    QMutexLocker lock(&g_mutex);
    // Earlier texts are dropped so contains() sees only messages from this catcher's lifetime.
    g_messages.clear();
    g_previous = qInstallMessageHandler(catchMessage);
}

WarningCatcher::~WarningCatcher()
{
    qInstallMessageHandler(g_previous);
}

QStringList WarningCatcher::messages() const
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

bool WarningCatcher::contains(const QString &text) const
{
    for (const QString &m : messages()) {
        if (m.contains(text))
            return true;
    }
    return false;
}

TestPty::~TestPty()
{
    close();
}

bool TestPty::open(const QString &linkPath)
{
    close();
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0)
        return false;
    const char *name = ptsname(fd);
    if (!name)
        return false;
    // A slave descriptor is held open by the test so the line stays up while the code under test
    // opens and closes the slave through the link.
    keepSlave = ::open(name, O_RDWR | O_NOCTTY);
    if (keepSlave < 0)
        return false;
    termios tio;
    if (tcgetattr(keepSlave, &tio) == 0) {
        // Raw mode: no echo, line editing or CR/LF translation, so frame bytes pass unchanged.
        cfmakeraw(&tio);
        tcsetattr(keepSlave, TCSANOW, &tio);
    }
    // symlink fails on an existing path, so any stale link goes first.
    QFile::remove(linkPath);
    if (symlink(name, QFile::encodeName(linkPath).constData()) < 0)
        return false;
    link = linkPath;
    return true;
}

void TestPty::close()
{
    if (keepSlave >= 0)
        ::close(keepSlave);
    if (fd >= 0)
        ::close(fd);
    // Both are reset so a second close, such as the destructor's, does nothing.
    keepSlave = fd = -1;
    if (!link.isEmpty())
        QFile::remove(link);
    link.clear();
}

QByteArray TestPty::readAvailable(int waitMs)
{
    QByteArray out;
    if (fd < 0)
        return out;
    QElapsedTimer t;
    t.start();
    for (;;) {
        // left turns negative once the wait is used up; it is clamped to 0 because a negative poll
        // timeout blocks forever.
        qint64 left = waitMs - t.elapsed();
        pollfd p{fd, POLLIN, 0};
        // The first chunk may take the remaining waitMs; after that only 20 ms is allowed between
        // chunks, so the call returns soon after the device falls silent.
        if (poll(&p, 1, out.isEmpty() ? static_cast<int>(qMax<qint64>(left, 0)) : 20) <= 0)
            return out;
        char chunk[512];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return out;
        out.append(chunk, static_cast<int>(n));
    }
}

bool TestPty::write(const QByteArray &bytes)
{
    // A short write counts as failure.
    return fd >= 0 && ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

MonitorReader::MonitorReader(quint16 port) : socket(new QTcpSocket)
{
    socket->connectToHost(QHostAddress::LocalHost, port);
}

MonitorReader::~MonitorReader()
{
    socket->abort();
    delete socket;
}

bool MonitorReader::connected(int ms)
{
    return waitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; }, ms);
}

bool MonitorReader::waitRecords(int n, int ms)
{
    return waitFor(
        [this, n] {
            // Whole records are cut from the front; a partial tail stays in pending for the next
            // poll or call.
            pending.append(socket->readAll());
            while (pending.size() >= Buf::RecordSize) {
                Buf b;
                // A record that fails to decode is still consumed, keeping the stream aligned to
                // record boundaries.
                if (b.decode(pending.constData(), Buf::RecordSize))
                    records.append(b);
                pending.remove(0, Buf::RecordSize);
            }
            // records accumulates across calls, so n counts every record since construction.
            return records.size() >= n;
        },
        ms);
}
