// One simulated PC: its file system, registry, devices, processes, message-box answers, OS settings and
// the virtual clock on which every thread of every program runs. Programs run in it with the very same
// code as on Windows, through SimProcess (the os::System of one simulated process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/system.h"
#include "sim/machine/device.h"
#include "sim/machine/embedded_resources.h"
#include "sim/adapter/file_store.h"
#include "sim/devices/filter_driver.h"
#include "sim/adapter/pnp_manager.h"
#include "sim/adapter/rc_script.h"
#include "sim/adapter/registry_store.h"
#include "sim/machine/scheduler.h"
#include "sim/adapter/sim_dialog.h"

namespace sim {

class SimProcess;
class DeviceModel;

using ProgramEntry = std::function<int(os::System&, const std::wstring& commandLine)>;

struct ProgramInfo {
    std::wstring name;      // "HubFlash"
    std::wstring fileName;  // "HubFlash.exe"
    ProgramEntry entry;
    const EmbeddedResource* resources = nullptr;
    bool bits64 = false;  // a 64-bit program (an outside tool); the project's programs are 32-bit
};

struct OsSettings {
    os::VersionInfo version;
    bool wow64 = false;
    std::wstring windowsDir = L"C:\\Windows";
    std::wstring tempDir = L"C:\\Users\\User\\AppData\\Local\\Temp";
    std::wstring programDir = L"C:\\Velmora";  // where a program named on simpc's command line lives
    bool configManagerLibrary = true;           // "cfgmgr32.dll" can be loaded
    bool shutdownPrivilege = true;              // a program may enable the privilege to restart the PC
};

struct MessageBoxRule {
    std::wstring contains;  // a part of the box's text ("" matches every box)
    int answer = os::kIdOk;
};

struct MessageBoxRecord {
    Nanos at = 0;
    std::uint32_t processId = 0;
    std::wstring caption;
    std::wstring text;
    std::uint32_t flags = 0;
    int answer = 0;
    bool defaulted = false;  // no rule answered it: the box's default button was taken
    std::optional<DialogState> dialog;  // the asking process's dialog as it stood when the box came up
};

// The device requests of a machine, for reports: each by its I/O-control code, and those that carry a
// request code inside their buffer (the filter driver's) also by control code and request code.
struct RequestStats {
    std::uint64_t total = 0;
    std::map<std::uint32_t, std::uint64_t> byControlCode;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> byRequestCode;

    void count(std::uint32_t controlCode, std::optional<std::uint32_t> requestCode);
    // What was counted since `earlier`, a copy taken before.
    RequestStats since(const RequestStats& earlier) const;
};

struct TraceLine {
    Nanos at = 0;
    std::uint32_t processId = 0;
    std::wstring text;
};

struct ProcessRecord {
    std::uint32_t id = 0;
    std::wstring moduleName;  // base name of the main module
    std::wstring imagePath;
    std::wstring commandLine;  // the arguments it was started with
    std::wstring currentDir;
    bool running = true;
    bool crashed = false;
    bool killed = false;                  // another process (or itself) terminated it
    int exitCode = 259;                   // STILL_ACTIVE until it ends
    std::unique_ptr<SimProcess> process;  // null for a process the scenario only lists
    // A process that opens for termination but is not ended, with this error (0: it ends as asked).
    std::uint32_t terminationRefusal = 0;
    // Restarts of the PC it asked for, and those refused for want of the privilege.
    int restartRequests = 0;
    int refusedRestartRequests = 0;
};

class Machine {
public:
    explicit Machine(std::filesystem::path sandbox);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Scheduler& scheduler() { return scheduler_; }
    const Scheduler& scheduler() const { return scheduler_; }
    FileStore& files() { return files_; }
    const FileStore& files() const { return files_; }
    RegistryStore& registry() { return registry_; }
    const RegistryStore& registry() const { return registry_; }
    OsSettings& os() { return os_; }
    const OsSettings& os() const { return os_; }

    // --- programs ---
    void registerProgram(ProgramInfo program);
    const ProgramInfo* program(const std::wstring& name) const;
    // Writes a program file that runs `program` when started (scenario set-up and copies of it).
    void installProgram(const std::wstring& fullPath, const std::wstring& programName);
    // The bytes that make a file run as that program.
    static os::Bytes ProgramFileBytes(const std::wstring& programName);
    const RcScript& rcScript(const ProgramInfo& program);

    // --- processes ---
    // A process that only appears in the process list (another program the scenario says is running).
    std::uint32_t addListedProcess(const std::wstring& moduleName);
    // Starts the program file at `imagePath`; 0 with `error` set when it is no program.
    std::uint32_t startProcess(const std::wstring& imagePath, const std::wstring& commandLine,
                               const std::wstring& currentDir, std::uint32_t& error);
    ProcessRecord* process(std::uint32_t id);
    const std::vector<std::unique_ptr<ProcessRecord>>& processes() const { return processes_; }
    // Ends a process with an exit code; unwinds the caller when it ends itself.
    bool endProcess(std::uint32_t id, int code, bool crashed = false);
    // Told of every process of a program as it starts, before its first instruction runs.
    std::function<void(const ProcessRecord&)> onProcessStart;

    struct RunResult {
        int exitCode = 0;
        bool hung = false;  // every thread waited for something that never came, or past the time limit
        Nanos virtualTime = 0;
        std::uint32_t processId = 0;
    };
    // Runs a registered program with a command line until every simulated thread has ended.
    RunResult run(const std::wstring& programName, const std::wstring& commandLine);
    // Runs `body` as the main thread of a process of the named program (for tests of single operations).
    RunResult runFunction(const std::wstring& programName, std::function<int(os::System&)> body);

    // --- devices ---
    // The object namespace: a device object under a name. "\\.\NAME", "\\?\NAME" and "NAME" are one name,
    // compared without regard to case.
    void addDevice(const std::wstring& name, std::shared_ptr<Device> device);
    void removeDevice(const std::wstring& name);
    std::shared_ptr<Device> device(const std::wstring& name) const;
    static std::wstring DeviceKey(const std::wstring& name);
    PnpManager& pnp() { return pnp_; }
    const PnpManager& pnp() const { return pnp_; }
    // The hub filter driver's state that all hubs of the machine share.
    FilterDriver& filterDriver() { return filterDriver_; }
    // --- hardware models ---
    // Models in the order they were added (the order of the scenario and of a save).
    void addModel(std::shared_ptr<DeviceModel> model);
    const std::vector<std::shared_ptr<DeviceModel>>& models() const { return models_; }
    // The models of one type, and one by its id (nullptr when there is none of that type).
    template <class T>
    std::vector<std::shared_ptr<T>> models() const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& m : models_) {
            if (auto t = std::dynamic_pointer_cast<T>(m)) out.push_back(t);
        }
        return out;
    }
    template <class T>
    std::shared_ptr<T> model(const std::string& id) const;
    // Once every model is there: the models take their places (trees find their devices; what is on the
    // bus at power-on arrives). Later models start when they are added.
    void startModels();
    // Statistics of the requests the devices answered, for reports.
    std::uint64_t& requestCount() { return requestStats_.total; }
    RequestStats& requestStats() { return requestStats_; }
    const RequestStats& requestStats() const { return requestStats_; }

    // --- message boxes and the person in front of the screen ---
    std::vector<MessageBoxRule>& boxRules() { return boxRules_; }
    const std::vector<MessageBoxRule>& boxRules() const { return boxRules_; }
    const std::vector<MessageBoxRecord>& boxes() const { return boxes_; }
    int answerBox(std::uint32_t processId, const std::wstring& caption, const std::wstring& text, std::uint32_t flags,
                  const DialogState* dialog = nullptr);
    // A visible dialog that waits with nothing to do gets its default button pressed after this time.
    std::uint32_t& pressDefaultButtonAfterMs() { return pressDefaultAfterMs_; }
    std::uint32_t pressDefaultButtonAfterMs() const { return pressDefaultAfterMs_; }

    // Restarts of the PC that programs asked for, and those refused for want of the privilege; the
    // simulated PC notes them and goes on.
    int restartRequests() const { return restartRequests_; }
    int refusedRestartRequests() const { return refusedRestartRequests_; }
    void requestRestart(std::uint32_t processId, bool privileged);

    // --- observation ---
    const std::vector<TraceLine>& trace() const { return trace_; }
    void addTrace(std::uint32_t processId, const std::wstring& text);
    std::function<void(const TraceLine&)> onTrace;
    std::function<void(std::uint32_t processId, const DialogState&)> onDialogChange;
    std::function<void(const MessageBoxRecord&)> onMessageBox;

private:
    RunResult finishRun(std::uint32_t processId);
    std::uint32_t newProcess(const ProgramInfo& program, const std::wstring& imagePath, const std::wstring& commandLine,
                             std::function<int(os::System&)> body, const std::wstring& currentDir);

    Scheduler scheduler_;
    FileStore files_;
    RegistryStore registry_;
    PnpManager pnp_{*this};
    FilterDriver filterDriver_;
    OsSettings os_;
    std::map<std::wstring, ProgramInfo> programs_;  // by upper-cased name
    std::map<std::wstring, RcScript> rcScripts_;
    std::vector<std::unique_ptr<ProcessRecord>> processes_;
    std::uint32_t nextProcessId_ = 1000;
    std::map<std::wstring, std::shared_ptr<Device>> devices_;  // by upper-cased name
    std::vector<std::shared_ptr<DeviceModel>> models_;
    bool modelsStarted_ = false;
    RequestStats requestStats_;
    std::vector<MessageBoxRule> boxRules_;
    std::vector<MessageBoxRecord> boxes_;
    std::uint32_t pressDefaultAfterMs_ = 60000;
    std::vector<TraceLine> trace_;
    int restartRequests_ = 0;
    int refusedRestartRequests_ = 0;
};

}  // namespace sim

#include "sim/machine/device_model.h"

namespace sim {

template <class T>
std::shared_ptr<T> Machine::model(const std::string& id) const {
    for (const auto& m : models_) {
        if (m->id() == id) return std::dynamic_pointer_cast<T>(m);
    }
    return nullptr;
}

}  // namespace sim
