// The export document: one JSON file with the program's picture of the machine and of itself at
// one moment (the last set-up report, a live snapshot, the optimizer's state, the OBS link's
// status, the processor use of the program's own threads and the rules of what it never does),
// pretty-printed and written whole through a temporary file and a rename.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/live/monitor_shared.h"
#include "agent/obs/obs_status.h"
#include "agent/optimizer/state/engine_sender.h"
#include "agent/scan/report.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/cancel.h"
#include "platform/thread.h"

namespace zt::app {

inline constexpr std::string_view kExportSchema = "pravik.export/3";
inline constexpr std::string_view kExportAppName = "Pravik Setup";
inline constexpr std::string_view kLiveNote = "amostrador indisponível no momento da exportação";
inline constexpr std::string_view kExportFailed = "exportação falhou: ";
inline constexpr uint32_t kMinIntervalMs = 500;
inline constexpr uint32_t kMaxIntervalMs = 10000;
inline constexpr size_t kMaxSelfThreads = 20;

// What the program never does, L-01 to L-25.
struct BlacklistRule {
    std::string_view id;
    std::string_view rule;
};

// The target the user chose: absolute ("caminho precisa ser absoluto"), a file name with the
// extension json in any case ("o arquivo precisa ter extensão .json"), in an existing folder
// ("pasta de destino inexistente").
Status export_path_check(std::string_view path);

// One of the program's threads: its processor use during the measuring pause (percent of one
// logical processor) and its whole processor time.
struct SelfThreadRow {
    uint32_t tid = 0;
    std::string name;
    float core_pct = 0;
    double total_cpu_s = 0;
};

// Where the measure reads the threads (the platform's calls unless a test gives others).
struct ThreadSource {
    std::function<std::vector<uint32_t>()> ids;
    std::function<std::optional<thread::ThreadCpu>(uint32_t)> info;
};

// Two readings of the program's threads 5 s apart (on the injectable clock): at most 20 rows,
// the busiest first (ties: the larger total time first). A thread that started meanwhile shows 0,
// one that ended or can't be read is missing. The pause ends when `stop` is set (no rows then).
std::vector<SelfThreadRow> self_threads_measure(const ThreadSource& source = {},
                                                const cancel::Token& stop = cancel::never());

// What the command gathers at once and hands to its background job.
struct ExportJob {
    std::string path;
    std::optional<opt::EngineSender> engine;  // none: the engine is not available
    obs::ObsStatus obs;
    std::string version;
    std::string execution_mode;  // "enabled" or "readOnly"
    uint64_t registered_actions = 0;
    uint32_t interval_ms = 0;
    bool elevated = false;
    std::shared_ptr<live::MonitorShared> monitor;
    std::shared_ptr<const scan::SetupReport> report;
    ThreadSource threads;  // the platform's unless a test gives others
    // The run's shut-down token: once it is set the job stops and writes nothing (none: never).
    const cancel::Token* stop = nullptr;
};

// The parts the job gathers itself.
struct ExportGathered {
    std::vector<SelfThreadRow> self_threads;
    std::optional<json::Json> live;       // the "live:snapshot" object, none when the sampler gave none
    std::optional<json::Json> optimizer;  // the optimizer view, none when the engine gave none
    uint64_t unix_now = 0;
};

// The whole document text in the file's layout.
std::string export_document(const ExportJob& job, const ExportGathered& parts);

// The background job: measures the threads, asks the sampler and the engine, builds the text and
// writes the file. Errors: "serialização: ...", "criar <tmp>: ...", "gravar: ...", "sync: ...",
// "renomear para <alvo>: ...", cancel::kEncerrando (the program's end: nothing written).
Status export_build(ExportJob job);

// Writes the text whole to the target through "<nome>.json.tmp", flushed to the disk before the
// rename; the target is untouched by any failure and no temporary file is left. Writes of this
// program take turns, so two exports to one target never share the temporary file.
Status export_write_file(std::string_view target, std::string_view text);

}  // namespace zt::app
