// wakeupthrow: the thrown value reaches the suspended thread; with false as
// second argument an error it does not catch stays in the thread (and is
// reported there). An error the resumer catches is not reported.
local catcher = newthread(function() {
  try { suspend("waiting"); } catch (e) { return "caught " + e; }
});
print(catcher.call() + "\n");
print(catcher.wakeupthrow("stop") + " " + catcher.getstatus() + "\n");
local passer = newthread(function() { suspend(1); print("not reached\n"); });
passer.call();
try { passer.wakeupthrow("up"); } catch (e) { print("resumer caught " + e + " " + passer.getstatus() + "\n"); }
local keeper = newthread(function() { suspend(1); print("not reached\n"); });
keeper.call();
print(keeper.wakeupthrow("kept", false) + " " + keeper.getstatus() + "\n");
