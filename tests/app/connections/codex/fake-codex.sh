#!/bin/sh
# Stands in for the codex program in the launcher's tests and records every call in $FAKE_CODEX_LOG.
# "app-server" listens on a free loopback port and names it on standard error as codex does; any
# other call plays the interactive interface and exits with $FAKE_CODEX_STATUS (default 0), or,
# with FAKE_CODEX_WAIT set, waits until the terminal hangs up.
log=${FAKE_CODEX_LOG:?}
if [ "${1-}" = app-server ]; then
    token_file=
    previous=
    for argument in "$@"; do
        [ "$previous" = --ws-token-file ] && token_file=$argument
        previous=$argument
    done
    printf 'app-server %s\n' "$*" >>"$log"
    printf 'app-server-token-mode %s\n' "$(stat -c %a "$token_file")" >>"$log"
    printf 'app-server-token %s\n' "$(cat "$token_file")" >>"$log"
    exec perl -MIO::Socket::INET -e '
        my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 5, ReuseAddr => 1) or die;
        $SIG{TERM} = sub { open(my $f, ">>", $ENV{FAKE_CODEX_LOG}); print $f "app-server stopped\n"; close $f; exit 0 };
        print STDERR "codex app-server (WebSockets)\n  listening on: ws://127.0.0.1:" . $server->sockport . "\n";
        while (1) { my $client = $server->accept; close $client if $client; }'
fi
{
    printf 'tui'
    for argument in "$@"; do printf ' [%s]' "$argument"; done
    printf '\n'
    printf 'tui-token %s\n' "${VELMORAINE_APP_SERVER_TOKEN-}"
    printf 'tui-original %s\n' "${VELMORAINE_ORIGINAL_CODEX-unset}"
} >>"$log"
if [ -n "${FAKE_CODEX_WAIT-}" ]; then
    printf 'waiting\n' >>"$log"
    sleep 60
fi
exit "${FAKE_CODEX_STATUS:-0}"
