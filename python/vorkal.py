"""Interface to the VORKAL compression library.

This module reads and writes .vkl containers in the shape of the standard library's
compression modules (gzip, bz2, lzma): one-shot functions (compress, decompress), a file
object (VorkalFile, open) and the header of a container (info). A container holds one file:
its name, size and CRC-32, and the coded bytes. Everything is done by libvorkal, whose
containers are those of vorkal-cli byte for byte.

A container's header holds the size and CRC of the whole file, so nothing can be written
before the file is complete: VorkalFile keeps what is written to it in a temporary file
(memory up to 8 MiB, then an unlinked file in the temporary folder) and codes it when it is
closed. Reading decodes on a thread of its own, a bounded buffer ahead of the reader. Either
way memory stays bounded: the model table (4 to 512 MiB, from the settings) plus 30 to 45 MiB
of the library's and at most 20 MiB of decoded bytes, whatever the size of the file.
"""

import builtins
import collections
import io
import os
import tempfile
import threading

import _vorkal
from _vorkal import TruncatedError, VorkalError

__all__ = [
    "PRESET_DEFAULT", "PRESET_MAX", "PRESET_MIN",
    "TRANSFORM_AUTO", "TRANSFORM_NONE", "TRANSFORM_CALL_FILTER", "TRANSFORM_LANE_MERGE",
    "TRANSFORM_DELTA", "TRANSFORM_DELTA_TWO_LANES", "TRANSFORM_DELTA_FOUR_LANES",
    "Info", "TruncatedError", "VorkalDecompressor", "VorkalError", "VorkalFile", "compress", "decompress", "info",
    "open",
]

# The version of the library the module was built with; _vorkal.LIBRARY_VERSION is the one in use.
__version__ = _vorkal.VERSION

PRESET_MIN = 1
PRESET_MAX = 5
PRESET_DEFAULT = 2

TRANSFORM_AUTO = -1
TRANSFORM_NONE = 0
TRANSFORM_CALL_FILTER = 1
TRANSFORM_LANE_MERGE = 2
TRANSFORM_DELTA = 3
TRANSFORM_DELTA_TWO_LANES = 4
TRANSFORM_DELTA_FOUR_LANES = 5

# The largest file a container holds: its header stores the size as a signed 32-bit value.
MAX_SIZE = 2**31 - 1
# Written bytes kept in memory before they go to a temporary file.
_SPOOL_MEMORY = 8 << 20
# Decoded bytes a reader's thread may keep ahead of the reader (plus one piece of the library's).
_READ_AHEAD = 8 << 20
# Decoded bytes a reader keeps behind it, for seeks back that need no new decoding.
_HISTORY = 1 << 20
# The header is at most this long: 15 bytes and a name of up to 255.
_HEADER_MAX = 270

Info = collections.namedtuple("Info", "name size crc memory_mb order min_match transform")
Info.__doc__ = """What a container's header says.

name: the stored file name (str; bytes that are not UTF-8 are kept as surrogates, so
    os.fsencode(name) gives them back). It comes from whoever wrote the container: check it
    before using it as a path.
size: bytes of the file; crc: its CRC-32.
memory_mb, order: the model's settings, which a reader must use.
min_match: always None: the shortest match is not stored (a reader does not need it).
transform: the TRANSFORM_* code the file was coded with."""

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


def _check_int(what, value, low, high):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} must be {low}..{high}, not {value}")
    return value


def _settings(preset, memory, order, min_match, transform=TRANSFORM_AUTO):
    """The library's settings: the preset's, with the ones given in its place."""
    _check_int("preset", preset, PRESET_MIN, PRESET_MAX)
    preset_memory, preset_order, preset_min_match = _vorkal.preset(preset)
    if memory is None:
        memory = preset_memory
    elif _check_int("memory", memory, 4, 512) & (memory - 1):
        raise ValueError(f"memory must be a power of two of 4..512 MB, not {memory}")
    order = preset_order if order is None else _check_int("order", order, 2, 15)
    min_match = preset_min_match if min_match is None else _check_int("min_match", min_match, 2, 255)
    _check_int("transform", transform, TRANSFORM_AUTO, TRANSFORM_DELTA_FOUR_LANES)
    if transform == TRANSFORM_LANE_MERGE:
        raise ValueError("TRANSFORM_LANE_MERGE is only ever read")
    return memory, order, min_match


def _name_bytes(name):
    if name is None:
        return b""
    if not isinstance(name, (str, bytes)):
        raise TypeError(f"name must be str or bytes, not {type(name).__name__}")
    name = os.fsencode(name)
    if b"\0" in name:
        raise ValueError("name must not contain a NUL byte")
    return name


def compress(data, preset=PRESET_DEFAULT, *, memory=None, order=None, min_match=None, name="",
             transform=TRANSFORM_AUTO):
    """Compress data (a bytes-like object) into one container and return it as bytes.

    preset is 1 (fastest) to 5 (extreme); memory (MB: 4, 8, ..., 512), order (2..15) and
    min_match (2..255) replace the preset's value when given; name is the stored file name
    (its part after the last '/' is kept, at most 255 bytes). The result is byte for byte
    what vorkal-cli writes for the same bytes with the same settings and --name. Files of
    2 GiB or more cannot be stored (VorkalError).
    """
    memory, order, min_match = _settings(preset, memory, order, min_match, transform)
    return _vorkal.compress(data, memory, order, min_match, _name_bytes(name), transform)


def decompress(data, *, memlimit=None):
    """Return the file held in the container data (a bytes-like object) as bytes.

    memlimit, given, is the most memory in bytes the container's job may take (its model
    memory is the writer's choice, up to 512 MiB, and 30 to 45 MiB more): a container that
    needs more raises VorkalError before anything is allocated for it.

    Raises VorkalError when data is not a container, is damaged, or restores to bytes whose
    CRC differs from the header's. Memory grows with the bytes restored, not with the size
    the header claims.
    """
    if memlimit is not None:
        _check_int("memlimit", memlimit, 1, 2**64 - 1)
    return _vorkal.decompress(data, memlimit or 0)


def _info_of(fields):
    name, size, crc, memory_mb, order, transform, _ = fields
    return Info(os.fsdecode(name), size, crc, memory_mb, order, None, transform)


def info(file):
    """Return the Info of a container: a path, a file object open for reading in binary
    mode (read from where it stands, and put back there when it can seek), or the
    container's first bytes (270 are always enough)."""
    if isinstance(file, (bytes, bytearray, memoryview)):
        head = bytes(file[:_HEADER_MAX])
    elif isinstance(file, (str, os.PathLike)):
        with builtins.open(file, "rb") as f:
            head = f.read(_HEADER_MAX)
    elif hasattr(file, "read"):
        head = file.read(_HEADER_MAX)
        if not isinstance(head, bytes):
            raise TypeError("file must be open in binary mode")
        if file.seekable():
            file.seek(-len(head), io.SEEK_CUR)
    else:
        raise TypeError("file must be a path, a binary file object or bytes")
    return _info_of(_vorkal.read_header(head))


class VorkalDecompressor:
    """Restores one container from pieces given as they arrive, like lzma.LZMADecompressor.

    decompress(data, max_length=-1) takes all of data and returns what it restores, at most
    max_length bytes when that is not negative (needs_input is then False while more may
    follow: call again with b""). A container has no end marker: its end is the end of the
    data, so finish() says it has come, returns the rest and checks the CRC; only then is
    eof True and what was returned the file. unused_data is always b"": bytes after a
    container are not told from damage, and make finish() raise VorkalError. A decoder runs
    on a thread of its own; memlimit (bytes) refuses a container that needs more memory.
    """

    _PIECE = 1 << 20

    def __init__(self, memlimit=None):
        if memlimit is not None:
            _check_int("memlimit", memlimit, 1, 2**64 - 1)
        self._decoder = _vorkal.decoder_new(memlimit or 0)
        self._lock = threading.Lock()
        self.eof = False
        self.unused_data = b""
        self.needs_input = True

    def _take(self, data, end, max_length):
        pieces = []
        while True:
            cap = self._PIECE if max_length < 0 else max_length - sum(map(len, pieces))
            piece, more = _vorkal.decoder_push(self._decoder, data, cap, end)
            data = b""
            pieces.append(piece)
            if not more or max_length >= 0:
                self.needs_input = not more and not end
                self.eof = end and not more
                return b"".join(pieces)

    def decompress(self, data, max_length=-1):
        with self._lock:
            if self.eof:
                raise EOFError("Already at end of stream")
            return self._take(data, False, max_length)

    def finish(self, max_length=-1):
        """The data has ended: the rest of the file, its CRC checked once all is returned."""
        with self._lock:
            return b"" if self.eof else self._take(b"", True, max_length)


class _Stop(Exception):
    """Stops a decoding thread whose reader has gone away."""


class _Decoder(io.RawIOBase):
    """The decoded bytes of the container on fp, from its position when made.

    A thread runs the library's streaming restore, which pushes the file out in pieces; they
    wait in a queue of at most _READ_AHEAD bytes (and the piece that overflows it) until they
    are read. The last _HISTORY bytes read are kept, so that the short backward seeks of a
    reader that probes a header (tarfile.open does) cost nothing; seeking back further starts
    the restore again from the container's start.
    """

    def __init__(self, fp):
        super().__init__()
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else None
        self._cond = threading.Condition()
        self._thread = None
        self._pos = 0
        self._decoded = 0  # bytes taken from the thread; _pos is less after a seek back
        self._history = bytearray()  # the bytes up to _decoded, at most 2 * _HISTORY of them
        self._size = -1  # known once the end is reached

    def readable(self):
        return True

    def seekable(self):
        return self._start is not None

    # The thread's side.

    def _read_coded(self, size):
        if self._stopping:
            raise _Stop
        data = self._fp.read(size)
        if data is None:
            raise VorkalError("the container's file object gave no data (non-blocking?)")
        return data

    def _put(self, piece):
        with self._cond:
            while self._queued >= _READ_AHEAD and not self._stopping:
                self._cond.wait()
            if self._stopping:
                raise _Stop
            self._queue.append(piece)
            self._queued += len(piece)
            self._cond.notify_all()

    def _run(self):
        error = None
        try:
            # A file that can seek is read again to tell bytes behind a container from damage.
            rewind = None if self._start is None else lambda: self._fp.seek(self._start)
            _vorkal.decompress_stream(self._read_coded, self._put, rewind)
        except BaseException as e:  # handed to the reader, who raises it
            error = e
        with self._cond:
            self._error = error
            self._done = True
            self._cond.notify_all()

    def _begin(self):
        self._queue = collections.deque()
        self._queued = 0
        self._piece = memoryview(b"")
        self._done = self._stopping = False
        self._error = None
        self._thread = threading.Thread(target=self._run, name="vorkal decoder", daemon=True)
        self._thread.start()

    def _end(self):
        """Stops the thread (at its next call back) and waits for it."""
        if self._thread is None:
            return
        with self._cond:
            self._stopping = True
            self._cond.notify_all()
        self._thread.join()
        self._thread = None
        self._queue.clear()
        self._piece = memoryview(b"")

    # The reader's side.

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as out:
            if self._pos < self._decoded:  # after a seek back into the history
                start = len(self._history) - (self._decoded - self._pos)
                n = min(len(out), self._decoded - self._pos)
                out[:n] = self._history[start:start + n]
                self._pos += n
                return n
            if self._thread is None:
                if self._pos == self._size:
                    return 0
                self._begin()
            if not self._piece:
                with self._cond:
                    while not self._queue and not self._done:
                        self._cond.wait()
                    if self._queue:
                        piece = self._queue.popleft()
                        self._queued -= len(piece)
                        self._cond.notify_all()
                        self._piece = memoryview(piece)
                    elif self._error is not None:
                        if isinstance(self._error, _Stop):
                            raise ValueError("I/O operation on closed file")
                        raise self._error
                    else:
                        self._size = self._pos
                        return 0
            n = min(len(out), len(self._piece))
            out[:n] = self._piece[:n]
            self._history += self._piece[:n]
            if len(self._history) > 2 * _HISTORY:
                del self._history[:-_HISTORY]
            self._piece = self._piece[n:]
            self._pos += n
            self._decoded += n
            return n

    def _rewind(self):
        self._end()
        self._fp.seek(self._start)
        self._pos = self._decoded = 0
        self._history.clear()

    def seek(self, offset, whence=io.SEEK_SET):
        if not self.seekable():
            raise io.UnsupportedOperation("the container's file object cannot seek")
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            if self._size < 0:  # decode to the end to learn it
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset += self._size
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        offset = max(offset, 0)
        if self._size >= 0:
            offset = min(offset, self._size)
        if offset < self._decoded - len(self._history):
            self._rewind()
        if offset <= self._decoded:
            self._pos = offset
        else:
            self._pos = self._decoded
            skip = bytearray(min(offset - self._pos, 1 << 16))
            while self._pos < offset and self.readinto(memoryview(skip)[: offset - self._pos]):
                pass
        return self._pos

    def tell(self):
        return self._pos

    def close(self):
        self._end()
        super().close()


class VorkalFile(io.BufferedIOBase):
    """A file object that reads or writes one .vkl container.

    VorkalFile(filename, mode="r", *, preset=None, name=None, memory=None, order=None,
    min_match=None)

    filename is a path (str, bytes or os.PathLike) or a file object open in binary mode,
    which the VorkalFile reads or writes from where it stands and does not close. mode is
    "r" (or "rb") to read, "w" ("wb") to write, "x" ("xb") to create a file that must not
    exist. A container holds a single file, so there is no "a" mode.

    Reading takes none of the other arguments: the settings are the container's (ValueError).

    Writing: preset (None: 2), memory, order and min_match choose the settings as for compress(), and
    name is the stored file name; None stores the file name of filename (or of the file
    object's name) without ".vkl". The header holds the file's size and CRC, so the bytes
    written are kept in a temporary file (in memory up to 8 MiB) and coded into the
    container when the VorkalFile is closed: close() does the work, and raises the errors.

    Reading: the container is decoded on a thread of its own, at most 8 MiB ahead of the
    reader. Seeking forwards decodes up to the place; backwards, the last MiB read is kept,
    and further back the decoding starts again from the container's start. The CRC is checked at the end: VorkalError is raised by the read that
    reaches it, when the bytes read before it were not the file.
    """

    def __init__(self, filename=None, mode="r", *, preset=None, name=None, memory=None,
                 order=None, min_match=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if mode in ("r", "rb"):
            if (preset is not None or name is not None or memory is not None or order is not None or
                    min_match is not None):
                raise ValueError("cannot give a preset, settings or a name when opening a container for reading")
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "x", "xb"):
            self._settings = _settings(PRESET_DEFAULT if preset is None else preset, memory, order, min_match)
            mode_code = _MODE_WRITE
        else:
            raise ValueError(f"invalid mode: {mode!r}")

        if isinstance(filename, (str, bytes, os.PathLike)):
            if "b" not in mode:
                mode += "b"
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file object")

        if mode_code == _MODE_READ:
            self._buffer = io.BufferedReader(_Decoder(self._fp))
        else:
            if name is None:
                # The path's last part, or a file object's name unless it is one like "<stdout>".
                path = filename if self._closefp else getattr(filename, "name", None)
                name = b""
                if isinstance(path, (str, bytes, os.PathLike)):
                    name = os.path.basename(os.fsencode(path))
                    name = b"" if name.startswith(b"<") else name
                if name.lower().endswith(b".vkl"):
                    name = name[:-4]
            self._name = _name_bytes(name)
            self._spool = tempfile.SpooledTemporaryFile(max_size=_SPOOL_MEMORY)
            self._pos = 0
        self._mode = mode_code

    def close(self):
        """Code the written bytes into the container (writing), stop decoding (reading),
        and close the file if the VorkalFile opened it."""
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            else:
                try:
                    self._encode()
                finally:
                    self._spool.close()
                    self._spool = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED

    def _encode(self):
        spool = self._spool

        def rewind():
            spool.seek(0)

        rewind()
        memory, order, min_match = self._settings
        _vorkal.compress_stream(spool.read, rewind, self._fp.write, memory, order, min_match, self._name,
                                TRANSFORM_AUTO)
        if hasattr(self._fp, "flush"):
            self._fp.flush()

    @property
    def closed(self):
        """True once the file has been closed."""
        return self._mode == _MODE_CLOSED

    @property
    def mode(self):
        return "rb" if self._mode == _MODE_READ else "wb"

    def fileno(self):
        """The file descriptor of the underlying file."""
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can(self, what, mode):
        self._check_not_closed()
        if self._mode != mode:
            raise io.UnsupportedOperation(f"File not open for {what}")

    def peek(self, size=-1):
        """Return buffered data without advancing the position: at least one byte unless at
        the end of the file, maybe more or fewer than size."""
        self._check_can("reading", _MODE_READ)
        return self._buffer.peek(size)

    def read(self, size=-1):
        """Read up to size decoded bytes, or to the end when size is negative or omitted."""
        self._check_can("reading", _MODE_READ)
        return self._buffer.read(size)

    def read1(self, size=-1):
        """Read up to size decoded bytes with at most one read of the decoder's queue."""
        self._check_can("reading", _MODE_READ)
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_can("reading", _MODE_READ)
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_can("reading", _MODE_READ)
        return self._buffer.readline(size)

    def write(self, data):
        """Add data (a bytes-like object) to the file; return the number of bytes taken."""
        self._check_can("writing", _MODE_WRITE)
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        if self._pos + length > MAX_SIZE:  # fail before the temporary file takes 2 GiB
            raise VorkalError("File too large")
        self._spool.write(data)
        self._pos += length
        return length

    def flush(self):
        """Nothing is coded before close(): the header needs the whole file."""
        self._check_not_closed()

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to a position of the decoded file (reading only)."""
        self._check_can("seeking", _MODE_READ)
        if not self.seekable():
            raise io.UnsupportedOperation("the underlying file object cannot seek")
        return self._buffer.seek(offset, whence)

    def tell(self):
        """The position in the decoded file; while writing, the bytes written so far."""
        self._check_not_closed()
        return self._buffer.tell() if self._mode == _MODE_READ else self._pos


def open(filename, mode="rb", *, preset=None, name=None, memory=None, order=None,
         min_match=None, encoding=None, errors=None, newline=None):
    """Open a .vkl container in binary or text mode and return a file object.

    filename is a path (str, bytes or os.PathLike) or a file object. mode is "r", "rb",
    "w", "wb", "x", "xb" for binary, or "rt", "wt", "xt" for text, which wraps the
    VorkalFile in an io.TextIOWrapper with encoding, errors and newline (which binary mode
    does not take). The other arguments are VorkalFile's.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = VorkalFile(filename, mode.replace("t", ""), preset=preset, name=name, memory=memory, order=order,
                        min_match=min_match)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary


def _main(argv=None):
    """python3 -m vorkal: compress, restore (-d), test (-t) or list (-l) files."""
    import argparse
    import sys

    parser = argparse.ArgumentParser(prog="python3 -m vorkal",
                                     description="A quick use of the module vorkal; vorkal-cli is the tool for "
                                                 "scripts. Without FILE, standard input goes to standard output.")
    action = parser.add_mutually_exclusive_group()
    action.add_argument("-d", "--decompress", action="store_true", help="restore FILE.vkl to FILE")
    action.add_argument("-t", "--test", action="store_true", help="decode and check the CRC, write nothing")
    action.add_argument("-l", "--list", action="store_true", help="list the containers' headers")
    for level in range(PRESET_MIN, PRESET_MAX + 1):
        parser.add_argument(f"-{level}", dest="preset", action="store_const", const=level,
                            help=f"preset {level}" + (" (the default)" if level == PRESET_DEFAULT else ""))
    parser.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    parser.add_argument("files", nargs="*", metavar="FILE")
    args = parser.parse_args(argv)
    preset = args.preset or PRESET_DEFAULT
    failed = False

    def run(path):
        if args.list:
            i = info(path)
            print(f"{i.size:>12} {i.crc:08x} {i.memory_mb:>4} MB order {i.order:<2} transform {i.transform}  "
                  f"{path}: {i.name!r}")
        elif args.test:
            with VorkalFile(path) as f:
                while f.read1(1 << 20):
                    pass
        elif args.decompress:
            if not path.lower().endswith(".vkl"):
                raise ValueError("does not end in .vkl")
            _write_out(path, path[:-4], lambda: VorkalFile(path), lambda: builtins.open(path[:-4], "wb"))
        else:
            _write_out(path, path + ".vkl", lambda: builtins.open(path, "rb"),
                       lambda: VorkalFile(path + ".vkl", "w", preset=preset, name=os.path.basename(path)))

    def _write_out(source_path, target, open_source, open_target):
        if os.path.lexists(target):
            if not args.force:
                raise FileExistsError(f"{target} exists (-f replaces it)")
            os.unlink(target)
        try:
            with open_source() as source, open_target() as out:
                import shutil
                shutil.copyfileobj(source, out, 1 << 20)
        except BaseException:
            try:
                os.unlink(target)
            except OSError:
                pass
            raise

    if not args.files:
        import shutil
        stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
        try:
            if args.list:
                parser.error("-l needs FILE")
            if args.test:
                with VorkalFile(stdin) as f:
                    while f.read1(1 << 20):
                        pass
            elif args.decompress:
                with VorkalFile(stdin) as f:
                    shutil.copyfileobj(f, stdout, 1 << 20)
            else:
                with VorkalFile(stdout, "w", preset=preset, name="stdin") as f:
                    shutil.copyfileobj(stdin, f, 1 << 20)
        except (OSError, VorkalError) as e:
            print(f"python3 -m vorkal: {e}", file=sys.stderr)
            return 1
        return 0
    for path in args.files:
        try:
            run(path)
        except (OSError, ValueError, VorkalError) as e:
            print(f"python3 -m vorkal: {path}: {e}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    import sys

    sys.exit(_main())
