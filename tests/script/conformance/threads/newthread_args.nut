// newthread takes exactly one function; anything else is refused with the
// usual parameter-type message.
foreach (x in [5, "s", null, {}, [], 1.5, true, class {}]) {
  try { newthread(x); print("accepted\n"); } catch (e) print(e + "\n");
}
try { newthread(); } catch (e) print(e + "\n");
try { newthread(function() {}, 1); } catch (e) print(e + "\n");
print(typeof newthread(function() {}) + "\n");
