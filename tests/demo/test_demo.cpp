// scripts/demo as a newcomer runs it, with the programs of this build tree: it must
// show the meter simulator's values as they reach the centre (a scheduled report right
// after the login, then live data), an alarm, the breaker switched by a second command,
// and clean up after itself.
#include "sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// One table of the centre's view: its title line and the values by variable name.
struct Table
{
    QString title;
    QMap<QString, QString> values;
};

QList<Table> tables(const QString &output)
{
    static const QRegularExpression title(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  (SCHEDULED REPORT|LIVE DATA|STORED REPORT)"));
    static const QRegularExpression row(QStringLiteral("^    +\\d+  (\\S+) +\\S+ +(-?\\d+\\.\\d\\d)  \\d\\d:\\d\\d:\\d\\d$"));
    QList<Table> out;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (title.match(line).hasMatch()) {
            out.append(Table{line, {}});
            continue;
        }
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch() && !out.isEmpty())
            out.last().values.insert(m.captured(1), m.captured(2));
    }
    return out;
}

QString demoScript()
{
    return QStringLiteral(MX_SOURCE_DIR "/scripts/demo");
}

// The build tree whose programs the demo starts: the one the tests use.
QString programTree()
{
    QString gateway = builtProgram(QStringLiteral("gateway/gateway"));
    return gateway.left(gateway.size() - int(QStringLiteral("/gateway/gateway").size()));
}

} // namespace

TEST(Demo, ShowsTheMetersValuesAtTheCentreSwitchesTheBreakerAndCleansUp)
{
    MX_SKIP_IF_NO_FORK();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sandbox = dir.filePath(QStringLiteral("demo"));

    // Long enough for the login (about 11 s), the scheduled report that follows it, the
    // first alarm (15 s) and two live-data ticks 5 s apart around the breaker command;
    // programs under the emulator start more slowly.
#ifdef MX_UNDER_EMULATOR
    const QString duration = QStringLiteral("45");
#else
    const QString duration = QStringLiteral("30");
#endif
    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral("bash"), {demoScript(), QStringLiteral("--no-build"), QStringLiteral("--build-dir"),
                                        programTree(), QStringLiteral("--sandbox"), sandbox,
                                        QStringLiteral("--duration"), duration});
    ASSERT_TRUE(demo.waitForStarted(5000));

    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // Switch the breaker once the first live data has shown it closed.
    bool switched = false;
    while (demo.state() != QProcess::NotRunning && clock.elapsed() < 90000) {
        demo.waitForReadyRead(200);
        output += demo.readAll();
        if (!switched && output.contains("LIVE DATA (0x08)  line 2")) {
            QProcess sw;
            sw.setProcessChannelMode(QProcess::MergedChannels);
            sw.start(QStringLiteral("bash"),
                     {demoScript(), QStringLiteral("--sandbox"), sandbox, QStringLiteral("switch"), QStringLiteral("open")});
            ASSERT_TRUE(sw.waitForFinished(10000));
            EXPECT_EQ(sw.exitCode(), 0) << sw.readAll().toStdString();
            switched = true;
        }
    }
    if (demo.state() != QProcess::NotRunning) {
        demo.kill();
        demo.waitForFinished(5000);
    }
    output += demo.readAll();
    const QString text = QString::fromUtf8(output);
    SCOPED_TRACE(text.toStdString());
    ASSERT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0);
    EXPECT_TRUE(switched);

    const QList<Table> all = tables(text);
    const auto first = [&all](const QString &kind, const QString &line) -> const Table * {
        for (const Table &t : all)
            if (t.title.contains(kind) && t.title.contains(QStringLiteral("  line %1 ").arg(line)))
                return &t;
        return nullptr;
    };

    // The values of examples/demo/meter1.map as the centre receives them: two decimals,
    // truncated, of the value the driver stored (the float 230.4 is 230.399994).
    const Table *report1 = first(QStringLiteral("SCHEDULED REPORT (0x06)"), QStringLiteral("1"));
    const Table *report2 = first(QStringLiteral("SCHEDULED REPORT (0x06)"), QStringLiteral("2"));
    ASSERT_NE(report1, nullptr);
    ASSERT_NE(report2, nullptr);
    EXPECT_TRUE(report1->title.contains(QStringLiteral("(meter1)")));
    EXPECT_EQ(report1->values.value(QStringLiteral("Ua")), QStringLiteral("230.39"));
    EXPECT_EQ(report1->values.value(QStringLiteral("Ub")), QStringLiteral("229.69"));
    EXPECT_EQ(report1->values.value(QStringLiteral("Uc")), QStringLiteral("231.10"));
    EXPECT_EQ(report1->values.value(QStringLiteral("Ia")), QStringLiteral("12.50"));
    EXPECT_EQ(report1->values.value(QStringLiteral("P")), QStringLiteral("8.61"));
    EXPECT_FALSE(report1->values.contains(QStringLiteral("QF"))); // digital: live data only
    EXPECT_EQ(report2->values.value(QStringLiteral("Q")), QStringLiteral("3.75"));
    EXPECT_EQ(report2->values.value(QStringLiteral("V")), QStringLiteral("1234.56"));

    // Live data: every variable, the breaker closed at first and open after the command,
    // the energy counter growing (12345.67 kWh at the start, 0.05 kWh a second).
    QList<const Table *> live;
    for (const Table &t : all)
        if (t.title.contains(QStringLiteral("LIVE DATA (0x08)  line 1 ")))
            live.append(&t);
    ASSERT_GE(live.size(), 2);
    EXPECT_EQ(live.first()->values.value(QStringLiteral("QF")), QStringLiteral("1.00"));
    EXPECT_EQ(live.last()->values.value(QStringLiteral("QF")), QStringLiteral("0.00"));
    EXPECT_EQ(live.first()->values.value(QStringLiteral("comm1")), QStringLiteral("1.00"));
    const double energyStart = report1->values.value(QStringLiteral("Ep")).toDouble();
    EXPECT_GT(energyStart, 12345.67);
    EXPECT_GT(live.last()->values.value(QStringLiteral("Ep")).toDouble(), energyStart);
    EXPECT_TRUE(text.contains(QStringLiteral("CONTROL sent (0x09, type 1, to the field driver)  item 9 QF 断路器位置 = 0.00")));

    // The alarm record of the producer, reported by the gateway and named at the centre.
    EXPECT_TRUE(text.contains(QStringLiteral("ALARM PRODUCER  wrote: Ua,遥测,A相电压越上限")));
    EXPECT_TRUE(text.contains(QStringLiteral("ALARM (0x05)  Ua A相电压: above upper limit, values 245.50 / 240.00")));

    // Nothing left behind: the sandbox, the segment, the programs.
    EXPECT_FALSE(QFileInfo::exists(sandbox));
    const QRegularExpressionMatch key = QRegularExpression(QStringLiteral("key (0x6d44[0-9a-f]{4})")).match(text);
    ASSERT_TRUE(key.hasMatch());
    bool ok = false;
    const key_t k = static_cast<key_t>(key.captured(1).toUInt(&ok, 16));
    ASSERT_TRUE(ok);
    EXPECT_EQ(shmget(k, 0, 0), -1) << "segment " << key.captured(1).toStdString() << " still exists";
    EXPECT_TRUE(text.contains(QStringLiteral("demo: stopped; processes ended")));
}

TEST(Demo, RefusesBadArgumentsAndCommandsWithoutARunningDemo)
{
    MX_SKIP_IF_NO_FORK();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        QStringList args;
        const char *message;
    } cases[] = {
        {{QStringLiteral("--duration"), QStringLiteral("soon")}, "--duration wants seconds"},
        {{QStringLiteral("--frobnicate")}, "unknown option --frobnicate"},
        {{QStringLiteral("--no-build"), QStringLiteral("--build-dir"), dir.filePath(QStringLiteral("nothing"))},
         "is missing: build first"},
        {{QStringLiteral("--sandbox"), dir.path(), QStringLiteral("switch")}, "no running demo in"},
        {{QStringLiteral("--no-build"), QStringLiteral("--build-dir"), programTree(), QStringLiteral("--sandbox"),
          dir.path()},
         "exists already"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), QStringList{demoScript()} + c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2);
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_TRUE(out.contains(QLatin1String(c.message))) << out.toStdString();
    }
    // The sandbox given was not touched by the refused run.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
