#!/bin/sh
# Quorvin's Claude Code hook: Claude Code runs this for each hook event with the event's JSON on
# standard input. The program beside it posts the event to Quorvin on this computer. Nothing is
# printed and the exit status is always 0, so the hook never changes what Claude Code does.
poster="${0%/*}/claude-event-post"
# Inside cmux the bridge helper beside this script registers the surface with Quorvin, so a
# handoff can bring it to the front. Claude Code runs this script for every event: a helper started
# while another serves the surface ends at once, and the one that serves it ends with Claude Code.
# cmux names the workspace and the surface by UUIDs; anything else is not a cmux surface.
hex='[0-9A-Fa-f]'
uuid="$hex$hex$hex$hex$hex$hex$hex$hex-$hex$hex$hex$hex-$hex$hex$hex$hex-$hex$hex$hex$hex-$hex$hex$hex$hex$hex$hex$hex$hex$hex$hex$hex$hex"
case "${CMUX_WORKSPACE_ID-}:${CMUX_SURFACE_ID-}" in
$uuid:$uuid)
    # Claude Code is the nearest ancestor named "claude" (it starts hooks through a shell). It is
    # looked up now: the shell in between ends with this event, leaving the helper without ancestors.
    agent=
    pid=$PPID
    hops=0
    while [ -z "$agent" ] && [ "$pid" -gt 1 ] && [ "$hops" -lt 16 ]; do
        name=
        parent=0
        while read -r key value; do
            case $key in
                Name:) name=$value ;;
                PPid:) parent=$value; break ;;
            esac
        done 2>/dev/null <"/proc/$pid/status"
        [ "$name" = claude ] && agent=$pid
        case $parent in '' | *[!0-9]*) parent=0 ;; esac
        pid=$parent
        hops=$((hops + 1))
    done
    helper="${0%/*}/velmoraine-cmux-bridge.pl"
    if [ -n "$agent" ] && [ -f "$helper" ] && command -v perl >/dev/null 2>&1; then
        perl "$helper" --once --watch-pid "$agent" </dev/null >/dev/null 2>&1 &
    fi
    ;;
esac
if [ -x "$poster" ]; then
    # The poster always exits 0; running it in place of this shell saves a process per event.
    exec "$poster" 2>/dev/null
fi
cat >/dev/null
exit 0
