#include "domparser.h"

QDomParser::QDomParser(QObject *parent) : QObject(parent) {}

bool QDomParser::initDataXMLList(const QString &, const QString &)
{
    return true;
}

bool QDomParser::readEtherNetLinkLayer(const QString &, const QString &) { return false; }
bool QDomParser::readDriverLinkList(const QString &, const QString &) { return false; }
bool QDomParser::readXMLConfig(const QString &, const QString &) { return false; }
bool QDomParser::readAlarmListXml(const QString &, const QString &) { return false; }
bool QDomParser::readDBListXml(const QString &, const QString &) { return false; }
bool QDomParser::readVarListXml(const QString &, const QString &, int) { return false; }
bool QDomParser::merageRelateVarlistToGroup() { return false; }
QList<_taskList> QDomParser::buildTaskList(int) { return {}; }
