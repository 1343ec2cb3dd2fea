#!/usr/bin/python3
"""An assistive-technology client of the window tests, over the AT-SPI bus as a screen reader uses it.

  atspi_client.py walk SECONDS          reads the whole tree of every application again and again (names,
                                        roles, states, children), as a screen reader polling the window does
  atspi_client.py press NAME SECONDS    presses the first button called NAME, once one shows
  atspi_client.py select-first SECONDS  selects the first item of the first list that has one

Each command prints one line ("walked N", "pressed NAME", "selected NAME") and exits 0, or says what it did
not find and exits 1. Objects that go away while they are read are passed over, as a screen reader does.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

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
    end = time.monotonic() + seconds
    count = 0
    while time.monotonic() < end:
        for node in nodes():
            read(node)
            count += 1
            if time.monotonic() >= end:
                break
    print(f"walked {count}", flush=True)
    return 0


def until(seconds, find):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    return None


def press(name, seconds):
    def find():
        for node in nodes():
            try:
                if node.get_role() in BUTTON_ROLES and node.get_name() == name:
                    state = node.get_state_set()
                    if state.contains(Atspi.StateType.SHOWING) and state.contains(Atspi.StateType.ENABLED):
                        action = node.get_action_iface()
                        if action and action.do_action(0):
                            return True
            except Exception:
                continue
        return False

    if until(seconds, find):
        print(f"pressed {name}", flush=True)
        return 0
    print(f"no button called {name}", flush=True)
    return 1


def select_first(seconds):
    def find():
        for node in nodes():
            try:
                if node.get_role() not in LIST_ROLES or node.get_child_count() < 1:
                    continue
                if not node.get_state_set().contains(Atspi.StateType.SHOWING):
                    continue
                selection = node.get_selection_iface()
                if selection and selection.select_child(0):
                    return node.get_name() or "list"
            except Exception:
                continue
        return None

    name = until(seconds, find)
    if name:
        print(f"selected {name}", flush=True)
        return 0
    print("no list with an item", flush=True)
    return 1


def main(argv):
    if len(argv) == 3 and argv[1] == "walk":
        return walk(float(argv[2]))
    if len(argv) == 4 and argv[1] == "press":
        return press(argv[2], float(argv[3]))
    if len(argv) == 3 and argv[1] == "select-first":
        return select_first(float(argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
