"""An independent reader of littlefs version 2 images, written from the format's
description, to check the images the tool writes: every commit's checksum and tag
chain, the metadata pairs and their global list, the superblock, the CTZ skip-lists
(every pointer, not only the ones a reader follows), and the layout rules a fresh
image must keep so that devices mount it and go on writing to it.

Also a small commit builder for hand-made images (hostile names, device histories)."""
import struct

ERASED = 0xFF
NULL = 0xFFFFFFFF


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc_table()


def crc(data, state=0xFFFFFFFF):
    """Reflected CRC-32 without the final inversion."""
    for b in data:
        state = _TABLE[(state ^ b) & 0xFF] ^ (state >> 8)
    return state


def mktag(type3, ident, length):
    return (type3 << 20) | (ident << 10) | length


def name_key(name):
    """Sort key of the format's name order: bytewise, a name's prefix after it."""
    return [b for b in name] + [256]


class Corrupt(Exception):
    pass


class Commit:
    def __init__(self, start, end, tags, fcrc, crc_tag):
        self.start, self.end, self.tags, self.fcrc, self.crc_tag = start, end, tags, fcrc, crc_tag


def parse_block(block):
    """Valid commits of one metadata block."""
    bs = len(block)
    commits = []
    off, prev = 4, 0xFFFFFFFF
    state = crc(block[0:4])
    start, tags, fcrc = 0, [], False
    while off + 4 <= bs:
        raw = block[off:off + 4]
        tag = struct.unpack(">I", raw)[0] ^ prev
        if tag & 0x80000000:
            break
        length = tag & 0x3FF
        dsize = 4 + (0 if length == 0x3FF else length)
        if off + dsize > bs:
            break
        state = crc(raw, state)
        type3 = (tag >> 20) & 0x7FF
        if type3 & 0x780 == 0x500:
            if dsize < 8 or struct.unpack_from("<I", block, off + 4)[0] != state:
                break
            end = off + dsize
            commits.append(Commit(start, end, tags, fcrc, tag))
            prev = tag ^ (((tag >> 20) & 1) << 31)
            off = end
            start, tags, fcrc, state = off, [], False, 0xFFFFFFFF
            continue
        data = block[off + 4:off + dsize]
        state = crc(data, state)
        if type3 == 0x5FF:
            fcrc = True
        tags.append((tag, data))
        prev = tag
        off += dsize
    return commits


class Mdir:
    def __init__(self, pair, rev, block_index, commits):
        self.pair, self.rev, self.block_index, self.commits = pair, rev, block_index, commits
        self.entries = []          # dicts: name_type, name, struct_type, struct, attrs
        self.tail = None           # (type3, (a, b))
        self.gstate = bytes(12)
        for c in commits:
            for tag, data in c.tags:
                self._apply(tag, data)

    def _entry(self, ident):
        while len(self.entries) <= ident:
            self.entries.append({"name_type": None, "name": None, "struct_type": None, "struct": None,
                                 "attrs": {}})
        return self.entries[ident]

    def _apply(self, tag, data):
        type3, ident, length = (tag >> 20) & 0x7FF, (tag >> 10) & 0x3FF, tag & 0x3FF
        deleted = length == 0x3FF
        kind = type3 >> 8
        if type3 == 0x401:
            while len(self.entries) < ident:
                self._entry(len(self.entries))
            self.entries.insert(ident, {"name_type": None, "name": None, "struct_type": None, "struct": None,
                                        "attrs": {}})
        elif type3 == 0x4FF:
            if ident < len(self.entries):
                del self.entries[ident]
        elif kind in (0, 2, 3) and ident != 0x3FF:
            e = self._entry(ident)
            if kind == 0:
                e["name_type"], e["name"] = (None, None) if deleted else (type3, bytes(data))
            elif kind == 2:
                e["struct_type"], e["struct"] = (None, None) if deleted else (type3, bytes(data))
            elif deleted:
                e["attrs"].pop(type3 & 0xFF, None)
            else:
                e["attrs"][type3 & 0xFF] = bytes(data)
        elif kind == 6:
            self.tail = None if deleted else (type3, struct.unpack("<II", data[:8]))
        elif type3 == 0x7FF:
            self.gstate = bytes(data[:12])


def newer(a, b):
    """Revision a is newer than b in sequence arithmetic."""
    return 0 < (a - b) & 0xFFFFFFFF < 0x80000000


class Image:
    def __init__(self, data, block_size):
        self.data = data
        self.bs = block_size
        self.count = len(data) // block_size

    def block(self, b):
        if not 0 <= b < self.count:
            raise Corrupt("block %d off the device" % b)
        return self.data[b * self.bs:(b + 1) * self.bs]

    def fetch(self, pair):
        blocks = [self.block(b) for b in pair]
        revs = [struct.unpack_from("<I", blk)[0] for blk in blocks]
        order = [1, 0] if newer(revs[1], revs[0]) else [0, 1]
        for i in order:
            commits = parse_block(blocks[i])
            if commits:
                return Mdir(tuple(pair), revs[i], i, commits)
        raise Corrupt("no valid commit in pair %r" % (pair,))

    def global_list(self):
        pair, seen, mdirs = (0, 1), set(), []
        while True:
            if pair[0] in seen or pair[1] in seen:
                raise Corrupt("metadata list loops at %r" % (pair,))
            seen.update(pair)
            m = self.fetch(pair)
            mdirs.append(m)
            if m.tail is None or NULL in m.tail[1]:
                return mdirs
            pair = m.tail[1]

    def mount(self):
        """Root pair, superblock fields and the pending move (id, pair) or None."""
        mdirs = self.global_list()
        root, sb = None, None
        gstate = bytearray(12)
        for m in mdirs:
            gstate = bytearray(x ^ y for x, y in zip(gstate, m.gstate))
            e = m.entries[0] if m.entries else None
            if e and e["name_type"] == 0x0FF and e["name"] == b"littlefs":
                root = m.pair
                sb = struct.unpack("<6I", (e["struct"] + bytes(24))[:24])
        if root is None:
            raise Corrupt("no superblock")
        tag, p0, p1 = struct.unpack("<3I", bytes(gstate))
        move = ((tag >> 10) & 0x3FF, (p0, p1)) if (tag >> 20) & 0x7FF == 0x4FF else None
        return root, sb, move, mdirs

    def dir_pairs(self, first):
        pairs, pair = [], first
        while True:
            m = self.fetch(pair)
            pairs.append(m)
            if m.tail is None or m.tail[0] != 0x601:
                return pairs
            pair = m.tail[1]

    def read_ctz(self, head, size, used=None):
        """File bytes of a skip-list; checks every pointer of every block."""
        if size == 0:
            return b""
        bs = self.bs
        n = 1
        while capacity(bs, n) < size:
            n += 1
        blocks = [None] * n
        blocks[n - 1] = head
        for i in range(n - 1, 0, -1):
            blocks[i - 1] = struct.unpack_from("<I", self.block(blocks[i]))[0]
        out = bytearray()
        for i, b in enumerate(blocks):
            blk = self.block(b)
            ptrs = pointer_count(i)
            for k in range(ptrs):
                target = struct.unpack_from("<I", blk, 4 * k)[0]
                if target != blocks[i - (1 << k)]:
                    raise Corrupt("block %d pointer %d names %d, not %d" % (b, k, target, blocks[i - (1 << k)]))
            take = min(bs - 4 * ptrs, size - len(out))
            out += blk[4 * ptrs:4 * ptrs + take]
            if used is not None:
                used.append((b, 4 * ptrs + take))
        return bytes(out)

    def tree(self):
        """{path: {"type": "file"/"dir", "data": bytes, "attrs": {type: bytes}}}; "/" holds the
        root's attributes."""
        root, _, move, _ = self.mount()
        root_m = self.fetch(root)
        result = {"/": {"type": "dir", "data": None, "attrs": dict(root_m.entries[0]["attrs"])}}
        work = [("", root)]
        while work:
            path, first = work.pop()
            for m in self.dir_pairs(first):
                for ident, e in enumerate(m.entries):
                    if move and ident == move[0] and set(move[1]) & set(m.pair):
                        continue
                    if e["name_type"] not in (0x001, 0x002):
                        continue
                    child = path + "/" + e["name"].decode("utf-8", "surrogateescape")
                    if e["name_type"] == 0x002:
                        result[child] = {"type": "dir", "data": None, "attrs": dict(e["attrs"])}
                        work.append((child, struct.unpack("<II", e["struct"])))
                    elif e["struct_type"] == 0x201:
                        result[child] = {"type": "file", "data": e["struct"], "attrs": dict(e["attrs"])}
                    else:
                        head, size = struct.unpack("<II", e["struct"])
                        result[child] = {"type": "file", "data": self.read_ctz(head, size),
                                         "attrs": dict(e["attrs"])}
        return result


def capacity(bs, n):
    if n == 0:
        return 0
    return n * bs - 4 * (2 * (n - 1) - bin(n - 1).count("1"))


def pointer_count(i):
    if i == 0:
        return 0
    return (i & -i).bit_length()


def check_fresh(data, block_size, block_count, prog=64):
    """Checks the rules of a freshly written image; returns its tree. Raises
    AssertionError or Corrupt naming the first rule broken."""
    img = Image(data, block_size)
    assert img.count == block_count, (img.count, block_count)
    root, sb, move, mdirs = img.mount()
    assert root == (0, 1), root
    assert data[8:16] == b"littlefs", "magic not at offset 8"
    assert sb == (0x00020000, block_size, block_count, 255, 0x7FFFFFFF, 1022), sb
    assert move is None
    threshold = min(block_size - 40, -(-(block_size // 2) // prog) * prog)
    inline_max = min(64, 1022, block_size // 8)
    used = {}

    def use(b, what, length):
        assert b not in used, "block %d used twice (%s, %s)" % (b, used.get(b), what)
        used[b] = what
        rest = img.block(b)[length:]
        assert rest == bytes([ERASED]) * len(rest), "block %d (%s) not erased after byte %d" % (b, what, length)

    listed = []
    for m in mdirs:
        assert m.rev == 1 and m.block_index == 0, (m.pair, m.rev, m.block_index)
        assert len(m.commits) == 1, "pair %r holds %d commits" % (m.pair, len(m.commits))
        c = m.commits[0]
        assert not c.fcrc, "FCRC in a 2.0 image"
        assert c.end % prog == 0, "commit of %r ends at %d" % (m.pair, c.end)
        types = [(t >> 20) & 0x7FF for t, _ in c.tags]
        assert not set(types) & {0x401, 0x4FF, 0x7FF}, "CREATE, DELETE or MOVESTATE in a fresh pair"
        entries = [t for t in c.tags if (t[0] >> 20) & 0x7FF < 0x400]
        assert len(m.entries) <= 254
        assert sum(4 + len(d) for _, d in entries) <= threshold or len(m.entries) == 1, \
            "pair %r over the split threshold" % (m.pair,)
        # The checksum tag's valid-state bit must make the next byte an unwritten tag.
        blk = img.block(m.pair[0])
        nxt = blk[c.end] if c.end < block_size else ERASED
        assert (c.crc_tag >> 20) & 1 == (~nxt >> 7) & 1, "valid-state bit of %r" % (m.pair,)
        use(m.pair[0], "pair %r" % (m.pair,), c.end)
        use(m.pair[1], "second block of %r" % (m.pair,), 0)
        listed.append(m.pair)
    tree = {}
    work = [("", root)]
    seen_pairs = []
    while work:
        path, first = work.pop()
        names = []
        for m in img.dir_pairs(first):
            seen_pairs.append(m.pair)
            for e in m.entries:
                if e["name_type"] == 0x0FF:
                    continue
                names.append(e["name"])
                child = path + "/" + e["name"].decode("utf-8", "surrogateescape")
                if e["name_type"] == 0x002:
                    work.append((child, struct.unpack("<II", e["struct"])))
                elif e["struct_type"] == 0x202:
                    head, size = struct.unpack("<II", e["struct"])
                    assert size > inline_max, "%s: %d bytes should be inline" % (child, size)
                    blocks = []
                    img.read_ctz(head, size, blocks)
                    for b, length in blocks:
                        use(b, child, length)
                else:
                    assert e["struct_type"] == 0x201 and len(e["struct"]) <= inline_max, child
        assert names == sorted(names, key=name_key), "names of %r out of order" % path
    assert sorted(seen_pairs) == sorted(listed), "pairs on the list and in the tree differ"
    for b in range(block_count):
        if b not in used:
            assert img.block(b) == bytes([ERASED]) * block_size, "unused block %d not erased" % b
    return img.tree()


class BlockWriter:
    """Writes commits into one metadata block the way the format lays them out."""

    def __init__(self, block_size, revision, prog=64):
        self.buf = bytearray([ERASED]) * block_size
        self.buf[0:4] = struct.pack("<I", revision)
        self.prog = prog
        self.off, self.prev, self.start = 4, 0xFFFFFFFF, 0

    def tag(self, type3, ident, data=b"", length=None):
        length = len(data) if length is None else length
        t = mktag(type3, ident, length)
        self.buf[self.off:self.off + 4] = struct.pack(">I", t ^ self.prev)
        self.buf[self.off + 4:self.off + 4 + len(data)] = data
        self.off += 4 + len(data)
        self.prev = t
        return self

    def commit(self):
        end = -(-(self.off + 8) // self.prog) * self.prog
        nxt = self.buf[end] if end < len(self.buf) else ERASED
        t = mktag(0x500 | ((~nxt >> 7) & 1), 0x3FF, end - (self.off + 4))
        self.buf[self.off:self.off + 4] = struct.pack(">I", t ^ self.prev)
        self.buf[self.off + 4:self.off + 8] = struct.pack("<I", crc(self.buf[self.start:self.off + 4]))
        self.prev = t ^ (((t >> 20) & 1) << 31)
        self.off = self.start = end
        return self


def superblock_fields(block_size, block_count, version=0x00020000):
    return struct.pack("<6I", version, block_size, block_count, 255, 0x7FFFFFFF, 1022)
