// History store: file and table creation, oldest-first reads, guarded deletes, error
// texts, bound values and durability across a killed process.
#include "operatedb.h"
#include "sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An independent connection to a database file, for checks behind the store's back.
class RawDb
{
public:
    // Creates the file when it is absent, so a test can build a database before any store has
    // opened it.
    explicit RawDb(const QString &path) : db(nullptr)
    {
        sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    // sqlite3_close does nothing on a null handle, so this runs even when the open left no
    // connection.
    ~RawDb() { sqlite3_close(db); }
    // sqlite3_exec runs every semicolon-separated statement in the text and stops at the first
    // error, so true means all of them succeeded.
    bool exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // First column of the first row as text; "<none>" when there is no row.
    QString scalar(const char *sql)
    {
        // The statement stays null when prepare fails; sqlite3_finalize below accepts null, so the
        // one cleanup call covers both paths.
        sqlite3_stmt *st = nullptr;
        QString out = QStringLiteral("<error>");
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            if (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *p = sqlite3_column_text(st, 0);
                // SQLite returns a null pointer for a NULL column, which becomes an empty QString.
                out = p ? QString::fromUtf8(reinterpret_cast<const char *>(p)) : QString();
            } else {
                out = QStringLiteral("<none>");
            }
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    // Connection owned by this object and closed only in the destructor.
    sqlite3 *db;
};

// Fixes station 1234 and device 7, so each test varies only the line, the value and the time; the
// first test reads these two numbers back through SQL.
bool insertRow(QOperateDB &db, const QString &line, const QString &value, const QString &time)
{
    return db.insertInterruptDataToDatabase(1234, 7, line, value, time);
}

} // namespace

TEST(HistoryStore, CreatesFileAndTableAndKeepsRowsAcrossReopen)
{
    Sandbox box;
    // The store must put its file at this place under the sandbox root, and databasePath must
    // build the same path from the name "local".
    const QString path = box.root() + QStringLiteral("/home/mxstor/local.db");
    EXPECT_EQ(QOperateDB::databasePath(QStringLiteral("local")), path);
    ASSERT_FALSE(QFile::exists(path));
    {
        // The inner block destroys this store before the reopen below, so the second read goes
        // through a fresh connection to the file.
        QOperateDB db;
        EXPECT_FALSE(db.isOpen());
        ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(db.getInterruptDataNum(), 0);
        EXPECT_TRUE(db.getInterruptData().isEmpty());
        ASSERT_TRUE(insertRow(db, QStringLiteral("1"), QStringLiteral("6806"), QStringLiteral("20261206044500")));
        ASSERT_TRUE(insertRow(db, QStringLiteral("2"), QStringLiteral("6807"), QStringLiteral("20261206050000")));
    }
    QOperateDB again;
    ASSERT_TRUE(again.createConnections(QStringLiteral("local")));
    EXPECT_EQ(again.getInterruptDataNum(), 2);
    // Only the oldest row comes back, as line, value and time in that order; station and device
    // are not part of the result.
    EXPECT_EQ(again.getInterruptData(),
              QStringList({QStringLiteral("1"), QStringLiteral("6806"), QStringLiteral("20261206044500")}));

    // Station and device are stored as numbers.
    RawDb raw(path);
    // Concatenation turns the columns into text, while typeof on the raw column shows that the
    // station kept integer type.
    EXPECT_EQ(raw.scalar("select gstation || '/' || gdevice || '/' || typeof(gstation) from gcontinous_record limit 1;"),
              QStringLiteral("1234/7/integer"));
}

TEST(HistoryStore, ExactCreateStatementInSchema)
{
    Sandbox box;
    // Written out independently: seven tabs and two spaces before "gdevice".
    const QString expected = QStringLiteral(
        "CREATE TABLE gcontinous_record (gindex INTEGER PRIMARY KEY AUTOINCREMENT, gstation INTEGER, "
        "\t\t\t\t\t\t\t  gdevice INTEGER, gline VARCHAR, gvalue TEXT, gtime VARCHAR)");
    // createTableSql ends with a semicolon, but sqlite_master keeps the CREATE text without it, so
    // the two checks differ by that one character.
    EXPECT_EQ(QOperateDB::createTableSql(QStringLiteral("gcontinous_record")), expected + QLatin1Char(';'));
    QOperateDB db;
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    RawDb raw(QOperateDB::databasePath(QStringLiteral("local")));
    // sqlite_master stores the statement as written, so the whitespace inside the store's text is
    // compared character by character.
    EXPECT_EQ(raw.scalar("select sql from sqlite_master where type = 'table' and name = 'gcontinous_record';"), expected);
}

TEST(HistoryStore, TableCreatedInExistingFileThatLacksIt)
{
    Sandbox box;
    // databasePath is static, so the path is known before any store exists.
    const QString path = QOperateDB::databasePath(QStringLiteral("local"));
    {
        RawDb raw(path);
        // Leaves a valid file that holds a different table and no history table.
        ASSERT_TRUE(raw.exec("create table other (x integer); insert into other values (5);"));
    }
    QOperateDB db;
    // Opening must add the history table to the existing file instead of refusing it.
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    EXPECT_TRUE(insertRow(db, QStringLiteral("3"), QStringLiteral("68"), QStringLiteral("20260101000000")));
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("select x from other;"), QStringLiteral("5")); // the file is otherwise left alone
}

TEST(HistoryStore, UnusableFilesAreRefused)
{
    Sandbox box;
    {
        // 4096 'x' bytes form a file without a SQLite header, so opening it or reading its schema
        // fails.
        QFile junk(QOperateDB::databasePath(QStringLiteral("junk")));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    QOperateDB db;
    EXPECT_FALSE(db.createConnections(QStringLiteral("junk")));
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.getErrorMsg().isEmpty());
    // A directory that does not exist.
    EXPECT_FALSE(db.createConnections(QStringLiteral("missing/local")));
    EXPECT_FALSE(db.isOpen());

    // A closed store fails every operation without crashing.
    EXPECT_FALSE(insertRow(db, QStringLiteral("1"), QStringLiteral("68"), QStringLiteral("t")));
    // An insert on a closed store replaces the error text with this fixed message.
    EXPECT_EQ(db.getErrorMsg(), QStringLiteral("history store is not open"));
    EXPECT_EQ(db.getInterruptDataNum(), 0);
    EXPECT_TRUE(db.getInterruptData().isEmpty());
    EXPECT_FALSE(db.deleteInterruptDataFromDatabase(QStringLiteral("t")));
    // No result to check: the call only has to return on a closed store.
    db.removeCacheSpace();
}

TEST(HistoryStore, ReadsOldestFirstAndDeletesOnlyOnIndexAndTime)
{
    Sandbox box;
    QOperateDB db;
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    // The first two rows share a time, so the deletes below can show that the time alone does not
    // pick the row.
    ASSERT_TRUE(insertRow(db, QStringLiteral("1"), QStringLiteral("aa"), QStringLiteral("20261206044500")));
    ASSERT_TRUE(insertRow(db, QStringLiteral("2"), QStringLiteral("bb"), QStringLiteral("20261206044500")));
    ASSERT_TRUE(insertRow(db, QStringLiteral("3"), QStringLiteral("cc"), QStringLiteral("20261206050000")));

    EXPECT_EQ(db.getInterruptData(),
              QStringList({QStringLiteral("1"), QStringLiteral("aa"), QStringLiteral("20261206044500")}));
    // After a read, getCurrentIndex holds the gindex of the row just returned, here 1 for the
    // first insert.
    EXPECT_EQ(db.getCurrentIndex(), 1);

    // A time that no longer matches the row read last deletes nothing and succeeds.
    EXPECT_TRUE(db.deleteInterruptDataFromDatabase(QStringLiteral("20261206050000")));
    EXPECT_EQ(db.getInterruptDataNum(), 3);
    // The matching time deletes exactly that row, not the second one with the same time.
    EXPECT_TRUE(db.deleteInterruptDataFromDatabase(QStringLiteral("20261206044500")));
    EXPECT_EQ(db.getInterruptDataNum(), 2);
    // Row 2 is now the oldest, and reading it moves the current index to 2.
    EXPECT_EQ(db.getInterruptData().value(1), QStringLiteral("bb"));
    EXPECT_EQ(db.getCurrentIndex(), 2);

    // Deleting by index uses the number alone, without any time check.
    EXPECT_TRUE(db.deleteInterruptDataByIndex(2));
    EXPECT_EQ(db.getInterruptData().value(1), QStringLiteral("cc"));
    EXPECT_TRUE(db.deleteInterruptDataByIndex(3));

    // Empty table: nothing read, the index of the last row read stays.
    EXPECT_EQ(db.getInterruptDataNum(), 0);
    EXPECT_TRUE(db.getInterruptData().isEmpty());
    EXPECT_EQ(db.getCurrentIndex(), 3);

    // Row numbers keep growing after deletes (AUTOINCREMENT): a late delete of an old
    // number never hits a new row.
    ASSERT_TRUE(insertRow(db, QStringLiteral("4"), QStringLiteral("dd"), QStringLiteral("20261206051500")));
    // The result is discarded; the read only updates the current index.
    db.getInterruptData();
    // AUTOINCREMENT gives the new row 4, never a number that was freed before.
    EXPECT_EQ(db.getCurrentIndex(), 4);
}

TEST(HistoryStore, LineTextsAreStoredAsTheyAre)
{
    Sandbox box;
    QOperateDB db;
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    // A quote, a semicolon and a comment marker, non-ASCII text and a null string: bound as
    // values, each one must come back unchanged, and the table must survive.
    const QStringList lines = {QStringLiteral("A-12"), QStringLiteral("x'); drop table gcontinous_record; --"),
                               QStringLiteral("线路 7"), QString()};
    for (const QString &line : lines)
        ASSERT_TRUE(insertRow(db, line, QStringLiteral("680616"), QStringLiteral("20261206044500")));
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        // Rows come back oldest first, in the order of the list.
        const QStringList row = db.getInterruptData();
        ASSERT_EQ(row.size(), 3);
        EXPECT_EQ(row[0], line);
        // All four rows share one time, yet each delete removes only the row read last, because
        // the index is paired with it.
        EXPECT_TRUE(db.deleteInterruptDataFromDatabase(row[2]));
    }
    EXPECT_EQ(db.getInterruptDataNum(), 0);
}

TEST(HistoryStore, ErrorTexts)
{
    Sandbox box;
    QOperateDB db;
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    // A freshly opened store has an empty error text.
    EXPECT_EQ(db.getErrorMsg(), QString());

    // A failing exec stores SQLite's message, which names the missing table.
    EXPECT_FALSE(db.exec(QStringLiteral("select * from nowhere;")));
    const QString execError = db.getErrorMsg();
    EXPECT_TRUE(execError.contains(QStringLiteral("nowhere"))) << execError.toStdString();
    // Empty text: refused, the error text is left alone.
    EXPECT_FALSE(db.exec(QString()));
    EXPECT_EQ(db.getErrorMsg(), execError);

    // Without the table, every later insert, delete, count and read fails with the same SQLite
    // message.
    ASSERT_TRUE(db.exec(QStringLiteral("drop table gcontinous_record;")));
    // Inserts replace the error text.
    EXPECT_FALSE(insertRow(db, QStringLiteral("1"), QStringLiteral("68"), QStringLiteral("t")));
    const QString insertError = db.getErrorMsg();
    EXPECT_EQ(insertError, QStringLiteral("no such table: gcontinous_record"));
    // Deletes append theirs.
    EXPECT_FALSE(db.deleteInterruptDataFromDatabase(QStringLiteral("t")));
    EXPECT_FALSE(db.deleteInterruptDataByIndex(1));
    // Three copies with no separator: one set by the insert and one appended by each delete.
    EXPECT_EQ(db.getErrorMsg(), insertError + insertError + insertError);
    // Count and read fail like an empty table.
    EXPECT_EQ(db.getInterruptDataNum(), 0);
    EXPECT_TRUE(db.getInterruptData().isEmpty());
}

TEST(HistoryStore, VacuumShrinksTheFileAndNoWalFilesAppear)
{
    Sandbox box;
    QOperateDB db;
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    const QString path = QOperateDB::databasePath(QStringLiteral("local"));
    // 50 rows of 8000 characters add about 400,000 bytes of values, so the freed pages make up
    // most of the file.
    const QString bigValue(8000, QLatin1Char('a'));
    // One explicit transaction makes the 50 inserts commit once.
    ASSERT_TRUE(db.exec(QStringLiteral("begin;")));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(insertRow(db, QString::number(i), bigValue, QStringLiteral("20261206044500")));
    ASSERT_TRUE(db.exec(QStringLiteral("commit;")));
    // The delete frees the pages, but the file keeps its size until it is vacuumed.
    ASSERT_TRUE(db.exec(QStringLiteral("delete from gcontinous_record;")));
    const qint64 before = QFileInfo(path).size();
    // removeCacheSpace must rebuild the file to under a quarter of its size before the call.
    db.removeCacheSpace();
    const qint64 after = QFileInfo(path).size();
    EXPECT_LT(after, before / 4);
    // Rollback journal: the store stays one file between statements.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
}

// A row the store has acknowledged is there after the process is killed right after
// the insert returned.
TEST(HistoryStore, AcknowledgedRowSurvivesKill9)
{
    Sandbox box;
    {
        // Creates the file and the table in the parent, so the child only opens an existing store.
        QOperateDB db;
        ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    }
    // The pipe carries one byte from child to parent: 'K' when the open and the insert both
    // succeeded, 'F' otherwise.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child makes no gtest assertions, because a failure inside a forked process would not
    // reach the parent's results; the outcome goes through the pipe instead.
    if (child == 0) {
        close(ready[0]);
        QOperateDB db;
        char result = 'F';
        if (db.createConnections(QStringLiteral("local"))
            && db.insertInterruptDataToDatabase(1234, 7, QStringLiteral("A-12"), QStringLiteral("6806abcd16"),
                                                QStringLiteral("20261206044500")))
            result = 'K';
        (void)!write(ready[1], &result, 1);
        // The child waits here with its connection still open, so no close or destructor runs
        // before the kill.
        for (;;)
            pause(); // killed here, the connection still open
    }
    close(ready[1]);
    char result = 0;
    // Blocks until the child has written its byte, that is, after the insert returned.
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so the child runs no handlers and no destructors.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // This check comes after the child is reaped, so the child is killed even when its insert
    // failed.
    ASSERT_EQ(result, 'K');

    QOperateDB db;
    ASSERT_TRUE(db.createConnections(QStringLiteral("local")));
    // The row must be in the file when it is reopened, so an insert that returned true has already
    // been committed to disk.
    EXPECT_EQ(db.getInterruptDataNum(), 1);
    EXPECT_EQ(db.getInterruptData(),
              QStringList({QStringLiteral("A-12"), QStringLiteral("6806abcd16"), QStringLiteral("20261206044500")}));
}
