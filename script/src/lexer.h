// Turns source text into tokens. Positions, where compile errors are
// reported: `line` of the lookahead character; `col` counts the characters
// read since the last line break between tokens (which counts as column 1),
// so on the first line it is the column of the last character read.
#pragma once

#include "squirrel.h"

#include <string>
#include <string_view>

namespace sq {

enum Tok {
    T_EOF = 0,
    // single characters use their own code below 256
    T_IDENT = 256, T_STRING, T_INTEGER, T_FLOAT,
    T_EQ, T_NE, T_LE, T_GE, T_AND, T_OR, T_NEWSLOT, T_DOUBLECOLON, T_PLUSEQ, T_MINUSEQ, T_MULEQ,
    T_DIVEQ, T_MODEQ, T_INC, T_DEC, T_SHL, T_SHR, T_USHR, T_CMP3, T_VARPARAMS, T_ATTR_OPEN,
    T_ATTR_CLOSE,
    // keywords
    T_WHILE, T_DO, T_IF, T_ELSE, T_BREAK, T_CONTINUE, T_RETURN, T_NULL, T_FUNCTION, T_LOCAL, T_FOR,
    T_FOREACH, T_IN, T_TYPEOF, T_BASE, T_DELETE, T_TRY, T_CATCH, T_THROW, T_CLONE, T_YIELD, T_RESUME,
    T_SWITCH, T_CASE, T_DEFAULT, T_THIS, T_CLASS, T_EXTENDS, T_CONSTRUCTOR, T_INSTANCEOF, T_TRUE,
    T_FALSE, T_STATIC, T_ENUM, T_CONST, T_LINE, T_FILE
};

struct LexError {
    std::string message;
};

class Lexer {
public:
    explicit Lexer(std::string_view src);  // reads up to the first zero byte
    int next();  // reads the next token into the fields below

    int tok = T_EOF;
    int prevTok = T_EOF;
    std::string text;  // identifier or string contents
    SQInteger ival = 0;
    SQFloat fval = 0;
    int tokLine = 1;     // line where the token starts
    bool nlBefore = false;  // a newline came before this token
    int count = 0;       // tokens read so far
    int line = 1;
    int col = 0;

    static const char* name(int tok);

private:
    int peekc() const { return pos < src.size() ? (unsigned char)src[pos] : 0; }
    bool atEnd() const { return pos >= src.size(); }
    void advance();
    [[noreturn]] void fail(const char* msg);
    int lexToken();
    void skipBlockComment();
    void readString(int delim, bool verbatim);
    void readNumber();
    uint32_t readHexEscape(int maxDigits);
    int readIdentifier();

    std::string_view src;
    size_t pos = 0;  // index of the lookahead character
};

}  // namespace sq
