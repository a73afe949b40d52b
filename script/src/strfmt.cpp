// printf-like formatting of script values.
#include "libs.h"

#include <cstdio>

namespace sq {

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
        while (j < fmt.size() && strchr("-+ #0", fmt[j])) spec += fmt[j++];
        while (j < fmt.size() && isdigit((unsigned char)fmt[j])) spec += fmt[j++];
        if (j < fmt.size() && fmt[j] == '.') {
            spec += fmt[j++];
            while (j < fmt.size() && isdigit((unsigned char)fmt[j])) spec += fmt[j++];
        }
        if (spec.size() > 20) raisef(v, "format too long");
        if (j >= fmt.size()) raisef(v, "invalid format");
        char conv = fmt[j];
        i = j;
        if (next >= args.size()) raisef(v, "not enough paramters for the given format string");
        const Value& a = args[next++];
        char buf[512];
        switch (conv) {
        case 'd': case 'i': case 'x': case 'X': case 'o': case 'u': case 'c': {
            if (!a.isNumber()) raisef(v, "integer expected for the specified format");
            spec += conv;
            snprintf(buf, sizeof buf, spec.c_str(), (int)a.toInt());
            out += buf;
            break;
        }
        case 'f': case 'g': case 'G': case 'e': case 'E': {
            if (!a.isNumber()) raisef(v, "float expected for the specified format");
            spec += conv;
            snprintf(buf, sizeof buf, spec.c_str(), (double)a.toFloat());
            out += buf;
            break;
        }
        case 's': {
            if (a.t != OT_STRING) raisef(v, "string expected for the specified format");
            spec += 's';
            std::string_view sv = a.as<String>()->view();
            std::string s(sv);
            int need = snprintf(nullptr, 0, spec.c_str(), s.c_str());
            if (need < 0) raisef(v, "invalid format");
            std::string piece((size_t)need + 1, '\0');
            snprintf(&piece[0], piece.size(), spec.c_str(), s.c_str());
            piece.resize((size_t)need);
            out += piece;
            break;
        }
        default: raisef(v, "invalid format");
        }
        if (out.size() > kMaxElements) raisef(v, "not enough memory");
    }
    return out;
}

}  // namespace sq
