/*
 * Turns a source view into tokens on demand. next() records the previous token, clears nlBefore
 * and calls lexToken, which skips whitespace and comments and builds operator tokens of one to
 * three characters. It hands strings, numbers and words to readString, readNumber and
 * readIdentifier, and a token's payload is left in text, ival or fval. Every step through the text
 * goes through advance, which keeps line and col, and errors leave through fail as a thrown
 * LexError.
 */
#include "lexer.h"

#include "value.h"

#include <cstring>
#include <unordered_map>

namespace sq {

namespace {

// Built once on first use. Its keys view string literals, so a lookup with a view into src copies
// nothing, and name() can return a key's data as a zero-terminated string.
const std::unordered_map<std::string_view, int>& keywords()
{
    static const std::unordered_map<std::string_view, int> table = {
        {"while", T_WHILE}, {"do", T_DO}, {"if", T_IF}, {"else", T_ELSE}, {"break", T_BREAK},
        {"continue", T_CONTINUE}, {"return", T_RETURN}, {"null", T_NULL}, {"function", T_FUNCTION},
        {"local", T_LOCAL}, {"for", T_FOR}, {"foreach", T_FOREACH}, {"in", T_IN}, {"typeof", T_TYPEOF},
        {"base", T_BASE}, {"delete", T_DELETE}, {"try", T_TRY}, {"catch", T_CATCH}, {"throw", T_THROW},
        {"clone", T_CLONE}, {"yield", T_YIELD}, {"resume", T_RESUME}, {"switch", T_SWITCH},
        {"case", T_CASE}, {"default", T_DEFAULT}, {"this", T_THIS}, {"class", T_CLASS},
        {"extends", T_EXTENDS}, {"constructor", T_CONSTRUCTOR}, {"instanceof", T_INSTANCEOF},
        {"true", T_TRUE}, {"false", T_FALSE}, {"static", T_STATIC}, {"enum", T_ENUM}, {"const", T_CONST},
        {"__LINE__", T_LINE}, {"__FILE__", T_FILE}};
    return table;
}

bool isIdentStart(int c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful for characters that pass isHex. OR-ing 0x20 folds capitals to lower case, so 'B'
// (0x42) becomes 'b' and yields 11.
int hexValue(int c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

// A zero byte ends the source, as the end of the text would (so an
// AppleDouble `._name.nut` compiles as an empty script, and a string cut
// there is unfinished).
Lexer::Lexer(std::string_view s) : src(s.substr(0, s.find('\0'))) {}

// Stepping at the end does nothing, so loops that test peekc cannot run past src. line rises as a
// newline is stepped over, so it is the line of the new lookahead. Only lexToken resets col, so
// newlines inside strings and comments keep it counting.
void Lexer::advance()
{
    if (atEnd()) return;
    if (src[pos] == '\n') ++line;
    ++col;
    ++pos;
}

void Lexer::fail(const char* msg) { throw LexError{msg}; }

// count and prevTok change on every call, T_EOF included. nlBefore is cleared first so that only
// newlines skipped before this token set it.
int Lexer::next()
{
    nlBefore = false;
    prevTok = tok;
    tok = lexToken();
    ++count;
    return tok;
}

void Lexer::skipBlockComment()
{
    advance();  // '*'
    for (;;) {
        if (atEnd()) fail("missing \"*/\" in comment");
        if (peekc() == '*' && pos + 1 < src.size() && src[pos + 1] == '/') {
            advance();
            advance();
            return;
        }
        advance();
    }
}

int Lexer::lexToken()
{
    for (;;) {
        // Set on each pass, so once whitespace and comments are skipped it holds the line of the
        // token's first character.
        tokLine = line;
        int c = peekc();
        if (atEnd()) return T_EOF;
        switch (c) {
        case '\n':
            nlBefore = true;
            advance();
            col = 1;  // a line break between tokens restarts the count at 1
            continue;
        case ' ': case '\t': case '\r': case '\f': case '\v':
            advance();
            continue;
        // The newline is left in place so that the next pass counts it and sets nlBefore.
        case '#':
            while (!atEnd() && peekc() != '\n') advance();
            continue;
        case '/':
            advance();
            if (peekc() == '*') {
                skipBlockComment();
                continue;
            }
            if (peekc() == '/') {
                while (!atEnd() && peekc() != '\n') advance();
                continue;
            }
            if (peekc() == '=') { advance(); return T_DIVEQ; }
            if (peekc() == '>') { advance(); return T_ATTR_CLOSE; }
            return '/';
        case '=':
            advance();
            if (peekc() == '=') { advance(); return T_EQ; }
            return '=';
        // Longest match: after "<=", a '>' makes T_CMP3, otherwise the token is T_LE. "<-" is the
        // new-slot token, and "</" pairs with "/>" above as attribute brackets.
        case '<':
            advance();
            if (peekc() == '=') {
                advance();
                if (peekc() == '>') { advance(); return T_CMP3; }
                return T_LE;
            }
            if (peekc() == '-') { advance(); return T_NEWSLOT; }
            if (peekc() == '<') { advance(); return T_SHL; }
            if (peekc() == '/') { advance(); return T_ATTR_OPEN; }
            return '<';
        case '>':
            advance();
            if (peekc() == '=') { advance(); return T_GE; }
            if (peekc() == '>') {
                advance();
                if (peekc() == '>') { advance(); return T_USHR; }
                return T_SHR;
            }
            return '>';
        case '!':
            advance();
            if (peekc() == '=') { advance(); return T_NE; }
            return '!';
        case '@':
            advance();
            // Only an '@' directly followed by '"' starts a verbatim string; readString steps over
            // the quote itself.
            if (peekc() == '"') {
                readString('"', true);
                return T_STRING;
            }
            return '@';
        case '"': case '\'': {
            readString(c, false);
            if (c == '"') return T_STRING;
            if (text.size() > 1) fail("constant too long");
            if (text.empty()) fail("empty constant");
            ival = (SQInteger)(signed char)text[0];
            return T_INTEGER;
        }
        case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',': case '?':
        case '^': case '~':
            advance();
            return c;
        // A lone '.' is a token and "..." is T_VARPARAMS; exactly two dots fail. A leading dot
        // never starts a number.
        case '.':
            advance();
            if (peekc() != '.') return '.';
            advance();
            if (peekc() != '.') fail("invalid token '..'");
            advance();
            return T_VARPARAMS;
        case '&':
            advance();
            if (peekc() == '&') { advance(); return T_AND; }
            return '&';
        case '|':
            advance();
            if (peekc() == '|') { advance(); return T_OR; }
            return '|';
        case ':':
            advance();
            if (peekc() == ':') { advance(); return T_DOUBLECOLON; }
            return ':';
        case '*':
            advance();
            if (peekc() == '=') { advance(); return T_MULEQ; }
            return '*';
        case '%':
            advance();
            if (peekc() == '=') { advance(); return T_MODEQ; }
            return '%';
        case '-':
            advance();
            if (peekc() == '=') { advance(); return T_MINUSEQ; }
            if (peekc() == '-') { advance(); return T_DEC; }
            return '-';
        case '+':
            advance();
            if (peekc() == '=') { advance(); return T_PLUSEQ; }
            if (peekc() == '+') { advance(); return T_INC; }
            return '+';
        default:
            // readNumber stores the token kind in tok itself.
            if (isDigit(c)) {
                readNumber();
                return tok;
            }
            if (isIdentStart(c)) return readIdentifier();
            // Control characters other than the whitespace above are rejected. Any other byte,
            // including those of 0x80 and up, becomes a single-character token with its own code.
            if (c < 0x20 || c == 0x7f) fail("unexpected character(control)");
            advance();
            return c;
        }
    }
}

// A keyword returns its token and leaves text as it was; only identifiers copy the word into text.
int Lexer::readIdentifier()
{
    size_t start = pos;
    while (isIdentStart(peekc()) || isDigit(peekc())) advance();
    std::string_view word = src.substr(start, pos - start);
    auto it = keywords().find(word);
    if (it != keywords().end()) return it->second;
    text.assign(word);
    return T_IDENT;
}

void Lexer::readString(int delim, bool verbatim)
{
    advance();  // opening quote
    text.clear();
    if (atEnd()) fail("error parsing the string");
    for (;;) {
        if (atEnd()) fail("unfinished string");
        int c = peekc();
        // Only verbatim strings may span lines, and in them a backslash is an ordinary character.
        if (c == '\n' && !verbatim) fail("newline in a constant");
        if (c == delim) {
            advance();
            if (verbatim && peekc() == '"') {  // "" inside @"..." is one quote
                text += '"';
                advance();
                continue;
            }
            return;
        }
        if (c == '\\' && !verbatim) {
            advance();
            // At the end of the source peekc gives 0, which reaches the default case, so a
            // trailing backslash fails as an unrecognised escape.
            int e = peekc();
            switch (e) {
            case 't': text += '\t'; break;
            case 'a': text += '\a'; break;
            case 'b': text += '\b'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 'v': text += '\v'; break;
            case 'f': text += '\f'; break;
            case '0': text += '\0'; break;
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case '\'': text += '\''; break;
            // readHexEscape consumes the digits, so continue skips the step at the bottom. "\x414"
            // gives 'A' followed by '4'.
            case 'x': {
                advance();
                text += (char)readHexEscape(2);
                continue;
            }
            case 'u': case 'U': {
                advance();
                appendUtf8(text, readHexEscape(8));
                continue;
            }
            default: fail("unrecognised escaper char");
            }
            advance();
            continue;
        }
        text += (char)c;
        advance();
    }
}

// Numbers: 0x and hex digits (at most eight); 0 and octal digits; else a
// run of digits, dots and exponents whose longest leading float or integer
// is the value ("1.5.2" is 1.5).
void Lexer::readNumber()
{
    // Digits wrap at 32 bits while they are counted, and nine or more fail after the loop. "0x"
    // with no digits gives 0.
    if (peekc() == '0' && pos + 1 < src.size() && (src[pos + 1] == 'x' || src[pos + 1] == 'X')) {
        advance();
        advance();
        uint32_t n = 0;
        int digits = 0;
        while (isHex(peekc())) {
            n = n * 16u + (uint32_t)hexValue(peekc());
            ++digits;
            advance();
        }
        if (digits > 8) fail("too many digits for an Hex number");
        ival = (SQInteger)n;
        tok = T_INTEGER;
        return;
    }
    // Octal needs a second digit from 0 to 7, so "0", "08" and "0.5" take the decimal path. "0755"
    // gives 7*64 + 5*8 + 5 = 493, while "079" fails because a digit follows the octal run.
    if (peekc() == '0' && pos + 1 < src.size() && src[pos + 1] >= '0' && src[pos + 1] <= '7') {
        advance();
        uint32_t n = 0;
        while (peekc() >= '0' && peekc() <= '7') {
            n = n * 8u + (uint32_t)(peekc() - '0');
            advance();
        }
        if (isDigit(peekc())) fail("invalid octal number");
        ival = (SQInteger)n;
        tok = T_INTEGER;
        return;
    }
    size_t start = pos;
    bool isFloat = false;
    // The loop takes digits, dots and exponents. An 'e' needs an optional sign and then a digit,
    // which the step at the bottom consumes, so "1e+" fails. "12abc" stops at 'a' and leaves an
    // identifier.
    advance();
    while (peekc() == '.' || isDigit(peekc()) || peekc() == 'e' || peekc() == 'E') {
        if (peekc() == '.') {
            isFloat = true;
        } else if (peekc() == 'e' || peekc() == 'E') {
            isFloat = true;
            advance();
            if (peekc() == '+' || peekc() == '-') advance();
            if (!isDigit(peekc())) fail("exponent expected");
        }
        advance();
    }
    std::string digits(src.substr(start, pos - start));
    if (isFloat) {
        // strtod reads only the longest leading float, so the rest of a run such as "1..2" is
        // dropped.
        fval = narrowFloat(strtod(digits.c_str(), nullptr));
        tok = T_FLOAT;
        return;
    }
    // With no dot or exponent every character is a digit. The value wraps modulo 2^32, so
    // "4294967297" gives 1.
    uint32_t n = 0;
    for (char ch : digits) n = n * 10u + (uint32_t)(ch - '0');
    ival = (SQInteger)n;
    tok = T_INTEGER;
}

// Up to maxDigits hex digits after \x, \u or \U; at least one is needed.
uint32_t Lexer::readHexEscape(int maxDigits)
{
    if (!isHex(peekc())) fail("hexadecimal number expected");
    uint32_t n = 0;
    for (int k = 0; k < maxDigits && isHex(peekc()); ++k) {
        n = n * 16u + (uint32_t)hexValue(peekc());
        advance();
    }
    return n;
}

// Gives fixed names for EOF and the kinds that carry a payload, and finds keywords by a linear
// search of the table. Operators and single characters get nullptr.
const char* Lexer::name(int t)
{
    switch (t) {
    case T_IDENT: return "IDENTIFIER";
    case T_STRING: return "STRING_LITERAL";
    case T_INTEGER: return "INTEGER";
    case T_FLOAT: return "FLOAT";
    case T_EOF: return "EOF";
    default: break;
    }
    for (const auto& kv : keywords())
        if (kv.second == t) return kv.first.data();
    return nullptr;
}

}  // namespace sq
