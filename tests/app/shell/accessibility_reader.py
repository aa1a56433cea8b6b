#!/usr/bin/env python3
# What a screen reader sees of a running program, read through AT-SPI (pyatspi) on the session's
# accessibility bus. One request per line on standard input, one JSON answer per line on standard
# output, so a test can ask again after every key it types:
#   {"read": "<window name>"}      the showing accessible objects of that window, in tree order
#   {"windows": true}              the names of the program's showing windows
#   {"focused": true}              the control that has the keyboard focus, if any
#   {"press": "<window>", "name": "<name>"}   performs the first action other than taking the
#                                  focus of the object so named (and so described, with
#                                  "description"); a named text's only action takes the focus
# Each object: role, name, description, states, actions, box (desktop coordinates) and, for texts,
# the text itself.
import json
import sys

import pyatspi

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "Quorvin"


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.name == PROGRAM:
            return application
    return None


def states(accessible):
    try:
        return [pyatspi.stateToString(state) for state in accessible.getState().getStates()]
    except Exception:
        return []


def describe(accessible):
    entry = {"role": accessible.getRoleName(), "name": accessible.name or "",
             "description": accessible.description or "", "states": states(accessible)}
    try:
        extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry["box"] = [extents.x, extents.y, extents.width, extents.height]
    except Exception:
        entry["box"] = [0, 0, 0, 0]
    try:
        action = accessible.queryAction()
        entry["actions"] = [action.getName(index) for index in range(action.nActions)]
    except Exception:
        entry["actions"] = []
    try:
        text = accessible.queryText()
        entry["text"] = text.getText(0, -1)
    except Exception:
        entry["text"] = ""
    return entry


def showing(accessible):
    return "showing" in states(accessible)


def walk(accessible, found, depth=0):
    if depth > 60:
        return
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is None or not showing(child):
            continue
        found.append((child, describe(child)))
        walk(child, found, depth + 1)


def windows():
    application = program()
    if application is None:
        return []
    shown = []
    for index in range(application.childCount):
        window = application.getChildAtIndex(index)
        if window is not None and showing(window):
            shown.append(window)
    return shown


def window(name):
    for candidate in windows():
        if candidate.name == name:
            return candidate
    return None


def objects_of(found):
    objects = []
    walk(found, objects)
    return objects


def answer(request):
    if "windows" in request:
        return {"windows": [candidate.name for candidate in windows()]}
    if "focused" in request:
        # A focus scope around the control says it has the focus too: the control is the deepest.
        for candidate in windows():
            focused = [entry for _, entry in objects_of(candidate) if "focused" in entry["states"]]
            if focused:
                return {"focused": focused[-1], "window": candidate.name}
        return {"focused": None}
    name = request.get("read", request.get("press"))
    found = window(name) if name is not None else None
    if found is None:
        return {"error": "no window " + str(name)}
    if "read" in request:
        return {"objects": [entry for _, entry in objects_of(found)]}
    if "press" in request:
        for accessible, entry in objects_of(found):
            actions = [index for index, action in enumerate(entry["actions"]) if action != "SetFocus"]
            if entry["name"] == request["name"] and actions and \
                    request.get("description", entry["description"]) == entry["description"]:
                return {"pressed": accessible.queryAction().doAction(actions[0]),
                        "action": entry["actions"][actions[0]]}
        return {"error": "nothing named " + request["name"] + " has an action"}
    return {"error": "unknown request"}


for line in sys.stdin:
    try:
        reply = answer(json.loads(line))
    except Exception as error:  # an object that vanished while it was read: the test asks again
        reply = {"error": repr(error)}
    sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
    sys.stdout.flush()
