// The os::System of one simulated process: every seam call of a program lands here and acts on the
// machine the process runs in.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "os/pnp.h"
#include "os/processes.h"
#include "os/resources.h"
#include "os/system.h"
#include "os/threads.h"
#include "sim/machine/machine.h"
#include "sim/adapter/sim_dialog.h"
#include "sim/adapter/store_file_system.h"
#include "sim/adapter/store_registry.h"

namespace sim {

// Gives one simulated program its view of the operating system. SimProcess holds one adapter
// object per os interface and returns it through the matching accessor. The adapters, except the
// registry's, keep a reference back to the process and reach the shared machine through it; the
// registry adapter is built on the machine's registry directly. What belongs to a single process,
// such as its current folder, last errors, open device handles and dialog, is kept here. The
// adapters are members of the process, so a reference to one is good only while the process
// exists.
class SimProcess;

// The machine's file system as one process sees it.
class SimFiles : private StoreFileSystem::User, public StoreFileSystem {
public:
    // The User base is listed before StoreFileSystem, so it is constructed first and destroyed
    // last. Swapping the two bases would reverse that.
    explicit SimFiles(SimProcess& process);

private:
    // These overrides supply what differs from process to process, while the file operations
    // themselves come from StoreFileSystem. Private inheritance keeps outside code from using a
    // SimFiles as a User.
    std::wstring workingFolder() override;
    void changeWorkingFolder(const std::wstring& fullPath) override;
    std::wstring programFile() override;
    std::wstring tempFolder() override;
    std::wstring windowsFolder() override;
    bool redirectsSystem32() override;
    void setLastError(std::uint32_t error) override;
    SimProcess& p_;
};

// Locks, events and thread waits made here all run on the machine's one scheduler, so they share
// the virtual clock that sleep and the counters read.
class SimThreads : public os::Threads {
public:
    explicit SimThreads(SimProcess& process) : p_(process) {}
    void sleep(std::uint32_t ms) override;
    std::uint64_t performanceCounter() override;
    // Must agree with performanceCounter, which divides the clock's nanoseconds by 100. One
    // millisecond is 1,000,000 ns, so 10,000 counts, and 10,000 / 10,000,000 gives back 0.001 s.
    std::uint64_t performanceFrequency() override { return 10'000'000; }
    // The milliseconds are cut to 32 bits, so the count wraps to 0 after about 49.7 days of
    // virtual time. Elapsed time should be taken as an unsigned 32-bit difference.
    std::uint32_t tickCount() override;
    // The spin count has no effect. Returns null, with the last error set, while failLockCreation
    // is on.
    std::unique_ptr<os::Lock> createLock(std::uint32_t spinCount) override;
    std::unique_ptr<os::Event> createEvent(bool manualReset, bool initiallySet) override;
    // The priority has no effect. The value the body returns becomes the thread's exit code; a
    // std::exception that escapes it ends the whole process with code 3. Returns null, with the
    // last error set, while failThreadStart is on.
    std::shared_ptr<os::Thread> startThread(std::function<std::uint32_t()> body, bool highestPriority,
                                            const std::string& name) override;
    // Faults a test can set: creating a lock, or starting a thread, fails as when memory runs out.
    bool failLockCreation = false;
    // Neither flag is cleared by the call it makes fail, so later calls go on failing until the
    // test resets it.
    bool failThreadStart = false;

private:
    SimProcess& p_;
};

// One object plays both the Ui and its only Dialog, so dialog() returns the same object each time,
// even before runDialog has filled the state in.
class SimUi : public os::Ui, public os::Dialog {
public:
    explicit SimUi(SimProcess& process) : p_(process) {}
    int messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) override;
    void runDialog(int resourceId, os::DialogEvents& events) override;
    os::Dialog& dialog() override { return *this; }

    void setTitle(const std::wstring& text) override;
    void setText(int id, const std::wstring& text) override;
    std::wstring text(int id) override;
    void setTextColour(int id, os::Colour colour) override;
    void setFont(int id, const std::wstring& face, int height, bool bold) override;
    void show(int id, bool visible) override;
    void enable(int id, bool enabled) override;
    void showWindow(bool visible) override;
    void setWindowPos(os::WindowLayer layer, std::uint32_t flags) override;
    void setProgressRange(int id, int low, int high) override;
    void setProgressStep(int id, int step) override;
    void setProgressPos(int id, int pos) override;
    int progressPos(int id) override;
    void stepProgress(int id) override;
    void setProgressColour(int id, os::Colour colour) override;
    void setProgressTextShown(int id, bool shown) override;
    void setTimer(int id, std::uint32_t periodMs) override;
    void killTimer(int id) override;
    void sendCommand(int id) override;
    void addAboutMenuEntry(const std::wstring& text, int command) override;
    bool registerDeviceNotification(const os::Guid& interfaceClass) override;
    void showAbout(int resourceId) override;

    // This is the live state, not a snapshot: it changes as the dialog runs, so a test that
    // compares before and after must take a copy.
    const DialogState& state() const { return state_; }
    // The period of the dialog's timer of this id while it runs.
    std::optional<std::uint32_t> timerPeriod(int id) const;

private:
    ControlState& control(int id);
    void changed();
    void deliver(int command);

    struct Timer {
        std::uint32_t period = 0;
        // The moment on the virtual clock when the timer is next due, not a span of time.
        Nanos next = 0;
    };
    SimProcess& p_;
    DialogState state_;
    // Not owned. Null until runDialog sets it, which is how the other methods tell that there is
    // no dialog yet.
    os::DialogEvents* events_ = nullptr;
    // The simulated thread that called runDialog. sendCommand compares against it to choose
    // between delivering at once and queueing.
    std::uint32_t dialogThread_ = 0;
    std::map<int, Timer> timers_;
    std::deque<int> commands_;
    std::deque<os::DeviceChange> deviceChanges_;  // WM_DEVICECHANGE messages waiting for the dialog thread
    // Commands are handled in the order they were queued, so the nth one is finished once
    // commandsDone_ reaches n. Both counts cover only commands sent from other threads; one sent
    // on the dialog thread touches neither.
    std::uint64_t commandsQueued_ = 0, commandsDone_ = 0;
    // A count rather than a flag, so that the dialog loop can compare it with the value it saw
    // before waiting and nobody has to reset it.
    std::uint64_t changes_ = 0;
};

class SimProcesses : public os::Processes {
public:
    explicit SimProcesses(SimProcess& process) : p_(process) {}
    std::uint32_t currentProcessId() override;
    bool list(std::vector<os::ProcessEntry>& out) override;
    Termination terminate(std::uint32_t id, std::uint32_t exitCode) override;
    std::unique_ptr<os::ChildProcess> start(const std::wstring& commandLine,
                                            const std::wstring& currentDirectory = {}) override;
    std::unique_ptr<os::ChildProcess> shellExecute(const std::wstring& file, const std::wstring& parameters,
                                                   bool hidden) override;
    // A fault a test can set: listing the processes fails with this error.
    std::optional<std::uint32_t> listFailure;

private:
    std::unique_ptr<os::ChildProcess> startProgram(const std::wstring& path, const std::wstring& arguments,
                                                   const std::wstring& currentDirectory = {});
    // The full path of the program a command line's first word names; empty when there is none.
    std::wstring findProgram(const std::wstring& name);
    SimProcess& p_;
};

class SimResources : public os::Resources {
public:
    explicit SimResources(SimProcess& process) : p_(process) {}
    bool find(const std::wstring& type, int id, os::Bytes& out) override;
    std::wstring string(int id) override;

private:
    SimProcess& p_;
};

class SimDevices : public os::Devices {
public:
    explicit SimDevices(SimProcess& process) : p_(process) {}
    os::DeviceHandle open(const std::wstring& name, const os::DeviceOpenMode& mode) override;
    void close(os::DeviceHandle handle) override;
    os::IoControlResult ioControl(os::DeviceHandle handle, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override;

private:
    SimProcess& p_;
    struct OpenDevice {
        // Shared ownership keeps the device object alive for as long as an entry refers to it,
        // even if its other owners let go.
        std::shared_ptr<Device> device;
        os::DeviceOpenMode mode;
    };
    // Each process has its own table and its own numbering, so the same handle value in two
    // processes can stand for different devices.
    std::map<os::DeviceHandle, OpenDevice> open_;
    os::DeviceHandle next_ = 0x100;
};

class SimPlugAndPlay : public os::PlugAndPlay {
public:
    explicit SimPlugAndPlay(SimProcess& process) : p_(process) {}
    std::unique_ptr<os::DeviceInfoSet> classDevices(const os::Guid* classGuid, const std::wstring& enumerator,
                                                    std::uint32_t flags) override;
    std::unique_ptr<os::ConfigManager> loadConfigManager() override;

private:
    SimProcess& p_;
};

// The machine and the program description are held by reference and must outlive the process. The
// adapters refer to this very object, so it must stay where it was built: adapters copied
// elsewhere would still act on the old one.
class SimProcess : public os::System {
public:
    SimProcess(Machine& machine, std::uint32_t id, const ProgramInfo& program, std::wstring imagePath,
               std::wstring currentDir);

    os::FileSystem& files() override { return files_; }
    os::Registry& registry() override { return registry_; }
    os::Threads& threads() override { return threads_; }
    os::Ui& ui() override { return ui_; }
    os::Processes& processes() override { return processes_; }
    os::Resources& resources() override { return resources_; }
    os::Devices& devices() override { return devices_; }
    os::PlugAndPlay& pnp() override { return pnp_; }
    void debugOutput(const std::wstring& line) override;
    std::uint32_t lastError() override;
    void setLastError(std::uint32_t error) override;
    os::VersionInfo version() override;
    bool isWow64() override;
    // Follows the program's own bitness, not the machine's: a 32-bit program gets 4 on a 64-bit
    // system too.
    std::size_t pointerSize() override { return program_.bits64 ? 8 : 4; }
    os::Wow64RedirectionFunctions wow64RedirectionFunctions() override;
    bool disableWow64Redirection() override;
    bool revertWow64Redirection() override;
    bool fileVersion(const std::wstring& path, std::uint16_t out[4]) override;
    bool toSystemCodePage(const std::wstring& text, std::string& out) override;
    bool fromSystemCodePage(const std::string& text, std::wstring& out) override;
    bool enableShutdownPrivilege() override;
    bool restartSystem() override;
    // Must never come back to its caller, so an implementation has to leave by throwing or by
    // ending the thread.
    [[noreturn]] void exitProcess(int code) override;

    Machine& machine() { return machine_; }
    std::uint32_t id() const { return id_; }
    const ProgramInfo& program() const { return program_; }
    const std::wstring& imagePath() const { return imagePath_; }
    // Returned by non-const reference, so assigning to the result changes the process's folder.
    std::wstring& currentDir() { return currentDir_; }
    // File-system redirection is switched per thread, as on Windows.
    bool redirectionDisabled();
    // These three return the concrete classes, for what the os interfaces don't offer, such as the
    // dialog state and the faults a test can set.
    SimUi& simUi() { return ui_; }
    SimThreads& simThreads() { return threads_; }
    SimProcesses& simProcesses() { return processes_; }

private:
    // Members are initialised in the order they are declared. machine_ has to stay above
    // registry_, whose initialiser calls machine_.registry().
    Machine& machine_;
    std::uint32_t id_;
    const ProgramInfo& program_;
    std::wstring imagePath_;
    std::wstring currentDir_;
    std::uint32_t currentThreadId();
    std::set<std::uint32_t> redirectionDisabledThreads_;
    std::map<std::uint32_t, std::uint32_t> lastErrors_;  // by simulated thread
    // The adapters receive *this while the process is still being constructed, so a constructor
    // among them may keep the reference but must not use members declared further down.
    SimFiles files_{*this};
    StoreRegistry registry_{machine_.registry()};
    SimThreads threads_{*this};
    SimUi ui_{*this};
    SimProcesses processes_{*this};
    SimResources resources_{*this};
    SimDevices devices_{*this};
    SimPlugAndPlay pnp_{*this};
};

}  // namespace sim
