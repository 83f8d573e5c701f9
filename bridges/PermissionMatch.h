#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// What identifies a held permission request, so that a bridge presses Allow or Deny only in a dialog that
// asks about this very request and not about one that another chat or a later tool call put up meanwhile.
class PermissionMatch
{
public:
    // The kind of request and its main argument.
    struct Subject
    {
        enum class Kind {
            command, // the shell command of a Bash request
            url, // the address of a WebFetch request
            file, // the full path of a Write, Edit, MultiEdit, NotebookEdit or Read request
            query, // the search text of a WebSearch request
            other, // any other request, or one whose main argument is missing
        };

        Kind kind = Kind::other;
        QString text; // empty for `other`

        friend bool operator==(const Subject&, const Subject&) = default;
    };

    // One text of a dialog, in reading order.
    struct Leaf
    {
        QString text;
        bool isButton = false; // a button's title
        bool isCommandBox = false; // the content of the dialog's command box

        friend bool operator==(const Leaf&, const Leaf&) = default;
    };

    static constexpr qsizetype maxWords = 60;

    // From a tool name and its input as the hook delivered it; never fails.
    PermissionMatch(const QString& tool, const QJsonObject& input);

    const Subject& subject() const { return m_subject; }
    // The lower-cased words of the main argument (the file name only, for a file), at most `maxWords`, in
    // order with repeats; none when no word could be taken.
    const std::optional<QStringList>& words() const { return m_words; }

    // The lower-cased words of a text: the runs of letters and numbers; every other character separates.
    static QStringList words(QStringView text);

    // Whether the request's words are present in `text`: at least nine in ten of them, a word of four or more
    // characters also when the text runs it into a neighbour or splits it.
    bool isShown(const QString& text) const;
    // Whether a dialog whose texts are `leaves` shows this request; `folder` is the session's project folder
    // (possibly empty), against which a dialog shows a file's folder.
    bool matches(const QList<Leaf>& leaves, const QString& folder) const;

    // A path as the system compares paths: the home folder for a leading tilde, "." and ".." resolved, no
    // redundant or trailing slashes, and the "/private" that macOS puts before /tmp, /var and /etc dropped.
    static QString plain(const QString& path);

    friend bool operator==(const PermissionMatch&, const PermissionMatch&) = default;

private:
    Subject m_subject;
    std::optional<QStringList> m_words;
};
