# SQLite, with the column metadata API (sqlite3_column_table_name and
# friends): updatable recordsets find a result column's base table and key
# through it, so a SQLite built without SQLITE_ENABLE_COLUMN_METADATA cannot
# serve them.
find_package(SQLite3 REQUIRED)
include(CheckCSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_LIBRARIES SQLite::SQLite3)
check_c_source_compiles([[
#include <sqlite3.h>
int main(void) {
  const char* (*table)(sqlite3_stmt*, int) = sqlite3_column_table_name;
  const char* (*origin)(sqlite3_stmt*, int) = sqlite3_column_origin_name;
  return table == 0 || origin == 0;
}]] RZ_SQLITE_HAS_COLUMN_METADATA)
cmake_pop_check_state()
if(NOT RZ_SQLITE_HAS_COLUMN_METADATA)
  message(FATAL_ERROR "SQLite was built without SQLITE_ENABLE_COLUMN_METADATA; "
                      "RIZavazo needs sqlite3_column_table_name for updatable recordsets")
endif()
