#!/usr/bin/env python3
"""Reads one application's accessible tree over AT-SPI, as a screen reader does.

Usage: atspi_reader.py <process id>

It runs libatspi's own event loop, so it caches what it reads and keeps the
cache current only from the application's change events, as a screen reader
does. Commands arrive one a line on stdin; every answer and every event goes to
stdout as one JSON object a line:

  tree           {"reply": "tree", "tree": {...}} the application and all below it
  press <name>   {"reply": "press", "ok": bool} the first node so named, its action 0
  quit           ends

  events         {"event": "object:state-changed:selected", "name": ..., "detail1": n}

The first line is {"ready": true}, once the listeners are registered and the
application has taken note of them.
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# get_action_name's successor, get_name, is hidden behind Accessible.get_name.
warnings.filterwarnings("ignore", category=DeprecationWarning)

EVENTS = ["object:property-change:accessible-name", "object:property-change:accessible-description",
          "object:property-change:accessible-value", "object:state-changed", "object:children-changed"]


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def describe(node):
    entry = {
        "role": node.get_role_name(),
        "name": node.get_name(),
        "description": node.get_description(),
        "states": sorted(Atspi.StateType(s).value_nick for s in node.get_state_set().get_states()),
        "children": [],
    }
    interfaces = node.get_interfaces()
    if "Component" in interfaces:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        entry["extents"] = [box.x, box.y, box.width, box.height]
    if "Action" in interfaces:
        entry["actions"] = [Atspi.Action.get_action_name(node, i) for i in range(node.get_n_actions())]
    if "Value" in interfaces:
        entry["value"] = node.get_current_value()
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            entry["children"].append(describe(child))
    return entry


def find_named(node, name):
    if node.get_name() == name:
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        hit = find_named(child, name) if child is not None else None
        if hit is not None:
            return hit
    return None


def main():
    pid = int(sys.argv[1])
    Atspi.init()
    app = None
    for _ in range(100):  # the application registers itself once its bridge is up
        app = find_app(pid)
        if app is not None:
            break
        GLib.usleep(50000)
    if app is None:
        say({"error": "no application with process %d on the accessibility bus" % pid})
        return 1

    def on_event(event):
        source = event.source
        say({"event": event.type, "name": source.get_name() if source is not None else None,
             "detail1": event.detail1})

    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)
    # The registry tells the application of new listeners with a signal; an
    # uncached call made after it reaches the application behind that signal.
    app.clear_cache()
    app.get_child_count()
    say({"ready": True})

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            Atspi.event_quit()
            return False
        command, _, argument = line.strip().partition(" ")
        try:
            if command == "tree":
                say({"reply": "tree", "tree": describe(app)})
            elif command == "press":
                node = find_named(app, argument)
                say({"reply": "press", "ok": bool(node is not None and node.do_action(0))})
            elif command == "quit":
                Atspi.event_quit()
                return False
            else:
                say({"error": "unknown command " + command})
        except Exception as error:  # the test hears of it instead of waiting
            say({"error": "%s: %s" % (command, error)})
        return True

    # A channel's watch also sees lines it has already buffered.
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
