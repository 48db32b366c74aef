// The PostgreSQL provider over libpq. Registers nothing yet: the module
// builds so that the bridge and the provider grow beside each other.
#include <libpq-fe.h>

#include "providers/postgresql/dialect/PgDialect.h"
