/*
 * Runs a set of scan steps and assembles their results into one report. A single ScanRun is handed
 * from step to step: probes fill its facts, section builders then read those facts, and the extra
 * findings come last, so the calling order is part of the contract. Probes, builders and extra
 * findings go through guarded, which turns an exception into a note. The clock is read before the
 * first step and after the last.
 */
#include "agent/scan/scan.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "platform/clock.h"

namespace zt::scan {

namespace {

// Runs one step; a fault of ours becomes a note instead of ending the scan.
template <class F>
bool guarded(ScanRun& run, std::string_view what, F&& f) {
    // Whatever f wrote to run before throwing stays there. Only the false result tells the caller
    // that the step did not finish.
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        run.note(fmt::format("{}: falha inesperada ({})", what, e.what()));
    } catch (...) {
        run.note(fmt::format("{}: falha inesperada", what));
    }
    return false;
}

void probe(ScanRun& run, std::string_view what, const ScanSteps::Probe& p) {
    // Calling an empty std::function throws, which guarded would record as a fault. The check
    // keeps an omitted probe silent.
    if (p) guarded(run, what, [&] { p(run); });
}

ReportSection section(ScanRun& run, SectionId id, const ScanSteps::Section& build) {
    ReportSection s = make_section(id);
    if (!build) return s;
    // The enumerator is used as an index, so kSections must list its entries in the order of
    // SectionId.
    const auto title = kSections[static_cast<size_t>(id)].title;
    if (!guarded(run, fmt::format("seção {}", title), [&] { s = build(run); })) s = make_section(id);
    // The slot decides id and title, whatever the builder returned. Its status and rows are kept.
    const auto canonical = make_section(id);
    s.id = canonical.id;
    s.title = canonical.title;
    return s;
}

}  // namespace

SetupReport setup_scan() { return setup_scan(default_scan_steps()); }

SetupReport setup_scan(const ScanSteps& steps) {
    using namespace std::chrono;
    const auto started = clk::mono();
    const auto since_epoch = duration_cast<seconds>(clk::wall().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number,
    // so it becomes 0.
    const uint64_t unix_now = since_epoch < 0 ? 0 : static_cast<uint64_t>(since_epoch);

    ScanRun run;
    run.today = day_number(unix_now);
    run.report.collected_at = utc_timestamp(unix_now);

    // Loaded ahead of the probes, since later steps reach it through run.cat(), which stays null
    // on an error.
    auto cat = steps.catalog_load ? steps.catalog_load() : hw_catalog_load();
    if (cat) {
        run.catalog = std::move(*cat);
        run.report.facts.catalog_version = run.catalog->catalog_version;
    } else {
        run.note(cat.error());
    }

    probe(run, "processador", steps.cpu_probe);
    probe(run, "placa de vídeo", steps.gpu_probe);
    probe(run, "firmware", steps.firmware_probe);
    probe(run, "discos", steps.disk_probe);
    probe(run, "Windows", steps.windows_probe);
    probe(run, "monitores", steps.display_probe);
    probe(run, "CIM", steps.cim);

    auto& sections = run.report.sections;
    sections.push_back(section(run, SectionId::Cpu, steps.cpu_section));
    sections.push_back(section(run, SectionId::Gpu, steps.gpu_section));
    sections.push_back(section(run, SectionId::Memory, steps.memory_section));
    sections.push_back(section(run, SectionId::Storage, steps.storage_section));
    sections.push_back(section(run, SectionId::Board, steps.board_section));
    sections.push_back(section(run, SectionId::Windows, steps.windows_section));
    sections.push_back(section(run, SectionId::Displays, steps.displays_section));

    if (steps.findings_extra) {
        // Stays empty if the step throws, so the loop below then adds nothing.
        std::vector<Finding> extra;
        guarded(run, "achados extras", [&] { extra = steps.findings_extra(run); });
        for (auto& f : extra) run.report.findings.push_back(std::move(f));
    }

    const auto elapsed = clk::mono() - started;
    const auto ms = elapsed.count() < 0 ? 0 : duration_cast<milliseconds>(elapsed).count();
    run.report.elapsed_ms = static_cast<uint32_t>(static_cast<uint64_t>(ms));
    // Needs all seven sections in place. Findings are not consulted.
    run.report.overall = overall_status(run.report.sections);
    // report is a member of a local, so without the move it would be copied.
    return std::move(run.report);
}

}  // namespace zt::scan
