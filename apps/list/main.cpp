// rizavazo-list: lists the studies of a database from the command line.
#include <cstdio>

#include "platform/resources/Resources.h"

int main() {
  std::printf("rizavazo-list %s\n", RIZAVAZO_VERSION);
  std::printf("resource language: %u\n", static_cast<unsigned>(rz::GetResourceLanguage()));
  return 0;
}
