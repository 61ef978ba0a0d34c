// The erase command: everything the tool's main does, so that the simulator runs it too.
#pragma once

// Returns the process exit status.
int vandrel_main(int argc, char** argv);
