// A simulated machine saved to its sandbox folder and loaded again, so that a run can be inspected
// afterwards and a later run continues on the same machine.
//
// The folder holds the files under one folder per drive (they live there while the machine runs) and,
// beside those, machine.json with everything else the machine holds: OS settings, the registry, file
// attributes and version records, the processes that are only listed, message-box rules, the virtual
// time reached, the Plug and Play manager's counters (names stay unique over the machine's life) and each
// hardware model's kind, configuration and state; a model's large parts (a hub's flash images) lie in
// model<N>-<part>.bin. Processes of simulated programs are not saved: a saved machine is at rest. When it
// is loaded, what was pending (a hub on its way back) happens at its moment, and the USB tree arrives
// anew, with new names for its devices.
#pragma once

#include <filesystem>
#include <memory>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr const char* kSavedMachineFile = "machine.json";

// Throws std::runtime_error naming the first entry of the folder (at any depth) that a saved machine may
// not hold: a symbolic link (reading or writing through it would reach outside the folder), or anything
// but a file or a folder. Loading checks it; check it before copying a saved machine elsewhere.
void CheckSavedMachineFolder(const std::filesystem::path& folder, const std::filesystem::path& shownAs = {});

// Writes the machine into its sandbox root. Call it while no program runs.
void SaveMachine(const Machine& machine);

// The machine saved in `folder`, running in that folder from now on (copy the folder first to keep the
// save unchanged). Its programs still need registering. Throws std::runtime_error naming the fault when
// the folder holds no saved machine or a damaged one; the message names the folder `shownAs` when given
// (the folder the user named, when `folder` is a copy of it). Sizes are checked before anything is read:
// machine.json holds at most 64 MiB, a part beside it at most 1 MiB.
std::unique_ptr<Machine> LoadMachine(const std::filesystem::path& folder, const std::filesystem::path& shownAs = {});

}  // namespace sim
