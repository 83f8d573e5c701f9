/*
 * Opens paths of several kinds through RegularFile and checks which of them open, then reads at
 * several offsets and checks which bytes come back. The rows of each _data function drive the test
 * named after it, and each row builds its files in a temporary folder of its own. A refused path
 * shows as isOpen() being false.
 */
#include "TestSupport.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestRegularFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Nothing but a regular file opens, and nothing that is refused blocks the open.
    void opensRegularFilesOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("regular file") << u"file"_s << true;
        QTest::newRow("link to a regular file") << u"link"_s << true;
        QTest::newRow("named pipe") << u"fifo"_s << false;
        QTest::newRow("folder") << u"folder"_s << false;
        QTest::newRow("missing") << u"missing"_s << false;
        QTest::newRow("device") << u"/dev/null"_s << false;
        QTest::newRow("empty path") << QString() << false;
        // The literal keeps its full length, so the NUL stays in the name; cut there, it would be
        // "file", which exists and opens.
        QTest::newRow("NUL inside") << u"file\0.txt"_s << false;
    }

    void opensRegularFilesOnly()
    {
        QFETCH(const QString, name);
        QFETCH(const bool, opens);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"file"_s);
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write("abc") == 3);
        written.close();
        QVERIFY(QFile::link(file, dir.filePath(u"link"_s)));
        // No process holds the other end, so an ordinary blocking open for reading would hang on
        // this row.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600), 0);
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));

        // Joined to the folder, an empty name would become the folder's own path and test that
        // instead.
        const QString path = name.isEmpty() || name.startsWith(u'/') ? name : dir.filePath(name);
        const RegularFile opened(path);
        QCOMPARE(opened.isOpen(), opens);
        // For the link row, 3 shows that info() describes the target, not the link.
        if (opens)
            QCOMPARE(opened.info().st_size, off_t(3));
    }

    void readsAtAnOffsetUpToTheEnd_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("whole") << qint64(0) << qint64(10) << QByteArray("0123456789");
        QTest::newRow("inside") << qint64(3) << qint64(4) << QByteArray("3456");
        QTest::newRow("past the end") << qint64(8) << qint64(10) << QByteArray("89");
        QTest::newRow("at the end") << qint64(10) << qint64(4) << QByteArray();
        QTest::newRow("nothing asked") << qint64(2) << qint64(0) << QByteArray();
    }

    void readsAtAnOffsetUpToTheEnd()
    {
        QFETCH(const qint64, offset);
        QFETCH(const qint64, length);
        QFETCH(const QByteArray, read);
        QTemporaryDir dir;
        QFile written(dir.filePath(u"file"_s));
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write("0123456789") == 10);
        written.close();

        const RegularFile opened(written.fileName());
        QVERIFY(opened.isOpen());
        QByteArray bytes(length, '\0');
        const qint64 got = opened.readAt(bytes.data(), length, offset);
        QCOMPARE(got, qint64(read.size()));
        // Asking for 10 bytes at offset 8 must give 2, and left(2) must be "89"; the NULs behind
        // them aren't compared.
        QCOMPARE(bytes.left(got), read);
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
