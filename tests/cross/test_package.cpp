// The Debian package as a device receives it: what it holds, its maintainer script, and
// its systemd units started the way systemd starts them. The package is unpacked into a
// temporary root (dpkg-deb -x) and never installed on the build machine; the units run
// with a drop-in that points them at a sandbox (MX_ROOT, MX_RAM_KEY, MX_CLOCK_CMD), so
// nothing touches the device's paths, segment key or clock. The package of a cross
// build is checked the same way, its programs run under the emulator.
#include "sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

const QString kUnitDir = QStringLiteral("/usr/lib/systemd/system");
const QString kExamples = QStringLiteral("/usr/share/mxgateway/examples");

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    Result r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "did not run to its end: " + program.toLocal8Bit();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Splits a unit setting into words as systemd does: blanks separate, double or single
// quotes group, a backslash escapes the next character.
QStringList unitWords(const QString &text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

// A unit file with its drop-ins: the values of each "Section/Key", in reading order.
struct Unit
{
    QMap<QString, QStringList> values;

    void read(const QByteArray &text)
    {
        QString section;
        for (const QByteArray &raw : text.split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
                continue;
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                section = line.mid(1, line.size() - 2);
                continue;
            }
            const int eq = static_cast<int>(line.indexOf(QLatin1Char('=')));
            if (eq > 0)
                values[section + QLatin1Char('/') + line.left(eq).trimmed()] << line.mid(eq + 1).trimmed();
        }
    }
    QStringList all(const char *key) const { return values.value(QLatin1String(key)); }
    QString last(const char *key) const
    {
        const QStringList v = all(key);
        return v.isEmpty() ? QString() : v.last();
    }
};

// Replaces the specifiers the units may use; false on any other.
bool expandSpecifiers(QString *word, const QString &instance)
{
    QString out;
    for (int i = 0; i < word->size(); ++i) {
        if ((*word)[i] != QLatin1Char('%')) {
            out += (*word)[i];
            continue;
        }
        if (++i >= word->size())
            return false;
        const QChar s = (*word)[i];
        if (s == QLatin1Char('i') || s == QLatin1Char('I'))
            out += instance;
        else if (s == QLatin1Char('%'))
            out += QLatin1Char('%');
        else
            return false;
    }
    *word = out;
    return true;
}

// What systemd would run for the unit: the executable, its argv[0], its arguments.
struct Command
{
    QString path;
    QString argv0;
    QStringList args;
};

bool execCommand(const Unit &unit, const QString &instance, Command *cmd, QString *error)
{
    QStringList words = unitWords(unit.last("Service/ExecStart"));
    if (words.isEmpty()) {
        *error = QStringLiteral("no ExecStart");
        return false;
    }
    // Prefixes: "@" hands the second word on as argv[0]; "-" only changes how the exit
    // status is judged.
    bool ownArgv0 = false;
    while (!words[0].isEmpty() && QStringLiteral("@-").contains(words[0][0])) {
        ownArgv0 = ownArgv0 || words[0][0] == QLatin1Char('@');
        words[0].remove(0, 1);
    }
    for (QString &w : words)
        if (!expandSpecifiers(&w, instance)) {
            *error = QStringLiteral("unknown specifier in ") + w;
            return false;
        }
    if (!words[0].startsWith(QLatin1Char('/')) || (ownArgv0 && words.size() < 2)) {
        *error = QStringLiteral("ExecStart needs an absolute path: ") + words.join(QLatin1Char(' '));
        return false;
    }
    cmd->path = words[0];
    cmd->argv0 = ownArgv0 ? words[1] : words[0];
    cmd->args = words.mid(ownArgv0 ? 2 : 1);
    return true;
}

// The emulator command line of a cross build, empty natively.
QStringList deviceEmulator()
{
    const QString text = QStringLiteral(MX_DEVICE_EMULATOR);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('|'));
}

class Package : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            GTEST_SKIP() << "dpkg-deb is not installed";
        const QStringList debs = QDir(QStringLiteral(MX_PACKAGE_DIR)).entryList({QStringLiteral("*.deb")}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << "the package_build step leaves one package in " MX_PACKAGE_DIR;
        deb = QStringLiteral(MX_PACKAGE_DIR "/") + debs.first();
        ASSERT_TRUE(work.isValid());
        root = work.path() + QStringLiteral("/root");
        const Result x = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
        ASSERT_EQ(x.code, 0) << x.err.constData();
    }

    QString unitPath(const QString &file) const { return root + kUnitDir + QLatin1Char('/') + file; }

    // The sandbox drop-in of a unit file, as an administrator would write it to try the
    // units without touching the device's paths, segment key or clock.
    void writeSandboxDropIn(const QString &unitFile, const Sandbox &sandbox) const
    {
        const QByteArray conf = "[Service]\n"
                                "Environment=\"MX_ROOT=" + sandbox.root().toUtf8() + "\"\n"
                                "Environment=MX_RAM_KEY=" + QByteArray::number(sandbox.ramKey()) + "\n"
                                "Environment=MX_CLOCK_CMD=/bin/true\n";
        ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/systemd/system/") + unitFile + QStringLiteral(".d/sandbox.conf"), conf));
    }

    // The unit file and its drop-ins under /etc, read as systemd reads them.
    Unit readUnit(const QString &unitFile) const
    {
        Unit unit;
        unit.read(readFile(unitPath(unitFile)));
        QDir dropIns(root + QStringLiteral("/etc/systemd/system/") + unitFile + QStringLiteral(".d"));
        for (const QString &conf : dropIns.entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name))
            unit.read(readFile(dropIns.filePath(conf)));
        return unit;
    }

    // Starts the unit's command from the unpacked root with exactly the environment the
    // unit sets (the test's own MX_* settings removed first).
    void startUnit(const QString &unitFile, const QString &instance, QProcess &process, QString *programName) const
    {
        const Unit unit = readUnit(unitFile);
        Command cmd;
        QString error;
        ASSERT_TRUE(execCommand(unit, instance, &cmd, &error)) << error.toStdString();
        *programName = QFileInfo(cmd.argv0).fileName();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *knob : {"MX_ROOT", "MX_RAM_KEY", "MX_CLOCK_CMD"})
            env.remove(QLatin1String(knob));
        for (const QString &setting : unit.all("Service/Environment"))
            for (const QString &word : unitWords(setting)) {
                const int eq = static_cast<int>(word.indexOf(QLatin1Char('=')));
                ASSERT_GT(eq, 0) << word.toStdString();
                env.insert(word.left(eq), word.mid(eq + 1));
            }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);

        const QString executable = root + cmd.path;
        QStringList emulator = deviceEmulator();
        if (!emulator.isEmpty()) {
            const QString program = emulator.takeFirst();
            process.start(program, emulator + QStringList{QStringLiteral("--argv0"), cmd.argv0, executable} + cmd.args);
        } else {
            // bash's exec -a sets argv[0] and replaces the shell: the pid is the program's.
            process.start(QStringLiteral("/bin/bash"),
                          QStringList{QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" \"$@\""), cmd.argv0, executable}
                              + cmd.args);
        }
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Stops the program the way systemctl stop does (SIGTERM to the main pid).
    static void stopUnit(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000)) {
            ADD_FAILURE() << "the program did not end on SIGTERM";
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // A port above 5002 for a monitor (rmtPort + 5002), differing from `other`.
    static quint16 monitorPort(quint16 other)
    {
        quint16 port = Sandbox::freePort();
        while (port <= 5002 || port == other)
            port = Sandbox::freePort();
        return port;
    }

    QTemporaryDir work;
    QString deb;
    QString root;
};

TEST_F(Package, HoldsProgramsToolsExamplesAndUnits)
{
    // Control fields: the architecture of the build, and libraries found by shlibdeps.
    const Result fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Package"),
                                                           QStringLiteral("Architecture"), QStringLiteral("Depends")});
    ASSERT_EQ(fields.code, 0) << fields.err.constData();
#ifdef MX_UNDER_EMULATOR
    const QByteArray arch = "armhf";
#else
    const QByteArray arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
#endif
    EXPECT_TRUE(fields.out.contains("Package: mxgateway\n")) << fields.out.constData();
    EXPECT_TRUE(fields.out.contains("Architecture: " + arch + "\n")) << fields.out.constData();
    EXPECT_TRUE(fields.out.contains("libqt6core6")) << fields.out.constData();

    // The two programs, and every program of the package (they and the tools that
    // install themselves) built for the package's architecture.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/usr/bin/gateway")).isExecutable());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/usr/bin/fielddriver")).isExecutable());
    const quint16 machine = arch == "armhf" ? 40 : arch == "amd64" ? 62 : 0; // ELF e_machine
    const QFileInfoList programs = QDir(root + QStringLiteral("/usr/bin")).entryInfoList(QDir::Files);
    for (const QFileInfo &program : programs) {
        const QByteArray head = readFile(program.filePath()).left(20);
        ASSERT_EQ(head.size(), 20) << program.fileName().toStdString();
        EXPECT_TRUE(program.isExecutable()) << program.fileName().toStdString();
        if (head.startsWith("#!"))
            continue; // a front-end script (mxcheck) runs anywhere
        EXPECT_TRUE(head.startsWith("\x7f" "ELF")) << program.fileName().toStdString();
        const quint16 found = static_cast<quint16>(static_cast<unsigned char>(head[18]) | (static_cast<unsigned char>(head[19]) << 8));
        if (machine != 0) {
            EXPECT_EQ(found, machine) << program.fileName().toStdString();
        }
        EXPECT_TRUE(program.isExecutable()) << program.fileName().toStdString();
    }

    // The example configuration, file for file.
    const QString examples = QStringLiteral(MX_SOURCE_DIR "/examples");
    QDirIterator it(examples, QDir::Files, QDirIterator::Subdirectories);
    int exampleFiles = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        const QString rel = QDir(examples).relativeFilePath(file);
        EXPECT_EQ(readFile(root + kExamples + QLatin1Char('/') + rel), readFile(file)) << rel.toStdString();
        ++exampleFiles;
    }
    EXPECT_GT(exampleFiles, 0);

    // The units, each restarted by systemd when its program fails.
    QDir units(QStringLiteral(MX_SOURCE_DIR "/packaging/systemd"));
    const QStringList unitFiles = units.entryList({QStringLiteral("*.service")}, QDir::Files);
    EXPECT_TRUE(unitFiles.contains(QStringLiteral("mx-gateway.service")));
    EXPECT_TRUE(unitFiles.contains(QStringLiteral("mx-fielddriver@.service")));
    for (const QString &file : unitFiles) {
        EXPECT_EQ(readFile(unitPath(file)), readFile(units.filePath(file))) << file.toStdString();
        Unit unit;
        unit.read(readFile(unitPath(file)));
        EXPECT_EQ(unit.last("Service/Restart"), QStringLiteral("on-failure")) << file.toStdString();
        Command cmd;
        QString error;
        EXPECT_TRUE(execCommand(unit, QStringLiteral("line1"), &cmd, &error)) << file.toStdString() << ": " << error.toStdString();
        EXPECT_TRUE(QFileInfo(root + cmd.path).isExecutable()) << cmd.path.toStdString();
    }

    // The template's instance name is the driver's program name.
    Unit driver;
    driver.read(readFile(unitPath(QStringLiteral("mx-fielddriver@.service"))));
    Command cmd;
    QString error;
    ASSERT_TRUE(execCommand(driver, QStringLiteral("meter7"), &cmd, &error)) << error.toStdString();
    EXPECT_EQ(cmd.path, QStringLiteral("/usr/bin/fielddriver"));
    EXPECT_EQ(cmd.argv0, QStringLiteral("meter7"));
}

TEST_F(Package, MaintainerScriptCreatesTheConfigurationDirectory)
{
    const QString control = work.path() + QStringLiteral("/control");
    const Result e = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, control});
    ASSERT_EQ(e.code, 0) << e.err.constData();
    const QString postinst = control + QStringLiteral("/postinst");
    ASSERT_TRUE(QFileInfo(postinst).isExecutable());

    // Run only a script that keeps every device path under DPKG_ROOT: anything else
    // would create /home/mxstor on the build machine.
    const QByteArray script = readFile(postinst);
    const QRegularExpression unrooted(QStringLiteral(R"((?<!\$DPKG_ROOT)(?<!\$\{DPKG_ROOT\})/home/mxstor)"));
    ASSERT_FALSE(unrooted.match(QString::fromUtf8(script)).hasMatch())
        << "postinst uses /home/mxstor outside $DPKG_ROOT; not run";
    ASSERT_TRUE(script.contains("home/mxstor/mxfiles"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DPKG_ROOT"), root);
    for (int pass = 0; pass < 2; ++pass) { // installing, then configuring again on an upgrade
        const Result r = run(QStringLiteral("/bin/sh"), {postinst, QStringLiteral("configure")}, env);
        EXPECT_EQ(r.code, 0) << r.err.constData();
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/home/mxstor/mxfiles")).isDir());
    }
}

TEST_F(Package, UnitsPassSystemdVerify)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // The units order themselves after the standard targets: give the root the build
    // machine's target units.
    QString hostUnits;
    for (const char *dir : {"/usr/lib/systemd/system", "/lib/systemd/system"})
        if (QFileInfo::exists(QLatin1String(dir) + QStringLiteral("/sysinit.target")))
            hostUnits = QLatin1String(dir);
    if (hostUnits.isEmpty())
        GTEST_SKIP() << "no systemd target units on this machine";
    for (const QFileInfo &target : QDir(hostUnits).entryInfoList({QStringLiteral("*.target")}, QDir::Files)) {
        if (!QFileInfo::exists(unitPath(target.fileName()))) {
            ASSERT_TRUE(writeFile(unitPath(target.fileName()), readFile(target.filePath())));
        }
    }
    Sandbox sandbox;
    writeSandboxDropIn(QStringLiteral("mx-gateway.service"), sandbox);
    writeSandboxDropIn(QStringLiteral("mx-fielddriver@.service"), sandbox);

    const Result r = run(analyze, {QStringLiteral("verify"), QStringLiteral("--root=") + root,
                                   QStringLiteral("mx-gateway.service"), QStringLiteral("mx-fielddriver@line1.service")});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    // Unknown keys and unparsable values are only warned about.
    EXPECT_EQ(r.err, QByteArray()) << r.err.constData();
}

TEST_F(Package, GatewayUnitStartsOnTheExample)
{
    Sandbox sandbox;
    writeSandboxDropIn(QStringLiteral("mx-gateway.service"), sandbox);
    sandbox.copyConfigFrom(root + kExamples + QStringLiteral("/gateway"));

    // The example as shipped, with its data centre and monitor on free loopback ports.
    QTcpServer centre;
    ASSERT_TRUE(centre.listen(QHostAddress::LocalHost, 0));
    const quint16 monitor = monitorPort(centre.serverPort());
    QString linkFile = QString::fromUtf8(readFile(sandbox.configDir() + QStringLiteral("/gateway.xml")));
    ASSERT_FALSE(linkFile.isEmpty());
    linkFile.replace(QRegularExpression(QStringLiteral("<(ipAddress2?)>[^<]*</")), QStringLiteral("<\\1>127.0.0.1</"));
    linkFile.replace(QRegularExpression(QStringLiteral("<(iPort2?)>[^<]*</")),
                     QStringLiteral("<\\1>%1</").arg(centre.serverPort()));
    linkFile.replace(QRegularExpression(QStringLiteral("<rmtPort>[^<]*</")), QStringLiteral("<rmtPort>%1</").arg(monitor - 5002));
    sandbox.writeConfig(QStringLiteral("gateway.xml"), linkFile.toUtf8());

    QProcess gateway;
    QString name;
    startUnit(QStringLiteral("mx-gateway.service"), QString(), gateway, &name);
    EXPECT_EQ(name, QStringLiteral("gateway"));

    // Started, configured from the sandbox, it calls the data centre after its wait.
    bool called = false;
    for (int i = 0; i < 300 && !called && gateway.state() == QProcess::Running; ++i)
        called = centre.waitForNewConnection(100);
    EXPECT_TRUE(called) << "no call from the gateway: " << gateway.readAll().constData();
    const QByteArray log = sandbox.readLog();
    EXPECT_TRUE(log.contains("[g_domparser]parser " + sandbox.configDir().toUtf8() + "/gateway.xml ok."))
        << log.constData();
    stopUnit(gateway);
}

TEST_F(Package, FieldDriverUnitStartsOnTheExample)
{
    // The driver's example is the one with a register file: its name is the instance.
    QString exampleDir;
    QString instance;
    QDirIterator it(root + kExamples, {QStringLiteral("*_Reg.xml")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext()) {
        const QFileInfo reg(it.next());
        exampleDir = reg.path();
        instance = reg.fileName().chopped(static_cast<int>(qstrlen("_Reg.xml")));
    }
    if (instance.isEmpty())
        GTEST_SKIP() << "the package holds no field driver example yet";

    Sandbox sandbox;
    writeSandboxDropIn(QStringLiteral("mx-fielddriver@.service"), sandbox);
    sandbox.copyConfigFrom(exampleDir);
    const quint16 monitor = monitorPort(0);
    QString runConfig = QString::fromUtf8(readFile(sandbox.configDir() + QLatin1Char('/') + instance + QStringLiteral(".xml")));
    ASSERT_FALSE(runConfig.isEmpty());
    runConfig.replace(QRegularExpression(QStringLiteral("<rmtPort>[^<]*</")), QStringLiteral("<rmtPort>%1</").arg(monitor - 5002));
    sandbox.writeConfig(instance + QStringLiteral(".xml"), runConfig.toUtf8());

    // Its serial line: a pseudo-terminal where the device has the UART.
    const QRegularExpressionMatch com = QRegularExpression(QStringLiteral("<sComNum>\\s*COM(\\d+)")).match(runConfig);
    ASSERT_TRUE(com.hasMatch()) << runConfig.toStdString();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(ptsname(master)),
                            sandbox.root() + QStringLiteral("/dev/ttySAC") + com.captured(1)));

    QProcess driver;
    QString name;
    startUnit(QStringLiteral("mx-fielddriver@.service"), instance, driver, &name);
    EXPECT_EQ(name, instance);

    // Running on the instance's configuration: its monitor port answers, it attached
    // the sandbox's segment, and it keeps running.
    bool monitorUp = false;
    for (int i = 0; i < 100 && !monitorUp && driver.state() == QProcess::Running; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, monitor);
        monitorUp = probe.waitForConnected(100);
        if (!monitorUp)
            QThread::msleep(100);
    }
    EXPECT_TRUE(monitorUp) << driver.readAll().constData();
    EXPECT_GE(shmget(sandbox.ramKey(), 0, 0), 0);
    EXPECT_FALSE(driver.waitForFinished(1000)) << "the driver ended: " << driver.readAll().constData();
    stopUnit(driver);
    ::close(master);
}

} // namespace
