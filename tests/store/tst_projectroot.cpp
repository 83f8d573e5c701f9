/*
 * Checks how a project's folder is found from a working directory and, when there is one, the path
 * of a chat's transcript. Trees are built on disk by make() below a temporary folder, and the
 * paths under test are then put together from that root. The encoding is tested first by itself,
 * because later tests use encodeProjectPath() to build the transcript paths they pass to
 * projectRoot(). The results show an order: the folder the transcript is named after, then the
 * nearest .git, then the working directory unchanged.
 */
#include "TestSupport.h"
#include "store/ProjectRoot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestProjectRoot : public QObject
{
    Q_OBJECT

private:
    // Folders below a temporary root; a name ending in "/.git" is made a folder, "=.git" a file.
    static QString make(const QTemporaryDir& root, const QStringList& paths)
    {
        for (const QString& path : paths) {
            if (path.endsWith("=.git"_L1)) {
                // "=.git" is five characters, so "a/b=.git" gives the folder "a/b" and then the
                // file "a/b/.git".
                const QString folder = root.filePath(path.chopped(5));
                QDir().mkpath(folder);
                QFile file(folder + "/.git"_L1);
                if (!file.open(QIODevice::WriteOnly))
                    qFatal("cannot write .git");
                file.write("gitdir: /elsewhere\n");
            } else {
                QDir().mkpath(root.filePath(path));
            }
        }
        // The tree lives only as long as root does, so the caller has to keep the QTemporaryDir
        // while it uses this path.
        return root.path();
    }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Letters and digits stay and other characters become one hyphen each: in "/home/dev/my.proj_1
    // a" the slashes, the dot, the underscore and the space all do.
    void encodesLikeClaudeCode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << u"/home/dev/shop"_s << u"-home-dev-shop"_s;
        QTest::newRow("dot, underscore and space")
            << u"/home/dev/my.proj_1 a"_s << u"-home-dev-my-proj-1-a"_s;
        QTest::newRow("hyphen stays a hyphen") << u"/srv/a-b"_s << u"-srv-a-b"_s;
        QTest::newRow("letters beyond ASCII stay") << u"/home/dev/çalışma"_s << u"-home-dev-çalışma"_s;
        QTest::newRow("digits beyond ASCII stay") << u"/x/\u0663"_s << u"-x-\u0663"_s;
        // The emoji is two UTF-16 units, so going unit by unit would give two hyphens, and would
        // also miss the letter in the next row.
        QTest::newRow("symbol outside the BMP is one hyphen") << u"/x/a\U0001F600b"_s << u"-x-a-b"_s;
        QTest::newRow("letter outside the BMP stays") << u"/x/\U0001D400"_s << u"-x-\U0001D400"_s;
        QTest::newRow("combining mark") << u"/x/e\u0301"_s << u"-x-e-"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void encodesLikeClaudeCode()
    {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        QCOMPARE(::encodeProjectPath(path), encoded);
    }

    void findsTheProjectFolder_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("cwd"); // below the temporary root
        QTest::addColumn<QString>("started"); // folder the transcript's folder is named after; empty: none
        QTest::addColumn<QString>("expected"); // below the temporary root

        // A hyphen may stand for a slash, a dot or a space, so the encoded name can't be turned
        // back into a path; it can only be compared with the encoded folders above the working
        // directory.
        QTest::newRow("below the folder Claude Code was started in")
            << QStringList{ u"w/my.proj_1 a/src/lib"_s } << u"w/my.proj_1 a/src/lib"_s << u"w/my.proj_1 a"_s
            << u"w/my.proj_1 a"_s;
        QTest::newRow("started folder wins over a nearer .git")
            << QStringList{ u"w/app/src/lib"_s, u"w/app/src/.git"_s } << u"w/app/src/lib"_s << u"w/app"_s
            << u"w/app"_s;
        QTest::newRow("the working directory itself matches")
            << QStringList{ u"w/app/.git"_s } << u"w/app"_s << u"w/app"_s << u"w/app"_s;
        QTest::newRow("nearest .git wins")
            << QStringList{ u"a/b/c"_s, u"a/.git"_s, u"a/b/.git"_s } << u"a/b/c"_s << QString() << u"a/b"_s;
        QTest::newRow(".git as a file")
            << QStringList{ u"a/b/c"_s, u"a/b=.git"_s } << u"a/b/c"_s << QString() << u"a/b"_s;
        QTest::newRow(".git in the working directory")
            << QStringList{ u"a/.git"_s } << u"a"_s << QString() << u"a"_s;
        QTest::newRow("transcript names another folder")
            << QStringList{ u"a/b/c"_s, u"a/.git"_s } << u"a/b/c"_s << u"elsewhere"_s << u"a"_s;
        QTest::newRow("no transcript, no .git")
            << QStringList{ u"a/b"_s } << u"a/b"_s << QString() << u"a/b"_s;
        // Only a is created, so the walk has to pass two folders that aren't on disk.
        QTest::newRow("working directory that no longer exists")
            << QStringList{ u"a/.git"_s } << u"a/gone/deeper"_s << QString() << u"a"_s;
        // The working directory is hook input and may be megabytes long: the walk up looks at each piece
        // once.
        const QString farBelow = u"/b"_s.repeated(200'000);
        // The path is over 400,000 characters long. QString() gives the sum the column's exact
        // type, which Qt Test checks.
        QTest::newRow("far below a .git")
            << QStringList{ u"a/.git"_s } << QString(u"a"_s + farBelow) << QString() << u"a"_s;
        QTest::newRow("far below the started folder")
            << QStringList{ u"w/app"_s } << QString(u"w/app"_s + farBelow) << u"w/app"_s << u"w/app"_s;
    }

    void findsTheProjectFolder()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, cwd);
        QFETCH(QString, started);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString root = make(dir, tree);
        std::optional<QString> transcript;
        if (!started.isEmpty()) {
            // With a root of /tmp/t and w/app as started, the folder is named "-tmp-t-w-app". The
            // .jsonl file is never written, so only the text of its path can count.
            transcript = root + "/.claude/projects/"_L1 + ::encodeProjectPath(root + u'/' + started)
                + "/5d2c9e1a-7f43-4b8e-a6c0-3e9b2d71f0aa.jsonl"_L1;
        }
        QCOMPARE(::projectRoot(root + u'/' + cwd, transcript), root + u'/' + expected);
    }

    void keepsTheWorkingDirectoryAsGiven_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::newRow("root") << u"/"_s;
        QTest::newRow("root written twice") << u"//"_s;
        QTest::newRow("relative") << u"src/lib"_s;
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("empty") << QString();
    }

    void keepsTheWorkingDirectoryAsGiven()
    {
        QFETCH(QString, cwd);
        QCOMPARE(::projectRoot(cwd), cwd);
        // "-" is the encoded form of "/", so this transcript names the root folder, and even then
        // the input comes back unchanged.
        QCOMPARE(::projectRoot(cwd, u"/home/dev/.claude/projects/-/x.jsonl"_s), cwd);
    }

    void readsUntidyPathsByTheirText()
    {
        QTemporaryDir dir;
        const QString root = make(dir, { u"a/b/c"_s, u"a/.git"_s });
        QCOMPARE(::projectRoot(root + "/a/b/c/"_L1), root + "/a"_L1);
        QCOMPARE(::projectRoot(root + "//a/./b//c"_L1), root + "/a"_L1);
        QCOMPARE(::projectRoot(root + "/a/b/../b/c"_L1), root + "/a"_L1);
        // Nothing above: the working directory comes back exactly as given.
        QCOMPARE(::projectRoot(u"/nonexistent/x/../y/"_s), u"/nonexistent/x/../y/"_s);
    }

    void readsDotDotAboveTheRootAsTheRoot()
    {
        // "/.." is "/" again: the walk names real folders and never looks at the root itself.
        QTemporaryDir dir;
        const QString root = make(dir, { u"w/app/src"_s, u"a/b/c"_s, u"a/.git"_s });
        QCOMPARE(::projectRoot("/.."_L1 + root + "/a/b/c"_L1), root + "/a"_L1);
        QCOMPARE(::projectRoot("/../.."_L1 + root + "/a/b/c"_L1), root + "/a"_L1);
        const QString transcript
            = root + "/.claude/projects/"_L1 + ::encodeProjectPath(root + "/w/app"_L1) + "/5d2c9e1a.jsonl"_L1;
        // "/.." would encode to three more hyphens, so it has to be resolved before the folder is
        // compared with the transcript's.
        QCOMPARE(::projectRoot("/.."_L1 + root + "/w/app/src"_L1, transcript), root + "/w/app"_L1);
        QCOMPARE(::projectRoot(u"/../.."_s), u"/../.."_s);
        QCOMPARE(::projectRoot(u"/.."_s.repeated(200'000) + root + "/a/b/c"_L1), root + "/a"_L1);
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The .moc file has to be included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProjectRoot)
#include "tst_projectroot.moc"
