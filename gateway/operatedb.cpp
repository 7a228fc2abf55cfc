/*
 * Keeps unacknowledged frames in a SQLite table and hands them back oldest first. A local
 * Statement class prepares one statement per call and finalizes it on every return path.
 * createConnections must succeed first; every other call works on dbHandle and, on failure,
 * records SQLite's message in errorText. Reading is two-step: getInterruptData remembers the
 * gindex of the oldest row in currentIndex, and deleteInterruptDataFromDatabase removes that row
 * only if its gtime still matches.
 */
#include "operatedb.h"

#include "mxenv.h"

#include <QByteArray>
#include <sqlite3.h>

namespace {

const char kNotOpen[] = "history store is not open";

// Owns one prepared statement for the length of a call.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) : stmt(nullptr)
    {
        // With no handle nothing is prepared, so ok() is false and each caller reports the closed
        // store through setError.
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    }
    // sqlite3_finalize accepts a null statement, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return stmt != nullptr; }
    sqlite3_stmt *get() const { return stmt; }

    bool bindText(int column, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because utf8 is
        // destroyed when this method returns.
        return sqlite3_bind_text(stmt, column, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindInt(int column, int value) { return sqlite3_bind_int(stmt, column, value) == SQLITE_OK; }
    QString text(int column) const
    {
        // The text is fetched before its byte count so the count describes that UTF-8 text; a NULL
        // column gives a null QString.
        const unsigned char *p = sqlite3_column_text(stmt, column);
        const int n = sqlite3_column_bytes(stmt, column);
        return p ? QString::fromUtf8(reinterpret_cast<const char *>(p), n) : QString();
    }

private:
    sqlite3_stmt *stmt;
};

} // namespace

QOperateDB::QOperateDB() : dbHandle(nullptr), currentIndex(0) {}

QOperateDB::~QOperateDB()
{
    closeHisDB();
}

QString QOperateDB::databasePath(const QString &name)
{
    return mxenv::path(QStringLiteral("/home/mxstor/%1.db").arg(name));
}

QString QOperateDB::createTableSql(const QString &table)
{
    return QStringLiteral("CREATE TABLE %1 (gindex INTEGER PRIMARY KEY AUTOINCREMENT, gstation INTEGER, "
                          "\t\t\t\t\t\t\t  gdevice INTEGER, gline VARCHAR, gvalue TEXT, gtime VARCHAR);")
        .arg(table);
}

void QOperateDB::setError(bool append)
{
    // Without a handle there is no SQLite message to read, so kNotOpen is used.
    const QString message = dbHandle ? QString::fromUtf8(sqlite3_errmsg(dbHandle))
                                     : QString::fromLatin1(kNotOpen);
    if (append)
        errorText += message;
    else
        errorText = message;
}

bool QOperateDB::createConnections(const QString &name)
{
    closeHisDB();
    const QByteArray path = databasePath(name).toLocal8Bit();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    dbHandle = db; // set even on failure, so the error text comes from this handle
    if (rc != SQLITE_OK) {
        setError(false);
        // closeHisDB also releases a handle that a failed open may still have allocated, and
        // leaves isOpen false.
        closeHisDB();
        return false;
    }
    // Durability settings (see the header). Both also prove the file is a database:
    // a file of another kind fails here.
    if (!exec(QStringLiteral("PRAGMA journal_mode=DELETE;")) || !exec(QStringLiteral("PRAGMA synchronous=EXTRA;"))) {
        closeHisDB();
        return false;
    }
    bool exists = false;
    // A failed lookup, or a missing table that cannot be created, leaves the store closed; an
    // existing table is reused as it is.
    if (!tableExists(&exists) || (!exists && !createTable(QString::fromLatin1(kTable)))) {
        closeHisDB();
        return false;
    }
    return true;
}

bool QOperateDB::tableExists(bool *exists)
{
    Statement st(dbHandle, "select count(*) from sqlite_master where type = 'table' and name = ?;");
    if (!st.ok() || !st.bindText(1, QString::fromLatin1(kTable))) {
        setError(false);
        return false;
    }
    if (sqlite3_step(st.get()) != SQLITE_ROW) {
        setError(false);
        return false;
    }
    *exists = sqlite3_column_int(st.get(), 0) > 0;
    return true;
}

bool QOperateDB::createTable(const QString &name)
{
    return exec(createTableSql(name));
}

bool QOperateDB::exec(const QString &sql)
{
    if (sql.isEmpty())
        return false;
    if (!dbHandle) {
        setError(false);
        return false;
    }
    char *message = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_exec(dbHandle, text.constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // sqlite3_exec's own message is preferred; it is freed right after being copied into
    // errorText.
    errorText = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(dbHandle));
    sqlite3_free(message);
    return false;
}

bool QOperateDB::insertInterruptDataToDatabase(int station, int device, const QString &line,
                                               const QString &value, const QString &time)
{
    // NULL for gindex lets the AUTOINCREMENT key pick the next number, so rows keep their
    // insertion order.
    Statement st(dbHandle, "insert into gcontinous_record values (NULL, ?, ?, ?, ?, ?);");
    if (!st.ok() || !st.bindInt(1, station) || !st.bindInt(2, device) || !st.bindText(3, line)
        || !st.bindText(4, value) || !st.bindText(5, time)) {
        setError(false);
        return false;
    }
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        setError(false);
        return false;
    }
    return true;
}

int QOperateDB::getInterruptDataNum()
{
    Statement st(dbHandle, "select count(*) from gcontinous_record;");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) {
        setError(false);
        return 0;
    }
    return sqlite3_column_int(st.get(), 0);
}

QStringList QOperateDB::getInterruptData()
{
    QStringList row;
    if (!dbHandle)
        return row;
    // Only the lowest gindex is read, the oldest insert, since AUTOINCREMENT numbers never
    // decrease.
    Statement st(dbHandle, "select gindex, gline, gvalue, gtime from gcontinous_record order by gindex limit 1;");
    if (!st.ok()) {
        setError(false);
        return row;
    }
    const int rc = sqlite3_step(st.get());
    // An empty table gives SQLITE_DONE: an empty list, no error, and currentIndex keeps its
    // previous value.
    if (rc == SQLITE_ROW) {
        currentIndex = sqlite3_column_int(st.get(), 0);
        row << st.text(1) << st.text(2) << st.text(3);
    } else if (rc != SQLITE_DONE) {
        setError(false);
    }
    return row;
}

bool QOperateDB::deleteInterruptDataFromDatabase(const QString &time)
{
    Statement st(dbHandle, "delete from gcontinous_record where gtime = ? and gindex = ?;");
    // Both conditions must hold: if the time no longer matches, the row stays and the call still
    // returns true.
    if (!st.ok() || !st.bindText(1, time) || !st.bindInt(2, currentIndex)) {
        // Errors are appended to errorText here, whereas most other methods replace it.
        setError(true);
        return false;
    }
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        setError(true);
        return false;
    }
    return true;
}

bool QOperateDB::deleteInterruptDataByIndex(int index)
{
    Statement st(dbHandle, "delete from gcontinous_record where gindex = ?;");
    if (!st.ok() || !st.bindInt(1, index)) {
        setError(true);
        return false;
    }
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        setError(true);
        return false;
    }
    return true;
}

void QOperateDB::removeCacheSpace()
{
    // The result is ignored; a failure only leaves its message in errorText.
    exec(QStringLiteral("vacuum;"));
}

void QOperateDB::closeHisDB()
{
    // Clearing the pointer makes a second close, including the destructor's, do nothing.
    if (dbHandle) {
        sqlite3_close(dbHandle);
        dbHandle = nullptr;
    }
}
