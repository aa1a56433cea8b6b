#!/usr/bin/perl
# Connects the cmux terminal surface it runs in to Quorvin. Started beside an agent session inside
# cmux, it announces its surface ("cmux:<workspace>:<surface>") on Quorvin's bridge socket, then
# answers Quorvin's requests, one JSON line each: "identify" reports the surface cmux has focused,
# "focus" brings this surface to the front. It asks cmux through cmux's own control socket.
#
# Usage: velmoraine-cmux-bridge.pl [--socket PATH] [--cmux-socket PATH] [--workspace UUID]
#                                  [--surface UUID] [--watch-pid PID] [--once]
# Defaults: /tmp/velmoraine-cmux-<uid>/bridge.sock, $CMUX_SOCKET_PATH or /tmp/cmux.sock,
# $CMUX_WORKSPACE_ID, $CMUX_SURFACE_ID, and the parent process (the helper ends with it).
# --once leaves a surface to the helper that already serves it: it runs only while it holds the
# surface's lock file ("helper-<workspace>-<surface>.lock", holding its process id) in the bridge
# socket's folder. A hook that runs for every event of one agent session starts it so.
# Only core Perl modules are used.
use strict;
use warnings;
use Errno qw(EINTR EAGAIN EEXIST);
use Fcntl qw(:flock O_WRONLY O_CREAT O_NOFOLLOW);
use Getopt::Long qw(GetOptions);
use IO::Select;
use IO::Socket::UNIX;
use JSON::PP;
use Socket qw(SOCK_STREAM);
use Time::HiRes qw(time sleep);

my $MAX_LINE_BYTES = 8192;
my $HELLO_ACK_SECONDS = 2.0;
my $CMUX_ANSWER_SECONDS = 1.5;    # inside the bridge's 2-second request deadline
my $RECONNECT_SECONDS = 1.0;
my $UUID = qr/\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\z/;

my $bridge_path = "/tmp/velmoraine-cmux-$</bridge.sock";
my $cmux_socket = defined $ENV{CMUX_SOCKET_PATH} && $ENV{CMUX_SOCKET_PATH} ne '' ? $ENV{CMUX_SOCKET_PATH} : '/tmp/cmux.sock';
my $workspace = $ENV{CMUX_WORKSPACE_ID} // '';
my $surface = $ENV{CMUX_SURFACE_ID} // '';
my $watch_pid = getppid();
my $once = 0;
GetOptions(
    'socket=s'      => \$bridge_path,
    'cmux-socket=s' => \$cmux_socket,
    'workspace=s'   => \$workspace,
    'surface=s'     => \$surface,
    'watch-pid=i'   => \$watch_pid,
    'once'          => \$once,
) or exit 2;

# Outside cmux there is no surface to announce: nothing to do.
exit 0 unless $workspace =~ $UUID && $surface =~ $UUID;
$workspace = lc $workspace;
$surface = lc $surface;

# One helper per surface. The lock lives in the bridge socket's private folder (made here as the
# bridge would make it, when missing); a folder that is not this user's own, private and real
# is not used. The kernel drops the lock when the helper ends, so no stale file can block a later one.
my $lock;
if ($once) {
    (my $folder = $bridge_path) =~ s{/[^/]*\z}{};
    exit 0 if $folder eq '';
    mkdir($folder, 0700) or $! == EEXIST or exit 0;
    my @folder = lstat $folder or exit 0;
    exit 0 unless -d _ && $folder[4] == $< && ($folder[2] & 0777) == 0700;
    sysopen($lock, "$folder/helper-$workspace-$surface.lock", O_WRONLY | O_CREAT | O_NOFOLLOW, 0600) or exit 0;
    exit 0 unless flock($lock, LOCK_EX | LOCK_NB);
    truncate($lock, 0);
    syswrite($lock, "$$\n");
}

$SIG{PIPE} = 'IGNORE';
my $json = JSON::PP->new->utf8->canonical;

sub watched_alive { return $watch_pid <= 1 || kill(0, $watch_pid) ? 1 : 0 }

# A socket is used only when it and its folder belong to this user and the folder is private
# (for the bridge) so no other user can stand in for either end.
sub owned_socket {
    my ($path, $private_folder) = @_;
    my @info = lstat $path or return 0;
    return 0 unless -S _ && $info[4] == $<;
    return 1 unless $private_folder;
    (my $folder = $path) =~ s{/[^/]*\z}{};
    $folder = '/' if $folder eq '';
    my @folder = lstat $folder or return 0;
    return -d _ && !-l $folder && $folder[4] == $< && ($folder[2] & 0777) == 0700;
}

sub write_line {
    my ($socket, $object) = @_;
    my $text = eval { $json->encode($object) };
    return 0 unless defined $text && length($text) <= $MAX_LINE_BYTES;
    $text .= "\n";
    my $offset = 0;
    while ($offset < length $text) {
        my $written = syswrite($socket, $text, length($text) - $offset, $offset);
        if (!defined $written) {
            next if $! == EINTR;
            return 0;
        }
        return 0 if $written == 0;
        $offset += $written;
    }
    return 1;
}

# One line from a buffered socket, waiting at most $seconds (undef: as long as the watched process
# lives). Returns the line, '' on a time-out, undef when the peer closed or broke the line limit.
sub read_line {
    my ($socket, $buffer, $seconds) = @_;
    my $select = IO::Select->new($socket);
    my $deadline = defined $seconds ? time + $seconds : undef;
    while (1) {
        my $newline = index($$buffer, "\n");
        if ($newline >= 0) {
            return undef if $newline > $MAX_LINE_BYTES;
            my $line = substr($$buffer, 0, $newline);
            substr($$buffer, 0, $newline + 1) = '';
            return $line;
        }
        return undef if length($$buffer) > $MAX_LINE_BYTES;
        my $wait = defined $deadline ? $deadline - time : 1.0;
        if (defined $deadline && $wait <= 0) { return '' }
        return undef unless watched_alive();
        next unless $select->can_read($wait > 1.0 ? 1.0 : $wait);
        my $chunk;
        my $count = sysread($socket, $chunk, 4096);
        if (!defined $count) {
            next if $! == EINTR || $! == EAGAIN;
            return undef;
        }
        return undef if $count == 0;
        $$buffer .= $chunk;
    }
}

sub decode_object {
    my ($line) = @_;
    my $object = eval { $json->decode($line) };
    return ref $object eq 'HASH' ? $object : undef;
}

# One request to cmux's control socket; the decoded answer or undef.
sub ask_cmux {
    my ($method, $params) = @_;
    return undef unless owned_socket($cmux_socket, 0);
    my $socket = IO::Socket::UNIX->new(Type => SOCK_STREAM, Peer => $cmux_socket) or return undef;
    my $id = sprintf('velmoraine-%d-%d', $$, int(time * 1000));
    write_line($socket, { id => $id, method => $method, params => $params }) or return undef;
    my $buffer = '';
    my $line = read_line($socket, \$buffer, $CMUX_ANSWER_SECONDS);
    close $socket;
    return undef unless defined $line && $line ne '';
    my $answer = decode_object($line) or return undef;
    return undef unless defined $answer->{id} && $answer->{id} eq $id;
    return $answer;
}

sub identify {
    my $answer = ask_cmux('system.identify', {});
    return (0, undef) unless $answer && $answer->{ok};
    my $focused = ref $answer->{result} eq 'HASH' ? $answer->{result}{focused} : undef;
    return (1, undef) unless ref $focused eq 'HASH';
    my ($w, $s) = ($focused->{workspace_id}, $focused->{surface_id});
    my $type = $focused->{surface_type} // $focused->{type};
    return (1, undef) unless defined $w && !ref $w && $w =~ $UUID && defined $s && !ref $s && $s =~ $UUID;
    return (1, undef) unless defined $type && !ref $type;
    return (1, { workspace_id => lc $w, surface_id => lc $s, surface_type => "$type" });
}

sub focus_own_surface {
    my $answer = ask_cmux('surface.focus', { workspace_id => $workspace, surface_id => $surface });
    return $answer && $answer->{ok} ? 1 : 0;
}

sub serve {
    my ($socket) = @_;
    my $buffer = '';
    my $hello = {
        protocol_version        => 1,
        terminal_application_id => 'com.cmuxterm.app',
        terminal_surface_id     => "cmux:$workspace:$surface",
    };
    write_line($socket, $hello) or return 'retry';
    my $ack_line = read_line($socket, \$buffer, $HELLO_ACK_SECONDS);
    return 'retry' unless defined $ack_line && $ack_line ne '';
    my $ack = decode_object($ack_line) or return 'retry';
    return 'refused' unless ref $ack->{ok} && $ack->{ok};
    while (watched_alive()) {
        my $line = read_line($socket, \$buffer, undef);
        return 'retry' unless defined $line;
        next if $line eq '';
        my $request = decode_object($line);
        return 'retry' unless $request && defined $request->{id} && !ref $request->{id};
        my $op = $request->{op} // '';
        my %reply = (id => $request->{id}, ok => JSON::PP::false);
        if ($op eq 'identify') {
            my ($ok, $focused) = identify();
            $reply{ok} = $ok ? JSON::PP::true : JSON::PP::false;
            $reply{focused} = $focused if $ok;
            $reply{focused} = undef if $ok && !$focused;
        } elsif ($op eq 'focus') {
            $reply{ok} = focus_own_surface() ? JSON::PP::true : JSON::PP::false;
        }
        write_line($socket, \%reply) or return 'retry';
    }
    return 'done';
}

while (watched_alive()) {
    if (owned_socket($bridge_path, 1)) {
        my $socket = IO::Socket::UNIX->new(Type => SOCK_STREAM, Peer => $bridge_path);
        if ($socket) {
            my $outcome = serve($socket);
            close $socket;
            exit 0 if $outcome eq 'refused' || $outcome eq 'done';
        }
    }
    sleep $RECONNECT_SECONDS;
}
exit 0;
