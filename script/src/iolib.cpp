// The standard I/O library: script files (source or our compiled form),
// the file and stream classes and the standard streams.
#include "interp.h"
#include "libs.h"
#include "compiler.h"
#include "parser.h"
#include "sqstdio.h"

#include <cstdio>
#include <sys/stat.h>

namespace sq {

namespace {

// Our compiled form: this marker, then the source name, the index of the
// function inside its compilation, and the source text it was compiled from.
const char kCompiledMagic[5] = {'\xFB', 'S', 'Q', 'C', '\x01'};

// Pairs an open C stream with whether this object must fclose it; the standard streams are wrapped
// with owned false, so closing or releasing them never closes the process's own stdin, stdout or
// stderr.
struct FileHandle {
    FILE* f;
    bool owned;
};

// Deletes the handle in every case but fcloses only an owned, still-open stream, so releasing a
// file already closed by fileClose (f is null) does not close it twice.
SQInteger releaseFile(SQUserPointer p, SQInteger)
{
    FileHandle* h = static_cast<FileHandle*>(p);
    if (h && h->f && h->owned) fclose(h->f);
    delete h;
    return 0;
}

// Reads a whole script file; the reason is raised when it cannot be read. A
// folder cannot be opened as a script.
std::string readScriptFile(HSQUIRRELVM v, const std::string& path)
{
    // Some platforms let fopen succeed on a folder, so fstat is checked and a folder is turned
    // into the same "cannot open" failure as a missing file.
    FILE* f = fopen(path.c_str(), "rb");
    struct stat info;
    if (f && (fstat(fileno(f), &info) != 0 || S_ISDIR(info.st_mode))) {
        fclose(f);
        f = nullptr;
    }
    if (!f) raisef(v, "cannot open the file");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returning 0 means either end of file or an error; ferror tells them apart so a partial
    // read is raised rather than returned as a short script.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) raisef(v, "io error");
    return out;
}

// Starts at index 2 to skip the two-byte byte order mark and takes each pair as one 16-bit code
// point; a trailing odd byte is dropped because i + 1 must stay in range.
std::string fromUtf16(const std::string& bytes, bool bigEndian)
{
    std::string out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned char a = (unsigned char)bytes[i], b = (unsigned char)bytes[i + 1];
        appendUtf8(out, bigEndian ? (uint32_t)(a << 8 | b) : (uint32_t)(b << 8 | a));
    }
    return out;
}

// Reads four bytes little-endian, so bytes 05 00 00 00 give 5. When fewer than four remain it
// clears ok and leaves pos unchanged; ok is never set back to true, so a caller may check it once
// after several reads.
uint32_t readU32(const std::string& s, size_t& pos, bool& ok)
{
    if (pos + 4 > s.size()) {
        ok = false;
        return 0;
    }
    uint32_t n = (uint32_t)(unsigned char)s[pos] | (uint32_t)(unsigned char)s[pos + 1] << 8 |
                 (uint32_t)(unsigned char)s[pos + 2] << 16 | (uint32_t)(unsigned char)s[pos + 3] << 24;
    pos += 4;
    return n;
}

void writeU32(std::string& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i) out += (char)((n >> (8 * i)) & 0xFF);
}

// The compiled form keeps source text, not code, so loading parses and compiles again. With a
// 5-byte name the header is 5 magic + 4 + 5 + 4 index + 4 length = 22 bytes, and the source must
// fill the rest exactly.
Value loadCompiled(HSQUIRRELVM v, const std::string& data, const std::string& path)
{
    size_t pos = sizeof kCompiledMagic;
    bool ok = true;
    uint32_t nameLen = readU32(data, pos, ok);
    if (!ok || pos + nameLen > data.size()) raisef(v, "invalid or corrupted closure stream in '%s'", path.c_str());
    std::string name = data.substr(pos, nameLen);
    pos += nameLen;
    uint32_t index = readU32(data, pos, ok);
    uint32_t srcLen = readU32(data, pos, ok);
    if (!ok || pos + srcLen != data.size()) raisef(v, "invalid or corrupted closure stream in '%s'", path.c_str());
    std::shared_ptr<Unit> unit;
    try {
        unit = parseUnit(v, std::string_view(data).substr(pos, srcLen), name);
    } catch (CompileFailure&) {
        raisef(v, "invalid or corrupted closure stream in '%s'", path.c_str());
    }
    // The index is checked after parsing, since only then is the number of functions in the unit
    // known; it picks the function that was written, not necessarily the unit's top level.
    if (index >= unit->protos.size()) raisef(v, "invalid or corrupted closure stream in '%s'", path.c_str());
    try {
        compileUnit(*unit);
    } catch (CompileFailure&) {
        raisef(v, "invalid or corrupted closure stream in '%s'", path.c_str());
    }
    chargeUnit(v, *unit);
    return makeClosure(v, unit->protos[index].get(), unit, nullptr);
}

// Loads a script file into a closure. Compile errors are reported through
// the compile error handler when printerror is set.
Value loadFile(HSQUIRRELVM v, const std::string& path, bool printerror)
{
    std::string data = readScriptFile(v, path);
    // Missing bytes read as 0, so a file of zero or one byte matches no mark and is compiled as
    // plain source.
    unsigned char b0 = data.size() > 0 ? (unsigned char)data[0] : 0;
    unsigned char b1 = data.size() > 1 ? (unsigned char)data[1] : 0;
    if (data.size() >= sizeof kCompiledMagic && data.compare(0, sizeof kCompiledMagic, kCompiledMagic, sizeof kCompiledMagic) == 0)
        return loadCompiled(v, data, path);
    std::string source;
    if (b0 == 0xFA && b1 == 0xFA) {
        raisef(v, "'%s' holds compiled code of another engine; only source or this engine's compiled form can be loaded",
               path.c_str());
    } else if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
        // FE FF is the big-endian mark and FF FE the little-endian one.
        source = fromUtf16(data, b0 == 0xFE);
    } else if (b0 == 0xEF && b1 == 0xBB) {  // the UTF-8 mark, whose third byte must follow
        if (data.size() < 3) raisef(v, "io error");
        if ((unsigned char)data[2] != 0xBF) raisef(v, "Unrecognozed ecoding");
        source = data.substr(3);
    } else {
        source = std::move(data);
    }
    try {
        return compile(v, source, path);
    } catch (CompileFailure& e) {
        // The failure is raised whether or not it was printed; printerror only decides whether the
        // compile error handler also sees it.
        if (printerror) reportCompileError(v, e, path);
        raise(v, str(v->st, e.message), false);
    }
}

std::string pathArg(HSQUIRRELVM v, int32_t idx) { return std::string(arg(v, idx).as<String>()->view()); }

SQInteger ioLoadfile(HSQUIRRELVM v)
{
    // Argument 1 is this and 2 the path; the flag is optional, so a missing third argument means
    // no printing.
    bool printerror = nargs(v) >= 3 && truthy(arg(v, 3));
    return ret(v, loadFile(v, pathArg(v, 2), printerror));
}

SQInteger ioDofile(HSQUIRRELVM v)
{
    bool printerror = nargs(v) >= 3 && truthy(arg(v, 3));
    Value fn = loadFile(v, pathArg(v, 2), printerror);
    // The loaded function runs with the same this that dofile was called with, and with no
    // arguments.
    Value thisv = arg(v, 1);
    return ret(v, call(v, fn, thisv, nullptr, 0));
}

SQInteger ioWriteclosure(HSQUIRRELVM v)
{
    const Value& fn = arg(v, 3);
    if (fn.t != OT_CLOSURE) raisef(v, "native closures cannot be serialized");
    Closure* c = fn.as<Closure>();
    const Unit& unit = *c->unit;
    // Writes the layout loadCompiled reads: magic, name length and name, the function's index in
    // its unit, then the length and text of the unit's whole source.
    std::string out(kCompiledMagic, sizeof kCompiledMagic);
    writeU32(out, (uint32_t)unit.sourceName.size());
    out += unit.sourceName;
    writeU32(out, (uint32_t)c->proto->unitIndex);
    writeU32(out, (uint32_t)unit.source.size());
    out += unit.source;
    FILE* f = fopen(pathArg(v, 2).c_str(), "wb");
    if (!f) raisef(v, "cannot open the file");
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose is evaluated before the earlier result, so the file is closed even when the write
    // failed, and a failed flush on close also counts as an io error.
    ok = fclose(f) == 0 && ok;
    if (!ok) raisef(v, "io error");
    return 0;
}

// ---- streams ----
FILE* handleOf(HSQUIRRELVM v)
{
    const Value& self = arg(v, 1);
    if (self.t != OT_INSTANCE) raisef(v, "the stream is invalid");
    // The instance's up field holds the FileHandle; a closed file keeps its handle with f null,
    // which is reported as an invalid stream here.
    FileHandle* h = static_cast<FileHandle*>(self.as<Instance>()->up);
    if (!h || !h->f) raisef(v, "the stream is invalid");
    return h->f;
}

SQInteger fileConstructor(HSQUIRRELVM v)
{
    Value self = arg(v, 1);
    // Both the path and the fopen mode string are required and checked here, since the method's
    // mask checks only this.
    if (arg(v, 2).t != OT_STRING || nargs(v) < 3 || arg(v, 3).t != OT_STRING) raisef(v, "wrong parameter");
    FILE* f = fopen(pathArg(v, 2).c_str(), std::string(arg(v, 3).as<String>()->view()).c_str());
    if (!f) raisef(v, "cannot open file");
    Instance* in = self.as<Instance>();
    if (in->up) releaseFile(in->up, 0);  // the constructor called again
    in->up = new FileHandle{f, true};
    // releaseFile becomes the instance hook; standardStream installs the same pair.
    self.as<Instance>()->hook = releaseFile;
    return 0;
}

// Closing a closed file does nothing.
SQInteger fileClose(HSQUIRRELVM v)
{
    const Value& self = arg(v, 1);
    FileHandle* h = self.t == OT_INSTANCE ? static_cast<FileHandle*>(self.as<Instance>()->up) : nullptr;
    if (!h || !h->f) return 0;
    // Standard streams are only detached, not closed; afterwards every stream method on this
    // instance raises through handleOf.
    if (h->owned) fclose(h->f);
    h->f = nullptr;
    return 0;
}

SQInteger fileTypeof(HSQUIRRELVM v) { return ret(v, str(v->st, "file")); }

template <class T> T readRaw(HSQUIRRELVM v, FILE* f)
{
    T x;
    // Reads sizeof(T) bytes in the host's byte order; a short read at end of file raises the same
    // io error as a failed read.
    if (fread(&x, sizeof x, 1, f) != 1) raisef(v, "io error");
    return x;
}

SQInteger streamReadn(HSQUIRRELVM v)
{
    FILE* f = handleOf(v);
    const Value& fmt = arg(v, 2);
    // The format is a character code: c and b are signed and unsigned 8-bit, s and w 16-bit, i
    // 32-bit, l 64-bit, f float and d double.
    switch (fmt.toInt()) {
    case 'c': return ret(v, Value::integer(readRaw<int8_t>(v, f)));
    case 'b': return ret(v, Value::integer(readRaw<uint8_t>(v, f)));
    case 's': return ret(v, Value::integer(readRaw<int16_t>(v, f)));
    case 'w': return ret(v, Value::integer(readRaw<uint16_t>(v, f)));
    case 'i': return ret(v, Value::integer(readRaw<int32_t>(v, f)));
    case 'l': return ret(v, Value::integer((SQInteger)readRaw<int64_t>(v, f)));
    case 'f': return ret(v, Value::number(readRaw<float>(v, f)));
    case 'd': return ret(v, Value::number(narrowFloat(readRaw<double>(v, f))));
    default: raisef(v, "invalid format");
    }
}

template <class T> void writeRaw(HSQUIRRELVM v, FILE* f, T x)
{
    if (fwrite(&x, sizeof x, 1, f) != 1) raisef(v, "io error");
}

SQInteger streamWriten(HSQUIRRELVM v)
{
    FILE* f = handleOf(v);
    const Value& x = arg(v, 2);
    switch (arg(v, 3).toInt()) {
    // Values are converted to the field type before writing, so for example 300 written with 'b'
    // stores 300 mod 256 = 44.
    case 'c': writeRaw<int8_t>(v, f, (int8_t)x.toInt()); break;
    case 'b': writeRaw<uint8_t>(v, f, (uint8_t)x.toInt()); break;
    case 's': writeRaw<int16_t>(v, f, (int16_t)x.toInt()); break;
    case 'w': writeRaw<uint16_t>(v, f, (uint16_t)x.toInt()); break;
    case 'i': writeRaw<int32_t>(v, f, (int32_t)x.toInt()); break;
    case 'l': writeRaw<int64_t>(v, f, (int64_t)x.toInt()); break;
    case 'f': writeRaw<float>(v, f, x.toFloat()); break;
    case 'd': writeRaw<double>(v, f, (double)x.toFloat()); break;
    default: raisef(v, "invalid format");
    }
    return 0;
}

SQInteger streamSeek(HSQUIRRELVM v)
{
    FILE* f = handleOf(v);
    // Without a third argument the offset counts from the beginning; 'b', 'c' and 'e' pick
    // beginning, current position and end.
    int origin = SEEK_SET;
    if (nargs(v) >= 3) {
        switch (arg(v, 3).toInt()) {
        case 'b': origin = SEEK_SET; break;
        case 'c': origin = SEEK_CUR; break;
        case 'e': origin = SEEK_END; break;
        default: raisef(v, "invalid origin");
        }
    }
    if (fseek(f, (long)arg(v, 2).toInt(), origin) != 0) raisef(v, "io error");
    return 0;
}

SQInteger streamTell(HSQUIRRELVM v) { return ret(v, Value::integer((SQInteger)ftell(handleOf(v)))); }

SQInteger streamLen(HSQUIRRELVM v)
{
    FILE* f = handleOf(v);
    long here = ftell(f);
    // Measures by seeking to the end and back; a stream that cannot tell or seek reports length 0.
    // At position 10 in a 100-byte file it returns 100 and stays at 10.
    if (here < 0 || fseek(f, 0, SEEK_END) != 0) return ret(v, Value::integer(0));
    long end = ftell(f);
    fseek(f, here, SEEK_SET);
    return ret(v, Value::integer((SQInteger)end));
}

// 1 when the position is at (or past) the end, else null.
SQInteger streamEos(HSQUIRRELVM v)
{
    FILE* f = handleOf(v);
    bool atEnd;
    long here = ftell(f);
    if (here >= 0 && fseek(f, 0, SEEK_END) == 0) {
        atEnd = here >= ftell(f);
        fseek(f, here, SEEK_SET);
    } else {  // not seekable: look at the next byte
        int c = fgetc(f);
        atEnd = c == EOF;
        // The byte read to test for the end is pushed back so the next read still sees it.
        if (!atEnd) ungetc(c, f);
    }
    // Returning 0 pushes no result, which is the null case.
    return atEnd ? ret(v, Value::integer(1)) : 0;
}

SQInteger streamFlush(HSQUIRRELVM v)
{
    if (fflush(handleOf(v)) != 0) raisef(v, "io error");
    return 0;
}

SQInteger streamBlob(HSQUIRRELVM v) { raisef(v, "the blob library is not registered"); }

// Masks use Squirrel's letters: x instance, n number, s string, b bool, c closure, . anything;
// counts include this, and a negative count is a minimum.
const NativeDef kStream[] = {{"readn", streamReadn, 2, "xn"},      {"writen", streamWriten, 3, "xnn"},
                             {"seek", streamSeek, -2, "xnn"},      {"tell", streamTell, 1, "x"},
                             {"len", streamLen, 1, "x"},           {"eos", streamEos, 1, "x"},
                             {"flush", streamFlush, 1, "x"},       {"readblob", streamBlob, 2, "xn"},
                             {"writeblob", streamBlob, 2, "x."},   {nullptr, nullptr, 0, nullptr}};

const NativeDef kFile[] = {{"constructor", fileConstructor, 3, "x"},
                           {"close", fileClose, 1, "x"},
                           {"_typeof", fileTypeof, 1, "x"},
                           {nullptr, nullptr, 0, nullptr}};

const NativeDef kIo[] = {{"loadfile", ioLoadfile, -2, ".sb"},
                         {"dofile", ioDofile, -2, ".sb"},
                         {"writeclosuretofile", ioWriteclosure, 3, ".sc"},
                         {nullptr, nullptr, 0, nullptr}};

// Walks the table until the entry with a null name that closes every definition list.
void addMethods(HSQUIRRELVM v, const Value& cls, const NativeDef* defs)
{
    for (const NativeDef* d = defs; d->name; ++d)
        classAddMember(v, cls.as<Class>(), str(v->st, d->name), newNative(v, d->fn, d->name, d->nparams, d->mask),
                       false);
}

Value standardStream(HSQUIRRELVM v, const Value& fileClass, FILE* f)
{
    const ValueVec& defaults = fileClass.as<Class>()->fieldDefaults;
    // Built directly from the class's field defaults, so the file constructor is never run and no
    // fopen happens.
    Instance* in = Instance::make(v->st, fileClass, defaults.data(), defaults.size());
    Value r(in);
    in->up = new FileHandle{f, false};
    in->hook = releaseFile;
    return r;
}

}  // namespace

}  // namespace sq

using namespace sq;

extern "C" {

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror)
{
    Entry e(v);
    ++v->quiet;
    SQRESULT r = SQ_ERROR;
    try {
        // A null filename becomes an empty path, which fails to open and takes the error path; on
        // success the closure is left pushed.
        push(v, loadFile(v, filename ? filename : "", printerror != 0));
        r = SQ_OK;
    } catch (ScriptError& err) {
        v->lastError = err.value;
    }
    // The quiet counter is restored on both paths because the error is caught above rather than
    // passed on.
    --v->quiet;
    return r;
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror)
{
    // this is taken before loading pushes the closure: the value then on top of the stack, or the
    // root table when the frame is empty.
    Value thisv = v->top > v->stackBase ? v->stack[v->top - 1] : v->root;
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
    push(v, thisv);
    if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
        sq_pop(v, 1);
        return SQ_ERROR;
    }
    // sq_call leaves the closure under its result, so the closure is at -2 when a result was
    // pushed and at -1 otherwise; removing it leaves just the result, if any.
    sq_remove(v, retval ? -2 : -1);
    return SQ_OK;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v)
{
    Value stream = newClass(v, Value());
    addMethods(v, stream, kStream);
    // file derives from stream, so file instances, including the three standard ones, have all the
    // stream methods.
    Value file = newClass(v, stream);
    addMethods(v, file, kFile);
    Table* root = v->root.as<Table>();
    root->set(str(v->st, "stream"), stream);
    root->set(str(v->st, "file"), file);
    registerFunctions(v, v->root, kIo);
    root->set(str(v->st, "stdin"), standardStream(v, file, stdin));
    root->set(str(v->st, "stdout"), standardStream(v, file, stdout));
    root->set(str(v->st, "stderr"), standardStream(v, file, stderr));
    return SQ_OK;
}

}  // extern "C"
