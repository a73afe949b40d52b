class It { function _nexti(i) { return i == null ? 0 : (i < 3 ? i + 1 : null); } function _get(k) { throw "no " + k; } }
try { foreach (k, v in It()) print(k); } catch (e) { print(e); }
class Bad { function _nexti(i) { throw "broken"; } }
try { foreach (k, v in Bad()) print(k); } catch (e) { print(e); }
