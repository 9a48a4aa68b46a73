#!/usr/bin/python3
"""Drives a running application through its accessibility tree (AT-SPI).

Usage: atspi-walk.py APP COMMAND [ARGS]
  wait-app                  until APP is in the registry's desktop
  wait ROLE NAME            until a showing node with that role and name exists
  gone ROLE NAME            until no showing node with that role and name exists
  press NAME                a showing, enabled button's press action
  focus ROLE NAME           moves the keyboard focus to a showing node
  described ROLE NAME TEXT  until that node's description is TEXT
  secret NAME TEXT          the password text NAME shows none of TEXT
  focused ROLE NAME         until that node has the focus and nothing else claims it
                            (a node that says focused is focusable, or a window,
                            dialog or menu around the focus)
  states ROLE NAME STATE..  until that node, showing or not, has each +STATE and
                            lacks each -STATE (AT-SPI state names: -focusable, +showing)
Roles are AT-SPI role names ("push button", "label", "text", "static").
A name ending in "*" matches as a prefix. Every command gives up after
WALK_TIMEOUT seconds (30 unless set; wait-app 120, the sanitizer build's start on
a loaded machine) so a hang still fails.
"""
import os
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# This Atspi reads action names only through calls it marks deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)
TIMEOUT = float(os.environ.get("WALK_TIMEOUT", "30"))
APP_TIMEOUT = float(os.environ.get("WALK_TIMEOUT", "120"))


def fail(message):
    print("atspi-walk: " + message, file=sys.stderr)
    sys.exit(1)


def until(what, probe, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except gi.repository.GLib.Error:
            found = None  # a node that went away while being read
        if found:
            return found
        if time.monotonic() > deadline:
            fail("gave up after %gs waiting for %s" % (timeout, what))
        time.sleep(0.1)


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and (app.get_name() or "").lower() == name.lower():
            return app
    return None


def matches(node, role, name):
    if node.get_role_name() != role:
        return False
    actual = node.get_name() or ""
    return actual.startswith(name[:-1]) if name.endswith("*") else actual == name


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def find(root, role, name, depth=0, shown_only=True):
    if root is None or depth > 60:
        return None
    if matches(root, role, name) and (showing(root) or not shown_only):
        return root
    for i in range(root.get_child_count()):
        hit = find(root.get_child_at_index(i), role, name, depth + 1, shown_only)
        if hit is not None:
            return hit
    return None


def nodes(root, depth=0):
    if root is None or depth > 60:
        return
    yield root
    for i in range(root.get_child_count()):
        yield from nodes(root.get_child_at_index(i), depth + 1)


# Containers that may say focused around the control that has the focus.
FOCUS_HOLDERS = {"frame", "window", "dialog", "alert", "popup menu", "menu"}


def sole_focus(app_name, role, name):
    app = application(app_name)
    target = find(app, role, name)
    if target is None or not target.get_state_set().contains(Atspi.StateType.FOCUSED):
        return None
    for node in nodes(app):
        states = node.get_state_set()
        if (states.contains(Atspi.StateType.FOCUSED) and not states.contains(Atspi.StateType.FOCUSABLE)
                and node.get_role_name() not in FOCUS_HOLDERS):
            return None
    return target


def has_states(app_name, role, name, wanted):
    node = find(application(app_name), role, name, shown_only=False)
    if node is None:
        return None
    states = node.get_state_set()
    for want in wanted:
        state = getattr(Atspi.StateType, want[1:].upper())
        if states.contains(state) != (want[0] == "+"):
            return None
    return node


def node(app_name, role, name):
    return until("%s %r" % (role, name), lambda: find(application(app_name), role, name))


def press(app_name, name):
    def enabled_button():
        hit = find(application(app_name), "push button", name)
        return hit if hit is not None and hit.get_state_set().contains(Atspi.StateType.ENABLED) else None

    button = until("enabled button %r" % name, enabled_button)
    for i in range(button.get_n_actions()):
        if button.get_action_name(i).lower() == "press":
            button.do_action(i)
            return
    fail("button %r has no press action" % name)


def focus(app_name, role, name):
    target = node(app_name, role, name)
    if not target.grab_focus():
        fail("%s %r did not take the focus" % (role, name))
    until("focus on %s %r" % (role, name), lambda: target.get_state_set().contains(Atspi.StateType.FOCUSED))


def main(argv):
    if len(argv) < 3:
        fail(__doc__)
    app_name, command, args = argv[1], argv[2], argv[3:]
    if command == "wait-app":
        until("application %r" % app_name, lambda: application(app_name), APP_TIMEOUT)
    elif command == "wait":
        print(node(app_name, *args).get_name())
    elif command == "gone":
        until("no %s %r" % tuple(args), lambda: find(application(app_name), *args) is None)
    elif command == "press":
        press(app_name, *args)
    elif command == "focus":
        focus(app_name, *args)
    elif command == "described":
        role, name, text = args
        def described():
            hit = find(application(app_name), role, name)
            return hit is not None and hit.get_description() == text

        until("%s %r described %r" % (role, name, text), described)
    elif command == "focused":
        role, name = args
        until("the sole focus on %s %r" % (role, name), lambda: sole_focus(app_name, role, name))
    elif command == "states":
        role, name, wanted = args[0], args[1], args[2:]
        until("%s %r %s" % (role, name, " ".join(wanted)), lambda: has_states(app_name, role, name, wanted))
    elif command == "secret":
        name, typed = args
        field = node(app_name, "password text", name)
        count = Atspi.Text.get_character_count(field)
        shown = Atspi.Text.get_text(field, 0, count) or ""
        if count == 0 or typed[4:] in shown or any(c in shown for c in typed):
            fail("the password text %r reads %r" % (name, shown))
        print("%d characters, masked" % count)
    else:
        fail("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
