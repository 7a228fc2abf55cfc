// mxmon: connects to the debug-monitor port of a gateway or a field driver and prints
// every record it receives with its time of receipt, direction and bytes, decoded.
// See --help.
#include "mondecode.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

namespace {

// The exit statuses the help text lists. NoConnection is used only when an attempt fails without
// --reconnect.
enum Exit { Ok = 0, NoConnection = 1, BadArguments = 2 };

// Pause between attempts with --reconnect.
constexpr int kRetryMs = 1000;

// Status messages go to stderr and are flushed at once, so they keep their place among the records
// when both streams share a terminal.
void say(const QString &text)
{
    std::fprintf(stderr, "mxmon: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Writes each line as UTF-8 with its own newline and flushes after each batch, so piped output
// appears record by record rather than when a buffer fills.
void print(const QStringList &lines)
{
    for (const QString &line : lines) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    }
    std::fflush(stdout);
}

// Connects to host:port and passes what arrives through two stages: RecordStream cuts the byte
// stream into whole records, and MonitorDecoder turns each into lines. It ends the event loop
// through QCoreApplication::exit on close, on failure, or when the count is reached, and the retry
// timer alone drives reconnection.
class Client : public QObject
{
public:
    Client(const QString &host, quint16 port, mxmon::MonitorDecoder::Mode mode, bool reconnect, qint64 count)
        : host(host), port(port), decoder(mode), reconnect(reconnect), remaining(count)
    {
        connect(&socket, &QTcpSocket::connected, this, [this] {
            say(QStringLiteral("connected to %1:%2").arg(this->host).arg(this->port));
        });
        connect(&socket, &QTcpSocket::readyRead, this, &Client::readRecords);
        connect(&socket, &QTcpSocket::disconnected, this, &Client::closed);
        connect(&socket, &QTcpSocket::errorOccurred, this, &Client::failed);
        // Single-shot, so each start gives exactly one further attempt.
        retry.setSingleShot(true);
        connect(&retry, &QTimer::timeout, this, &Client::open);
    }

    ~Client() override
    {
        // The socket outlives the members declared after it and would report its
        // closing to them.
        socket.disconnect(this);
        retry.stop();
    }

    // connectToHost returns at once. Success arrives as connected; failure arrives as
    // errorOccurred and so reaches failed().
    void open() { socket.connectToHost(host, port); }

private:
    // TCP may split or join records at any byte. stream keeps a partial record between calls, so
    // only complete records reach the decoder.
    void readRecords()
    {
        const QByteArray bytes = socket.readAll();
        for (const QByteArray &record : stream.feed(bytes)) {
            print(decoder.feed(record, QTime::currentTime()));
            // remaining > 0 is tested first, so a limit of 0 never counts down. With --count 2 and
            // three records in one read, two are printed, the program exits with Ok, and the third
            // stays unprinted.
            if (remaining > 0 && --remaining == 0) {
                QCoreApplication::exit(Ok);
                return;
            }
        }
    }

    // The bytes of an unfinished record are lost. The decoder's reassembly and remembered request
    // are cleared so the next connection starts clean, while a mode already fixed by
    // auto-detection stays.
    void closed()
    {
        if (stream.pending() > 0)
            say(QStringLiteral("%1 bytes of an unfinished record dropped").arg(stream.pending()));
        stream.clear();
        decoder.reset();
        if (!reconnect) {
            say(QStringLiteral("connection closed by the program"));
            QCoreApplication::exit(Ok);
            return;
        }
        say(QStringLiteral("connection closed; connecting again"));
        // The next attempt comes kRetryMs later, through the timer calling open().
        retry.start(kRetryMs);
    }

    void failed(QAbstractSocket::SocketError error)
    {
        // A connection that ends is handled by closed(); here only failed attempts.
        if (error == QAbstractSocket::RemoteHostClosedError || socket.state() == QAbstractSocket::ConnectedState)
            return;
        // Without --reconnect, the first failed attempt ends the program with status 1.
        if (!reconnect) {
            say(QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(socket.errorString()));
            QCoreApplication::exit(NoConnection);
            return;
        }
        // Both a failure and a close can start the timer. The isActive test keeps a second error
        // from restarting it and pushing the pending attempt further out.
        if (!retry.isActive())
            retry.start(kRetryMs);
    }

    QString host;
    quint16 port;
    QTcpSocket socket;
    QTimer retry;
    mxmon::RecordStream stream;
    mxmon::MonitorDecoder decoder;
    bool reconnect;
    qint64 remaining; // records still to print; 0: no limit
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mxmon"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Watches the debug-monitor port of a gateway or a field driver (rmtPort + 5002 of\n"
        "its configuration) and prints every record it receives:\n"
        "  <time of receipt> <sent|recv|line> <length> <bytes in hex>\n"
        "      <decoded>\n"
        "A field driver's records are Modbus RTU frames: the requests it sent and the\n"
        "replies it received, decoded by function, addresses, values and CRC status; its\n"
        "first record is the line summary. A gateway's records are the bytes it received\n"
        "from the data centre, reassembled into upstream frames and decoded by function\n"
        "code and fields. Unless --gateway or --driver is given the first record decides:\n"
        "a line summary means a field driver.\n"
        "When the program goes away mxmon exits (status 0), or with --reconnect tries\n"
        "again every second. Status messages go to standard error.\n"
        "Exit status: 0 connection closed or --count reached, 1 cannot connect,\n"
        "2 bad arguments."));
    cli.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("Address of the device (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption gatewayOption(QStringLiteral("gateway"),
                                           QStringLiteral("Decode as a gateway's records (upstream frames)."));
    const QCommandLineOption driverOption(QStringLiteral("driver"),
                                          QStringLiteral("Decode as a field driver's records (Modbus RTU)."));
    const QCommandLineOption countOption(QStringLiteral("count"),
                                         QStringLiteral("Exit after <n> records (default 0: run until closed)."),
                                         QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption reconnectOption(QStringLiteral("reconnect"),
                                             QStringLiteral("Keep trying to connect, also after the program has "
                                                            "gone away."));
    cli.addOptions({hostOption, gatewayOption, driverOption, countOption, reconnectOption});
    cli.addPositionalArgument(QStringLiteral("PORT"),
                              QStringLiteral("Monitor port: rmtPort + 5002 (e.g. 5002 for a gateway with "
                                             "rmtPort 0)."));
    cli.process(app);

    const QStringList args = cli.positionalArguments();
    if (args.size() != 1) {
        say(QStringLiteral("give one monitor port (see --help)"));
        return BadArguments;
    }
    bool ok = false;
    // toUInt refuses signs and non-digits, and 0 and values above 65535 are refused too, so the
    // cast to quint16 below cannot truncate.
    const uint port = args.first().toUInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        say(QStringLiteral("\"%1\" is not a TCP port").arg(args.first()));
        return BadArguments;
    }
    // Defaults to "0" when --count is not given.
    const qint64 count = cli.value(countOption).toLongLong(&ok);
    if (!ok || count < 0) {
        say(QStringLiteral("--count needs a number of records"));
        return BadArguments;
    }
    if (cli.isSet(gatewayOption) && cli.isSet(driverOption)) {
        say(QStringLiteral("give --gateway or --driver, not both"));
        return BadArguments;
    }
    // With neither option, the decoder decides from the first record.
    const auto mode = cli.isSet(gatewayOption)  ? mxmon::MonitorDecoder::Gateway
                      : cli.isSet(driverOption) ? mxmon::MonitorDecoder::Driver
                                                : mxmon::MonitorDecoder::Auto;

    // client lives on main's stack for the whole event loop, and app.exec() returns the code given
    // to QCoreApplication::exit.
    Client client(cli.value(hostOption), static_cast<quint16>(port), mode, cli.isSet(reconnectOption), count);
    client.open();
    return app.exec();
}
