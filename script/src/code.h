// The compiled form of a function: instructions over the registers of its
// frame (its locals first, then temporaries).
#pragma once

#include <cstdint>

namespace sq {

// Operands are registers of the frame. Where an operand is marked RK, a
// value with kConst set is an index into the function's constants instead.
// Instructions that look a name up (GETENV, SETENV, PREPENV, GETFIELD,
// SETINDEX, PREPMETHOD) keep in x the index of their cache (see InlineCache).
// Jump targets are instruction indexes; a conditional jump keeps its target
// in the word after it (a JUMPDATA).
enum Opcode : uint8_t {
    OP_MOVE,       // R[a] = R[b]
    OP_LOADK,      // R[a] = K[bc]
    OP_LOADINT,    // R[a] = sbc
    OP_LOADNULL,   // R[a] = null
    OP_LOADBOOL,   // R[a] = b != 0
    OP_GETBOX,     // R[a] = the boxed local R[b] (boxing it first if it is not)
    OP_SETBOX,     // the boxed local R[a] = R[b]
    OP_NEWBOX,     // R[a] = a new box holding R[b]
    OP_GETOUTER,   // R[a] = outer b
    OP_SETOUTER,   // outer a = R[b]
    OP_GETROOT,    // R[a] = the closure's root table
    OP_GETBASE,    // R[a] = the closure's base class
    OP_GETENV,     // R[a] = the name K[bc] seen from `this`, then the root table
    OP_SETENV,     // the name K[bc] = R[a]
    OP_GETFIELD,   // R[a] = R[b].K[c]
    OP_GETINDEX,   // R[a] = R[b][RK c]
    OP_SETINDEX,   // R[a][RK b] = RK c
    OP_NEWSLOT,    // R[a][RK b] <- RK c; x: 1 static
    OP_DELETE,     // R[a] = delete R[b][RK c]
    OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_SHL, OP_SHR, OP_USHR, OP_BAND, OP_BOR, OP_BXOR,  // R[a] = RK b op RK c
    OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE,  // R[a] = RK b op RK c (a bool)
    OP_INC,        // R[a] += x (as a signed byte)
    OP_CMPJUMP,    // if (RK a op RK b) == !(x & kNegate): jump; x & 7: 0 == 1 != 2 < 3 <= 4 > 5 >=
    OP_JUMP,       // jump to bc
    OP_LOOP,       // one loop pass (budget, cancel), then jump to bc
    OP_SPEND,      // one loop pass
    OP_JUMPIF,     // if R[a] is true: jump (target in the next word)
    OP_JUMPIFNOT,  // if R[a] is false: jump (target in the next word)
    OP_JUMPDATA,   // the target of the jump before
    OP_NOT, OP_NEG, OP_BITNOT, OP_TYPEOF, OP_CLONE, OP_RESUME,  // R[a] = op R[b]
    OP_INSTANCEOF, // R[a] = R[b] instanceof R[c]
    OP_IN,         // R[a] = R[b] in R[c]
    OP_CMP3,       // R[a] = R[b] <=> R[c]
    OP_NEWARRAY,   // R[a] = [] with room for b items
    OP_APPEND,     // R[a].append(RK b)
    OP_NEWTABLE,   // R[a] = {} with room for b slots
    OP_TABLESET,   // R[a][RK b] = RK c (table literal)
    OP_CLOSURE,    // R[a] = function b of the unit, its defaults in R[c]...
    OP_CLASS,      // R[a] = class extending R[b] (kNone: none), attributes R[c]
    OP_CLASSMEMBER,// class R[a] gets key R[b], value R[b+1], attributes R[b+2]; x: 1 static, 2 has attributes
    OP_CLASSEND,   // class R[a] is complete: its base R[b] hears of it with attributes R[c]
    OP_PREPMETHOD, // R[a] = R[a+1].K[b] (c == kNone) or R[a+1][R c]
    OP_PREPENV,    // R[a] = the name K[bc] seen from `this`; R[a+1] = this
    OP_PREPBASE,   // R[a] = base.K[b] (c == kNone) or base[R c]; R[a+1] = this
    OP_CALL,       // R[c] = R[a](this R[a+1], b arguments in R[a+2]...)
    OP_TAILCALL,   // return R[a](...) as OP_CALL with c == a, the frame replaced by the callee's when it is a
                   // script function; else a plain call whose RETURN follows
    OP_RETURN,     // return R[a] (b == 0: null)
    OP_YIELD,      // yield R[a] (b == 0: null)
    OP_THROW,      // throw R[a]
    OP_PUSHTRAP,   // a try block: an error puts its value in R[a] and jumps to bc
    OP_POPTRAP,    // b try blocks end
    OP_FOREACH,    // next pass over R[a] (state in R[a+1], R[a+2]): key to R[b], value to R[c];
                   // x: 1 key boxed, 2 value boxed, 4 R[a] may change between passes (the
                   // one seen last in R[a+3]); at the end jump (target in the next word)
    OP_COUNT
};

constexpr uint16_t kConst = 0x8000;
constexpr int32_t kMaxRegisters = 0x7FFF;  // a register operand stays below kConst
constexpr uint16_t kNone = 0xFFFF;
constexpr uint8_t kNegate = 8;

struct Instr {
    uint8_t op;
    uint8_t x;
    uint16_t a;
    uint16_t b;
    uint16_t c;
    uint32_t bc() const { return (uint32_t)b | ((uint32_t)c << 16); }
    int32_t sbc() const { return (int32_t)bc(); }
    void setBc(uint32_t v)
    {
        b = (uint16_t)(v & 0xFFFF);
        c = (uint16_t)(v >> 16);
    }
};
static_assert(sizeof(Instr) == 8, "an instruction is one word");

}  // namespace sq
