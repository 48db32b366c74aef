// Runs rizavazo-list in the test process, as the program's main would, and
// keeps what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "apps/list/Runner.h"

namespace rzlist {

struct Result {
  int status;
  std::string out, err;
};

// `args` without the program name.
inline Result RunList(std::vector<std::string> args) {
  args.insert(args.begin(), "rizavazo-list");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  const int status = Main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

}  // namespace rzlist
