// Fault-injection soak of the whole system: the real gateway and a real field driver
// against the data-centre simulator (dcsim) and a simulated meter (metersim), while the
// centre drops the link, stays silent, answers late or with flag 0, sends junk and
// split frames, the meter goes silent and answers with exceptions, and the gateway is
// killed with SIGKILL and restarted twice.
//
// At the end, after a quiet period with a prompt centre, every report frame that the
// gateway logged as framed must have reached the centre and been accepted there
// (flag 1), as the original 0x06/0x11 or as a 0x07 upload from the store. Excepted are
// frames the centre refused (flag 0: dropped by design) and, at each SIGKILL, at most
// one frame per report kind that was still waiting for its answer (a power loss at
// that moment loses the same). The history table must end empty, no process may have
// ended on its own, and the gateway's resident memory at the end must stay within a
// small margin of its value after its last start-up.
//
// Besides the periodic walks (four groups, one behind each slave's status item), two
// relate groups are triggered every 1.5 s and 2.3 s, live data is called for with a
// split frame, and control commands arrive in pieces and behind junk (a type 2 on an
// item) and, at the end, whole (a type 1 that the driver writes to the slave and
// polls back).
//
// The gateway's wall clock runs `--rate` times faster than real time (libfaketime
// "x<rate>", its monotonic clock and so every Qt timer left true), so with a report
// every minute a walk starts every 60/rate real seconds while the 1 s answer ticks,
// the 10 s login timer and the reconnection schedule keep their real length. At the
// default rate 5 a walk starts every 12 s: longer than the 11 s a frame may wait for
// its answer, shorter than a walk of four groups answered 3.5 s late.
//
// Usage: soak [--duration SECONDS] [--rate N] [--out DIR] [--skip-unless-env VAR]
//   --duration  real seconds the whole soak may take, quiet period included (default
//               180); each fault cycle takes about two minutes, and SIGKILLs happen in
//               the first cycle only, so a long run ends with a long-lived gateway
//   --rate      speed of the gateway's wall clock (default 5)
//   --out       directory for soak-report.txt and the programs' output (default
//               ./soak-out)
//   --skip-unless-env VAR
//               skip (as a passed, skipped test) unless VAR is set: the CTest entry
//               uses it so the ordinary suite stays fast; `.ci/run` sets it
// The CTest entry carries the label "soak": MX_SOAK=1 ctest -L soak.
#include "dcframe.h"
#include "e2e_support.h"
#include "ledger.h"
#include "ramrt.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gwtest;

namespace {

struct Options
{
    int duration = 180;
    double rate = 5;
    QString out = QStringLiteral("soak-out");
    QString skipUnlessEnv;
};
Options options;

// ---- cleanup even when the soak itself dies ------------------------------------------
// Every program is started with SIGKILL as its parent-death signal, so none outlives
// this process however it ends. The segment and the sandbox directory are removed by
// the sandbox, or here on a fatal signal and when the overall deadline passes.

volatile key_t g_segmentKey = 0;
char g_sandboxDir[4096] = {0};

// Only async-signal-safe calls: this also runs in signal handlers.
void removeSandbox()
{
    if (g_segmentKey != 0) {
        const int id = shmget(g_segmentKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    if (g_sandboxDir[0] == '/') {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/rm", "rm", "-rf", g_sandboxDir, static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
}

extern "C" void onFatalSignal(int sig)
{
    removeSandbox();
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void onDeadline(int)
{
    static const char text[] = "soak: overall deadline passed, giving up\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    removeSandbox();
    _exit(3);
}

void dieWithParent(Running &program)
{
    program.proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// ---- the system's configuration --------------------------------------------------------

// Two slaves on COM4: slave 1 with two floats, an energy counter and a writable
// holding register; slave 2 with two input registers. Status items 120 and 121.
const char kRegisters[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<meter1>\n"
    "  <r rtype=\"只读\" dtype=\"Float单精度浮点数\" id=\"1\" add=\"0\" k=\"1\" index=\"100\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Float单精度浮点数\" id=\"1\" add=\"2\" k=\"1\" index=\"101\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Dword32位无符号数\" id=\"1\" add=\"10\" k=\"0.01\" index=\"102\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"读写\" dtype=\"Word16位无符号数\" id=\"1\" add=\"30\" k=\"1\" index=\"130\" reg=\"AO保持寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Word16位无符号数\" id=\"2\" add=\"5\" k=\"1\" index=\"110\" reg=\"AI输入寄存器\"/>\n"
    "  <r rtype=\"只读\" dtype=\"Short16位有符号数\" id=\"2\" add=\"6\" k=\"1\" index=\"111\" reg=\"AI输入寄存器\"/>\n"
    "  <s reg=\"设备状态\" id=\"1\" index=\"120\"/>\n"
    "  <s reg=\"设备状态\" id=\"2\" index=\"121\"/>\n"
    "</meter1>\n";
const int kComNumber = 4;

QByteArray driverConfig(int monitorPort)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<meter1><frameLen>255</frameLen><cycTime>100</cycTime><sComNum>COM%1</sComNum>"
                          "<iBaudRate>9600</iBaudRate><iDataBit>8</iDataBit><iStopBit>0</iStopBit>"
                          "<sVerifyBit>无校验</sVerifyBit><iTimeOut>100</iTimeOut><rmtPort>%2</rmtPort></meter1>\n")
        .arg(kComNumber)
        .arg(monitorPort - 5002)
        .toUtf8();
}

QString statusVar(int index, int note, const QString &zone)
{
    return QStringLiteral("<Var name=\"st%1\" index=\"%1\" unit=\"10000\" note=\"%2\" desc=\"\" zone=\"%3\" func=\"\" "
                          "type=\"数字量\"/>")
        .arg(index)
        .arg(note)
        .arg(zone);
}

QString relateVar(const QString &name, int index, int unit, int note, int trigger, const QString &type)
{
    return QStringLiteral("<Var name=\"%1\" index=\"%2\" unit=\"%3\" note=\"%4\" desc=\"\" zone=\"\" "
                          "func=\"TriggerUp(%5, 1)\" type=\"%6\"/>")
        .arg(name)
        .arg(index)
        .arg(unit)
        .arg(note)
        .arg(trigger)
        .arg(type);
}

// Four periodic groups (lines 1 to 4): the meter's slaves behind their status items,
// and two groups of items this soak sets. Two relate groups (lines 51 and 52),
// triggered by items 30 and 40.
GatewaySetup systemSetup(int centrePort)
{
    GatewaySetup setup;
    setup.centrePort = centrePort;
    setup.cycTime = 0; // live data on call
    setup.cyctime = QStringLiteral("1");
    setup.groups = {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("h3"), QStringLiteral("h4")};
    setup.vars = {analogVar(QStringLiteral("ua"), 100, 101, 1, QStringLiteral("m1")),
                  analogVar(QStringLiteral("ub"), 101, 102, 1, QStringLiteral("m1")),
                  analogVar(QStringLiteral("kwh"), 102, 103, 1, QStringLiteral("m1")),
                  statusVar(120, 1, QStringLiteral("m1")),
                  analogVar(QStringLiteral("flow"), 110, 101, 2, QStringLiteral("m2")),
                  analogVar(QStringLiteral("temp"), 111, 102, 2, QStringLiteral("m2")),
                  statusVar(121, 2, QStringLiteral("m2")),
                  analogVar(QStringLiteral("h200"), 200, 101, 3, QStringLiteral("h3")),
                  analogVar(QStringLiteral("h201"), 201, 102, 3, QStringLiteral("h3")),
                  analogVar(QStringLiteral("h202"), 202, 101, 4, QStringLiteral("h4")),
                  analogVar(QStringLiteral("h203"), 203, 102, 4, QStringLiteral("h4")),
                  analogVar(QStringLiteral("reg30"), 130, 103, 4, QStringLiteral("h4")),
                  relateVar(QStringLiteral("ra"), 100, 201, 51, 30, QStringLiteral("模拟量")),
                  relateVar(QStringLiteral("rb"), 31, 202, 51, 30, QStringLiteral("模拟量")),
                  relateVar(QStringLiteral("rc"), 41, 203, 52, 40, QStringLiteral("模拟量")),
                  relateVar(QStringLiteral("rd"), 42, 204, 52, 40, QStringLiteral("数字量"))};
    return setup;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

qint64 residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Rows in the history table, read with a connection of our own; -1 on error.
int storedRows(const QString &path)
{
    sqlite3 *db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM gcontinous_record", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// ---- the soak ------------------------------------------------------------------------

class Soak
{
public:
    Soak()
    {
        g_segmentKey = box.ramKey();
        const QByteArray dir = QFile::encodeName(box.root());
        if (dir.size() < int(sizeof g_sandboxDir))
            qstrncpy(g_sandboxDir, dir.constData(), sizeof g_sandboxDir);
        for (Running *p : {&meter, &driver, &sim, &gateway})
            dieWithParent(*p);
        QObject::connect(&gateway.proc, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
            if (!expectingExit)
                exits << QStringLiteral("gateway ended on its own at %1 s (exit %2, %3)")
                             .arg(seconds())
                             .arg(code)
                             .arg(status == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("normal"));
        });
        for (auto p : {std::make_pair(QStringLiteral("fielddriver"), &driver), std::make_pair(QStringLiteral("metersim"), &meter),
                       std::make_pair(QStringLiteral("dcsim"), &sim)}) {
            QObject::connect(&p.second->proc, &QProcess::finished, [this, name = p.first](int code) {
                if (!stopping)
                    exits << QStringLiteral("%1 ended at %2 s (exit %3)").arg(name).arg(seconds()).arg(code);
            });
        }
        QObject::connect(&tailTimer, &QTimer::timeout, [this] { pump(); });
        QObject::connect(&valueTimer, &QTimer::timeout, [this] { moveValues(); });
        QObject::connect(&triggerA, &QTimer::timeout, [this] {
            if (triggering)
                ram.SetItemValue(0, 30, 1);
        });
        QObject::connect(&triggerB, &QTimer::timeout, [this] {
            if (triggering)
                ram.SetItemValue(0, 40, 1);
        });
        QObject::connect(&rssTimer, &QTimer::timeout, [this] {
            const qint64 kib = residentKiB(gateway.proc.processId());
            if (kib > 0)
                rssMax = qMax(rssMax, kib);
        });
    }

    ~Soak()
    {
        stopping = true;
        expectingExit = true;
        for (Running *p : {&gateway, &driver, &meter, &sim})
            p->kill();
        writeArtifacts();
        // The sandbox removes both itself from here on.
        g_segmentKey = 0;
        g_sandboxDir[0] = 0;
    }

    void run();

private:
    double seconds() const { return double(clock.elapsed()) / 1000.0; }
    void note(const QString &what)
    {
        const QString line = QStringLiteral("%1 s  %2").arg(seconds(), 6, 'f', 1).arg(what);
        timeline << line;
        std::printf("soak: %s\n", qPrintable(line));
        std::fflush(stdout);
    }
    void pause(int ms)
    {
        waitFor([] { return false; }, ms);
        pump();
    }
    void centre(const QString &command)
    {
        ledgerCentre.command(command);
        sim.send(command);
    }
    void meterCommand(const QString &command) { meter.send(command); }

    void startMeterAndDriver();
    void startCentre();
    void startGatewayRun();
    void killGateway();
    void expectLogin(int from, const QString &why);
    void cycle(int index, bool withKills);
    void junkAndSplitFrames();
    void quietPeriod();
    void judgeAndReport();
    void moveValues();
    void pump();
    // Lines of the gateway's log so far that contain text.
    int logCount(const char *text);
    void writeArtifacts();

    Sandbox box;
    QRamRT ram;
    Running meter;
    Running driver;
    Running sim;
    Running gateway;
    soak::GatewayLedger ledgerGateway;
    soak::CentreLedger ledgerCentre;
    QElapsedTimer clock;
    QTimer tailTimer;
    QTimer valueTimer;
    QTimer triggerA;
    QTimer triggerB;
    QTimer rssTimer;
    bool triggering = false;
    bool expectingExit = false;
    bool stopping = false;
    QStringList exits;
    QStringList timeline;
    QStringList report;
    int kills = 0;
    int drops = 0;
    int valueStep = 0;
    int controlValue = 0;

    // The gateway's log, read as it grows.
    qint64 logOffset = 0;
    QByteArray logPartial;
    QList<QByteArray> logLines;
    int logRestarts = 0;
    int centreLinesFed = 0;

    qint64 rssStart = -1; // after the last start-up of the gateway
    qint64 rssMax = 0;
    qint64 rssFirst = -1; // after the first start-up
};

void Soak::pump()
{
    QFile f(box.logPath());
    if (f.open(QIODevice::ReadOnly)) {
        if (f.size() < logOffset) {
            // The gateway removes its log beyond 5 MB and starts a new one.
            ++logRestarts;
            logOffset = 0;
            logPartial.clear();
        }
        f.seek(logOffset);
        const QByteArray more = f.readAll();
        logOffset += more.size();
        logPartial += more;
        int nl;
        while ((nl = int(logPartial.indexOf('\n'))) >= 0) {
            const QByteArray line = logPartial.left(nl);
            logPartial.remove(0, nl + 1);
            logLines << line;
            const int at = int(line.indexOf("[ver2.6]"));
            if (at >= 0)
                ledgerGateway.feed(QString::fromUtf8(line.mid(at + 8)));
        }
    }
    while (centreLinesFed < sim.lines.size())
        ledgerCentre.feed(sim.lines.at(centreLinesFed++));
}

int Soak::logCount(const char *text)
{
    pump();
    int n = 0;
    for (const QByteArray &l : std::as_const(logLines))
        n += l.contains(text) ? 1 : 0;
    return n;
}

void Soak::moveValues()
{
    // Values that change, so consecutive frames differ; the meter's own values move by
    // its energy counter.
    ++valueStep;
    const double t = valueStep * 0.37;
    ram.SetItemValue(0, 200, 220.0 + 10.0 * std::sin(t));
    ram.SetItemValue(0, 201, -5.0 + std::cos(t));
    ram.SetItemValue(0, 202, valueStep);
    ram.SetItemValue(0, 203, 0.25 * (valueStep % 400));
    ram.SetItemValue(0, 31, 50.0 + (valueStep % 100) / 4.0);
    ram.SetItemValue(0, 41, 1000.0 + valueStep);
    ram.SetItemValue(0, 42, valueStep % 2);
}

void Soak::startMeterAndDriver()
{
    meter.start(builtProgram(QStringLiteral("tools/metersim/metersim")),
                {QStringLiteral("--link"), box.root() + QStringLiteral("/dev/ttySAC%1").arg(kComNumber),
                 QStringLiteral("--set"), QStringLiteral("1:hr:0=f:230.5,f:231.25"),
                 QStringLiteral("--set"), QStringLiteral("1:hr:30=7"),
                 QStringLiteral("--counter"), QStringLiteral("1:10:7:200"),
                 QStringLiteral("--set"), QStringLiteral("2:ir:5=77,-3")});
    ASSERT_GE(meter.waitLine(QStringLiteral("^metersim: ready"), 5000), 0) << meter.errors.toStdString();
    ASSERT_TRUE(QDir().mkpath(box.root() + QStringLiteral("/bin")));
    const QString driverPath = box.root() + QStringLiteral("/bin/meter1");
    ASSERT_TRUE(QFile::link(builtProgram(QStringLiteral("fielddriver/fielddriver")), driverPath));
    box.writeConfig(QStringLiteral("meter1_Reg.xml"), kRegisters);
    box.writeConfig(QStringLiteral("meter1.xml"), driverConfig(Sandbox::freePort()));
    driver.start(driverPath);
    ASSERT_TRUE(waitFor([&]() { return ram.GetItemValue(0, 120) == 1.0 && ram.GetItemValue(0, 121) == 1.0; }, 10000))
        << "the driver does not read the meter";
}

void Soak::startCentre()
{
    const int port = gwtest::startCentre(sim);
    ASSERT_GT(port, 0) << sim.errors.toStdString();
    writeGatewayConfig(box, systemSetup(port));
}

void Soak::startGatewayRun()
{
    // Each start of the gateway lives on its own day, so the report times of different
    // runs never meet; within a run a name (line, time) is framed once.
    const int runIndex = ledgerGateway.run() + 1;
    ledgerGateway.beginRun();
    const QString start = QDateTime(QDate(2026, 12, 6), QTime(1, 0, 50)).addDays(runIndex).toString(
                              QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                          + QStringLiteral(" x") + QString::number(options.rate);
    expectingExit = false;
    startGateway(gateway, start);
    note(QStringLiteral("gateway started (run %1, pid %2, clock %3)").arg(runIndex).arg(gateway.proc.processId()).arg(start));
}

void Soak::killGateway()
{
    expectingExit = true;
    const qint64 pid = gateway.proc.processId();
    gateway.kill(); // SIGKILL
    pump();
    const int before = int(ledgerGateway.waitingAtKill().size());
    ledgerGateway.killed();
    ++kills;
    note(QStringLiteral("SIGKILL %1 to the gateway (pid %2): %3 frame(s) waited for an answer")
             .arg(kills)
             .arg(pid)
             .arg(ledgerGateway.waitingAtKill().size() - before));
}

void Soak::expectLogin(int from, const QString &why)
{
    // A reconnection takes up to 12 s by the gateway's schedule, the login up to 10 s
    // more (the login timer's period).
    const int at = waitLogin(sim, from, 45000);
    ASSERT_GE(at, 0) << "no login " << why.toStdString();
    note(QStringLiteral("logged in ") + why);
}

void Soak::junkAndSplitFrames()
{
    const QByteArray heartbeat = dcframe::heartbeatAnswer(1234, 7, QDateTime::currentDateTime());
    const QByteArray liveStart = dcframe::liveDataRequest(1234, 7, true);
    // A type 2 control command: item 203 (reported in line 4, moved by this soak) to 42.5.
    const QByteArray control = dcframe::build(0x09, 1234, 7, QByteArray::fromHex("02000100020300000000420050"));
    // Each split ends before the next one starts; the centre's own answers may still
    // fall between the pieces, as they would on a real link.
    centre(QStringLiteral("raw 00ff1234abcd16"));             // no frame at all
    centre(QStringLiteral("raw 68ffffffff00"));               // a start byte with a length no frame has
    centre(QStringLiteral("raw 680600000001"));               // the head of an answer, never completed
    centre(QStringLiteral("split 3 40 ") + hexOf(heartbeat)); // a heartbeat answer in 3-byte pieces
    pause(500);
    // Live data called for, in pieces. When one of the centre's answers falls between
    // them the call is garbled (and that answer may be held back behind the broken
    // head for a few seconds); then it is called again, up to three times.
    const int calls = logCount("[g_08]recv call real data ask.");
    for (int tries = 0; tries < 3 && logCount("[g_08]recv call real data ask.") == calls; ++tries) {
        centre(QStringLiteral("split 4 5 ") + hexOf(liveStart));
        pause(300);
    }
    centre(QStringLiteral("raw 0102 ") + hexOf(control));     // junk, then a whole frame
    centre(QStringLiteral("frame 03 00"));                    // a code the gateway ignores
    centre(QStringLiteral("raw ") + hexOf(heartbeat) + hexOf(heartbeat)); // two frames in one write
    centre(QStringLiteral("split 2 15 ") + hexOf(control));
    pause(300);
    centre(QStringLiteral("split 7 400 ") + hexOf(heartbeat)); // pieces far apart
    pause(1500);
}

void Soak::cycle(int index, bool withKills)
{
    note(QStringLiteral("cycle %1: normal operation").arg(index + 1));
    pause(6000);

    // Answers 3.5 s late: within every limit (5 s for 0x11, 11 s for 0x06, 12 s for
    // 0x07), but a walk of four groups now takes longer than the 12 s between
    // scheduled minutes.
    note(QStringLiteral("answers 3.5 s late"));
    centre(QStringLiteral("delay 3500"));
    pause(14000);

    // Then a silent centre (no answers, no heartbeat answers): frames pile up in the
    // store. Then a SIGKILL with them there (or, in later cycles, a dropped link).
    note(QStringLiteral("centre silent"));
    centre(QStringLiteral("ack off"));
    centre(QStringLiteral("heartbeat off"));
    pause(8000);
    int from = int(sim.lines.size());
    if (withKills) {
        killGateway();
        centre(QStringLiteral("ack 1"));
        centre(QStringLiteral("heartbeat on"));
        centre(QStringLiteral("delay 0"));
        pause(500);
        startGatewayRun();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    } else {
        centre(QStringLiteral("ack 1"));
        centre(QStringLiteral("heartbeat on"));
        centre(QStringLiteral("delay 0"));
        centre(QStringLiteral("drop"));
        ++drops;
        note(QStringLiteral("link dropped by the centre"));
    }
    expectLogin(from, withKills ? QStringLiteral("after the restart") : QStringLiteral("after the drop"));
    if (::testing::Test::HasFatalFailure())
        return;
    pause(4000);

    note(QStringLiteral("junk and split frames, slave 1 answers with exceptions, slave 2 silent"));
    meterCommand(QStringLiteral("exception 1 2"));
    meterCommand(QStringLiteral("silent 2"));
    junkAndSplitFrames();
    pause(4000);
    meterCommand(QStringLiteral("exception 1 0"));
    // Answers that a stray start byte held back are out before the next fault.
    pause(6000);

    note(QStringLiteral("answers with flag 0, slave 2 still silent"));
    centre(QStringLiteral("ack 0"));
    pause(3000);
    centre(QStringLiteral("ack 1"));
    pause(2000);
    meterCommand(QStringLiteral("resume 2"));

    from = int(sim.lines.size());
    centre(QStringLiteral("drop"));
    ++drops;
    note(QStringLiteral("link dropped by the centre"));
    expectLogin(from, QStringLiteral("after the drop"));
    if (::testing::Test::HasFatalFailure())
        return;
    pause(4000);

    if (withKills) {
        from = int(sim.lines.size());
        killGateway();
        pause(500);
        startGatewayRun();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        expectLogin(from, QStringLiteral("after the restart"));
        if (::testing::Test::HasFatalFailure())
            return;
        pause(3000);
        rssStart = residentKiB(gateway.proc.processId());
        note(QStringLiteral("gateway resident memory after start-up: %1 KiB").arg(rssStart));
    }

    note(QStringLiteral("centre silent, then the link dropped; answers 1.5 s late after the login"));
    centre(QStringLiteral("ack off"));
    pause(5000);
    from = int(sim.lines.size());
    centre(QStringLiteral("drop"));
    ++drops;
    centre(QStringLiteral("ack 1"));
    centre(QStringLiteral("delay 1500"));
    expectLogin(from, QStringLiteral("after the drop"));
    if (::testing::Test::HasFatalFailure())
        return;
    pause(5000);
    centre(QStringLiteral("delay 0"));
    pause(6000);
}

void Soak::quietPeriod()
{
    note(QStringLiteral("quiet period: prompt centre, meter answering, no more triggers"));
    triggering = false;
    centre(QStringLiteral("ack 1"));
    centre(QStringLiteral("delay 0"));
    centre(QStringLiteral("heartbeat on"));
    centre(QStringLiteral("send08 stop"));
    meterCommand(QStringLiteral("resume"));
    meterCommand(QStringLiteral("exception 1 0"));
    // A type 1 control command through the gateway and the driver to the slave: its
    // register 30 reads back as item 130.
    controlValue = 4000 + kills * 10 + drops;
    centre(QStringLiteral("send09 01 0001 000130 00 %1 0000").arg(controlValue, 8, 10, QLatin1Char('0')));
    const qint64 quietStart = clock.elapsed();
    const int framedBefore = int(ledgerGateway.framed().size());
    // Settled: nothing waits for an answer, every stored row was deleted after its
    // upload, a walk has framed again since the quiet period began, and no frame has
    // been framed for a few seconds (the relate captures are all out).
    qint64 lastFramedAt = clock.elapsed();
    int lastFramedCount = framedBefore;
    const bool settled = waitFor(
        [&]() {
            pump();
            const int n = int(ledgerGateway.framed().size());
            if (n != lastFramedCount) {
                lastFramedCount = n;
                lastFramedAt = clock.elapsed();
            }
            return clock.elapsed() - quietStart > 8000 && n > framedBefore && clock.elapsed() - lastFramedAt > 3000
                   && !ledgerGateway.waiting(soak::Kind::Periodic) && !ledgerGateway.waiting(soak::Kind::Relate)
                   && ledgerGateway.rowsInserted() == ledgerGateway.rowsDeleted()
                   && ram.GetItemValue(0, 30) == 0.0 && ram.GetItemValue(0, 40) == 0.0;
        },
        90000);
    note(settled ? QStringLiteral("settled")
                 : QStringLiteral("did not settle within 90 s: framed %1 since, waiting 0x06 %2, 0x11 %3, rows "
                                  "inserted %4, deleted %5, trigger items %6 %7")
                       .arg(ledgerGateway.framed().size() - framedBefore)
                       .arg(ledgerGateway.waiting(soak::Kind::Periodic) ? ledgerGateway.waiting(soak::Kind::Periodic)->id.text() : QStringLiteral("none"))
                       .arg(ledgerGateway.waiting(soak::Kind::Relate) ? ledgerGateway.waiting(soak::Kind::Relate)->id.text() : QStringLiteral("none"))
                       .arg(ledgerGateway.rowsInserted())
                       .arg(ledgerGateway.rowsDeleted())
                       .arg(ram.GetItemValue(0, 30))
                       .arg(ram.GetItemValue(0, 40)));
    EXPECT_TRUE(settled) << "the gateway did not settle in the quiet period";
}

void Soak::run()
{
    clock.start();
    ASSERT_TRUE(ram.CreateRam(1));
    moveValues();
    startMeterAndDriver();
    if (::testing::Test::HasFatalFailure())
        return;
    startCentre();
    if (::testing::Test::HasFatalFailure())
        return;
    tailTimer.start(250);
    valueTimer.start(700);
    triggerA.start(1500);
    triggerB.start(2300);
    rssTimer.start(1000);
    triggering = true;

    int from = int(sim.lines.size());
    startGatewayRun();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    expectLogin(from, QStringLiteral("after the first start"));
    if (::testing::Test::HasFatalFailure())
        return;
    pause(3000);
    rssFirst = residentKiB(gateway.proc.processId());
    note(QStringLiteral("gateway resident memory after start-up: %1 KiB").arg(rssFirst));

    // One cycle takes about two minutes; the quiet period and the start-up about 45 s.
    const int cycles = qMax(1, (options.duration - 45) / 120);
    for (int i = 0; i < cycles && !::testing::Test::HasFatalFailure(); ++i)
        cycle(i, i == 0);
    if (::testing::Test::HasFatalFailure())
        return;
    quietPeriod();
    judgeAndReport();
}

void Soak::judgeAndReport()
{
    pump();
    const qint64 rssEnd = residentKiB(gateway.proc.processId());
    const int rows = storedRows(box.root() + QStringLiteral("/home/mxstor/local.db"));
    const soak::Verdict v = soak::judge(ledgerGateway, ledgerCentre);

    auto add = [this](const QString &line) {
        report << line;
        std::printf("soak: %s\n", qPrintable(line));
    };
    add(QStringLiteral("---- figures (%1 s, clock rate x%2) ----").arg(seconds(), 0, 'f', 0).arg(options.rate));
    add(QStringLiteral("gateway starts %1, SIGKILLs %2, links dropped by the centre %3, logins %4, connections %5")
            .arg(ledgerGateway.run() + 1)
            .arg(kills)
            .arg(drops)
            .arg(ledgerGateway.logins())
            .arg(ledgerCentre.connections()));
    add(QStringLiteral("frames framed %1 (periodic %2, relate %3); relate captures taken %4")
            .arg(v.framed)
            .arg(v.framedPeriodic)
            .arg(v.framedRelate)
            .arg(ledgerGateway.capturesTaken()));
    int capturesAtKills = 0;
    for (int run = 0; run < ledgerGateway.run(); ++run)
        capturesAtKills += ledgerGateway.capturesNotFramed(run);
    const int capturesLeft = ledgerGateway.capturesNotFramed(ledgerGateway.run());
    add(QStringLiteral("relate captures still queued in memory (not yet framed) at the SIGKILLs %1, at the end %2")
            .arg(capturesAtKills)
            .arg(capturesLeft));
    add(QStringLiteral("delivered live %1, delivered from the store %2, accepted more than once %3")
            .arg(v.deliveredLive)
            .arg(v.deliveredStored)
            .arg(v.duplicates));
    add(QStringLiteral("refused by the centre (flag 0) %1").arg(v.refused));
    add(QStringLiteral("waiting for an answer at the SIGKILLs %1, of them lost %2")
            .arg(v.waitingAtKills)
            .arg(v.lostAtKill.size()));
    for (const soak::Framed &f : v.lostAtKill)
        add(QStringLiteral("  lost at a kill: %1 (%2)").arg(f.id.text(), f.kind == soak::Kind::Periodic ? "0x06" : "0x11"));
    add(QStringLiteral("lost beyond that allowance %1").arg(v.lost.size()));
    for (const soak::Framed &f : v.lost)
        add(QStringLiteral("  LOST: %1 (%2, run %3)")
                .arg(f.id.text(), f.kind == soak::Kind::Periodic ? "0x06" : "0x11")
                .arg(f.run));
    add(QStringLiteral("store rows inserted %1, deleted after upload %2, insert failures %3, left at the end %4")
            .arg(ledgerGateway.rowsInserted())
            .arg(ledgerGateway.rowsDeleted())
            .arg(ledgerGateway.insertFailures())
            .arg(rows));
    add(QStringLiteral("answers the centre wrote: 0x06 %1, 0x11 %2, 0x07 %3 (flag 1); junk/raw writes %4")
            .arg(ledgerCentre.answersSent(0x06, 1))
            .arg(ledgerCentre.answersSent(0x11, 1))
            .arg(ledgerCentre.answersSent(0x07, 1))
            .arg(ledgerCentre.junkSent()));
    add(QStringLiteral("gateway resident memory: %1 KiB after the first start-up, %2 KiB after the last, %3 KiB at "
                       "the end, %4 KiB at most")
            .arg(rssFirst)
            .arg(rssStart)
            .arg(rssEnd)
            .arg(rssMax));
    const int silentMeter = logCount("[g_06]communication error, line = 2.");
    const int liveCalls = logCount("[g_08]recv call real data ask.");
    const int liveFrames = int(sim.linesMatching(QStringLiteral("^RX 0x08 live ")).size());
    const int controls = logCount("[g_09]set item value, index = 203 ");
    const int heartbeats = logCount("[g_02]recv heart beatting respon.");
    const int ignored = logCount("respon ignored.") + logCount("no upload waits for an answer, ignored.");
    add(QStringLiteral("faults seen by the gateway: slave 2 down in %1 walk(s), live data calls and stops %2 "
                       "(%3 frames), control commands from split frames %4, heartbeat answers %5, late or stray "
                       "answers ignored %6")
            .arg(silentMeter)
            .arg(liveCalls)
            .arg(liveFrames)
            .arg(controls)
            .arg(heartbeats)
            .arg(ignored));
    if (logRestarts > 0)
        add(QStringLiteral("the gateway's log was restarted %1 time(s) at its size limit").arg(logRestarts));
    if (v.acceptedUnknown > 0)
        add(QStringLiteral("accepted frames the log never framed: %1").arg(v.acceptedUnknown));

    EXPECT_TRUE(v.lost.isEmpty()) << v.lost.size() << " frame(s) lost";
    EXPECT_TRUE(v.lengthMismatch.isEmpty()) << v.lengthMismatch.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(v.ambiguous.isEmpty()) << "names framed more than once: " << v.ambiguous.join(QStringLiteral(", ")).toStdString();
    EXPECT_LE(v.waitingAtKills, 2 * kills) << "more than one frame per kind waited at a kill";
    EXPECT_TRUE(ledgerGateway.declaredLost().isEmpty()) << ledgerGateway.declaredLost().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rows, 0) << "the history table is not empty";
    EXPECT_EQ(capturesLeft, 0) << "relate captures of the last run were never framed";
    // The faults took effect.
    EXPECT_GT(silentMeter, 0) << "slave 2 was never seen down";
    EXPECT_GT(liveFrames, 0) << "the split live-data call did not arrive";
    EXPECT_GT(controls, 0) << "no control command arrived through junk or split bytes";
    EXPECT_GT(heartbeats, 0) << "no heartbeat answer arrived in pieces";
    EXPECT_GT(v.refused, 0) << "no frame was answered with flag 0";
    EXPECT_GT(v.framedPeriodic, 0);
    EXPECT_GT(v.framedRelate, 0);
    EXPECT_GT(v.deliveredStored, 0) << "nothing went through the store";
    EXPECT_TRUE(ledgerCentre.problems().isEmpty()) << ledgerCentre.problems().join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(ledgerGateway.logins(), 1 + kills + drops);
    EXPECT_TRUE(exits.isEmpty()) << exits.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(gateway.proc.state(), QProcess::Running);
    EXPECT_EQ(driver.proc.state(), QProcess::Running);
    EXPECT_FALSE(gateway.errors.contains("AddressSanitizer") || gateway.errors.contains("runtime error"))
        << gateway.errors.toStdString();
    // The control command reached the slave and came back through the poll.
    EXPECT_EQ(ram.GetItemValue(0, 130), double(controlValue));
    // Resident memory: the same after hours as after start-up, up to what the heap,
    // SQLite's page cache and the socket buffers settle at. Not under AddressSanitizer,
    // whose quarantine keeps freed memory on purpose (the programs of a sanitizer
    // build are instrumented like this one).
    EXPECT_GT(rssStart, 0);
    EXPECT_GT(rssEnd, 0);
#if defined(__SANITIZE_ADDRESS__)
    add(QStringLiteral("resident memory not bounded under AddressSanitizer"));
#else
    const qint64 marginKiB = 2048;
    EXPECT_LE(rssEnd, rssStart + marginKiB) << "resident memory grew from " << rssStart << " KiB to " << rssEnd << " KiB";
#endif
}

void Soak::writeArtifacts()
{
    QDir().mkpath(options.out);
    auto save = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    };
    QStringList head = timeline;
    head << QString() << report;
    save(options.out + QStringLiteral("/soak-report.txt"), head.join(QLatin1Char('\n')).toUtf8() + '\n');
    save(options.out + QStringLiteral("/gateway-log.txt"), logLines.isEmpty() ? QByteArray() : [&] {
        QByteArray all;
        for (const QByteArray &l : logLines)
            all += l + '\n';
        return all;
    }());
    save(options.out + QStringLiteral("/dcsim.txt"), sim.lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    save(options.out + QStringLiteral("/metersim.txt"), meter.lines.join(QLatin1Char('\n')).toUtf8() + '\n' + meter.errors);
    save(options.out + QStringLiteral("/gateway-stderr.txt"), gateway.errors);
    save(options.out + QStringLiteral("/fielddriver-stderr.txt"), driver.errors);
}

} // namespace

TEST(Soak, NothingLostUnderFaults)
{
    if (!options.skipUnlessEnv.isEmpty() && qEnvironmentVariableIsEmpty(options.skipUnlessEnv.toLocal8Bit().constData()))
        GTEST_SKIP() << "the soak runs when " << options.skipUnlessEnv.toStdString() << " is set";
    MX_SKIP_IF_NO_FORK();
    ASSERT_FALSE(fakeTimeLibrary().isEmpty()) << "libfaketime is missing (scripts/setup installs the faketime package)";
    Soak soak;
    soak.run();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // What gtest leaves of the command line.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--duration") && i + 1 < args.size()) {
            options.duration = value.toInt();
            ++i;
        } else if (a == QLatin1String("--rate") && i + 1 < args.size()) {
            options.rate = value.toDouble();
            ++i;
        } else if (a == QLatin1String("--out") && i + 1 < args.size()) {
            options.out = value;
            ++i;
        } else if (a == QLatin1String("--skip-unless-env") && i + 1 < args.size()) {
            options.skipUnlessEnv = value;
            ++i;
        } else if (a == QLatin1String("--help")) {
            std::printf("usage: soak [--duration SECONDS] [--rate N] [--out DIR] [--skip-unless-env VAR]\n");
            return 0;
        } else {
            std::fprintf(stderr, "soak: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (options.duration < 60 || options.rate < 1 || options.rate > 60) {
        std::fprintf(stderr, "soak: --duration wants at least 60 s, --rate 1..60\n");
        return 2;
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS})
        signal(sig, onFatalSignal);
    // Hard stop well past the planned length; CTest's own timeout lies beyond it.
    signal(SIGALRM, onDeadline);
    alarm(static_cast<unsigned>(options.duration * 2 + 180));
    return RUN_ALL_TESTS();
}
