#include "cmd/vandrel_main.h"

#include "front/standard.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file may become standard output and take its lines.
  if (!front::standard_fds_begin()) return 1;
  return front::standard_close_out("vandrel", vandrel_main(argc, argv));
}
