// Resources compiled into the Linux build, one table per program, ended by an entry with no type.
#pragma once

#include <cstddef>

namespace sim {

struct EmbeddedResource {
    const wchar_t* type;
    int id;
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedResource kHubFlashResources[];
extern const EmbeddedResource kHubSetupResources[];
// StorFlash's own resources; its "EXE" 132 (HubSetup) is added where the program is registered.
extern const EmbeddedResource kStorFlashResources[];

}  // namespace sim
