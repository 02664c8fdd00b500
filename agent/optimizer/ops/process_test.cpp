// Opening a process target, telling whether it lives, and how each failed call reads.
#include <fmt/format.h>

#include "agent/optimizer/ops/process_test_util.h"

#include "common/json.h"

namespace zt::opt::testing {
namespace {

// The four calls on an action that the tests make through one entry point, run_slot, so that a
// loop or a table row can name the call. The desired, matches and target_alive methods are not
// part of it; tests call those directly.
enum class Slot { Capture, Apply, Verify, Revert };
constexpr Slot kSlots[] = {Slot::Capture, Slot::Apply, Slot::Verify, Slot::Revert};

// Each id is looked up in the fixture's action list, which throws for one it doesn't know, so a
// wrong id here can't pass as a skipped case. An id added here also needs a branch in inputs_for.
const char* const kIds[] = {"A-PROC-PRIORITY", "A-PROC-ECOQOS", "A-PROC-CPUSET", "A-PROC-MEMPRIO",
                            "A-PROC-WS-TRIM-COND"};

// Well-formed desired and saved states of each action; the saved ones differ from Slack's.
struct Inputs {
    Json desired;
    Json saved;
};

// The last return serves as the default: an id with no branch of its own gets the fields of the
// working set trim.
Inputs inputs_for(std::string_view id) {
    if (id == "A-PROC-PRIORITY") return {{{"class", 64}}, {{"class", 16384}}};
    if (id == "A-PROC-ECOQOS") return {{{"controlMask", 1}, {"stateMask", 1}}, {{"controlMask", 1}, {"stateMask", 0}}};
    // The inner braces make a one-element list, not a number: this is {"ids":[256]}, the form the
    // verify test below sees printed.
    if (id == "A-PROC-CPUSET") return {{{"ids", {256}}}, {{"ids", {257}}}};
    if (id == "A-PROC-MEMPRIO") return {{{"memoryPriority", 1}}, {{"memoryPriority", 2}}};
    // The only action whose desired and saved states share no fields. The uint64_t is needed for
    // the shift: 1 << 40 doesn't fit an int, while here it gives 1099511627776.
    return {{{"trimFrom", uint64_t{1} << 40}}, {{"flags", 0}, {"maxWs", 2000000}, {"minWs", 300000}, {"workingSet", 0}}};
}

// Makes one call with the inputs that belong to the action's own id. Capture returns a state and
// the other three only a status, so its state is dropped and its error passed on, which lets
// callers treat all four alike.
OptStatus run_slot(const Action& a, Slot slot, const Target& t) {
    const Inputs in = inputs_for(a.spec().id);
    switch (slot) {
        case Slot::Capture: {
            auto r = a.capture(t);
            if (!r) return err(r.error());
            return {};
        }
        case Slot::Apply: return a.apply(t, in.desired);
        case Slot::Verify: return a.verify(t, in.desired);
        case Slot::Revert: return a.revert(t, in.saved);
    }
    // Every Slot returns inside the switch, so this is reached only by a value outside the enum.
    return {};
}

const char* slot_name(Slot s) {
    switch (s) {
        case Slot::Capture: return "capture";
        case Slot::Apply: return "apply";
        case Slot::Verify: return "verify";
        case Slot::Revert: return "revert";
    }
    return "?";
}

// Seven targets, five actions and four slots make 140 refusals. The two rows that pair Slack's pid
// with another image show that the image given in the target decides, not the name in the process
// table, and that neither the folder nor upper case hides it.
TEST_F(ProcessActionTest, ProtectedTargetIsRefusedBeforeAnyOpen) {
    struct Case {
        uint32_t pid;
        std::string image;
        const char* reason;
    } cases[] = {
        {4, "System", "processo do kernel"},
        {0, "", "processo do kernel"},
        {proc::current_pid(), "Zantor.exe", "o próprio agente"},
        {1408, "svchost.exe", "processo de sistema"},
        {kSlack, "C:\\Windows\\System32\\LSASS.EXE", "processo de sistema"},
        {3312, "vgc.exe", "anti-cheat"},
        {kSlack, "FiveM_b2944_GTAProcess.exe", "anti-cheat"},
    };
    for (const auto& c : cases)
        for (const char* id : kIds)
            for (Slot slot : kSlots) {
                SCOPED_TRACE(fmt::format("{} {} {}", c.pid, id, slot_name(slot)));
                // Counted anew for each call, so the equality below shows that this very call was
                // refused without opening a process.
                const uint64_t opens = sim::process_open_calls();
                auto r = run_slot(action(id), slot, ProcessTarget{c.pid, c.image, 0});
                ASSERT_FALSE(r);
                // Only the end is compared, because a revert may put its own prefix before the
                // reason.
                EXPECT_TRUE(to_text(r.error()).ends_with(std::string("alvo na lista de exclusão: ") + c.reason))
                    << to_text(r.error());
                EXPECT_EQ(sim::process_open_calls(), opens);
            }
    // Reading or writing, the excluded error itself (not wrapped) where nothing is reverted.
    auto r = action("A-PROC-PRIORITY").capture(ProcessTarget{4, "System", 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OptError::excluded("processo do kernel"));
}

// Codes 5 and 87 from the open have texts of their own; any other code in the table, such as 1450,
// is quoted as a number after the name of the call.
TEST_F(ProcessActionTest, OpenErrorCodesMapToTheirTexts) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {5, "pré-condição: acesso negado (processo elevado ou protegido) — não é elevado automaticamente"},
        {87, "alvo não existe mais"},
        {1450, "pré-condição: OpenProcess: erro 1450"},
        {6, "pré-condição: OpenProcess: erro 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The final 1 limits the failure to a single call, so no row leaves one behind for the
        // next.
        sim::inject_failure("proc.open", c.code, "slack", 1);
        auto r = action("A-PROC-PRIORITY").capture(target_of(kSlack));
        ASSERT_FALSE(r);
        EXPECT_EQ(to_text(r.error()), c.text);
    }
    // No injection here: a pid that isn't in the table must read the same as the injected code 87.
    EXPECT_EQ(error_text(open_process_query(424242, proc::access::query_limited)), "alvo não existe mais");

    // An elevated process can be read with limited query but not changed.
    auto helper = sim::start_process({{"name", "HelperService.exe"}, {"elevated", true}});
    ASSERT_TRUE(helper);
    // Built after the start, because target_of takes the name and the creation time from the
    // process table.
    const Target t = target_of((*helper)["pid"].get<uint32_t>());
    EXPECT_TRUE(action("A-PROC-PRIORITY").capture(t));
    EXPECT_EQ(error_text(action("A-PROC-PRIORITY").apply(t, {{"class", 64}})),
              "pré-condição: acesso negado (processo elevado ou protegido) — não é elevado automaticamente");
}

// A pid alone doesn't identify a process. The second process has the same name and pid as the
// first, so the creation time in the target is what tells them apart.
TEST_F(ProcessActionTest, ReusedPidIsTargetGoneInEverySlot) {
    auto first = sim::start_process({{"name", "Launcher.exe"}});
    ASSERT_TRUE(first);
    const uint32_t pid = (*first)["pid"].get<uint32_t>();
    // Must be taken while the first process still runs: once it has stopped, target_of finds no
    // record and yields an empty name and a creation time of 0.
    const Target old = target_of(pid);
    ASSERT_TRUE(sim::stop_process(pid));
    ASSERT_TRUE(sim::start_process({{"name", "Launcher.exe"}, {"pid", pid}}));
    // Compared again after all twenty calls, to show that none of them wrote to the process now
    // holding the pid.
    const Json reused = process_record(pid);

    for (const char* id : kIds) {
        EXPECT_FALSE(action(id).target_alive(old)) << id;
        EXPECT_TRUE(action(id).target_alive(target_of(pid))) << id;
        for (Slot slot : kSlots) {
            SCOPED_TRACE(fmt::format("{} {}", id, slot_name(slot)));
            auto r = run_slot(action(id), slot, old);
            ASSERT_FALSE(r);
            const std::string text = to_text(r.error());
            // Four actions prefix a lost target with "rollback: " when reverting; the working set
            // trim returns the plain error. That holds for a lost target only, since its other
            // revert failures in the table further down do carry the prefix.
            if (slot == Slot::Revert && std::string_view(id) != "A-PROC-WS-TRIM-COND")
                EXPECT_EQ(text, "rollback: alvo não existe mais");
            else
                EXPECT_EQ(text, "alvo não existe mais");
        }
    }
    EXPECT_EQ(process_record(pid), reused) << "the new process was touched";
}

// Without the creation time the process can't be matched to the target, so the failure reads as
// gone. The code doesn't matter here: 5 means access denied when the open fails, but not when this
// read does.
TEST_F(ProcessActionTest, FailedCreationTimeReadIsTargetGone) {
    sim::inject_failure("proc.times", 5, "slack", 1);
    EXPECT_EQ(error_text(action("A-PROC-MEMPRIO").capture(target_of(kSlack))), "alvo não existe mais");
    sim::inject_failure("proc.times", 5, "slack", 1);
    EXPECT_FALSE(process_target_alive(target_of(kSlack)));
    // The same question again, now that the single injected failure is used up: the process was
    // there all along.
    EXPECT_TRUE(process_target_alive(target_of(kSlack)));
}

// For a target that isn't a process there is nothing to look up, so target_alive says yes, and it
// is capture that refuses the wrong kind.
TEST_F(ProcessActionTest, TargetOfAnotherKind) {
    const Target others[] = {ServiceTarget{"SysMain"}, PowerSchemeTarget{}, FolderTarget{"C:\\Temp"},
                             RegistryTarget{"HKCU\\Control Panel\\Mouse"}};
    for (const char* id : kIds)
        for (const auto& t : others) {
            SCOPED_TRACE(fmt::format("{} {}", id, target_kind_tag(t)));
            EXPECT_TRUE(action(id).target_alive(t));
            EXPECT_EQ(error_text(action(id).capture(t)), "pré-condição: alvo não é processo");
        }
}

TEST_F(ProcessActionTest, TargetAliveUntilTheProcessEnds) {
    EXPECT_TRUE(process_target_alive(target_of(kSlack)));
    // The guard is not consulted: the kernel's process lives.
    EXPECT_TRUE(process_target_alive(target_of(4)));
    // Built before the stop so that it keeps the real name and creation time; the answer then
    // changes only because the process ended.
    const Target slack = target_of(kSlack);
    ASSERT_TRUE(sim::stop_process(kSlack));
    EXPECT_FALSE(process_target_alive(slack));
    EXPECT_FALSE(action("A-PROC-ECOQOS").target_alive(slack));
}

// The prefix tells which step failed, not which slot was called. Verify reads the state the way
// capture does, so its read errors begin with "captura: ". Revert puts "rollback: " before the
// error of the step inside it: a failed SetPriorityClass with code 5 becomes "rollback: aplicação:
// SetPriorityClass: erro 5". The failed proc.query_information row is the exception and reads as a
// target that is gone, with no code.
TEST_F(ProcessActionTest, FailedCallsReadAsTheCallAndItsCode) {
    struct Case {
        const char* id;
        Slot slot;
        const char* call;
        uint32_t code;
        const char* text;
    } cases[] = {
        {"A-PROC-PRIORITY", Slot::Capture, "proc.get_priority", 5, "captura: GetPriorityClass: erro 5"},
        {"A-PROC-PRIORITY", Slot::Apply, "proc.set_priority", 5, "aplicação: SetPriorityClass: erro 5"},
        {"A-PROC-PRIORITY", Slot::Verify, "proc.get_priority", 6, "captura: GetPriorityClass: erro 6"},
        {"A-PROC-PRIORITY", Slot::Revert, "proc.set_priority", 5, "rollback: aplicação: SetPriorityClass: erro 5"},
        {"A-PROC-ECOQOS", Slot::Capture, "proc.get_throttling", 87,
         "captura: GetProcessInformation(PowerThrottling): erro 87"},
        {"A-PROC-ECOQOS", Slot::Apply, "proc.set_throttling", 87,
         "aplicação: SetProcessInformation(PowerThrottling): erro 87"},
        {"A-PROC-ECOQOS", Slot::Revert, "proc.set_throttling", 5,
         "rollback: aplicação: SetProcessInformation(PowerThrottling): erro 5"},
        {"A-PROC-CPUSET", Slot::Capture, "proc.get_cpu_sets", 122, "captura: GetProcessDefaultCpuSets: erro 122"},
        {"A-PROC-CPUSET", Slot::Apply, "proc.set_cpu_sets", 87, "aplicação: SetProcessDefaultCpuSets: erro 87"},
        {"A-PROC-CPUSET", Slot::Revert, "proc.set_cpu_sets", 5, "rollback: aplicação: SetProcessDefaultCpuSets: erro 5"},
        {"A-PROC-MEMPRIO", Slot::Capture, "proc.get_memory_priority", 5,
         "captura: GetProcessInformation(MemoryPriority): erro 5"},
        {"A-PROC-MEMPRIO", Slot::Apply, "proc.set_memory_priority", 5,
         "aplicação: SetProcessInformation(MemoryPriority): erro 5"},
        {"A-PROC-MEMPRIO", Slot::Revert, "proc.set_memory_priority", 5,
         "rollback: aplicação: SetProcessInformation(MemoryPriority): erro 5"},
        {"A-PROC-WS-TRIM-COND", Slot::Capture, "proc.get_working_set", 5, "captura: GetProcessWorkingSetSizeEx: erro 5"},
        {"A-PROC-WS-TRIM-COND", Slot::Capture, "proc.query_information", 0xC0000017u, "alvo não existe mais"},
        {"A-PROC-WS-TRIM-COND", Slot::Apply, "proc.empty_working_set", 5, "aplicação: EmptyWorkingSet: erro 5"},
        {"A-PROC-WS-TRIM-COND", Slot::Verify, "proc.get_working_set", 5, "captura: GetProcessWorkingSetSizeEx: erro 5"},
        {"A-PROC-WS-TRIM-COND", Slot::Revert, "proc.get_working_set", 5,
         "rollback: captura: GetProcessWorkingSetSizeEx: erro 5"},
        {"A-PROC-WS-TRIM-COND", Slot::Revert, "proc.set_working_set", 5, "rollback: SetProcessWorkingSetSizeEx: erro 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.id, slot_name(c.slot), c.call));
        // Taken before the failure is set up; the comparison after the call shows that a failed
        // call leaves the process as it was.
        const Json before = process_record(kSlack);
        sim::inject_failure(c.call, c.code, "", 1);
        EXPECT_EQ(error_text(run_slot(action(c.id), c.slot, target_of(kSlack))), c.text);
        EXPECT_EQ(process_record(kSlack), before);
        // Drops an injection that the call didn't use up, which would otherwise hit the next row.
        sim::clear_failures();
    }
}

// The state is parsed before the process is opened, and strictly: the text "32", the negative -1
// and the floating-point 5.0 all count as a missing parameter. A bad element inside ids has a text
// of its own. Revert gives the same text as apply, without the rollback prefix.
TEST_F(ProcessActionTest, UnreadableStateFailsBeforeAnyOpen) {
    struct Case {
        const char* id;
        Json state;
        const char* text;
    } cases[] = {
        {"A-PROC-PRIORITY", Json::object(), "pré-condição: parâmetro class ausente"},
        {"A-PROC-PRIORITY", {{"class", "32"}}, "pré-condição: parâmetro class ausente"},
        {"A-PROC-PRIORITY", Json::array(), "pré-condição: parâmetro class ausente"},
        {"A-PROC-ECOQOS", {{"stateMask", 0}}, "pré-condição: parâmetro controlMask ausente"},
        {"A-PROC-ECOQOS", {{"controlMask", 0}, {"stateMask", -1}}, "pré-condição: parâmetro stateMask ausente"},
        {"A-PROC-CPUSET", {{"ids", nullptr}}, "pré-condição: parâmetro ids ausente"},
        {"A-PROC-CPUSET", {{"ids", {256, -1}}}, "pré-condição: id de CPU Set inválido"},
        {"A-PROC-MEMPRIO", {{"memoryPriority", 5.0}}, "pré-condição: parâmetro memoryPriority ausente"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, json::dump(c.state)));
        const uint64_t opens = sim::process_open_calls();
        EXPECT_EQ(error_text(action(c.id).apply(target_of(kSlack), c.state)), c.text);
        EXPECT_EQ(error_text(action(c.id).revert(target_of(kSlack), c.state)), c.text);
        EXPECT_EQ(sim::process_open_calls(), opens);
    }
}

// 256 is the realtime priority class. Revert turns it down from the snapshot alone, before any
// open, so both the open count and the process record stay as they were.
TEST_F(ProcessActionTest, PriorityRevertRefusesARealtimeSnapshot) {
    const Json before = process_record(kSlack);
    const uint64_t opens = sim::process_open_calls();
    EXPECT_EQ(error_text(action("A-PROC-PRIORITY").revert(target_of(kSlack), {{"class", 256}})),
              "rollback: classe inválida no snapshot");
    EXPECT_EQ(sim::process_open_calls(), opens);
    EXPECT_EQ(process_record(kSlack), before);
    // A process running at realtime captures as it is; only the write back is refused.
    sim::update_process(kSlack, [](Json& p) { p["priorityClass"] = 256; });
    auto state = action("A-PROC-PRIORITY").capture(target_of(kSlack));
    ASSERT_TRUE(state);
    EXPECT_EQ(json::dump(*state), R"({"class":256})");
}

// controlMask says whether the setting is forced and stateMask which way: 1/1 is forced on, 1/0
// forced off, and 0/0 leaves the choice to the system.
TEST_F(ProcessActionTest, EcoQosForcedOnOffAndBackToTheSystemsChoice) {
    const Action& eco = action("A-PROC-ECOQOS");
    const Target t = target_of(kOneDrive);
    auto fresh = eco.capture(t);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(json::dump(*fresh), R"({"controlMask":0,"stateMask":0})");
    for (bool on : {true, false}) {
        auto want = eco.desired(t, {{"ecoQos", on}}, *fresh);
        ASSERT_TRUE(want);
        EXPECT_EQ(json::dump(*want), on ? R"({"controlMask":1,"stateMask":1})" : R"({"controlMask":1,"stateMask":0})");
        // Holds for off as well: 0/0 and 1/0 have the same stateMask, yet an untouched process
        // isn't one that was forced off.
        EXPECT_FALSE(eco.matches(*fresh, *want));
        ASSERT_TRUE(eco.apply(t, *want));
        EXPECT_TRUE(eco.verify(t, *want));
        EXPECT_EQ(process_record(kOneDrive)["ecoQos"], (Json{{"controlMask", 1}, {"stateMask", on ? 1 : 0}}));
    }
    ASSERT_TRUE(eco.revert(t, *fresh));
    EXPECT_EQ(process_record(kOneDrive)["ecoQos"], (Json{{"controlMask", 0}, {"stateMask", 0}}));
    // Only the execution-speed bit is captured.
    sim::update_process(kOneDrive, [](Json& p) { p["ecoQos"] = {{"controlMask", 5}, {"stateMask", 4}}; });
    auto masked = eco.capture(t);
    ASSERT_TRUE(masked);
    EXPECT_EQ(json::dump(*masked), R"({"controlMask":1,"stateMask":0})");
}

// Apply and revert touch the execution-speed bit alone: the process's own other throttling bits
// (here: ignoring the timer resolution, forced on) are there before, during and after.
TEST_F(ProcessActionTest, EcoQosKeepsTheProcesssOtherThrottlingBits) {
    const Action& eco = action("A-PROC-ECOQOS");
    const Target t = target_of(kOneDrive);
    const uint32_t timer = proc::kThrottleIgnoreTimerResolution;
    struct Case {
        uint32_t control, state;  // the process's masks before
        // Third row traced: both masks start as timer|1 and EcoQoS is turned off, so control stays
        // timer|1 and state becomes timer; the revert then puts the 1 back in state.
        bool on;
    } cases[] = {{timer, timer, true}, {timer, 0, true}, {timer | 1, timer | 1, false}, {timer | 1, timer, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}/{} {}", c.control, c.state, c.on));
        sim::update_process(kOneDrive, [&](Json& p) { p["ecoQos"] = {{"controlMask", c.control}, {"stateMask", c.state}}; });
        auto before = eco.capture(t);
        ASSERT_TRUE(before);
        auto want = eco.desired(t, {{"ecoQos", c.on}}, *before);
        ASSERT_TRUE(want);
        ASSERT_TRUE(eco.apply(t, *want));
        EXPECT_TRUE(eco.verify(t, *want));
        // The expected masks keep everything but bit 1 from the row. Control always gains bit 1,
        // since both on and off are forced; state has it only for on.
        EXPECT_EQ(process_record(kOneDrive)["ecoQos"],
                  (Json{{"controlMask", (c.control & ~1u) | 1u}, {"stateMask", (c.state & ~1u) | (c.on ? 1u : 0u)}}));
        // The captured state holds bit 1 alone, so the revert can't take the timer bits from it
        // and has to find them in the process itself.
        ASSERT_TRUE(eco.revert(t, *before));
        EXPECT_EQ(process_record(kOneDrive)["ecoQos"], (Json{{"controlMask", c.control}, {"stateMask", c.state}}));
    }
}

// A process that has ended while someone still holds it open counts as gone, whichever of the
// two signs shows it: its exit code, or its exit time.
TEST_F(ProcessActionTest, AnEndedProcessStillHeldOpenIsGone) {
    const Target slack = target_of(kSlack);
    // The last row is the subtle one: the exit code equals STILL_ACTIVE, as if the process were
    // running, and only the exit time shows that it has ended.
    const Json ended[] = {{{"exitCode", 0}}, {{"exitCode", 1}, {"exitTime", 133765700000000000}},
                          {{"exitCode", proc::kStillActive}, {"exitTime", 133765700000000000}}};
    for (const auto& fields : ended) {
        SCOPED_TRACE(json::dump(fields));
        // Both fields are erased first, so that a row is judged by its own signs and not by an
        // exit time left over from the row before.
        sim::update_process(kSlack, [&](Json& p) {
            p.erase("exitCode");
            p.erase("exitTime");
            for (auto it = fields.begin(); it != fields.end(); ++it) p[it.key()] = it.value();
        });
        EXPECT_FALSE(process_target_alive(slack));
        EXPECT_FALSE(action("A-PROC-PRIORITY").target_alive(slack));
        EXPECT_EQ(error_text(action("A-PROC-PRIORITY").capture(slack)), "alvo não existe mais");
        EXPECT_EQ(error_text(action("A-PROC-PRIORITY").apply(slack, {{"class", 64}})), "alvo não existe mais");
    }
    // Still running (an exit code of STILL_ACTIVE and no exit time): alive.
    sim::update_process(kSlack, [](Json& p) {
        p["exitCode"] = proc::kStillActive;
        p.erase("exitTime");
    });
    EXPECT_TRUE(process_target_alive(slack));
}

// Nothing is applied first, so the states read are Slack's own: class 32 and an empty list of CPU
// sets. The message must quote both sides as JSON.
TEST_F(ProcessActionTest, VerifyNamesTheStateReadAndTheStateWanted) {
    const Action& prio = action("A-PROC-PRIORITY");
    EXPECT_EQ(error_text(prio.verify(target_of(kSlack), {{"class", 64}})),
              R"(verificação: estado lido {"class":32} ≠ desejado {"class":64})");
    EXPECT_EQ(error_text(action("A-PROC-CPUSET").verify(target_of(kSlack), {{"ids", {256}}})),
              R"(verificação: estado lido {"ids":[]} ≠ desejado {"ids":[256]})");
}

}  // namespace
}  // namespace zt::opt::testing
