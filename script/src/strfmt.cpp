// printf-like formatting of script values.
#include "libs.h"

#include <cstdio>

namespace sq {

namespace {

// Formats one conversion with snprintf into a buffer of the size it needs.
template <class T> void appendFormatted(HSQUIRRELVM v, std::string& out, const std::string& spec, T value)
{
    // The first snprintf has a null buffer, so it only measures. A negative result, or a total
    // past kMaxElements, raises before out grows.
    int need = snprintf(nullptr, 0, spec.c_str(), value);
    if (need < 0 || (size_t)need > kMaxElements || out.size() + (size_t)need > kMaxElements)
        raisef(v, "not enough memory");
    size_t at = out.size();
    // One extra byte is made for the terminator that snprintf writes; it is then cut off, so out
    // keeps only the formatted text.
    out.resize(at + (size_t)need + 1);
    snprintf(&out[at], (size_t)need + 1, spec.c_str(), value);
    out.resize(at + (size_t)need);
}

// Reads the digits of a width or precision; false past two of them.
bool readCount(std::string_view fmt, size_t& j, std::string& spec)
{
    size_t start = j;
    while (j < fmt.size() && isdigit((unsigned char)fmt[j])) spec += fmt[j++];
    // All the digits are appended to spec, but more than two fail: "%5d" passes and "%123d" fails.
    return j - start <= 2;
}

// Longest text between '%' and the conversion: flags, width, precision.
constexpr size_t kMaxSpec = 20;

}  // namespace

std::string formatString(HSQUIRRELVM v, std::string_view fmt, const std::vector<Value>& args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::string spec = "%";
        size_t j = i + 1;
        while (j < fmt.size() && fmt[j] && strchr("-+ #0", fmt[j])) spec += fmt[j++];
        if (!readCount(fmt, j, spec)) raisef(v, "width format too long");
        if (j < fmt.size() && fmt[j] == '.') {
            spec += fmt[j++];
            if (!readCount(fmt, j, spec)) raisef(v, "precision format too long");
        }
        // The flags have no limit of their own, so this bounds the whole spec apart from its
        // leading '%'.
        if (spec.size() - 1 > kMaxSpec) raisef(v, "format too long");
        if (j >= fmt.size()) raisef(v, "invalid format");
        char conv = fmt[j];
        i = j;
        // Arguments are used in order, one per conversion; any left over at the end are never
        // read.
        if (next >= args.size()) raisef(v, "not enough paramters for the given format string");
        const Value& a = args[next++];
        switch (conv) {
        // The spec has no length modifier, so snprintf reads an int here and a double below; the
        // casts make the argument match.
        case 'd': case 'i': case 'x': case 'X': case 'o': case 'u': case 'c':
            if (!a.isNumber()) raisef(v, "integer expected for the specified format");
            appendFormatted(v, out, spec + conv, (int)a.toInt());
            break;
        case 'f': case 'g': case 'G': case 'e': case 'E':
            if (!a.isNumber()) raisef(v, "float expected for the specified format");
            appendFormatted(v, out, spec + conv, (double)a.toFloat());
            break;
        case 's':
            if (a.t != OT_STRING) raisef(v, "string expected for the specified format");
            appendFormatted(v, out, spec + 's', a.as<String>()->chars());
            break;
        default: raisef(v, "invalid format");
        }
    }
    return out;
}

}  // namespace sq
