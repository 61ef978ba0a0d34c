// vandrel-sim as a function, so that tests run it in-process.
#pragma once

int vandrel_sim_main(int argc, char** argv);
