// An error inside tail calls: the frames they replaced are not in the report.
function check(n) {
  if (n > 2) throw "too deep " + n;
  return check(n + 1);
}
function start() { local s = 1; return check(s); }
function outer() {
  local before = 5;
  local r = start();
  return r;
}
outer();
