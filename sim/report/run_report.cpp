/*
 * Works out what a run was meant to leave in each hub controller's flash and holds the machine's
 * state against it. RunRecord::Before has to come first: it copies the request counts and each
 * hub's images, version and table, and either finds the firmware file or sets a process-start hook
 * that finds it once another program starts HubFlash. After the run, targets and report both go
 * through judge, which pairs a hub's present facts with what meaning derives and hands them to
 * JudgeDevice. The accessors firmware and firmwareProblem hide which of the two ways the file was
 * looked for.
 */
#include "sim/report/run_report.h"

#include <algorithm>
#include <stdexcept>

#include "common/wide_text.h"
#include "sim/devices/hub_controller.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"
#include "sim/scenarios/scenario_reader.h"
#include "sim/adapter/sim_process.h"
#include "sim/devices/usb_tree.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr wchar_t kHubFlash[] = L"HUBFLASH";
// A process record is matched by its module name, which carries the extension, while the program
// name given to Before is compared without one.
constexpr wchar_t kHubFlashFile[] = L"HUBFLASH.EXE";
constexpr wchar_t kHubSetup[] = L"HUBSETUP";
constexpr wchar_t kStorFlash[] = L"STORFLASH";
constexpr wchar_t kHubUpdaterOption[] = L"/E:";
constexpr wchar_t kFileOption[] = L"/U";
constexpr wchar_t kConfigMark[] = L"CONFIG_";
constexpr wchar_t kPackageName[] = L"VLM473XFW.BIN";
constexpr std::size_t kVersionDigits = 12;

// The family's default table, byte for byte: serial text "123456789ABCDEF", manufacturer "Velmora",
// product "VLM473x", vendor id 7408, ids 3B52, 0100 and 2B52, the mark AA and the checksum of bytes 4 to 254.
constexpr char kDefaultTableHex[] =
    "FFFFFFFF31323334353637383941424344454600FFFFFFFF56656C6D6F726100"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFF564C4D3437337800FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000000"
    "000000000874523B0001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF522BFFFFFFFFAABC";

// 0xFF in every byte is what erased flash reads as, so such a table was never written. An empty
// table counts as blank too.
bool Blank(const os::Bytes& table) {
    return std::all_of(table.begin(), table.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// The value of /U as the program is left with it once every other option is taken out of the command line.
std::wstring FileOptionValue(const std::wstring& upperCommandLine, std::size_t option) {
    // Skips the two characters of "/U" and stops at the next option: from "/U ./FW.BIN /S" this
    // leaves " ./FW.BIN", which becomes "FW.BIN" after the trim and the removal of "./". With no
    // further option, find gives npos and the whole rest is kept.
    std::wstring value = upperCommandLine.substr(option + 2);
    value = value.substr(0, value.find(L" /"));
    value = common::Trim(value);
    if (value.rfind(L"./", 0) == 0) value = common::ReplaceAll(value, L"./", L"");
    return value;
}

// The first file of the folder that the pattern lists and whose name ends in `extension`, letter case
// included.
std::wstring FirstListed(const Machine& machine, const std::wstring& folder, const std::wstring& extension) {
    std::uint32_t error = 0;
    for (const os::FileEntry& entry : machine.files().list(folder + L"\\*" + extension, error)) {
        // The name is checked again after the listing because the ending must match in letter
        // case, and a folder may carry such a name as well.
        const std::wstring& name = entry.name;
        if (!entry.directory && name.size() >= extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
            return folder + L"\\" + name;
        }
    }
    return {};
}

// The version a firmware file's name gives: without "_", after the last "\" and before the last ".", the
// last 12 characters.
std::string NameVersion(const std::wstring& path) {
    // "C:\FW\HUB_2019_03070205.BIN" gives "HUB201903070205" and then "201903070205". A name
    // without "\" or "." passes through whole, since npos + 1 is 0 and substr takes npos as the
    // end; a shorter name is returned as it is and need not be a version.
    std::wstring name = common::ReplaceAll(path, L"_", L"");
    name = name.substr(name.find_last_of(L'\\') + 1);
    name = name.substr(0, name.find_last_of(L'.'));
    if (name.size() > kVersionDigits) name = name.substr(name.size() - kVersionDigits);
    return Narrow(name);
}

// Characters 9 and 10 stand at index 8, so "201903070205" is an A2 version. The length test comes
// first because compare throws when its start lies past the end, as it would for the empty version
// of a file found by search.
bool A2VersionText(const std::string& version) { return version.size() >= 10 && version.compare(8, 2, "02") == 0; }

// A configuration file's parts: the table, and the framed image after it as it stands.
bool SplitTable(const os::Bytes& file, MeantFirmware& meant, bool hubsTakeTable, std::string& problem) {
    // Without this check the iterators below would run past the end of a short file.
    if (file.size() < kConfigTableBytes) {
        problem = "a configuration file shorter than its table";
        return false;
    }
    const os::Bytes table(file.begin(), file.begin() + kConfigTableBytes);
    meant.framed.assign(file.begin() + kConfigTableBytes, file.end());
    // When the hubs are not to take the table it is still cut off the image, but meant.table stays
    // unset, and meantTable then falls back to each hub's own table.
    if (hubsTakeTable) meant.table = table;
    return true;
}

bool FramePlainBody(const os::Bytes& body, bool a2, MeantFirmware& meant, std::string& problem) {
    // The size is checked before framing, so a body that is empty or over the limit ends as a
    // problem text and never reaches FrameFirmware.
    if (body.empty() || body.size() > kMaxFirmwareBody) {
        problem = "a firmware body of " + std::to_string(body.size()) + " bytes";
        return false;
    }
    meant.framed = FrameFirmware(body, a2);
    return true;
}

json Place(const Machine& machine, const DeviceModel& hub, int function) {
    // The first tree that knows this function of the hub answers, even when it shows it as not
    // present; null means that no tree holds it.
    for (const auto& tree : machine.models<UsbHostController>()) {
        if (const auto place = tree->placeOf(hub, function)) {
            return {{"host_controller", tree->id()},
                    {"depth", place->depth},
                    {"port", place->port},
                    {"parent_ports", place->parentPorts},
                    {"present", place->present}};
        }
    }
    return nullptr;
}

// Whether `image` holds `meant` at `offset`.
bool Holds(const os::Bytes& image, std::size_t offset, const os::Bytes& meant) {
    // The length test has to come first: it keeps std::equal from reading past the end of an image
    // too short for `meant` at that offset.
    return offset + meant.size() <= image.size() && std::equal(meant.begin(), meant.end(), image.begin() + offset);
}

// Whether a run of the program updates hubs: HubFlash itself, HubSetup that runs it, StorFlash that runs
// HubSetup for "/E:".
bool UpdatesHubs(const std::wstring& program, const std::wstring& commandLine) {
    const std::wstring name = common::UpperCase(program);
    return name == kHubFlash || name == kHubSetup ||
           (name == kStorFlash && common::UpperCase(commandLine).find(kHubUpdaterOption) != std::wstring::npos);
}

std::string RunningFrom(HubController& hub) {
    // A booted image is named first; "memory" is what remains when the hub runs neither an image
    // from flash nor its ROM code.
    if (const auto image = hub.bootedImage()) return "image " + std::to_string(*image);
    return hub.runsRomCode() ? "rom" : "memory";
}

// The version a hub is to run from the file: the one it states, else the one its image reports.
std::string MeantVersion(const MeantFirmware& firmware) {
    // A name such as "FW.BIN" states no version, so the version then comes from the header of the
    // framed image itself.
    if (const auto stated = ParseVersionText(firmware.version)) return VersionText(*stated);
    return VersionText(CheckFrame(firmware.framed.data(), firmware.framed.size()).version);
}

json Requests(const RequestStats& stats) {
    json byCode = json::object();
    // JSON keys must be strings, so the codes are written as fixed-width hex; filter requests nest
    // two levels, control code first and request code inside it.
    for (const auto& [code, n] : stats.byControlCode) byCode["0x" + HexText(code, 8)] = n;
    json byRequest = json::object();
    for (const auto& [key, n] : stats.byRequestCode) byRequest["0x" + HexText(key.first, 8)]["0x" + HexText(key.second, 2)] = n;
    return {{"total", stats.total}, {"by_control_code", byCode}, {"filter_requests", byRequest}};
}

}  // namespace

os::Bytes DefaultHubConfigTable() { return saved::FromHex(kDefaultTableHex, "default configuration table"); }

std::optional<MeantFirmware> FindMeantFirmware(const Machine& machine, const std::wstring& programDir,
                                               const std::wstring& commandLine, std::string& problem) {
    // The search and the value both use the upper-cased command line, so a path named by "/U" is
    // upper case from here on, in the report too.
    const std::wstring upper = common::UpperCase(commandLine);
    const std::size_t option = upper.find(kFileOption);
    const bool named = option != std::wstring::npos;
    MeantFirmware meant;
    if (named) {
        const std::wstring value = FileOptionValue(upper, option);
        // Only a drive colon makes the value stand alone: "D:\FW.BIN" is kept, while "SUB\FW.BIN"
        // is put under the program folder.
        meant.path = value.find(L':') != std::wstring::npos ? value : programDir + L"\\" + value;
    } else {
        // All "*.bin" files come before any "*.BIN" file, wherever the listing puts them; a
        // mixed-case ending such as ".Bin" is not found.
        meant.path = FirstListed(machine, programDir, L".bin");
        if (meant.path.empty()) meant.path = FirstListed(machine, programDir, L".BIN");
    }
    os::Bytes file;
    std::uint32_t error = 0;
    const std::wstring full = FileStore::FullPath(meant.path, programDir);
    if (meant.path.empty() || full.empty() || !machine.files().read(full, file, error)) {
        problem = "no firmware file" + (meant.path.empty() ? std::string() : " " + Narrow(meant.path));
        return std::nullopt;
    }

    // The marks are looked for in the whole path, folders included, and "CONFIG_" is tested first:
    // a package file inside a folder "CONFIG_A" is taken as a configuration file. Upper-casing is
    // needed for files found by search, whose names keep their letter case.
    const std::wstring upperPath = common::UpperCase(meant.path);
    bool fits = false;
    if (upperPath.find(kConfigMark) != std::wstring::npos) {
        meant.form = "config";
        if (named) meant.version = NameVersion(meant.path);
        // `named` decides whether the hubs take the table: the same file found by the folder
        // search supplies only its image.
        fits = SplitTable(file, meant, named, problem);
    } else if (upperPath.find(kPackageName) != std::wstring::npos) {
        meant.form = "package";
        if (file.size() < kPackageTrailerSize) {
            problem = "a packaged image shorter than its trailer";
            return std::nullopt;
        }
        // The trailer ends the file: 1057 bytes with a 57-byte trailer leave 1000 bytes of
        // content. The trailer begins with the version, and the byte right after it is the flag
        // read below.
        const std::size_t contentSize = file.size() - kPackageTrailerSize;
        FirmwareVersion version;
        std::copy_n(file.begin() + contentSize, version.size(), version.begin());
        // The trailer's version is used whether or not the file was named by "/U"; the file name
        // plays no part here.
        meant.version = VersionText(version);
        const os::Bytes content(file.begin(), file.begin() + contentSize);
        const bool configFile = file[contentSize + version.size()] == 1;
        fits = configFile ? SplitTable(content, meant, true, problem)
                          : FramePlainBody(content, IsA2Version(version), meant, problem);
    } else {
        meant.form = "plain";
        // A file found by search keeps an empty version, so it is framed as an image that is not
        // for the A2 chip.
        if (named) meant.version = NameVersion(meant.path);
        fits = FramePlainBody(file, A2VersionText(meant.version), meant, problem);
    }
    if (!fits) return std::nullopt;
    return meant;
}

RunRecord RunRecord::Before(Machine& machine, const std::wstring& program, const std::wstring& commandLine) {
    RunRecord record;
    record.program_ = program;
    record.commandLine_ = commandLine;
    // The machine's counters run on across runs; report subtracts this copy to get the requests of
    // this run alone.
    record.requestsBefore_ = machine.requestStats();
    const bool updatesHubs = UpdatesHubs(program, commandLine);
    if (common::UpperCase(program) == kHubFlash) {
        // Read now because the run itself may change or remove the file.
        record.firmware_ = FindMeantFirmware(machine, machine.os().programDir, commandLine, record.firmwareProblem_);
    } else {
        record.firmwareProblem_ = "not a HubFlash run";
    }
    if (updatesHubs && common::UpperCase(program) != kHubFlash) {
        // Shared between the record and the hook, because the record is moved into its final owner
        // after this returns and the hook must still write where the record reads. The hook holds
        // only a weak pointer, so it does nothing once the record is gone. Setting it replaces any
        // earlier onProcessStart handler.
        record.started_ = std::make_shared<Started>();
        // Before its first instruction HubFlash's folder holds the file as it is meant, whatever the starter
        // does with the folder afterwards.
        machine.onProcessStart = [&machine, started = std::weak_ptr<Started>(record.started_)](const ProcessRecord& p) {
            const auto noted = started.lock();
            if (!noted || noted->seen || common::UpperCase(p.moduleName) != kHubFlashFile) return;
            // Set before the search, so that a first HubFlash without a usable file still counts
            // as the one that ran, and a later one cannot take its place.
            noted->seen = true;
            const std::wstring folder = p.imagePath.substr(0, p.imagePath.find_last_of(L'\\'));
            noted->firmware = FindMeantFirmware(machine, folder, p.commandLine, noted->problem);
        };
    }
    for (const auto& hub : machine.models<HubController>()) {
        // The values follow the member order of HubBefore; the table stays empty until the loop
        // below finds one. A hub that is off the bus now is noted but is no target, so its absence
        // later is not held against the run.
        HubBefore entry{hub->id(), {}, "default", {hub->image(0), hub->image(1)}, VersionText(hub->runningVersion()),
                        hub->runsRomCode(), updatesHubs && ShownOnBus(machine, *hub)};
        // Image 0 wins when both hold a table. With image 0 erased and image 1 written, the source
        // becomes "image 1"; with both blank it stays "default" and the default table is filled in
        // after the loop.
        for (int image : {0, 1}) {
            os::Bytes table(entry.images[image].begin(), entry.images[image].begin() + kConfigTableBytes);
            if (!Blank(table)) {
                entry.table = std::move(table);
                entry.source = "image " + std::to_string(image);
                break;
            }
        }
        if (entry.table.empty()) entry.table = DefaultHubConfigTable();
        record.hubs_.push_back(std::move(entry));
    }
    return record;
}

// For a run that starts HubFlash from another program this is empty until the hook has fired, so
// it is meaningful only after the run.
const std::optional<MeantFirmware>& RunRecord::firmware() const { return started_ ? started_->firmware : firmware_; }

const std::string& RunRecord::firmwareProblem() const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string kNoneStarted = "no HubFlash was started";
    if (!started_) return firmwareProblem_;
    return started_->seen ? started_->problem : kNoneStarted;
}

const RunRecord::HubBefore* RunRecord::before(const std::string& hubId) const {
    // The pointer leads into hubs_ and holds only while the record lives; null means that no hub
    // with this id was there before the run.
    const auto noted = std::find_if(hubs_.begin(), hubs_.end(), [&](const HubBefore& h) { return h.hubId == hubId; });
    return noted == hubs_.end() ? nullptr : &*noted;
}

const os::Bytes* RunRecord::meantTable(const HubBefore* before, std::string& source) const {
    // A table from the file overrides the hub's own. `source` is set only together with a table,
    // which lets report take an empty source as "no table meant".
    if (firmware() && firmware()->table) {
        source = "firmware file";
        return &*firmware()->table;
    }
    if (!before) return nullptr;
    source = before->source;
    return &before->table;
}

DeviceMeaning RunRecord::meaning(HubController& hub, const HubBefore& before, std::string& leftAsItWas) const {
    const std::optional<MeantFirmware>& file = firmware();
    // An empty refusal means that the boot ROM would take the image; without a file there is
    // nothing to ask about.
    const std::string refusal = file ? hub.bootRefusal(file->framed) : std::string();
    // A controller of the legacy command set cannot give its flash back, so no update of it could be verified.
    const bool verifiable = hub.config().commandSet == HubCommandSet::Current;
    if (file && refusal.empty() && verifiable) {
        DeviceMeaning meant{MeantVersion(*file), false, "", ""};
        std::string source;
        const os::Bytes* table = meantTable(&before, source);
        // Both images must hold the file's firmware and the table. The first gap found is the one
        // reported, image 0 before image 1 and firmware before table.
        for (int i : {0, 1}) {
            const os::Bytes flash = hub.image(i);
            const std::string image = "image " + std::to_string(i);
            if (!Holds(flash, kHubFirmwareOffset, file->framed)) {
                meant.holds = image + " without the meant firmware";
            } else if (table && !Holds(flash, 0, *table)) {
                meant.holds = image + " without the meant configuration table";
            }
            if (!meant.holds.empty()) break;
        }
        // Right bytes in flash are not enough: a hub that still runs code loaded some other way
        // has not shown that it boots from them.
        if (meant.holds.empty() && !hub.bootedImage()) meant.holds = "runs code it was not booted with from flash";
        return meant;
    }
    // The order matters: the refusal and the legacy command set are reasons only when there is a
    // file, and a refusal is named ahead of the command set.
    leftAsItWas = !file                ? firmwareProblem()
                  : !refusal.empty() ? "its boot ROM would not boot the file's image (" + refusal + ")"
                                     : "its flash cannot be read back (it answers only the legacy command set)";
    // The hub is now measured against its own past, so one that ran ROM code before the run is
    // meant to run it still. When a starter never got as far as starting HubFlash, noUpdate stays
    // empty: the hub must be unchanged, but the run is not required to fail.
    DeviceMeaning meant{before.version, before.romCode, "", ""};
    // HubFlash ran and had no file it could write, or this hub could not take it: the run must fail.
    if (file || !started_ || started_->seen) meant.noUpdate = leftAsItWas;
    // The whole image is compared, so a single changed byte anywhere in it counts, also outside
    // the table and the firmware.
    for (int i : {0, 1}) {
        if (hub.image(i) != before.images[i]) {
            meant.holds = "image " + std::to_string(i) + " written";
            break;
        }
    }
    return meant;
}

DeviceVerdict RunRecord::judge(Machine& machine, HubController& hub, const HubBefore& before,
                               std::string& leftAsItWas) const {
    // The facts are read from the machine at this moment, in the member order of DeviceFacts, so
    // judge belongs after the run.
    const DeviceFacts facts{hub.powered(), ShownOnBus(machine, hub), hub.runsRomCode(),
                            VersionText(hub.runningVersion()), PowerCutAbove(machine, hub)};
    return JudgeDevice(hub.id(), HubController::kKind, facts, meaning(hub, before, leftAsItWas));
}

std::vector<DeviceVerdict> RunRecord::targets(Machine& machine) const {
    std::vector<DeviceVerdict> out;
    for (const auto& hub : machine.models<HubController>()) {
        const HubBefore* b = before(hub->id());
        std::string leftAsItWas;
        // A hub that was not there before the run has no record and is left out, as is one that
        // was not a target.
        if (b && b->target) out.push_back(judge(machine, *hub, *b, leftAsItWas));
    }
    return out;
}

json RunRecord::report(Machine& machine, const Machine::RunResult& result, int statusControl) const {
    json out;
    out["program"] = Narrow(program_);
    out["command_line"] = Narrow(commandLine_);
    out["hung"] = result.hung;
    // A hung run never returned a code, so null is given rather than a number that could be taken
    // for one.
    out["exit_code"] = result.hung ? json(nullptr) : json(result.exitCode);
    json status = nullptr;
    const ProcessRecord* process = machine.process(result.processId);
    // The status stays null when no control was asked for, when the process or its object is gone,
    // or when the dialog has no such control.
    if (statusControl != 0 && process && process->process) {
        const auto& controls = process->process->simUi().state().controls;
        if (const auto c = controls.find(statusControl); c != controls.end()) status = Narrow(c->second.text);
    }
    out["status_text"] = status;
    out["virtual_time_ms"] = Millis(result.virtualTime);
    out["requests"] = Requests(machine.requestStats().since(requestsBefore_));
    const std::optional<MeantFirmware>& file = firmware();
    if (file) {
        out["firmware_file"] = {{"path", Narrow(file->path)},
                                {"form", file->form},
                                {"version", file->version},
                                {"framed_bytes", file->framed.size()},
                                {"carries_table", file->table.has_value()}};
    } else {
        out["firmware_file"] = {{"problem", firmwareProblem()}};
    }

    json hubs = json::array();
    for (const auto& hub : machine.models<HubController>()) {
        const HubBefore* b = before(hub->id());
        std::string tableSource;
        const os::Bytes* table = meantTable(b, tableSource);
        // Null means that nothing was meant, false that the bytes differ. The firmware is held
        // against the file even for a hub that could not take it, so "firmware_as_meant" can be
        // false while the hub's "as_meant" below is true.
        json images = json::array();
        for (int i : {0, 1}) {
            const os::Bytes flash = hub->image(i);
            images.push_back(
                {{"firmware_as_meant", file ? json(Holds(flash, kHubFirmwareOffset, file->framed)) : json(nullptr)},
                 {"configuration_table_as_meant", table ? json(Holds(flash, 0, *table)) : json(nullptr)}});
        }
        json entry = {{"id", hub->id()},
                      {"position",
                       {{"usb3", Place(machine, *hub, HubController::kUsb3Function)},
                        {"usb2", Place(machine, *hub, HubController::kUsb2Function)}}},
                      {"on_bus", ShownOnBus(machine, *hub)},
                      {"powered", hub->powered()},
                      {"running_version", VersionText(hub->runningVersion())},
                      {"running_from", RunningFrom(*hub)},
                      {"configuration_table_meant", tableSource.empty() ? json(nullptr) : json(tableSource)},
                      {"images", images}};
        // Every hub noted before the run is judged here, targets or not, while the run's verdict
        // counts only the targets; "target" tells them apart. leftAsItWas is filled by meaning
        // only when the file does not apply to this hub, and that decides the text of "meant".
        if (b) {
            std::string leftAsItWas;
            const DeviceVerdict verdict = judge(machine, *hub, *b, leftAsItWas);
            entry["target"] = b->target;
            entry["meant"] = leftAsItWas.empty() ? "the firmware file" : "left as it was: " + leftAsItWas;
            entry["state"] = verdict.state;
            entry["as_meant"] = verdict.asMeant();
            entry["why"] = verdict.why;
        }
        hubs.push_back(std::move(entry));
    }
    out["hub_controllers"] = hubs;
    return out;
}

}  // namespace sim
