"""Mutations shared by the fuzz harnesses: byte damage, growth that reaches sizes where a
super-linear stage shows (a line or a block repeated, a long run inserted), and syntax trees
with fields that no parser would make."""

import ast
import copy
import random

# Growth stops near this many bytes, so inputs stay within what a repository file may hold.
MAX_GROWTH = 10_000_000


def damage_bytes(data, rng):
    """Truncation, a flipped byte, or an inserted BOM, invalid UTF-8 or lone surrogate."""
    data = bytearray(data)
    choice = rng.randrange(3)
    if choice == 0 and data:
        return bytes(data[: rng.randrange(len(data) + 1)])
    if choice == 1 and data:
        data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data)
    position = rng.randrange(len(data) + 1)
    insert = rng.choice([b"\xef\xbb\xbf", b"\xff", b"\xed\xa0\x80", b"\x00", b"\r"])
    return bytes(data[:position] + insert + data[position:])


def grow_text(text, rng, snippets):
    """Repeats a line or a snippet many times, or inserts one long run, at a random place."""
    lines = text.split("\n")
    position = rng.randrange(len(lines) + 1)
    choice = rng.randrange(3)
    count = rng.choice([10, 1_000, 20_000, 200_000])
    if choice == 0 and lines:
        line = rng.choice(lines)
        block = [line] * min(count, MAX_GROWTH // (len(line) + 1))
    elif choice == 1:
        snippet = rng.choice(snippets)
        block = [snippet] * min(count, MAX_GROWTH // (len(snippet) + 1))
    else:
        block = [rng.choice(snippets) + rng.choice("xa( '\"#*.") * min(count * 10, MAX_GROWTH)]
    if rng.random() < 0.3:  # everything on one line
        block = [rng.choice(["", " ", "; "]).join(block)]
    return "\n".join(lines[:position] + block + lines[position:])


def splice_lines(text, rng):
    """Deletes, duplicates or swaps a few lines."""
    lines = text.split("\n")
    for _ in range(rng.randint(1, 5)):
        if not lines:
            break
        i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
        choice = rng.randrange(3)
        if choice == 0:
            del lines[i]
        elif choice == 1:
            lines.insert(j, lines[i])
        else:
            lines[i], lines[j] = lines[j], lines[i]
    return "\n".join(lines)


def mutated(seeds, rng: random.Random, runs, snippets, extra=None):
    """Yields `runs` mutated inputs (bytes) made from the seed texts."""
    for _ in range(runs):
        text = rng.choice(seeds)
        if rng.random() < 0.6:
            text = splice_lines(text, rng)
        if rng.random() < 0.4:
            text = grow_text(text, rng, snippets)
        if extra and rng.random() < 0.4:
            text = extra(text, rng)
        data = text.encode("utf-8", "surrogatepass")
        yield damage_bytes(data, rng) if rng.random() < 0.2 else data


# What a damaged field may hold instead of its own value: every type the converter meets in a
# tree that Python code built by hand.
FOREIGN_VALUES = [0, -1, 10**20, 1.5, "x", "", b"x", (), [], {}, object(), ast.Load(), ast.Add()]
LOOSE_NODES = [ast.Pass, ast.Call, ast.Attribute, ast.Subscript, ast.arguments, ast.arg,
               ast.keyword, ast.alias, lambda: ast.Name(id="n"), lambda: ast.Constant(value=1)]


def damage_tree(tree, rng, edits):
    """Changes `edits` fields or list items of nodes of `tree` in place: deleted, None, a value
    of another type, another kind of node, a None, foreign value or node inserted into a list,
    or one of the tree's own nodes placed again (shared by two parents, or inside itself)."""
    nodes = distinct_nodes(tree)
    for _ in range(edits):
        node = rng.choice(nodes)
        names = list(node._fields) + list(node._attributes)
        if not names:
            continue
        name = rng.choice(names)
        choice = rng.randrange(6)
        if choice == 0:
            if name in node.__dict__:
                delattr(node, name)
        elif choice == 1:
            setattr(node, name, None)
        elif choice == 2:
            setattr(node, name, copy.copy(rng.choice(FOREIGN_VALUES)))
        elif choice == 3:
            setattr(node, name, other_node(nodes, rng))
        elif choice == 4:
            current = getattr(node, name, None)
            if isinstance(current, list):
                item = rng.choice([None, rng.choice(FOREIGN_VALUES), other_node(nodes, rng)])
                current.insert(rng.randrange(len(current) + 1), item)
        else:
            current = getattr(node, name, None)
            placed = rng.choice([node, rng.choice(nodes)])
            if isinstance(current, list):
                current.insert(rng.randrange(len(current) + 1), placed)
            else:
                setattr(node, name, placed)
    return tree


def distinct_nodes(tree):
    """Every node reachable from `tree` once, breadth first: `ast.walk` never ends on a tree
    that holds itself."""
    nodes, seen = [tree], {id(tree)}
    for node in nodes:
        for child in ast.iter_child_nodes(node):
            if id(child) not in seen:
                seen.add(id(child))
                nodes.append(child)
    return nodes


def other_node(nodes, rng):
    if rng.random() < 0.5:
        return copy.deepcopy(rng.choice(nodes))
    return rng.choice(LOOSE_NODES)()
