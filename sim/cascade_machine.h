// Machines with a cascade of hub controllers, for benchmarks and tests of many hubs at once.
//
// The machine is the demo PC's kind: Windows 7, the filter driver installed, HubFlash in C:\Velmora beside
// the packaged image "VLM473xFW.bin" (firmware 130509030201, 40960 bytes, for vendor 7408), and one USB 3.0
// host controller. Its hub controllers "hub1", "hub2" ... (A2 chips running 121306000201, serial numbers
// 000000000001 ...) stand level by level:
//   level 1   each hub's USB 2.0 side on a root port 1, 2 ..., its USB 3.0 side on the root port that
//             many ports further on (the root hub has twice as many ports as level 1 has hubs, at least 4);
//   level k+1 hub j under hub (j modulo n) of level k, n being the hubs of level k: its USB 3.0 side on
//             a port of that parent's USB 3.0 side, its USB 2.0 side on the same port of the parent's USB
//             2.0 side, ports 1, 2 ... in turn.
// A hub of level k is therefore at depth k on both sides.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

namespace sim {

// Hubs per level for a cascade of `hubs` hub controllers (1 to 8): level 1 holds one hub for up to two
// hubs, else two; each further level at most twice the one above. 1: {1}; 2: {1, 1}; 4: {2, 2};
// 8: {2, 4, 2}, three levels.
std::vector<int> CascadeLevels(int hubs);

// The scenario of such a machine (sim/scenario.h); throws std::invalid_argument for an empty level or
// more than 8 hubs.
nlohmann::json CascadeScenario(const std::vector<int>& levels);

}  // namespace sim
