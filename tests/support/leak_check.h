// Death tests: the child ends the process from inside the code under test,
// with handles still open, so what is held for them at exit is no leak.
#pragma once

// Makes the leak checker (when built with sanitizers) pass over this process
// at its exit.  Call first thing in a death test's child.
void SkipLeakCheckAtExit();
