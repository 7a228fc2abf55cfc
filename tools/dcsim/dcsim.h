// The data-centre simulator: a loopback TCP server that speaks the upstream protocol
// to one gateway at a time, answers it by policy and prints every frame it sees.
#ifndef DCSIM_H
#define DCSIM_H

#include "dcframe.h"
#include "dcview.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class QSocketNotifier;

struct DcPolicy
{
    int refuseLogins = 0;       // logins still to refuse
    bool refuseAlways = false;
    bool answerHeartbeats = true;
    bool fixedClock = false;    // heartbeat answers carry `clock` instead of the own time
    QDateTime clock;
    int ackFlag[3] = {1, 1, 1}; // per 0x06, 0x07, 0x11: 1, 0, or -1 for silence
    int ackDelayMs = 0;
    bool printHex = true;
};

class DcSim : public QObject
{
    Q_OBJECT
public:
    explicit DcSim(const DcPolicy &policy, QObject *parent = nullptr);

    bool listen(quint16 port);
    // Runs one command line (the stdin commands); false with a message when unknown.
    bool command(const QString &line, QString *message);
    // Prints the readable view (tables with the variables' names, alarm lines, short
    // link lines) instead of one decoded line per frame.
    void setView(const dcview::Names &names);

private:
    void accept();
    void readClient();
    void handleFrame(const dcframe::Frame &frame);
    void send(const QByteArray &bytes, bool isFrame);
    void sendSplit(const QByteArray &bytes, int piece, int gapMs);
    void readStdin();
    static int ackSlot(int code);
    static bool sendsFrames(const QString &command);
    void printFrame(const dcframe::Frame &frame, bool fromGateway);
    void printLink(const QString &plain, const QString &readable);

    DcPolicy policy;
    QTcpServer server;
    QPointer<QTcpSocket> client;
    dcframe::Splitter splitter;
    QSocketNotifier *stdinNotifier = nullptr;
    QByteArray stdinBuffer;
    int building = 0; // ids of the last frame received, used for frames sent unasked
    int gateway = 0;
    bool view = false;
    dcview::Names names;
};

void dcsimPrint(const QString &line);

#endif
