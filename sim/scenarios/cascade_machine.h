// Machines with a cascade of hub controllers, for benchmarks and tests of many hubs at once.
//
// The machine is the demo PC's kind: Windows 7, the filter driver installed, HubFlash in C:\Velmora beside
// the packaged image "VLM473xFW.bin" (firmware 130509030201, a body of 40960 bytes unless another size is
// asked for, for vendor 7408), and one USB 3.0 host controller. Its hub controllers "hub1", "hub2" ...
// (A2 chips running 121306000201, serial numbers 000000000001 ...) stand level by level:
//   level 1   each hub's USB 2.0 side on a root port 1, 2 ..., its USB 3.0 side on the root port that
//             many ports further on (the root hub has twice as many ports as level 1 has hubs, at least 4);
//   level k+1 hub j under hub (j modulo n) of level k, n being the hubs of level k: its USB 3.0 side on
//             a port of that parent's USB 3.0 side, its USB 2.0 side on the same port of the parent's USB
//             2.0 side, ports 1, 2 ... in turn.
// A hub of level k is therefore at depth k on both sides. USB allows five hubs in a row below the root
// hub, so a cascade has at most five levels.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace sim {

constexpr int kMaxCascadeLevels = 5;
// The most hubs CascadeLevels spreads over five levels: 2 + 4 + 8 + 16 + 32.
constexpr int kMaxCascadeHubs = 62;
constexpr std::size_t kCascadeFirmwareBody = 40960;
// The largest body whose A2 frame (length field, marker, checksum and CRC around it) fits the 64 KiB that a
// hub's flash read-back covers.
constexpr std::size_t kLargestFirmwareBody = 65528;

// Hubs per level for a cascade of `hubs` hub controllers (1 to kMaxCascadeHubs): level 1 holds one hub
// for up to two hubs, else two; each further level at most twice the one above. 1: {1}; 2: {1, 1};
// 4: {2, 2}; 8: {2, 4, 2}, three levels; 16: {2, 4, 8, 2}, four levels.
std::vector<int> CascadeLevels(int hubs);

// The scenario of such a machine (sim/scenarios/scenario.h) whose packaged image holds a body of `firmwareBody`
// bytes; throws std::invalid_argument for an empty level, more than five levels, or a level with more
// hubs than the ports of the level above.
nlohmann::json CascadeScenario(const std::vector<int>& levels, std::size_t firmwareBody = kCascadeFirmwareBody);

}  // namespace sim
