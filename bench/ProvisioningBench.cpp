// Status checks and installs over large hand-kept configuration files: a Continue
// config.yaml with thousands of the user's models or of their rules, and a VS Code settings.json of
// thousands of settings that the Roo Code install edits. The application runs the
// status checks on its main thread. Each case also reports the memory it took at its
// peak ("peak_MB", above what was resident before it; run one case at a time with
// --benchmark_filter for a figure of its own).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <malloc.h>

#include "model/RelaydenError.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/ContinueIntegration.h"

using namespace relayden;
namespace fs = std::filesystem;

namespace {

// VmRSS or VmHWM of this process, in kB.
long statusKilobytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Peak memory of what runs after it, reported as the counter "peak_MB".
class PeakMemory {
public:
    PeakMemory() {
        // Memory freed before is given back, so that what follows has to take its own.
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        resident_ = statusKilobytes("VmRSS");
    }
    void report(benchmark::State& state) const {
        state.counters["peak_MB"] = static_cast<double>(statusKilobytes("VmHWM") - resident_) / 1024.0;
    }

private:
    long resident_ = 0;
};

struct Home {
    fs::path root = fs::temp_directory_path() / ("relayden-bench-" + std::to_string(::getpid()));
    AgentProvisioner provisioner{root / "home", {{"XDG_CONFIG_HOME", (root / "xdg").string()}}};
    Home() { fs::remove_all(root); }
    ~Home() { fs::remove_all(root); }
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
};

// The user's models after `ours` (our block, as an install puts it there).
std::string continueConfig(std::size_t bytes, const std::string& ours = "") {
    std::string text = "name: Mine\nversion: 1.0.0\nschema: v1\nmodels:\n" + ours;
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "  - name: Model " + std::to_string(i) + "\n    provider: ollama\n    model: llama-" +
                std::to_string(i) + "\n    roles:\n      - chat\n";
    return text;
}

// The user's rules, one a line (about 120,000 in 10 MB), after our block.
std::string continueRules(std::size_t bytes) {
    std::string text = "name: Mine\nversion: 1.0.0\nschema: v1\nmodels:\n" + continueModelsBlock(RelaydenSettings()) +
                       "\nrules:\n";
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "  - Rule " + std::to_string(i) + ": keep each answer short, and name every file you change.\n";
    return text;
}

std::string editorSettings(std::size_t bytes) {
    std::string text = "{\n  // mine\n";
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "  \"extension.setting" + std::to_string(i) + "\": \"value " + std::to_string(i) + "\",\n";
    return text + "  \"editor.fontSize\": 14\n}\n";
}

void BM_ContinueStatus(benchmark::State& state) {
    Home home;
    home.write(home.root / "home" / ".continue" / "config.yaml",
               continueConfig(state.range(0) << 20, continueModelsBlock(RelaydenSettings()) + "\n"));
    PeakMemory peak;
    for (auto _ : state) benchmark::DoNotOptimize(home.provisioner.status(AgentIntegrationID::continueDev, RelaydenSettings()));
    peak.report(state);
}
BENCHMARK(BM_ContinueStatus)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ContinueStatusOfRules(benchmark::State& state) {
    Home home;
    home.write(home.root / "home" / ".continue" / "config.yaml", continueRules(state.range(0) << 20));
    PeakMemory peak;
    for (auto _ : state) benchmark::DoNotOptimize(home.provisioner.status(AgentIntegrationID::continueDev, RelaydenSettings()));
    peak.report(state);
}
BENCHMARK(BM_ContinueStatusOfRules)->Arg(10)->Unit(benchmark::kMillisecond);

// Installs into the user's file as it was before any install (rewritten, untimed, each time).
void installEach(benchmark::State& state, AgentIntegrationID id, const fs::path& file, const std::string& text) {
    Home home;
    PeakMemory peak;
    for (auto _ : state) {
        state.PauseTiming();
        home.write(home.root / file, text);
        state.ResumeTiming();
        try {
            home.provisioner.install(id, RelaydenSettings());
        } catch (const RelaydenError& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    peak.report(state);
}

void BM_ContinueInstall(benchmark::State& state) {
    installEach(state, AgentIntegrationID::continueDev, "home/.continue/config.yaml", continueConfig(state.range(0) << 20));
}
BENCHMARK(BM_ContinueInstall)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ContinueInstallOfRules(benchmark::State& state) {
    installEach(state, AgentIntegrationID::continueDev, "home/.continue/config.yaml", continueRules(state.range(0) << 20));
}
BENCHMARK(BM_ContinueInstallOfRules)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_RooStatus(benchmark::State& state) {
    Home home;
    home.write(home.root / "xdg" / "Code" / "User" / "settings.json", editorSettings(state.range(0) << 20));
    home.provisioner.install(AgentIntegrationID::roo, RelaydenSettings());
    PeakMemory peak;
    for (auto _ : state) benchmark::DoNotOptimize(home.provisioner.status(AgentIntegrationID::roo, RelaydenSettings()));
    peak.report(state);
}
BENCHMARK(BM_RooStatus)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_RooInstall(benchmark::State& state) {
    installEach(state, AgentIntegrationID::roo, "xdg/Code/User/settings.json", editorSettings(state.range(0) << 20));
}
BENCHMARK(BM_RooInstall)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
