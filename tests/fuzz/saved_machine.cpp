// Saved machines: any machine.json beside a hub model's two image files and a bridge's EEPROM files gives a
// machine or a clear error (std::runtime_error, nothing else), and a machine that loads saves to a
// machine.json that loads and saves again to the same machine, its counts no higher than half their range.
// Only the Plug and Play counters move on: the devices arrive again at each load and take new names, which
// stay unique over the machine's life, so no counter ever goes back.
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "sim/devices/bridge_firmware.h"
#include "sim/devices/hub_controller.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/machine.h"
#include "sim/machine/machine_state.h"
#include "sim/devices/usb_bridge.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_sandbox.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The counts a model's state goes on counting from.
const std::set<std::string> kCounts{"requests",       "download_chunks", "processor_restarts", "generation",
                                    "commands",       "firmware_parts",  "configuration_writes", "processor_resets",
                                    "refused",        "restarts"};

std::unique_ptr<sim::Machine> Load(const fs::path& folder) {
    try {
        return sim::LoadMachine(folder);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()).rfind("saved machine ", 0) == 0);
        return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::Sandbox sandbox("saved-machine");
    static const os::Bytes image = sim::MakeHubImage(
        sim::MakeConfigTable(1),
        sim::FrameFirmware(sim::MakeFirmwareBody(0x6000, *sim::ParseVersionText("121306000201")), true));
    const fs::path folder = sandbox.fresh() / "pc";
    fs::create_directories(folder / "C");
    Write(folder / sim::kSavedMachineFile, data, size);
    static const os::Bytes eeprom = [] {
        os::Bytes bytes = sim::MakeBridgeWorkingImage(
            sim::MakeBridgeFirmware(0x4000, *sim::ParseVersionText("130319033915")), sim::BridgeChipCode(0));
        bytes.resize(sim::kBridgeFirmwareEepromSize, 0xFF);
        return bytes;
    }();
    for (const char* name : {"model1-image0.bin", "model1-image1.bin"}) Write(folder / name, image.data(), image.size());
    // The same model number as a bridge: the description says which it is.
    Write(folder / "model1-firmware-eeprom.bin", eeprom.data(), eeprom.size());
    Write(folder / "model1-last-firmware-write.bin", nullptr, 0);

    auto machine = Load(folder);
    if (!machine) return 0;
    sim::SaveMachine(*machine);
    machine.reset();
    // What loaded was valid JSON with whole numbers for its counters.
    const nlohmann::json given = nlohmann::json::parse(data, data + size);
    nlohmann::json first = nlohmann::json::parse(Read(folder / sim::kSavedMachineFile));
    machine = Load(folder);
    FUZZ_CHECK(machine != nullptr);
    sim::SaveMachine(*machine);
    nlohmann::json second = nlohmann::json::parse(Read(folder / sim::kSavedMachineFile));
    for (const char* counter : {"next_devinst", "next_usb_pdo", "next_pci_pdo"}) {
        const auto before = given["plug_and_play"][counter].get<double>();
        FUZZ_CHECK(first["plug_and_play"][counter].get<double>() >= before);
        FUZZ_CHECK(second["plug_and_play"][counter].get<double>() >= first["plug_and_play"][counter].get<double>());
    }
    // Whatever loaded leaves its counts room to count on.
    for (const nlohmann::json& model : first["models"]) {
        for (const auto& [name, value] : model["state"].items()) {
            const bool wide = name == "requests" || name == "commands";
            const double half = wide ? 9223372036854775807.0 : 2147483647.0;
            if (kCounts.count(name) && value.is_number()) FUZZ_CHECK(value.get<double>() <= half);
            if (name == "fault_hits") {
                for (const nlohmann::json& hits : value) FUZZ_CHECK(hits.get<double>() <= half);
            }
        }
    }
    first.erase("plug_and_play");
    second.erase("plug_and_play");
    FUZZ_CHECK(second == first);
    return 0;
}
