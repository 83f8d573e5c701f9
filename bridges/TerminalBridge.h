#pragma once

#include <QString>
#include <optional>

// Typing replies into the Claude Code prompt of a terminal tab.
class TerminalBridge
{
public:
    // The terminal applications a reply can be typed into.
    enum class App { terminal, iTerm2, ghostty };

    // The TERM_PROGRAM value each application sets for its shells.
    static QString termProgram(App app)
    {
        using namespace Qt::StringLiterals;
        switch (app) {
        case App::terminal:
            return u"Apple_Terminal"_s;
        case App::iTerm2:
            return u"iTerm.app"_s;
        case App::ghostty:
            return u"ghostty"_s;
        }
        return {};
    }

    // The bundle identifier each application runs under, by which it is looked for.
    static QString bundleIdentifier(App app)
    {
        using namespace Qt::StringLiterals;
        switch (app) {
        case App::terminal:
            return u"com.apple.Terminal"_s;
        case App::iTerm2:
            return u"com.googlecode.iterm2"_s;
        case App::ghostty:
            return u"com.mitchellh.ghostty"_s;
        }
        return {};
    }

    // What the screen shows of Claude Code's prompt box.
    enum class PromptState {
        empty, // no text, or only the placeholder hint
        draft, // the user has text typed in it
        noPrompt, // no prompt box, as while a menu or question is open
    };

    // The text in the prompt box of a screen, as one line; none when no prompt box is found.
    static std::optional<QString> promptDraft(const QString& screen);
    static PromptState promptState(const QString& screen);
    // The placeholder hint Claude Code shows in an empty box: Try "…".
    static bool isPlaceholder(const QString& prompt);
    // The lines of a reply trimmed of spaces and tabs, empty ones dropped, joined by single spaces.
    static QString singleLine(const QString& text);
    // Every run of white space (line breaks included) as one space, none at the ends.
    static QString normalized(const QString& text);

    // The application whose TERM_PROGRAM is exactly `value`; none for every other terminal.
    static std::optional<App> app(const QString& termProgramValue)
    {
        for (const App candidate : { App::terminal, App::iTerm2, App::ghostty }) {
            if (termProgramValue == termProgram(candidate))
                return candidate;
        }
        return std::nullopt;
    }
};
