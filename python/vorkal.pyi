import io
from _typeshed import ReadableBuffer, StrOrBytesPath
from typing import IO, Literal, NamedTuple, overload
from typing_extensions import Self, TypeAlias

__all__ = [
    "PRESET_DEFAULT", "PRESET_MAX", "PRESET_MIN",
    "TRANSFORM_AUTO", "TRANSFORM_NONE", "TRANSFORM_CALL_FILTER", "TRANSFORM_LANE_MERGE",
    "TRANSFORM_DELTA", "TRANSFORM_DELTA_TWO_LANES", "TRANSFORM_DELTA_FOUR_LANES",
    "Info", "TruncatedError", "VorkalDecompressor", "VorkalError", "VorkalFile", "compress", "decompress", "info",
    "open",
]

PRESET_MIN: Literal[1]
PRESET_MAX: Literal[5]
PRESET_DEFAULT: Literal[2]
TRANSFORM_AUTO: Literal[-1]
TRANSFORM_NONE: Literal[0]
TRANSFORM_CALL_FILTER: Literal[1]
TRANSFORM_LANE_MERGE: Literal[2]
TRANSFORM_DELTA: Literal[3]
TRANSFORM_DELTA_TWO_LANES: Literal[4]
TRANSFORM_DELTA_FOUR_LANES: Literal[5]
MAX_SIZE: int

_Name: TypeAlias = str | bytes
_ReadBinaryMode: TypeAlias = Literal["r", "rb"]
_WriteBinaryMode: TypeAlias = Literal["w", "wb", "x", "xb"]
_OpenBinaryMode: TypeAlias = Literal["r", "rb", "w", "wb", "x", "xb"]
_OpenTextMode: TypeAlias = Literal["rt", "wt", "xt"]

class VorkalError(Exception):
    code: int

class TruncatedError(VorkalError, EOFError): ...

__version__: str

class Info(NamedTuple):
    name: str
    size: int
    crc: int
    memory_mb: int
    order: int
    min_match: None
    transform: int

def compress(
    data: ReadableBuffer,
    preset: int = 2,
    *,
    memory: int | None = None,
    order: int | None = None,
    min_match: int | None = None,
    name: _Name | None = "",
    transform: int = -1,
) -> bytes: ...
def decompress(data: ReadableBuffer, *, memlimit: int | None = None) -> bytes: ...
def info(file: StrOrBytesPath | IO[bytes] | ReadableBuffer) -> Info: ...

class VorkalDecompressor:
    eof: bool
    unused_data: bytes
    needs_input: bool
    def __init__(self, memlimit: int | None = None) -> None: ...
    def decompress(self, data: ReadableBuffer, max_length: int = -1) -> bytes: ...
    def finish(self, max_length: int = -1) -> bytes: ...

class VorkalFile(io.BufferedIOBase, IO[bytes]):  # type: ignore[misc]
    def __init__(
        self,
        filename: StrOrBytesPath | IO[bytes] | None = None,
        mode: _OpenBinaryMode = "r",
        *,
        preset: int | None = None,
        name: _Name | None = None,
        memory: int | None = None,
        order: int | None = None,
        min_match: int | None = None,
    ) -> None: ...
    def __enter__(self) -> Self: ...
    @property
    def mode(self) -> Literal["rb", "wb"]: ...
    def peek(self, size: int = -1) -> bytes: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def readinto(self, b: ReadableBuffer) -> int: ...  # type: ignore[override]
    def readline(self, size: int | None = -1) -> bytes: ...
    def write(self, data: ReadableBuffer) -> int: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...

@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _ReadBinaryMode = "rb",
    *,
    preset: None = None,
    name: None = None,
    memory: None = None,
    order: None = None,
    min_match: None = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> VorkalFile: ...
@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _WriteBinaryMode,
    *,
    preset: int | None = None,
    name: _Name | None = None,
    memory: int | None = None,
    order: int | None = None,
    min_match: int | None = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> VorkalFile: ...
@overload
def open(
    filename: StrOrBytesPath | IO[bytes],
    mode: _OpenTextMode,
    *,
    preset: int | None = None,
    name: _Name | None = None,
    memory: int | None = None,
    order: int | None = None,
    min_match: int | None = None,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.TextIOWrapper: ...
