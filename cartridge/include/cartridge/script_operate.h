// The script stage of a FamicomThread operation, without the engine's types.
#pragma once

class FamicomThread;

// Runs the mapper script for thread->operation in a fresh virtual machine.
// True when the script ran the operation without an error it did not catch.
// Worker thread.
bool script_operate(FamicomThread* thread);
