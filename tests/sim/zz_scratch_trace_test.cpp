// SCRATCH (never committed): dumps the debug traces of walks to /tmp/restr_scratch/trace_<name>.txt
#include <gtest/gtest.h>
#include <fstream>
#include "common/wide_text.h"
#include "tests/sim/bridge_scenarios.h"
#include "tests/sim/hubflash_run.h"
#include "tests/sim/hubsetup_run.h"
#include "tests/sim/sandbox.h"

namespace {
using nlohmann::json;

// Writes one line for each trace entry, the process id and then the text, so entries of several
// processes can be told apart. The folder has to exist beforehand, as ofstream creates the file
// but not its directory. An earlier dump of the same name is overwritten.
void Dump(const std::string& name, const sim::Machine& machine) {
    std::ofstream out("/tmp/restr_scratch/trace_" + name + ".txt");
    for (const auto& line : machine.trace()) out << line.processId << " " << common::ToLatin1(line.text) << "\n";
}

// Describes three cascaded hubs, each seen twice: once by its usb3 side and once by its usb2 side.
// From the root, hub3 is reached through ports 1, 2, 3 on the usb3 path and 3, 1, 4 on the usb2
// path, so the port numbers do not reveal which sides belong together.
json Cascade() {
    return json::parse(R"json({
      "hub_controllers": [
        {"id": "hub1", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000001"}},
        {"id": "hub2", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000002"}},
        {"id": "hub3", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000003"}}],
      "usb_host_controllers": [
        {"id": "xhci", "description": "USB xHCI Compliant Host Controller",
         "pci": {"vendor_id": "8086", "device_id": "1E31"},
         "root_hub": {"ports": 4},
         "ports": {
           "1": {"hub_controller": "hub1", "side": "usb3", "ports": {
                   "2": {"hub_controller": "hub2", "side": "usb3", "ports": {
                           "1": {"device": {"vendor_id": "0781", "product_id": "5581", "class": "08"}},
                           "3": {"hub_controller": "hub3", "side": "usb3"}}}}},
           "2": {"device": {"vendor_id": "046D", "product_id": "C52B", "class": "03", "strings": {"2": "Receiver"}}},
           "3": {"hub_controller": "hub1", "side": "usb2", "ports": {
                   "1": {"hub_controller": "hub2", "side": "usb2", "ports": {
                           "4": {"hub_controller": "hub3", "side": "usb2"}}}}},
           "4": {"hub": {"vendor_id": "05E3", "product_id": "0610", "bcd_usb": "0210", "ports": 4,
                         "strings": {"2": "Hub \u03a9"}}}}},
        {"id": "ehci", "description": "Another",
         "pci": {"vendor_id": "8540", "device_id": "1E31"},
         "root_hub": {"ports": 2},
         "ports": {"2": {"device": {"vendor_id": "046D", "product_id": "C52C", "class": "03"}}}}]
    })json");
}

// Checks nothing by itself; what it yields is the trace file.
TEST(ScratchTrace, HubFlashWalk) {
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
    tests::LoadHubMachine(machine, Cascade());
    tests::RunHubFlash(machine, [&](hubflash::CMyHubFlashApp& app) {
        app.pUtility.GetDeviceList();
        // Asks for a hub that is not in the scenario, so the trace also shows the path taken when
        // a hub cannot be opened.
        app.pUtility.GetPortStatus(L"USB#NOSUCHHUB#1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", 0xFF);
    });
    // Dumped after RunHubFlash has returned, so the trace holds the whole run.
    Dump("hubflash_walk", machine);
}

TEST(ScratchTrace, BridgeDiscovery) {
    tests::Sandbox sandbox;
    json nodes = {{"3", {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"class", "03"}}}}}};
    // Runs discovery on the same two bridges in both arrangements. Each machine gets its own
    // folder and its own trace name, so neither overwrites the other.
    for (bool behind : {false, true}) {
        tests::BridgeMachine m(sandbox.path(behind ? "b" : "a"),
                               tests::BridgeScenario({tests::BridgeJson("bridge1", "BRG0000000001"),
                                                      tests::BridgeJson("bridge2", "BRG0000000002")},
                                                     behind, nodes));
        // The text that discover() hands back is not used; Dump reads the machine's own trace.
        std::wstring trace;
        m.discover(&trace);
        Dump(behind ? "bridge_behind" : "bridge_root", m.machine);
    }
}
}  // namespace
namespace {
// One side of a hub controller at a port. The same id is used at two ports, once for each side,
// and that id is what joins them into one hub.
json Side(const char* hub, const char* side) { return {{"hub_controller", hub}, {"side", side}, {"serial_instance", true}}; }
// Both sides share the strings, including the serial number, but have their own product id and USB
// version.
json HubController(const char* id, const char* serial) {
    return {{"id", id},
            {"strings", {{"1", "Velmora"}, {"2", "USB3.0 Hub"}, {"3", serial}}},
            {"usb3", {{"product_id", "3473"}, {"bcd_usb", "0300"}}},
            {"usb2", {{"product_id", "2473"}, {"bcd_usb", "0210"}}}};
}
TEST(ScratchTrace, HubSetupWalk) {
    // A foreign hub with the usb2 side of hub2 on its port 2. The usb3 side of hub2 sits on root
    // port 6, so its two sides lie at different depths, while both sides of hub1 are on the root
    // hub.
    json otherHub = {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0610"}, {"bcd_usb", "0210"}, {"ports", 4},
                              {"strings", {{"3", "GL0001"}}}}},
                     {"serial_instance", true},
                     {"ports", {{"2", Side("hub2", "usb2")}}}};
    json mouse = {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"class", "03"}}}};
    // nlohmann::json reads a brace list as an object only if each element is a pair that starts
    // with a string. The additional braces around the single host controller therefore make it an
    // array of one.
    json scenario = {{"os", {{"version", "6.1"}, {"program_dir", "C:\\Velmora"}}},
            {"hub_controllers", {HubController("hub1", "000000000001"), HubController("hub2", "000000000002")}},
            {"usb_host_controllers",
             {{{"description", "USB xHCI Compliant Host Controller"},
               {"root_hub", {{"usb", "3.0"}, {"ports", 8}}},
               {"ports",
                {{"1", Side("hub1", "usb2")}, {"2", mouse}, {"3", otherHub}, {"5", Side("hub1", "usb3")},
                 {"6", Side("hub2", "usb3")}}}}}},
            {"registry", json::array()}};
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
    // The scenario is handed over with the command line, not when the machine is created.
    pc.run(L"/s /DBG 3", scenario);
    Dump("hubsetup_walk", pc.machine);
}
}  // namespace
