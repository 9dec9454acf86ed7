/*
 * Gives a simulated program its view of the operating system: last errors, processes, resources
 * and device handles, answered from the Machine it runs on. Failures are mostly reported as
 * Windows does, by a result plus setLastError, which is kept per scheduler thread, so an error
 * belongs to the thread that made the call. Program starts go through findProgram to startProgram
 * and end in the machine's startProcess; the starter gets back an object that looks the process up
 * by id. Device requests need a handle from open, which keeps the device and its open mode for
 * ioControl to check.
 */
#include "sim/adapter/sim_process.h"

#include <algorithm>
#include <optional>

#include "sim/adapter/system_code_page.h"

namespace sim {

SimProcess::SimProcess(Machine& machine, std::uint32_t id, const ProgramInfo& program, std::wstring imagePath,
                       std::wstring currentDir)
    : machine_(machine), id_(id), program_(program), imagePath_(std::move(imagePath)),
      currentDir_(std::move(currentDir)) {}

void SimProcess::debugOutput(const std::wstring& line) { machine_.addTrace(id_, line); }

std::uint32_t SimProcess::lastError() {
    auto it = lastErrors_.find(currentThreadId());
    return it == lastErrors_.end() ? 0 : it->second;
}

void SimProcess::setLastError(std::uint32_t error) { lastErrors_[currentThreadId()] = error; }

os::VersionInfo SimProcess::version() { return machine_.os().version; }
bool SimProcess::isWow64() { return machine_.os().wow64; }

os::Wow64RedirectionFunctions SimProcess::wow64RedirectionFunctions() {
    // Kernel32 of every Windows the simulated PC models has both switches.
    return {true, true, true};
}

bool SimProcess::disableWow64Redirection() {
    if (!machine_.os().wow64) {
        setLastError(os::kErrorInvalidFunction);  // as on 32-bit Windows
        return false;
    }
    // Recorded per thread, as WOW64 does, so other threads of the program go on being redirected.
    redirectionDisabledThreads_.insert(currentThreadId());
    return true;
}

bool SimProcess::revertWow64Redirection() {
    if (!machine_.os().wow64) {
        setLastError(os::kErrorInvalidFunction);
        return false;
    }
    redirectionDisabledThreads_.erase(currentThreadId());
    return true;
}

bool SimProcess::redirectionDisabled() { return redirectionDisabledThreads_.count(currentThreadId()) != 0; }

// Outside a scheduler thread the id is 0, and last error and redirection state are then kept under
// that id.
std::uint32_t SimProcess::currentThreadId() {
    auto* t = machine_.scheduler().current();
    return t ? t->id() : 0;
}

bool SimProcess::fileVersion(const std::wstring& path, std::uint16_t out[4]) { return files_.fileVersion(path, out); }

bool SimProcess::toSystemCodePage(const std::wstring& text, std::string& out) {
    out = ToCodePage1252(text);
    setLastError(0);
    return true;
}

bool SimProcess::fromSystemCodePage(const std::string& text, std::wstring& out) {
    out = FromCodePage1252(text);
    setLastError(0);
    return true;
}

bool SimProcess::enableShutdownPrivilege() {
    const bool granted = machine_.os().shutdownPrivilege;
    setLastError(granted ? 0 : os::kErrorNotAllAssigned);
    return granted;
}

bool SimProcess::restartSystem() {
    // The machine is told of the request before the privilege is tested here, so a refused attempt
    // reaches it too.
    machine_.requestRestart(id_, machine_.os().shutdownPrivilege);
    if (!machine_.os().shutdownPrivilege) {
        setLastError(os::kErrorPrivilegeNotHeld);
        return false;
    }
    machine_.addTrace(id_, L"simpc: the program asked for a restart of the PC");
    return true;
}

void SimProcess::exitProcess(int code) {
    machine_.endProcess(id_, code);
    throw ProcessExit{code};  // not reached: endProcess unwinds the caller
}

// --- processes ---

std::uint32_t SimProcesses::currentProcessId() { return p_.id(); }

bool SimProcesses::list(std::vector<os::ProcessEntry>& out) {
    // Emptied before the forced failure is looked at, so a failed call leaves no entries of an
    // earlier one.
    out.clear();
    if (listFailure) {
        p_.setLastError(*listFailure);
        return false;
    }
    for (const auto& record : p_.machine().processes()) {
        if (record->running) out.push_back({record->id, record->moduleName});
    }
    p_.setLastError(0);
    return true;
}

// Tells a process that could not be opened (unknown or already ended) from one that refused to
// end; the refusal value doubles as the last error.
os::Processes::Termination SimProcesses::terminate(std::uint32_t id, std::uint32_t exitCode) {
    auto* record = p_.machine().process(id);
    if (!record || !record->running) {
        p_.setLastError(os::kErrorInvalidParameter);
        return Termination::NotOpened;
    }
    if (record->terminationRefusal != 0) {
        p_.setLastError(record->terminationRefusal);
        return Termination::NotEnded;
    }
    // Error and killed flag are set before endProcess, since a program that ends itself does not
    // come back from that call.
    p_.setLastError(0);
    record->killed = true;
    return p_.machine().endProcess(id, static_cast<int>(exitCode)) ? Termination::Ended : Termination::NotEnded;
}

namespace {

// A started process as its starter sees it: the machine's record, looked up by id.
class SimChildProcess : public os::ChildProcess {
public:
    SimChildProcess(Machine& machine, std::uint32_t id) : machine_(machine), id_(id) {}
    std::uint32_t id() override { return id_; }
    // Waits on the scheduler until the process no longer runs; an empty timeout means no limit. A
    // process the machine has no record of counts as ended.
    bool wait(std::uint32_t timeoutMs) override {
        std::optional<Nanos> timeout;
        if (timeoutMs != os::kInfinite) timeout = Nanos(timeoutMs) * kMillisecond;
        return machine_.scheduler().waitUntil([this] { return !running(); }, timeout);
    }
    std::uint32_t exitCode() override {
        const ProcessRecord* record = machine_.process(id_);
        return record ? static_cast<std::uint32_t>(record->exitCode) : 259;
    }

private:
    bool running() const {
        const ProcessRecord* record = machine_.process(id_);
        return record && record->running;
    }
    Machine& machine_;
    std::uint32_t id_;
};

// The command line's first word and the rest after the blanks that follow it.
std::pair<std::wstring, std::wstring> SplitProgramName(const std::wstring& commandLine) {
    // For "a b" /s the closing quote is at 4, so the name is the three characters a b and the rest
    // starts at 6 with /s. Without a closing quote, everything after the first quote is the name
    // and the arguments are empty.
    std::size_t i = 0;
    std::wstring name;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        name = commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        i = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t') ++i;
        name = commandLine.substr(0, i);
    }
    while (i < commandLine.size() && (commandLine[i] == L' ' || commandLine[i] == L'\t')) ++i;
    return {name, commandLine.substr(i)};
}

}  // namespace

// Turns a name into the full path of an existing file, or an empty string. A name with a backslash
// or colon is resolved as it stands and not searched for.
std::wstring SimProcesses::findProgram(const std::wstring& name) {
    if (name.empty()) return {};
    std::wstring file = name;
    const std::size_t slash = file.find_last_of(L'\\');
    // The dot is looked for only from the last backslash on, so C:\v1.2\tool still becomes
    // C:\v1.2\tool.exe.
    if (file.find(L'.', slash == std::wstring::npos ? 0 : slash) == std::wstring::npos) file += L".exe";
    auto& store = p_.machine().files();
    auto& files = static_cast<SimFiles&>(p_.files());
    if (slash != std::wstring::npos || file.find(L':') != std::wstring::npos) {
        const std::wstring full = files.resolve(file);
        return store.exists(full) && !store.isDirectory(full) ? full : std::wstring();
    }
    const std::wstring& image = p_.imagePath();
    // Order matters: the program's own folder wins over the current one, then come the system
    // directory and the Windows folder.
    const std::wstring folders[] = {image.substr(0, image.find_last_of(L'\\')), p_.currentDir(),
                                    files.systemDirectory(), p_.machine().os().windowsDir};
    for (const std::wstring& folder : folders) {
        const std::wstring full = files.resolve(folder + L"\\" + file);
        if (!full.empty() && store.exists(full) && !store.isDirectory(full)) return full;
    }
    return {};
}

std::unique_ptr<os::ChildProcess> SimProcesses::start(const std::wstring& commandLine,
                                                     const std::wstring& currentDirectory) {
    const auto [name, arguments] = SplitProgramName(commandLine);
    return startProgram(findProgram(name), arguments, currentDirectory);
}

std::unique_ptr<os::ChildProcess> SimProcesses::shellExecute(const std::wstring& file, const std::wstring& parameters,
                                                             bool /*hidden*/) {
    // The shell takes a bare name from the current folder first, then searches as a process start does.
    std::wstring path;
    if (!file.empty() && file.find(L'\\') == std::wstring::npos && file.find(L':') == std::wstring::npos) {
        auto& files = static_cast<SimFiles&>(p_.files());
        const std::wstring local = files.resolve(p_.currentDir() + L"\\" + file);
        if (p_.machine().files().exists(local) && !p_.machine().files().isDirectory(local)) path = local;
    }
    // Reached for names with a path and for bare names the current folder lacks. A bare name
    // without an extension is tried above as it stands; findProgram is what adds .exe.
    if (path.empty()) path = findProgram(file);
    return startProgram(path, parameters);
}

// An empty currentDirectory hands the child the starter's folder; any other must resolve to an
// existing directory or nothing is started.
std::unique_ptr<os::ChildProcess> SimProcesses::startProgram(const std::wstring& path, const std::wstring& arguments,
                                                            const std::wstring& currentDirectory) {
    if (path.empty()) {
        p_.setLastError(os::kErrorFileNotFound);
        return nullptr;
    }
    std::uint32_t error = 0;
    std::wstring folder = p_.currentDir();
    if (!currentDirectory.empty()) {
        folder = static_cast<SimFiles&>(p_.files()).resolve(currentDirectory);
        if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
        if (folder.empty() || !p_.machine().files().isDirectory(folder)) {
            p_.setLastError(os::kErrorDirectory);
            return nullptr;
        }
    }
    const std::uint32_t id = p_.machine().startProcess(path, arguments, folder, error);
    if (id == 0) {
        p_.setLastError(error);
        return nullptr;
    }
    p_.setLastError(0);
    return std::make_unique<SimChildProcess>(p_.machine(), id);
}

// --- resources ---

bool SimResources::find(const std::wstring& type, int id, os::Bytes& out) {
    // The table ends at an entry without a type, and a null table stands for a program without
    // resources; both end the loop.
    for (const EmbeddedResource* r = p_.program().resources; r && r->type; ++r) {
        if (r->id == id && UpperCase(r->type) == UpperCase(type)) {
            out.assign(r->data, r->data + r->size);
            return true;
        }
    }
    p_.setLastError(os::kErrorResourceNameNotFound);
    return false;
}

// The text comes from the program's parsed resource script rather than from the embedded table
// that find reads, and an id without an entry gives an empty string.
std::wstring SimResources::string(int id) {
    const auto& strings = p_.machine().rcScript(p_.program()).strings;
    auto it = strings.find(id);
    return it == strings.end() ? std::wstring() : it->second;
}

// --- devices ---

os::DeviceHandle SimDevices::open(const std::wstring& name, const os::DeviceOpenMode& mode) {
    // A device that is not present looks the same to the program as an unknown name.
    auto device = p_.machine().device(name);
    if (!device || !device->present()) {
        p_.setLastError(os::kErrorFileNotFound);
        return os::kInvalidDevice;
    }
    if (const std::uint32_t refused = device->openError(mode)) {
        p_.setLastError(refused);
        return os::kInvalidDevice;
    }
    // next_ only grows, so the number of a closed handle is not given to a later open, and a late
    // use of it is answered with kErrorInvalidHandle.
    const os::DeviceHandle handle = next_;
    next_ += 4;
    open_[handle] = OpenDevice{device, mode};
    p_.setLastError(0);
    return handle;
}

void SimDevices::close(os::DeviceHandle handle) { open_.erase(handle); }

namespace {

// The access an I/O-control code demands of the handle (its bits 14 and 15), as the I/O manager checks it
// before the driver sees the request: FILE_READ_ACCESS needs a handle opened for reading, FILE_WRITE_ACCESS
// one opened for writing.
bool HandleGrantsAccess(std::uint32_t code, const os::DeviceOpenMode& mode) {
    // A code of 0xC000 gives 0xC000 >> 14 = 3 and needs both rights; 0x4000 gives 1 and needs
    // reading only; with both bits clear nothing is demanded.
    const std::uint32_t required = (code >> 14) & 3;
    const bool read = (mode.access & os::kGenericRead) != 0, write = (mode.access & os::kGenericWrite) != 0;
    return (!(required & 1) || read) && (!(required & 2) || write);
}

}  // namespace

os::IoControlResult SimDevices::ioControl(os::DeviceHandle handle, std::uint32_t code, const os::Bytes& request,
                                          os::Bytes& reply) {
    auto it = open_.find(handle);
    if (it == open_.end()) {
        p_.setLastError(os::kErrorInvalidHandle);
        return {os::IoControlResult::Status::Failed, os::kErrorInvalidHandle, 0};
    }
    if (!HandleGrantsAccess(code, it->second.mode)) {
        p_.setLastError(os::kErrorAccessDenied);
        return {os::IoControlResult::Status::Failed, os::kErrorAccessDenied, 0};
    }
    const std::shared_ptr<Device> device = it->second.device;  // the handle may be closed by another thread meanwhile
    // Counted after the handle and access checks but before the device answers, so requests that
    // the device fails are counted and those refused above are not.
    p_.machine().requestStats().count(code, device->requestCode(code, request));
    auto result = device->ioControl(p_.machine().scheduler(), code, request, reply);
    // Only an overlapped request can fail on completion or lack its completion event.
    if (!it->second.mode.overlapped) {
        if (result.status == os::IoControlResult::Status::NoEvent) result.status = os::IoControlResult::Status::Failed;
        result.pended = false;
    }
    if (result.status == os::IoControlResult::Status::Completed) {
        // Caps the count at the size of reply, so that it never covers more bytes than reply
        // holds: 16 reported with a reply of 8 become 8.
        result.bytesReturned = std::min<std::uint32_t>(result.bytesReturned, static_cast<std::uint32_t>(reply.size()));
    }
    p_.setLastError(result.status == os::IoControlResult::Status::Completed ? 0 : result.error);
    return result;
}

}  // namespace sim
