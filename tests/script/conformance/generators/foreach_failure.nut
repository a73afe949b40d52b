// A generator that fails while a foreach resumes it: the loop's position is
// the pass that was starting.
function numbers() {
  yield 1;
  local z = [].top();
}
foreach (v in numbers()) print(v + "\n");
