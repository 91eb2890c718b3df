// The site of a fault point: the function that makes the call, named from the compiler's
// __PRETTY_FUNCTION__ the same way by GCC and clang, so that a point keeps its name across builds:
// "bool ZSharedMemory::Read(std::wstring&, const Keeper&)" is "ZSharedMemory::Read". Return type,
// parameters, template arguments and anonymous namespaces are left out, and a call in a lambda or
// a local class is named after the function that holds it.
#pragma once

#include <string>
#include <string_view>

namespace FaultPoints {

std::string FaultSiteName(std::string_view prettyFunction);

}  // namespace FaultPoints
