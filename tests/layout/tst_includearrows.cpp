/*
 * Tests the include checker first on a small made-up build and then on the real source tree. The
 * small cases pass build text and lists of files through parse(), check() and cycles() and compare
 * complete messages, so a change of wording in the checker shows up here. The last test reads the
 * graph file from the build folder, collects the tree's sources and fails if a link cycle or an
 * undeclared arrow is found. It needs a configured build and the two directory macros.
 */
#include "IncludeArrows.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using IncludeArrows::Graph;
using IncludeArrows::SourceFile;

namespace {

// A small build: text below store, store below app, and a test program that links store.
const QByteArray smallBuild = "target corvath_text STATIC_LIBRARY store/text/\n"
                              "source corvath_text store/text/L10n.h\n"
                              "source corvath_text store/text/L10n.cpp\n"
                              "link corvath_text Qt6::Core\n"
                              "public corvath_text Qt6::Core\n"
                              "target corvath_store STATIC_LIBRARY store/\n"
                              "source corvath_store store/Session.h\n"
                              "source corvath_store store/Session.cpp\n"
                              "link corvath_store corvath_text\n"
                              "public corvath_store $<LINK_ONLY:corvath_text>\n"
                              "target Corvath EXECUTABLE app/\n"
                              "source Corvath app/main.cpp\n"
                              "link Corvath corvath_store\n"
                              "target tst_session EXECUTABLE tests/store/\n"
                              "source tst_session tests/store/tst_session.cpp\n"
                              "link tst_session corvath_store\n"
                              "target corvath_fixtures INTERFACE_LIBRARY tests/support/\n"
                              "source corvath_fixtures tests/support/Fixture.h\n"
                              "public corvath_fixtures corvath_store\n";

// The files of a case double as the tree's contents, so an include that is not among them resolves
// to nothing, just as a generated file does.
QSet<QString> filesOf(const QList<SourceFile>& files)
{
    QSet<QString> paths;
    for (const SourceFile& file : files)
        paths.insert(file.path);
    return paths;
}

// Uses the same include roots and unchecked folders as the test of the real tree, so the small
// cases follow the same rules.
QStringList checkSmallBuild(const QList<SourceFile>& files)
{
    return IncludeArrows::check(Graph::parse(smallBuild), files, filesOf(files), { QString(), u"tests/"_s },
        { u"tests/"_s, u"bench/"_s });
}

} // namespace

class TestIncludeArrows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void readsQuotedIncludesOnly()
    {
        // Covers blanks around the #, a trailing comment, an angle-bracket include and a
        // commented-out line. The .moc include is found as well; dropping it is left to check(),
        // where it matches no existing file.
        const QByteArray source = "#include \"store/Session.h\"\n"
                                  "  #  include \"L10n.h\" // beside it\n"
                                  "#include <QString>\n"
                                  "// #include \"commented/Out.h\"\n"
                                  "#include \"tst_session.moc\"\n";
        QCOMPARE(IncludeArrows::quotedIncludes(source),
            (QStringList{ u"store/Session.h"_s, u"L10n.h"_s, u"tst_session.moc"_s }));
    }

    void readsTheDeclaredLinks()
    {
        const Graph graph = Graph::parse(smallBuild);
        // The public line adds "$<LINK_ONLY:corvath_text>" as a second link. That is no target's
        // name, so parse() removes it and the plain link remains.
        QCOMPARE(graph.targets.value(u"corvath_store"_s).links, QSet<QString>{ u"corvath_text"_s });
        QCOMPARE(graph.targets.value(u"corvath_text"_s).links, QSet<QString>()); // Qt is no node
        // This target has no link line, so its one link comes from the public line.
        QCOMPARE(graph.targets.value(u"corvath_fixtures"_s).links, QSet<QString>{ u"corvath_store"_s });
        QCOMPARE(graph.owners.value(u"store/text/L10n.cpp"_s), u"corvath_text"_s);
    }

    void findsCycles_data()
    {
        QTest::addColumn<QByteArray>("links");
        QTest::addColumn<QStringList>("cycles");
        // a reaches c both directly and through b, which must not be taken for a cycle.
        QTest::newRow("layered") << QByteArray("link a b\nlink b c\nlink a c\n") << QStringList();
        QTest::newRow("two") << QByteArray("link a b\nlink b a\n") << QStringList{ u"a -> b -> a"_s };
        // The walk starts at a, but a is not part of the loop, so the report has to begin at b.
        QTest::newRow("three, below a library outside it")
            << QByteArray("link a b\nlink b c\nlink c d\nlink d b\n") << QStringList{ u"b -> c -> d -> b"_s };
    }

    void findsCycles()
    {
        QFETCH(const QByteArray, links);
        QFETCH(const QStringList, cycles);
        // All four targets are declared in each case, because parse() drops links to names that
        // are not targets and the cycles would vanish with them.
        QByteArray text;
        for (const char* name : { "a", "b", "c", "d" })
            text += QByteArray("target ") + name + " STATIC_LIBRARY " + name + "/\n";
        QCOMPARE(IncludeArrows::cycles(Graph::parse(text + links)), cycles);
    }

    // Each row gives the files of a pretend tree with their includes, and the exact messages
    // expected, in the order in which check() meets the files and includes.
    void check_data()
    {
        QTest::addColumn<QList<SourceFile>>("files");
        QTest::addColumn<QStringList>("problems");

        const SourceFile textHeader{ u"store/text/L10n.h"_s, {} };
        const SourceFile sessionHeader{ u"store/Session.h"_s, {} };
        // "Session.moc" is not among the files, so it is skipped as generated. The other includes
        // stay within corvath_store or follow a declared link.
        QTest::newRow("declared arrows") << QList<SourceFile>{ textHeader, sessionHeader,
            { u"store/Session.cpp"_s, { u"store/Session.h"_s, u"store/text/L10n.h"_s, u"Session.moc"_s } },
            { u"app/main.cpp"_s, { u"store/Session.h"_s } } }
                                         << QStringList();
        // "L10n.h" is found beside the file and has the same owner. "../Session.h" resolves to
        // store/Session.h, which belongs to corvath_store, a library above corvath_text, so this
        // arrow is reported.
        QTest::newRow("beside the file, and from a parent folder")
            << QList<SourceFile>{ textHeader, sessionHeader,
                   { u"store/text/L10n.cpp"_s, { u"L10n.h"_s, u"../Session.h"_s } } }
            << QStringList{ uR"(store/text/L10n.cpp includes "../Session.h", a header of corvath_store, but )"
                            uR"(corvath_text does not link corvath_store: the arrow corvath_text -> )"
                            uR"(corvath_store is not declared. Add corvath_store to )"
                            uR"(target_link_libraries(corvath_text) in store/text/CMakeLists.txt if the )"
                            uR"(layering allows it, else drop the include.)"_s };
        // Only direct links count: a library declares what it includes itself.
        QTest::newRow("an arrow reached only through another library")
            << QList<SourceFile>{ textHeader, { u"app/main.cpp"_s, { u"store/text/L10n.h"_s } } }
            << QStringList{
                   uR"(app/main.cpp includes "store/text/L10n.h", a header of corvath_text, but )"
                   uR"(Corvath does not link corvath_text: the arrow Corvath -> corvath_text is not )"
                   uR"(declared. Add corvath_text to target_link_libraries(Corvath) in )"
                   uR"(app/CMakeLists.txt if the layering allows it, else drop the include.)"_s
               };
        // No source line names store/Unlisted.h, but corvath_store is the one target with files in
        // store/, so the header counts as its own. Both arrows are then declared.
        QTest::newRow("a header not listed, in a library's folder") << QList<SourceFile>{ textHeader,
            { u"store/Unlisted.h"_s, { u"store/text/L10n.h"_s } },
            { u"app/main.cpp"_s, { u"store/Unlisted.h"_s } } } << QStringList();
        // Three messages for one missing library: each of the two files in accounts/ is reported
        // once by itself, and app/main.cpp once for its include. The include in Usage.cpp is not
        // looked at, since that file has no owner.
        QTest::newRow("a folder no library declares")
            << QList<SourceFile>{ sessionHeader, { u"accounts/Usage.cpp"_s, { u"store/Session.h"_s } },
                   { u"app/main.cpp"_s, { u"accounts/Usage.h"_s } }, { u"accounts/Usage.h"_s, {} } }
            << QStringList{
                   u"accounts/Usage.cpp belongs to no library: no target of the build lists a file of "
                   u"accounts/. Declare the folder's library (add_library in accounts/CMakeLists.txt, and "
                   u"add_subdirectory in the folder above), or list the file in the sources of the library "
                   u"it "
                   u"belongs to."_s,
                   u"app/main.cpp includes \"accounts/Usage.h\": accounts/Usage.h belongs to no library: no "
                   u"target of the build lists a file of accounts/. Declare the folder's library "
                   u"(add_library "
                   u"in accounts/CMakeLists.txt, and add_subdirectory in the folder above), or list the file "
                   u"in the sources of the library it belongs to."_s,
                   u"accounts/Usage.h belongs to no library: no target of the build lists a file of "
                   u"accounts/. Declare the folder's library (add_library in accounts/CMakeLists.txt, and "
                   u"add_subdirectory in the folder above), or list the file in the sources of the library "
                   u"it "
                   u"belongs to."_s,
               };
        // tst_session links only corvath_store, yet its include of a corvath_text header passes.
        // TestSupport.h has no owner, which is accepted under tests/.
        QTest::newRow("test programs link what they please") << QList<SourceFile>{ textHeader,
            { u"tests/store/tst_session.cpp"_s, { u"store/text/L10n.h"_s } },
            { u"tests/TestSupport.h"_s, {} } } << QStringList();
        // Only the first of the three includes is reported. Fixture.h is found through the tests/
        // root and belongs to a library, and TestSupport.h lies in a folder above the including
        // file.
        QTest::newRow("a test reaching into another test folder")
            << QList<SourceFile>{ { u"tests/store/Helpers.h"_s, {} }, { u"tests/support/Fixture.h"_s, {} },
                   { u"tests/TestSupport.h"_s, {} },
                   { u"tests/app/tst_corvath.cpp"_s,
                       { u"../store/Helpers.h"_s, u"support/Fixture.h"_s, u"TestSupport.h"_s } } }
            << QStringList{ uR"(tests/app/tst_corvath.cpp includes "../store/Helpers.h" from another test )"
                            uR"(folder, tests/store/: move what tests share into tests/support/.)"_s };
        // corvath_fixtures is a library, so being under tests/ does not exempt it. Its link to
        // corvath_store covers Session.h, but L10n.h would need a direct link to corvath_text.
        QTest::newRow("a library under tests/ is checked")
            << QList<SourceFile>{ textHeader, sessionHeader,
                   { u"tests/support/Fixture.h"_s, { u"store/Session.h"_s, u"store/text/L10n.h"_s } } }
            << QStringList{ uR"(tests/support/Fixture.h includes "store/text/L10n.h", a header of )"
                            uR"(corvath_text, but corvath_fixtures does not link corvath_text: the arrow )"
                            uR"(corvath_fixtures -> corvath_text is not declared. Add corvath_text to )"
                            uR"(target_link_libraries(corvath_fixtures) in tests/support/CMakeLists.txt if )"
                            uR"(the layering allows it, else drop the include.)"_s };
    }

    // Compares the whole list, so an extra, missing or reordered message fails the row.
    void check()
    {
        QFETCH(const QList<SourceFile>, files);
        QFETCH(const QStringList, problems);
        QCOMPARE(checkSmallBuild(files), problems);
    }

    // The tree itself: every include between libraries follows a declared link.
    void sourceTreeFollowsTheDeclaredLinks()
    {
        // The macro is a string literal, which the compiler joins with the file name before
        // QStringLiteral sees it.
        QFile graphFile(QStringLiteral(CORVATH_BINARY_DIR "/library-graph.txt"));
        QVERIFY2(graphFile.open(QIODevice::ReadOnly), "the build writes library-graph.txt when configured");
        const Graph graph = Graph::parse(graphFile.readAll());
        // parse() skips lines it does not understand without an error, so a changed file format
        // could leave the graph empty. A target known to exist guards against that.
        QVERIFY(graph.targets.contains(u"corvath_store"_s));

        // With the slash at the end, cutting root.size() characters off a path leaves
        // "store/Session.h", the relative form that the graph uses.
        const QString root = QStringLiteral(CORVATH_SOURCE_DIR) + u'/';
        // The slash here keeps a sibling folder whose name merely begins like the build folder's
        // from being skipped too.
        const QString binary = QStringLiteral(CORVATH_BINARY_DIR) + u'/';
        QList<SourceFile> files;
        QSet<QString> existing;
        QDirIterator it(
            root, { u"*.h"_s, u"*.hpp"_s, u"*.cpp"_s }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size());
            // Build trees and hidden folders hold no sources of ours.
            if (path.startsWith(binary) || relative.startsWith("build/"_L1) || relative.startsWith(u'.')
                || relative.contains("/."_L1))
                continue;
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            // The files are only collected here. check() runs after the loop because it needs the
            // complete set of existing paths to resolve an include.
            files.append({ relative, IncludeArrows::quotedIncludes(file.readAll()) });
            existing.insert(relative);
        }
        // A wrong source root would yield few or no files and so no problems; this keeps such a
        // run from passing.
        QVERIFY(files.size() > 50);

        QStringList problems;
        // Cycles are gathered into the same list as the include problems, so one run reports both
        // kinds.
        for (const QString& cycle : IncludeArrows::cycles(graph))
            problems.append(
                "The declared links form a cycle, "_L1 + cycle + ": a library links only those below it."_L1);
        problems += IncludeArrows::check(
            graph, files, existing, { QString(), u"tests/"_s }, { u"tests/"_s, u"bench/"_s });
        // Each problem gets its own line in the log, since the failure message below gives just
        // their number. noquote() leaves the quotation marks in the messages unescaped.
        for (const QString& problem : problems)
            qInfo().noquote() << problem;
        QVERIFY2(problems.isEmpty(),
            qPrintable(QString::number(problems.size()) + " problems with the layering"_L1));
    }
};

// Runs without a GUI, and the .moc file follows because the test class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestIncludeArrows)
#include "tst_includearrows.moc"
