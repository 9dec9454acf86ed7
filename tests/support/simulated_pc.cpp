/*
 * Works on the simulated machine from two sides: run puts a body into a new process, while the
 * set-up and inspection methods go straight to the machine's file and registry stores. Each run
 * notes its process id in runs_, and debugLines and started use that list afterwards to tell the
 * runs' own processes from the programs these launched. File paths pass through FullPath first, so
 * a relative name means the same file in set-up, in checks and for a process whose current folder
 * is C:\Program.
 */
#include "tests/support/simulated_pc.h"

#include <algorithm>
#include <stdexcept>

#include "sim/adapter/file_store.h"
#include "sim/scenarios/scenario.h"

namespace tests {

os::Bytes ToBytes(std::string_view text) { return os::Bytes(text.begin(), text.end()); }
std::string ToText(const os::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

SimulatedPc::SimulatedPc() {
    machine.os().programDir = L"C:\\Program";
    machine.os().tempDir = L"C:\\Temp";
    sim::RegisterPrograms(machine);  // the project's programs and the outside tools they start
    for (const wchar_t* folder : {L"C:\\Program", L"C:\\Temp", L"C:\\Windows\\system32"}) addDirectory(folder);
}

sim::Machine::RunResult SimulatedPc::run(const std::function<void(os::System&)>& body) {
    const auto result = machine.runFunction(program, [&](os::System& system) {
        // Noted before the body starts, because a body that ends its process does not come back
        // here, and its lines would then be missing from debugLines.
        runs_.push_back(Process(system).id());
        body(system);
        return 0;
    });
    if (result.hung) throw std::runtime_error("the simulated run hung: its threads waited for what never came");
    return result;
}

sim::ControlState SimulatedPc::Control(os::System& system, int id) {
    const auto& controls = Process(system).simUi().state().controls;
    const auto it = controls.find(id);
    return it == controls.end() ? sim::ControlState{} : it->second;
}

std::wstring SimulatedPc::FullPath(const std::wstring& path) { return sim::FileStore::FullPath(path, L"C:\\Program"); }

void SimulatedPc::addDirectory(const std::wstring& path) { machine.files().makeDirectories(FullPath(path)); }

void SimulatedPc::putFile(const std::wstring& path, const os::Bytes& data) {
    auto& files = machine.files();
    const std::wstring full = FullPath(path);
    files.ensureParents(full);
    // The read-only mark is lifted for the write and put back after it, and the file's present
    // hidden mark is handed to the write, so new contents leave both attributes alone.
    const bool wasReadOnly = files.readOnly(full);
    files.setReadOnly(full, false);
    std::uint32_t error = 0;
    files.write(full, data, files.hidden(full), error);
    files.setReadOnly(full, wasReadOnly);
}

std::optional<os::Bytes> SimulatedPc::contents(const std::wstring& path) const {
    os::Bytes data;
    std::uint32_t error = 0;
    if (!machine.files().read(FullPath(path), data, error)) return std::nullopt;
    return data;
}

bool SimulatedPc::exists(const std::wstring& path) const { return machine.files().exists(FullPath(path)); }

bool SimulatedPc::isDirectory(const std::wstring& path) const { return machine.files().isDirectory(FullPath(path)); }

void SimulatedPc::setReadOnly(const std::wstring& path, bool readOnly) {
    machine.files().setReadOnly(FullPath(path), readOnly);
}

void SimulatedPc::setVersion(const std::wstring& path, std::array<std::uint16_t, 4> version) {
    // A file that is already there keeps its contents; an empty one is made just so that the
    // version has a file to belong to.
    if (!exists(path)) putFile(path, os::Bytes{});
    sim::FileVersion stored;
    std::copy(version.begin(), version.end(), stored.parts);
    machine.files().setVersion(FullPath(path), stored);
}

std::optional<sim::RegistryValue> SimulatedPc::registryValue(const std::wstring& key, const std::wstring& name) const {
    sim::RegistryValue value;
    if (machine.registry().query(key, name, value) != os::kErrorSuccess) return std::nullopt;
    return value;
}

std::vector<std::wstring> SimulatedPc::debugLines() const {
    std::vector<std::wstring> lines;
    for (const sim::TraceLine& line : machine.trace()) {
        const bool ours = std::find(runs_.begin(), runs_.end(), line.processId) != runs_.end();
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test: a line with "simpc: " further in is kept.
        if (ours && line.text.rfind(L"simpc: ", 0) != 0) lines.push_back(line.text);
    }
    return lines;
}

// The lines are joined with nothing between them, so the text has line breaks just where the lines
// brought their own.
std::wstring SimulatedPc::debugText() const {
    std::wstring all;
    for (const auto& line : debugLines()) all += line;
    return all;
}

std::vector<std::wstring> SimulatedPc::started() const {
    std::vector<std::wstring> lines;
    for (const auto& record : machine.processes()) {
        const bool ours = std::find(runs_.begin(), runs_.end(), record->id) != runs_.end();
        // What remains after leaving out the runs' own processes is what was launched from them; a
        // record without a process object is passed over.
        if (!ours && record->process) lines.push_back(L"\"" + record->imagePath + L"\" " + record->commandLine);
    }
    return lines;
}

std::uint64_t SimulatedPc::elapsedMs() const {
    // The cast drops the fraction: 1.9 ms of virtual time counts as 1.
    return static_cast<std::uint64_t>(machine.scheduler().now() / sim::kMillisecond);
}

}  // namespace tests
