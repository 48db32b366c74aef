// Matching of patterns with "any run" wildcards (LIKE's '%', Find's '*'):
// greedy, going back only to the last run wildcard seen, so at most text
// length times pattern length steps whatever the pattern. The callers say
// what a pattern element is and whether it matches a text element.
#pragma once

#include <cstddef>

namespace rz {

// isRun(pi): pattern element pi matches any run (also an empty one).
// matches(pi, ti): pattern element pi, not a run, matches text element ti.
template <class IsRun, class Matches>
bool WildcardMatch(size_t textSize, size_t patternSize, IsRun isRun, Matches matches) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t ti = 0, pi = 0;
  size_t runPi = kNone, runTi = 0;
  while (ti < textSize) {
    if (pi < patternSize && isRun(pi)) {
      runPi = pi++;
      runTi = ti;
    } else if (pi < patternSize && matches(pi, ti)) {
      ++ti;
      ++pi;
    } else if (runPi != kNone) {
      pi = runPi + 1;
      ti = ++runTi;
    } else {
      return false;
    }
  }
  while (pi < patternSize && isRun(pi)) ++pi;
  return pi == patternSize;
}

}  // namespace rz
