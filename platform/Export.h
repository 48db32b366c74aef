// RZ_API marks what librizavazo exports: the classes and functions of its
// public headers (cmake/PublicHeaders.cmake) that a host program or a
// provider module may use. Everything else is compiled with hidden
// visibility and stays inside the library; the linker's version script is
// read from these marks (cmake/ExportMap.cmake), so a mark in an internal
// header exports nothing. Write it as "class RZ_API Name" or
// "RZ_API <type> Name(" at namespace scope.
#pragma once

#define RZ_API __attribute__((visibility("default")))
