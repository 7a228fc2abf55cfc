/*
 * Holds the line handling shared by the field drivers. CCom owns a serial line, loads the run
 * configuration and register tables, and limits how often a closed line is reopened. It also hands
 * the last sent or received frame to an optional host for display, and asks that host, or the
 * application, to quit. ReadXmlFile sets the serial parameters, opens the line and fills the
 * request list.
 */
#include "comm.h"

#include "serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>

namespace {

qint64 monotonicMs()
{
    // The timer starts on first use, so the values are milliseconds since the first call;
    // ensureLineOpen uses only differences between them.
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return since.elapsed();
}

} // namespace

// A null line makes the object build its own CSerial. Either way the destructor deletes the line,
// so a line passed in becomes owned by this object.
CCom::CCom(CSerial *line)
    : serial(line ? line : new CSerial), cycTime(0), requestCount(0), rmtPort(0), sendData(nullptr), sendLen(0),
      recvLen(0), host(nullptr), clockMs(monotonicMs), lastOpenAttemptMs(0), openAttempted(false)
{
    std::memset(lineSummary, 0, sizeof lineSummary);
    std::memset(recvBuf, 0, sizeof recvBuf);
    displayBuf.fill(Buf::Sent, nullptr, 0);
}

CCom::~CCom()
{
    delete serial;
}

void CCom::Run() {}

int CCom::CheckSum(unsigned char *data, int length)
{
    unsigned int sum = 0;
    for (int i = 0; i < length; ++i)
        sum += data[i];
    // The sum is taken modulo 256: bytes 0xFF and 0x02 give 0x101, which is returned as 0x01.
    return static_cast<int>(sum & 0xFF);
}

void CCom::ParseFrame(unsigned char *, int) {}

char *CCom::DisplayTxt(char *text)
{
    return text;
}

bool CCom::ReadXmlFile(const QString &dir, const QString &name)
{
    lastError.clear();
    if (!parser.readCommLinkLayer(dir, name)) {
        lastError = QStringLiteral("cannot read the run configuration %1/%2.xml").arg(dir, name);
        return false;
    }
    // sComNum is read from its fourth character, so "COM2" gives port 2; text that is not a number
    // gives 0.
    int portNumber = parser.sComNum.mid(3).trimmed().toInt();
    int parityCode = QDomParser::parityCode(parser.sVerifyBit);
    if (!serial->SetValue(portNumber, parser.iBaudRate, parser.iDataBit, parser.iTimeOut, parser.iStopBit, parityCode,
                          50)) {
        lastError = QStringLiteral("baud rate %1 in %2/%3.xml is not supported (300, 600, 1200, 1800, 2400, 4800, "
                                   "9600, 14400, 19200, 38400, 56000, 57600, 76800, 115200, 128000, 256000)")
                        .arg(parser.iBaudRate)
                        .arg(dir, name);
        return false;
    }
    // An open that fails here does not fail the load; ensureLineOpen tries again later.
    tryOpen();

    parser.readCommLinkLayer_Reg(dir, name);
    parser.initRequestReg();

    requestCount = parser.requestList.size();
    lineSummary[0] = static_cast<unsigned char>(portNumber & 0xFF);
    // The baud rate and the cycle time are stored high byte first: 9600 becomes 0x25, 0x80.
    lineSummary[1] = static_cast<unsigned char>((parser.iBaudRate >> 8) & 0xFF);
    lineSummary[2] = static_cast<unsigned char>(parser.iBaudRate & 0xFF);
    lineSummary[3] = static_cast<unsigned char>(parser.iDataBit & 0xFF);
    lineSummary[4] = static_cast<unsigned char>(parityCode & 0xFF);
    lineSummary[5] = static_cast<unsigned char>(parser.iStopBit & 0xFF);
    lineSummary[6] = static_cast<unsigned char>(parser.frameLen & 0xFF);
    lineSummary[7] = static_cast<unsigned char>((parser.cycTime >> 8) & 0xFF);
    lineSummary[8] = static_cast<unsigned char>(parser.cycTime & 0xFF);
    lineSummary[9] = 1;
    cycTime = parser.cycTime;
    rdyType = parser.rdyType;
    rmtPort = parser.rmtPort;
    return true;
}

void CCom::tryOpen()
{
    lastOpenAttemptMs = clockMs();
    openAttempted = true;
    serial->OpenCom();
}

bool CCom::ensureLineOpen()
{
    if (serial->IsOpen())
        return true;
    // The first call opens at once. After that, a closed line is retried at most once per
    // kReopenIntervalMs, counted from the last attempt.
    if (!openAttempted || clockMs() - lastOpenAttemptMs >= kReopenIntervalMs)
        tryOpen();
    return serial->IsOpen();
}

void CCom::quitDrives()
{
    if (host)
        host->quitApplication();
    else
        QCoreApplication::quit();
}

void CCom::display(int which)
{
    // Code 3 shows recvBuf and code 4 the frame at sendData; any other code leaves the buffer and
    // the host untouched.
    if (which == 3)
        displayBuf.fill(Buf::Received, recvBuf, recvLen);
    else if (which == 4)
        displayBuf.fill(Buf::Sent, sendData, sendLen);
    else
        return;
    if (host)
        host->freshDisplay(displayBuf);
}
