class A { function _get(k) { return this[k]; } function _tostring() { return 5; } function _cmp(o) { return "x"; } }
local a = A();
try { print(a.missing); } catch (e) { print(e); }
try { print(a); } catch (e) { print(e); }
try { print(a < A()); } catch (e) { print(e); }
local t = {};
t.setdelegate({ _get = function(k) { return t[k]; } });
try { print(t.x); } catch (e) { print(e); }
