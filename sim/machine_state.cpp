/*
 * Writes a simulated machine to its own folder as a JSON document plus two raw image files per hub
 * controller, and builds a machine back from such a folder. SaveMachine() gathers the parts
 * through helpers whose loading counterparts must use the same keys. LoadMachine() parses the
 * document, creates a Machine and lets Restore() fill it in, clock first and hub controllers last.
 * The small readers refuse a wrong type or range through Bad(), and LoadMachine() adds the save's
 * name to the message. Threads and pending scheduler events are not written; of the scheduler only
 * the clock is kept.
 */
#include "sim/machine_state.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/hub_controller.h"
#include "sim/hub_controller_scenario.h"
#include "sim/json_number.h"
#include "sim/json_text.h"
#include "sim/scenario.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

using nlohmann::json;

// Restore() compares this text first, so some other JSON file under the same name is refused
// before anything in the machine is changed.
constexpr const char* kFormat = "simpc saved machine";
constexpr int kFormatVersion = 1;
// Non-zero register bytes closer together than this share one run of hex text.
constexpr std::size_t kRegisterGap = 8;
// A simulated century: the latest moment a save may hold, so that a run's time limit and every wake-up
// computed from a loaded clock stay far from overflowing it.
constexpr Nanos kLatestSavedTime = 100ull * 365 * 24 * 3600 * 1000 * kMillisecond;

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// --- values, read strictly: a damaged save must never load as some other machine ---

std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
    }
    return out;
}

os::Bytes FromHex(const json& j, const std::string& what) {
    if (!j.is_string()) Bad(what + ": expected hexadecimal text, found " + JsonExcerpt(j));
    const std::string& text = j.get_ref<const std::string&>();
    // The whole text is checked before decoding, because std::stoul would skip leading blanks,
    // take a sign and stop quietly at a bad digit: "1g" would read as 1. After this check "12a0"
    // can only become the bytes 0x12 and 0xA0, and empty text becomes no bytes.
    if (text.size() % 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        Bad(what + ": \"" + text.substr(0, 40) + "\" is not bytes in hexadecimal");
    }
    os::Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

template <class T>
T Number(const json& j, const std::string& what, T max = std::numeric_limits<T>::max()) {
    return WholeNumber<T>(j, what, T{0}, max);
}

Nanos Time(const json& j, const std::string& what) { return Number<Nanos>(j, what, kLatestSavedTime); }

// Null means that no such moment is set. A missing key is something else: callers fetch the value
// with at(), which throws.
std::optional<Nanos> OptionalTime(const json& j, const std::string& what) {
    if (j.is_null()) return std::nullopt;
    return Time(j, what);
}

json OptionalTime(const std::optional<Nanos>& t) { return t ? json(*t) : json(nullptr); }

bool Flag(const json& j, const std::string& what) {
    if (!j.is_boolean()) Bad(what + ": expected true or false, found " + JsonExcerpt(j));
    return j.get<bool>();
}

std::wstring Text(const json& j, const std::string& what) {
    if (!j.is_string()) Bad(what + ": expected a text, found " + JsonExcerpt(j));
    return Widen(j.get<std::string>());
}

// Gives back the object it was handed, so the JSON document must outlive the reference. Without
// the check, a loop over a JSON object would quietly run through its values as if they were a
// list.
const json& List(const json& j, const std::string& what) {
    if (!j.is_array()) Bad(what + ": expected an array, found " + JsonExcerpt(j));
    return j;
}

json TextList(const std::set<std::wstring>& texts) {
    json out = json::array();
    for (const auto& t : texts) out.push_back(Narrow(t));
    return out;
}

// --- the parts of a machine ---

json SaveOs(const OsSettings& os) {
    return {{"platform_id", os.version.platformId}, {"major", os.version.major}, {"minor", os.version.minor},
            {"wow64", os.wow64},  {"windows_dir", Narrow(os.windowsDir)},   {"temp_dir", Narrow(os.tempDir)},
            {"program_dir", Narrow(os.programDir)}};
}

void LoadOs(OsSettings& os, const json& j) {
    os.version.platformId = Number<std::uint32_t>(j.at("platform_id"), "os platform_id");
    os.version.major = Number<std::uint32_t>(j.at("major"), "os major");
    os.version.minor = Number<std::uint32_t>(j.at("minor"), "os minor");
    os.wow64 = Flag(j.at("wow64"), "os wow64");
    os.windowsDir = Text(j.at("windows_dir"), "os windows_dir");
    os.tempDir = Text(j.at("temp_dir"), "os temp_dir");
    os.programDir = Text(j.at("program_dir"), "os program_dir");
}

json SaveRegistry(const RegistryStore& registry) {
    json keys = json::array();
    for (const auto& [upper, key] : registry.keys()) {
        json values = json::array();
        for (const auto& [upperName, v] : key.values) {
            // The data goes out as hex because registry data can be any bytes, while JSON text has
            // to be valid UTF-8. The map's own key is not saved; the name inside the entry is what
            // set() gets on loading.
            values.push_back({{"name", Narrow(v.name)}, {"type", v.type}, {"data", ToHex(v.data.data(), v.data.size())}});
        }
        keys.push_back({{"path", Narrow(key.path)}, {"values", values}});
    }
    return {{"keys", keys}, {"unwritable", TextList(registry.unwritableKeys())}};
}

// Creates a key even when it has no values, so empty keys survive. The unwritable marks come last,
// once the keys and values are in place, so that they cannot get in the way of the restoring
// itself.
void LoadRegistry(RegistryStore& registry, const json& j) {
    for (const auto& k : List(j.at("keys"), "registry keys")) {
        const std::wstring path = Text(k.at("path"), "registry key path");
        const std::string where = "registry key " + Narrow(path);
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
        versions.push_back({{"path", Narrow(path)}, {"version", {v.parts[0], v.parts[1], v.parts[2], v.parts[3]}}});
    }
    return {{"read_only", TextList(files.readOnlyPaths())},
            {"hidden", TextList(files.hiddenPaths())},
            {"locked", TextList(files.lockedPaths())},
            {"versions", versions}};
}

void LoadFileAttributes(FileStore& files, const json& j) {
    for (const auto& p : List(j.at("read_only"), "read_only files")) files.setReadOnly(Text(p, "read_only file"), true);
    for (const auto& p : List(j.at("hidden"), "hidden files")) files.setHidden(Text(p, "hidden file"), true);
    for (const auto& p : List(j.at("locked"), "locked files")) files.setLocked(Text(p, "locked file"), true);
    for (const auto& r : List(j.at("versions"), "file versions")) {
        const std::wstring path = Text(r.at("path"), "file version path");
        const json& parts = List(r.at("version"), "version of " + Narrow(path));
        // Must come before the indexing below: reading past the end of a const JSON array by index
        // is undefined, and a fifth number would go unnoticed.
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

void LoadBoxRules(std::vector<MessageBoxRule>& rules, const json& j) {
    for (const auto& r : List(j, "message_boxes")) {
        rules.push_back(MessageBoxRule{Text(r.at("contains"), "message box contains"),
                                       Number<int>(r.at("answer"), "message box answer")});
    }
}

// --- hub controllers ---

std::string ImageFileName(std::size_t position, int image) {
    // Positions count from zero but file names from one, while the image number stays zero-based:
    // position 0 with image 1 gives hub1-image1.bin. LoadHub() does not rebuild these names but
    // reads them from the save.
    return "hub" + std::to_string(position + 1) + "-image" + std::to_string(image) + ".bin";
}

void WriteBinary(const fs::path& file, const os::Bytes& data) {
    // Binary mode keeps Windows from turning each 0x0A byte into two bytes, which would change the
    // size that ReadImageFile() insists on.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) Bad("cannot write " + file.string());
}

os::Bytes ReadImageFile(const fs::path& folder, const json& name, const std::string& what) {
    const std::wstring wide = Text(name, what);
    // A name with a folder in it, such as sub/a.bin, differs from its own filename() part, a.bin.
    // The names . and .. equal theirs, so they need tests of their own.
    const fs::path file(wide);
    // Only a file beside machine.json: a save never reaches outside its folder.
    if (file.filename() != file || file == "." || file == "..") Bad(what + ": \"" + Narrow(wide) + "\" is not a plain file name");
    // Named as the save names it: the folder may be a copy that is gone once simpc ends.
    const std::string shown = what + ": " + Narrow(wide);
    std::error_code ec;
    if (!fs::is_regular_file(folder / file, ec)) Bad(shown + " is missing or not a plain file");
    const std::uintmax_t size = fs::file_size(folder / file, ec);
    // ec is tested first because size holds no usable value after an error. The exact comparison
    // also catches a file that is too long, which the fixed-size read further down would not
    // notice.
    if (ec || size != kHubImageSize) {
        Bad(shown + " holds " + (ec ? std::string("an unknown number of") : std::to_string(size)) + " bytes, not " +
            std::to_string(kHubImageSize));
    }
    std::ifstream in(folder / file, std::ios::binary);
    os::Bytes data(kHubImageSize);
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) Bad(shown + " cannot be read");
    return data;
}

// Every drive of the machine is a folder named by its letter; anything else there cannot hold its files.
void CheckDriveFolders(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only a single capital letter counts as a drive name: a plain file called C stops the
        // load, while c or machine.json is passed over.
        const bool driveName = name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z';
        if (driveName && !entry.is_directory(ec)) Bad("drive " + name + ": " + name + " is not a folder");
    }
    if (ec) Bad("the folder cannot be listed (" + ec.message() + ")");
}

// Runs of non-zero bytes by their start address ("07F0": "121306000201..."): the space is mostly zero.
json SaveRegisters(const os::Bytes& regs) {
    json out = json::object();
    std::size_t a = 0;
    while (a < regs.size()) {
        if (regs[a] == 0) {
            ++a;
            continue;
        }
        // Extends the run across short gaps: zeros counts the zero bytes in a row, and end stays
        // just after the last non-zero byte, so trailing zeros are not written. Bytes 12 00 00 00
        // 34 at 0x0010 give one run, "1200000034". Seven zeros between two values still share a
        // run, while eight end it and the next value starts its own.
        std::size_t end = a + 1, zeros = 0;
        for (std::size_t i = end; i < regs.size() && zeros < kRegisterGap; ++i) {
            zeros = regs[i] == 0 ? zeros + 1 : 0;
            if (regs[i] != 0) end = i + 1;
        }
        char address[24];
        std::snprintf(address, sizeof address, "%04zX", a);
        out[address] = ToHex(regs.data() + a, end - a);
        a = end;
    }
    return out;
}

os::Bytes LoadRegisters(const json& j, const std::string& what) {
    if (!j.is_object()) Bad(what + ": expected an object of address: hex bytes");
    // Whatever the save does not mention is zero, so an empty object gives a register space of
    // 65536 zero bytes.
    os::Bytes regs(0x10000, 0);
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        // With one to four hex digits the address cannot exceed 0xFFFF, and std::stoul below
        // cannot fail. Shorter keys pass too: 7F0 is the same address as 07F0.
        if (key.empty() || key.size() > 4 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            Bad(what + ": \"" + key + "\" is not a register address");
        }
        const std::size_t address = std::stoul(key, nullptr, 16);
        const os::Bytes bytes = FromHex(item.value(), what + " at " + key);
        // A run may end exactly at the last register: two bytes at FFFE reach 0x10000 and fit,
        // three are refused. Without this test the copy would write past the end of regs.
        if (address + bytes.size() > regs.size()) Bad(what + " at " + key + ": runs past the register space");
        std::copy(bytes.begin(), bytes.end(), regs.begin() + address);
    }
    return regs;
}

json SaveHub(HubController& hub, std::size_t position, const fs::path& folder) {
    const HubControllerState s = hub.state();
    json images = json::array();
    for (int i = 0; i < 2; ++i) {
        WriteBinary(folder / ImageFileName(position, i), s.images[i]);
        images.push_back(ImageFileName(position, i));
    }
    json erase = nullptr;
    // eraseEnd decides whether an erase is saved; without it the whole entry stays null, and
    // LoadHub() then leaves the erase fields at their defaults.
    if (s.eraseEnd) {
        erase = {{"image", s.eraseImage}, {"block", s.eraseBlock}, {"ends_at_ns", *s.eraseEnd}, {"never_ends", s.eraseForever}};
    }
    json download = nullptr;
    if (s.download) {
        download = {{"request", s.download->request},
                    {"image", s.download->image},
                    {"total", s.download->total},
                    {"position", s.download->position}};
    }
    json state = {{"images", images},
                  {"registers", SaveRegisters(s.registers)},
                  {"erase", erase},
                  {"on_bus", s.onBus},
                  {"back_on_bus_at_ns", OptionalTime(s.backOnBusAt)},
                  {"boot_pending", s.bootPending},
                  {"generation", s.generation},
                  {"running_version", VersionText(s.running)},
                  {"booted_image", s.booted ? json(*s.booted) : json(nullptr)},
                  {"download", download},
                  {"requests", s.requests},
                  {"download_chunks", s.chunks},
                  {"processor_restarts", s.resets},
                  {"fault_hits", s.faultHits}};
    return {{"config", HubControllerConfigToJson(hub.config())}, {"state", state}};
}

void LoadHub(Machine& machine, const json& j, std::size_t position, const fs::path& folder) {
    HubControllerConfig config = HubControllerConfigFromJson(j.at("config"), position);
    // Built now because config is moved into AddHubController() further down, and the messages
    // after that still need the id.
    const std::string where = "hub controller " + config.id;
    const json& s = j.at("state");
    HubControllerState state;
    const json& images = List(s.at("images"), where + " images");
    if (images.size() != 2) Bad(where + " images: expected two file names");
    for (int i = 0; i < 2; ++i) state.images[i] = ReadImageFile(folder, images[i], where + " image " + std::to_string(i));
    state.registers = LoadRegisters(s.at("registers"), where + " registers");
    if (const json& erase = s.at("erase"); !erase.is_null()) {
        state.eraseImage = Number<int>(erase.at("image"), where + " erase image", 1);
        state.eraseBlock = Number<int>(erase.at("block"), where + " erase block", 1);
        state.eraseEnd = Time(erase.at("ends_at_ns"), where + " erase ends_at_ns");
        state.eraseForever = Flag(erase.at("never_ends"), where + " erase never_ends");
    }
    state.onBus = Flag(s.at("on_bus"), where + " on_bus");
    state.backOnBusAt = OptionalTime(s.at("back_on_bus_at_ns"), where + " back_on_bus_at_ns");
    state.bootPending = Flag(s.at("boot_pending"), where + " boot_pending");
    state.generation = Number<std::uint32_t>(s.at("generation"), where + " generation");
    const auto running = ParseVersionText(Narrow(Text(s.at("running_version"), where + " running_version")));
    if (!running) Bad(where + " running_version: not 12 hexadecimal digits");
    state.running = *running;
    if (const json& booted = s.at("booted_image"); !booted.is_null()) {
        state.booted = Number<int>(booted, where + " booted_image", 1);
    }
    // The braces fill HubDownload by position, so request, image, total and position must stay in
    // the order of the struct's fields.
    if (const json& d = s.at("download"); !d.is_null()) {
        state.download = HubDownload{Number<std::uint32_t>(d.at("request"), where + " download request"),
                                     Number<int>(d.at("image"), where + " download image", 1),
                                     Number<std::uint32_t>(d.at("total"), where + " download total"),
                                     Number<std::uint32_t>(d.at("position"), where + " download position")};
    }
    state.requests = Number<std::uint64_t>(s.at("requests"), where + " requests");
    state.chunks = Number<std::uint32_t>(s.at("download_chunks"), where + " download_chunks");
    state.resets = Number<std::uint32_t>(s.at("processor_restarts"), where + " processor_restarts");
    for (const auto& n : List(s.at("fault_hits"), where + " fault_hits")) {
        state.faultHits.push_back(Number<std::uint32_t>(n, where + " fault_hits"));
    }
    // The controller is created with the saved images already in its config; restore() then gets
    // the full state, images included.
    config.images = state.images;
    const auto hub = AddHubController(machine, std::move(config));
    try {
        hub->restore(state);
    } catch (const std::invalid_argument& e) {
        Bad(where + ": " + e.what());
    }
}

// The order matters: format, version and drive folders are checked before the machine is changed,
// and the clock is set before the hub controllers bring in moments such as the end of an erase,
// which are counted on that clock.
void Restore(Machine& machine, const json& saved, const fs::path& folder) {
    // is_object() has to come first, because value() throws a type error of its own on anything
    // else and the message about the format would be lost.
    if (!saved.is_object() || saved.value("format", "") != kFormat) Bad("not a saved machine (no \"format\": \"" + std::string(kFormat) + "\")");
    if (saved.at("format_version") != kFormatVersion) {
        Bad("format_version " + JsonExcerpt(saved.at("format_version")) + " is not " + std::to_string(kFormatVersion));
    }
    CheckDriveFolders(folder);
    // resumeAt() moves the time limit by the same amount: on a new scheduler at 0 with its limit
    // of 24 hours, a save taken at 2 hours gives a limit of 26.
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
    const json& hubs = List(saved.at("hub_controllers"), "hub_controllers");
    for (std::size_t i = 0; i < hubs.size(); ++i) LoadHub(machine, hubs[i], i, folder);
}

}  // namespace

void SaveMachine(const Machine& machine) {
    const fs::path folder = machine.files().root();
    json listed = json::array();
    for (const auto& p : machine.processes()) {
        // Entries with a process object behind them are left out, as are those no longer running;
        // what remains is what addListedProcess() brings back on loading.
        if (!p->process && p->running) listed.push_back(Narrow(p->moduleName));
    }
    json hubs = json::array();
    for (std::size_t i = 0; i < machine.hubControllers().size(); ++i) {
        hubs.push_back(SaveHub(*machine.hubControllers()[i], i, folder));
    }
    const json saved = {{"format", kFormat},
                        {"format_version", kFormatVersion},
                        {"virtual_time_ns", machine.scheduler().now()},
                        {"os", SaveOs(machine.os())},
                        {"registry", SaveRegistry(machine.registry())},
                        {"file_attributes", SaveFileAttributes(machine.files())},
                        {"listed_processes", listed},
                        {"message_boxes", SaveBoxRules(machine.boxRules())},
                        {"press_default_button_after_ms", machine.pressDefaultButtonAfterMs()},
                        {"hub_controllers", hubs}};
    // Written aside and renamed, so that a failed save never leaves half a machine.json behind.
    const fs::path file = folder / kSavedMachineFile;
    const fs::path partial = folder / (std::string(kSavedMachineFile) + ".partial");
    {
        // The inner block closes the stream before the rename, since Windows can refuse to rename
        // a file that is still open.
        std::ofstream out(partial, std::ios::trunc);
        out << saved.dump(2) << "\n";
        if (!out) Bad("cannot write " + partial.string());
    }
    fs::rename(partial, file);
}

// shownAs only changes what the messages call the folder, which helps when folder is a temporary
// copy; an empty path means folder itself. The files are read from folder either way.
std::unique_ptr<Machine> LoadMachine(const fs::path& folder, const fs::path& shownAs) {
    const fs::path file = folder / kSavedMachineFile;
    const std::string name = "saved machine " + ((shownAs.empty() ? folder : shownAs) / kSavedMachineFile).string();
    const std::string where = name + ": ";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw std::runtime_error(where + "missing: the folder holds no saved machine");
    json saved;
    {
        std::ifstream in(file);
        if (!in) throw std::runtime_error(where + "cannot be read");
        saved = ParseJson(in, name);
    }
    auto machine = std::make_unique<Machine>(folder);
    try {
        Restore(*machine, saved, folder);
    } catch (const std::exception& e) {
        // Failures from Bad() and from the JSON library, such as a missing key, both derive from
        // std::exception and end up here. The half-filled machine is destroyed on the way out, so
        // a caller gets a fully restored machine or an exception.
        throw std::runtime_error(where + e.what());
    }
    return machine;
}

}  // namespace sim
