#!/usr/bin/python3
"""An assistive-technology client of the window tests, over the AT-SPI bus as a screen reader uses it.

  atspi_client.py walk SECONDS          reads the whole tree of every application again and again (names,
                                        roles, states, children) and the source of every event the window
                                        sends, as a screen reader does
  atspi_client.py press NAME SECONDS [COUNT]
                                        once COUNT (1) buttons called NAME show, presses the last (a dialog's)
  atspi_client.py dump                  prints the tree (role, name, child count), for a failing test's log

Each command prints one line ("walked N", "pressed NAME") and exits 0, or says what it did
not find and exits 1. Objects that go away while they are read are passed over, as a screen reader does.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}
LIST_ROLES = {Atspi.Role.LIST, Atspi.Role.TABLE, Atspi.Role.TREE, Atspi.Role.TREE_TABLE}


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    out = []
    for i in range(min(count, 2000)):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


def nodes():
    """Every object of every application, depth first; a vanished object ends only its own branch."""
    stack = [Atspi.get_desktop(0)]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(reversed(children(node)))


def read(node):
    for part in (node.get_name, node.get_role, node.get_state_set, node.get_description):
        try:
            part()
        except Exception:
            pass


def walk(seconds):
    """Polls the tree and, as a screen reader does, listens to the window's events and reads each one's source."""
    events = [0]

    def on_event(event):
        events[0] += 1
        read(event.source)

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:", "window:", "focus:"):
        listener.register(kind)
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    count = 0
    while time.monotonic() < end:
        for node in nodes():
            read(node)
            count += 1
            while context.iteration(False):
                pass
            if time.monotonic() >= end:
                break
    for kind in ("object:", "window:", "focus:"):
        listener.deregister(kind)
    print(f"walked {count}, {events[0]} events", flush=True)
    return 0


def until(seconds, find):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    return None


def press(name, seconds, count=1):
    """Once COUNT showing, enabled buttons are called NAME, presses the last: the one of the window opened last
    (a dialog's)."""
    def find():
        found = []
        for node in nodes():
            try:
                if node.get_role() in BUTTON_ROLES and node.get_name() == name:
                    state = node.get_state_set()
                    if state.contains(Atspi.StateType.SHOWING) and state.contains(Atspi.StateType.ENABLED):
                        found.append(node)
            except Exception:
                continue
        if len(found) < count:
            return False
        try:
            action = found[-1].get_action_iface()
            return bool(action and action.do_action(0))
        except Exception:
            return False

    if until(seconds, find):
        print(f"pressed {name}", flush=True)
        return 0
    print(f"no button called {name}", flush=True)
    return 1


def dump():
    stack = [(Atspi.get_desktop(0), 0)]
    while stack:
        node, depth = stack.pop()
        try:
            state = node.get_state_set()
            marks = "".join(f" [{mark}]" for kind, mark in ((Atspi.StateType.SHOWING, "hidden"),
                                                            (Atspi.StateType.ENABLED, "disabled"))
                            if not state.contains(kind))
            print(f"{'  ' * depth}{node.get_role_name()} '{node.get_name()}' ({node.get_child_count()}){marks}")
        except Exception:
            continue
        stack.extend((child, depth + 1) for child in reversed(children(node)))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "walk":
        return walk(float(argv[2]))
    if len(argv) in (4, 5) and argv[1] == "press":
        return press(argv[2], float(argv[3]), int(argv[4]) if len(argv) == 5 else 1)
    if len(argv) == 2 and argv[1] == "dump":
        return dump()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
