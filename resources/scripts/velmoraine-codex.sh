#!/bin/sh
# Quorvin's Codex launcher. The `codex` shell function runs this with the user's own codex in
# VELMORAINE_ORIGINAL_CODEX. When Quorvin runs on this computer and codex starts its interactive
# interface, the launcher starts codex's app server on a private loopback port (guarded by a
# capability token), attaches the interface to it, and tells Quorvin which terminal runs which app
# server ("connect"), and that the session ended ("disconnect", on every way out). Otherwise it
# simply runs the user's codex. Arguments, the terminal and the exit status pass through unchanged.
# POSIX sh; besides coreutils it uses only perl (perl-base is on every Debian and Ubuntu system).

original=${VELMORAINE_ORIGINAL_CODEX-}
unset VELMORAINE_ORIGINAL_CODEX
if [ -z "$original" ] || [ -d "$original" ] || [ ! -x "$original" ]; then
    printf '%s\n' "velmoraine-codex: VELMORAINE_ORIGINAL_CODEX does not name the codex program" >&2
    exit 127
fi

# Only the interactive interface can attach to an app server (also when it resumes or forks a
# session); everything else runs as is.
managed=yes
[ -t 0 ] && [ -t 1 ] || managed=no
subcommand=
case ${1-} in
    resume | fork) subcommand=$1 ;;
esac
for argument in "$@"; do
    [ "$argument" = "--" ] && break
    if [ -n "$subcommand" ] && [ "$argument" = "$subcommand" ]; then
        continue
    fi
    case $argument in
        -h | --help | -V | --version | --remote | --remote=* | --remote-auth-token-env | \
        --remote-auth-token-env=* | --cloud | --no-daemon | \
        agents | exec | e | review | login | logout | mcp | mcp-server | plugin | app-server | \
        remote-control | completion | update | doctor | sandbox | debug | resume | queue | archive | \
        delete | migrate-rollouts | migrate-nfs-db | unarchive | fork | exec-server | features | help | \
        apply | a | cloud | proto | responses-api-proxy | stdio-to-uds)
            managed=no
            break
            ;;
    esac
done
[ "$managed" = yes ] || exec "$original" "$@"

# Quorvin's per-user receiver token; without it Quorvin has never run here.
case ${XDG_DATA_HOME-} in
    /*) data_home=$XDG_DATA_HOME ;;
    *) data_home=${HOME-}/.local/share ;;
esac
token_file=$data_home/Velmoraine/receiver-token
receiver_token=
if [ -f "$token_file" ] && [ -r "$token_file" ]; then
    receiver_token=$(head -c 64 "$token_file" 2>/dev/null)
fi
case $receiver_token in
    *[!0-9a-f]*) receiver_token= ;;
esac
[ "${#receiver_token}" -eq 64 ] || exec "$original" "$@"

bridge_port=${VELMORAINE_BRIDGE_PORT:-46834}
case $bridge_port in
    '' | *[!0-9]*) exec "$original" "$@" ;;
esac

# Sends one registration line (or, without arguments, only checks that the bridge listens). Values
# reach perl through its environment alone and are escaped as JSON strings there. The line carries
# the receiver token, so it goes only to a listener of this user's own: Linux lists each listening
# socket with its owner in /proc/net/tcp and tcp6. The socket stays open until Quorvin has taken the
# line and closed it, so Quorvin can tell the sender is this user. Never waits more than two seconds.
send_registration() {
    VELMORAINE_ACTION=${1-} VELMORAINE_RECEIVER_TOKEN=$receiver_token VELMORAINE_BRIDGE_PORT_NUMBER=$bridge_port \
    VELMORAINE_SURFACE=${surface-} VELMORAINE_ENDPOINT=${endpoint-} VELMORAINE_CONNECTION=${connection-} \
    VELMORAINE_APPLICATION=${application-} VELMORAINE_CAPABILITY=${capability-} perl -MIO::Socket::INET -MIO::Select -e '
        my $port = $ENV{VELMORAINE_BRIDGE_PORT_NUMBER};
        my $socket = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $port,
                                           Proto => "tcp", Timeout => 1) or exit 1;
        # Every listener that takes connections to 127.0.0.1:port (bound there or to every address).
        my %takes = map { $_ => 1 } ("0100007F", "00000000", "0000000000000000FFFF00000100007F",
                                     "00000000000000000000000000000000");
        my $own = 0;
        for my $table ("/proc/net/tcp", "/proc/net/tcp6") {
            open(my $rows, "<", $table) or next;
            while (my $row = <$rows>) {
                my @field = split " ", $row;
                next unless @field >= 8 && $field[3] eq "0A";
                my ($address, $listening) = split /:/, $field[1];
                next unless defined $listening && hex($listening) == $port && $takes{uc $address};
                exit 1 if $field[7] ne $<;
                $own = 1;
            }
        }
        exit 1 unless $own;
        my $action = $ENV{VELMORAINE_ACTION};
        exit 0 if $action eq "";
        sub quoted {
            my $text = shift;
            $text =~ s/(["\\])/\\$1/g;
            $text =~ s/([\x00-\x1f])/sprintf("\\u%04x", ord($1))/ge;
            return "\"$text\"";
        }
        my @fields = (["action", $action], ["terminal_surface_id", $ENV{VELMORAINE_SURFACE}],
                      ["endpoint", $ENV{VELMORAINE_ENDPOINT}], ["connection_id", $ENV{VELMORAINE_CONNECTION}],
                      ["terminal_application_id", $ENV{VELMORAINE_APPLICATION}],
                      ["app_server_token", $action eq "connect" ? $ENV{VELMORAINE_CAPABILITY} : undef], ["token", $ENV{VELMORAINE_RECEIVER_TOKEN}]);
        my $line = "{" . join(",", map { quoted($_->[0]) . ":" . quoted($_->[1]) }
                                   grep { defined $_->[1] && $_->[1] ne "" } @fields) . "}\n";
        $socket->autoflush(1);
        print $socket $line;
        shutdown($socket, 1);
        my $until = time + 2;
        my $select = IO::Select->new($socket);
        while (time < $until && $select->can_read(1)) {
            last unless sysread($socket, my $ignored, 512);
        }
        close($socket);
    ' 2>/dev/null
}
send_registration || exec "$original" "$@"

# Where this session runs: a cmux surface, else the controlling terminal.
surface=
application=
uuid='[0-9a-fA-F]\{8\}-[0-9a-fA-F]\{4\}-[0-9a-fA-F]\{4\}-[0-9a-fA-F]\{4\}-[0-9a-fA-F]\{12\}'
if printf '%s' "${CMUX_WORKSPACE_ID-}" | grep -qx "$uuid" && printf '%s' "${CMUX_SURFACE_ID-}" | grep -qx "$uuid"; then
    surface=$(printf 'cmux:%s:%s' "$CMUX_WORKSPACE_ID" "$CMUX_SURFACE_ID" | tr 'A-F' 'a-f')
    application=com.cmuxterm.app
    # The bridge helper beside this launcher registers the surface with Quorvin, so a handoff can
    # bring it to the front; it ends with this session.
    bridge_helper="${0%/*}/velmoraine-cmux-bridge.pl"
    if [ -f "$bridge_helper" ] && command -v perl >/dev/null 2>&1; then
        perl "$bridge_helper" --watch-pid "$$" </dev/null >/dev/null 2>&1 &
    fi
else
    surface=$(tty 2>/dev/null) || surface=
fi
[ -n "$surface" ] || exec "$original" "$@"
if [ -z "$application" ]; then
    case ${TERM_PROGRAM-} in
        ghostty) application=com.mitchellh.ghostty ;;
        WezTerm) application=com.github.wez.wezterm ;;
        WarpTerminal) application=dev.warp.Warp-Stable ;;
    esac
fi
if [ -z "$application" ]; then
    if [ -n "${KITTY_WINDOW_ID-}" ]; then application=net.kovidgoyal.kitty
    elif [ -n "${ALACRITTY_WINDOW_ID-}" ]; then application=org.alacritty
    elif [ -n "${ZED_TERM-}" ]; then application=dev.zed.Zed
    fi
fi

# A private folder for the app server's capability token (0600) and its log.
workdir=$(umask 077 && mktemp -d "${TMPDIR:-/tmp}/velmoraine-codex.XXXXXXXX" 2>/dev/null) || exec "$original" "$@"
capability=$(od -An -N32 -tx1 /dev/urandom 2>/dev/null | tr -d ' \n')
if [ "${#capability}" -ne 64 ] || ! (umask 077 && printf '%s' "$capability" >"$workdir/app-server-token"); then
    rm -rf "$workdir"
    exec "$original" "$@"
fi

server_pid=
stop_app_server() {
    [ -n "$server_pid" ] || return 0
    kill "$server_pid" 2>/dev/null
    waited=0
    while kill -0 "$server_pid" 2>/dev/null && [ "$waited" -lt 20 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -9 "$server_pid" 2>/dev/null
    server_pid=
}

"$original" app-server --listen ws://127.0.0.1:0 --ws-auth capability-token \
    --ws-token-file "$workdir/app-server-token" </dev/null >/dev/null 2>"$workdir/app-server.log" &
server_pid=$!

# The app server names its port once it listens; give up after 10 seconds and run codex as is.
port=
waited=0
while [ "$waited" -lt 100 ]; do
    port=$(sed -n 's/.*listening on: ws:\/\/127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$workdir/app-server.log" 2>/dev/null | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
done
if [ -z "$port" ]; then
    stop_app_server
    rm -rf "$workdir"
    exec "$original" "$@"
fi

# One launcher run: its id sorts by start time, so the newest remembered bindings are kept.
started=$(date +%s%N 2>/dev/null)
case $started in
    *[!0-9]* | '') started=$(date +%s)000000000 ;;
esac
connection=$started-$$-$(od -An -N4 -tx1 /dev/urandom 2>/dev/null | tr -d ' \n')

endpoint=ws://127.0.0.1:$port

finished=
finish() {
    [ -z "$finished" ] || return 0
    finished=yes
    send_registration disconnect
    stop_app_server
    rm -rf "$workdir"
}
trap finish EXIT
trap 'finish; exit 129' HUP
trap 'finish; exit 143' TERM
trap 'interrupted=yes' INT

send_registration connect

# The token reaches the interface through its environment only, never its command line.
if [ -n "$subcommand" ]; then
    shift
    VELMORAINE_APP_SERVER_TOKEN=$capability "$original" "$subcommand" --remote "$endpoint" \
        --remote-auth-token-env VELMORAINE_APP_SERVER_TOKEN "$@"
else
    VELMORAINE_APP_SERVER_TOKEN=$capability "$original" --remote "$endpoint" \
        --remote-auth-token-env VELMORAINE_APP_SERVER_TOKEN "$@"
fi
status=$?
finish
exit "$status"
