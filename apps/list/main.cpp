// rizavazo-list: lists the studies of a clinical database from the command
// line (see --help).
#include <iostream>

#include "apps/list/Runner.h"

int main(int argc, char** argv) { return rzlist::Main(argc, argv, std::cout, std::cerr); }
