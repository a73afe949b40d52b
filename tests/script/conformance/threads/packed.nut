// Many threads suspended at once: past the few whose stacks stay in memory,
// the others are packed away and must come back whole, with what only their
// locals hold surviving a collection meanwhile.
local function worker(i) {
  local own = { n = i, list = array(i % 7, i) };
  own.self <- own;  // a cycle that only this thread's stack holds
  local got = suspend(i * 2);
  local again = suspend(own.list.len());
  return own.n + got + again + own.self.list.len();
}
local threads = [];
local handed = 0;
for (local i = 0; i < 300; i++) {
  local t = newthread(worker);
  handed += t.call(i);
  threads.push(t);
}
print("handed out " + handed + "\n");
collectgarbage();
local info = threads[5].getstackinfos(0);
print("thread 5 waits in " + info.func + " with n = " + info.locals.own.n + "\n");
local lengths = 0;
for (local i = threads.len() - 1; i >= 0; i--) lengths += threads[i].wakeup(1000);
collectgarbage();
local sum = 0;
foreach (i, t in threads) sum += t.wakeup(i);
local ended = 0;
foreach (t in threads) if (t.getstatus() == "idle") ended++;
print("lengths " + lengths + ", sum " + sum + ", " + ended + " of " + threads.len() + " ended\n");
