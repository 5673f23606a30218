#!/usr/bin/env python3
"""Plays an unelevated user who changes the launcher's files and the links
in its temporary folder's path while it runs. Started (as a Unix program,
which Wine can start) by the end-to-end tests:

  repoint_link.py FLAGS [--link LINK TARGET | --unlink LINK]...
                  [--when TRIGGER SIZE ACTION]

makes each LINK a Unix symbolic link to TARGET (or removes it, as a Windows
program under Wine can't: it would remove what the link points to) and
writes FLAGS/ready; then,
with --when, waits until TRIGGER exists (a file of at least SIZE bytes; a
folder when SIZE is -1) and at once does ACTION:

  repoint LINK TARGET   LINK is made to point to TARGET, replaced in one step
  replace FILE SOURCE   FILE's bytes become SOURCE's (written in place)

and writes FLAGS/done (or FLAGS/timeout after 120 s without the trigger).
Paths are Unix paths."""
import os
import sys
import time


def make_link(link, target):
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.remove(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, link)


def triggered(trigger, size):
    try:
        return os.path.isdir(trigger) if size < 0 else os.path.getsize(trigger) >= size
    except OSError:
        return False


def main(args):
    flags = args.pop(0)
    when = None
    while args:
        option = args.pop(0)
        if option == "--link":
            make_link(args.pop(0), args.pop(0))
        elif option == "--unlink":
            link = args.pop(0)
            if os.path.islink(link):
                os.remove(link)
        elif option == "--when":
            when = (args.pop(0), int(args.pop(0)), args)
            break
        else:
            raise SystemExit("repoint_link.py: unknown option " + option)
    open(os.path.join(flags, "ready"), "w").close()
    if when is None:
        return 0

    trigger, size, action = when
    deadline = time.monotonic() + 120
    while not triggered(trigger, size):
        if time.monotonic() > deadline:
            open(os.path.join(flags, "timeout"), "w").close()
            return 1
        time.sleep(0.002)
    if action[0] == "repoint":
        make_link(action[1], action[2])
    elif action[0] == "replace":
        with open(action[2], "rb") as source:
            data = source.read()
        with open(action[1], "r+b") as target:
            target.write(data)
            target.truncate()
    else:
        raise SystemExit("repoint_link.py: unknown action " + action[0])
    open(os.path.join(flags, "done"), "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
