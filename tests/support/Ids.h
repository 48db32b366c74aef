// Identifiers that tests can write down: a GUID made from a small number.
#pragma once

#include <cstdint>

#include "platform/com/Guid.h"

namespace rz_test {

// {0000000n-0000-0000-0000-000000000000}: distinct for distinct n, and the
// same in every run.
inline NMarvoCom::CGuid G(uint32_t n) {
  GUID g{};
  g.Data1 = n;
  return NMarvoCom::CGuid(g);
}

}  // namespace rz_test
