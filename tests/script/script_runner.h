// Runs a script in a fresh machine with the base and I/O libraries and the
// standard error handlers, collecting what it prints.
#pragma once

#include <cstddef>
#include <string>

struct ScriptRun {
    std::string out;  // print
    std::string err;  // error function: error(), error reports
    bool ok = false;  // compiled and ran without an uncaught error
};

// budget: bound on loop passes and calls, -1 for none.
ScriptRun runScript(const std::string& source, const std::string& name, long long budget = -1);

// The same under a memory limit (bytes), with the global string `source`
// holding text (for scripts that hand it to compilestring).
ScriptRun runScriptLimited(const std::string& script, const std::string& name, size_t memoryLimit,
                           const std::string& text);
