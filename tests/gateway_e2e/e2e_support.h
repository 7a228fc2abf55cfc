// The real programs for the end-to-end tests: the gateway's configuration written into
// a sandbox, the gateway started (optionally at a chosen local time), the data-centre
// simulator started, and what they all said shown when a test fails.
#ifndef E2E_SUPPORT_H
#define E2E_SUPPORT_H

#include "gateway_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <iostream>

namespace gwtest {

// The variables of a test's VarList.xml: every group named in DBList.xml order.
struct GatewaySetup
{
    int centrePort = 0;
    int cycTime = 0;                     // live data every cycTime ms; 0: on call
    QString cyctime = QStringLiteral("1"); // periodic report every cyctime minutes
    QStringList groups;                  // DBList.xml
    QStringList vars;                    // <Var .../> elements of VarList.xml
};

inline QString analogVar(const QString &name, int index, int unit, int note, const QString &zone,
                         const QString &func = QString())
{
    return QStringLiteral("<Var name=\"%1\" index=\"%2\" unit=\"%3\" note=\"%4\" desc=\"\" zone=\"%5\" func=\"%6\" "
                          "type=\"模拟量\"/>")
        .arg(name)
        .arg(index)
        .arg(unit)
        .arg(note)
        .arg(zone, func);
}

inline void writeGatewayConfig(const Sandbox &box, const GatewaySetup &setup)
{
    box.writeConfig(QStringLiteral("gateway.xml"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gateway><ipAddress>127.0.0.1</ipAddress>"
                                   "<iPort>%1</iPort><stateVar>1</stateVar><ctlVar>0</ctlVar><cycTime>%2</cycTime>"
                                   "<rmtPort>%3</rmtPort></gateway>\n")
                        .arg(setup.centrePort)
                        .arg(setup.cycTime)
                        .arg(Sandbox::freePort() - 5002)
                        .toUtf8());
    box.writeConfig(QStringLiteral("XMLConfig.xml"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLConf><buildingid>1234</buildingid>"
                                   "<gatewayid>7</gatewayid><cyctime>%1</cyctime><meternum>0</meternum></XMLConf>\n")
                        .arg(setup.cyctime)
                        .toUtf8());
    box.writeConfig(QStringLiteral("LinkList.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<List><Link type=\"modbus\" ramid=\"0\" "
                    "name=\"meter1\"/></List>\n");
    box.writeConfig(QStringLiteral("AlmList.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AlmList/>\n");
    QString groups;
    for (const QString &g : setup.groups)
        groups += QStringLiteral("<Group name=\"%1\"/>").arg(g);
    box.writeConfig(QStringLiteral("DBList.xml"),
                    ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<List>" + groups + "</List>\n").toUtf8());
    box.writeConfig(QStringLiteral("VarList.xml"),
                    ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VarList>\n" + setup.vars.join(QLatin1Char('\n'))
                     + "\n</VarList>\n")
                        .toUtf8());
}

// libfaketime, which makes a program see a chosen local time from its start on while
// its monotonic clock, and so every timer, runs true.
inline QString fakeTimeLibrary()
{
    for (const QString &dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(dir);
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// Starts the gateway as "gateway" in the sandbox given by the environment; with
// `startTime` ("yyyy-MM-dd hh:mm:ss") its local clock starts there and runs on.
inline void startGateway(Running &gateway, const QString &startTime = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MX_CLOCK_CMD")); // with MX_ROOT set the clock commands are only logged
    if (!startTime.isEmpty()) {
        const QString library = fakeTimeLibrary();
        ASSERT_FALSE(library.isEmpty()) << "libfaketime is missing (scripts/setup installs the faketime package)";
        // Preloaded into the program itself rather than through the faketime wrapper,
        // so the process the test kills is the gateway.
        env.insert(QStringLiteral("LD_PRELOAD"), library);
        env.insert(QStringLiteral("FAKETIME"), QLatin1Char('@') + startTime);
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        // Under AddressSanitizer the preloaded library comes before the sanitizer's
        // runtime, which it refuses unless told that this is intended.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        asan += (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("verify_asan_link_order=0");
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    }
    gateway.proc.setProcessEnvironment(env);
    gateway.start(builtProgram(QStringLiteral("gateway/gateway")));
    ASSERT_EQ(gateway.proc.state(), QProcess::Running);
}

// Starts the simulator on a free port; returns the port, 0 on failure.
inline int startCentre(Running &sim, const QStringList &args = {})
{
    sim.start(builtProgram(QStringLiteral("tools/dcsim/dcsim")), args);
    QRegularExpressionMatch m;
    if (sim.waitLine(QStringLiteral("^LISTEN 127\\.0\\.0\\.1:(\\d+)$"), 5000, 0, &m) < 0)
        return 0;
    return m.captured(1).toInt();
}

// On failure, shows what the simulator and the other programs printed and what the
// gateway logged.
struct Diagnostics
{
    const Sandbox &box;
    QList<QPair<QString, const Running *>> programs;
    ~Diagnostics()
    {
        if (!::testing::Test::HasFailure())
            return;
        for (const auto &p : programs)
            std::cerr << "---- " << p.first.toStdString() << " output\n"
                      << p.second->lines.join(QLatin1Char('\n')).toStdString() << "\n"
                      << (p.second->errors.isEmpty() ? std::string() : "---- standard error\n" + p.second->errors.toStdString());
        std::cerr << "---- gateway log\n" << box.readLog().toStdString() << "----\n";
    }
};

// The login: the simulator receives an identify frame and accepts it. Returns the
// index of the accepting line, -1 when it did not come within ms.
inline int waitLogin(Running &sim, int from, int ms = 20000)
{
    return sim.waitLine(QStringLiteral("^TX 0x01 identify building=1234 gateway=7 result=1 "), ms, from);
}

} // namespace gwtest

#endif
