/* Compresses FILE into CONTAINER and restores it into RESTORED through libvorkal's streaming
 * calls, then checks the restored bytes against FILE; also round-trips a buffer one-shot.
 *
 *   cc roundtrip.c $(pkg-config --cflags --libs vorkal) -o roundtrip
 *   ./roundtrip [-PRESET] FILE CONTAINER RESTORED
 */
#include <vorkal/vorkal.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static size_t read_file(void* user, void* buffer, size_t size)
{
    FILE* f = user;
    size_t got = fread(buffer, 1, size, f);
    /* Bytes read before an error are handed over first; the stream's error flag stays set, so a
       later read that gets nothing returns -1 instead of passing for the end of the file. */
    return got == 0 && ferror(f) ? (size_t)-1 : got;
}

static int write_file(void* user, const void* buffer, size_t size)
{
    return fwrite(buffer, 1, size, user) == size ? 0 : -1;
}

/* Compression reads its input twice, and fseek also clears the end-of-file state left by the first
   pass. */
static int rewind_file(void* user) { return fseek(user, 0, SEEK_SET); }

/* The callbacks share one user pointer, so both files travel behind it and each wrapper picks its
   own. */
struct pair {
    FILE* in;
    FILE* out;
};

static size_t read_pair(void* user, void* buffer, size_t size)
{
    return read_file(((struct pair*)user)->in, buffer, size);
}
static int write_pair(void* user, const void* buffer, size_t size)
{
    return write_file(((struct pair*)user)->out, buffer, size);
}
static int rewind_pair(void* user) { return rewind_file(((struct pair*)user)->in); }

/* Returns 1 so that main can report and exit in one statement. */
static int fail(const char* what, int code)
{
    fprintf(stderr, "roundtrip: %s: %s\n", what, vorkal_strerror(code));
    return 1;
}

static int same_files(const char* a, const char* b)
{
    FILE* fa = fopen(a, "rb");
    FILE* fb = fopen(b, "rb");
    int same = fa && fb;
    while (same) {
        /* For "ab" against "abc" the third step reads EOF and 'c', so same becomes 0; only files
           that end together leave the loop with same still 1. */
        int ca = getc(fa), cb = getc(fb);
        same = ca == cb;
        if (ca == EOF)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

int main(int argc, char** argv)
{
    int preset = VORKAL_PRESET_DEFAULT;
    /* With "-3 a b c" preset becomes 3 and the shift puts FILE back at argv[1]. A word that is not
       a number gives 0, which vorkal_options_init refuses. */
    if (argc == 5 && argv[1][0] == '-') {
        preset = atoi(argv[1] + 1);
        ++argv;
        --argc;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: roundtrip [-PRESET] FILE CONTAINER RESTORED\n");
        return 2;
    }
    vorkal_options options;
    if (vorkal_options_init(&options, preset) != VORKAL_OK)
        return fail("preset", VORKAL_E_ARGUMENT);
    options.name = argv[1]; /* the stored name is its part after the last '/' */

    struct pair files = {fopen(argv[1], "rb"), fopen(argv[2], "wb")};
    if (!files.in || !files.out) {
        perror("roundtrip");
        return 1;
    }
    /* The stream keeps the address of files, not the handles, so the same stream serves
       decompression once both members are reopened. */
    vorkal_stream stream = {read_pair, write_pair, rewind_pair, NULL, &files};
    int status = vorkal_compress_stream(&stream, &options);
    fclose(files.in);
    /* Buffered bytes may reach the disk only at fclose, so its failure counts as a write error,
       but never replaces an earlier code. */
    if (fclose(files.out) != 0 && status == VORKAL_OK)
        status = VORKAL_E_IO;
    if (status != VORKAL_OK)
        return fail("compress", status);

    files.in = fopen(argv[2], "rb");
    files.out = fopen(argv[3], "wb");
    if (!files.in || !files.out) {
        perror("roundtrip");
        return 1;
    }
    vorkal_info info;
    status = vorkal_decompress_stream(&stream, &info);
    fclose(files.in);
    if (fclose(files.out) != 0 && status == VORKAL_OK)
        status = VORKAL_E_IO;
    if (status != VORKAL_OK)
        return fail("decompress", status);
    if (!same_files(argv[1], argv[3])) {
        fprintf(stderr, "roundtrip: %s and %s differ\n", argv[1], argv[3]);
        return 1;
    }

    /* One-shot, on a buffer. */
    const char text[] = "a buffer, a buffer, a buffer round-trips in memory";
    size_t packed = 0, restored = 0;
    void* container = NULL;
    char back[sizeof text];
    /* sizeof text counts the terminating NUL, so that byte makes the trip too. */
    status = vorkal_compress_alloc(text, sizeof text, &container, &packed, NULL);
    if (status == VORKAL_OK)
        status = vorkal_decompress(container, packed, back, sizeof back, &restored);
    /* Runs on both paths: a failed compression leaves container NULL, which is ignored. */
    vorkal_free(container);
    if (status != VORKAL_OK)
        return fail("buffer", status);
    if (restored != sizeof text || memcmp(back, text, sizeof text) != 0) {
        fprintf(stderr, "roundtrip: the buffer came back different\n");
        return 1;
    }
    printf("%s: %llu bytes, stored as \"%s\", CRC %08lX; libvorkal %s\n", argv[2],
           (unsigned long long)info.original_size, info.name, (unsigned long)info.crc, vorkal_version());
    return 0;
}
