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
