#include "serial.h"

#include "mxenv.h"

#include <QMetaObject>
#include <QSerialPort>
#include <cerrno>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

struct RateEntry
{
    int speed;
    int code;
};

// Speeds the line supports and the rate codes the settings are kept in.
const RateEntry kRates[] = {
    {300, 6},    {600, 7},    {1200, 8},   {1800, 9},   {2400, 10},   {4800, 11},   {9600, 12},   {14400, 13},
    {19200, 14}, {38400, 15}, {56000, 16}, {57600, 17}, {76800, 18}, {115200, 19}, {128000, 20}, {256000, 21},
};

// Between ticks the event loop may read a chatty line into the port's buffer; the
// buffer is emptied before every request, so a few kilobytes bound it.
constexpr qint64 kPortReadBuffer = 4096;

} // namespace

CSerial::CSerial()
    : parity(ParityNone), dataBits(3), stopBits(0), baudRate(12), timeoutMs(10), readBudgetMs(10),
      port(nullptr), lastActivityNs(-1)
{
    clock.start();
}

CSerial::~CSerial()
{
    CloseCom();
    delete port;
}

int CSerial::getBaudRate(int speed)
{
    for (const RateEntry &r : kRates) {
        if (r.speed == speed)
            return r.code;
    }
    return -1;
}

int CSerial::speedOfCode(int code)
{
    for (const RateEntry &r : kRates) {
        if (r.code == code)
            return r.speed;
    }
    return 0;
}

bool CSerial::SetValue(int portNumber, int speed, int dataBitCount, int timeout, int stopBitCode, int parityCode,
                       int)
{
    int rate = getBaudRate(speed);
    if (rate < 0)
        return false;
    deviceName = mxenv::path(QStringLiteral("/dev/ttySAC%1").arg(portNumber));
    baudRate = rate;
    if (dataBitCount >= 5 && dataBitCount <= 8)
        dataBits = dataBitCount - 5;
    if (stopBitCode >= 0 && stopBitCode <= 2)
        stopBits = stopBitCode;
    switch (parityCode) {
    case 0: parity = ParityNone; break;
    case 1: parity = ParityEven; break;
    case 2: parity = ParityOdd; break;
    case 3: parity = ParityMark; break;
    case 4: parity = ParitySpace; break;
    default: break;
    }
    int t = timeout < 10 ? 10 : timeout;
    timeoutMs = t;
    readBudgetMs = t;
    return true;
}

double CSerial::bitsPerChar() const
{
    double stop = stopBits == 1 ? 1.5 : (stopBits == 2 ? 2.0 : 1.0);
    return 1.0 + (dataBits + 5) + (parity == ParityNone ? 0 : 1) + stop;
}

qint64 CSerial::silentIntervalUs() const
{
    int speed = speedOfCode(baudRate);
    if (speed <= 0 || speed > 19200)
        return 1750;
    // 3.5 characters: at 9600 baud with 11-bit characters 3.5 x 11 / 9600 s = 4.01 ms.
    return static_cast<qint64>(3.5 * bitsPerChar() * 1e6 / speed + 0.5);
}

bool CSerial::OpenCom()
{
    CloseCom();
    delete port;
    port = new QSerialPort;
    port->setPortName(deviceName);
    port->setBaudRate(speedOfCode(baudRate));
    port->setFlowControl(QSerialPort::NoFlowControl);
    switch (parity) {
    case ParityOdd: port->setParity(QSerialPort::OddParity); break;
    case ParityEven: port->setParity(QSerialPort::EvenParity); break;
    case ParityMark: port->setParity(QSerialPort::MarkParity); break;
    case ParitySpace: port->setParity(QSerialPort::SpaceParity); break;
    default: port->setParity(QSerialPort::NoParity); break;
    }
    port->setDataBits(static_cast<QSerialPort::DataBits>(dataBits + 5));
    // One and a half stop bits exist only on some UARTs; two is the closest the
    // termios interface offers.
    if (stopBits == 1 && lastOpenError.isEmpty())
        qWarning("serial port %s: one and a half stop bits are not available, using two", qPrintable(deviceName));
    port->setStopBits(stopBits == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop);
    port->setReadBufferSize(kPortReadBuffer);
    QSerialPort *p = port;
    QObject::connect(port, &QSerialPort::errorOccurred, port, [this, p](QSerialPort::SerialPortError e) {
        // A vanished device (USB adapter unplugged, hung-up line) cannot be used again
        // as it is: close it (outside the port's own call) and let the poll loop reopen.
        if (e == QSerialPort::ResourceError)
            QMetaObject::invokeMethod(p, [this] { checkLoss(); }, Qt::QueuedConnection);
    });
    if (!port->open(QIODevice::ReadWrite)) {
        QString why = port->errorString();
        if (why != lastOpenError)
            qWarning("cannot open serial port %s: %s", qPrintable(deviceName), qPrintable(why));
        lastOpenError = why;
        return false;
    }
    lastOpenError.clear();
    markActivity();
    return true;
}

bool CSerial::IsOpen() const
{
    return port && port->isOpen();
}

void CSerial::CloseCom()
{
    if (port && port->isOpen())
        port->close();
}

void CSerial::checkLoss()
{
    if (port && port->isOpen() && port->error() == QSerialPort::ResourceError) {
        qWarning("serial port %s went away: %s", qPrintable(deviceName), qPrintable(port->errorString()));
        port->close();
    }
}

void CSerial::markActivity()
{
    lastActivityNs = clock.nsecsElapsed();
}

void CSerial::waitSilentInterval()
{
    if (lastActivityNs < 0)
        return;
    qint64 due = lastActivityNs + silentIntervalUs() * 1000;
    qint64 now = clock.nsecsElapsed();
    while (now < due) {
        qint64 rest = due - now;
        timespec ts{static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
        nanosleep(&ts, nullptr);
        now = clock.nsecsElapsed();
    }
}

int CSerial::WriteCom(const void *data, int length)
{
    if (!IsOpen() || length < 0)
        return -1;
    waitSilentInterval();
    qint64 n = port->write(static_cast<const char *>(data), length);
    if (n < 0) {
        checkLoss();
        return -1;
    }
    port->flush();
    while (port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(timeoutMs))
            break;
    }
    int fd = port->isOpen() ? static_cast<int>(port->handle()) : -1;
    if (fd >= 0) {
        // The silent interval counts from the last bit on the wire, not from the
        // moment the bytes were handed to the UART.
        while (tcdrain(fd) < 0 && errno == EINTR) {
        }
    }
    markActivity();
    qint64 pending = port->isOpen() ? port->bytesToWrite() : n;
    if (pending > 0) {
        // The line did not take the frame: drop what is left so it cannot trail into
        // the next exchange.
        checkLoss();
        if (port->isOpen())
            port->clear(QSerialPort::Output);
    }
    return static_cast<int>(n - pending);
}

int CSerial::ReadCom(unsigned char *buffer, int wanted, int capacity, int budgetMs)
{
    int budget = budgetMs < 0 ? readBudgetMs : budgetMs;
    if (!IsOpen()) {
        waitForMillisec(budget);
        return 0;
    }
    QElapsedTimer t;
    t.start();
    int total = 0;
    for (;;) {
        qint64 avail = port->bytesAvailable();
        if (avail > 0 && total < capacity) {
            qint64 n = port->read(reinterpret_cast<char *>(buffer) + total, qMin<qint64>(avail, capacity - total));
            if (n > 0) {
                total += static_cast<int>(n);
                markActivity();
            }
        }
        if (total >= wanted || total >= capacity)
            return total;
        qint64 remaining = budget - t.elapsed();
        if (remaining <= 0)
            return total;
        if (!port->waitForReadyRead(static_cast<int>(remaining))) {
            QSerialPort::SerialPortError e = port->error();
            if (e == QSerialPort::ResourceError) {
                checkLoss();
                return total;
            }
            if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError) {
                // A read error would repeat at once: give up this reply instead of spinning.
                port->clearError();
                return total;
            }
        }
    }
}

void CSerial::DiscardInput()
{
    if (IsOpen())
        port->clear(QSerialPort::Input);
}

void CSerial::waitForMillisec(int ms)
{
    if (ms > 0)
        usleep(static_cast<useconds_t>(ms) * 1000);
}
