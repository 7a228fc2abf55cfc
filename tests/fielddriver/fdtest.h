// Helpers of the field driver tests.
#ifndef FDTEST_H
#define FDTEST_H

#include "monitor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Waits for a condition while running the event loop; true when it came in time.
bool waitFor(const std::function<bool()> &condition, int ms = 5000);

// Modbus CRC computed bit by bit, independently of the driver's table version;
// returns the frame with its two CRC bytes (low byte first) appended.
QByteArray withCrc(const QByteArray &frame);
// Bytes from hex text with spaces, "01 03 00".
QByteArray hexBytes(const char *text);

// Collects qWarning/qDebug texts while alive.
class WarningCatcher
{
public:
    WarningCatcher();
    ~WarningCatcher();
    QStringList messages() const;
    bool contains(const QString &text) const;
};

// A pseudo-terminal opened by the test itself: the test plays the device at the
// master end, the code under test opens the slave end through a symbolic link.
class TestPty
{
public:
    TestPty() = default;
    ~TestPty();
    bool open(const QString &linkPath);
    void close(); // hangs the line up
    int master() const { return fd; }
    QByteArray readAvailable(int waitMs);
    bool write(const QByteArray &bytes);

private:
    int fd = -1;
    int keepSlave = -1;
    QString link;
};

// A monitor tool: reads 1032-byte records from the driver's monitor port.
class MonitorReader
{
public:
    explicit MonitorReader(quint16 port);
    ~MonitorReader();
    bool connected(int ms = 5000);
    // Waits until at least n records have been read.
    bool waitRecords(int n, int ms = 5000);
    QList<Buf> records;

private:
    class QTcpSocket *socket;
    QByteArray pending;
};

#endif
