// A script error handler gets uncaught errors, not caught ones.
seterrorhandler(function(e) {
  local info = getstackinfos(2);
  print("handled: " + e + " in " + info.func + " line " + info.line + "\n");
});
try { throw "caught one"; } catch (e) { print("caught: " + e + "\n"); }
function fails() {
  throw "uncaught one";
}
fails();
print("not reached\n");
