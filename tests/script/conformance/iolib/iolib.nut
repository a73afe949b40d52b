// The I/O library's root entries.
print(typeof stdout + " " + typeof stderr + " " + typeof stdin + " " + typeof file + " " + typeof dofile + "\n");
try { file("/nonexistent/dir/x.bin", "rb"); } catch (e) { print(e + "\n"); }
try { loadfile("/nonexistent/dir/x.nut"); } catch (e) { print(e + "\n"); }
print((stdout instanceof file) + " " + (stdout instanceof stream) + "\n");
