// Saved machines: any machine.json beside a hub model's two image files gives a machine or a clear error
// (std::runtime_error, nothing else), and a machine that loads saves to a machine.json that loads and
// saves again to the same text.
#include <fstream>
#include <sstream>
#include <string>

#include "sim/hub_controller.h"
#include "sim/hub_firmware.h"
#include "sim/machine.h"
#include "sim/machine_state.h"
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
    for (const char* name : {"model1-image0.bin", "model1-image1.bin"}) Write(folder / name, image.data(), image.size());

    auto machine = Load(folder);
    if (!machine) return 0;
    sim::SaveMachine(*machine);
    machine.reset();
    const std::string first = Read(folder / sim::kSavedMachineFile);
    machine = Load(folder);
    FUZZ_CHECK(machine != nullptr);
    sim::SaveMachine(*machine);
    FUZZ_CHECK(Read(folder / sim::kSavedMachineFile) == first);
    return 0;
}
