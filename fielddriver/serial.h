// The driver's serial line: the configured settings, opening /dev/ttySAC<n>, writing a
// frame after the RTU silent interval and collecting a reply within the read budget.
// The I/O operations are virtual so the poll loop can be driven by a scripted line.
#ifndef FD_SERIAL_H
#define FD_SERIAL_H

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

class QSerialPort;

class CSerial
{
public:
    // Parity codes kept by the line (the serial library's numbering).
    enum { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };

    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial &) = delete;
    CSerial &operator=(const CSerial &) = delete;

    // Records the line settings. False when the speed is not one the line supports;
    // the settings are then left as they were.
    bool SetValue(int portNumber, int speed, int dataBitCount, int timeout, int stopBitCode, int parityCode,
                  int unused);
    // Rate code of a speed, -1 for a speed the line does not support.
    static int getBaudRate(int speed);
    // The speed of a rate code, 0 for an unknown code.
    static int speedOfCode(int code);

    // Opens deviceName with the recorded settings; false (and a warning) on failure.
    virtual bool OpenCom();
    virtual bool IsOpen() const;
    virtual void CloseCom();

    // Sends a frame no earlier than the silent interval after the line last carried a
    // byte, and returns once the bytes have left the port. Returns the bytes written,
    // -1 when the port is not open or the write failed.
    virtual int WriteCom(const void *data, int length);
    // Collects bytes until at least `wanted` are in or budgetMs (readBudgetMs when
    // negative) has run out, waiting on the port's readiness. Never stores more than
    // `capacity` bytes. Returns the number stored. A closed port waits out the budget,
    // as a silent line would, and returns 0.
    virtual int ReadCom(unsigned char *buffer, int wanted, int capacity, int budgetMs = -1);
    // Drops every byte received and not yet read (late replies, noise).
    virtual void DiscardInput();

    void waitForMillisec(int ms);

    // The Modbus RTU silent interval: 3.5 character times at the configured speed,
    // 1750 us above 19200 baud (the standard's fixed value for fast lines).
    qint64 silentIntervalUs() const;
    // Bits of one character on the line: start, data, parity, stop.
    double bitsPerChar() const;

    int parity;       // ParityNone..ParitySpace
    int dataBits;     // 0..3 for 5..8 data bits
    int stopBits;     // 0 one, 1 one and a half, 2 two
    int baudRate;     // rate code, getBaudRate
    int timeoutMs;    // reply timeout, at least 10
    QString deviceName;
    int readBudgetMs; // how long ReadCom waits

private:
    void markActivity();
    void waitSilentInterval();
    void checkLoss();

    QSerialPort *port;
    QString lastOpenError; // a device that stays away is reported once, not every retry
    QElapsedTimer clock;
    qint64 lastActivityNs; // clock time the line last carried a byte, -1 unknown
};

#endif
