#!/usr/bin/env python3
"""Fails when start-up runs code or touches data that the start-up layout
does not place, naming each such section: there start-up spreads out over
more pages again, as after a C library update that the layout predates.

It traces the built program as tools/layout does when it writes the
layout (its code single-stepped under ptrace, with the program's own data
that its system calls are given, and its data under valgrind's lackey),
and looks each section up in the link map: the layout's sections
are in the output sections .text.hello_startup and the like. A section
that the layout names and the link no longer has (say, hello no longer
calls close) costs nothing, and is not this test's business.

    tests/startup-layout.py HELLO LINK.map WORK
"""
import importlib.machinery
import importlib.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def order_startup():
    """tools/layout as a module: its map reader and tracers."""
    path = os.path.join(ROOT, "tools", "layout")
    loader = importlib.machinery.SourceFileLoader("order_startup", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program, link_map, work = sys.argv[1:]
    order = order_startup()
    os.makedirs(work, exist_ok=True)
    sections, _, _, ran, used = order.startup(program, link_map, os.path.join(work, "lackey.log"))
    if not any(s[2].endswith(".hello_startup") for s in sections):
        sys.exit(f"{link_map} has no output section of the start-up layout: it was not applied")
    missing = order.outside(ran, used)
    if missing:
        print(f"the start-up layout is stale: start-up touches {len(missing)} sections"
              " that it does not place:")
        for _, size, output, name, origin, member in missing:
            print(f"  {origin}{f':{member}' if member else ''}({name}), {size} bytes in {output}")
        print("Regenerate it with: tools/layout")
        sys.exit(1)
    print(f"start-up runs {len(ran)} code sections and touches {len(used)} data sections,"
          " all placed together by the start-up layout")


if __name__ == "__main__":
    main()
