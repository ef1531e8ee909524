/* libvorkal: the .vkl container format as a C library.
 *
 * A container holds one file: a header (the file's name, size and CRC-32, and the settings it
 * was coded with) followed by the coded stream. The calls below write containers that are
 * byte for byte those of vorkal-cli for the same bytes, name and settings, and read every
 * container of the format. Files of 2 GiB or more cannot be stored (the header holds a signed
 * 32-bit size).
 *
 * Every call returns 0 (or a size) on success and a negative VORKAL_E_* code on failure;
 * vorkal_strerror tells it in words. No call throws: a failed allocation anywhere is
 * VORKAL_E_MEMORY. The library keeps no global state: calls may run on any
 * number of threads at once, each with its own buffers and callbacks. A job's memory is its
 * model table (4 to 512 MiB, from the settings) plus 30 to 45 MiB (vorkal_memory_needed); only the one-shot calls
 * hold a whole input or output: the caller's, or one the library grows as the job goes.
 */
#ifndef VORKAL_VORKAL_H
#define VORKAL_VORKAL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VORKAL_SHARED)
#if defined(VORKAL_BUILDING)
#define VORKAL_API __declspec(dllexport)
#else
#define VORKAL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VORKAL_API __attribute__((visibility("default")))
#else
#define VORKAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The one place the version is written: the build reads it from here. */
#define VORKAL_VERSION_MAJOR 0
#define VORKAL_VERSION_MINOR 1
#define VORKAL_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as vorkal_version_number() gives for the library in use. */
#define VORKAL_VERSION_NUMBER (VORKAL_VERSION_MAJOR * 10000 + VORKAL_VERSION_MINOR * 100 + VORKAL_VERSION_PATCH)
#define VORKAL_STRINGIZE_(x) #x
#define VORKAL_STRINGIZE(x) VORKAL_STRINGIZE_(x)
/* "MAJOR.MINOR.PATCH", as vorkal_version() gives for the library in use. */
#define VORKAL_VERSION_STRING                                                                                          \
    VORKAL_STRINGIZE(VORKAL_VERSION_MAJOR)                                                                             \
    "." VORKAL_STRINGIZE(VORKAL_VERSION_MINOR) "." VORKAL_STRINGIZE(VORKAL_VERSION_PATCH)

/* "0.1.0": the version of the library in use, which may be newer than the header. */
VORKAL_API const char* vorkal_version(void);
VORKAL_API int vorkal_version_number(void);

enum {
    VORKAL_OK = 0,
    VORKAL_E_ARGUMENT = -1,      /* a null pointer, a preset or setting out of range */
    VORKAL_E_NOT_CONTAINER = -2, /* the data does not start with the container's magic */
    VORKAL_E_OLD_FORMAT = -3,    /* named .vkl without the magic: a file of the earlier format */
    VORKAL_E_UNSUPPORTED = -4,   /* a header with settings or a transform no version writes */
    VORKAL_E_TRUNCATED = -5,     /* the data ends inside the container: in its header, or before the
                                    coded stream has restored the file (a cut near the stream's end
                                    may show as DAMAGED) */
    VORKAL_E_DAMAGED = -6,       /* the coded stream is damaged, or the restored data fails its CRC */
    VORKAL_E_MEMORY = -7,        /* the model table or the worker cannot be allocated */
    VORKAL_E_IO = -8,            /* a read or write callback failed */
    VORKAL_E_BUFFER = -9,        /* the destination is too small */
    VORKAL_E_CANCELLED = -10,    /* the progress callback asked to stop */
    VORKAL_E_TOO_LARGE = -11,    /* the input is 2 GiB or more */
    VORKAL_E_CHANGED = -12,      /* a stream's input gave other bytes when read again */
    VORKAL_E_TRAILING = -13,     /* a whole container, which restores to its CRC, with bytes after
                                    it (another container joined to it among them) */
    VORKAL_E_INTERNAL = -14,     /* an exception inside the library other than out of memory, such
                                    as one a C++ callback threw: it is not passed on */
    VORKAL_E_MEMORY_LIMIT = -15  /* the container's job needs more memory than the caller allows */
};

/* The text for a code ("Input data corrupt", ...); "Unknown error" for a code not listed. */
VORKAL_API const char* vorkal_strerror(int code);

/* Transforms, as stored in the header. AUTO chooses as the programs do: a delta for the wave
 * formats it suits, the call filter for executables, none otherwise. LANE_MERGE is only ever
 * read; asking for it to compress is VORKAL_E_ARGUMENT. */
enum {
    VORKAL_TRANSFORM_AUTO = -1,
    VORKAL_TRANSFORM_NONE = 0,
    VORKAL_TRANSFORM_CALL_FILTER = 1,
    VORKAL_TRANSFORM_LANE_MERGE = 2,
    VORKAL_TRANSFORM_DELTA = 3,
    VORKAL_TRANSFORM_DELTA_TWO_LANES = 4,
    VORKAL_TRANSFORM_DELTA_FOUR_LANES = 5
};

/* The presets, 1 (fastest) to 5 (extreme); 2 is the default. */
#define VORKAL_PRESET_MIN 1
#define VORKAL_PRESET_MAX 5
#define VORKAL_PRESET_DEFAULT 2

/* The structs below start with their size, so that a later version can add members: the
 * library reads and writes only the members a caller was built with, and a caller built
 * against a later header learns from size, after a call fills the struct, which members the
 * library in use knows. The calls that fill them are macros that pass the caller's sizeof. */

typedef struct vorkal_options {
    size_t size;      /* set by vorkal_options_init; a struct filled by hand is refused */
    int memory_mb;    /* model memory: 4, 8, ..., 512 (powers of two) */
    int order;        /* highest context order, 2..15 */
    int min_match;    /* shortest repeat coded as a match, 2..255 */
    const char* name; /* the stored name (its part after the last '/'; at most 255 bytes kept);
                         NULL stores an empty name */
    int transform;    /* VORKAL_TRANSFORM_AUTO or a transform to force */
} vorkal_options;

/* Fills the options with a preset's settings, no name and the automatic transform.
 * Returns 0, or VORKAL_E_ARGUMENT for a preset outside 1..5 (the options are then those of
 * the default preset). */
#define vorkal_options_init(options, preset) vorkal_options_init_((options), (preset), sizeof(vorkal_options))
VORKAL_API int vorkal_options_init_(vorkal_options* options, int preset, size_t size);

/* What a container's header says. */
typedef struct vorkal_info {
    size_t size;            /* the bytes of the struct the library filled */
    char name[256];         /* the stored name, NUL-terminated; a name from another system
                               may hold any byte: never use it as a path unchecked */
    size_t name_length;     /* its length in bytes (a stored name may hold a NUL) */
    uint64_t original_size; /* bytes of the restored file */
    uint32_t crc;           /* CRC-32 of the restored file */
    unsigned settings_byte; /* memory and order, as stored */
    int memory_mb;
    int order;
    int transform;      /* VORKAL_TRANSFORM_* */
    size_t header_size; /* where the coded stream starts */
} vorkal_info;

/* Reads the header at the start of src (n bytes: the whole container or at least its header,
 * at most 270 bytes) and checks all of it. Returns 0, VORKAL_E_NOT_CONTAINER,
 * VORKAL_E_UNSUPPORTED, VORKAL_E_TRUNCATED or VORKAL_E_DAMAGED (a size of 2 GiB or more, which
 * no writer stores). */
#define vorkal_read_header(src, n, info) vorkal_read_header_((src), (n), (info), sizeof(vorkal_info))
VORKAL_API int vorkal_read_header_(const void* src, size_t n, vorkal_info* info, size_t size);

/* Whether a file is a container, from its first bytes (n >= 4 unless the file is shorter) and
 * its name (may be NULL): 1 a container, 0 not one, VORKAL_E_OLD_FORMAT a file named *.vkl
 * without the magic, VORKAL_E_TRUNCATED one named *.vkl too short for the magic. */
VORKAL_API int vorkal_probe(const void* head, size_t n, const char* file_name);

/* One-shot calls, on whole buffers. */

/* Compresses src into a container in a buffer the library allocates: on success *dst is the
 * container (free it with vorkal_free) and *written its size; on failure *dst is NULL.
 * options may be NULL (the default preset, no name). It takes about n bytes, as much as the
 * container needs, whatever the coder's worst case. */
VORKAL_API int vorkal_compress_alloc(const void* src, size_t n, void** dst, size_t* written,
                                     const vorkal_options* options);

/* The largest container vorkal_compress can write for n bytes, whatever they are: 64 bytes a
 * byte; 0 when n is 2 GiB or more. Real data needs far less (random bytes grow by well under
 * 1 %): a smaller destination is fine, and gives VORKAL_E_BUFFER when it is not enough. */
VORKAL_API size_t vorkal_compress_bound(size_t n);

/* Compresses src into a container in dst, cap bytes; *written is its size. options may be
 * NULL (the default preset, no name). */
VORKAL_API int vorkal_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written,
                               const vorkal_options* options);

/* The restored size a container promises, or a negative code (as vorkal_read_header). */
VORKAL_API int64_t vorkal_decompressed_size(const void* src, size_t n);

/* Restores the container in src into dst; *written is the restored size. Nothing is
 * returned as restored unless the whole stream decoded and its CRC matched. src must be one
 * container exactly: bytes after it, a second container included, give VORKAL_E_TRAILING. */
VORKAL_API int vorkal_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written);

/* Restores the container in src into a buffer the library allocates and grows as the stream
 * decodes, so that a header's size is never allocated on trust: on success *dst is the file
 * (free it with vorkal_free) and *written its size; on failure *dst is NULL. */
VORKAL_API int vorkal_decompress_alloc(const void* src, size_t n, void** dst, size_t* written);

/* Frees what the library allocated for the caller; NULL is ignored. */
VORKAL_API void vorkal_free(void* block);

/* Streams, for files larger than memory: the library reads and writes through callbacks. */

/* Up to size bytes into buffer: the number read, 0 at the end, (size_t)-1 on an error. */
typedef size_t (*vorkal_read_fn)(void* user, void* buffer, size_t size);
/* All size bytes: 0, or nonzero on an error. */
typedef int (*vorkal_write_fn)(void* user, const void* buffer, size_t size);
/* The next read starts again at the first byte: 0, or nonzero when it cannot. */
typedef int (*vorkal_rewind_fn)(void* user);
/* done of total bytes of the original file handled; nonzero stops the job at once
 * (VORKAL_E_CANCELLED, with no further callback and nothing more written). Called once total
 * is known, before the coding, then after about every MiB read and every MiB coded or
 * decoded, and with done equal to total once a job has ended well (its CRC checked); while a
 * compression first reads its input, total is 0 and done the bytes read. */
typedef int (*vorkal_progress_fn)(void* user, uint64_t done, uint64_t total);

typedef struct vorkal_stream {
    vorkal_read_fn read;
    vorkal_write_fn write;
    vorkal_rewind_fn rewind;     /* compression: required; decompression: may be NULL */
    vorkal_progress_fn progress; /* may be NULL */
    void* user;                  /* passed to every callback */
} vorkal_stream;

/* Compresses what read gives into a container written through write. The header holds the
 * size and CRC, so the input is read twice: once for them, then, after rewind, to code it;
 * a second reading that differs is VORKAL_E_CHANGED (nothing is then a valid container). */
VORKAL_API int vorkal_compress_stream(const vorkal_stream* stream, const vorkal_options* options);

/* The most memory, in bytes, that one job with the model memory memory_mb takes, compression
 * or decompression alike: its model table and the rest of the job. memory_mb is a setting
 * (vorkal_options.memory_mb) or what a container asks for (vorkal_info.memory_mb, which the
 * writer chose: up to 512). VORKAL_E_ARGUMENT for a value no setting has. */
VORKAL_API int64_t vorkal_memory_needed(int memory_mb);

/* Restores the container that read gives, writing the file through write as it is decoded.
 * info (may be NULL) receives the header. The CRC is checked at the end: on any error the
 * bytes written are not the file, and the caller discards them. A stream that goes on after
 * where the container should end is read once more through rewind to tell VORKAL_E_TRAILING
 * from damage; without rewind (a pipe) it is VORKAL_E_DAMAGED. */
#define vorkal_decompress_stream(stream, info) vorkal_decompress_stream_((stream), (info), sizeof(vorkal_info), 0)
/* The same, but a container whose job needs more than memory_limit bytes (vorkal_memory_needed)
 * is refused with VORKAL_E_MEMORY_LIMIT once its header is read (and given in info), before
 * anything is allocated for it or written. A limit of 0 allows any container. */
#define vorkal_decompress_stream_limited(stream, info, memory_limit)                                                   \
    vorkal_decompress_stream_((stream), (info), sizeof(vorkal_info), (memory_limit))
VORKAL_API int vorkal_decompress_stream_(const vorkal_stream* stream, vorkal_info* info, size_t size,
                                         uint64_t memory_limit);

/* A restore fed bytes as they arrive, for a reader that is handed them (a network reader, an
 * event loop) rather than one that can ask. The decoder runs on a thread of its own, which
 * waits while it has no input or its output is not taken; it holds what was pushed and not
 * yet decoded, and one block of up to 8 MiB of output.
 *
 * A container has no end marker: its end is the end of the data, so only
 * vorkal_decoder_finish can tell that the file is whole. The bytes handed out before it
 * returns VORKAL_OK are not the file yet: on any error they are discarded. Bytes after a
 * container cannot be read again to be told from damage: they are VORKAL_E_DAMAGED.
 *
 * There is no push form of compression: the header holds the file's size and CRC, so no byte
 * of a container can be written before the whole file has been seen. */
typedef struct vorkal_decoder vorkal_decoder;

/* A decoder for one container; memory_limit as for vorkal_decompress_stream_limited (0: any). */
VORKAL_API int vorkal_decoder_create(vorkal_decoder** decoder, uint64_t memory_limit);

/* Takes the n bytes at in (all of them; n may be 0) and gives up to cap restored bytes into
 * out (*produced of them). Returns VORKAL_OK once the decoder needs more input or out is full
 * (then call again, with n = 0, for the rest), or the code of a failure the data caused. */
VORKAL_API int vorkal_decoder_push(vorkal_decoder* decoder, const void* in, size_t n, void* out, size_t cap,
                                   size_t* produced);

/* Tells the decoder the data has ended and gives up to cap restored bytes: VORKAL_OK when the
 * file is whole, its CRC checked, and all of it given; VORKAL_E_BUFFER when out is full before
 * that (call again); or the code of a failure. */
VORKAL_API int vorkal_decoder_finish(vorkal_decoder* decoder, void* out, size_t cap, size_t* produced);

/* Stops the decoder's thread, whatever it was doing, and frees it; NULL is ignored. */
VORKAL_API void vorkal_decoder_free(vorkal_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
