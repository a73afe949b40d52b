// try/catch/throw of any value, nested and rethrown.
try { throw "text"; } catch (e) { print(e + "\n"); }
try { throw 42; } catch (e) { print((e + 1) + "\n"); }
try { throw { code = 7 }; } catch (e) { print(e.code + "\n"); }
try { throw null; } catch (e) { print((e == null) + "\n"); }
function thrower(x) { if (x) throw "from function"; return "fine"; }
try { print(thrower(false) + "\n"); thrower(true); print("not here\n"); } catch (e) { print(e + "\n"); }
try {
  try { throw "inner"; } catch (e) { throw e + " rethrown"; }
} catch (e) { print(e + "\n"); }
local depth = 0;
function recurse() { depth++; recurse(); }
try { recurse(); } catch (e) { print(e + " " + (depth > 100) + "\n"); }
try { local x = null; x.field = 1; } catch (e) { print(e + "\n"); }
try { undefined_function(); } catch (e) { print(e + "\n"); }
try { local n = null; n(); } catch (e) { print(e + "\n"); }
try { local t = {} + 1; } catch (e) { print(e + "\n"); }
try { clone 5; } catch (e) { print(e + "\n"); }
try { foreach (x in 5) {} } catch (e) { print(e + "\n"); }
try { print(); } catch (e) { print(e + "\n"); }
try { [].resize("a"); } catch (e) { print(e + "\n"); }
class E { msg = "custom"; }
try { throw E(); } catch (e) { print((e instanceof E) + " " + e.msg + "\n"); }
print("end\n");
