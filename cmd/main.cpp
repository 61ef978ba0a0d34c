#include "cmd/vandrel_main.h"

int main(int argc, char** argv) {
  return vandrel_main(argc, argv);
}
