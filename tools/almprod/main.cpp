// almprod: writes alarm text records into the alarm text blocks of the real-time
// memory, sets structNum and raises alarmReady, so the gateway takes and reports
// them. Records are given in UTF-8 and stored as GB2312. The segment key comes from
// MX_RAM_KEY (the device's key when unset).
//
// The handoff has no lock: the producer writes only while alarmReady is 0, writes the
// blocks and structNum first and raises alarmReady last; the gateway empties
// structNum and then clears alarmReady.
#include "ramrt.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextCodec>
#include <QThread>
#include <cstdio>

namespace {

enum Exit { Ok = 0, BadArguments = 1, NoMemory = 2, StillPending = 3, NotTaken = 4 };

constexpr int kPollMs = 10;

void fail(const QString &text)
{
    std::fprintf(stderr, "almprod: %s\n", qPrintable(text));
}

// A record as it goes into a block: GB2312, at most 199 bytes so its NUL fits.
bool encodeRecord(QTextCodec *codec, const QString &record, QByteArray *out, QString *error)
{
    if (record.contains(QChar(0))) {
        *error = QStringLiteral("a record must not contain a NUL character");
        return false;
    }
    QTextCodec::ConverterState state;
    const QByteArray bytes = codec->fromUnicode(record.constData(), static_cast<int>(record.size()), &state);
    if (state.invalidChars > 0) {
        *error = QStringLiteral("record \"%1\" has characters that GB2312 cannot hold").arg(record);
        return false;
    }
    if (bytes.size() > ramlayout::kTextSize - 1) {
        *error = QStringLiteral("record \"%1\" is %2 bytes in GB2312, a block holds %3")
                     .arg(record)
                     .arg(bytes.size())
                     .arg(ramlayout::kTextSize - 1);
        return false;
    }
    *out = bytes;
    return true;
}

// Waits until alarmReady reads 0; false when `timeoutMs` passes first.
bool waitUntilTaken(const QRamRT &ram, const QElapsedTimer &clock, qint64 timeoutMs)
{
    while (ram.GetAlarmReady() != 0.0) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("almprod"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Writes alarm text records into the alarm text blocks of the real-time memory\n"
        "(key MX_RAM_KEY, default 0x4F5A6556), sets structNum and raises alarmReady.\n"
        "Each RECORD is one record in UTF-8, stored as GB2312 (at most 199 bytes):\n"
        "  time,name,class,text,number,valueA,valueB,valueC[,note,int,int,flag]\n"
        "e.g. \"2026-12-06 04:45:17,电压A,遥测,电压A越上限,1,245.5,220,0\"\n"
        "Up to 5 records at a time. Records still waiting from an earlier run are never\n"
        "overwritten.\n"
        "Exit status: 0 written (and taken, with --wait), 1 bad arguments or record,\n"
        "2 real-time memory not available, 3 earlier records still waiting,\n"
        "4 not taken within the timeout."));
    cli.addHelpOption();
    const QCommandLineOption waitOption(
        QStringLiteral("wait"),
        QStringLiteral("Wait for earlier records to be taken before writing, and for these records to be taken "
                       "(alarmReady back to 0) before exiting."));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("How long --wait waits in all, in ms (default 5000)."),
                                           QStringLiteral("ms"), QStringLiteral("5000"));
    cli.addOption(waitOption);
    cli.addOption(timeoutOption);
    cli.addPositionalArgument(QStringLiteral("RECORD"), QStringLiteral("Alarm record, 1 to 5 of them."),
                              QStringLiteral("RECORD..."));
    cli.process(app);

    const QStringList records = cli.positionalArguments();
    if (records.isEmpty() || records.size() > ramlayout::kBlockCount) {
        fail(QStringLiteral("give 1 to %1 records, got %2 (see --help)").arg(ramlayout::kBlockCount).arg(records.size()));
        return BadArguments;
    }
    bool ok = false;
    const qint64 timeoutMs = cli.value(timeoutOption).toLongLong(&ok);
    if (!ok || timeoutMs < 0) {
        fail(QStringLiteral("--timeout needs a number of milliseconds"));
        return BadArguments;
    }
    QTextCodec *codec = QTextCodec::codecForName("GB2312");
    if (!codec) {
        fail(QStringLiteral("no GB2312 codec available"));
        return BadArguments;
    }
    QList<QByteArray> blocks;
    for (const QString &r : records) {
        QByteArray bytes;
        QString error;
        if (!encodeRecord(codec, r, &bytes, &error)) {
            fail(error);
            return BadArguments;
        }
        blocks << bytes;
    }

    QRamRT ram;
    if (!ram.CreateRam(1)) {
        fail(QStringLiteral("cannot attach the real-time memory"));
        return NoMemory;
    }
    const bool wait = cli.isSet(waitOption);
    QElapsedTimer clock;
    clock.start();
    if (ram.GetAlarmReady() != 0.0) {
        if (!wait || !waitUntilTaken(ram, clock, timeoutMs)) {
            fail(QStringLiteral("earlier alarm records have not been taken yet"));
            return StillPending;
        }
    }

    for (int b = 0; b < blocks.size(); ++b)
        ram.SetStruct(b, blocks.at(b).constData());
    ram.SetStructNum(static_cast<int>(blocks.size()));
    ram.SetAlarmReady(1); // last, with release ordering: the blocks are complete
    std::printf("almprod: wrote %d record(s)\n", static_cast<int>(blocks.size()));
    std::fflush(stdout);

    if (wait) {
        if (!waitUntilTaken(ram, clock, timeoutMs)) {
            fail(QStringLiteral("records not taken within %1 ms").arg(timeoutMs));
            return NotTaken;
        }
        std::printf("almprod: records taken\n");
    }
    return Ok;
}
