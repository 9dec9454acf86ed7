// simpc make-firmware: writes a hub firmware file for tests and demos. The firmware body reports the
// given version once a simulated hub controller boots it.
//
//   simpc make-firmware OUT.bin --version 121306000201 [--size 24576] [--form plain|framed|config|package]
//                       [--a2 | --no-a2] [--config-seed N | --config-file TABLE.bin]
//                       [--package-config] [--vid 7408] [--pid30 3473] [--pid20 2473] [--manufacturer TEXT]
//
// Forms: plain = the body alone (a "*.bin" firmware file); framed = the form it takes in flash;
// config = a 256-byte configuration table followed by the framed image; package = the packaged image with
// its 57-byte trailer, around a plain body or (with --package-config) a configuration file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sim/devices/hub_firmware.h"

namespace {

// One instance is filled by the command-line parser and read by MakeFirmware once parsing has
// reached the callback, so the initial values here are the defaults of the options.
struct MakeFirmwareOptions {
    std::string output;
    std::string version;
    std::size_t size = 0x6000;
    std::string form = "plain";
    // Two flags carry three states: with neither set, spec.a2 stays empty and the version decides
    // the framing.
    bool a2 = false;
    bool noA2 = false;
    std::uint32_t configSeed = 1;
    std::string configFile;
    bool packageConfig = false;
    // The ids stay text because they are hexadecimal without a prefix; HexId converts them, and
    // only for a package.
    std::string vid = "0";
    std::string pid30 = "0";
    std::string pid20 = "0";
    std::string manufacturer;
};

// Parses base 16 and accepts the text only if the parse consumed all of it: "7408" gives 0x7408
// (29704), while "74G8" stops after two of four characters and is refused. The limit of 0xFFFF
// keeps the final cast from cutting off high bits.
std::uint16_t HexId(const std::string& text, const char* name) {
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        // Zero can't equal the size of a non-empty text, so a failed conversion falls into the
        // same refusal below; empty text has its own test there.
        used = 0;
    }
    if (text.empty() || used != text.size() || v > 0xFFFF) {
        throw CLI::ValidationError(name, "\"" + text + "\" is not 1 to 4 hexadecimal digits");
    }
    return static_cast<std::uint16_t>(v);
}

// A named file takes the place of the generated table, and the seed is then not used.
os::Bytes ConfigTable(const MakeFirmwareOptions& o) {
    if (o.configFile.empty()) return sim::MakeConfigTable(o.configSeed);
    std::ifstream in(o.configFile, std::ios::binary);
    const os::Bytes table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The buffer iterators leave the stream's state flags alone, so this test catches a file that
    // did not open; one that yields too few bytes is caught by the size test.
    if (!in.eof() && !in.good()) throw CLI::RuntimeError("make-firmware: cannot read " + o.configFile, 2);
    if (table.size() != sim::kConfigTableBytes) {
        throw CLI::RuntimeError("make-firmware: " + o.configFile + " holds " + std::to_string(table.size()) +
                                    " bytes, a configuration table 256",
                                2);
    }
    return table;
}

// Options are checked and the whole image is built in memory before the output is opened, because
// opening truncates: a refused option leaves an existing file as it was.
void MakeFirmware(const MakeFirmwareOptions& o) {
    const auto version = sim::ParseVersionText(o.version);
    if (!version) throw CLI::ValidationError("--version", "\"" + o.version + "\" is not 12 hexadecimal digits");
    sim::FirmwareFileSpec spec;
    spec.version = *version;
    spec.size = o.size;
    // Dereferenced without a test, relying on the IsMember check of --form, so the names listed
    // there and those the parser knows must stay in step.
    spec.form = *sim::ParseFirmwareForm(o.form);
    if (o.a2 || o.noA2) spec.a2 = o.a2;
    // Done for every form, so an unreadable --config-file ends the command even when a plain body
    // is asked for.
    spec.configTable = ConfigTable(o);
    spec.packageConfig = o.packageConfig;
    if (spec.form == sim::FirmwareFileSpec::Form::Package) {
        spec.target.vendorId = HexId(o.vid, "--vid");
        spec.target.productId30 = HexId(o.pid30, "--pid30");
        spec.target.productId20 = HexId(o.pid20, "--pid20");
        // Counts bytes, so a character encoded in several bytes uses up more than one of the 43.
        if (o.manufacturer.size() > 43) throw CLI::ValidationError("--manufacturer", "at most 43 characters");
        spec.target.manufacturer = o.manufacturer;
    }
    os::Bytes out;
    try {
        out = sim::MakeFirmwareFile(spec);
    } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("make-firmware", e.what());
    }
    // Worked out again for the summary line only: an explicit flag wins, otherwise the version
    // decides.
    const bool a2 = spec.a2.value_or(sim::IsA2Version(*version));
    const bool config = spec.form == sim::FirmwareFileSpec::Form::Config ||
                        (spec.form == sim::FirmwareFileSpec::Form::Package && o.packageConfig);
    const std::string what = o.form + (config ? " (configuration file)" : "") + (a2 ? ", A2 framing" : "");

    std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Closing flushes the buffered bytes, so the test that follows also sees a write that fails
    // only at the end.
    file.close();
    if (!file) throw CLI::RuntimeError("make-firmware: cannot write " + o.output, 2);
    std::printf("%s: %s, %zu bytes, body %zu bytes, version %s\n", o.output.c_str(), what.c_str(), out.size(),
                o.size, sim::VersionText(*version).c_str());
}

}  // namespace

void addMakeFirmwareCommand(CLI::App& app) {
    // The options are bound by reference and filled after this function has returned, so they
    // can't be locals; the callback's copy of the pointer keeps them alive as long as the command.
    auto options = std::make_shared<MakeFirmwareOptions>();
    auto* cmd = app.add_subcommand("make-firmware", "write a hub firmware file for tests");
    cmd->add_option("output", options->output, "file to write")->required();
    cmd->add_option("--version", options->version, "firmware version, 12 hexadecimal digits")->required();
    cmd->add_option("--size", options->size, "size of the firmware body in bytes")->capture_default_str();
    cmd->add_option("--form", options->form, "plain, framed, config or package")
        ->check(CLI::IsMember({"plain", "framed", "config", "package"}))
        ->capture_default_str();
    auto* a2 = cmd->add_flag("--a2", options->a2, "frame as an A2-chip image (default: from the version)");
    cmd->add_flag("--no-a2", options->noA2, "frame as an image for other chips")->excludes(a2);
    auto* seed = cmd->add_option("--config-seed", options->configSeed, "seed of the generated configuration table");
    cmd->add_option("--config-file", options->configFile, "256-byte configuration table to use")->excludes(seed);
    cmd->add_flag("--package-config", options->packageConfig, "the package holds a configuration file");
    cmd->add_option("--vid", options->vid, "package: vendor id of the hubs to update (hex, 0 = default)");
    cmd->add_option("--pid30", options->pid30, "package: USB 3.0 product id (hex, 0 = any)");
    cmd->add_option("--pid20", options->pid20, "package: USB 2.0 product id (hex, 0 = any)");
    cmd->add_option("--manufacturer", options->manufacturer, "package: manufacturer string (empty = any)");
    // The file is written while the command line is parsed; CLI::Success then ends simpc with 0.
    cmd->callback([options] {
        MakeFirmware(*options);
        throw CLI::Success();
    });
}
