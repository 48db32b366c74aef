// RZ_API marks what librizavazo exports: the classes and functions a host
// program (or a provider module) may use. Everything else is compiled with
// hidden visibility and stays inside the library.
#pragma once

#define RZ_API __attribute__((visibility("default")))
