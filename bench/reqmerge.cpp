// reqmerge: how many read requests the field driver's request table builds for a
// register file, against the least possible under the same frame length.
//
//   reqmerge FRAMELEN REGISTER_FILE...
//
// Each REGISTER_FILE is a driver register file <dir>/<name>_Reg.xml whose root element
// is <name>. Prints one line per file:
//   <name> frameLen=<n> registers=<r> built=<b> least=<l>
#include "domparser.h"
#include "reqcover.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const int frameLen = args.size() > 2 ? args.at(1).toInt(&ok) : 0;
    if (!ok) {
        std::fprintf(stderr, "usage: reqmerge FRAMELEN REGISTER_FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 2; i < args.size(); ++i) {
        const QFileInfo file(args.at(i));
        const QString base = file.fileName();
        if (!base.endsWith(QLatin1String("_Reg.xml"))) {
            std::fprintf(stderr, "reqmerge: %s is not a <name>_Reg.xml file\n", qPrintable(args.at(i)));
            status = 1;
            continue;
        }
        const QString name = base.left(base.size() - 8);
        QDomParser parser;
        parser.frameLen = frameLen;
        if (!parser.readCommLinkLayer_Reg(file.absolutePath(), name)) {
            std::fprintf(stderr, "reqmerge: cannot read %s\n", qPrintable(args.at(i)));
            status = 1;
            continue;
        }
        QList<reqcover::Register> registers;
        for (const structTable &t : parser.readTable)
            registers.append({t.id, t.regType, t.add, QDomParser::widthOf(t.dataType)});
        const int least = reqcover::leastRequests(registers, parser.maxWords(), parser.maxBits());
        std::printf("%s frameLen=%d registers=%d built=%d least=%d\n", qPrintable(name), frameLen,
                    static_cast<int>(registers.size()), static_cast<int>(parser.requestList.size()), least);
    }
    return status;
}
