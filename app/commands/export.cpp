/*
 * Gathers what an export holds, turns it into JSON text and puts that on disk. export_build runs
 * the steps in order: the two thread readings, a monitor sample, the engine's view, the wall
 * clock, the text, the write. It looks at the stop token after the thread measure and again just
 * before the write. A monitor or engine that gives nothing leaves null in the document instead of
 * failing the job. The write lock is the only changing state that jobs share here.
 */
#include "app/commands/export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <map>
#include <mutex>

#include "agent/base/json_file.h"
#include "agent/optimizer/engine/view.h"
#include "agent/scan/report_json.h"
#include "common/json_nested.h"
#include "agent/scan/text_forms.h"
#include "platform/clock.h"

namespace zt::app {

using json::Json;

namespace {

// Goes into the document row by row in this order. The array size is written out, so a new rule
// needs the number raised too; a number larger than the rows given would export empty ones.
constexpr std::array<BlacklistRule, 25> kBlacklist{{
    {"L-01", "Desativar Defender, proteção em tempo real ou Tamper Protection"},
    {"L-02", "Desativar Windows Update (wuauserv, UsoSvc, WaaSMedicSvc) ou updates de driver"},
    {"L-03", "Desativar VBS, HVCI ou Integridade de Memória"},
    {"L-04", "Desativar o UAC ou rodar o app inteiro como SYSTEM"},
    {"L-05", "Limpar Prefetch ou desativar SysMain às cegas"},
    {"L-06", "Desativar, fixar ou encolher o pagefile sem critério"},
    {"L-07", "Limpeza de registro em massa"},
    {"L-08",
     "Tweaks placebo (SystemResponsiveness, NetworkThrottlingIndex, Win32PrioritySeparation, LargeSystemCache, "
     "DisablePagingExecutive, SvcHostSplitThresholdInKB): proibido gravar valor diferente do padrão. Restaurar o "
     "padrão só dentro de ação de catálogo com snapshot e rollback aprovada pela 03 (A-SEC-TWEAKPACK-REVERT) — R1.2 "
     "§8.4"},
    {"L-09", "Editar o BCD (useplatformclock, disabledynamictick, tscsyncpolicy)"},
    {"L-10", "Forçar timer resolution global residente"},
    {"L-11", "Otimizadores de RAM (esvaziar Working Sets / Standby List)"},
    {"L-12", "Alterar MSI mode ou afinidade de IRQ"},
    {"L-13", "Alterar serviços assinados pela Microsoft (debloat)"},
    {"L-14", "Encerrar processos críticos ou reiniciar o dwm automaticamente"},
    {"L-15", "Instalar driver de kernel próprio (SPD/SMBus/MSR)"},
    {"L-16", "Mexer no BIOS por qualquer via"},
    {"L-17", "Limpar dados/cache/cookies do navegador ou fechar/recarregar abas"},
    {"L-18", "Desinstalar drivers ou firmware automaticamente"},
    {"L-19", "Desativar HAGS ou MPO por padrão"},
    {"L-20", "Alterar em massa propriedades avançadas da placa de rede"},
    {"L-21", "Usar wmic.exe ou VBScript como fallback"},
    {"L-22", "Executar ação sem snapshot de rollback gravado e verificado"},
    {"L-23", "Instalar, apagar ou renomear planos de energia automaticamente"},
    {"L-24", "Oferecer \"liberar RAM\" / \"limpar memória\" em qualquer forma"},
    {"L-25", "Silenciar R-SEC-TWEAKPACK de forma permanente (máximo 30 dias)"},
}};

// A 32-bit fraction as the shortest decimal that reads back as the same 32-bit value; the JSON
// writer then writes that decimal (with ".0" on whole numbers). Not finite: null.
Json f32(float v) {
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(v)) return Json(nullptr);
    char buf[48];
    // Widening the float directly would show its rounding: 0.1f becomes 0.10000000149011612 as a
    // double, while the text "0.1" reads back as 0.1. One byte is held back because to_chars
    // writes no terminator and strtod needs one.
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    return Json(std::strtod(buf, nullptr));
}

// Appends one member of the document's top object: two spaces, the key, ": ", the value laid
// out one level deep.
void member(std::string& out, std::string_view key, const Json& value, bool last = false) {
    out += "  ";
    out += json::dump(Json(std::string(key)));
    out += ": ";
    out += json::dump_pretty(value, 1);
    out += last ? "\n" : ",\n";
}

// Writes of this program take turns: one temporary name per target, never shared.
std::mutex g_write;

}  // namespace

Status export_path_check(std::string_view path) { return json_target_check(path); }

std::vector<SelfThreadRow> self_threads_measure(const ThreadSource& source, const cancel::Token& stop) {
    // Each reader falls back to the platform on its own, so a test may replace just one of the
    // two.
    const auto ids = source.ids ? source.ids : std::function<std::vector<uint32_t>()>(thread::own_thread_ids);
    const auto info = source.info ? source.info
                                  : std::function<std::optional<thread::ThreadCpu>(uint32_t)>(thread::thread_cpu_info);

    // Processor time by thread id at the first reading. A thread that can't be read is left out,
    // and the second reading then treats it as new.
    std::map<uint32_t, int64_t> first;
    for (uint32_t tid : ids())
        if (auto i = info(tid)) first[tid] = i->cpu_time_100ns;

    const auto t0 = clk::mono();
    // A false answer means the pause was cut short by the stop token; a share worked out over a
    // partial pause is not reported.
    if (!stop.sleep_for(std::chrono::seconds(5))) return {};
    const auto t1 = clk::mono();
    double interval = std::chrono::duration<double>(t1 - t0).count();
    // The share is divided by the time that really passed, not by the nominal 5 s. The floor keeps
    // a clock that did not move from causing a division by zero, and the negated test would catch
    // NaN as well.
    if (!(interval >= 0.001)) interval = 0.001;

    std::vector<SelfThreadRow> rows;
    for (uint32_t tid : ids()) {
        auto i = info(tid);
        if (!i) continue;
        auto it = first.find(tid);
        // A thread without a first reading is compared with itself, so it shows 0 percent but
        // keeps its total time. The clamp below covers an id reused by a younger thread, whose
        // count can be lower than the first one.
        const int64_t before = it != first.end() ? it->second : i->cpu_time_100ns;
        const double used = static_cast<double>(std::max<int64_t>(i->cpu_time_100ns - before, 0));
        SelfThreadRow row;
        row.tid = tid;
        row.name = scan::wide_to_string(i->description.data(), i->description.size());
        row.total_cpu_s = static_cast<double>(i->cpu_time_100ns) * 0.0000001;
        // Times are in units of 100 ns: 12,500,000 units used over 5 s are 1.25 s, which gives 25
        // percent of one logical processor.
        row.core_pct = static_cast<float>(used * 0.0000001 / interval * 100);
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SelfThreadRow& a, const SelfThreadRow& b) {
        // strong_order ranks every floating-point value, NaN included, so the sort always has a
        // consistent order. Rows equal in both figures stay in the order of the listing.
        const auto by_pct = std::strong_order(a.core_pct, b.core_pct);
        if (by_pct != 0) return by_pct > 0;
        return std::strong_order(a.total_cpu_s, b.total_cpu_s) > 0;
    });
    // Cut only after sorting, so the rows dropped are the least busy ones.
    if (rows.size() > kMaxSelfThreads) rows.resize(kMaxSelfThreads);
    return rows;
}

std::string export_document(const ExportJob& job, const ExportGathered& parts) {
    Json app = Json::object();
    app["name"] = std::string(kExportAppName);
    app["version"] = job.version;

    Json runtime = Json::object();
    runtime["version"] = job.version;
    runtime["elevated"] = job.elevated;
    runtime["executionMode"] = job.execution_mode;
    runtime["intervalMs"] = job.interval_ms;
    runtime["minIntervalMs"] = kMinIntervalMs;
    runtime["maxIntervalMs"] = kMaxIntervalMs;
    runtime["registeredActions"] = job.registered_actions;

    Json threads = Json::array();
    for (const auto& r : parts.self_threads) {
        Json t = Json::object();
        t["tid"] = r.tid;
        t["name"] = r.name;
        t["corePct"] = f32(r.core_pct);
        t["totalCpuS"] = json::number_or_null(r.total_cpu_s);
        threads.push_back(std::move(t));
    }
    Json blacklist = Json::array();
    for (const auto& b : kBlacklist) {
        Json row = Json::object();
        row["id"] = std::string(b.id);
        row["rule"] = std::string(b.rule);
        blacklist.push_back(std::move(row));
    }

    // The top level is put together as text, so its members appear in the order of these calls.
    // The last one must pass true, or a comma would stand before the closing brace.
    std::string out = "{\n";
    member(out, "schema", Json(std::string(kExportSchema)));
    member(out, "generatedAt", Json(scan::utc_timestamp(parts.unix_now)));
    member(out, "app", app);
    member(out, "runtime", runtime);
    // The report has its own writer that appends straight to the text, so the indent and the comma
    // that member would add are written by hand.
    out += "  ";
    scan::setup_report_json_pretty(job.report.get(), out, 1);
    out += ",\n";
    member(out, "live", parts.live ? *parts.live : Json(nullptr));
    // Exactly one of live and liveNote is null: the note is there only when the sample is not.
    member(out, "liveNote", parts.live ? Json(nullptr) : Json(std::string(kLiveNote)));
    member(out, "optimizer", parts.optimizer ? *parts.optimizer : Json(nullptr));
    member(out, "obs", obs::obs_status_view_json(job.obs));
    member(out, "selfThreads", threads);
    member(out, "blacklist", blacklist, true);
    out += "}";
    return out;
}

Status export_build(ExportJob job) {
    // The program's end: nothing more is gathered, nothing is written.
    const cancel::Token& stop = job.stop ? *job.stop : cancel::never();
    const auto ending = [] { return err(std::string(cancel::kEncerrando)); };
    ExportGathered parts;
    parts.self_threads = self_threads_measure(job.threads, stop);
    if (stop.requested()) return ending();
    if (job.monitor) {
        if (auto sample = live::monitor_sample_wait(*job.monitor, 3, 0)) parts.live = live::live_sample_json(*sample);
    }
    if (job.engine) {
        auto view = opt::optimizer_request(*job.engine, opt::EngineCommand::state());
        // The view arrives as JSON text; parsing it lets member lay it out at the document's own
        // indentation.
        if (view) parts.optimizer = Json::parse(opt::optimizer_view_json(std::move(view).value()));
        // The job's sending end is released here, before the text is built and the disk is waited
        // for.
        job.engine.reset();
    }
    const int64_t now = clk::unix_seconds();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge date;
    // it becomes 0.
    parts.unix_now = now < 0 ? 0 : static_cast<uint64_t>(now);

    std::string text;
    try {
        text = export_document(job, parts);
    } catch (const json::Json::exception& e) {
        // Nothing has been written at this point, so the target keeps its old content.
        return err("serialização: " + std::string(e.what()));
    }
    // The last look at the token: once the write has begun it is carried through.
    if (stop.requested()) return ending();
    return export_write_file(job.path, text);
}

Status export_write_file(std::string_view target, std::string_view text) {
    // Held through the flush and the rename, so a second export waits here until the first is
    // completely done.
    std::lock_guard lock(g_write);
    auto w = json_write_atomic(target, text, WriteSequence::Durable);
    if (w) return {};
    const WriteError& e = w.error();
    // The failed step chooses the wording: a temporary file that can't be created is named by its
    // own path, a failed rename by the target. Folder and write failures share the text after the
    // switch.
    switch (e.step) {
        case WriteStep::CreateTemp: return err("criar " + e.path + ": " + e.os.text());
        case WriteStep::Flush: return err("sync: " + e.os.text());
        case WriteStep::Move: return err("renomear para " + std::string(target) + ": " + e.os.text());
        case WriteStep::CreateFolders:
        case WriteStep::Write: break;
    }
    return err("gravar: " + e.os.text());
}

}  // namespace zt::app
