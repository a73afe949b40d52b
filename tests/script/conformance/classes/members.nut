// Class members: what may be added or changed, before and after the first
// instance, and the _newslot and _newmember metamethods.
function attempt(label, f) {
  try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": " + e + "\n"); }
}
class A { static count = 0; field = 1; function method() { return "m"; } }
attempt("set a static", function() { A.count = 5; return A.count; });
attempt("set a field default", function() { A.field = 5; return A.field; });
attempt("new field before", function() { A.extra <- 2; return A.extra; });
attempt("static becomes field", function() { A.count <- 3; local a = A(); a.count = 4; return a.count + " " + A.count; });
attempt("new field after", function() { A.late <- 1; return A.late; });
attempt("new method after", function() { A.added <- function() { return "added"; }; return A().added(); });
attempt("replace method after", function() { A.method <- function() { return "m2"; }; return A().method(); });
attempt("field after", function() { A.field <- 9; return A.field; });
attempt("method becomes value after", function() { A.method <- 1; return A.method; });
attempt("new static after", function() { A.newmember("st", 7, null, true); return A.st; });
attempt("new member after", function() { A.newmember("nf", 7); return A.nf; });
attempt("rawset after", function() { return A.rawset("r", 1) + " " + ("r" in A); });
attempt("rawset method after", function() { A.rawset("rm", function() { return "rm"; }); return A().rm(); });
class B { x = 1; }
B.x <- function() { return "still a field"; };
attempt("field given a function", function() { local b = B(); local f = b.x; b.x = 2; return f() + " " + b.x; });
attempt("static through an instance", function() { class S { static s = 1; function bump() { s++; } } S().bump(); return S.s; });
class Slots {
  store = null;
  constructor() { store = {}; }
  function _newslot(k, v) { store[k] <- v * 10; }
  function _get(k) { if (k in store) return store[k]; throw null; }
}
local s = Slots();
print((s.p <- 4) + " " + s.p + " " + ("p" in s) + "\n");
class Plain {}
attempt("<- on an instance", function() { Plain().q <- 1; });
class Rec {
  function _newmember(k, v, attrs, isstatic) { ::print("member " + k + " " + isstatic + "\n"); }
  a = 1;
  static b = 2;
  function c() {}
}
Rec.viaSlot <- 5;
Rec.newmember("viaCall", 6);
Rec.rawnewmember("raw", 7);
print(("viaSlot" in Rec) + " " + ("viaCall" in Rec) + " " + ("raw" in Rec) + "\n");
class Sub extends Rec { d = 4; }
