/*
 * Parses script source by recursive descent into a tree of Node objects, with one Proto per
 * function, all held in a shared Unit. The Parser pulls tokens one at a time from its Lexer.
 * Statement functions call the expression functions, which step down the precedence ladder from
 * expression to primary. The shared pointer fs names the function being read, and its stack of
 * VarEntry scopes decides how each name resolves: a local, an outer capture, a compile-time
 * constant or an environment lookup. When a local is captured, every recorded use of it is
 * switched to boxed access. parseUnit calls run and then finish, and every failure reaches the
 * caller as CompileFailure.
 */
#include "parser.h"

#include "lexer.h"

#include <string>

namespace sq {

namespace {

// Limit on the number of live Depth guards, counted per statement and per expression; going over
// it reports "nesting too deep".
constexpr int kMaxNesting = 300;

// One declared local that is in scope. uses collects every node tied to it, so that a capture
// found later, by an inner function, can rewrite the earlier references as well.
struct VarEntry {
    explicit VarEntry(CompileMeter& m) : uses(Metered<Node*>(&m)) {}
    std::string name;
    // Register index within the function's frame.
    int32_t slot = 0;
    int32_t info = 0;  // index in proto->locals
    // Set once by markCaptured. After that, localRef boxes new references as soon as it makes
    // them.
    bool captured = false;
    MeteredVec<Node*> uses;  // nodes to turn into boxed access when captured
};

// Compile state of one function being read. parent links to the enclosing function, which
// findOuter walks. vars is a stack that closeScope pops back to a mark.
struct FuncState {
    FuncState* parent = nullptr;
    Proto* proto = nullptr;
    std::vector<VarEntry> vars;
    // Next free register. proto->nslots keeps the highest value this reaches.
    int32_t nslots = 0;
    int32_t loops = 0;     // enclosing loops (for continue)
    int32_t breakable = 0; // enclosing loops and switches (for break)
};

class Parser {
public:
    // The `open` vector and the node store are charged to the unit's meter. sourceName is interned
    // in the VM's string state for use as a constant, while the Unit keeps a plain copy.
    Parser(HSQUIRRELVM vm, std::string_view src, const std::string& name)
        : v(vm), lex(src), unit(std::make_shared<Unit>()), open(Metered<Node*>(&unit->meter))
    {
        unit->meter.st = v->st;
        sourceName = str(v->st, name);
        unit->sourceName = name;
    }

    // Charges the source size to the meter before copying it into the Unit. Lexer and
    // out-of-memory errors are turned into CompileFailure at the lexer's current line and column.
    // A CompileFailure thrown by error() passes through unchanged.
    std::shared_ptr<Unit> run(std::string_view src)
    {
        try {
            unit->meter.take(src.size());
            unit->source.assign(src);
            parseTop();
        } catch (const LexError& e) {
            throw CompileFailure{e.message, lex.line, lex.col};
        } catch (const CompileOutOfMemory&) {
            throw CompileFailure{"not enough memory", lex.line, lex.col};
        }
        return unit;
    }

private:
    HSQUIRRELVM v;
    Lexer lex;
    std::shared_ptr<Unit> unit;
    Value sourceName;
    // Null outside a parse. parseTop sets it, and functionBody swaps it for each nested function.
    FuncState* fs = nullptr;
    int nesting = 0;
    // Operators of a chain read in a loop whose operand is still to come:
    // assignments and conditions on the right, prefix operators on the left.
    MeteredVec<Node*> open;

    // ---- helpers ----
    [[noreturn]] void error(const std::string& msg) { throw CompileFailure{msg, lex.line, lex.col}; }
    int tok() const { return lex.tok; }
    void advance() { lex.next(); }
    // A node takes the line of the current token and lex.count as its position, so callers make a
    // node before advancing past its first token when that line matters.
    Node* make(K k) { return unit->make(k, lex.tokLine, lex.count); }
    void add(Node* parent, Node* child) { parent->list.push(child, unit->meter); }
    Value name(const std::string& s) { return str(v->st, s); }

    // When the lexer has no name for t, t is printed as a character, e.g. expect(')') fails with
    // "expected ')'".
    void expect(int t)
    {
        if (tok() != t) {
            const char* n = Lexer::name(t);
            if (n) error(std::string("expected '") + n + "'");
            error(std::string("expected '") + (char)t + "'");
        }
        advance();
    }
    // An identifier; the keyword `constructor` serves as one too.
    std::string expectIdent()
    {
        if (tok() == T_CONSTRUCTOR) {
            advance();
            return "constructor";
        }
        if (tok() != T_IDENT) error("expected 'IDENTIFIER'");
        std::string s = lex.text;
        advance();
        return s;
    }
    // The token before the current one was t, on the same line.
    bool prevIs(int t) const { return !lex.nlBefore && lex.prevTok == t; }
    // A statement ends at a ';' (read here), a line break, a '}' or the end.
    void optionalSemicolon()
    {
        // Example: `a = 1 b = 2` on one line fails here, while the same two statements on separate
        // lines are accepted.
        if (tok() == ';') {
            advance();
            return;
        }
        if (tok() == '}' || tok() == T_EOF || lex.nlBefore) return;
        error("end of statement expected (; or lf)");
    }
    // Statements leave their ';' unread; one that ended with '}' or ';'
    // needs no separator before the next.
    void endStatement()
    {
        // Example: after `if (x) { }` the previous token is '}', so the next statement may follow
        // on the same line.
        if (!prevIs('}') && !prevIs(';')) optionalSemicolon();
    }
    // A statement of a sequence (a block, a case, the top level).
    Node* sequenceStatement()
    {
        Node* n = statement();
        endStatement();
        return n;
    }
    // The line where the statement being read starts.
    int stmtLine = 1;
    // Sets stmtLine to the first line of the statement being read and restores it on exit, so a
    // statement nested in an expression, such as a function body, does not change the line used by
    // the enclosing statement's calls.
    struct StatementLine {
        Parser& p;
        int saved;
        explicit StatementLine(Parser& pp) : p(pp), saved(pp.stmtLine) { p.stmtLine = p.lex.tokLine; }
        ~StatementLine() { p.stmtLine = saved; }
    };
    // Guard raised for every statement and expression. It fails on either the counter or a low
    // native stack, and the destructor lowers the counter again while an error unwinds the parse.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& pp) : p(pp)
        {
            if (++p.nesting > kMaxNesting || p.nativeStackLow()) p.error("nesting too deep");
        }
        ~Depth() { --p.nesting; }
    };

    // True when compiling from inside a script has used up the C stack the
    // running call may use.
    bool nativeStackLow() const
    {
        char probe;
        // A null cstackBase turns the check off. The stack used so far is measured as the base
        // minus the address of a local, which fits a stack that grows toward lower addresses.
        return v->cstackBase && (size_t)(v->cstackBase - &probe) > v->cstackLimit;
    }

    // ---- scopes ----
    Proto* newProto()
    {
        // Memory is charged before the Proto is allocated. unitIndex is the Proto's position in
        // unit->protos, and functionBody stores it in the Func node's slot.
        unit->meter.take(sizeof(Proto));
        unit->protos.push_back(std::make_unique<Proto>(*unit));
        Proto* p = unit->protos.back().get();
        p->unitIndex = (int32_t)unit->protos.size() - 1;
        p->sourceName = sourceName;
        p->line = lex.tokLine;
        return p;
    }
    // Takes the next free register, raises the function's high-water mark and opens a LocalInfo
    // whose end stays INT32_MAX until closeScope records where the scope ends.
    int32_t declare(const std::string& n)
    {
        if (fs->nslots >= kMaxRegisters) error("too many locals and temporaries in one function");
        VarEntry e(unit->meter);
        e.name = n;
        e.slot = fs->nslots++;
        if (fs->nslots > fs->proto->nslots) fs->proto->nslots = fs->nslots;
        e.info = (int32_t)fs->proto->locals.size();
        fs->proto->locals.push_back(LocalInfo{name(n), e.slot, lex.count, INT32_MAX});
        fs->vars.push_back(std::move(e));
        return fs->vars.back().slot;
    }
    // Declares a local that becomes visible only after the current token.
    int32_t declareAfter(const std::string& n, Node* decl)
    {
        // The declaring node joins the uses, so a later capture marks the declaration itself as
        // boxed. Callers read the initializer before calling this, so in `local x = x` the right
        // side still sees the outer x.
        int32_t slot = declare(n);
        fs->vars.back().uses.push_back(decl);
        return slot;
    }
    size_t scopeMark() const { return fs->vars.size(); }
    // Pops every local above the mark and records its end position. The register counter then
    // drops to one past the last surviving local. Example: locals in slots 2..5 and a mark of 2
    // leave slots 2 and 3 in place and set nslots to 4. With no locals left it falls back to the
    // first non-parameter slot.
    void closeScope(size_t mark)
    {
        while (fs->vars.size() > mark) {
            fs->proto->locals[fs->vars.back().info].end = lex.count;
            fs->vars.pop_back();
        }
        fs->nslots = fs->vars.empty() ? firstLocalSlot(fs) : fs->vars.back().slot + 1;
    }
    // nparams counts `this`, and varargs adds one slot for vargv. Example: function(a, b, ...)
    // gives nparams 3 and a first local slot of 4.
    static int32_t firstLocalSlot(FuncState* f) { return f->proto->nparams + (f->proto->varargs ? 1 : 0); }

    // Does nothing on a second capture. The first capture boxes every use recorded so far.
    static void markCaptured(VarEntry& e)
    {
        if (e.captured) return;
        e.captured = true;
        for (Node* n : e.uses) box(n);
    }
    // Only plain Local references change kind. Declarations, Try nodes and foreach markers only
    // get the boxed flag.
    static void box(Node* n)
    {
        n->boxed = true;
        if (n->k == K::Local) n->k = K::BoxLocal;
    }
    // Searches from the newest entry so that the innermost declaration shadows older ones with the
    // same name. Only f's own locals are searched.
    VarEntry* findLocal(FuncState* f, const std::string& n)
    {
        for (size_t i = f->vars.size(); i-- > 0;)
            if (f->vars[i].name == n) return &f->vars[i];
        return nullptr;
    }
    // Returns f's index for the outer variable n, adding an entry when needed, or -1 when no
    // enclosing function has the name. Each function in between gets its own entry. Example: with
    // a local `a` in main, f inside main and g inside f, g's lookup marks main's `a` as captured,
    // gives f outers[0] = {fromLocal, a's slot} and gives g outers[0] = {from f's outer 0}.
    // Existing entries are reused, so repeated references add nothing.
    int32_t findOuter(FuncState* f, const std::string& n)
    {
        if (!f->parent) return -1;
        Proto* p = f->proto;
        for (size_t i = 0; i < p->outers.size(); ++i)
            if (p->outers[i].name.as<String>()->view() == n) return (int32_t)i;
        OuterInfo info;
        info.name = name(n);
        if (VarEntry* e = findLocal(f->parent, n)) {
            markCaptured(*e);
            info.fromLocal = true;
            info.index = e->slot;
        } else {
            int32_t up = findOuter(f->parent, n);
            if (up < 0) return -1;
            info.fromLocal = false;
            info.index = up;
        }
        p->outers.push_back(info);
        return (int32_t)p->outers.size() - 1;
    }
    // Grows the per-slot flag vector with false as needed before setting the slot's flag.
    static void markParamBoxed(FuncState* f, int32_t slot)
    {
        auto& b = f->proto->boxedParams;
        if ((int32_t)b.size() <= slot) b.resize(slot + 1, false);
        b[slot] = true;
    }

    // A reference to a local that is already captured is boxed at once. Every reference is also
    // recorded, so a later capture can box it then.
    Node* localRef(VarEntry& e)
    {
        Node* n = make(K::Local);
        n->slot = e.slot;
        if (e.captured) box(n);
        e.uses.push_back(n);
        return n;
    }

    // Lookup order: locals of the current function, then outer functions, then the VM's constant
    // table, then an environment get by name. A local therefore shadows a constant of the same
    // name. Constants and enums are stored while parsing, so only those declared earlier in the
    // text fold.
    Node* resolve(const std::string& n)
    {
        if (VarEntry* e = findLocal(fs, n)) return localRef(*e);
        int32_t o = findOuter(fs, n);
        if (o >= 0) {
            Node* r = make(K::OuterVar);
            r->slot = o;
            return r;
        }
        Value key = name(n);
        if (const Value* c = v->st->constTable.as<Table>()->find(key)) {
            Node* r = make(K::Const);
            r->v = *c;
            return r;
        }
        Node* r = make(K::EnvGet);
        r->v = key;
        return r;
    }

    // ---- top level ----
    void parseTop()
    {
        // The top level is a varargs function named main with `this` and vargv in slots 0 and 1.
        // Its body is the sequence of statements up to the end of the input.
        FuncState top;
        top.proto = newProto();
        top.proto->name = name("main");
        top.proto->varargs = true;
        top.proto->paramNames.push_back(name("this"));
        fs = &top;
        declare("this");
        declare("vargv");
        // Slot 0 stays reserved, but no name lookup can match it.
        top.vars[0].name = "";
        // Reads the first token. tok() means nothing before the first call to next().
        advance();
        Node* body = make(K::Block);
        while (tok() != T_EOF) add(body, sequenceStatement());
        // Parameters captured by inner functions are recorded so they are boxed on entry, as in
        // functionBody.
        for (VarEntry& e : fs->vars)
            if (e.captured && e.slot < firstLocalSlot(fs)) markParamBoxed(fs, e.slot);
        top.proto->body = body;
        fs = nullptr;
    }

    // ---- statements ----
    Node* statement()
    {
        // Every statement, including one reached through a nested function body, counts toward the
        // nesting limit and sets stmtLine.
        Depth d(*this);
        StatementLine sl(*this);
        switch (tok()) {
        case ';': {
            advance();
            return make(K::Nop);
        }
        case T_IF: return ifStatement();
        case T_WHILE: return whileStatement();
        case T_DO: return doWhileStatement();
        case T_FOR: return forStatement();
        case T_FOREACH: return foreachStatement();
        case T_SWITCH: return switchStatement();
        case T_LOCAL: return localStatement();
        // The value is optional. It is left out when the statement ends at once, so `return`
        // followed by `x` on the next line returns nothing and x is read as the next statement. A
        // yield anywhere in the body makes the function a generator.
        case T_RETURN: case T_YIELD: {
            bool isYield = tok() == T_YIELD;
            Node* n = make(isYield ? K::Yield : K::Return);
            if (isYield) fs->proto->generator = true;
            advance();
            if (tok() != ';' && tok() != '}' && tok() != T_EOF && !lex.nlBefore) n->a = commaExpr();
            return n;
        }
        case T_BREAK: {
            // break is allowed in loops and in switches. continue, below, is allowed only in
            // loops.
            if (fs->breakable == 0) error("'break' has to be in a loop block");
            Node* n = make(K::Break);
            advance();
            return n;
        }
        case T_CONTINUE: {
            if (fs->loops == 0) error("'continue' has to be in a loop block");
            Node* n = make(K::Continue);
            advance();
            return n;
        }
        case T_FUNCTION: return functionStatement();
        case T_CLASS: return classStatement();
        case T_ENUM: return enumStatement();
        case T_CONST: return constStatement();
        // A braced block opens its own scope, and its locals end at the closing brace.
        case '{': {
            size_t mark = scopeMark();
            advance();
            Node* b = block();
            closeScope(mark);
            return b;
        }
        case T_TRY: return tryStatement();
        case T_THROW: {
            Node* n = make(K::Throw);
            advance();
            n->a = commaExpr();
            return n;
        }
        default: {
            Node* n = make(K::ExprStmt);
            n->a = commaExpr();
            return n;
        }
        }
    }

    // Statements up to the closing brace (the opening one is consumed).
    Node* block()
    {
        // A `case` or `default` token also stops the loop. expect('}') then reports it when no
        // brace is there.
        Node* b = make(K::Block);
        while (tok() != '}' && tok() != T_CASE && tok() != T_DEFAULT) add(b, sequenceStatement());
        expect('}');
        return b;
    }

    // A statement in its own scope (loop bodies, if branches).
    Node* scopedStatement()
    {
        // A declaration that forms a whole branch, as in `if (c) local y = 1`, goes out of scope
        // right after it.
        size_t mark = scopeMark();
        Node* s = statement();
        closeScope(mark);
        return s;
    }

    // An `else if` chain is read in a loop: each `if` becomes the else
    // branch of the one before.
    Node* ifStatement()
    {
        Node* first = make(K::If);
        for (Node* n = first;;) {
            advance();  // if
            expect('(');
            n->a = commaExpr();
            expect(')');
            n->b = scopedStatement();
            // Reads the separator between a branch and a following `else`, as in `if (a) b = 1;
            // else c()`.
            endStatement();
            if (tok() != T_ELSE) return first;
            advance();
            if (tok() != T_IF) {
                // The else branch's own separator is left to the caller's endStatement.
                n->c = scopedStatement();
                return first;
            }
            // The nested `if` is not read through statement(), so its first line is set here for
            // the calls in its condition.
            stmtLine = lex.tokLine;
            n->c = make(K::If);
            n = n->c;
        }
    }

    // Raises both counters so that break and continue inside the body are accepted.
    Node* loopBody()
    {
        ++fs->loops;
        ++fs->breakable;
        Node* body = scopedStatement();
        --fs->loops;
        --fs->breakable;
        return body;
    }

    Node* whileStatement()
    {
        Node* n = make(K::While);
        advance();
        expect('(');
        n->a = commaExpr();
        expect(')');
        n->b = loopBody();
        return n;
    }

    Node* doWhileStatement()
    {
        // The body comes before the condition, and the `while` keyword is required after it.
        Node* n = make(K::DoWhile);
        advance();
        n->a = loopBody();
        expect(T_WHILE);
        expect('(');
        n->b = commaExpr();
        expect(')');
        return n;
    }

    // The loop's first part runs before it: `for (init; ...)` is read as
    // `init; for (; ...)` in a group without a scope of its own.
    Node* forStatement()
    {
        Node* n = make(K::For);
        advance();
        // The mark is taken before the first part, so locals declared there stay visible through
        // the condition, the step and the body, and end after the loop.
        size_t mark = scopeMark();
        expect('(');
        Node* init = nullptr;
        if (tok() == T_LOCAL) {
            init = localStatementNoEnd();
        } else if (tok() != ';') {
            init = make(K::ExprStmt);
            init->a = commaExpr();
        }
        expect(';');
        // Each of the three parts may be empty, which leaves its field null.
        if (tok() != ';') n->a = commaExpr();
        expect(';');
        if (tok() != ')') n->b = commaExpr();
        expect(')');
        n->c = loopBody();
        closeScope(mark);
        if (!init) return n;
        // flag 1 marks a group with no scope of its own, matching the use in localStatementNoEnd.
        Node* group = make(K::Block);
        group->flag = 1;
        add(group, init);
        add(group, n);
        return group;
    }

    Node* foreachStatement()
    {
        // The collection expression is read before either variable is declared, so it cannot see
        // them. slot holds the key or hidden index and slot2 holds the value. Example: `foreach (v
        // in t)` declares the hidden name and then v, while `foreach (k, v in t)` declares k and
        // then v.
        Node* n = make(K::Foreach);
        advance();
        expect('(');
        std::string first = expectIdent();
        std::string second;
        if (tok() == ',') {
            advance();
            second = expectIdent();
        }
        expect(T_IN);
        n->a = expression();
        expect(')');
        size_t mark = scopeMark();
        // Without a key variable the position is kept in a hidden one.
        n->slot = declare(second.empty() ? "@INDEX@" : first);
        // Markers with bits 1 and 2 record a capture of either variable. finish turns them into
        // bits of this node's flag.
        fs->vars.back().uses.push_back(makeBoxFlag(n, 1));
        n->slot2 = declare(second.empty() ? first : second);
        fs->vars.back().uses.push_back(makeBoxFlag(n, 2));
        n->c = make(K::Nop);  // a position where both are in scope
        n->b = loopBody();
        closeScope(mark);
        return n;
    }
    // A placeholder use whose boxing sets a flag bit on the foreach node.
    Node* makeBoxFlag(Node* owner, int bit)
    {
        Node* marker = make(K::Nop);
        marker->a = owner;
        marker->slot = bit;
        boxMarkers.push_back(marker);
        return marker;
    }
    std::vector<Node*> boxMarkers;

    // Raises breakable but not loops, so continue inside a switch body still needs an enclosing
    // loop. Each case body gets its own scope. A `case` after `default` ends the loop and fails at
    // expect('}').
    Node* switchStatement()
    {
        Node* n = make(K::Switch);
        advance();
        expect('(');
        n->a = commaExpr();
        expect(')');
        expect('{');
        ++fs->breakable;
        // Cases, then at most one default, which comes last.
        while (tok() == T_CASE || tok() == T_DEFAULT) {
            bool isDefault = tok() == T_DEFAULT;
            Node* cond = nullptr;
            advance();
            if (!isDefault) cond = expression();
            expect(':');
            size_t mark = scopeMark();
            Node* body = make(K::Block);
            while (tok() != T_CASE && tok() != T_DEFAULT && tok() != '}') add(body, sequenceStatement());
            closeScope(mark);
            // A default case adds a null value, so the list always holds value/body pairs.
            // Example: two cases and a default give six entries.
            add(n, cond);  // cases in pairs: the value (null for default) and the body
            add(n, body);
            if (isDefault) break;
        }
        --fs->breakable;
        expect('}');
        return n;
    }

    Node* localStatement() { return localStatementNoEnd(); }

    // For `local function f()`, the body is parsed before f is declared, so the body cannot reach
    // f as a local. Otherwise each name makes a LocalDecl whose a is the initializer, or null
    // without '='. A single declaration is returned without its group.
    Node* localStatementNoEnd()
    {
        advance();  // local
        if (tok() == T_FUNCTION) {
            advance();
            std::string fname = expectIdent();
            Node* fn = functionBody(fname);
            Node* decl = make(K::LocalDecl);
            decl->a = fn;
            decl->slot = declareAfter(fname, decl);
            return decl;
        }
        Node* group = make(K::Block);
        group->flag = 1;  // no scope of its own
        for (;;) {
            std::string vname = expectIdent();
            Node* decl = make(K::LocalDecl);
            if (tok() == '=') {
                advance();
                decl->a = expression();
            }
            decl->slot = declareAfter(vname, decl);
            add(group, decl);
            if (tok() != ',') break;
            advance();
        }
        if (group->list.size() == 1) return group->list.front();
        return group;
    }

    Node* functionStatement()
    {
        // Builds a NewSlot statement. `function f()` targets this.f. `function a::b::c()` becomes
        // a field chain rooted at an environment lookup of a. Trace: after a, target is
        // Field(This, a). On ::b its object is replaced by EnvGet a, giving Field(EnvGet a, b). On
        // ::c the object is no longer This, giving Field(Field(EnvGet a, b), c). The function is
        // named after the last name.
        Node* s = make(K::ExprStmt);  // made first: it carries the statement's line
        Node* n = make(K::NewSlot);
        advance();
        std::string first = expectIdent();
        Node* target = make(K::Field);
        target->a = make(K::This);
        target->v = name(first);
        std::string last = first;
        while (tok() == T_DOUBLECOLON) {
            advance();
            last = expectIdent();
            Node* obj = target;
            if (obj->a->k == K::This) {  // the first name is looked up from `this`, never as a local
                obj = make(K::EnvGet);
                obj->v = name(first);
            }
            target = make(K::Field);
            target->a = obj;
            target->v = name(last);
        }
        n->a = target;
        n->b = functionBody(last);
        s->a = n;
        return s;
    }

    Node* classStatement()
    {
        Node* s = make(K::ExprStmt);
        advance();
        // The target is read as a full unary expression, so `class a.b {}` and `class ::c {}` are
        // accepted. A bare local, outer or `this` gets a specific error, and any other form is
        // rejected as an invalid class name.
        Node* target = unary();
        if (isLocalTarget(target) && !target->paren)
            error("cannot create a class in a local with the syntax(class <local>)");
        if (target->paren || (target->k != K::Field && target->k != K::Index && target->k != K::EnvGet))
            error("invalid class name");
        Node* n = make(K::NewSlot);
        n->a = target;
        n->b = classBody();
        s->a = n;
        return s;
    }

    // Reads one literal for const and enum values, with an optional leading minus that only
    // numbers accept. Strings and booleans reject the minus, and the error text depends on whether
    // a minus was read.
    Value scalarConstant()
    {
        bool neg = false;
        if (tok() == '-') {
            neg = true;
            advance();
        }
        Value c;
        switch (tok()) {
        case T_INTEGER: c = Value::integer(neg ? (SQInteger)(0u - (uint32_t)lex.ival) : lex.ival); break;
        case T_FLOAT: c = Value::number(neg ? -lex.fval : lex.fval); break;
        case T_STRING:
            if (neg) error("scalar expected : integer,float");
            c = name(lex.text);
            break;
        case T_TRUE: case T_FALSE:
            if (neg) error("scalar expected : integer,float");
            c = Value::boolean(tok() == T_TRUE);
            break;
        default: error(neg ? "scalar expected : integer,float" : "scalar expected : integer,float or string");
        }
        advance();
        return c;
    }

    // Builds the enum's table at parse time, stores it in the VM's constant table under the enum's
    // name and emits only a Nop. The counter moves only for members without '='. Example: `enum E
    // { A, B = 10, C }` gives A = 0, B = 10, C = 1. Commas between members are optional.
    Node* enumStatement()
    {
        Node* n = make(K::Nop);
        advance();
        std::string ename = expectIdent();
        Value table = newTable(v);
        expect('{');
        SQInteger counter = 0;
        while (tok() != '}') {
            std::string key = expectIdent();
            Value val;
            if (tok() == '=') {
                advance();
                val = scalarConstant();
            } else {
                val = Value::integer(counter++);
            }
            table.as<Table>()->set(name(key), val);
            if (tok() == ',') advance();
        }
        advance();
        v->st->constTable.as<Table>()->set(name(ename), table);
        return n;
    }

    // The binding takes effect immediately, so later references in the text resolve to a Const
    // node. The statement itself compiles to a Nop.
    Node* constStatement()
    {
        Node* n = make(K::Nop);
        advance();
        std::string cname = expectIdent();
        expect('=');
        Value val = scalarConstant();
        v->st->constTable.as<Table>()->set(name(cname), val);
        return n;
    }

    Node* tryStatement()
    {
        // The catch variable's uses hold the Try node itself, so a capture sets that node's boxed
        // flag. The mark wraps both the declaration and the handler, which is why the handler is
        // read with statement() and not scopedStatement().
        Node* n = make(K::Try);
        advance();
        n->a = scopedStatement();
        expect(T_CATCH);
        expect('(');
        std::string ename = expectIdent();
        expect(')');
        size_t mark = scopeMark();
        n->slot = declareAfter(ename, n);
        n->b = statement();
        closeScope(mark);
        return n;
    }

    // ---- functions ----
    // Parses "(params) body" and returns the Func node that makes the closure.
    Node* functionBody(const std::string& fname, bool lambda = false)
    {
        Node* n = make(K::Func);
        Proto* p = newProto();
        p->name = fname.empty() ? Value() : name(fname);
        FuncState f;
        f.parent = fs;
        f.proto = p;
        expect('(');
        std::vector<std::string> params{"this"};
        std::vector<Node*> defaults;
        while (tok() != ')') {
            if (tok() == T_VARPARAMS) {
                if (!defaults.empty())
                    error("function with default parameters cannot have variable number of parameters");
                p->varargs = true;
                advance();
                if (tok() != ')') error("expected ')'");
                break;
            }
            params.push_back(expectIdent());
            if (tok() == '=') {
                advance();
                defaults.push_back(expression());
            } else if (!defaults.empty()) {
                error("expected '='");
            }
            if (tok() == ',') {
                advance();
            } else if (tok() != ')') {
                error("expected ')' or ','");
            }
        }
        advance();
        p->nparams = (int32_t)params.size();
        p->ndefaults = (int32_t)defaults.size();
        for (Node* d : defaults) add(n, d);
        fs = &f;
        for (const std::string& pn : params) {
            declare(pn);
            // Parameters are visible from the function's start, not from where their declaration
            // was read.
            fs->proto->locals[fs->vars.back().info].start = 0;
            p->paramNames.push_back(name(pn));
        }
        if (p->varargs) {
            declare("vargv");
            fs->proto->locals[fs->vars.back().info].start = 0;
        }
        // `this` cannot be captured (inner functions have their own).
        fs->vars[0].name = "";
        // A lambda's body is one expression wrapped in a return inside a block.
        if (lambda) {
            Node* r = make(K::Return);
            r->a = expression();
            Node* body = make(K::Block);
            add(body, r);
            p->body = body;
        } else {
            Depth d(*this);
            p->body = statement();
        }
        // Params captured by inner functions are boxed at entry.
        for (VarEntry& e : fs->vars)
            if (e.captured && e.slot < firstLocalSlot(fs)) markParamBoxed(fs, e.slot);
        closeScope(0);
        fs = f.parent;
        // The Func node refers to its Proto by its index in the unit.
        n->slot = p->unitIndex;
        return n;
    }

    Node* classBody()
    {
        // a holds the base class expression and b the class attributes. Each Member node holds key
        // (a), value (b), attributes (c) and a static flag. Members may be separated by ';' but
        // not by ','. Names are stored as constant-string keys, while `[expr] = value` keeps a
        // computed key.
        Node* n = make(K::ClassExpr);
        if (tok() == T_EXTENDS) {
            advance();
            n->a = expression();
        }
        if (tok() == T_ATTR_OPEN) n->b = attributes();
        expect('{');
        while (tok() != '}') {
            Node* attrs = nullptr;
            if (tok() == T_ATTR_OPEN) attrs = attributes();
            bool isStatic = false;
            if (tok() == T_STATIC) {
                isStatic = true;
                advance();
            }
            Node* key = nullptr;
            Node* val = nullptr;
            if (tok() == T_FUNCTION) {
                advance();
                std::string mname = expectIdent();
                key = constString(mname);
                val = functionBody(mname);
            } else if (tok() == T_CONSTRUCTOR) {
                advance();
                key = constString("constructor");
                val = functionBody("constructor");
            } else if (tok() == '[') {
                advance();
                key = commaExpr();
                expect(']');
                expect('=');
                val = expression();
            } else {
                std::string mname = expectIdent();
                key = constString(mname);
                expect('=');
                val = expression();
            }
            Node* m = make(K::Member);
            m->a = key;
            m->b = val;
            m->c = attrs;
            m->flag = isStatic ? 1 : 0;
            add(n, m);
            if (tok() == ';') advance();
        }
        advance();
        return n;
    }

    Node* attributes()
    {
        // Pairs are read as identifier = expression and go through literalSlot, so pairs made only
        // of constants are packed into runs. Commas between pairs are optional.
        advance();  // </
        Node* t = make(K::TableLit);
        while (tok() != T_ATTR_CLOSE) {
            Node* key = constString(expectIdent());
            expect('=');
            literalSlot(t, key, expression());
            if (tok() == ',') advance();
        }
        advance();
        return t;
    }

    Node* constString(const std::string& s)
    {
        Node* c = make(K::Const);
        c->v = name(s);
        return c;
    }

    // ---- expressions ----
    Node* commaExpr()
    {
        // A single expression is returned as it is. Two or more are kept in source order in a
        // Comma node.
        Node* e = expression();
        if (tok() != ',') return e;
        Node* c = make(K::Comma);
        add(c, e);
        while (tok() == ',') {
            advance();
            add(c, expression());
        }
        return c;
    }

    // Names that live in the frame or are captured from an enclosing function, together with
    // `this`, as opposed to environment and slot access.
    static bool isLocalTarget(const Node* t)
    {
        return t->k == K::Local || t->k == K::BoxLocal || t->k == K::OuterVar || t->k == K::This;
    }
    // Locals, `this`, globals and slots; not a parenthesized expression, not
    // a member of `base`.
    static bool assignable(const Node* t)
    {
        if (t->paren) return false;
        if (t->k == K::Field || t->k == K::Index) return t->a->k != K::Base;
        return isLocalTarget(t) || t->k == K::EnvGet;
    }
    void checkTarget(const Node* t)
    {
        // An unparenthesized `base` gets its own message. Everything else that is not assignable
        // gets the generic one.
        if (t->k == K::Base && !t->paren) error("'base' cannot be modified");
        if (!assignable(t)) error("can't assign expression");
    }

    // Assignments and conditions group to the right (a = b = c, x ? 1 : y ?
    // 2 : 3). Each operator whose right side is still to come waits in
    // `open`; the chain is read in a loop and joined from its end.
    Node* expression()
    {
        // bottom lets nested calls share `open`, for example for a ternary's middle part or a call
        // argument, without touching entries that belong to an enclosing call. Trace of a = b = c:
        // Assign(a) and Assign(b) are pushed, c ends the loop, then Assign(b).b = c and
        // Assign(a).b = Assign(b). For x ? 1 : y ? 2 : 3 the inner ternary becomes the outer one's
        // c.
        Depth d(*this);
        size_t bottom = open.size();
        Node* e = nullptr;
        for (;;) {
            e = logicalOr();
            Node* n = rightOperator(e);
            if (!n) break;
            open.push_back(n);
        }
        while (open.size() > bottom) {
            Node* n = open.back();
            open.pop_back();
            (n->k == K::Ternary ? n->c : n->b) = e;
            // checkTarget accepts locals, so creating a slot on a local, outer or `this` is
            // rejected here, once the operator is complete.
            if (n->k == K::NewSlot && isLocalTarget(n->a)) error("can't 'create' a local slot");
            e = n;
        }
        return e;
    }

    // The assignment or condition that e is the left side of, its right side
    // still to read; null when e is the whole expression.
    Node* rightOperator(Node* e)
    {
        switch (tok()) {
        // The target is checked before the operator is consumed, so the error is reported at the
        // operator. Compound forms keep their arithmetic in op, while a plain '=' gets Op::None.
        case '=': case T_PLUSEQ: case T_MINUSEQ: case T_MULEQ: case T_DIVEQ: case T_MODEQ: {
            int t = tok();
            checkTarget(e);
            Node* n = make(K::Assign);
            advance();
            n->a = e;
            n->op = t == '=' ? Op::None : t == T_PLUSEQ ? Op::Add : t == T_MINUSEQ ? Op::Sub
                                        : t == T_MULEQ  ? Op::Mul : t == T_DIVEQ   ? Op::Div : Op::Mod;
            return n;
        }
        case T_NEWSLOT: {
            checkTarget(e);
            Node* n = make(K::NewSlot);
            advance();
            n->a = e;
            return n;
        }
        case '?': {
            Node* n = make(K::Ternary);
            advance();
            n->a = e;
            // The middle part is a full expression, so it may hold its own assignment or ternary.
            n->b = expression();
            expect(':');
            return n;
        }
        default: return nullptr;
        }
    }

    // Only plain Binary operators fold a constant right operand. And, Or, In, Cmp3 and InstanceOf
    // keep both nodes. Example: x + 1 gives a Binary node with b null and the value 1 in v.
    // Without folding, v stays a default Value.
    Node* binary(K k, Op op, Node* a, Node* b)
    {
        Value c;
        if (k == K::Binary && foldConstant(b, c)) b = nullptr;
        Node* n = make(k);
        n->op = op;
        n->a = a;
        n->b = b;
        n->v = c;
        return n;
    }
    // An operator's constant right operand (x + 1, t[0]) is kept in the
    // operator's node: a long chain of them needs half the nodes. True when
    // e was a constant, its value now in c and its node ended.
    bool foldConstant(Node* e, Value& c)
    {
        if (e->k != K::Const) return false;
        c = e->v;
        // The constant's node is released back to the unit's node store once its value has been
        // copied out.
        unit->nodes.dropLast(e);
        return true;
    }

    // a || b || c groups to the left like the other operators: the value
    // and the order of evaluation are the same either way.
    Node* logicalOr()
    {
        Node* e = logicalAnd();
        while (tok() == T_OR) {
            advance();
            e = binary(K::Or, Op::None, e, logicalAnd());
        }
        return e;
    }
    // `in` binds like && (both below the bitwise operators).
    Node* logicalAnd()
    {
        Node* e = bitOr();
        for (;;) {
            if (tok() == T_AND) {
                advance();
                e = binary(K::And, Op::None, e, bitOr());
            } else if (tok() == T_IN) {
                advance();
                e = binary(K::In, Op::None, e, bitOr());
            } else {
                return e;
            }
        }
    }
    // Binding from loosest to tightest: || ; && and in ; | ; ^ ; & ; equality and three-way
    // compare ; relational and instanceof ; shifts ; + - ; * / % ; prefix operators. Each level
    // groups to the left.
    Node* bitOr()
    {
        Node* e = bitXor();
        while (tok() == '|') {
            advance();
            e = binary(K::Binary, Op::BOr, e, bitXor());
        }
        return e;
    }
    Node* bitXor()
    {
        Node* e = bitAnd();
        while (tok() == '^') {
            advance();
            e = binary(K::Binary, Op::BXor, e, bitAnd());
        }
        return e;
    }
    Node* bitAnd()
    {
        Node* e = equality();
        while (tok() == '&') {
            advance();
            e = binary(K::Binary, Op::BAnd, e, equality());
        }
        return e;
    }
    Node* equality()
    {
        Node* e = comparison();
        for (;;) {
            switch (tok()) {
            case T_EQ: advance(); e = binary(K::Binary, Op::Eq, e, comparison()); break;
            case T_NE: advance(); e = binary(K::Binary, Op::Ne, e, comparison()); break;
            // The three-way compare has its own node kind, so it is never folded.
            case T_CMP3: advance(); e = binary(K::Cmp3, Op::None, e, comparison()); break;
            default: return e;
            }
        }
    }
    Node* comparison()
    {
        Node* e = shift();
        for (;;) {
            switch (tok()) {
            case '<': advance(); e = binary(K::Binary, Op::Lt, e, shift()); break;
            case '>': advance(); e = binary(K::Binary, Op::Gt, e, shift()); break;
            case T_LE: advance(); e = binary(K::Binary, Op::Le, e, shift()); break;
            case T_GE: advance(); e = binary(K::Binary, Op::Ge, e, shift()); break;
            case T_INSTANCEOF: advance(); e = binary(K::InstanceOf, Op::None, e, shift()); break;
            default: return e;
            }
        }
    }
    Node* shift()
    {
        Node* e = additive();
        for (;;) {
            switch (tok()) {
            case T_SHL: advance(); e = binary(K::Binary, Op::Shl, e, additive()); break;
            case T_SHR: advance(); e = binary(K::Binary, Op::Shr, e, additive()); break;
            case T_USHR: advance(); e = binary(K::Binary, Op::Ushr, e, additive()); break;
            default: return e;
            }
        }
    }
    Node* additive()
    {
        Node* e = multiplicative();
        for (;;) {
            switch (tok()) {
            case '+': advance(); e = binary(K::Binary, Op::Add, e, multiplicative()); break;
            case '-': advance(); e = binary(K::Binary, Op::Sub, e, multiplicative()); break;
            default: return e;
            }
        }
    }
    Node* multiplicative()
    {
        Node* e = unary();
        for (;;) {
            switch (tok()) {
            case '*': advance(); e = binary(K::Binary, Op::Mul, e, unary()); break;
            case '/': advance(); e = binary(K::Binary, Op::Div, e, unary()); break;
            case '%': advance(); e = binary(K::Binary, Op::Mod, e, unary()); break;
            default: return e;
            }
        }
    }

    // Prefix operators (- - x, !!x, typeof typeof x) are read in a loop and
    // applied from the innermost out once their operand is read.
    Node* unary()
    {
        // bottom separates this chain from entries that an enclosing expression has left waiting
        // in `open`. Trace of - - x: two Neg nodes are pushed, x is read as the operand, then the
        // inner Neg gets x and the outer Neg gets the inner one. Each operator is checked as it
        // receives its operand.
        size_t bottom = open.size();
        Node* e = nullptr;
        for (;;) {
            Node* n = prefixOperator(e);
            if (!n) break;
            open.push_back(n);
        }
        while (open.size() > bottom) {
            Node* n = open.back();
            open.pop_back();
            n->a = e;
            checkPrefixOperand(n);
            e = n;
        }
        return e;
    }

    // The prefix operator at the current token, its operand still to read;
    // else null, with the operand (a postfix expression) in `operand`.
    Node* prefixOperator(Node*& operand)
    {
        K k;
        switch (tok()) {
        case '-': {
            advance();
            // Example: -5 becomes one Const node holding -5, with no Neg, and it can still take
            // postfix operators.
            if (tok() == T_INTEGER || tok() == T_FLOAT) {  // fold negative literals
                Node* c = make(K::Const);
                c->v = tok() == T_INTEGER ? Value::integer((SQInteger)(0u - (uint32_t)lex.ival))
                                          : Value::number(-lex.fval);
                advance();
                operand = postfix(c);
                return nullptr;
            }
            return make(K::Neg);
        }
        case '!': k = K::Not; break;
        case '~': k = K::BitNot; break;
        case T_TYPEOF: k = K::Typeof; break;
        case T_RESUME: k = K::Resume; break;
        case T_CLONE: k = K::Clone; break;
        case T_DELETE: k = K::Delete; break;
        // Prefix ++/-- is marked with flag 1, and slot holds +1 or -1. Its operand is checked in
        // checkPrefixOperand.
        case T_INC: case T_DEC: {
            Node* n = make(K::Inc);
            n->slot = tok() == T_INC ? 1 : -1;
            n->flag = 1;
            advance();
            return n;
        }
        default:
            operand = postfix(primary());
            return nullptr;
        }
        Node* n = make(k);
        advance();
        return n;
    }

    void checkPrefixOperand(const Node* n)
    {
        const Node* x = n->a;
        // delete of a local or outer fails with the first message. `delete this` skips the first
        // test and fails the second, since only field, index and environment targets can be
        // deleted.
        if (n->k == K::Delete) {
            if (isLocalTarget(x) && x->k != K::This && !x->paren) error("cannot delete an (outer) local");
            if (x->paren || (x->k != K::Field && x->k != K::Index && x->k != K::EnvGet)) error("can't delete an expression");
        } else if (n->k == K::Inc && !assignable(x)) {
            error("can't '++' or '--' an expression");
        }
    }

    Node* postfix(Node* e)
    {
        for (;;) {
            switch (tok()) {
            case '.': {
                advance();
                Node* n = make(K::Field);
                n->a = e;
                n->v = name(expectIdent());
                e = n;
                break;
            }
            case '[': {
                // An index that starts on a new line is refused, so `a` followed by a line
                // beginning with `[` is not read as a[...].
                if (lex.nlBefore) error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
                advance();
                Node* n = make(K::Index);
                n->a = e;
                n->b = expression();
                // A constant index such as t[0] is kept in the node's v, with b null.
                if (foldConstant(n->b, n->v)) n->b = nullptr;
                expect(']');
                e = n;
                break;
            }
            case '(': {
                Node* n = make(K::Call);
                n->line = stmtLine;  // a failing call is reported at its statement's first line
                advance();
                n->a = e;
                // A ',' directly before ')' is an error.
                while (tok() != ')') {
                    add(n, expression());
                    if (tok() == ',') {
                        advance();
                        if (tok() == ')') error("expression expected, found ')'");
                    }
                }
                advance();
                e = n;
                break;
            }
            case T_INC: case T_DEC: {
                // A ++ or -- on a new line ends the expression, so it is read as the prefix of the
                // next statement.
                if (lex.nlBefore) return e;
                Node* n = make(K::Inc);
                n->slot = tok() == T_INC ? 1 : -1;
                n->a = e;
                advance();
                if (!assignable(e)) error("can't '++' or '--' an expression");
                return n;  // nothing applies to the result of x++
            }
            default: return e;
            }
        }
    }

    // Literal, name and grouping forms. true, false and null become Const nodes, with null left as
    // a default Value. The line keyword gives the token's line and the file keyword gives the
    // interned source name.
    Node* primary()
    {
        switch (tok()) {
        case T_INTEGER: {
            Node* c = make(K::Const);
            c->v = Value::integer(lex.ival);
            advance();
            return c;
        }
        case T_FLOAT: {
            Node* c = make(K::Const);
            c->v = Value::number(lex.fval);
            advance();
            return c;
        }
        case T_STRING: {
            Node* c = constString(lex.text);
            advance();
            return c;
        }
        case T_TRUE: case T_FALSE: {
            Node* c = make(K::Const);
            c->v = Value::boolean(tok() == T_TRUE);
            advance();
            return c;
        }
        case T_NULL: {
            Node* c = make(K::Const);
            advance();
            return c;
        }
        case T_LINE: {
            Node* c = make(K::Const);
            c->v = Value::integer(lex.tokLine);
            advance();
            return c;
        }
        case T_FILE: {
            Node* c = make(K::Const);
            c->v = sourceName;
            advance();
            return c;
        }
        case T_IDENT: case T_CONSTRUCTOR: {
            std::string id = expectIdent();
            Node* r = resolve(id);
            // Enum declarations put tables in the constant table, and a name that resolves to one
            // must be followed by .MEMBER.
            if (r->k == K::Const && r->v.t == OT_TABLE) return enumMember(id, r->v);
            return r;
        }
        case T_THIS: {
            Node* n = make(K::This);
            advance();
            return n;
        }
        case T_BASE: {
            Node* n = make(K::Base);
            advance();
            return n;
        }
        case T_DOUBLECOLON: {
            advance();
            Node* n = make(K::Field);
            // A leading `::name` reads a field of the root.
            n->a = make(K::Root);
            n->v = name(expectIdent());
            return n;
        }
        case '(': {
            advance();
            Node* e = commaExpr();
            expect(')');
            // paren marks the node itself, so (a) = 1, delete (t.x) and class (x) are all
            // rejected.
            e->paren = true;
            return e;
        }
        case '[': {
            Node* n = make(K::ArrayLit);
            advance();
            // Commas between array items are optional.
            while (tok() != ']') {
                literalItem(n, expression());
                if (tok() == ',') advance();
            }
            advance();
            return n;
        }
        case '{': return tableLiteral();
        case T_FUNCTION: {
            advance();
            return functionBody("");
        }
        case '@': {
            advance();
            return functionBody("", true);
        }
        case T_CLASS: {
            advance();
            return classBody();
        }
        default: error("expression expected");
        }
    }

    // NAME.MEMBER of an enum, folded to its value.
    Node* enumMember(const std::string& ename, const Value& members)
    {
        // The member is looked up while parsing, so an unknown member, or an enum name used
        // without '.', is a compile error.
        if (tok() != '.') error("expected '.'");
        advance();
        std::string key = expectIdent();
        const Value* val = members.as<Table>()->find(name(key));
        if (!val) error("invalid constant [" + ename + "." + key + "]");
        Node* c = make(K::Const);
        c->v = *val;
        return c;
    }

    Node* tableLiteral()
    {
        // Entries take five forms: function name(), constructor(), [expr] = value, "string": value
        // and name = value. Commas between entries are optional.
        Node* n = make(K::TableLit);
        advance();
        while (tok() != '}') {
            Node* key;
            Node* val;
            if (tok() == T_FUNCTION) {
                advance();
                std::string fname = expectIdent();
                key = constString(fname);
                val = functionBody(fname);
            } else if (tok() == T_CONSTRUCTOR) {
                advance();
                key = constString("constructor");
                val = functionBody("constructor");
            } else if (tok() == '[') {
                advance();
                key = commaExpr();
                expect(']');
                expect('=');
                val = expression();
            } else if (tok() == T_STRING) {
                key = constString(lex.text);
                advance();
                expect(':');
                val = expression();
            } else {
                key = constString(expectIdent());
                expect('=');
                val = expression();
            }
            literalSlot(n, key, val);
            if (tok() == ',') advance();
        }
        advance();
        return n;
    }

    // Items of array and table literals: a constant joins the run of
    // constants before it and its node is ended, so that a data file's
    // literal keeps one value per item; anything else stays a node.
    void literalItem(Node* lit, Node* e)
    {
        // slot2 counts the literal's items. Constants are packed into ConstRun nodes that index
        // unit->literals. Example: [1, 2, x, 3] makes a run holding 1 and 2, then the node x, then
        // a new run holding 3, and the literal's slot2 ends at 4.
        ++lit->slot2;
        if (e->k != K::Const) {
            add(lit, e);
            return;
        }
        Value c = e->v;
        unit->nodes.dropLast(e);
        Node* run = constRun(lit);
        unit->literals.push(c);
        ++run->slot2;
    }
    void literalSlot(Node* lit, Node* key, Node* val)
    {
        // A table pair counts as one item but takes two stored values, key then value, and only
        // when both are constants. The value's node is released before the key's, the reverse of
        // the order they were made in.
        ++lit->slot2;
        if (key->k != K::Const || val->k != K::Const) {
            add(lit, key);
            add(lit, val);
            return;
        }
        Value k = key->v, c = val->v;
        unit->nodes.dropLast(val);
        unit->nodes.dropLast(key);
        Node* run = constRun(lit);
        unit->literals.push(k);
        unit->literals.push(c);
        run->slot2 += 2;
    }
    // The run the next constant of lit goes to: its last item while the
    // literals it holds are the last ones stored, else a new one.
    Node* constRun(Node* lit)
    {
        if (!lit->list.empty()) {
            Node* last = lit->list.back();
            // A run's slot is its first index in unit->literals and its slot2 its count. A run can
            // only grow while it ends at the store's current end. Values stored in the meantime,
            // such as those of a nested literal, would otherwise sit between its values.
            if (last->k == K::ConstRun && (size_t)last->slot + (size_t)last->slot2 == unit->literals.size()) return last;
        }
        Node* run = make(K::ConstRun);
        run->slot = (int32_t)unit->literals.size();
        add(lit, run);
        return run;
    }

public:
    // Applies captured flags that foreach and try recorded through markers.
    void finish()
    {
        // A marker's boxed field is set by box() when its variable is captured. Its bit is then
        // ORed into the owning node's flag.
        for (Node* m : boxMarkers)
            if (m->boxed) m->a->flag |= (uint8_t)m->slot;
    }
};

}  // namespace

// finish runs only after run returns, that is, after the whole source is parsed. A failure skips
// it and reaches the caller as CompileFailure.
std::shared_ptr<Unit> parseUnit(HSQUIRRELVM v, std::string_view source, const std::string& name)
{
    Parser p(v, source, name);
    auto unit = p.run(source);
    p.finish();
    return unit;
}

}  // namespace sq
