/*
 * Runs a loopback TCP server for one gateway at a time, answers its frames according to a DcPolicy
 * and prints every frame in either direction. Bytes from the socket go through a Splitter, so a
 * frame can arrive in several reads; each complete frame is printed and then passed to
 * handleFrame, which sends any answer through send. Commands typed on stdin change the policy or
 * send frames of their own, using the building and gateway ids taken from the last received frame.
 * All output goes through dcsimPrint, either as one plain line per event or, after setView, in the
 * readable dcview form.
 */
#include "dcsim.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace dcframe;

// Writes the line as UTF-8 with a newline and flushes at once, so a process reading the pipe sees
// each event as it happens rather than when a buffer fills.
void dcsimPrint(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    fflush(stdout);
}

DcSim::DcSim(const DcPolicy &p, QObject *parent) : QObject(parent), policy(p)
{
    connect(&server, &QTcpServer::newConnection, this, &DcSim::accept);
    // Stdin is watched through the event loop, so typed commands and socket traffic are handled on
    // the same thread without blocking.
    stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(stdinNotifier, &QSocketNotifier::activated, this, &DcSim::readStdin);
}

bool DcSim::listen(quint16 port)
{
    if (!server.listen(QHostAddress::LocalHost, port)) {
        dcsimPrint(QStringLiteral("ERROR cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString()));
        return false;
    }
    // The port is read back from the server, so listening on port 0 reports the port the system
    // chose.
    printLink(QStringLiteral("LISTEN 127.0.0.1:%1").arg(server.serverPort()),
              QStringLiteral("CENTRE  listening on 127.0.0.1:%1").arg(server.serverPort()));
    return true;
}

void DcSim::setView(const dcview::Names &n)
{
    view = true;
    names = n;
}

// In view mode a frame may produce several lines or none at all; the plain form is always one RX
// or TX line, with the raw hex added when policy.printHex is set.
void DcSim::printFrame(const Frame &f, bool fromGateway)
{
    if (view) {
        for (const QString &line : dcview::viewFrame(f, fromGateway, names, QDateTime::currentDateTime()))
            dcsimPrint(line);
        return;
    }
    dcsimPrint((fromGateway ? QStringLiteral("RX ") : QStringLiteral("TX ")) + describe(f)
               + (policy.printHex ? QStringLiteral(" hex=") + hex(f.raw) : QString()));
}

// The plain text is used for machine-readable output; the readable text gets a clock prefix and is
// used only in view mode.
void DcSim::printLink(const QString &plain, const QString &readable)
{
    dcsimPrint(view ? QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss  ")) + readable : plain);
}

void DcSim::accept()
{
    // Drains every pending connection; each one replaces the one before, so if two arrive together
    // only the last stays connected.
    while (QTcpSocket *next = server.nextPendingConnection()) {
        if (client) {
            printLink(QStringLiteral("REPLACED"), QStringLiteral("LINK  a new connection replaces the old one"));
            // Detaching this object first keeps abort from running the old socket's disconnected
            // handler, which would print CLOSED for a link that was replaced.
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
        client = next;
        // Bytes held from the old connection must not be joined to the new connection's first
        // frame.
        splitter.clear();
        const QString peer = QStringLiteral("%1:%2").arg(next->peerAddress().toString()).arg(next->peerPort());
        printLink(QStringLiteral("CONNECT ") + peer, QStringLiteral("LINK up: gateway connected from ") + peer);
        connect(next, &QTcpSocket::readyRead, this, &DcSim::readClient);
        connect(next, &QTcpSocket::disconnected, this, [this, next]() {
            // The check matters when a socket closes after being replaced: it is still deleted,
            // but the current client is left alone.
            if (client == next) {
                printLink(QStringLiteral("CLOSED"), QStringLiteral("LINK down: the gateway closed the connection"));
                client = nullptr;
            }
            next->deleteLater();
        });
    }
}

void DcSim::readClient()
{
    if (!client)
        return;
    // The splitter keeps an incomplete frame between calls, so a frame split over two reads is
    // reported once it is whole.
    const QList<Splitter::Item> items = splitter.feed(client->readAll());
    for (const Splitter::Item &item : items) {
        if (!item.isFrame) {
            printLink(QStringLiteral("RXJUNK %1 bytes hex=%2").arg(item.bytes.size()).arg(hex(item.bytes)),
                      QStringLiteral("LINK  %1 bytes that are no frame").arg(item.bytes.size()));
            continue;
        }
        Frame f;
        parse(item.bytes, &f);
        // Printing before handleFrame makes each received frame appear before the answer that send
        // prints.
        printFrame(f, true);
        handleFrame(f);
    }
}

// In view mode these commands show their effect through their own TX or link lines, so readStdin
// does not echo them again.
bool DcSim::sendsFrames(const QString &command)
{
    static const QStringList senders{QStringLiteral("send09"), QStringLiteral("send08"), QStringLiteral("frame"),
                                     QStringLiteral("raw"),    QStringLiteral("split"),  QStringLiteral("drop"),
                                     QStringLiteral("quit")};
    return senders.contains(command);
}

// Index into policy.ackFlag: 0x06 gives 0, 0x07 gives 1, 0x11 gives 2, and any other code gives
// -1.
int DcSim::ackSlot(int code)
{
    return code == 0x06 ? 0 : code == 0x07 ? 1 : code == 0x11 ? 2 : -1;
}

void DcSim::handleFrame(const Frame &f)
{
    // Kept so that frames sent from stdin carry the ids of the gateway that spoke last; before any
    // frame arrives both are 0.
    building = f.building;
    gateway = f.gateway;
    switch (f.code) {
    case 0x01: {
        // refuseAlways wins; otherwise a count of 2 refuses the next two logins and accepts the
        // third. The answer carries 0 for refused and 1 for accepted.
        bool refuse = policy.refuseAlways;
        if (!refuse && policy.refuseLogins > 0) {
            --policy.refuseLogins;
            refuse = true;
        }
        send(identifyAnswer(f.building, f.gateway, refuse ? 0 : 1), true);
        break;
    }
    case 0x02:
        if (policy.answerHeartbeats)
            send(heartbeatAnswer(f.building, f.gateway,
                                 policy.fixedClock ? policy.clock : QDateTime::currentDateTime()),
                 true);
        break;
    case 0x05:
        // Event reports are always acknowledged with flag 1; the ack policy covers only the three
        // data codes.
        send(ackAnswer(0x05, f.building, f.gateway, 1), true);
        break;
    case 0x06:
    case 0x07:
    case 0x11: {
        // This case only admits the three data codes, so the slot is 0, 1 or 2; a flag of -1 means
        // the frame gets no answer.
        const int flag = policy.ackFlag[ackSlot(f.code)];
        if (flag < 0)
            break;
        // The answer is built now from the ids of this frame, so a delayed answer still names the
        // gateway that sent the frame.
        const QByteArray answer = ackAnswer(f.code, f.building, f.gateway, flag);
        if (policy.ackDelayMs <= 0) {
            send(answer, true);
        } else {
            // A delayed answer goes out only if the same connection is still current; after a drop
            // or a replacement it is silently discarded, so it never reaches a different gateway.
            QPointer<QTcpSocket> target = client;
            QTimer::singleShot(policy.ackDelayMs, this, [this, target, answer]() {
                if (target && target == client)
                    send(answer, true);
            });
        }
        break;
    }
    default:
        break; // live data and anything else is only printed
    }
}

void DcSim::send(const QByteArray &bytes, bool isFrame)
{
    // With no connected gateway nothing is written and one error line is printed instead.
    if (!client || client->state() != QAbstractSocket::ConnectedState) {
        dcsimPrint(QStringLiteral("ERROR no gateway connected"));
        return;
    }
    client->write(bytes);
    client->flush();
    Frame f;
    // Bytes that were sent as a frame and parse as one are printed in decoded form; anything else,
    // including each piece of a split send, is printed as TXRAW with its hex.
    if (isFrame && parse(bytes, &f))
        printFrame(f, false);
    else
        dcsimPrint(QStringLiteral("TXRAW %1 bytes hex=%2").arg(bytes.size()).arg(hex(bytes)));
}

// Sends the first piece now and schedules the rest after gapMs, recursing until nothing is left:
// 10 bytes with piece 4 and gap 50 go out as 4 bytes now, 4 at 50 ms and 2 at 100 ms. If the link
// drops in between, each later piece prints the send error.
void DcSim::sendSplit(const QByteArray &bytes, int piece, int gapMs)
{
    if (bytes.isEmpty())
        return;
    send(bytes.left(piece), false);
    const QByteArray rest = bytes.mid(piece);
    if (!rest.isEmpty())
        QTimer::singleShot(gapMs, this, [this, rest, piece, gapMs]() { sendSplit(rest, piece, gapMs); });
}

// Maps "1" or "on" to 1, "0" to 0, and "off" or "silent" to -1; any other word returns false and
// leaves the flag unchanged.
static bool parseAck(const QString &word, int *flag)
{
    if (word == QLatin1String("1") || word == QLatin1String("on"))
        *flag = 1;
    else if (word == QLatin1String("0"))
        *flag = 0;
    else if (word == QLatin1String("off") || word == QLatin1String("silent"))
        *flag = -1;
    else
        return false;
    return true;
}

bool DcSim::command(const QString &line, QString *message)
{
    const QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return true;
    const QString &cmd = w[0];
    // Everything after the command word; it keeps its inner blanks, so the clock date and time and
    // hex with spaces stay whole.
    const QString rest = line.simplified().mid(cmd.size()).trimmed();
    QByteArray bytes;
    if (cmd == QLatin1String("login") && w.size() >= 2) {
        if (w[1] == QLatin1String("accept")) {
            policy.refuseAlways = false;
            policy.refuseLogins = 0;
        } else if (w[1] == QLatin1String("refuse")) {
            // "login refuse" alone refuses every login, and "login refuse 3" refuses the next
            // three. A count that is not a number reads as 0, which then refuses none.
            policy.refuseAlways = w.size() < 3;
            policy.refuseLogins = w.size() >= 3 ? w[2].toInt() : 0;
        } else {
            *message = QStringLiteral("login accept | login refuse [n]");
            return false;
        }
    } else if (cmd == QLatin1String("clock") && w.size() >= 2) {
        if (w[1] == QLatin1String("now")) {
            policy.fixedClock = false;
        } else {
            // rest holds both words, e.g. "2026-12-06 04:45:00"; any other layout fails and leaves
            // the clock as it was.
            const QDateTime t = QDateTime::fromString(rest, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            if (!t.isValid()) {
                *message = QStringLiteral("clock now | clock yyyy-MM-dd hh:mm:ss");
                return false;
            }
            policy.fixedClock = true;
            policy.clock = t;
        }
    } else if (cmd == QLatin1String("heartbeat") && w.size() == 2) {
        // Any word other than "on" turns heartbeat answers off.
        policy.answerHeartbeats = w[1] == QLatin1String("on");
    } else if (cmd == QLatin1String("ack") && (w.size() == 2 || w.size() == 3)) {
        int flag = 0;
        if (!parseAck(w.last(), &flag)) {
            *message = QStringLiteral("ack [06|07|11] 1|0|off");
            return false;
        }
        // "ack 0" sets all three codes; "ack 07 off" sets only slot 1. The code word is read as
        // hex, so "11" means 0x11.
        if (w.size() == 2) {
            policy.ackFlag[0] = policy.ackFlag[1] = policy.ackFlag[2] = flag;
        } else {
            const int slot = ackSlot(w[1].toInt(nullptr, 16));
            if (slot < 0) {
                *message = QStringLiteral("ack codes are 06, 07 and 11");
                return false;
            }
            policy.ackFlag[slot] = flag;
        }
    } else if (cmd == QLatin1String("delay") && w.size() == 2) {
        // Zero, a negative number or a word that is not a number makes acknowledgements immediate.
        policy.ackDelayMs = w[1].toInt();
    } else if (cmd == QLatin1String("send09")) {
        if (!parseHex(rest, &bytes)) {
            *message = QStringLiteral("send09 <hex payload>");
            return false;
        }
        send(build(0x09, building, gateway, bytes), true);
    } else if (cmd == QLatin1String("send08") && w.size() == 2
               && (w[1] == QLatin1String("start") || w[1] == QLatin1String("stop"))) {
        send(liveDataRequest(building, gateway, w[1] == QLatin1String("start")), true);
    } else if (cmd == QLatin1String("frame") && w.size() >= 2) {
        bool ok = false;
        const int code = w[1].toInt(&ok, 16);
        // The payload is everything from the third word on, so "frame 0a 01 02" builds a frame
        // with code 0x0a and payload 0102.
        if (!ok || !parseHex(line.simplified().section(QLatin1Char(' '), 2), &bytes)) {
            *message = QStringLiteral("frame <code hex> <hex payload>");
            return false;
        }
        send(build(code, building, gateway, bytes), true);
    } else if (cmd == QLatin1String("raw")) {
        // Raw bytes go out exactly as given, with no framing, and print as TXRAW.
        if (!parseHex(rest, &bytes) || bytes.isEmpty()) {
            *message = QStringLiteral("raw <hex bytes>");
            return false;
        }
        send(bytes, false);
    } else if (cmd == QLatin1String("split") && w.size() >= 4) {
        const int piece = w[1].toInt();
        const int gap = w[2].toInt();
        // A piece of at least one byte is required: with 0, left would send nothing and mid would
        // hand back the whole array, so sendSplit would reschedule itself forever.
        if (piece < 1 || gap < 0 || !parseHex(line.simplified().section(QLatin1Char(' '), 3), &bytes)) {
            *message = QStringLiteral("split <piece bytes> <gap ms> <hex bytes>");
            return false;
        }
        sendSplit(bytes, piece, gap);
    } else if (cmd == QLatin1String("drop") && w.size() == 1) {
        // Clearing client and detaching the signals first keeps the disconnected handler from also
        // printing CLOSED. Unlike abort, disconnectFromHost closes only after pending data has
        // been written.
        if (client) {
            QTcpSocket *c = client;
            client = nullptr;
            c->disconnect(this);
            c->disconnectFromHost();
            c->deleteLater();
            printLink(QStringLiteral("DROPPED"), QStringLiteral("LINK down: dropped by the centre"));
        }
    } else if (cmd == QLatin1String("quit") && w.size() == 1) {
        // Quitting is deferred to the event loop, so this command still returns and its OK line is
        // printed first.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    } else {
        *message = QStringLiteral("unknown command: %1").arg(line.simplified());
        return false;
    }
    return true;
}

void DcSim::readStdin()
{
    // Reads at most 4096 bytes per notification; what is not yet a whole line waits in
    // stdinBuffer.
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // Zero means end of input and a negative value a read error. The notifier is turned off so it
    // does not keep firing on a closed stream.
    if (n <= 0) {
        // End of input: the policies stay as they are and the simulator runs on.
        stdinNotifier->setEnabled(false);
        return;
    }
    stdinBuffer.append(chunk, static_cast<int>(n));
    // Lines longer than a frame in hex are refused rather than kept growing.
    if (stdinBuffer.size() > 4 * kMaxFrame && stdinBuffer.indexOf('\n') < 0) {
        stdinBuffer.clear();
        dcsimPrint(QStringLiteral("ERROR command line too long"));
        return;
    }
    int nl;
    // Handles each complete line in the buffer; a trailing part without a newline stays for the
    // next read.
    while ((nl = static_cast<int>(stdinBuffer.indexOf('\n'))) >= 0) {
        const QString line = QString::fromUtf8(stdinBuffer.left(nl)).trimmed();
        stdinBuffer.remove(0, nl + 1);
        if (line.isEmpty())
            continue;
        QString message;
        if (command(line, &message)) {
            // The first word is echoed in plain mode as "OK send09" and the like; view mode echoes
            // only commands that print nothing else, with the whole line after "CENTRE".
            const QString word = line.section(QLatin1Char(' '), 0, 0);
            if (!view)
                dcsimPrint(QStringLiteral("OK ") + word);
            else if (!sendsFrames(word)) // those show what they sent
                printLink(QString(), QStringLiteral("CENTRE  ") + line.simplified());
        } else {
            dcsimPrint(QStringLiteral("ERROR ") + message);
        }
    }
}
