// Threads: newthread, call, suspend, wakeup, wakeupthrow and status.
function coroutine_test(a, b) {
  print(a + " " + b + "\n");
  local ret = suspend("suspend 1");
  print("the coroutine says " + ret + "\n");
  ret = suspend("suspend 2");
  print("the coroutine says " + ret + "\n");
  ret = suspend("suspend 3");
  print("the coroutine says " + ret + "\n");
  return "I'm done";
}
local coro = newthread(coroutine_test);
print(coro.getstatus() + "\n");
local susparam = coro.call("test", "coroutine");
print("suspend passed (" + susparam + ") " + coro.getstatus() + "\n");
local i = 1;
do {
  susparam = coro.wakeup("ciao " + i);
  print("suspend passed (" + susparam + ")\n");
  i++;
} while (coro.getstatus() == "suspended");
print(coro.getstatus() + "\n");
local t2 = newthread(function() { local x = suspend(1); throw "inside " + x; });
t2.call();
try { t2.wakeup("w"); } catch (e) { print("caught " + e + "\n"); }
local t3 = newthread(function() { try { suspend(0); } catch (e) { return "got " + e; } });
t3.call();
print(t3.wakeupthrow("thrown") + "\n");
local t4 = newthread(function() { suspend(1); });
t4.call();
t4 = null;
try { suspend(); } catch (e) { print(e + "\n"); }
print(typeof coro + "\n");
