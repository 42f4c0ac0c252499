#!/usr/bin/python3
"""Reads the workbench's whole accessibility tree over AT-SPI, the way a
screen reader does, and opens every menu command's window to read it too.

Started by scripts/a11y-walk.sh inside a private session bus where the
workbench runs with its accessibility bridge on. For each window: every
node's name, role, description, states, extents and text; every table's
cells and headers; then the window's "刷新" buttons are pressed and the nodes
read before are read again, as a client holding them would. Windows opened by
a command are closed again with Escape. Exits non-zero when the workbench
dies or a window cannot be read."""

import argparse
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import pyatspi  # noqa: E402

# Menu commands that would end the run, change the open project or only act
# on the shot shown (the walk wants windows, not edits).
SKIP_MENU_ITEMS = {
    "退出",
    "关闭项目",
    "保存",
    "撤销",
    "重做",
    "新增",
    "复制",
    "剪切",
    "粘贴",
    "删除",
    "重新关联所有引用",
}
# Submenus whose items are not windows (the recent projects).
SKIP_SUBMENUS = {"切换项目"}
# Buttons of the pages that open a window without changing the project (the
# generation dialogs submit nothing until their own button is pressed), and
# how many of each name are pressed.
PAGE_BUTTONS = {
    "生成首帧图片",
    "生成视频",
    "显示最终提示词",
    "日志",
    "显示接口调用日志",
    "缺失报告",
    "批量生成",
    "▶ 播放",
    "选择图片",
    "选择首帧图片",
    "提取参考图",
    "翻译旁白",
    "生成",
    "提示词",
    "查看提示词",
    "生成机位图",
    "生成历史",
    "生成定妆图",
    "生成多视角参考图",
    "生成参考图",
    "生成三视图",
    "最终提示词",
    "选择",
    "添加参考图",
}
BUTTONS_PER_NAME = 2
# Buttons that only read the disk again; pressed after a window's first walk.
REFRESH_BUTTONS = {"刷新"}
# Closing buttons, for windows that Escape does not close.
CLOSE_BUTTONS = ["关闭", "取消", "知道了", "否", "Cancel", "Close", "No"]
MAX_NODES = 20000
MAX_TEXT = 2000


class WalkError(Exception):
    pass


EVENTS_SEEN = [0]


def on_event(event):
    """Reads the source of every event, as a screen reader does on each one."""
    EVENTS_SEEN[0] += 1
    try:
        source = event.source
        if source is not None:
            source.name
            source.getRoleName()
            source.getState().getStates()
        if isinstance(event.any_data, Atspi.Accessible):
            event.any_data.name
    except (GLib.GError, NotImplementedError):
        pass  # a source that went away answers with an error


def pump(seconds):
    """Waits, delivering the events that arrive meanwhile."""
    context = GLib.MainContext.default()
    deadline = time.time() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.time() >= deadline:
            return
        time.sleep(0.02)


class Walker:
    def __init__(self, pid, verbose):
        self.pid = pid
        self.verbose = verbose
        self.nodes = 0
        self.errors = []

    def alive(self):
        try:
            os.kill(self.pid, 0)
        except OSError:
            return False
        # A zombie has ended too.
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] != "Z"
        except OSError:
            return False

    def check_alive(self, where):
        if not self.alive():
            raise WalkError(f"the workbench ended while reading {where}")

    def log(self, text):
        if self.verbose:
            print(text, flush=True)

    # --- reading ---------------------------------------------------------------------
    def read_node(self, node, path):
        """Reads what a screen reader asks of one node; returns its child count."""
        self.nodes += 1
        name = node.name
        role = node.getRoleName()
        node.description
        node.getState().getStates()
        node.getAttributes()
        node.getIndexInParent()
        parent = node.parent
        if parent is not None:
            parent.getRoleName()
        ifaces = node.get_interfaces()
        if "Component" in ifaces:
            node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if "Text" in ifaces:
            text = node.queryText()
            text.getText(0, min(text.characterCount, MAX_TEXT))
            text.caretOffset
        if "Value" in ifaces:
            value = node.queryValue()
            value.currentValue, value.minimumValue, value.maximumValue
        if "Action" in ifaces:
            action = node.queryAction()
            for i in range(action.nActions):
                action.getName(i)
        if "Table" in ifaces:
            self.read_table(node.queryTable(), path)
        if "Selection" in ifaces:
            node.querySelection().nSelectedChildren
        self.log(f"{path} [{role}] {name!r}")
        return node.childCount

    def read_table(self, table, path):
        """Reads a table as a screen reader moving through its cells does."""
        rows, columns = table.nRows, table.nColumns
        table.nSelectedRows
        table.getSelectedRows()
        for c in range(columns):
            table.getColumnDescription(c)
            header = table.getColumnHeader(c)
            if header is not None:
                header.name
        for r in range(min(rows, 200)):
            table.getRowDescription(r)
            if columns:
                header = table.getRowHeader(r)
                if header is not None:
                    header.name
            for c in range(columns):
                table.isSelected(r, c)
                cell = table.getAccessibleAt(r, c)
                if cell is None:
                    continue
                cell.name
                cell.getState().getStates()
                # Where the cell is, asked back through its index.
                index = cell.getIndexInParent()
                if index >= 0:
                    table.getRowAtIndex(index)
                    table.getColumnAtIndex(index)
                    table.getRowColumnExtentsAtIndex(index)
                table.getIndexAt(r, c)
        self.log(f"{path} table {rows}x{columns}")

    def select_rows(self, node):
        """Selects each row of a table or list in turn, as a user moving down it would."""
        if "Table" not in node.get_interfaces():
            return
        table = node.queryTable()
        for r in range(min(table.nRows, 20)):
            try:
                table.addRowSelection(r)
            except GLib.GError:
                self.check_alive("a row selection")
            pump(0.05)

    def walk(self, root, label):
        """Reads every node under root; gives the nodes read, for a second pass."""
        seen = []
        stack = [(root, label)]
        while stack:
            node, path = stack.pop()
            if len(seen) >= MAX_NODES:
                raise WalkError(f"{label}: more than {MAX_NODES} nodes")
            try:
                count = self.read_node(node, path)
            except GLib.GError as e:
                self.check_alive(path)
                self.errors.append(f"{path}: {e.message}")
                continue
            seen.append((node, path))
            for i in range(count):
                try:
                    child = node.getChildAtIndex(i)
                except GLib.GError as e:
                    self.check_alive(path)
                    self.errors.append(f"{path}/{i}: {e.message}")
                    continue
                if child is not None:
                    stack.append((child, f"{path}/{i}"))
        self.check_alive(label)
        return seen

    def reread(self, seen):
        """Reads again nodes held from an earlier walk, some of which may be gone."""
        for node, path in seen:
            try:
                node.name
                node.getRoleName()
                node.getState().getStates()
                node.getIndexInParent()
                if "Component" in node.get_interfaces():
                    node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except (GLib.GError, NotImplementedError):
                pass  # a node that went away answers with an error; that is fine
            self.check_alive(path)

    # --- finding ----------------------------------------------------------------------
    def app(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.check_alive("the desktop")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                try:
                    a = desktop.getChildAtIndex(i)
                    if a is not None and a.get_process_id() == self.pid:
                        return a
                except GLib.GError:
                    pass
            pump(0.5)
        raise WalkError("the workbench did not appear on the accessibility bus")

    def windows(self, app):
        found = []
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is None:
                continue
            states = w.getState()
            if states.contains(pyatspi.STATE_VISIBLE) or states.contains(pyatspi.STATE_SHOWING):
                found.append(w)
        return found


    def find_all(self, root, predicate, limit=MAX_NODES):
        out = []
        stack = [root]
        n = 0
        while stack and n < limit:
            node = stack.pop()
            n += 1
            try:
                if predicate(node):
                    out.append(node)
                stack.extend(c for c in (node.getChildAtIndex(i) for i in range(node.childCount)) if c)
            except GLib.GError:
                self.check_alive("a search")
        return out

    def press(self, node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i).lower() in ("press", "click", "activate", "toggle"):
                action.doAction(i)
                return True
        if action.nActions:
            action.doAction(0)
            return True
        return False

    # --- the menus ----------------------------------------------------------------------
    def menu_items(self, main_window):
        """(menu path, item) of every command of the menu bar, in order."""
        bars = self.find_all(main_window, lambda n: n.getRole() == pyatspi.ROLE_MENU_BAR, limit=200)
        if not bars:
            raise WalkError("the main window has no menu bar")
        items = []

        def collect(menu, trail):
            for i in range(menu.childCount):
                entry = menu.getChildAtIndex(i)
                if entry is None or entry.getRole() == pyatspi.ROLE_SEPARATOR or not entry.name:
                    continue
                if entry.childCount:  # a submenu
                    if entry.name not in SKIP_SUBMENUS:
                        for j in range(entry.childCount):
                            sub = entry.getChildAtIndex(j)
                            if sub is not None:
                                collect(sub, trail + [entry.name])
                else:
                    items.append((trail + [entry.name], entry))

        bar = bars[0]
        for i in range(bar.childCount):
            top = bar.getChildAtIndex(i)
            if top is None:
                continue
            for j in range(top.childCount):
                menu = top.getChildAtIndex(j)
                if menu is not None:
                    collect(menu, [top.name])
        return items


def x_windows(pid):
    out = subprocess.run(
        ["xdotool", "search", "--all", "--pid", str(pid), "--onlyvisible", "--name", "."],
        capture_output=True,
        text=True,
    ).stdout.split()
    return out


def close_window(walker, app, window, xid_before):
    """Closes a window a command opened: Escape on its X window, else a closing button."""
    name = window.name
    for xid in x_windows(walker.pid):
        if xid in xid_before:
            continue
        title = subprocess.run(["xdotool", "getwindowname", xid], capture_output=True, text=True).stdout.strip()
        if title == name:
            subprocess.run(["xdotool", "windowfocus", "--sync", xid], capture_output=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True)
    for _ in range(20):
        pump(0.1)
        if not any(w.path == window.path for w in walker.windows(app)):
            return True
    for label in CLOSE_BUTTONS:
        buttons = walker.find_all(
            window, lambda n, label=label: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == label, limit=2000
        )
        if buttons:
            walker.press(buttons[0])
            pump(0.5)
            if not any(w.path == window.path for w in walker.windows(app)):
                return True
    return False


LIST_ROLES = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST, pyatspi.ROLE_TREE}


def walk_window(walker, window, label, select=True):
    seen = walker.walk(window, label)
    if select:
        # A client holding the nodes read before while the rows it selects
        # rebuild what the window shows.
        lists = [node for node, _ in seen if node.getRole() in LIST_ROLES]
        for node in lists:
            walker.select_rows(node)
        if lists:
            walker.reread(seen)
            seen = walker.walk(window, label + " (after selecting rows)")
    refresh = [
        node for node, _ in seen if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name in REFRESH_BUTTONS
    ]
    for button in refresh:
        # The same while the window reads its rows again.
        walker.press(button)
        pump(0.3)
        walker.reread(seen)
        seen = walker.walk(window, label + " (after 刷新)")
    return seen


class Run:
    def __init__(self, walker, app, main_window):
        self.walker = walker
        self.app = app
        self.main_window = main_window
        self.opened = 0

    def command(self, label, node):
        """Triggers a menu item or button, then reads and closes every window it opens."""
        walker, app = self.walker, self.app
        before = {w.path for w in walker.windows(app)}
        xid_before = set(x_windows(walker.pid))
        print(label, flush=True)
        try:
            walker.press(node)
        except GLib.GError:
            pass  # a modal box holds the answer back
        walker.check_alive(label)
        pump(1.5)
        for _ in range(3):  # a window that opens a box of its own at once
            new = [w for w in walker.windows(app) if w.path not in before]
            if not new:
                break
            for window in reversed(new):
                self.opened += 1
                print(f"  window: [{window.getRoleName()}] {window.name}", flush=True)
                walk_window(walker, window, f"{label} / {window.name}")
                if not close_window(walker, app, window, xid_before):
                    walker.errors.append(f"{label}: could not close {window.name!r}")
                walker.check_alive(label)
            pump(0.5)
        # The main window again, with whatever the command changed.
        walker.walk(self.main_window, f"[main window] after {label}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pid", type=int, required=True, help="the workbench's process id")
    parser.add_argument(
        "--only", action="append", default=[], help="trigger only the menu items and buttons with this text"
    )
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    def wanted(text):
        return not args.only or text in args.only

    # A modal box answers its opener only when it closes; the walk goes on
    # without waiting for that answer.
    Atspi.set_timeout(3000, 60000)
    walker = Walker(args.pid, args.verbose)
    # With listeners registered the workbench sends its events, and the
    # bridge looks up each event's object as it sends it.
    pyatspi.Registry.registerEventListener(on_event, "object", "window", "focus")
    app = walker.app()
    pump(2)  # the first window and its start-up notices

    main_windows = [w for w in walker.windows(app) if w.getRole() == pyatspi.ROLE_FRAME]
    if not main_windows:
        raise WalkError("no main window")
    for window in walker.windows(app):
        walk_window(walker, window, f"[{window.name}]", select=window in main_windows)
    run = Run(walker, app, main_windows[0])

    for trail, item in walker.menu_items(run.main_window):
        text = trail[-1]
        if text in SKIP_MENU_ITEMS or not wanted(text):
            continue
        if item.getState().contains(pyatspi.STATE_ENABLED):
            run.command("menu: " + " > ".join(trail), item)

    # The pages' buttons that open a window, a few of each name.
    pressed = {}
    buttons = walker.find_all(
        run.main_window, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name in PAGE_BUTTONS
    )
    for button in buttons:
        name = button.name
        if not wanted(name) or pressed.get(name, 0) >= BUTTONS_PER_NAME:
            continue
        try:
            if not button.getState().contains(pyatspi.STATE_ENABLED):
                continue
        except GLib.GError:
            continue  # a button of a panel rebuilt since
        pressed[name] = pressed.get(name, 0) + 1
        run.command(f"button: {name}", button)

    # Quitting through the menu deletes every widget while the bridge still
    # holds interfaces of them.
    if not args.only:
        quit_items = [item for trail, item in walker.menu_items(run.main_window) if trail[-1] == "退出"]
        if quit_items:
            print("menu: 项目 > 退出", flush=True)
            try:
                walker.press(quit_items[0])
            except GLib.GError:
                pass
            for _ in range(200):
                if not walker.alive():
                    break
                pump(0.1)

    print(f"read {walker.nodes} nodes and {EVENTS_SEEN[0]} events, {run.opened} windows opened")
    for e in walker.errors:
        print(f"error: {e}")
    return 1 if walker.errors else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except WalkError as e:
        print(f"a11y-walk: {e}", file=sys.stderr)
        sys.exit(2)
