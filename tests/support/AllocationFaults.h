// Refused allocations: while a fault is armed, its Nth request for memory is refused, or
// every request from the Nth on, as a process that has run out would see them. Requests
// are counted across both ways the library takes memory: the states of the program's VMs
// (the fixture installs their allocation function, Luau's plain one while no fault is
// armed) and the C++ runtime (it replaces the global operator new, so only the test
// programs that refuse allocations link it).
#pragma once

#include <lua.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvale::Test {

enum class Refusal
{
    Once,       // the Nth request only
    FromThenOn, // the Nth and every later one while armed
};

// What a refused request was made by.
enum class RefusedBy
{
    Nothing,
    State,   // a Luau state's allocation function
    Runtime, // the C++ runtime's operator new
};

// Arms the fault for its lifetime: requests are counted from 0 from its start.
class AllocationFault
{
public:
    AllocationFault(uint64_t n, Refusal refusal);
    ~AllocationFault();
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;

    // The first request refused since arming, if any.
    RefusedBy Refused() const;
};

// One line of a VM's log while it is made, the state it came with included.
struct FaultLogLine
{
    lua_State* L;
    int32_t level;
    std::string message;
    std::string trace;
    bool hasTrace;
};

// A log callback for VMs made or set up under a fault; recording is the host's own work,
// so its allocations are never counted or refused.
void RecordFaultLog(lua_State* L, int32_t level, const char* message, const char* trace);
std::vector<FaultLogLine>& FaultLog();

} // namespace Quorvale::Test
