/*
 * Runs a fault campaign as a pool of child simpc processes driven by one polling loop.
 * Campaign::run first has cleanRun() produce the fault points, then gives each point to a slot,
 * which starts a faulted run and, if that leaves something not as meant, a second run on the same
 * machine folder. Children hand back their results through report files and wait status, which
 * Ended() gathers for the judging functions. Signals only set a flag that the loops poll. finish()
 * prints the table, writes the JSON file and picks the exit status.
 */
#include "tools/simpc/campaign.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim/machine/json_text.h"
#include "tools/simpc/campaign_table.h"
#include "tools/simpc/temporary_folder.h"

// POSIX leaves this declaration to the program; start() passes it on so that the children inherit
// the environment.
extern char** environ;

namespace fs = std::filesystem;

namespace simpc {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Set by SIGINT or SIGTERM: the campaign starts no further run, stops those running and reports what it has.
volatile std::sig_atomic_t gStopAsked = 0;

// Does no more than store the flag, because very little is allowed inside a signal handler.
// cleanRun() and run() poll it between their short sleeps and do the killing themselves.
extern "C" void AskToStop(int) { gStopAsked = 1; }

// Catches SIGINT and SIGTERM while the campaign runs; the handlers before it come back afterwards.
class StopSignals {
public:
    StopSignals() {
        // Cleared before the handlers go in, so a stop asked of an earlier campaign in this
        // process doesn't end this one.
        gStopAsked = 0;
        struct sigaction action {};
        action.sa_handler = AskToStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &interrupt_);
        ::sigaction(SIGTERM, &action, &terminate_);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::sigaction(SIGTERM, &terminate_, nullptr);
    }
    // A copy would put the old handlers back a second time, possibly while the campaign still
    // runs.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction interrupt_ {}, terminate_ {};
};

// How often the loop looks for ended runs, and how often a progress line goes to an output that is no
// terminal.
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr double kLogProgressSeconds = 15;
constexpr std::size_t kErrorExcerpt = 400;

// A word of a command line as a shell takes it back.
std::string Quoted(const std::string& word) {
    // Words made only of these characters pass unchanged. An empty word must be quoted, or it
    // would vanish from the command line.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:,") ==
                             std::string::npos) {
        return word;
    }
    std::string out = "'";
    // A single quote can't stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string CommandText(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + Quoted(w);
    return line;
}

// The simpc processes of the campaign: started, and stopped when the campaign ends before they do.
class Processes {
public:
    // Finds processes here only when the campaign ends early, for instance by an exception. Each
    // is killed and then waited for, so that none still runs or stays a zombie afterwards.
    ~Processes() {
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts `words` with its output dropped and its error output in `errors`; throws when it cannot.
    pid_t start(const std::vector<std::string>& words, const fs::path& errors) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // O_TRUNC empties the file at each start, so a slot's second run doesn't show the error
        // text of its first.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        // The pointers lead into the strings of `words`, which must stay unchanged until the spawn
        // has returned. The cast only meets the signature of posix_spawn, which takes non-const
        // pointers.
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // Unlike posix_spawnp this does not search PATH, so words[0] must be a path to the
        // program. The error comes back as the return value, not through errno.
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + words[0] + ": " + std::strerror(error));
        running_.push_back(pid);
        return pid;
    }

    // One process that has ended, with its wait status; nothing when none has.
    std::optional<std::pair<pid_t, int>> ended(bool block) {
        int status = 0;
        // Waits for any child of this process, not just those in running_, so other code must not
        // start children of its own while a campaign runs. Zero means that none has ended yet and
        // -1 that the wait failed; both give nothing.
        const pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid <= 0) return std::nullopt;
        running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        return std::make_pair(pid, status);
    }

    // Only sends the signal. The process stays in running_ until ended() collects it, so the
    // caller must go on polling.
    static void stop(pid_t pid) { ::kill(pid, SIGKILL); }

private:
    std::vector<pid_t> running_;
};

std::string FirstOf(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts by bytes: a text of 401 bytes keeps its first 400 and gains "...".
    if (text.size() > kErrorExcerpt) text = text.substr(0, kErrorExcerpt) + "...";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Turns a wait status and the files a run left into a RunEnd. exitStatus and signal are 0 when
// they don't apply, so `exited` must be read to tell an exit with 0 from a death by signal.
RunEnd Ended(int status, bool outOfTime, const fs::path& report, const fs::path& errors) {
    RunEnd end;
    end.outOfTime = outOfTime;
    end.exited = WIFEXITED(status);
    end.exitStatus = end.exited ? WEXITSTATUS(status) : 0;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::error_code ec;
    // Without a report file end.report stays unset. A report that can't be parsed, such as one cut
    // short by a kill, puts the parser's message in end.errors, which then takes precedence over
    // the run's error output.
    if (fs::is_regular_file(report, ec)) {
        try {
            std::ifstream in(report);
            end.report = sim::ParseJson(in, report.string());
        } catch (const std::exception& e) {
            end.errors = e.what();
        }
    }
    if (end.errors.empty()) end.errors = FirstOf(errors);
    return end;
}

// Holds the state of one campaign and is used once: run() appends to results_ and never clears it.
// Only one thread touches it, so nothing is locked.
class Campaign {
public:
    explicit Campaign(const CampaignOptions& options) : o_(options) {
        work_.path = fs::temp_directory_path() / ("simpc-campaign-" + std::to_string(::getpid()));
        // The process id keeps campaigns that run at the same time apart. Ids are reused, though,
        // so a folder left by an earlier process may bear the same name and is removed first.
        fs::remove_all(work_.path);
        fs::create_directories(work_.path);
    }

    int run();

private:
    // A slot goes from Idle to Faulted, then either back to Idle or through Second to Idle. Its
    // pid has meaning only outside Idle.
    enum class Stage { Idle, Faulted, Second };
    struct Slot {
        fs::path dir;
        Stage stage = Stage::Idle;
        pid_t pid = 0;
        // An index into results_, which stays valid because results_ is filled before the first
        // slot starts and shrinks only in finish(), when no slot is busy.
        std::size_t result = 0;
        Clock::time_point started;
        // Set once the process has been sent SIGKILL, so it isn't sent again on each pass; ended()
        // passes it on as the sign of a run out of time.
        bool stopped = false;
    };

    std::vector<std::string> machineWords() const {
        if (!o_.machine.empty()) return {"--machine", o_.machine};
        return {"--demo", o_.demo};
    }
    // A simpc run of the command; one for people shows the program's dialog.
    std::vector<std::string> runWords(const std::vector<std::string>& middle, bool forPeople = false) const {
        std::vector<std::string> w{o_.simpc, "run", "--seed", std::to_string(o_.seed)};
        if (!forPeople) w.push_back("--quiet");
        w.insert(w.end(), middle.begin(), middle.end());
        // Keeps the options of the tested program apart from those of simpc.
        w.push_back("--");
        w.insert(w.end(), o_.command.begin(), o_.command.end());
        return w;
    }
    std::vector<std::string> faultedWords(const FaultPoint& p, const fs::path& dir, bool forPeople) const;
    std::vector<std::string> secondWords(const fs::path& dir) const;
    std::string pointCommand(const FaultPoint& p) const;

    bool cleanRun(std::vector<FaultPoint>& points);
    void startFaulted(Slot& slot, std::size_t result);
    void ended(Slot& slot, int status);
    void showProgress(bool last);
    int finish();

    // A reference, not a copy: the options must outlive the campaign.
    const CampaignOptions& o_;
    TemporaryFolder work_;  // removed with everything in it when the campaign ends
    // Declared after work_ and therefore destroyed before it: leftover processes are dead before
    // the folder they write to is removed.
    Processes processes_;
    std::vector<PointResult> results_;
    CleanEnd clean_;  // how the clean run ended and what it left each device running
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastLog_ = Clock::now();
    std::size_t total_ = 0;
};

std::vector<std::string> Campaign::faultedWords(const FaultPoint& p, const fs::path& dir, bool forPeople) const {
    std::vector<std::string> middle = machineWords();
    // A run for people names no report and no kept machine, so `dir` goes unused and the command
    // doesn't depend on the campaign's temporary folder.
    if (!forPeople) {
        for (const std::string& w : {std::string("--report"), (dir / "report.json").string(), std::string("--keep"),
                                     (dir / "machine").string()}) {
            middle.push_back(w);
        }
    }
    middle.push_back("--fault");
    middle.push_back(p.device + ":" + p.faults);
    return runWords(middle, forPeople);
}

std::vector<std::string> Campaign::secondWords(const fs::path& dir) const {
    const std::string machine = (dir / "machine").string();
    // The machine is read from and kept in the same folder, so this run changes what the faulted
    // run left there.
    return runWords({"--machine", machine, "--keep", machine, "--power-cycle", "--report", (dir / "second.json").string()});
}

// Stride and sample are left out on purpose: run() looks --point up in the full list of points,
// before any thinning. Machine, seed, power-back time and command are repeated because the clean
// run that yields the list depends on them, or the points do.
std::string Campaign::pointCommand(const FaultPoint& p) const {
    std::vector<std::string> w{o_.simpc, "campaign"};
    const auto machine = machineWords();
    w.insert(w.end(), machine.begin(), machine.end());
    w.push_back("--seed");
    w.push_back(std::to_string(o_.seed));
    w.push_back("--power-back-ms");
    w.push_back(o_.powerBackMs ? std::to_string(*o_.powerBackMs) : "never");
    w.push_back("--point");
    w.push_back(std::to_string(p.index));
    w.push_back("--");
    w.insert(w.end(), o_.command.begin(), o_.command.end());
    return CommandText(w);
}

// Runs the command without a fault and fills `points` and clean_ from its report. Returns false,
// after saying why on stderr, when the run is no fit basis for judging faults.
bool Campaign::cleanRun(std::vector<FaultPoint>& points) {
    const fs::path dir = work_.path / "clean";
    fs::create_directories(dir);
    std::vector<std::string> middle = machineWords();
    middle.push_back("--report");
    middle.push_back((dir / "report.json").string());
    const std::vector<std::string> words = runWords(middle);
    const pid_t pid = processes_.start(words, dir / "errors.txt");
    // Waited for as every run is: stopped once past its bound of real time.
    const Clock::time_point started = Clock::now();
    bool stopped = false;
    std::optional<std::pair<pid_t, int>> end;
    while (!(end = processes_.ended(false))) {
        std::this_thread::sleep_for(kPollInterval);
        // A stop signal and an overrun both kill the run, once. The loop then keeps polling until
        // the process has been collected.
        if (!stopped && (gStopAsked || std::chrono::duration<double>(Clock::now() - started).count() > o_.realTimeBoundSeconds)) {
            stopped = true;
            Processes::stop(pid);
        }
    }
    const RunEnd run = Ended(end->second, stopped, dir / "report.json", dir / "errors.txt");
    const Judgement judged = JudgeRun(run);
    // UnfitCleanRun needs a report, so a run without one is turned down here; everything below may
    // then dereference run.report.
    const std::string unfit = run.report ? UnfitCleanRun(judged, *run.report) : "no report (" + judged.why + ")";
    if (!unfit.empty()) {
        std::fprintf(stderr, "simpc campaign: the clean run is %s, so no fault can be judged against it:\n  %s\n",
                     unfit.c_str(), CommandText(words).c_str());
        return false;
    }
    const std::vector<DeviceEvents> devices = EventsOfReport(*run.report);
    clean_ = CleanEnd{judged.outcome, RunningVersions(*run.report)};
    std::printf("clean run: %s\n", judged.why.c_str());
    for (const DeviceEvents& d : devices) {
        std::printf("  %s %s: %llu requests, %llu chunks, %llu restarts, %llu erases\n", d.kind.c_str(), d.device.c_str(),
                    static_cast<unsigned long long>(d.requests), static_cast<unsigned long long>(d.chunks),
                    static_cast<unsigned long long>(d.restarts), static_cast<unsigned long long>(d.erases));
    }
    points = EnumeratePoints(devices, PowerLoss{o_.powerBackMs});
    return true;
}

void Campaign::startFaulted(Slot& slot, std::size_t result) {
    // The slot's folder is emptied first. Otherwise a run that dies before writing its report
    // would be judged by the report of the point before it.
    fs::remove_all(slot.dir);
    fs::create_directories(slot.dir);
    slot.result = result;
    slot.stage = Stage::Faulted;
    slot.stopped = false;
    slot.started = Clock::now();
    slot.pid = processes_.start(faultedWords(results_[result].point, slot.dir, false), slot.dir / "errors.txt");
}

// Takes a slot on after its process was collected: judges the run, then starts the second run or
// frees the slot.
void Campaign::ended(Slot& slot, int status) {
    PointResult& r = results_[slot.result];
    // A run that ends after the stop was asked is dropped even if it finished by itself. `done`
    // stays false, and finish() removes the point.
    if (gStopAsked) {  // stopped on the way: no outcome
        slot.stage = Stage::Idle;
        slot.pid = 0;
        return;
    }
    if (slot.stage == Stage::Faulted) {
        const RunEnd end = Ended(status, slot.stopped, slot.dir / "report.json", slot.dir / "errors.txt");
        r.run = JudgeRun(end);
        std::error_code ec;
        // The second run needs the machine folder that --keep names; a faulted run that was killed
        // may have left none, and the point is then done without a recovery.
        if (r.run.leftNotAsMeant && fs::is_directory(slot.dir / "machine", ec)) {
            slot.stage = Stage::Second;
            slot.stopped = false;
            // The second run gets the full real-time bound for itself.
            slot.started = Clock::now();
            slot.pid = processes_.start(secondWords(slot.dir), slot.dir / "errors.txt");
            return;
        }
    } else {
        const RunEnd end = Ended(status, slot.stopped, slot.dir / "second.json", slot.dir / "errors.txt");
        // Compared with how the clean run ended as well as with the faulted run's own outcome, so
        // r.run must be set by then.
        r.recovery = JudgeRecovery(end, clean_, r.run.outcome);
    }
    r.done = true;
    slot.stage = Stage::Idle;
    slot.pid = 0;
}

void Campaign::showProgress(bool last) {
    if (!o_.progress) return;
    Tally tally;
    // Counted afresh from the finished points each time, so there is no running total to keep in
    // step.
    for (const PointResult& r : results_) {
        if (r.done) tally.add(r);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::string line = ProgressLine(tally, total_, elapsed);
    // On a terminal the line is rewritten in place, and only the last one ends with a newline.
    // Elsewhere whole lines are written, at least 15 seconds apart except for the last.
    if (::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), last ? "\n" : "");
    } else if (last || std::chrono::duration<double>(Clock::now() - lastLog_).count() >= kLogProgressSeconds) {
        lastLog_ = Clock::now();
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

int Campaign::run() {
    // Lives until run() returns, so signals are caught during the clean run and finish() too.
    const StopSignals signals;
    std::vector<FaultPoint> points;
    if (!cleanRun(points)) return 2;
    const std::size_t all = points.size();
    // At most one choice applies: a single point goes before a stride, and a stride before a
    // sample. A stride of 1 selects nothing and lets a sample take effect.
    if (o_.point) {
        if (*o_.point >= points.size()) {
            std::fprintf(stderr, "simpc campaign: there is no point %zu (the clean run gives %zu points)\n", *o_.point,
                         points.size());
            return 2;
        }
        points = {points[*o_.point]};
    } else if (o_.stride > 1) {
        points = Stride(points, o_.stride);
    } else if (o_.sample > 0) {
        points = Sample(points, o_.sample, o_.seed);
    }
    total_ = points.size();
    std::printf("%zu fault points, %zu of them to run, %u at a time\n", all, total_, o_.jobs);
    std::fflush(stdout);
    for (const FaultPoint& p : points) results_.push_back(PointResult{p, {}, {}, false});

    // Zero jobs still give one slot; with none, the loop below would never start a run or end.
    std::vector<Slot> slots(std::max(1u, o_.jobs));
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].dir = work_.path / ("slot" + std::to_string(i));
    std::size_t next = 0;
    auto busy = [&] { return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.stage != Stage::Idle; }); };
    Clock::time_point lastShown = Clock::now();
    // After a stop no new run starts, but the loop goes on until every killed process has been
    // collected and its slot is idle.
    while ((next < results_.size() && !gStopAsked) || busy()) {
        for (Slot& slot : slots) {
            if (gStopAsked && slot.stage != Stage::Idle && !slot.stopped) {
                slot.stopped = true;
                Processes::stop(slot.pid);
            }
            if (slot.stage == Stage::Idle && next < results_.size() && !gStopAsked) startFaulted(slot, next++);
        }
        // Takes one ended process per pass and starts over without sleeping, so the freed slot is
        // filled at once and further ended processes follow quickly.
        if (const auto end = processes_.ended(false)) {
            for (Slot& slot : slots) {
                if (slot.stage != Stage::Idle && slot.pid == end->first) ended(slot, end->second);
            }
            continue;
        }
        std::this_thread::sleep_for(kPollInterval);
        for (Slot& slot : slots) {
            const double took = std::chrono::duration<double>(Clock::now() - slot.started).count();
            // The stage is tested because an idle slot still holds the start time of its last run,
            // or none at all.
            if (slot.stage != Stage::Idle && !slot.stopped && took > o_.realTimeBoundSeconds) {
                slot.stopped = true;
                Processes::stop(slot.pid);
            }
        }
        if (Clock::now() - lastShown > std::chrono::milliseconds(250)) {
            lastShown = Clock::now();
            showProgress(false);
        }
    }
    std::fflush(stdout);
    showProgress(true);
    return finish();
}

int Campaign::finish() {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (gStopAsked) {
        // Must come before the counting and the tables, since points without an outcome would
        // otherwise be reported as if they had one.
        results_.erase(std::remove_if(results_.begin(), results_.end(), [](const PointResult& r) { return !r.done; }),
                       results_.end());
        std::printf("\nstopped: the %zu points done of %zu\n", results_.size(), total_);
    }
    std::size_t runs = 0, bad = 0;
    // The clean run isn't counted. Ten points of which three needed a second run make 7 + 6 = 13
    // runs.
    for (const PointResult& r : results_) runs += r.recovery.recovery == Recovery::NotNeeded ? 1 : 2;
    std::printf("\n%s", TableText(results_).c_str());
    std::printf("%zu points, %zu runs in %s of real time (%.1f runs a second, %u at a time)\n", results_.size(), runs,
                Duration(elapsed).c_str(), elapsed > 0 ? runs / elapsed : 0.0, o_.jobs);
    json points = json::array();
    for (const PointResult& r : results_) {
        json j = PointJson(r);
        j["run_alone"] = pointCommand(r.point);
        // The empty folder is fine here, because a command for people leaves the folder out.
        j["simpc_run"] = CommandText(faultedWords(r.point, {}, true));
        points.push_back(j);
        // Every point is already in the JSON array here; good ones are printed only when a single
        // point was asked for.
        if (!r.bad() && !o_.point) continue;
        bad += r.bad() ? 1 : 0;
        std::printf("\n%s %zu: %s %s at %llu: %s (%s)", r.bad() ? "bad point" : "point", r.point.index,
                    r.point.device.c_str(), r.point.kind.c_str(),
                    static_cast<unsigned long long>(r.point.position), OutcomeName(r.run.outcome), r.run.why.c_str());
        if (r.recovery.recovery != Recovery::NotNeeded) {
            const std::string why = r.recovery.why.empty() ? std::string() : " (" + r.recovery.why + ")";
            std::printf("; second run: %s%s, %s (%s)", RecoveryName(r.recovery.recovery), why.c_str(),
                        OutcomeName(r.recovery.run.outcome), r.recovery.run.why.c_str());
        }
        std::printf("\n  alone: %s\n  watch: %s\n", pointCommand(r.point).c_str(), j["simpc_run"].get<std::string>().c_str());
    }
    if (!o_.jsonFile.empty()) {
        const json out = {{"command", CommandText(o_.command)},
                          {"stopped", gStopAsked != 0},
                          {"machine", o_.machine.empty() ? "demo " + o_.demo : o_.machine},
                          {"seed", o_.seed},
                          {"real_time_s", elapsed},
                          {"runs", runs},
                          {"table", TableJson(results_)},
                          {"points", points}};
        std::ofstream file(o_.jsonFile);
        file << out.dump(1) << "\n";
        // Closed before the test because buffered text may reach the disk only now, and a full
        // disk would show only then.
        file.close();
        if (!file) {
            std::fprintf(stderr, "simpc campaign: cannot write %s\n", o_.jsonFile.c_str());
            return 2;
        }
    }
    // Checked after the tables and the JSON file are out, so a stopped campaign still delivers its
    // finished points but never returns 0 or 1.
    if (gStopAsked) return 2;
    return bad == 0 ? 0 : 1;
}

}  // namespace

// Turns any exception, such as a process that can't be started, into status 2. By the time it is
// caught the Campaign is destroyed, its processes are killed and the old signal handlers are back.
int RunCampaign(const CampaignOptions& options) {
    try {
        Campaign campaign(options);
        return campaign.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simpc campaign: %s\n", e.what());
        return 2;
    }
}

}  // namespace simpc
