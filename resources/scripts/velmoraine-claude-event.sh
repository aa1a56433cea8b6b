#!/bin/sh
# Quorvin's Claude Code hook: Claude Code runs this for each hook event with the event's JSON on
# standard input. The program beside it posts the event to Quorvin on this computer. Nothing is
# printed and the exit status is always 0, so the hook never changes what Claude Code does.
poster="${0%/*}/claude-event-post"
if [ -x "$poster" ]; then
    # The poster always exits 0; running it in place of this shell saves a process per event.
    exec "$poster" 2>/dev/null
fi
cat >/dev/null
exit 0
