// The history store: report frames the data centre did not acknowledge, kept in a
// local SQLite database so they survive a broken link, a crash or a power cut and can
// be uploaded later, oldest first.
//
// Durability: the database runs with a rollback journal (journal_mode DELETE) and
// synchronous EXTRA. A row is acknowledged only after SQLite has synced the journal, the
// database file and, after unlinking the journal (the commit point in this mode), the
// directory; with FULL a power cut right after the commit could bring the journal back
// and roll the row back. A killed process never loses an acknowledged row either way.
// The journal keeps the store one file between statements (no -wal/-shm companions
// beside local.db), and at a few inserts per report cycle the extra syncs cost nothing
// that matters.
#ifndef OPERATEDB_H
#define OPERATEDB_H

#include <QString>
#include <QStringList>

struct sqlite3;

class QOperateDB
{
public:
    QOperateDB();
    ~QOperateDB(); // closes the connection

    QOperateDB(const QOperateDB &) = delete;
    QOperateDB &operator=(const QOperateDB &) = delete;

    // Opens "/home/mxstor/<name>.db" (under MX_ROOT), creating the file when absent and
    // the table when the file lacks it. True when the store is usable.
    bool createConnections(const QString &name);
    // Runs the table's CREATE statement for `name`.
    bool createTable(const QString &name);
    // Runs one statement without result rows. Empty text: false, error text untouched.
    bool exec(const QString &sql);

    // Inserts one unacknowledged frame (hex text of the whole frame) with its line
    // text and report time. The values are bound, never spliced into the statement,
    // so any line text is stored as it is.
    bool insertInterruptDataToDatabase(int station, int device, const QString &line,
                                       const QString &value, const QString &time);
    // Number of stored rows; 0 on error (with the error text set).
    int getInterruptDataNum();
    // gline, gvalue, gtime of the oldest row (lowest gindex), remembering its gindex;
    // an empty list when the table is empty, the store is closed or the read failed.
    QStringList getInterruptData();
    // Deletes the row read last, provided its time still matches. True also when no row
    // matched. A failure appends SQLite's message to the error text.
    bool deleteInterruptDataFromDatabase(const QString &time);
    // Deletes a row by its number alone (for a row whose fields cannot be trusted).
    // A failure appends SQLite's message to the error text.
    bool deleteInterruptDataByIndex(int index);
    // Compacts the file.
    void removeCacheSpace();

    QString getErrorMsg() const { return errorText; }
    int getCurrentIndex() const { return currentIndex; }
    bool isOpen() const { return dbHandle != nullptr; }
    void closeHisDB();

    // The database file of a connection name, under MX_ROOT.
    static QString databasePath(const QString &name);
    // The exact CREATE statement of the history table (kept byte for byte, tabs
    // included, so the schema text matches stores written by earlier versions).
    static QString createTableSql(const QString &table);

    static constexpr const char *kTable = "gcontinous_record";

private:
    bool tableExists(bool *exists);
    void setError(bool append);

    QString errorText;
    sqlite3 *dbHandle;
    int currentIndex;
};

#endif
