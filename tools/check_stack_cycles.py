#!/usr/bin/env python3
"""Proves that every cycle of calls in Luau's parser, compiler and tree walks passes a stack check.

Usage: check_stack_cycles.py [--root DIR]... FILE.ci|FILE.o...

Reads the call graphs gcc writes with -fcallgraph-info (one .ci file a translation unit,
compiled without optimisation so that every function of the sources stays a node), joins
them into one graph, resolves the virtual calls of the tree's walks, drops every checked
function and fails naming each cycle that is left. A function is checked when it contains
LUAU_CHECK_NATIVE_STACK or LUAU_NATIVE_STACK_EXHAUSTED (seen as its call to the check's
test, which the sources built with LUAU_NATIVE_STACK_CALL_GRAPH keep out of line), or
when it calls a function that checks as it starts and recurses no further (the parser's
recursion counter). A cycle counts when one of its functions is defined under a --root
directory (the standard library's own recursions, such as its sort, are bounded and not
ours to check).

Virtual calls are resolved by the name of the method called, read from the source at the
call's location, to every function of that name:
- a node's visit(AstVisitor*) calling visitor->visit(this) reaches every visit of a visitor
  that takes that node's class (AstVisitor's own defaults and every override);
- a visitor's call of visit(static_cast<AstX*>(node)) reaches every visit taking AstX*;
- any other call of visit reaches every node's visit(AstVisitor*);
- a call of any other method reaches every function of that name.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

# The check's test, a call of its own where built with LUAU_NATIVE_STACK_CALL_GRAPH.
CHECK_CALLEES = ("Luau::nativeStackExhausted(",)
# Functions that check the stack as they start and recurse no further: calling one is a check
# in the caller's frame. The parser counts its recursion there before each recursive call.
CHECK_CARRIERS = ("Luau::Parser::incrementRecursionCounter(",)

NODE_RE = re.compile(r'^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"')
EDGE_RE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)" label: "([^"]*)"')
NODE_VISIT_RE = re.compile(r"^(?:virtual )?void Luau::(Ast\w+)::visit\(Luau::AstVisitor\*\)$")
VISITOR_VISIT_RE = re.compile(r"::visit\((?:class )?Luau::(Ast\w+)\*\)$")
STATIC_CAST_RE = re.compile(r"static_cast<\s*(?:class\s+)?(?:Luau::)?(Ast\w+)\s*\*\s*>")
CTOR_ALIAS_RE = re.compile(r"([CD])1([EI])")


def mangled_of(title):
    return title.rsplit(":", 1)[-1]


def normalise(mangled):
    # A complete constructor or destructor is its base one at -O0 (the deleting destructor is
    # a function of its own).
    return CTOR_ALIAS_RE.sub(r"\g<1>2\2", mangled)


class Graph:
    def __init__(self):
        self.name = {}  # node -> demangled signature
        self.where = {}  # node -> definition's file
        self.edges = defaultdict(set)
        self.by_mangled = defaultdict(list)
        self.pending = []  # (node, mangled callee) resolved once every unit is read
        self.indirect = []  # (node, file, line, column)
        self.lines = {}

    def read(self, path):
        unit = path
        defined = {}
        labels = {}
        edges = []
        with open(path, encoding="utf-8", errors="replace") as text:
            for line in text:
                match = NODE_RE.match(line)
                if match:
                    title, label = match.groups()
                    parts = label.split("\\n")
                    labels[title] = parts
                    # A function defined in the unit is a box; one it only calls, an ellipse.
                    if "shape : ellipse" not in line and len(parts) >= 2:
                        defined[normalise(mangled_of(title))] = parts
                    continue
                match = EDGE_RE.match(line)
                if match:
                    edges.append(match.groups())
        for mangled, parts in defined.items():
            node = (unit, mangled)
            self.name[node] = parts[0]
            self.where[node] = parts[1].rsplit(":", 2)[0]
            self.by_mangled[mangled].append(node)
        for source, target, location in edges:
            caller = (unit, normalise(mangled_of(source)))
            if caller not in self.name:
                continue
            if target == "__indirect_call":
                file, line, column = location.rsplit(":", 2)
                self.indirect.append((caller, file, int(line), int(column)))
                continue
            callee = normalise(mangled_of(target))
            if callee in defined:
                self.edges[caller].add((unit, callee))
            else:
                parts = labels.get(target, [target])
                self.pending.append((caller, callee, parts[0]))

    def source_line(self, file, line):
        if file not in self.lines:
            try:
                with open(file, encoding="utf-8", errors="replace") as text:
                    self.lines[file] = text.read().split("\n")
            except OSError:
                self.lines[file] = []
        lines = self.lines[file]
        return lines[line - 1] if 0 < line <= len(lines) else ""

    def resolve(self):
        external = {}
        for caller, callee, label in self.pending:
            targets = self.by_mangled.get(callee)
            if targets:
                self.edges[caller].update(targets)
            else:
                node = ("", callee)
                self.name.setdefault(node, label)
                self.where.setdefault(node, "")
                self.edges[caller].add(node)
        by_method = defaultdict(list)
        node_visits = []
        visitor_visits = defaultdict(list)
        for node, name in self.name.items():
            signature = name.split("(", 1)[0]
            while True:
                bare = re.sub(r"<[^<>]*>", "", signature)
                if bare == signature:
                    break
                signature = bare
            method = signature.rsplit("::", 1)[-1].split()[-1] if signature.strip() else ""
            by_method[method].append(node)
            if NODE_VISIT_RE.match(name):
                node_visits.append(node)
            match = VISITOR_VISIT_RE.search(name)
            if match:
                visitor_visits[match.group(1)].append(node)
        unresolved = []
        for caller, file, line, column in self.indirect:
            text = self.source_line(file, line)
            before = text[: column - 1]
            method = re.search(r"(\w+)\s*$", before)
            method = method.group(1) if method else ""
            call = text[column - 1 :]
            receiver = re.search(r"(\w+)\s*(?:->|\.)\s*\w+\s*$", before)
            receiver = receiver.group(1) if receiver else ""
            if method == "visit":
                owner = NODE_VISIT_RE.match(self.name[caller])
                cast = STATIC_CAST_RE.match(call[1:].lstrip())
                if owner and receiver == "visitor":
                    targets = visitor_visits[owner.group(1)]
                elif cast:
                    targets = visitor_visits[cast.group(1)]
                else:
                    targets = node_visits
            else:
                targets = by_method.get(method, [])
            if not targets:
                unresolved.append((caller, f"{file}:{line}:{column}", method))
            self.edges[caller].update(targets)
        return unresolved


def strongly_connected(nodes, edges):
    """Tarjan's components, iteratively; returns the components that hold a cycle."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    found = []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(edges.get(root, ())))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in nodes:
                    continue
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(edges.get(child, ()))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in edges.get(node, ()):
                    found.append(component)
    return found


def one_cycle(component, edges):
    """A shortest cycle through the component's first function, as a list of functions."""
    members = set(component)
    start = min(component)
    previous = {start: None}
    queue = [start]
    for node in queue:
        for child in sorted(edges.get(node, ())):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path))
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return [start]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", action="append", default=[], help="a directory whose functions count")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args(argv)
    roots = [os.path.realpath(root) + os.sep for root in options.root]

    graph = Graph()
    for path in options.files:
        # An object file's graph lies beside it.
        graph.read(os.path.splitext(path)[0] + ".ci" if path.endswith(".o") else path)
    unresolved = graph.resolve()

    def calls_any(callees, names):
        return any(name in graph.name.get(callee, "") for callee in callees for name in names)

    checked = {node for node, callees in graph.edges.items() if calls_any(callees, CHECK_CALLEES)}
    if not checked:
        print("no function holds the stack check: were the sources built with LUAU_NATIVE_STACK_CALL_GRAPH?")
        return 1
    carriers = {node for node in checked if any(name in graph.name[node] for name in CHECK_CARRIERS)}
    if not carriers:
        print(f"no function named {CHECK_CARRIERS} holds the stack check")
        return 1
    checked |= {node for node, callees in graph.edges.items() if callees & carriers}

    def ours(node):
        where = graph.where.get(node, "")
        return bool(where) and any(os.path.realpath(where).startswith(root) for root in roots)

    unchecked = set(graph.name) - checked
    cycles = [component for component in strongly_connected(sorted(unchecked), graph.edges)
              if any(ours(node) for node in component)]
    if options.verbose:
        print(f"{len(graph.name)} functions, {sum(len(e) for e in graph.edges.values())} calls, "
              f"{len(checked)} checked")
        for caller, location, method in unresolved:
            print(f"indirect call of '{method}' at {location} in {graph.name[caller]} reaches nothing")
    shown = set()
    for component in cycles:
        cycle = one_cycle(component, graph.edges)
        # An inline function is a node in every unit that uses it: one report a cycle.
        names = tuple(sorted(graph.name[node] for node in component))
        if names in shown:
            continue
        shown.add(names)
        print(f"a cycle of {len(component)} function(s) passes no stack check:")
        for node in cycle:
            print(f"    {graph.name[node]}  ({graph.where[node]})")
        print(f"    -> {graph.name[cycle[0]]}")
    if cycles:
        return 1
    print(f"every cycle of calls passes one of {len(checked)} checked functions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
