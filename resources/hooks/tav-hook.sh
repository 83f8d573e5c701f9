#!/usr/bin/perl
# Wendary's Claude Code hook. Claude Code runs it for each hook event as
#   tav-hook.sh <agent> <event>
# with the hook input as JSON on standard input. It sends one line to the app's socket agent.sock beside this
# script, and for PermissionRequest waits for the app's answer line and prints it for Claude Code. It prints
# nothing else and always exits 0, so a missing or stopped app never disturbs Claude Code.
#
# It runs on every Claude Code event, and perl takes longer to compile it than to run it, so what every run
# needs is kept short: perl runs it without a shell in front, it gives up before the rest is compiled when
# the app is not there, it loads no modules, and what only some runs need (waiting for the answer, unusual
# text, deeply nested input, the log, systems without /proc) sits after __END__, compiled by a run that needs
# it. Hook input is never evaluated; it is checked to be one JSON object and passed on as it stands.

my ($dir, $safe, $later);
BEGIN {
    my $slash = rindex $0, '/'; # a folder's name may hold any character, a line break too
    $dir = $slash > 0 ? substr($0, 0, $slash) : $slash ? '.' : '/';
    exit 0 unless -S $dir . '/agent.sock' || -e $dir . '/log-hooks';
}
open STDERR, '>', '/dev/null';
$SIG{PIPE} = 'IGNORE';
$SIG{ALRM} = $SIG{TERM} = $SIG{HUP} = $SIG{INT} = sub { finish($_[0] eq 'ALRM' ? 'timed out' : 'stopped') };
my ($agent, $event) = @ARGV;
my $waits = $event eq 'PermissionRequest';
# Claude Code allows a PermissionRequest hook 300 seconds; give up a little before that. Other events only
# send.
alarm($waits ? 295 : 10);
finish(eval { run() } || 'failed');

sub run {
    my @folder = lstat $dir;
    return 'unsafe folder' unless -d _ && $folder[4] == $> && !($folder[2] & 022);
    $safe = 1;
    my $path = $dir . '/agent.sock';
    my @socket = lstat $path;
    return 'no socket' unless -S _;
    return 'unsafe socket' unless $socket[4] == $>;

    # The input must be exactly one JSON object, judged by its brackets outside strings, so that nothing in
    # it can end the payload early and add keys of its own to the message; and one line, which it is once
    # its line breaks (whitespace outside strings, refused inside them) are spaces.
    # The app refuses a message past 8 MiB; more is not kept, only read to its end, so that memory stays
    # bounded and Claude Code's write does not fail.
    defined read(STDIN, my $input, 8388609) or return 'no input';
    if (length $input > 8388608) {
        1 while read(STDIN, my $rest, 65536);
        return 'too large';
    }
    $input =~ tr/\r\n/  /;
    (my $bare = $input) =~ s/\\.//gs; # escapes first, so every quote left opens or closes a string
    $bare =~ s/"[^"]*"//g;
    return 'bad input' unless $bare =~ /\A[ \t]*\{([^"]*)\}[ \t]*\z/s;
    # Inside the outer braces the brackets must pair up: pairs are removed from the inside out, a few levels
    # here, and what deeper input leaves goes to a check that stays linear however deep it goes.
    ($bare = $1) =~ tr/{}[]//cd;
    for (1 .. 8) { last unless $bare =~ s/\{\}|\[\]//g }
    return 'bad input' unless $bare eq '' || later() && paired($bare);

    # Without a controlling terminal the terminal's variables only leaked in from whoever started the
    # editor or app. Text with anything but printable ASCII is escaped after __END__.
    my $tty = terminal();
    my @terminal = defined $tty ? ($ENV{TERM_PROGRAM}, $ENV{TERM_SESSION_ID} // $ENV{ITERM_SESSION_ID}) : ();
    my @values = ($event, $agent eq '' ? 'claude' : $agent,
        @ENV{qw(CLAUDE_CODE_ENTRYPOINT VSCODE_PID __CFBundleIdentifier)}, @terminal[0, 1], $tty);
    /[^ !#-\[\]-~]/ and $_ = later() && escaped($_) for @values; # a missing value is sent as ""
    my $line = sprintf('{"event":"%s","source":"%s","host":{"entrypoint":"%s","vscode_pid":"%s","bundle":"%s",'
        . '"term_program":"%s","term_session":"%s","tty":"%s"},"payload":%s}' . "\n", @values, $input);

    # struct sockaddr_un by hand (the Socket module costs more than the rest of this script).
    my $linux = $^O eq 'linux';
    return 'path too long' if length $path >= ($linux ? 108 : 104);
    socket(my $socket, 1, 1, 0) or return 'no socket'; # AF_UNIX, SOCK_STREAM
    connect($socket, $linux ? pack('S Z108', 1, $path) : pack('C C Z104', 106, 1, $path))
        or return 'not listening';
    # A blocking socket takes the whole line in one write, or fails.
    syswrite($socket, $line) == length $line or return 'send failed';
    return $waits ? later() && answer($socket) : 'sent';
}

# The controlling terminal's name ("pts/2", "ttys003"), '' when it cannot be named, undef without one. On
# Linux its device number is the fifth field after the command's name in /proc/self/stat.
sub terminal {
    return later() && named_terminal() if $^O ne 'linux';
    open(my $stat, '<', '/proc/self/stat') or return undef;
    my $line = <$stat>;
    my $number = (split ' ', substr($line, rindex($line, ')')))[5] or return undef;
    my $major = $number >> 8 & 0xfff;
    my $minor = $number & 0xff | $number >> 12 & 0xfff00;
    return $major == 4 ? ($minor < 64 ? "tty$minor" : 'ttyS' . ($minor - 64))
        : $major >= 136 && $major <= 143 ? 'pts/' . (($major - 136) * 256 + $minor) : '';
}

sub finish {
    alarm 0;
    later() && write_log($_[0]) if $safe && -e $dir . '/log-hooks';
    exit 0;
}

# Compiles the code after __END__ on the first call.
sub later {
    $later //= eval do { local $/; <DATA> };
}
__END__
# Waits with our side open (the app takes a closed side for the hook having gone away) and prints the answer
# line as it came.
sub answer {
    my ($socket) = @_;
    my $answer = '';
    while (index($answer, "\n") < 0) {
        sysread($socket, $answer, 65536, length $answer) or return 'no answer';
    }
    syswrite(STDOUT, substr($answer, 0, index($answer, "\n") + 1));
    return 'answered';
}

# Quotes, backslashes and control characters escaped; in a text that is not strict UTF-8 every non-ASCII
# byte becomes '?', since the app refuses the whole message otherwise. Perl's own decoder is laxer (it takes
# encoded surrogates and code points beyond U+10FFFF), hence the pattern.
sub escaped {
    my $text = shift;
    $text =~ s/[\x80-\xff]/?/g unless $text =~ /\A(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]
        |[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}
        |[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})*\z/x;
    $text =~ s/(["\\])/\\$1/g;
    $text =~ s/([\x00-\x1f\x7f])/sprintf('\\u%04x', ord $1)/ge;
    return $text;
}

# Whether the brackets pair up, in one pass: each run of closers must mirror the end of the openers still
# open.
sub paired {
    my ($brackets) = @_;
    my $open = '';
    while ($brackets =~ /\G([{\[]*)([}\]]+)/gc) {
        $open .= $1;
        (my $closers = reverse $2) =~ tr/}]/{[/;
        my $count = length $closers;
        return 0 if $count > length $open || substr($open, -$count, $count, '') ne $closers;
    }
    return $open eq '' && pos($brackets) == length $brackets;
}

# The controlling terminal's name where /proc does not tell it.
sub named_terminal {
    open(my $tty, '<', '/dev/tty') or return undef;
    close $tty;
    open(my $ps, '-|', '/bin/ps', '-o', 'tty=', '-p', $$) or return '';
    my $name = <$ps> // '';
    close $ps;
    $name =~ s/\A\s+|\s+\z//g;
    return $name eq '??' ? '' : $name;
}

# One line per run while the marker file log-hooks exists: time, process, event and outcome, never the input.
sub write_log {
    my @t = gmtime;
    (my $name = $event) =~ tr/\x00-\x1f\x7f/?/;
    umask 077;
    open(my $log, '>>', "$dir/hooks.log") or return;
    printf $log "%04d-%02d-%02dT%02d:%02d:%02dZ %d %s %s\n",
        $t[5] + 1900, $t[4] + 1, $t[3], $t[2], $t[1], $t[0], $$, $name, $_[0];
    close $log;
}

1;
