"""Mutations shared by the fuzz harnesses: byte damage, and growth that reaches sizes where a
super-linear stage shows (a line or a block repeated, a long run inserted)."""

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
