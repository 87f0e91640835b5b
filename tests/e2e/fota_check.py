"""An independent reading of a FOTA package ("IMGE"), for the tests: header, entries,
signed heads, payload places and gaps, the sealed size, signature fields, the digest
and the image manifest tail, each checked against the layout as it is documented. Only
the signatures are left to the caller (openssl)."""
import hashlib
import struct
import zlib

DIGESTS = {1: "sha1", 2: "md5", 3: "sha224", 4: "sha256", 5: "sha384", 6: "sha512", 7: "sm3"}
HEAD_SIZE = 304
SIG_FIELD = 256
SIG_SIZE = {1: 128, 2: 256, 4: 40, 5: 64}


class Image:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def digest_of(digest_type, data):
    return hashlib.new(DIGESTS[digest_type], data).digest()


def manifest_tail(imtb):
    """The tail a version-4 image manifest gives: its CRC and signature and their CRC."""
    if len(imtb) < 22 or struct.unpack_from("<H", imtb, 4)[0] != 4:
        return b""
    sig_type, = struct.unpack_from("<H", imtb, 10)
    parts, = struct.unpack_from("<H", imtb, 20)
    at = 88 + 32 * parts
    body = imtb[at:at + 4 + SIG_SIZE.get(sig_type, 0)]
    return body + struct.pack(">I", zlib.crc32(body))


def read(data, alignment, imtb=b""):
    """The package's fields as a dict; asserts every rule of the layout on the way."""
    magic, mode, count, dtype, stype, signed_size, hlen = struct.unpack_from("<4sBBBBIB", data, 0)
    assert magic == b"IMGE", magic
    assert mode in (0, 1) and hlen == (48 if mode == 0 else 80), (mode, hlen)
    assert data[13:16] == bytes(3)
    version = data[16:hlen]
    assert version[-1] == 0, version
    images = []
    # The first head follows the entries; every later one ends the payload before it.
    next_at = hlen + 16 * count
    for i in range(count):
        name, head_at, flags, car, storage, area = struct.unpack_from("<8sIBBBB", data, hlen + 16 * i)
        assert head_at == next_at if i == 0 else head_at >= next_at, (i, head_at, next_at)
        assert flags in (0x10, 0x18) and area < 16, (flags, area)
        head = data[head_at:head_at + HEAD_SIZE]
        father, son, index, size = struct.unpack_from("<BBHI", head, 0)
        assert (father, son, index, size) == (0, 0, i, HEAD_SIZE)
        assert head[8:16] == name
        static_addr, load_addr, image_size = struct.unpack_from("<QQI", head, 16)
        assert head[36:48] == b"0" + bytes(11)
        payload_at = align_up(head_at + HEAD_SIZE, alignment)
        assert data[head_at + HEAD_SIZE:payload_at] == bytes(payload_at - head_at - HEAD_SIZE)
        images.append(Image(name=name.rstrip(b"\0").decode(), kind=(flags - 0x10) // 8, car=car,
                            storage_type=storage & 15, storage_instance=storage >> 4, storage_area=area,
                            static_addr=static_addr, load_addr=load_addr, image_size=image_size,
                            head=head, payload_at=payload_at))
        if i:
            images[i - 1].payload = data[images[i - 1].payload_at:head_at]
        next_at = payload_at
    if images:
        images[-1].payload = data[images[-1].payload_at:signed_size]
    assert signed_size <= len(data)
    digest_size = len(digest_of(dtype, b""))
    sig_field = data[signed_size:signed_size + SIG_FIELD]
    digest = data[signed_size + SIG_FIELD:signed_size + SIG_FIELD + digest_size]
    assert digest == digest_of(dtype, data[:signed_size]), "package digest"
    tail = data[signed_size + SIG_FIELD + digest_size:]
    assert tail == manifest_tail(imtb), "manifest tail"
    if tail:
        assert struct.unpack(">I", tail[-4:])[0] == zlib.crc32(tail[:-4])
    return dict(mode=mode, count=count, digest_type=dtype, signature_type=stype, signed_size=signed_size,
                version=version.rstrip(b"\0").decode(), images=images, signature=sig_field, digest=digest, tail=tail)


def head_signed_bytes(pkg, image, new_image):
    """What an image's head signature covers: its first 48 bytes and the new image's digest."""
    return image.head[:48] + digest_of(pkg["digest_type"], new_image)
