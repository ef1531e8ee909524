/* _vorkal: the calls of libvorkal for the module vorkal, which checks the arguments and gives
 * them the shape of the standard library's compression modules.
 *
 * Built on the stable ABI of Python 3.11, so one build serves every later Python 3. Every call
 * releases the GIL while the library codes; the streaming calls take it back only to run the
 * Python callbacks they were given. An exception raised by a callback stops the job and is
 * raised again, in place of the library's I/O error. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdlib.h>
#include <string.h>

#include "vorkal/vorkal.h"

static PyObject* VorkalError;    /* vorkal.VorkalError */
static PyObject* TruncatedError; /* vorkal.TruncatedError, a VorkalError and an EOFError */

/* Raises VorkalError (TruncatedError for data that ends inside a container) with the library's
 * text for code; .code holds the code itself. */
static PyObject* raise_error(int code)
{
    /* Returns NULL on every path, so callers can return its result directly. If building the
       exception or its code fails, the Python error from that step is the one left pending. */
    PyObject* type = code == VORKAL_E_TRUNCATED ? TruncatedError : VorkalError;
    PyObject* error = PyObject_CallFunction(type, "s", vorkal_strerror(code));
    if (!error)
        return NULL;
    PyObject* value = PyLong_FromLong(code);
    if (value && PyObject_SetAttrString(error, "code", value) == 0)
        PyErr_SetObject(type, error);
    /* PyErr_SetObject takes its own references, so both local ones are dropped whether or not it
       ran. */
    Py_XDECREF(value);
    Py_DECREF(error);
    return NULL;
}

/* Starts from the default preset, so that fields without an argument here still hold a defined
   value, then overwrites the five given ones. Only the name's pointer is stored: the caller's
   argument tuple must keep the bytes alive until the job ends. */
static int options_from(vorkal_options* options, int memory_mb, int order, int min_match, const char* name,
                        int transform)
{
    vorkal_options_init(options, VORKAL_PRESET_DEFAULT);
    options->memory_mb = memory_mb;
    options->order = order;
    options->min_match = min_match;
    options->name = name;
    options->transform = transform;
    return 0;
}

/* The header's fields as (name, size, crc, memory_mb, order, transform, header_size). */
static PyObject* info_tuple(const vorkal_info* info)
{
    /* The casts matter, because a variadic call converts nothing: K reads an unsigned long long, k
       an unsigned long, and n and the length of y# a Py_ssize_t. The name goes out as bytes, with
       no decoding. */
    return Py_BuildValue("(y#Kkiiin)", info->name, (Py_ssize_t)info->name_length,
                         (unsigned long long)info->original_size, (unsigned long)info->crc, info->memory_mb,
                         info->order, info->transform, (Py_ssize_t)info->header_size);
}

PyDoc_STRVAR(preset_doc, "preset(n) -> (memory_mb, order, min_match)\n\nThe settings of preset n (1..5).");

static PyObject* preset(PyObject* self, PyObject* args)
{
    (void)self;
    int n;
    if (!PyArg_ParseTuple(args, "i:preset", &n))
        return NULL;
    vorkal_options o;
    /* The library decides which presets exist; any refusal from it becomes a ValueError rather
       than a VorkalError, as the fault lies in the argument. */
    if (vorkal_options_init(&o, n) != VORKAL_OK) {
        PyErr_Format(PyExc_ValueError, "preset must be %d..%d, not %d", VORKAL_PRESET_MIN, VORKAL_PRESET_MAX, n);
        return NULL;
    }
    return Py_BuildValue("(iii)", o.memory_mb, o.order, o.min_match);
}

PyDoc_STRVAR(compress_doc, "compress(data, memory_mb, order, min_match, name, transform) -> bytes\n\n"
                           "One container of data, coded with the settings given.");

static PyObject* compress(PyObject* self, PyObject* args)
{
    (void)self;
    Py_buffer data;
    int memory_mb, order, min_match, transform;
    const char* name;
    Py_ssize_t name_length;
    /* y* pins the buffer of data, which must stay valid while the GIL is released; a bytearray,
       for example, cannot be resized until PyBuffer_Release. When parsing fails, Python has
       already released what it took, so the early return leaks nothing. */
    if (!PyArg_ParseTuple(args, "y*iiiy#i:compress", &data, &memory_mb, &order, &min_match, &name, &name_length,
                          &transform))
        return NULL;
    vorkal_options options;
    options_from(&options, memory_mb, order, min_match, name, transform);
    void* out = NULL;
    size_t written = 0;
    PyThreadState* thread = PyEval_SaveThread();
    const int rc = vorkal_compress_alloc(data.buf, (size_t)data.len, &out, &written, &options);
    /* The GIL has to be back before PyBuffer_Release and before any Python object is made. */
    PyEval_RestoreThread(thread);
    PyBuffer_Release(&data);
    /* The result is a copy, so the library's buffer is freed straight after, also when creating
       the bytes object fails and result is NULL. */
    PyObject* result = rc == VORKAL_OK ? PyBytes_FromStringAndSize(out, (Py_ssize_t)written) : raise_error(rc);
    vorkal_free(out);
    return result;
}

PyDoc_STRVAR(decompress_doc, "decompress(data, memlimit=0) -> bytes\n\n"
                             "The file held in the container data; a container whose job needs more than "
                             "memlimit bytes (0: any) is refused before anything is allocated for it.");

static PyObject* decompress(PyObject* self, PyObject* args)
{
    (void)self;
    Py_buffer data;
    unsigned long long memlimit = 0;
    if (!PyArg_ParseTuple(args, "y*|K:decompress", &data, &memlimit))
        return NULL;
    vorkal_info info;
    /* Checked only when a limit was given. A header that cannot be read does not end the call
       here: the decompression below meets the same data and reports the error. */
    if (memlimit > 0 && vorkal_read_header(data.buf, (size_t)data.len, &info) == VORKAL_OK &&
        (unsigned long long)vorkal_memory_needed(info.memory_mb) > memlimit) {
        PyBuffer_Release(&data);
        return raise_error(VORKAL_E_MEMORY_LIMIT);
    }
    void* out = NULL;
    size_t written = 0;
    PyThreadState* thread = PyEval_SaveThread();
    const int rc = vorkal_decompress_alloc(data.buf, (size_t)data.len, &out, &written);
    PyEval_RestoreThread(thread);
    PyBuffer_Release(&data);
    PyObject* result = rc == VORKAL_OK ? PyBytes_FromStringAndSize(out, (Py_ssize_t)written) : raise_error(rc);
    vorkal_free(out);
    return result;
}

PyDoc_STRVAR(read_header_doc, "read_header(data) -> (name, size, crc, memory_mb, order, transform, header_size)\n\n"
                              "The header at the start of data (270 bytes are always enough).");

static PyObject* read_header(PyObject* self, PyObject* args)
{
    (void)self;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:read_header", &data))
        return NULL;
    vorkal_info info;
    /* Runs with the GIL held, as only the header is parsed and nothing is decoded. */
    const int rc = vorkal_read_header(data.buf, (size_t)data.len, &info);
    PyBuffer_Release(&data);
    return rc == VORKAL_OK ? info_tuple(&info) : raise_error(rc);
}

/* The Python side of a stream. The library calls back on the thread that called it, which
 * then holds no GIL: each callback takes it for its Python call and gives it back. */
typedef struct {
    /* The three callables are borrowed references: the argument tuple of the streaming call owns
       them until that call returns, which outlasts the job. */
    PyObject* read;   /* read(size) -> bytes-like of at most size bytes, empty at the end */
    PyObject* rewind; /* rewind() */
    PyObject* write;  /* write(bytes) */
    /* The state saved when the GIL was last released. Each callback restores it and stores the new
       one on leaving, so the streaming call must restore from this field after the job, not from a
       copy of its own. */
    PyThreadState* thread;
    PyObject *type, *value, *traceback; /* the first exception a callback raised */
} stream_context;

static void keep_exception(stream_context* c)
{
    if (c->type) { /* a later one, raised while the job was stopping, tells nothing new */
        PyErr_Clear();
        return;
    }
    /* Takes ownership of the three references and clears the error indicator, so the thread can
       leave the callback with no exception pending. stream_result hands them back. */
    PyErr_Fetch(&c->type, &c->value, &c->traceback);
}

static size_t read_callback(void* user, void* buffer, size_t size)
{
    stream_context* c = user;
    PyEval_RestoreThread(c->thread);
    /* Stands for failure until the bytes have been copied, so each failing path below (the call
       raised, the result has no buffer, or it is too long) ends in keep_exception with an
       exception set. */
    size_t got = (size_t)-1;
    PyObject* result = PyObject_CallFunction(c->read, "n", (Py_ssize_t)size);
    if (result) {
        Py_buffer view;
        if (PyObject_GetBuffer(result, &view, PyBUF_SIMPLE) == 0) {
            /* A longer result would overrun the library's buffer. A shorter one is accepted and
               its length reported; length 0 signals the end of the input. */
            if ((size_t)view.len <= size) {
                memcpy(buffer, view.buf, (size_t)view.len);
                got = (size_t)view.len;
            } else {
                PyErr_Format(PyExc_ValueError, "read(%zu) returned %zd bytes", size, view.len);
            }
            PyBuffer_Release(&view);
        }
        Py_DECREF(result);
    }
    /* Has to come before the GIL is given back, since it works on the thread's error indicator. */
    if (got == (size_t)-1)
        keep_exception(c);
    c->thread = PyEval_SaveThread();
    return got;
}

static int write_callback(void* user, const void* buffer, size_t size)
{
    stream_context* c = user;
    PyEval_RestoreThread(c->thread);
    /* The y# format copies the buffer into a new bytes object, so the callable may keep what it
       receives after the library reuses its memory. */
    PyObject* result = PyObject_CallFunction(c->write, "y#", (const char*)buffer, (Py_ssize_t)size);
    /* Only an exception counts as failure; a returned value, such as a byte count, is dropped. The
       tests of result further down look at whether the pointer was NULL and do not touch the
       object. */
    Py_XDECREF(result);
    if (!result)
        keep_exception(c);
    c->thread = PyEval_SaveThread();
    return result ? 0 : 1;
}

static int rewind_callback(void* user)
{
    stream_context* c = user;
    PyEval_RestoreThread(c->thread);
    /* Like write, rewind succeeds by returning at all: its value is ignored, and 1 tells the
       library that an exception stopped it. */
    PyObject* result = PyObject_CallNoArgs(c->rewind);
    Py_XDECREF(result);
    if (!result)
        keep_exception(c);
    c->thread = PyEval_SaveThread();
    return result ? 0 : 1;
}

/* After the job, with the GIL: the callback's exception if one stopped it, else the library's
 * error, else None or the header's fields. */
static PyObject* stream_result(stream_context* c, int rc, const vorkal_info* info)
{
    /* Comes first because rc then holds only the library's view of a failed callback.
       PyErr_Restore takes over the references kept in c, so this may run once per context. */
    if (c->type) {
        PyErr_Restore(c->type, c->value, c->traceback);
        return NULL;
    }
    if (rc != VORKAL_OK)
        return raise_error(rc);
    /* Reached only when rc is VORKAL_OK, so the fields are not read after a failed job. */
    if (info)
        return info_tuple(info);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(compress_stream_doc,
             "compress_stream(read, rewind, write, memory_mb, order, min_match, name, transform)\n\n"
             "Codes what read(size) gives into a container written through write(bytes). The input "
             "is read twice: once for the header's size and CRC, then, after rewind(), to code it.");

static PyObject* compress_stream(PyObject* self, PyObject* args)
{
    (void)self;
    stream_context c = {0};
    int memory_mb, order, min_match, transform;
    const char* name;
    Py_ssize_t name_length;
    /* The Python order here is read, rewind, write, while decompress_stream takes read, write,
       rewind and vorkal_stream is filled as read, write, rewind. Keep the three apart when
       changing one. */
    if (!PyArg_ParseTuple(args, "OOOiiiy#i:compress_stream", &c.read, &c.rewind, &c.write, &memory_mb, &order,
                          &min_match, &name, &name_length, &transform))
        return NULL;
    vorkal_options options;
    options_from(&options, memory_mb, order, min_match, name, transform);
    vorkal_stream stream = {read_callback, write_callback, rewind_callback, NULL, &c};
    c.thread = PyEval_SaveThread();
    const int rc = vorkal_compress_stream(&stream, &options);
    PyEval_RestoreThread(c.thread);
    return stream_result(&c, rc, NULL);
}

PyDoc_STRVAR(decompress_stream_doc,
             "decompress_stream(read, write, rewind=None) -> (name, size, crc, memory_mb, order, transform, "
             "header_size)\n\n"
             "Restores the container that read(size) gives, writing the file through write(bytes) as it "
             "is decoded; the CRC is checked at the end. rewind(), given, puts the input back at the "
             "container's start, so that bytes after a whole container are told from damage.");

static PyObject* decompress_stream(PyObject* self, PyObject* args)
{
    (void)self;
    stream_context c = {0};
    if (!PyArg_ParseTuple(args, "OO|O:decompress_stream", &c.read, &c.write, &c.rewind))
        return NULL;
    /* An omitted argument leaves c.rewind NULL and an explicit None gives Py_None; in both cases
       the library gets no rewind callback. */
    const int rewinds = c.rewind && c.rewind != Py_None;
    vorkal_stream stream = {read_callback, write_callback, rewinds ? rewind_callback : NULL, NULL, &c};
    vorkal_info info;
    c.thread = PyEval_SaveThread();
    const int rc = vorkal_decompress_stream(&stream, &info);
    PyEval_RestoreThread(c.thread);
    return stream_result(&c, rc, &info);
}

/* A push decoder in a capsule, which frees it. */
static const char decoder_name[] = "vorkal_decoder";

/* Runs when the capsule's last reference goes. The name must match the one given to PyCapsule_New,
   which keeps the pointer without copying the string; hence the static array. */
static void free_decoder(PyObject* capsule) { vorkal_decoder_free(PyCapsule_GetPointer(capsule, decoder_name)); }

PyDoc_STRVAR(decoder_new_doc, "decoder_new(memlimit=0) -> decoder\n\nA push decoder (0: any memory).");

static PyObject* decoder_new(PyObject* self, PyObject* args)
{
    (void)self;
    unsigned long long memlimit = 0;
    if (!PyArg_ParseTuple(args, "|K:decoder_new", &memlimit))
        return NULL;
    vorkal_decoder* decoder = NULL;
    const int rc = vorkal_decoder_create(&decoder, memlimit);
    if (rc != VORKAL_OK)
        return raise_error(rc);
    PyObject* capsule = PyCapsule_New(decoder, decoder_name, free_decoder);
    /* The destructor belongs to a capsule that was never made, so the decoder has to be freed
       here. */
    if (!capsule)
        vorkal_decoder_free(decoder);
    return capsule;
}

PyDoc_STRVAR(decoder_push_doc, "decoder_push(decoder, data, cap, end) -> (bytes, more)\n\n"
                               "Pushes data (end: the data has ended) and takes up to cap restored bytes; more "
                               "is true when the output filled cap and more may follow.");

static PyObject* decoder_push(PyObject* self, PyObject* args)
{
    (void)self;
    PyObject* capsule;
    Py_buffer data;
    Py_ssize_t cap;
    int end;
    if (!PyArg_ParseTuple(args, "Oy*np:decoder_push", &capsule, &data, &cap, &end))
        return NULL;
    /* Gives NULL with an exception set when the object is not a capsule of this name, so a foreign
       object does not reach the library. */
    vorkal_decoder* decoder = PyCapsule_GetPointer(capsule, decoder_name);
    /* A cap of 0 still allocates one byte: malloc(0) may return NULL, which would be taken for
       lack of memory. */
    char* out = decoder && cap >= 0 ? malloc(cap > 0 ? (size_t)cap : 1) : NULL;
    if (!out) {
        PyBuffer_Release(&data);
        return decoder && cap >= 0 ? PyErr_NoMemory() : NULL;
    }
    size_t produced = 0;
    PyThreadState* thread = PyEval_SaveThread();
    /* Finishing passes no input, only room for output that is still to come. */
    const int rc = end ? vorkal_decoder_finish(decoder, out, (size_t)cap, &produced)
                       : vorkal_decoder_push(decoder, data.buf, (size_t)data.len, out, (size_t)cap, &produced);
    PyEval_RestoreThread(thread);
    PyBuffer_Release(&data);
    /* While pushing, a full buffer is the only sign: with cap 4096, 4096 bytes produced give true
       and 1000 give false, so true may still be followed by an empty result. When finishing, the
       library says it itself through VORKAL_E_BUFFER, which is therefore not an error there. */
    const int more = end ? rc == VORKAL_E_BUFFER : produced == (size_t)cap;
    /* y# copies the bytes before out is freed, and O adds its own reference to the borrowed True
       or False. */
    PyObject* result = rc == VORKAL_OK || (end && rc == VORKAL_E_BUFFER)
                           ? Py_BuildValue("(y#O)", out, (Py_ssize_t)produced, more ? Py_True : Py_False)
                           : raise_error(rc);
    free(out);
    return result;
}

static PyMethodDef methods[] = {
    {"preset", preset, METH_VARARGS, preset_doc},
    {"compress", compress, METH_VARARGS, compress_doc},
    {"decompress", decompress, METH_VARARGS, decompress_doc},
    {"read_header", read_header, METH_VARARGS, read_header_doc},
    {"compress_stream", compress_stream, METH_VARARGS, compress_stream_doc},
    {"decompress_stream", decompress_stream, METH_VARARGS, decompress_stream_doc},
    {"decoder_new", decoder_new, METH_VARARGS, decoder_new_doc},
    {"decoder_push", decoder_push, METH_VARARGS, decoder_push_doc},
    {NULL, NULL, 0, NULL},
};

static int exec_module(PyObject* module)
{
    if (!VorkalError) /* one class for every interpreter that loads the module */
        VorkalError = PyErr_NewExceptionWithDoc("vorkal.VorkalError",
                                                "A container that cannot be read, or a job the library refused; "
                                                "code is the library's VORKAL_E_* value.",
                                                PyExc_Exception, NULL);
    /* PyModule_AddObjectRef leaves the static reference in place, so the class stays valid for
       raise_error and for a later load. */
    if (!VorkalError || PyModule_AddObjectRef(module, "VorkalError", VorkalError) < 0)
        return -1;
    if (!TruncatedError) {
        /* Needs VorkalError to exist already. With both bases, a handler for either VorkalError or
           EOFError catches a truncated container. */
        PyObject* bases = PyTuple_Pack(2, VorkalError, PyExc_EOFError);
        if (!bases)
            return -1;
        TruncatedError = PyErr_NewExceptionWithDoc("vorkal.TruncatedError",
                                                   "The data ends inside a container: cut short, in its header or "
                                                   "before its coded stream restored the file.",
                                                   bases, NULL);
        Py_DECREF(bases);
    }
    if (!TruncatedError || PyModule_AddObjectRef(module, "TruncatedError", TruncatedError) < 0)
        return -1;
    /* VERSION is fixed from the header when this module is built, while LIBRARY_VERSION asks the
       library loaded at run time; the two can differ with a shared library. */
    if (PyModule_AddStringConstant(module, "VERSION", VORKAL_VERSION_STRING) < 0)
        return -1;
    if (PyModule_AddStringConstant(module, "LIBRARY_VERSION", vorkal_version()) < 0)
        return -1;
    return 0;
}

static PyModuleDef_Slot slots[] = {{Py_mod_exec, exec_module}, {0, NULL}};

/* The size of 0 declares no per-module state, as the exception classes live in static variables;
   with slots in use it must not be negative. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vorkal",
    "The calls of libvorkal, for the module vorkal.",
    0,
    methods,
    slots,
    NULL,
    NULL,
    NULL,
};

/* Returns the definition, not a module: the import system creates the module from it and then runs
   exec_module through the slot. */
PyMODINIT_FUNC PyInit__vorkal(void) { return PyModuleDef_Init(&module_def); }
