#!/usr/bin/env python3
"""Reads the accessible tree of the widget host through AT-SPI, as a screen reader does.

  atspi_probe.py tree           the host's frames, each with its links (name, URI, focused,
                                place on the screen), as JSON
  atspi_probe.py press NAME     the "click" action of the link named NAME
"""
import json
import sys

import pyatspi


def host_apps():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "widget-host":
            yield app


def walk(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from walk(child)


def links(frame):
    for node in walk(frame):
        if node.getRole() != pyatspi.ROLE_LINK:
            continue
        try:
            uri = node.queryHyperlink().getURI(0)
        except NotImplementedError:
            uri = None
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        yield node, {
            "name": node.name,
            "extents": [box.x, box.y, box.width, box.height],
            "description": node.description,
            "uri": uri,
            "focused": node.getState().contains(pyatspi.STATE_FOCUSED),
        }


def tree():
    frames = []
    for app in host_apps():
        for frame in app:
            if frame is None or frame.getRole() != pyatspi.ROLE_FRAME:
                continue
            frames.append({
                "name": frame.name,
                "active": frame.getState().contains(pyatspi.STATE_ACTIVE),
                "links": [info for _, info in links(frame)],
            })
    return frames


def press(name):
    for app in host_apps():
        for frame in app:
            for node, info in links(frame):
                if info["name"] == name:
                    node.queryAction().doAction(0)
                    return True
    return False


def main():
    if sys.argv[1:2] == ["tree"]:
        print(json.dumps(tree()))
    elif sys.argv[1:2] == ["press"] and len(sys.argv) == 3:
        print("pressed" if press(sys.argv[2]) else "no such link")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
