function f(x) { throw { code = x }; }
f(3);
