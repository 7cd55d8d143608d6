#!/usr/bin/env python3
"""Prints the folder dependency graph of src/ from its #include "..." lines.

A folder is src/<name> (src/platform/<layer> counts as "platform/<layer>", src/main.cpp as
"main"). Each line reads "folder -> dependency, dependency, ...".

  scripts/folder-graph.py            print the graph
  scripts/folder-graph.py --check    print it and fail (exit 1) on a cycle, naming one
  scripts/folder-graph.py --allow a->b --check
                                     leave the edge a -> b out of the check (still printed)
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = {".hpp", ".cpp", ".h", ".c"}


def folder_of(relative: pathlib.PurePosixPath) -> str:
    parts = relative.parts
    if len(parts) == 1:
        return pathlib.PurePosixPath(parts[0]).stem
    if parts[0] == "platform" and len(parts) > 2:
        return f"platform/{parts[1]}"
    return parts[0]


def read_graph(src: pathlib.Path) -> dict[str, set[str]]:
    graph: dict[str, set[str]] = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        source = folder_of(relative)
        edges = graph.setdefault(source, set())
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = pathlib.PurePosixPath(included)
            # Only headers of the tree count; generated and third-party ones are not folders.
            if not (src / target).is_file():
                target = relative.parent / included
                if not (src / target).is_file():
                    continue
            dependency = folder_of(target)
            if dependency != source:
                edges.add(dependency)
    return graph


def find_cycle(graph: dict[str, set[str]]) -> list[str] | None:
    state: dict[str, int] = {}  # 1 = on the current path, 2 = done
    path: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="fail when the graph has a cycle")
    parser.add_argument("--allow", action="append", default=[], metavar="A->B",
                        help="an edge the check leaves out (may be repeated)")
    parser.add_argument("--src", default=str(pathlib.Path(__file__).resolve().parent.parent / "src"))
    args = parser.parse_args()

    graph = read_graph(pathlib.Path(args.src))
    for node in sorted(graph):
        print(f"{node} -> {', '.join(sorted(graph[node])) or '(nothing)'}")
    if not args.check:
        return 0

    checked = {node: set(edges) for node, edges in graph.items()}
    for allowed in args.allow:
        source, _, target = (part.strip() for part in allowed.partition("->"))
        checked.get(source, set()).discard(target)
    cycle = find_cycle(checked)
    if cycle:
        print(f"cycle: {' -> '.join(cycle)}", file=sys.stderr)
        return 1
    print("no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
