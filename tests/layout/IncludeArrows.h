#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Checks the arrows between libraries that `#include "..."` lines draw against the links the build declares.
// Every path is relative to the source root, with '/' between folders; a folder ends in '/'.
namespace IncludeArrows {

// What the build declares: the file the build writes at configure time (see tests/layout/CMakeLists.txt).
struct Graph
{
    struct Target
    {
        QString type; // STATIC_LIBRARY, INTERFACE_LIBRARY, EXECUTABLE, ...
        QString folder; // where its CMakeLists.txt is
        QSet<QString> links; // every target it links directly
    };
    QHash<QString, Target> targets;
    QHash<QString, QString> owners; // source file -> the target that lists it

    static Graph parse(const QByteArray& text);
};

// A source file and the quoted includes it holds, in order.
struct SourceFile
{
    QString path;
    QStringList includes;
};

// The quoted includes of C++ source text; angle-bracket includes are other projects' and do not count.
QStringList quotedIncludes(const QByteArray& text);

// Every arrow the build does not declare, and every file of the checked folders that belongs to no library.
// `existing` holds every file of the tree, to resolve an include the way the compiler does: beside the
// including file first, then from each of `includeRoots`. Includes that name no file of the tree (generated
// files) are left alone. Under `uncheckedFolders` only libraries are held to their links; the test programs
// there link what they please, but include nothing from another of those folders that is not a library.
QStringList check(const Graph& graph, const QList<SourceFile>& files, const QSet<QString>& existing,
    const QStringList& includeRoots, const QStringList& uncheckedFolders);

// Every cycle among the declared links, as "a -> b -> a": libraries come in an order, lowest first, and a
// static library may not reach back up (CMake would accept it and link the cycle over and over).
QStringList cycles(const Graph& graph);

} // namespace IncludeArrows
