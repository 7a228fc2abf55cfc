// What both configuration checkers print: the sections describing what the program
// will do, then every warning and error, then the result. The parsers report their
// own findings through qWarning (and the gateway's alarm-list reader on standard
// output); both are caught and listed with the checker's own findings.
#ifndef MXCHECK_CHECKREPORT_H
#define MXCHECK_CHECKREPORT_H

#include <QString>
#include <QStringList>
#include <functional>

class CheckReport
{
public:
    enum Exit { Ok = 0, Errors = 1, BadArguments = 2 };

    // Catches qWarning output as warnings of this report while alive.
    CheckReport();
    ~CheckReport();
    CheckReport(const CheckReport &) = delete;
    CheckReport &operator=(const CheckReport &) = delete;

    void section(const QString &title) { body << title; }
    void line(const QString &text) { body << QStringLiteral("  ") + text; }
    void detail(const QString &text) { body << QStringLiteral("    ") + text; }
    void warn(const QString &text) { warnings << (context.isEmpty() ? text : context + QStringLiteral(": ") + text); }
    void error(const QString &text) { errors << text; }

    // Caught messages and warnings are prefixed with this (the file being read).
    void setContext(const QString &text) { context = text; }

    int errorCount() const { return static_cast<int>(errors.size()); }

    // Runs `work`; what it writes on standard output becomes warnings.
    void captureStdout(const std::function<void()> &work);

    // Prints everything on standard output; Ok when there were no errors.
    int finish();

private:
    QStringList body;
    QStringList warnings;
    QStringList errors;
    QString context;
};

// Shared wording.
namespace checktext {
// "1 warning", "2 warnings".
QString count(int n, const char *singular, const char *plural);
// Whether `text` is a whole decimal integer (leading and trailing blanks allowed).
bool isInteger(const QString &text, int *value = nullptr);
// A real number as it would be typed: 1, 0.01, -3.5.
QString number(double v);
} // namespace checktext

#endif
