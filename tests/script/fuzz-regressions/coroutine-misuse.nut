local g;
function gen() { resume g; yield 1; }
g = gen();
try { resume g; } catch (e) { print(e); }
local t;
t = newthread(function() { t.call(); });
try { t.call(); } catch (e) { print(e); }
local t2 = newthread(function() {
  local inner = (function() { suspend(1); yield 2; })();
  resume inner;
});
try { t2.call(); } catch (e) { print(e); }
local t3 = newthread(function() { [3, 1, 2].sort(function(a, b) { suspend(a); return a <=> b; }); });
t3.call();
t3 = null;
collectgarbage();
try { t2.wakeup(); } catch (e) { print(e); }
