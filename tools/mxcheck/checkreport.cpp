/*
 * Collects a checker's output into one report and prints it at the end. While a CheckReport lives,
 * a process-wide Qt message handler routes warning, debug and info messages into its warnings.
 * captureStdout points the standard output descriptor at a temporary file, so text that other code
 * prints also becomes warnings. finish prints the body lines, the warnings and the errors, then a
 * result line, and turns the error count into the exit status. The checktext helpers give the
 * shared wording for counts and numbers.
 */
#include "checkreport.h"

#include <QLocale>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

namespace {

// The report that receives caught messages; the constructor sets it and the destructor clears it.
CheckReport *catcher = nullptr;
QtMessageHandler previousHandler = nullptr;

// Critical and fatal messages, and any message that arrives while no report is alive, go on to the
// handler that was installed before.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (catcher && (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg))
        catcher->warn(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

void write(const QString &line)
{
    // Writes through stdio, the same stream that captureStdout flushes, so these lines come out in
    // call order with everything else printed.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

} // namespace

CheckReport::CheckReport()
{
    catcher = this;
    // The handler being replaced is kept, so the destructor can restore it and collect can pass
    // the other message types on to it.
    previousHandler = qInstallMessageHandler(collect);
}

CheckReport::~CheckReport()
{
    qInstallMessageHandler(previousHandler);
    catcher = nullptr;
}

void CheckReport::captureStdout(const std::function<void()> &work)
{
    // Flushing first keeps text that was buffered earlier from landing in the temporary file once
    // the descriptor is swapped.
    std::fflush(stdout);
    QTemporaryFile sink;
    const int saved = dup(STDOUT_FILENO);
    // If the descriptor cannot be saved, the file cannot be opened or the swap fails, work still
    // runs exactly once, uncaptured.
    if (saved < 0 || !sink.open() || dup2(sink.handle(), STDOUT_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        work(); // output then stays where it was going
        return;
    }
    work();
    // Flush before the descriptor is restored, or output that work left buffered would reach the
    // real stdout later instead of the file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    sink.seek(0);
    // A few lines of messages; a cap keeps a runaway parser from filling memory.
    const QByteArray captured = sink.read(64 * 1024);
    // Blank and whitespace-only lines are dropped; every other line becomes a warning, and warn
    // prefixes it with the current context.
    for (const QByteArray &l : captured.split('\n')) {
        if (!l.trimmed().isEmpty())
            warn(QString::fromLocal8Bit(l));
    }
}

int CheckReport::finish()
{
    for (const QString &l : std::as_const(body))
        write(l);
    write(QStringLiteral("warnings (%1):").arg(warnings.size()));
    for (const QString &w : std::as_const(warnings))
        write(QStringLiteral("  warning: ") + w);
    write(QStringLiteral("errors (%1):").arg(errors.size()));
    for (const QString &e : std::as_const(errors))
        write(QStringLiteral("  error: ") + e);
    // With 2 errors and 1 warning the last line reads "result: FAILED, 2 errors, 1 warning"; with
    // no errors it names only the warnings.
    if (errors.isEmpty())
        write(QStringLiteral("result: ok, ") + checktext::count(static_cast<int>(warnings.size()), "warning", "warnings"));
    else
        write(QStringLiteral("result: FAILED, ") + checktext::count(static_cast<int>(errors.size()), "error", "errors")
              + QStringLiteral(", ") + checktext::count(static_cast<int>(warnings.size()), "warning", "warnings"));
    std::fflush(stdout);
    return errors.isEmpty() ? Ok : Errors;
}

namespace checktext {

QString count(int n, const char *singular, const char *plural)
{
    // Only n == 1 takes the singular, so 0 prints as "0 warnings".
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? singular : plural));
}

bool isInteger(const QString &text, int *value)
{
    bool ok = false;
    // Base-10 toInt after trimming: " 12 " passes, while "1.5" and values outside int fail; on
    // failure *value is left untouched.
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok && value)
        *value = v;
    return ok;
}

QString number(double v)
{
    // FloatingPointShortest uses the fewest digits that read back as the same double, so 0.01
    // prints as "0.01".
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace checktext
