/*
 * Turns a machine at rest into one JSON document with binary files beside it, and rebuilds a
 * machine from them. The Save and Load functions for a part share the same JSON keys, so the two
 * must change together. Saving gathers the parts, writes the models' blobs on the way and puts
 * machine.json in place last. Loading checks the folder and the file size, parses the document,
 * constructs a Machine on that folder and fills it through Restore. A refused value leaves as an
 * exception from Bad, and LoadMachine puts the name of the saved file in front of its message.
 */
#include "sim/machine/machine_state.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "os/pnp.h"
#include "os/processes.h"
#include "os/registry.h"
#include "sim/machine/device_model.h"
#include "sim/machine/json_text.h"
#include "sim/machine/model_kinds.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

using nlohmann::json;

using namespace saved;

// Restore compares this text exactly, so some other JSON file that happens to be called
// machine.json is refused before its contents are looked at.
constexpr const char* kFormat = "simpc saved machine";
// Restore demands this very number, so raising it shuts out all saves made before. A key that
// older saves lack can be made optional instead, as LoadOs does for shutdown_privilege.
constexpr int kFormatVersion = 2;

// --- the parts of a machine ---

json SaveOs(const OsSettings& os) {
    return {{"platform_id", os.version.platformId}, {"major", os.version.major}, {"minor", os.version.minor},
            {"wow64", os.wow64},  {"windows_dir", Narrow(os.windowsDir)},   {"temp_dir", Narrow(os.tempDir)},
            {"program_dir", Narrow(os.programDir)}, {"cfgmgr32", os.configManagerLibrary},
            {"shutdown_privilege", os.shutdownPrivilege}};
}

// A missing key makes at() throw, with the settings read so far already changed. That does no harm
// because LoadMachine gives up the whole machine on an exception.
void LoadOs(OsSettings& os, const json& j) {
    os.version.platformId = Number<std::uint32_t>(j.at("platform_id"), "os platform_id");
    os.version.major = Number<std::uint32_t>(j.at("major"), "os major");
    os.version.minor = Number<std::uint32_t>(j.at("minor"), "os minor");
    os.wow64 = Flag(j.at("wow64"), "os wow64");
    os.windowsDir = Text(j.at("windows_dir"), "os windows_dir");
    os.tempDir = Text(j.at("temp_dir"), "os temp_dir");
    os.programDir = Text(j.at("program_dir"), "os program_dir");
    os.configManagerLibrary = Flag(j.at("cfgmgr32"), "os cfgmgr32");
    // Machines saved before the setting existed let programs restart the PC.
    if (j.contains("shutdown_privilege")) os.shutdownPrivilege = Flag(j.at("shutdown_privilege"), "os shutdown_privilege");
}

json SaveRegistry(const RegistryStore& registry) {
    json keys = json::array();
    for (const auto& [upper, key] : registry.keys()) {
        json values = json::array();
        for (const auto& [upperName, v] : key.values) {
            // The data is written as hexadecimal whatever the type, so strings, numbers and binary
            // values come back byte for byte: the bytes 01 00 0A become "01000a".
            values.push_back({{"name", Narrow(v.name)}, {"type", v.type}, {"data", ToHex(v.data.data(), v.data.size())}});
        }
        keys.push_back({{"path", Narrow(key.path)}, {"values", values}});
    }
    return {{"keys", keys}, {"unwritable", TextList(registry.unwritableKeys())}};
}

// Puts the keys and their values in first and the unwritable marks last, so that no mark from the
// save is in force while the contents are still being filled in.
void LoadRegistry(RegistryStore& registry, const json& j) {
    for (const auto& k : List(j.at("keys"), "registry keys")) {
        const std::wstring path = Text(k.at("path"), "registry key path");
        const std::string where = "registry key " + Narrow(path);
        // Creating the key here, before its values, also brings back a key that has no values. Any
        // result but 0 counts as failure.
        if (registry.createKey(path) != 0) Bad(where + ": cannot be created");
        for (const auto& v : List(k.at("values"), where + " values")) {
            const std::wstring name = Text(v.at("name"), where + " value name");
            const std::string what = where + " value " + Narrow(name);
            registry.set(path, name, Number<std::uint32_t>(v.at("type"), what + " type"), FromHex(v.at("data"), what));
        }
    }
    for (const auto& k : List(j.at("unwritable"), "registry unwritable")) {
        registry.setUnwritable(Text(k, "registry unwritable key"), true);
    }
}

json SaveFileAttributes(const FileStore& files) {
    json versions = json::array();
    for (const auto& [path, v] : files.versions()) {
        // Inside the braces, pairs that start with a text become a JSON object, while the four
        // plain numbers become an array, which is what LoadFileAttributes expects.
        versions.push_back({{"path", Narrow(path)}, {"version", {v.parts[0], v.parts[1], v.parts[2], v.parts[3]}}});
    }
    return {{"read_only", TextList(files.readOnlyPaths())},
            {"hidden", TextList(files.hiddenPaths())},
            {"locked", TextList(files.lockedPaths())},
            {"versions", versions}};
}

// A path that stands in a list has the attribute and one that does not is left as the store has
// it, so nothing is ever switched off here.
void LoadFileAttributes(FileStore& files, const json& j) {
    for (const auto& p : List(j.at("read_only"), "read_only files")) files.setReadOnly(Text(p, "read_only file"), true);
    for (const auto& p : List(j.at("hidden"), "hidden files")) files.setHidden(Text(p, "hidden file"), true);
    for (const auto& p : List(j.at("locked"), "locked files")) files.setLocked(Text(p, "locked file"), true);
    for (const auto& r : List(j.at("versions"), "file versions")) {
        const std::wstring path = Text(r.at("path"), "file version path");
        const json& parts = List(r.at("version"), "version of " + Narrow(path));
        // The loop below indexes four elements without a bounds check of its own, so a shorter
        // array must be refused first.
        if (parts.size() != 4) Bad("version of " + Narrow(path) + ": expected four numbers");
        FileVersion v;
        for (int i = 0; i < 4; ++i) v.parts[i] = Number<std::uint16_t>(parts[i], "version of " + Narrow(path));
        files.setVersion(path, v);
    }
}

json SaveBoxRules(const std::vector<MessageBoxRule>& rules) {
    json out = json::array();
    for (const auto& r : rules) out.push_back({{"contains", Narrow(r.contains)}, {"answer", r.answer}});
    return out;
}

// Appends the rules in their saved order and clears nothing: rules already in the vector would
// stay in front of them.
void LoadBoxRules(std::vector<MessageBoxRule>& rules, const json& j) {
    for (const auto& r : List(j, "message_boxes")) {
        rules.push_back(MessageBoxRule{Text(r.at("contains"), "message box contains"),
                                       Number<int>(r.at("answer"), "message box answer")});
    }
}

// --- hardware models: configuration and state in machine.json, blobs in files beside it ---

// Far more than any part of a model holds (a bridge's firmware EEPROM, 256 KiB, is the largest), and
// far more than any machine.json.
constexpr std::uintmax_t kLargestSavedPart = 1u << 20;
// 64 shifted left by 20 bits is 67,108,864 bytes. The limit matters because the whole document is
// held in memory once parsed.
constexpr std::uintmax_t kLargestSavedMachineFile = 64u << 20;

// Positions count from 0 and file names from 1: position 0 with the blob "flash" gives
// "model1-flash.bin". The number keeps apart two models whose blobs have the same name. Loading
// does not rebuild this name but takes it from the model's "blobs" object.
std::string BlobFileName(std::size_t position, const std::string& blob) {
    return "model" + std::to_string(position + 1) + "-" + blob + ".bin";
}

// Replaces a file left by an earlier save. One check after the write covers the opening too, since
// a stream that failed to open stays failed and ignores the write.
void WriteBinary(const fs::path& file, const os::Bytes& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) Bad("cannot write " + file.string());
}

// The size of a file that is to be read whole, refused beyond `largest` before a byte of it is read.
void CheckSize(const fs::path& file, std::uintmax_t largest, const std::string& what) {
    // The error_code form does not throw, so a failure can be reported through Bad with `what` in
    // front.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) Bad(what + ": its size cannot be read (" + ec.message() + ")");
    // A file of exactly the largest size still passes.
    if (size > largest) {
        Bad(what + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(largest) + " it may hold");
    }
}

os::Bytes ReadBlobFile(const fs::path& folder, const json& name, const std::string& what) {
    const std::wstring wide = Text(name, what);
    // For "a/b.bin" the filename is "b.bin", which differs from the whole path, so a name with a
    // folder in it is refused. "." and ".." are their own filenames and need a test by name.
    const fs::path file(wide);
    // Only a file beside machine.json: a save never reaches outside its folder.
    if (file.filename() != file || file == "." || file == "..") Bad(what + ": \"" + Narrow(wide) + "\" is not a plain file name");
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link beside machine.json is refused here
    // rather than followed to a file elsewhere.
    if (!fs::is_regular_file(fs::symlink_status(folder / file, ec))) Bad(what + ": " + Narrow(wide) + " is not a file");
    CheckSize(folder / file, kLargestSavedPart, what + ": " + Narrow(wide));
    std::ifstream in(folder / file, std::ios::binary);
    if (!in) Bad(what + ": cannot read " + Narrow(wide));
    // These iterators read raw characters without skipping white space, so bytes such as 0x20 or
    // 0x0A survive. An empty file gives an empty blob.
    return os::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

json SaveModel(DeviceModel& model, std::size_t position, const fs::path& folder) {
    Blobs blobs;
    // The model puts its large parts into `blobs` during this call, so it must come before the
    // loop that writes them out.
    json state = model.stateJson(blobs);
    json files = json::object();
    for (const auto& [name, data] : blobs) {
        WriteBinary(folder / BlobFileName(position, name), data);
        files[name] = BlobFileName(position, name);
    }
    return {{"kind", model.kind()}, {"config", model.configJson()}, {"state", state}, {"blobs", files}};
}

// Makes the model from its configuration, then gives it the saved state and its blobs, and adds it
// to the machine last, so that a fault on the way never adds a half-restored model.
void LoadModel(Machine& machine, const json& j, std::size_t position, const fs::path& folder) {
    const std::string where = "model " + std::to_string(position + 1);
    if (!j.is_object()) Bad(where + ": expected an object");
    const std::string kindKey = Narrow(Text(j.at("kind"), where + " kind"));
    const ModelKind* kind = FindModelKind(kindKey);
    if (!kind) Bad(where + ": unknown kind \"" + kindKey + "\"");
    // The position is handed on because a description may leave an id to be derived from it. The
    // models must therefore stand in the save in the machine's own order.
    std::shared_ptr<DeviceModel> model = kind->make(machine, j.at("config"), position);
    Blobs blobs;
    const json& files = j.at("blobs");
    // items() would also walk an array, with the indexes as names, so any other shape is refused
    // first.
    if (!files.is_object()) Bad(where + " blobs: expected an object of name: file");
    for (const auto& item : files.items()) {
        blobs[item.key()] = ReadBlobFile(folder, item.value(), where + " blob " + item.key());
    }
    model->restoreState(j.at("state"), blobs);
    machine.addModel(std::move(model));
}

// The highest Plug and Play counter a save may hold: the devices arrive again at each load and take the
// next numbers, and half the range leaves more arrivals than any machine's life brings before a counter
// could wrap and give a second device a name or device instance already taken (the root's included).
constexpr std::uint32_t kLatestSavedCounter = 0x7FFFFFFF;

// Every drive of the machine is a folder named by its letter; anything else there cannot hold its files.
void CheckDriveFolders(const fs::path& folder) {
    std::error_code ec;
    // When the folder cannot be opened, the iterator starts out at its end and `ec` holds the
    // reason, which is reported after the loop.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // "C" counts as a drive; "c", "CD" and "machine.json" do not and are passed over.
        const bool driveName = name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z';
        if (driveName && !entry.is_directory(ec)) Bad("drive " + name + ": " + name + " is not a folder");
    }
    if (ec) Bad("the folder cannot be listed (" + ec.message() + ")");
}

// Fills a freshly made machine in a fixed order: clock, settings and stores first, then the Plug
// and Play counters, then the models, which are started at the end. A fault is thrown from
// wherever it is found and leaves the machine partly filled, so the caller must discard it.
void Restore(Machine& machine, const json& saved, const fs::path& folder) {
    // value() throws on anything but an object, so the shape is tested first to give the clearer
    // message.
    if (!saved.is_object() || saved.value("format", "") != kFormat) Bad("not a saved machine (no \"format\": \"" + std::string(kFormat) + "\")");
    // Checked before the other keys, so that a save of another layout is named as such instead of
    // failing on some missing key.
    if (saved.at("format_version") != kFormatVersion) {
        Bad("format_version " + JsonExcerpt(saved.at("format_version")) + " is not " + std::to_string(kFormatVersion));
    }
    CheckDriveFolders(folder);
    // The clock is moved to the saved time before any model is made, since models may schedule
    // their pending work against it.
    machine.scheduler().resumeAt(Time(saved.at("virtual_time_ns"), "virtual_time_ns"));
    LoadOs(machine.os(), saved.at("os"));
    LoadRegistry(machine.registry(), saved.at("registry"));
    LoadFileAttributes(machine.files(), saved.at("file_attributes"));
    for (const auto& p : List(saved.at("listed_processes"), "listed_processes")) {
        machine.addListedProcess(Text(p, "listed process"));
    }
    LoadBoxRules(machine.boxRules(), saved.at("message_boxes"));
    machine.pressDefaultButtonAfterMs() =
        Number<std::uint32_t>(saved.at("press_default_button_after_ms"), "press_default_button_after_ms");
    const json& pnp = saved.at("plug_and_play");
    // Must come before startModels, or devices that arrive again would be numbered from a new
    // machine's counters and could repeat names already used. The lower bound of kRootDevInst + 1
    // keeps the root's own instance from being given out again.
    machine.pnp().restoreCounters(PnpManager::Counters{
        WholeNumber<std::uint32_t>(pnp.at("next_devinst"), "next_devinst", PnpManager::kRootDevInst + 1, kLatestSavedCounter),
        Number<std::uint32_t>(pnp.at("next_usb_pdo"), "next_usb_pdo", kLatestSavedCounter),
        Number<std::uint32_t>(pnp.at("next_pci_pdo"), "next_pci_pdo", kLatestSavedCounter)});
    const json& models = List(saved.at("models"), "models");
    for (std::size_t i = 0; i < models.size(); ++i) LoadModel(machine, models[i], i, folder);
    // Starting waits until the last model is added, so that none starts while others are still to
    // come.
    machine.startModels();
}

}  // namespace

// Collects the parts into one document and writes it to the machine's root folder. Faults in
// writing leave as exceptions, and here no name of the saved machine is put in front of them.
void SaveMachine(const Machine& machine) {
    const fs::path folder = machine.files().root();
    json listed = json::array();
    for (const auto& p : machine.processes()) {
        // An entry without a process object is merely listed, and those are kept by module name
        // while running. Entries with a process object belong to programs and are left out.
        if (!p->process && p->running) listed.push_back(Narrow(p->moduleName));
    }
    json models = json::array();
    // The index becomes the number in the blob file names and, as the place in the array, the
    // position at the next load.
    for (std::size_t i = 0; i < machine.models().size(); ++i) models.push_back(SaveModel(*machine.models()[i], i, folder));
    const PnpManager::Counters& counters = machine.pnp().counters();
    const json saved = {{"format", kFormat},
                        {"format_version", kFormatVersion},
                        {"virtual_time_ns", machine.scheduler().now()},
                        {"os", SaveOs(machine.os())},
                        {"registry", SaveRegistry(machine.registry())},
                        {"file_attributes", SaveFileAttributes(machine.files())},
                        {"listed_processes", listed},
                        {"message_boxes", SaveBoxRules(machine.boxRules())},
                        {"press_default_button_after_ms", machine.pressDefaultButtonAfterMs()},
                        {"plug_and_play",
                         {{"next_devinst", counters.nextDevInst},
                          {"next_usb_pdo", counters.nextUsbPdo},
                          {"next_pci_pdo", counters.nextPciPdo}}},
                        {"models", models}};
    // Written aside and renamed, so that a failed save never leaves half a machine.json behind.
    const fs::path file = folder / kSavedMachineFile;
    // The partial file lies in the same folder, so the rename stays within one file system and
    // needs no copying.
    const fs::path partial = folder / (std::string(kSavedMachineFile) + ".partial");
    {
        // The stream lives in a block of its own, so that it is flushed and closed before the
        // rename.
        std::ofstream out(partial, std::ios::trunc);
        out << saved.dump(2) << "\n";
        if (!out) Bad("cannot write " + partial.string());
    }
    fs::rename(partial, file);
}

// Walks `folder` but names `shownAs` in its messages. It builds the full message itself, as
// LoadMachine calls it outside the blocks that add the file's name.
void CheckSavedMachineFolder(const fs::path& folder, const fs::path& shownAs) {
    const fs::path shown = (shownAs.empty() ? folder : shownAs) / kSavedMachineFile;
    const std::string where = "saved machine " + shown.string() + ": ";
    std::error_code ec;
    // By default this iterator does not descend into linked folders, so a link is met as an entry
    // and cannot lead the walk outside or in circles.
    fs::recursive_directory_iterator entries(folder, ec);
    if (ec) throw std::runtime_error(where + "the folder cannot be listed (" + ec.message() + ")");
    // A failed increment moves the iterator to its end and so leaves the loop, which is why `ec`
    // is examined once more afterwards.
    for (fs::recursive_directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) throw std::runtime_error(where + "the folder cannot be listed (" + ec.message() + ")");
        // status() would describe the target and hide the link; symlink_status describes the entry
        // itself.
        const fs::file_status status = entries->symlink_status(ec);
        // The path is given relative to the folder, so the message does not show where a copy
        // really lies.
        const std::string name = entries->path().lexically_relative(folder).string();
        if (fs::is_symlink(status)) {
            throw std::runtime_error(where + name + " is a symbolic link; a saved machine holds none");
        }
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
            throw std::runtime_error(where + name + " is neither a file nor a folder");
        }
    }
    if (ec) throw std::runtime_error(where + "the folder cannot be listed (" + ec.message() + ")");
}

std::unique_ptr<Machine> LoadMachine(const fs::path& folder, const fs::path& shownAs) {
    std::error_code ec;
    // A path that is no folder skips the walk and ends in the "missing" message below.
    if (fs::is_directory(folder, ec)) CheckSavedMachineFolder(folder, shownAs);
    const fs::path file = folder / kSavedMachineFile;
    const std::string name = "saved machine " + ((shownAs.empty() ? folder : shownAs) / kSavedMachineFile).string();
    const std::string where = name + ": ";
    if (!fs::is_regular_file(file, ec)) throw std::runtime_error(where + "missing: the folder holds no saved machine");
    // CheckSize does not know the saved machine's name, so it is added here, giving for example
    // "...machine.json: the file: 70000000 bytes, more than the 67108864 it may hold".
    try {
        CheckSize(file, kLargestSavedMachineFile, "the file");
    } catch (const std::exception& e) {
        throw std::runtime_error(where + e.what());
    }
    json saved;
    {
        std::ifstream in(file);
        if (!in) throw std::runtime_error(where + "cannot be read");
        // This call lies outside the try blocks that add the name, so the name is passed along.
        saved = ParseJson(in, name);
    }
    // Made after the parse, so a document that is not JSON costs no machine. The unique_ptr
    // destroys a partly restored one when Restore throws.
    auto machine = std::make_unique<Machine>(folder);
    // The JSON library's own exceptions, such as the one for a missing key, derive from
    // std::exception and get the file's name here as well.
    try {
        Restore(*machine, saved, folder);
    } catch (const std::exception& e) {
        throw std::runtime_error(where + e.what());
    }
    return machine;
}

}  // namespace sim
