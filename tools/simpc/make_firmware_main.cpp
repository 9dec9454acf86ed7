// The firmware maker of simpc on its own, without the simulated PC, so that the simulated PC's build can
// make the firmware package its HubSetup carries before the simulated PC itself is built.
#include <CLI/CLI.hpp>

void addMakeFirmwareCommand(CLI::App& app);

int main(int argc, char** argv) {
    CLI::App app{"hub_firmware_maker: writes a test firmware file"};
    app.require_subcommand(1);
    addMakeFirmwareCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
