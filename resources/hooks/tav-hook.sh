#!/bin/sh
# Wendary's Claude Code hook. Claude Code runs it for each hook event as
#   tav-hook.sh <agent> <event>
# with the hook input as JSON on standard input. It sends one line to the app's socket agent.sock beside this
# script, and for PermissionRequest waits for the app's answer line and prints it for Claude Code. It prints
# nothing else and always exits 0, so a missing or stopped app never disturbs Claude Code.
#
# This runs on every Claude Code event, so it is kept cheap: the shell gives up at once when the app is not
# there, and the perl part below loads no modules.
case $0 in */*) dir=${0%/*} ;; *) dir=. ;; esac
[ -x /usr/bin/perl ] || exit 0
[ -S "$dir/agent.sock" ] || [ -e "$dir/log-hooks" ] || exit 0
exec /usr/bin/perl -x -- "$0" "$@" 2>/dev/null
exit 0

#!/usr/bin/perl
# Hook input is never evaluated; it is checked to be one JSON object and passed on as it stands.

$SIG{PIPE} = 'IGNORE';
$SIG{ALRM} = sub { finish('timed out') };
$SIG{TERM} = $SIG{HUP} = $SIG{INT} = sub { finish('stopped') };

my ($agent, $event) = @ARGV;
$agent = 'claude' unless defined $agent && $agent ne '';
$event = '' unless defined $event;
my $dir = $0 =~ m{\A(.*)/}s ? $1 : '.'; # /s: a folder name may hold a line break
$dir = '/' if $dir eq '';
my $socket_path = "$dir/agent.sock";
my $waits = $event eq 'PermissionRequest';
my $safe = 0; # the folder is ours and nobody else can change it

# Claude Code allows a PermissionRequest hook 300 seconds; give up a little before that. Other events only send.
alarm($waits ? 295 : 10);
my $outcome = eval { run() };
finish(defined $outcome ? $outcome : 'failed');

sub run {
    my @folder = lstat $dir;
    return 'unsafe folder' unless @folder && -d _ && $folder[4] == $> && !($folder[2] & 022);
    $safe = 1;
    my @socket = lstat $socket_path;
    return 'no socket' unless @socket && -S _;
    return 'unsafe socket' unless $socket[4] == $>;

    local $/;
    my $input = <STDIN>;
    $input = '' unless defined $input;
    # Line breaks outside JSON strings are whitespace, and inside them they are not allowed: the message
    # must be one line.
    $input =~ tr/\r\n/  /;
    return 'bad input' unless one_object($input);

    my $line = '{"event":' . string($event) . ',"source":' . string($agent) . ',"host":' . host()
        . ',"payload":' . $input . "}\n";

    my $linux = $^O eq 'linux';
    return 'path too long' if length($socket_path) >= ($linux ? 108 : 104);
    # struct sockaddr_un by hand (the Socket module costs more than the rest of this script).
    my $address = $linux ? pack('S Z108', 1, $socket_path) : pack('C C Z104', 106, 1, $socket_path);
    socket(my $socket, 1, 1, 0) or return 'no socket';   # AF_UNIX, SOCK_STREAM
    connect($socket, $address) or return 'not listening';

    my $sent = 0;
    while ($sent < length $line) {
        my $wrote = syswrite($socket, $line, length($line) - $sent, $sent);
        return 'send failed' unless $wrote;
        $sent += $wrote;
    }
    return 'sent' unless $waits;

    # Wait with our side open: the app takes a closed side for the hook having gone away.
    my $answer = '';
    while (index($answer, "\n") < 0) {
        my $got = sysread($socket, $answer, 65536, length $answer);
        last unless $got;
    }
    my $end = index($answer, "\n");
    return 'no answer' if $end < 0;
    my $out = substr($answer, 0, $end + 1);
    syswrite(STDOUT, $out);
    return 'answered';
}

# True when the text is exactly one JSON object, judged by its brackets outside strings, so that nothing in
# it can end the payload early and add keys of its own to the message. Every step is linear in the text, so
# megabytes of deeply nested input are checked well inside the alarm.
sub one_object {
    # Escapes go first, so every quote left opens or closes a string.
    (my $bare = shift) =~ s/\\.//gs;
    $bare =~ s/"[^"]*"//g;
    return 0 unless $bare =~ /\A\s*\{/ && $bare =~ /\}\s*\z/ && index($bare, '"') < 0;
    $bare =~ tr/{}[]//cd;
    # Inside the outer braces the brackets must pair up. One sweep drops the empty pairs, which leaves few
    # runs in wide input; then each run of closers must mirror the end of the openers still open.
    my $inner = substr($bare, 1, -1);
    $inner =~ s/\{\}|\[\]//g;
    my $open = '';
    while ($inner =~ /\G([{\[]*)([}\]]+)/gc) {
        $open .= $1;
        (my $closers = reverse $2) =~ tr/}]/{[/;
        my $count = length $closers;
        return 0 if $count > length $open || substr($open, -$count, $count, '') ne $closers;
    }
    return $open eq '' && (pos($inner) || 0) == length $inner;
}

sub host {
    my $tty = terminal();
    my $terminal = defined $tty;
    my @pairs = (
        entrypoint => $ENV{CLAUDE_CODE_ENTRYPOINT},
        vscode_pid => $ENV{VSCODE_PID},
        bundle => $ENV{__CFBundleIdentifier},
        # Without a controlling terminal these only leaked in from whoever started the editor or app.
        term_program => $terminal ? $ENV{TERM_PROGRAM} : '',
        term_session => $terminal ? (defined $ENV{TERM_SESSION_ID} ? $ENV{TERM_SESSION_ID} : $ENV{ITERM_SESSION_ID}) : '',
        tty => $tty,
    );
    my @members;
    while (my ($key, $value) = splice(@pairs, 0, 2)) {
        push @members, string($key) . ':' . string($value);
    }
    return '{' . join(',', @members) . '}';
}

# The controlling terminal's name ("ttys003", "pts/2"), '' when it cannot be named, undef without one.
sub terminal {
    if ($^O eq 'linux') {
        open(my $stat, '<', '/proc/self/stat') or return undef;
        my $line = <$stat>;
        my $number = (split ' ', substr($line, rindex($line, ')') + 2))[4];
        return undef unless $number;
        my $major = ($number >> 8) & 0xfff;
        my $minor = ($number & 0xff) | (($number >> 12) & 0xfff00);
        return 'pts/' . (($major - 136) * 256 + $minor) if $major >= 136 && $major <= 143;
        return $minor < 64 ? "tty$minor" : 'ttyS' . ($minor - 64) if $major == 4;
        return '';
    }
    open(my $tty, '<', '/dev/tty') or return undef;
    close $tty;
    open(my $ps, '-|', '/bin/ps', '-o', 'tty=', '-p', $$) or return '';
    my $name = <$ps>;
    close $ps;
    $name = '' unless defined $name;
    $name =~ s/\A\s+|\s+\z//g;
    return $name eq '??' ? '' : $name;
}

# A JSON string of any bytes: quotes, backslashes and control characters escaped; in a text that is not
# strict UTF-8 every non-ASCII byte becomes '?', since the app refuses the whole message otherwise. Perl's own
# decoder is laxer (it takes encoded surrogates and code points beyond U+10FFFF), hence the pattern.
sub string {
    my $text = shift;
    $text = '' unless defined $text;
    $text =~ s/[\x80-\xff]/?/g unless $text =~ /\A(?:[\x00-\x7f]|[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]
        |[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}
        |[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})*\z/x;
    $text =~ s/(["\\])/\\$1/g;
    $text =~ s/([\x00-\x1f\x7f])/sprintf('\\u%04x', ord $1)/ge;
    return '"' . $text . '"';
}

# One line per run while the marker file log-hooks exists: time, process, event and outcome, never the input.
sub finish {
    my $result = shift;
    alarm 0;
    eval log_code() if $safe && -e "$dir/log-hooks";
    exit 0;
}

# Kept as text and compiled only when logging is on, so the runs without it do not pay for it.
sub log_code { <<'CODE' }
    my @t = gmtime;
    (my $name = $event) =~ tr/\x00-\x1f\x7f/?/;
    umask 077;
    if (open(my $log, '>>', "$dir/hooks.log")) {
        printf $log "%04d-%02d-%02dT%02d:%02d:%02dZ %d %s %s\n",
            $t[5] + 1900, $t[4] + 1, $t[3], $t[2], $t[1], $t[0], $$, $name, $result;
        close $log;
    }
CODE
__END__
