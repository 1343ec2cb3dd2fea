#!/usr/bin/python3
"""An assistive-technology client of the window tests, over the AT-SPI bus as a screen reader uses it.

  atspi_client.py walk SECONDS          reads the whole tree of every application again and again (names,
                                        roles, states, children) and the source of every event the window
                                        sends, as a screen reader does
  atspi_client.py press NAME SECONDS [COUNT]
                                        once COUNT (1) buttons called NAME show, presses the last (a dialog's)
  atspi_client.py past SECONDS [NAME]   once an object called NAME (any) shows, asks every object for its child
                                        at its child count, one past it and 1000 (when that is past it too), as
                                        a client whose count is stale does: each answer must be no object;
                                        with -NAME, once a window shows and what is called NAME is covered
  atspi_client.py select NAME SECONDS   once a list item called NAME shows, selects it through its list's
                                        selection or row selection (as a screen reader's "select" does)
  atspi_client.py ends SECONDS [NAME [LEAST]]
                                        once an object called NAME (any; -NAME as for past) shows, asks each showing list and
                                        table for the cells one row and one column past its last (extents,
                                        selection, index, headers, descriptions), and each showing text field and
                                        spin box (an empty field gets "mario" typed into it first, and
                                        taken out after; a field holding text gets it typed anew) for the word,
                                        the sentence and the line at, before and after the end of its text and one
                                        past it, its text and range extents over the whole int range: each must be
                                        answered within a second, with Qt's answer for nothing there;
                                        it waits until at least LEAST (1) lists and fields show
  atspi_client.py tap NAME SECONDS      once a showing button holds an object called NAME (a library row holds its
                                        title), presses it
  atspi_client.py act NAME ACTION SECONDS
                                        once an object called NAME shows, does its action called ACTION (a combo
                                        box's ShowMenu opens its list)
  atspi_client.py dump                  prints the tree (role, name, child count), for a failing test's log

Each command prints one line ("walked N", "pressed NAME", "asked N objects", "selected NAME", "asked N questions
of T lists and F fields", "tapped NAME", "did ACTION of NAME") and exits 0, or
says what it did not find (for past: each object that answered, and an application that left) and exits 1. Objects that go away while they are read are passed over, as a screen reader does.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}
ITEM_ROLES = {Atspi.Role.LIST_ITEM, Atspi.Role.TABLE_CELL}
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


def outcome(found, done, missing):
    """Prints what a command did, or what it did not find; its exit status."""
    print(done if found else missing, flush=True)
    return 0 if found else 1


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

    return outcome(until(seconds, find), f"pressed {name}", f"no button called {name}")


def holds(node, name):
    return any(child.get_name() == name for child in children(node))


def tap(name, seconds):
    """Presses the last showing, enabled button that holds an object called NAME (the one of the window opened
    last): a row of the library panel, whose title is a label in it."""
    def find():
        found = []
        for node in nodes():
            try:
                if node.get_role() in BUTTON_ROLES and holds(node, name):
                    state = node.get_state_set()
                    if state.contains(Atspi.StateType.SHOWING) and state.contains(Atspi.StateType.ENABLED):
                        found.append(node)
            except Exception:
                continue
        try:
            action = found[-1].get_action_iface() if found else None
            return bool(action and action.do_action(0))
        except Exception:
            return False

    return outcome(until(seconds, find), f"tapped {name}", f"no button holds {name}")


def act(name, wanted, seconds):
    """Does the action called WANTED of the last showing object called NAME (the one of the window opened last)."""
    def find():
        found = []
        for node in nodes():
            try:
                if node.get_name() != name or not showing(node):
                    continue
                action = node.get_action_iface()
                for i in range(action.get_n_actions() if action is not None else 0):
                    if action.get_action_name(i) == wanted:
                        found.append((action, i))
            except Exception:
                continue
        try:
            return bool(found) and bool(found[-1][0].do_action(found[-1][1]))
        except Exception:
            return False

    if until(seconds, find):
        return outcome(True, f"did {wanted} of {name}", "")
    for node in nodes():
        try:
            action = node.get_action_iface() if node.get_name() == name else None
            if action is not None:
                names = [action.get_action_name(i) for i in range(action.get_n_actions())]
                print(f"{describe(node)} does {names}", flush=True)
        except Exception:
            continue
    return outcome(False, "", f"nothing called {name} does {wanted}")


def describe(node):
    try:
        return f"{node.get_role_name()} '{node.get_name()}'"
    except Exception:
        return "(gone)"


def applications():
    out = set()
    for app in children(Atspi.get_desktop(0)):
        try:
            out.add(app.get_process_id())
        except Exception:
            pass
    return out


def showing_called(name):
    for node in nodes():
        try:
            if node.get_name() == name and node.get_state_set().contains(Atspi.StateType.SHOWING):
                return node
        except Exception:
            continue
    return None


def covered(name):
    """A window shows, and objects called NAME are there but none shows (a full-screen view is over them). Items
    of lists are not looked at: they show while in their list's scrolled part, whether the list shows or not."""
    window = there = False
    for node in nodes():
        try:
            state = node.get_state_set()
            role = node.get_role()
            if role == Atspi.Role.FRAME and state.contains(Atspi.StateType.SHOWING):
                window = True
            if node.get_name() == name and role not in ITEM_ROLES:
                if state.contains(Atspi.StateType.SHOWING):
                    return False
                there = True
        except Exception:
            continue
    return window and there


def report(wrong, before, summary):
    """Prints each wrong answer, the applications that left the bus since BEFORE and the summary; those that left."""
    left = before - applications()
    for line in wrong:
        print(line, flush=True)
    if left:
        print(f"applications left the bus while asked: {sorted(left)}", flush=True)
    print(summary, flush=True)
    return left


def ready(seconds, name):
    """Once an object called NAME shows (any when None), or with -NAME once a window shows and NAME is covered;
    says what it waited for in vain."""
    if name is not None and name.startswith("-"):
        if not until(seconds, lambda: covered(name[1:])):
            print(f"{name[1:]} never covered", flush=True)
            return False
    elif name is not None and until(seconds, lambda: showing_called(name)) is None:
        print(f"nothing called {name}", flush=True)
        return False
    return True


def past(seconds, name=None):
    """Asks every object for children past its last. An object that goes away meanwhile is passed over; one that
    answers with an object, or an application that leaves the bus while it is asked, is reported."""
    if not ready(seconds, name):
        return 1
    before = applications()
    asked = 0
    answered = []
    for node in nodes():
        try:
            count = node.get_child_count()
        except Exception:
            continue
        asked += 1
        for index in sorted({count, count + 1, max(1000, count)}):
            if index < count:
                continue
            try:
                child = node.get_child_at_index(index)
            except Exception:
                continue
            if child is not None:
                answered.append(f"{describe(node)} ({count}) answered child {index}: {describe(child)}")
    left = report(answered, before, f"asked {asked} objects")
    return 1 if answered or left or asked == 0 else 0


def select(name, seconds):
    """Selects the list item called NAME through its list: its selection, or its table's row selection."""
    def find():
        for node in nodes():
            try:
                if node.get_name() != name or not node.get_state_set().contains(Atspi.StateType.SHOWING):
                    continue
                parent = node.get_parent()
                if parent is None or parent.get_role() not in LIST_ROLES:
                    continue
                index = node.get_index_in_parent()
                selection = parent.get_selection_iface()
                if selection is not None:
                    if selection.is_child_selected(index) or selection.select_child(index):
                        return selection.is_child_selected(index)
                    continue
                table = parent.get_table_iface()
                if table is not None:
                    row = table.get_row_at_index(index)
                    if table.is_row_selected(row) or table.add_row_selection(row):
                        return table.is_row_selected(row)
            except Exception:
                continue
        return False

    return outcome(until(seconds, find), f"selected {name}", f"no list item called {name}")


TEXT_ROLES = {Atspi.Role.ENTRY, Atspi.Role.SPIN_BUTTON, Atspi.Role.PASSWORD_TEXT, Atspi.Role.TEXT,
              Atspi.Role.EDITBAR}
BOUNDARIES = {"word": (Atspi.TextBoundaryType.WORD_START, Atspi.TextBoundaryType.WORD_END),
              "sentence": (Atspi.TextBoundaryType.SENTENCE_START, Atspi.TextBoundaryType.SENTENCE_END),
              "line": (Atspi.TextBoundaryType.LINE_START, Atspi.TextBoundaryType.LINE_END)}
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
ANSWER_SECONDS = 1


class Unanswered(Exception):
    pass


def timed_out(error):
    text = str(error)
    return "Timeout" in text or "timed out" in text or "Did not receive a reply" in text


def answer(node, question):
    """The answer to one question, given within ANSWER_SECONDS. A question not answered in time is asked once more
    after the window answers a plain one (a busy machine can hold a window for a moment); not answered again, it
    raises Unanswered."""
    for attempt in range(2):
        Atspi.set_timeout(ANSWER_SECONDS * 1000, ANSWER_SECONDS * 1000)
        try:
            return question()
        except Exception as error:  # noqa: BLE001 (GLib errors have no finer class here)
            if not timed_out(error):
                return f"error: {error}"
        finally:
            Atspi.set_timeout(25000, 25000)
        if attempt == 0:
            try:
                node.get_role()
            except Exception:
                break
    raise Unanswered()


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def table_questions(table):
    """The questions about the cells one row and one column past the last; each with the answers that say
    nothing is there."""
    rows, columns = table.get_n_rows(), table.get_n_columns()
    cells = sorted({(rows, 0), (0, columns), (rows, columns), (0, 0) if rows == 0 or columns == 0 else (rows, 0)})
    out = []
    for row, column in cells:
        out += [
            (f"cell ({row}, {column})", lambda r=row, c=column: table.get_accessible_at(r, c), (None, "error")),
            (f"index of ({row}, {column})", lambda r=row, c=column: table.get_index_at(r, c), (-1, "error")),
            (f"row extent at ({row}, {column})", lambda r=row, c=column: table.get_row_extent_at(r, c), (-1, 0)),
            (f"column extent at ({row}, {column})", lambda r=row, c=column: table.get_column_extent_at(r, c), (-1, 0)),
            (f"is ({row}, {column}) selected", lambda r=row, c=column: table.is_selected(r, c), (False,)),
        ]
    out += [
        (f"extents at index {rows * columns}", lambda: table.get_row_column_extents_at_index(rows * columns)[0],
         (False,)),
        (f"row at index {rows * columns + columns}", lambda: table.get_row_at_index(rows * columns + columns),
         (-1, "error")),
        (f"row header {rows}", lambda: table.get_row_header(rows), (None,)),
        (f"column header {columns}", lambda: table.get_column_header(columns), (None,)),
        (f"row description {rows}", lambda: table.get_row_description(rows), ("",)),
        (f"column description {columns}", lambda: table.get_column_description(columns), ("",)),
        (f"is row {rows} selected", lambda: table.is_row_selected(rows), (False,)),
        (f"is column {columns} selected", lambda: table.is_column_selected(columns), (False,)),
        (f"select row {rows}", lambda: table.add_row_selection(rows), (False,)),
        (f"select column {columns}", lambda: table.add_column_selection(columns), (False,)),
    ]
    return out


def text_range(text, method, offset, boundary):
    got = method(text, offset, boundary)
    return (got.content, got.start_offset, got.end_offset)


def text_questions(text):
    """The word, sentence and line at, before and after the end of the text and one past it; the text and the
    extents over the whole int range. Past the end nothing is there; at the end the answers only must come."""
    count = text.get_character_count()
    out = []
    for offset in (count, count + 1):
        for name, kinds in BOUNDARIES.items():
            for kind in kinds:
                for where, method in (("at", Atspi.Text.get_text_at_offset),
                                      ("before", Atspi.Text.get_text_before_offset),
                                      ("after", Atspi.Text.get_text_after_offset)):
                    expected = None if offset == count else (("", -1, -1),)
                    out.append((f"{name} {where} {offset} ({kind.value_nick})",
                                lambda o=offset, k=kind, m=method: text_range(text, m, o, k), expected))
    whole = text.get_text(0, count)
    out += [
        (f"text {INT_MIN}..{INT_MAX}", lambda: text.get_text(INT_MIN, INT_MAX), (whole,)),
        (f"range extents {INT_MIN}..{INT_MAX}",
         lambda: (lambda r: (r.x, r.y, r.width, r.height))(
             text.get_range_extents(INT_MIN, INT_MAX, Atspi.CoordType.SCREEN)), None),
        (f"character extents at {count + 1}",
         lambda: (lambda r: (r.width, r.height))(text.get_character_extents(count + 1, Atspi.CoordType.SCREEN)),
         ((0, 0),)),
    ]
    return out


TYPED = "mario"


def typed_into(node):
    """An empty editable field gets "mario" typed at its start, through its editable text, as a user's typing; its
    editable text when it did. A field holding text gets that typed anew (the caret ends where typing leaves it)."""
    try:
        text = node.get_text_iface()
        editable = node.get_editable_text_iface()
        if text is None or editable is None or not node.get_state_set().contains(Atspi.StateType.EDITABLE):
            return None
        count = text.get_character_count()
        if count > 0:
            held = text.get_text(0, count)
            if editable.delete_text(0, count) and text.get_character_count() == 0:
                editable.insert_text(0, held, len(held.encode()))
            if text.get_text(0, text.get_character_count()) != held:
                editable.set_text_contents(held)
            return None
        if editable.insert_text(0, TYPED, len(TYPED)) and text.get_character_count() == len(TYPED):
            return editable
    except Exception:
        pass
    return None


def askable(node):
    """The list or table, or the text field or spin box, the node is, to be asked about its end: (table, text)."""
    role = node.get_role()
    return (node.get_table_iface() if role in LIST_ROLES else None,
            node.get_text_iface() if role in TEXT_ROLES else None)


def showing_asked():
    count = 0
    for node in nodes():
        try:
            count += showing(node) and any(part is not None for part in askable(node))
        except Exception:
            continue
    return count


def ends(seconds, name=None, least=1):
    """Asks each showing list, table, text field and spin box about what lies past its end, once at least LEAST of
    them show."""
    if not ready(seconds, name):
        return 1
    if least > 0 and until(seconds, lambda: showing_asked() >= least) is None:
        print(f"fewer than {least} lists and fields show", flush=True)
        return 1
    before = applications()
    wrong = []
    asked_of = []
    asked = lists = fields = 0
    for node in nodes():
        if not showing(node):
            continue
        try:
            table, text = askable(node)
        except Exception:
            continue
        questions = []
        typed = None
        try:
            if table is not None:
                questions = table_questions(table)
                lists += 1
            elif text is not None:
                typed = typed_into(node)
                questions = text_questions(text)
                fields += 1
        except Exception:
            continue
        label = describe(node)
        if questions:
            asked_of.append(label)
        for what, question, expected in questions:
            asked += 1
            try:
                got = answer(node, question)
            except Unanswered:
                # A window that answers nothing more can be asked nothing more.
                wrong.append(f"{label}: {what}: no answer within {ANSWER_SECONDS} s")
                for line in wrong:
                    print(line, flush=True)
                return 1
            if expected is not None and got not in expected and not (
                    "error" in expected and isinstance(got, str) and got.startswith("error")):
                wrong.append(f"{label}: {what}: {got!r}, not {expected!r}")
        if typed is not None:
            # What was typed goes again: a search field filters no list of the later steps.
            try:
                typed.delete_text(0, len(TYPED))
            except Exception:
                pass
        if before - applications():
            break
    left = report(wrong, before, f"asked {asked} questions of {lists} lists and {fields} fields: {', '.join(asked_of)}")
    return 1 if wrong or left or lists + fields < least else 0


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
    if len(argv) in (3, 4) and argv[1] == "past":
        return past(float(argv[2]), argv[3] if len(argv) == 4 else None)
    if len(argv) == 4 and argv[1] == "select":
        return select(argv[2], float(argv[3]))
    if len(argv) in (3, 4, 5) and argv[1] == "ends":
        return ends(float(argv[2]), argv[3] if len(argv) >= 4 else None, int(argv[4]) if len(argv) == 5 else 1)
    if len(argv) == 4 and argv[1] == "tap":
        return tap(argv[2], float(argv[3]))
    if len(argv) == 5 and argv[1] == "act":
        return act(argv[2], argv[3], float(argv[4]))
    if len(argv) == 2 and argv[1] == "dump":
        return dump()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
