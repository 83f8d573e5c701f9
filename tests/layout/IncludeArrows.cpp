/*
 * Reads the build's list of targets, sources and links into a graph and holds the quoted includes
 * of source files against it. parse() builds the graph; check() finds the owning target of a file
 * and of each header it includes, and reports an include whose target is not linked directly.
 * cycles() walks the same links depth first and reports loops. Problems come back as text for
 * people to read, in an order that does not depend on hashing, and the graph passed in is not
 * changed.
 */
#include "IncludeArrows.h"

#include <QRegularExpression>
#include <QStringView>
#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace IncludeArrows {

Graph Graph::parse(const QByteArray& text)
{
    // Lines may come in whatever order, because operator[] creates a target's entry the first time
    // its name is used. The line "link corvath_store corvath_text" adds corvath_text to the links
    // of corvath_store.
    Graph graph;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Also skips the empty piece after the last line break.
        if (fields.size() < 3)
            continue;
        const QString kind = QString::fromUtf8(fields[0]);
        const QString target = QString::fromUtf8(fields[1]);
        const QString value = QString::fromUtf8(fields[2]);
        if (kind == "target"_L1 && fields.size() == 4) {
            const QString folder = QString::fromUtf8(fields[3]);
            graph.targets[target].type = value;
            // The top folder is written as "/" and kept as an empty string, so that appending
            // "CMakeLists.txt" gives a path relative to the source root.
            graph.targets[target].folder = folder == "/"_L1 ? QString() : folder;
        } else if (kind == "source"_L1) {
            graph.owners.insert(value, target);
        } else if (kind == "link"_L1 || kind == "public"_L1) {
            // An interface library declares its links as those its users get.
            graph.targets[target].links.insert(value);
        }
    }
    // Only the project's own targets are nodes; Qt and system libraries drop out.
    for (Graph::Target& declared : graph.targets) {
        // Has to wait until every line is read, since a link may name a target that is declared
        // further down.
        declared.links.removeIf([&](const QString& link) { return !graph.targets.contains(link); });
    }
    return graph;
}

QStringList quotedIncludes(const QByteArray& text)
{
    // With the multiline option ^ matches at each line's start, and only blanks may precede the #,
    // so an include behind // is not found. The capture is the text between the quotation marks.
    static const QRegularExpression include(
        uR"re(^[ \t]*#[ \t]*include[ \t]*"([^"]+)")re"_s, QRegularExpression::MultilineOption);
    QStringList found;
    for (const QRegularExpressionMatch& match : include.globalMatch(QString::fromUtf8(text)))
        found.append(match.captured(1));
    return found;
}

namespace {

// Keeps the final slash: "store/text/L10n.h" gives "store/text/", and "main.cpp" gives an empty
// string. Callers can therefore append a name or compare prefixes directly.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

// `path` with "." and ".." pieces resolved; empty when it climbs above the root.
QString normalized(const QString& path)
{
    // "store/text/../Session.h" becomes store, text, then store again, and ends as
    // "store/Session.h". Empty parts are skipped, so a doubled slash does no harm.
    QStringList pieces;
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == "."_L1)
            continue;
        if (piece == ".."_L1) {
            if (pieces.isEmpty())
                return {};
            pieces.removeLast();
            continue;
        }
        pieces.append(piece);
    }
    return pieces.join(u'/');
}

// A plain prefix test is enough because folders end in a slash: "tests/" does not match
// "testsuite/a.h".
bool under(const QString& path, const QStringList& folders)
{
    return std::any_of(
        folders.begin(), folders.end(), [&](const QString& folder) { return path.startsWith(folder); });
}

QString cmakeFileOf(const Graph& graph, const QString& target)
{
    return graph.targets.value(target).folder + "CMakeLists.txt"_L1;
}

// Which library a file belongs to, and why not when it belongs to none.
struct Owner
{
    // One of the two is filled and the other left empty, so callers test `target` to see whether
    // an owner was found.
    QString target;
    QString problem;
};

// Answers which target owns a path, using an index of folders built once from the listed sources.
// It keeps a reference to the graph, which must outlive it.
class Owners
{
public:
    explicit Owners(const Graph& graph)
        : m_graph(graph)
    {
        for (auto it = graph.owners.constBegin(); it != graph.owners.constEnd(); ++it)
            m_folders[folderOf(it.key())].insert(it.value());
    }

    // The target that lists the file, else the one target that lists files of its folder.
    Owner of(const QString& path) const
    {
        if (const auto listed = m_graph.owners.constFind(path); listed != m_graph.owners.constEnd())
            return { listed.value(), {} };
        // An unlisted header goes to its folder's target if there is exactly one. Parent folders
        // are not tried, so a file in a new subfolder of store/ does not fall to the library of
        // store/.
        const QString folder = folderOf(path);
        const QSet<QString> inFolder = m_folders.value(folder);
        const QString shown = folder.isEmpty() ? u"the top folder"_s : folder;
        if (inFolder.isEmpty()) {
            return { {},
                path + " belongs to no library: no target of the build lists a file of "_L1 + shown
                    + ". Declare the folder's library (add_library in "_L1 + folder
                    + "CMakeLists.txt, and add_subdirectory in the folder above), or list the file in the "
                      "sources of the library it belongs to."_L1 };
        }
        if (inFolder.size() > 1) {
            QStringList names = inFolder.values();
            // A QSet has no fixed order; sorting keeps the message the same from run to run.
            names.sort();
            return { {},
                path + " is in no target's sources, and "_L1 + shown + " holds files of "_L1
                    + names.join(", "_L1) + ": list it in the sources of the one it belongs to."_L1 };
        }
        return { *inFolder.begin(), {} };
    }

private:
    const Graph& m_graph;
    QHash<QString, QSet<QString>> m_folders;
};

// An unknown or empty target name yields an empty type and so counts as no library.
bool isLibrary(const Graph& graph, const QString& target)
{
    return graph.targets.value(target).type.endsWith("_LIBRARY"_L1);
}

// Other CMake types, such as UTILITY for custom targets, are not held to their links.
bool checked(const Graph& graph, const QString& target)
{
    const QString type = graph.targets.value(target).type;
    return type.endsWith("_LIBRARY"_L1) || type == "EXECUTABLE"_L1;
}

} // namespace

QStringList check(const Graph& graph, const QList<SourceFile>& files, const QSet<QString>& existing,
    const QStringList& includeRoots, const QStringList& uncheckedFolders)
{
    const Owners owners(graph);
    QStringList problems;
    for (const SourceFile& file : files) {
        const bool outsideLibraries = under(file.path, uncheckedFolders);
        const Owner from = owners.of(file.path);
        if (from.target.isEmpty() && !outsideLibraries) {
            // One report for the file itself; its includes cannot be judged without an owner.
            problems.append(from.problem);
            continue;
        }
        // app/main.cpp in an executable counts. tests/store/tst_session.cpp, an executable's
        // source under tests/, does not, while tests/support/Fixture.h does, because its target is
        // a library.
        const bool arrowsCount = !from.target.isEmpty() && checked(graph, from.target)
            && (!outsideLibraries || isLibrary(graph, from.target));

        for (const QString& include : file.includes) {
            QString resolved;
            // The first match wins, so a header beside the file hides one of the same path under a
            // root. For "L10n.h" in store/text/L10n.cpp the first candidate is store/text/L10n.h.
            for (const QString& root : QStringList{ folderOf(file.path) } + includeRoots) {
                const QString candidate = normalized(root + include);
                if (!candidate.isEmpty() && existing.contains(candidate)) {
                    resolved = candidate;
                    break;
                }
            }
            if (resolved.isEmpty())
                continue; // generated, such as a moc file
            const Owner to = owners.of(resolved);
            // For a file in tests/app/, a header in tests/ passes, as "tests/app/" starts with
            // "tests/"; one in tests/store/ does not, unless a library owns it.
            if (!arrowsCount) {
                // A test program takes what tests share from a library (tests/support/) or from the folders
                // above its own, never from another test folder.
                if (under(resolved, uncheckedFolders) && !isLibrary(graph, to.target)
                    && !folderOf(file.path).startsWith(folderOf(resolved)))
                    problems.append(file.path + " includes \""_L1 + include
                        + "\" from another test folder, "_L1 + folderOf(resolved)
                        + ": move what tests share into tests/support/."_L1);
                continue;
            }
            if (to.target.isEmpty()) {
                problems.append(file.path + " includes \""_L1 + include + "\": "_L1 + to.problem);
                continue;
            }
            // Links are not followed further: if Corvath links corvath_store and that links
            // corvath_text, Corvath still needs its own link to include a header of corvath_text.
            if (to.target == from.target || graph.targets.value(from.target).links.contains(to.target))
                continue;
            problems.append(file.path + " includes \""_L1 + include + "\", a header of "_L1 + to.target
                + ", but "_L1 + from.target + " does not link "_L1 + to.target + ": the arrow "_L1
                + from.target + " -> "_L1 + to.target + " is not declared. Add "_L1 + to.target
                + " to target_link_libraries("_L1 + from.target + ") in "_L1 + cmakeFileOf(graph, from.target)
                + " if the layering allows it, else drop the include."_L1);
        }
    }
    return problems;
}

QStringList cycles(const Graph& graph)
{
    // onPath marks the targets between the start and the one being visited; done marks those whose
    // links have all been followed.
    enum class Mark { unseen, onPath, done };
    QHash<QString, Mark> marks;
    QStringList path;
    QStringList found;
    // A std::function, because the lambda has to call itself by name.
    const std::function<void(const QString&)> visit = [&](const QString& target) {
        marks[target] = Mark::onPath;
        path.append(target);
        QStringList links = graph.targets.value(target).links.values();
        links.sort(); // the same report on every run
        for (const QString& link : links) {
            // Meeting a target on the path closes a loop. With the path a, b, c, d and a link from
            // d to b, the slice from b plus b itself gives "b -> c -> d -> b". A done target is
            // passed over, so two ways down to one library are no cycle.
            const Mark mark = marks.value(link, Mark::unseen);
            if (mark == Mark::onPath)
                found.append((path.mid(path.indexOf(link)) + QStringList{ link }).join(" -> "_L1));
            else if (mark == Mark::unseen)
                visit(link);
        }
        path.removeLast();
        marks[target] = Mark::done;
    };
    QStringList targets = graph.targets.keys();
    targets.sort();
    // Starts from each target not reached yet, since parts of the graph need not be connected.
    for (const QString& target : targets) {
        if (marks.value(target, Mark::unseen) == Mark::unseen)
            visit(target);
    }
    return found;
}

} // namespace IncludeArrows
