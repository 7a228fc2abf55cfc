// The base of the protocol drivers: the serial line, the configuration it was set up
// from, the monitor record, and the receive buffer of the current exchange.
#ifndef FD_COMM_H
#define FD_COMM_H

#include "domparser.h"
#include "monitor.h"

#include <QString>
#include <functional>

class CSerial;

// What a driver needs from the program around it: somewhere to show line traffic and a
// way to end the program. The application object provides it; tests hand in fakes.
class CComHost
{
public:
    virtual ~CComHost() = default;
    virtual void freshDisplay(const Buf &record) = 0;
    virtual void quitApplication() = 0;
};

class CCom
{
public:
    enum { kRecvBufSize = 1024 };
    // A line that failed to open or went away is tried again at this pace.
    enum { kReopenIntervalMs = 10000 };

    // Takes ownership of the line; a real serial line when none is given.
    explicit CCom(CSerial *line = nullptr);
    virtual ~CCom();
    CCom(const CCom &) = delete;
    CCom &operator=(const CCom &) = delete;

    virtual void Run();
    // Sum of the bytes modulo 256 (0 for no bytes).
    virtual int CheckSum(unsigned char *data, int length);
    virtual void ParseFrame(unsigned char *data, int length);
    char *DisplayTxt(char *text);

    // Reads <dir>/<name>.xml and <dir>/<name>_Reg.xml, sets up and opens the line and
    // builds the request table. False, with the reason in lastError, when the run
    // configuration cannot be read or names a speed the line does not support: the
    // driver cannot run then. A register file that cannot be read leaves the table empty.
    bool ReadXmlFile(const QString &dir, const QString &name);
    void quitDrives();
    // Hands the last request (4) or reply (3) to the monitor.
    void display(int which);

    void setHost(CComHost *h) { host = h; }
    // Monotonic milliseconds used to pace reopening the line (tests replace it).
    void setClock(std::function<qint64()> nowMs) { clockMs = std::move(nowMs); }

    // Opens the line when it is closed and the last attempt lies kReopenIntervalMs back.
    bool ensureLineOpen();

    CSerial *serial;
    int cycTime;
    QString rdyType;
    unsigned char lineSummary[10];
    int requestCount;
    int rmtPort;
    QDomParser parser;
    Buf displayBuf;
    unsigned char recvBuf[kRecvBufSize];
    const unsigned char *sendData;
    int sendLen;
    int recvLen;
    QString lastError;

protected:
    CComHost *host;

private:
    void tryOpen();

    std::function<qint64()> clockMs;
    qint64 lastOpenAttemptMs;
    bool openAttempted;
};

#endif
