// The seam's connection strings: the one reader and writer of
// platform/text/ConnectionString.h, under the seam's names.
#pragma once

#include "platform/text/ConnectionString.h"

namespace ado {

using rz::ConnectionString;
using rz::QuoteConnectionValue;

}  // namespace ado
