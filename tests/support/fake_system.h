// An in-memory operating system for unit tests: files, registry, resources, message boxes, processes and
// the debugger channel live in plain containers that a test sets up and inspects afterwards. Threads and
// locks are real (std::thread, std::recursive_mutex) so that locking can be tested honestly; time is a
// counter that sleep() advances without waiting.
//
// Files and registry follow the simulated PC's rules, through the same code (sim/adapter/store_file_system.h,
// sim/adapter/store_registry.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/wide_text.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "os/processes.h"
#include "os/resources.h"
#include "os/system.h"
#include "os/threads.h"
#include "os/ui.h"
#include "sim/adapter/file_store.h"
#include "sim/adapter/registry_store.h"
#include "sim/adapter/store_file_system.h"
#include "sim/adapter/store_registry.h"
#include "tests/support/temp_folder.h"

namespace fakes {

// Names, registry keys and resource types compare after upper-casing a to z.
using common::UpperCase;
// Matches a name against a pattern of * and ?, ignoring case.
using sim::WildcardMatch;
// Narrow bytes as they would be stored in a file.
os::Bytes ToBytes(std::string_view text);
std::string ToText(const os::Bytes& bytes);

// GetLastError is kept per thread, as Windows does.
class LastError {
public:
    std::uint32_t get() const;
    void set(std::uint32_t error);

private:
    mutable std::mutex mutex_;
    std::map<std::thread::id, std::uint32_t> errors_;
};

// The host folder a fake file system keeps its files in, with the store over it: a base of its own, so
// that both exist before the adapter that works on them.
struct FakeFileStorage {
    tests::TempFolder folder;
    sim::FileStore store{folder.path()};
};

// Files and folders in a private host folder, made and removed with the fake. Every Windows rule (paths,
// names, listing, attributes, error codes) is the simulated PC's, through its adapter; the fake adds its
// set-up and inspection and two faults. There is no WOW64 redirection. Several threads may use it at once.
class FakeFileSystem : private FakeFileStorage, private sim::StoreFileSystem::User, public sim::StoreFileSystem {
public:
    explicit FakeFileSystem(LastError& lastError);

    // --- set-up and inspection ---
    // Full form of a path ("C:\A\b.txt"), resolved against the current folder.
    std::wstring fullPath(const std::wstring& path) const;
    void addDirectory(const std::wstring& path);  // with its parents
    void putFile(const std::wstring& path, const os::Bytes& data);  // creates the folders on the way
    void putFile(const std::wstring& path, std::string_view text) { putFile(path, ToBytes(text)); }
    bool exists(const std::wstring& path) const;
    bool isDirectory(const std::wstring& path) const;
    std::optional<os::Bytes> contents(const std::wstring& path) const;
    bool hidden(const std::wstring& path) const;
    bool readOnly(const std::wstring& path) const;
    // Gives the file a version resource; an empty file is made when there is none.
    void setVersion(const std::wstring& path, std::array<std::uint16_t, 4> version);
    // Writing, deleting and creating at this path or anywhere below it fails with "access denied".
    void denyWrites(const std::wstring& path);
    // Reading this file fails with the error although it exists.
    void failReads(const std::wstring& path, std::uint32_t error);
    void setModulePath(const std::wstring& path);
    void setTempPath(const std::wstring& path);
    // The host folder that holds the files; it goes with the fake.
    const std::filesystem::path& hostFolder() const { return folder.path(); }

private:
    // --- sim::StoreFileSystem::User, called with the adapter's lock held ---
    std::wstring workingFolder() override { return currentDir_; }
    void changeWorkingFolder(const std::wstring& fullPath) override { currentDir_ = fullPath; }
    std::wstring programFile() override { return modulePath_; }
    std::wstring tempFolder() override { return tempPath_; }
    std::wstring windowsFolder() override { return L"C:\\Windows"; }
    bool redirectsSystem32() override { return false; }
    void setLastError(std::uint32_t error) override { lastError_.set(error); }
    std::uint32_t refusal(Access access, const std::wstring& fullPath) override;

    LastError& lastError_;
    std::set<std::wstring> denied_;                     // upper-cased full paths
    std::map<std::wstring, std::uint32_t> readFaults_;  // by upper-cased full path
    std::wstring currentDir_ = L"C:\\Program";
    std::wstring modulePath_ = L"C:\\Program\\HubFlash.exe";
    std::wstring tempPath_ = L"C:\\Temp\\";
};

struct FakeRegistryStorage {
    sim::RegistryStore store;
};

// Keys and values in a registry store of its own, with the simulated PC's rules through its adapter; the
// fake adds inspection and a fault. Several threads may use it at once.
class FakeRegistry : private FakeRegistryStorage, public sim::StoreRegistry {
public:
    FakeRegistry() : StoreRegistry(store) {}

    struct Value {
        std::uint32_t type = 0;
        os::Bytes data;
    };
    std::optional<Value> value(const std::wstring& subKey, const std::wstring& name) const;
    void denyWrites(const std::wstring& subKey);  // this key and every key below it

    long createKey(const std::wstring& subKey) override;
    long setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                  const os::Bytes& data) override;

private:
    bool denied(const std::wstring& subKey) const;
    std::set<std::wstring> denied_;  // as RegistryStore::KeyId files them
};

// A re-entrant lock that counts how often it was entered.
class FakeLock : public os::Lock {
public:
    explicit FakeLock(std::atomic<int>& enters) : enters_(enters) {}
    void enter() override;
    void leave() override { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<int>& enters_;
};

class FakeThreads : public os::Threads {
public:
    explicit FakeThreads(LastError& lastError) : lastError_(lastError) {}

    // createLock answers nullptr with this error while set.
    void failLocks(std::optional<std::uint32_t> error) { lockFailure_ = error; }
    void failThreads(bool fail) { threadsFail_ = fail; }
    // Spin counts of every createLock call, in order.
    std::vector<std::uint32_t> lockRequests() const;
    int lockEnters() const { return lockEnters_; }
    std::uint64_t elapsedMs() const { return nowMs_; }
    int threadsStarted() const { return threadsStarted_; }

    void sleep(std::uint32_t ms) override { nowMs_ += ms; }
    std::uint64_t performanceCounter() override { return nowMs_ * 10'000; }
    std::uint64_t performanceFrequency() override { return 10'000'000; }
    std::uint32_t tickCount() override { return static_cast<std::uint32_t>(nowMs_); }
    std::unique_ptr<os::Lock> createLock(std::uint32_t spinCount) override;
    // An event whose wait does not block: a wait on an event that is not set lets its time-out pass.
    std::unique_ptr<os::Event> createEvent(bool manualReset, bool initiallySet) override;
    std::shared_ptr<os::Thread> startThread(std::function<std::uint32_t()> body, bool highestPriority,
                                            const std::string& name) override;

private:
    LastError& lastError_;
    std::atomic<std::uint64_t> nowMs_{0};
    std::atomic<int> lockEnters_{0};
    std::atomic<int> threadsStarted_{0};
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> lockRequests_;
    std::optional<std::uint32_t> lockFailure_;
    bool threadsFail_ = false;
};

// Records every control change of the dialog; sendCommand reaches the events at once.
class FakeDialog : public os::Dialog {
public:
    std::wstring title;
    std::map<int, std::wstring> texts;
    std::map<int, os::Colour> textColours;
    std::map<int, bool> visible;
    std::map<int, bool> enabled;
    std::map<int, int> progress;
    std::map<int, std::pair<int, int>> progressRanges;
    std::map<int, std::uint32_t> timers;
    struct Font {
        std::wstring face;
        int height = 0;
        bool bold = false;
    };
    std::map<int, Font> fonts;
    std::map<int, os::Colour> progressColours;
    bool windowVisible = true;
    os::DialogEvents* events = nullptr;

    void setTitle(const std::wstring& text) override { title = text; }
    void setText(int id, const std::wstring& text) override { texts[id] = text; }
    std::wstring text(int id) override { return texts[id]; }
    void setTextColour(int id, os::Colour colour) override { textColours[id] = colour; }
    void setFont(int id, const std::wstring& face, int height, bool bold) override { fonts[id] = Font{face, height, bold}; }
    void show(int id, bool shown) override { visible[id] = shown; }
    void enable(int id, bool on) override { enabled[id] = on; }
    void showWindow(bool shown) override { windowVisible = shown; }
    void setWindowPos(os::WindowLayer layer, std::uint32_t flags) override { windowPosCalls.push_back({layer, flags}); }
    std::vector<std::pair<os::WindowLayer, std::uint32_t>> windowPosCalls;
    void setProgressRange(int id, int low, int high) override { progressRanges[id] = {low, high}; }
    void setProgressStep(int id, int step) override { steps_[id] = step; }
    void setProgressPos(int id, int pos) override { progress[id] = pos; }
    int progressPos(int id) override { return progress[id]; }
    void stepProgress(int id) override;
    void setProgressColour(int id, os::Colour colour) override { progressColours[id] = colour; }
    void setProgressTextShown(int, bool) override {}
    void setTimer(int id, std::uint32_t periodMs) override { timers[id] = periodMs; }
    void killTimer(int id) override { timers.erase(id); }
    void sendCommand(int id) override;
    void addAboutMenuEntry(const std::wstring&, int) override {}
    bool registerDeviceNotification(const os::Guid& interfaceClass) override {
        notificationClasses.push_back(interfaceClass);
        return true;
    }
    std::vector<os::Guid> notificationClasses;
    void showAbout(int) override {}

private:
    std::map<int, int> steps_;
};

class FakeUi : public os::Ui {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        std::uint32_t flags = 0;
    };
    // Boxes shown so far, in order.
    std::vector<Box> boxes() const;
    // The next boxes answer these, in order; afterwards every box answers kIdOk.
    void queueAnswers(std::vector<int> answers);

    int messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) override;
    // Delivers the initialisation only: a unit test drives further events itself through dialog().
    void runDialog(int resourceId, os::DialogEvents& events) override;
    os::Dialog& dialog() override { return dialog_; }
    FakeDialog& fakeDialog() { return dialog_; }
    int dialogResource() const { return dialogResource_; }

private:
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::vector<int> answers_;
    FakeDialog dialog_;
    int dialogResource_ = 0;
};

class FakeProcesses : public os::Processes {
public:
    explicit FakeProcesses(LastError& lastError) : lastError_(lastError) {}
    void add(std::uint32_t id, const std::wstring& moduleBaseName);
    // Ended processes with their exit codes.
    const std::map<std::uint32_t, std::uint32_t>& terminated() const { return terminated_; }
    // Command lines of the started programs, in order. A started program has ended at once with code 0.
    const std::vector<std::wstring>& started() const { return started_; }
    // start() fails with this error while set.
    void failStarts(std::optional<std::uint32_t> error) { startFailure_ = error; }
    // list() fails with this error while set.
    void failListing(std::optional<std::uint32_t> error) { listFailure_ = error; }

    std::uint32_t currentProcessId() override { return 4242; }
    bool list(std::vector<os::ProcessEntry>& out) override;
    Termination terminate(std::uint32_t id, std::uint32_t exitCode) override;
    // terminate() of this process opens it but fails to end it, with the error.
    void refuseTermination(std::uint32_t id, std::uint32_t error) { terminationRefusals_[id] = error; }
    std::unique_ptr<os::ChildProcess> start(const std::wstring& commandLine,
                                            const std::wstring& currentDirectory = {}) override;
    // Recorded in started() as the file, a blank and the parameters.
    std::unique_ptr<os::ChildProcess> shellExecute(const std::wstring& file, const std::wstring& parameters,
                                                   bool hidden) override;

private:
    LastError& lastError_;
    std::vector<os::ProcessEntry> processes_;
    std::map<std::uint32_t, std::uint32_t> terminated_;
    std::map<std::uint32_t, std::uint32_t> terminationRefusals_;
    std::vector<std::wstring> started_;
    std::optional<std::uint32_t> startFailure_;
    std::optional<std::uint32_t> listFailure_;
};

class FakeResources : public os::Resources {
public:
    void put(const std::wstring& type, int id, const os::Bytes& data) { data_[{UpperCase(type), id}] = data; }
    void putString(int id, const std::wstring& text) { strings_[id] = text; }

    bool find(const std::wstring& type, int id, os::Bytes& out) override;
    std::wstring string(int id) override;

private:
    std::map<std::pair<std::wstring, int>, os::Bytes> data_;
    std::map<int, std::wstring> strings_;
};

// Devices are functions that answer requests; an unknown name is absent.
class FakeDevices : public os::Devices {
public:
    using Handler = std::function<os::IoControlResult(std::uint32_t code, const os::Bytes& request, os::Bytes& reply)>;
    explicit FakeDevices(LastError& lastError) : lastError_(lastError) {}
    void add(const std::wstring& name, Handler handler) { devices_[UpperCase(name)] = std::move(handler); }

    os::DeviceHandle open(const std::wstring& name, const os::DeviceOpenMode& mode) override;
    void close(os::DeviceHandle handle) override { open_.erase(handle); }
    // The mode of every open call, in order.
    std::vector<os::DeviceOpenMode> openModes;
    os::IoControlResult ioControl(os::DeviceHandle handle, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override;

private:
    LastError& lastError_;
    std::map<std::wstring, Handler> devices_;
    std::map<os::DeviceHandle, std::wstring> open_;
    os::DeviceHandle next_ = 0x100;
};

// Thrown by exitProcess. Like the simulated PC's, it is no std::exception, so program code cannot catch it.
struct FakeExit {
    int code;
};

// A device-information set without elements: every call fails as past the end of a set (with
// kErrorNoMoreItems when it has a last error to set); it belongs to this machine. A test's own set
// derives from it and answers only what it models.
class EmptyDeviceInfoSet : public os::DeviceInfoSet {
public:
    explicit EmptyDeviceInfoSet(LastError* lastError = nullptr) : lastError_(lastError) {}
    bool enumInterface(const os::Guid&, std::uint32_t, os::DeviceInterfaceElement&) override { return none(); }
    bool interfaceDetail(const os::DeviceInterfaceElement&, std::wstring&, os::DeviceInfoElement&) override { return none(); }
    bool enumDevice(std::uint32_t, os::DeviceInfoElement&) override { return none(); }
    bool registryProperty(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t&, os::Bytes&, std::uint32_t,
                          std::uint32_t&) override {
        return none();
    }
    bool instanceId(const os::DeviceInfoElement&, std::wstring&) override { return none(); }
    bool listDetail(os::Guid&, std::wstring& remoteMachine) override {
        remoteMachine.clear();
        return true;
    }
    bool setPropertyChangeParams(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return none();
    }
    bool callClassInstaller(std::uint32_t, const os::DeviceInfoElement&) override { return none(); }

private:
    bool none();
    LastError* lastError_;
};

// A machine without plug-and-play devices: every set is empty; the configuration manager is there.
class FakePlugAndPlay : public os::PlugAndPlay {
public:
    FakePlugAndPlay() = default;
    // Sets the system's last error as the real calls do (kErrorNoMoreItems past the end of a set).
    explicit FakePlugAndPlay(LastError& lastError) : lastError_(&lastError) {}
    std::unique_ptr<os::DeviceInfoSet> classDevices(const os::Guid* classGuid, const std::wstring& enumerator,
                                                    std::uint32_t flags) override;
    std::unique_ptr<os::ConfigManager> loadConfigManager() override;
    int rescans = 0;

protected:
    LastError* lastError_ = nullptr;
};

class FakeSystem : public os::System {
    LastError lastError_;  // first, so that it exists before the parts that refer to it

public:
    FakeSystem();

    FakeFileSystem fileSystem;
    FakeRegistry registryStore;
    FakeThreads threadControl;
    FakeUi userInterface;
    FakeProcesses processTable;
    FakeResources resourceTable;
    FakeDevices deviceTable;
    FakePlugAndPlay plugAndPlay;
    os::VersionInfo versionInfo;
    bool wow64 = false;
    void setFileVersion(const std::wstring& path, std::array<std::uint16_t, 4> version);

    // Lines sent to the debugger channel so far.
    std::vector<std::wstring> debugLines() const;
    // The same lines as one text.
    std::wstring debugText() const;
    // The most debugOutput calls that were ever in progress at the same moment.
    int maxConcurrentDebugOutput() const { return maxInFlight_; }
    // Runs inside every debugOutput call, e.g. to widen the window in which two calls could overlap.
    void onDebugOutput(std::function<void()> hook) { hook_ = std::move(hook); }

    os::FileSystem& files() override { return fileSystem; }
    os::Registry& registry() override { return registryStore; }
    os::Threads& threads() override { return threadControl; }
    os::Ui& ui() override { return userInterface; }
    os::Processes& processes() override { return processTable; }
    os::Resources& resources() override { return resourceTable; }
    os::Devices& devices() override { return deviceTable; }
    os::PlugAndPlay& pnp() override { return plugAndPlay; }
    void debugOutput(const std::wstring& line) override;
    std::uint32_t lastError() override { return lastError_.get(); }
    void setLastError(std::uint32_t error) override { lastError_.set(error); }
    os::VersionInfo version() override { return versionInfo; }
    bool isWow64() override { return wow64; }
    os::Wow64RedirectionFunctions wow64RedirectionFunctions() override { return {true, true, true}; }
    bool disableWow64Redirection() override { return true; }
    bool revertWow64Redirection() override { return true; }
    bool fileVersion(const std::wstring& path, std::uint16_t out[4]) override;
    // The code page is Latin-1: other characters become '?'.
    bool toSystemCodePage(const std::wstring& text, std::string& out) override;
    bool fromSystemCodePage(const std::string& text, std::wstring& out) override;
    bool enableShutdownPrivilege() override { return shutdownPrivilege; }
    bool restartSystem() override { return ++restartRequests, true; }
    bool shutdownPrivilege = true;
    int restartRequests = 0;
    [[noreturn]] void exitProcess(int code) override { throw FakeExit{code}; }

private:
    mutable std::mutex debugMutex_;
    std::vector<std::wstring> debugLines_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    std::function<void()> hook_;
};

}  // namespace fakes
