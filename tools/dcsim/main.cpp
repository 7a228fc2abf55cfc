// dcsim: a data centre on the loopback interface for trying out and testing the
// gateway. See --help.
#include "dcsim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

// Appended to the application description, so --help prints the standard-input commands and the
// output format after the list of options.
static const char kCommands[] =
    "\nCommands on standard input, one per line (each answered by \"OK <command>\" or \"ERROR <why>\"):\n"
    "  login accept | login refuse [n]   accept logins, refuse all, or refuse the next n\n"
    "  clock now | clock yyyy-MM-dd hh:mm:ss\n"
    "                                    time carried by heartbeat answers\n"
    "  heartbeat on|off                  answer heartbeats or stay silent\n"
    "  ack [06|07|11] 1|0|off            acknowledge reports with flag 1, flag 0, or not at all\n"
    "  delay <ms>                        delay every acknowledgement (0: answer at once)\n"
    "  send09 <hex payload>              send a control command (0x09)\n"
    "  send08 start|stop                 call live data (0x08) or stop it\n"
    "  frame <code hex> <hex payload>    send any frame\n"
    "  raw <hex bytes>                   send bytes as they are (junk, halves of frames)\n"
    "  split <n> <gap ms> <hex bytes>    send bytes in pieces of n bytes, gap ms apart\n"
    "  drop                              close the gateway's connection\n"
    "  quit\n"
    "Frames sent unasked carry the building and gateway ids of the last frame received.\n"
    "\nOutput on standard output, one line per event:\n"
    "  LISTEN 127.0.0.1:<port>, CONNECT <peer>, CLOSED, REPLACED, DROPPED\n"
    "  RX <frame> hex=<bytes>            a frame from the gateway, decoded\n"
    "  TX <frame> hex=<bytes>            a frame sent to it\n"
    "  RXJUNK <n> bytes hex=..., TXRAW <n> bytes hex=...\n"
    "A decoded report reads e.g.\n"
    "  0x06 report building=1234 gateway=7 line=1 time=2026-12-06 04:45:00 records=2: 12=231.50 (unit 1), 13=-3.25 (unit 1)\n"
    "With --names the output is the readable view instead, e.g.\n"
    "  12:01:00  SCHEDULED REPORT (0x06)  line 1 (meter1)  time 2026-12-06 12:01:00  2 values\n"
    "       no.  name  description      value  time\n"
    "         1  Ua    A-phase voltage  230.40  12:01:00\n"
    "and commands are answered only by what they send, a CENTRE line, or ERROR.\n";

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Data-centre simulator for the metering gateway.")
                                     + QLatin1String(kCommands));
    parser.addHelpOption();
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1 (0: any free port)."),
                            QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption refuse(QStringLiteral("refuse"), QStringLiteral("Refuse the first <n> logins."),
                              QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption refuseAll(QStringLiteral("refuse-all"), QStringLiteral("Refuse every login."));
    QCommandLineOption clock(QStringLiteral("clock"),
                             QStringLiteral("Heartbeat answers carry this time instead of the own clock."),
                             QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    QCommandLineOption noHeartbeat(QStringLiteral("no-heartbeat"), QStringLiteral("Do not answer heartbeats."));
    QCommandLineOption ack(QStringLiteral("ack"),
                           QStringLiteral("Acknowledge 0x06, 0x07, 0x11 reports with flag 1, flag 0, or not (off)."),
                           QStringLiteral("1|0|off"), QStringLiteral("1"));
    QCommandLineOption delay(QStringLiteral("ack-delay"), QStringLiteral("Delay acknowledgements by <ms>."),
                             QStringLiteral("ms"), QStringLiteral("0"));
    QCommandLineOption noHex(QStringLiteral("no-hex"), QStringLiteral("Leave the hex bytes out of RX/TX lines."));
    QCommandLineOption names(QStringLiteral("names"),
                             QStringLiteral("Readable view: reports as tables with the names of the gateway's "
                                            "VarList.xml (the meter base from XMLConfig.xml beside it), alarms "
                                            "and link changes as short lines, heartbeats and acknowledgements "
                                            "left out."),
                             QStringLiteral("VarList.xml"));
    parser.addOptions({port, refuse, refuseAll, clock, noHeartbeat, ack, delay, noHex, names});
    // QCommandLineParser::process answers --help itself and ends the program on an unknown option,
    // so everything below sees only known options.
    parser.process(app);

    // The refuse count uses toInt, so a value that is not a number becomes 0, the same as the
    // default of refusing no logins.
    DcPolicy policy;
    policy.refuseLogins = parser.value(refuse).toInt();
    policy.refuseAlways = parser.isSet(refuseAll);
    policy.answerHeartbeats = !parser.isSet(noHeartbeat);
    policy.printHex = !parser.isSet(noHex);
    policy.ackDelayMs = parser.value(delay).toInt();
    // --clock is read as an ISO date. An unreadable one ends the program with status 2 before
    // anything listens, and fixedClock is set only once the time is valid.
    if (parser.isSet(clock)) {
        policy.clock = QDateTime::fromString(parser.value(clock), Qt::ISODate);
        if (!policy.clock.isValid()) {
            fprintf(stderr, "dcsim: --clock wants yyyy-MM-ddThh:mm:ss\n");
            return 2;
        }
        policy.fixedClock = true;
    }
    // Maps "1" to 1, "0" to 0 and "off" to -1. Anything else, for example "2" or "yes", gets the
    // sentinel -2 and is rejected just below.
    const QString ackValue = parser.value(ack);
    const int flag = ackValue == QLatin1String("1") ? 1 : ackValue == QLatin1String("0") ? 0
                     : ackValue == QLatin1String("off")                                   ? -1
                                                                                          : -2;
    if (flag == -2) {
        fprintf(stderr, "dcsim: --ack wants 1, 0 or off\n");
        return 2;
    }
    // All three entries of ackFlag get the same flag, so the command line cannot treat the report
    // types apart.
    policy.ackFlag[0] = policy.ackFlag[1] = policy.ackFlag[2] = flag;
    bool ok = false;
    // toInt with ok rejects text such as "80a". The range check rejects values such as 70000 or
    // -1. Port 0 is passed on unchanged.
    const int portNumber = parser.value(port).toInt(&ok);
    if (!ok || portNumber < 0 || portNumber > 65535) {
        fprintf(stderr, "dcsim: --port wants 0..65535\n");
        return 2;
    }

    // The simulator is built from the finished policy. The readable view is installed only when
    // --names is given, and a names file that cannot be loaded ends the program with status 2 and
    // the loader's error text.
    DcSim sim(policy);
    if (parser.isSet(names)) {
        dcview::Names table;
        QString error;
        if (!dcview::loadNames(parser.value(names), &table, &error)) {
            fprintf(stderr, "dcsim: --names: %s\n", qPrintable(error));
            return 2;
        }
        sim.setView(table);
    }
    // Exit status 1 keeps a failed listen apart from the status 2 used for bad arguments.
    if (!sim.listen(static_cast<quint16>(portNumber)))
        return 1;
    // The Qt event loop runs until the application is told to quit.
    return app.exec();
}
