#pragma once

#include <QString>

// The scripts that drive the terminal applications. Each takes its data as run arguments (mode, terminal
// device path, message), never as part of its source, so no message can change what a script does. Each
// answers "OK" (for "read": "OK", a line feed and the screen text) or "NOTFOUND".
namespace TerminalScripts {

// Every mode but "read" types the message followed by Return ("do script").
inline const QString terminal = QStringLiteral(R"(on run argv
	set mode to item 1 of argv
	set ttyPath to item 2 of argv
	set msg to item 3 of argv
	tell application "Terminal"
		repeat with w from 1 to count of windows
			repeat with i from 1 to count of tabs of window w
				set t to tab i of window w
				if tty of t is ttyPath then
					if mode is "read" then return "OK" & linefeed & (contents of tab i of window w)
					do script msg in t
					return "OK"
				end if
			end repeat
		end repeat
	end tell
	return "NOTFOUND"
end run
)");

// "raw" types without Return; "send" types and then sends a carriage return of its own, since a newline
// written with the text does not submit Claude Code's prompt.
inline const QString iTerm2 = QStringLiteral(R"(on run argv
	set mode to item 1 of argv
	set ttyPath to item 2 of argv
	set msg to item 3 of argv
	tell application "iTerm2"
		repeat with w in windows
			repeat with t in tabs of w
				repeat with s in sessions of t
					if tty of s is ttyPath then
						if mode is "read" then return "OK" & linefeed & (contents of s)
						tell s to write text msg newline no
						if mode is not "raw" then tell s to write text (character id 13) newline no
						return "OK"
					end if
				end repeat
			end repeat
		end repeat
	end tell
	return "NOTFOUND"
end run
)");

// "paste" pastes the message; "enter" presses Return.
inline const QString ghostty = QStringLiteral(R"(on run argv
	set mode to item 1 of argv
	set ttyPath to item 2 of argv
	set msg to item 3 of argv
	tell application "Ghostty"
		set found to every terminal whose tty is ttyPath
		if (count of found) is 0 then return "NOTFOUND"
		set t to item 1 of found
		if mode is "paste" then input text msg to t
		if mode is "enter" then send key "enter" to t
	end tell
	return "OK"
end run
)");

} // namespace TerminalScripts
