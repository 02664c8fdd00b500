/*
 * Checks the display text of each error kind, the exclusion word search, the fixed registration
 * records, the registry check and the lookup by id. Tables of cases feed one function at a time,
 * and refusals are compared by their display text, so a changed Portuguese message fails here too.
 * The registry tests build lists of do-nothing actions that differ only by id, so the outcome
 * depends on the ids and their order alone.
 */
#include "agent/optimizer/core/action_registry.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace zt::opt {
namespace {

TEST(OptError, DisplayTexts) {
    struct Case {
        OptError e;
        const char* text;
    } cases[] = {
        {OptError::read_only(), "motor em modo somente leitura"},
        {OptError::unknown_action("A-X"), "ação desconhecida: A-X"},
        {OptError::blacklisted("L-13"), "proibido pela Lista Negra (L-13)"},
        {OptError::excluded("anti-cheat"), "alvo na lista de exclusão: anti-cheat"},
        {OptError::requires_admin(), "requer administrador"},
        {OptError::target_gone(), "alvo não existe mais"},
        {OptError::precondition("p"), "pré-condição: p"},
        {OptError::capture("c"), "captura: c"},
        {OptError::snapshot("snapshot não verificado (L-22)"), "snapshot: snapshot não verificado (L-22)"},
        {OptError::apply("a"), "aplicação: a"},
        {OptError::verify("v"), "verificação: v"},
        {OptError::rollback("rollback: r"), "rollback: rollback: r"},
        {OptError::no_active_snapshot(), "sem snapshot ativo"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_text(c.e), c.text);
    std::string sink = "falha ao reverter: ";
    // The text is appended, so the caller's prefix must survive; a formatter that assigned to the
    // string would lose it.
    opt_error_fmt(OptError::target_gone(), sink);
    EXPECT_EQ(sink, "falha ao reverter: alvo não existe mais");
    // The parsed object has b before a, and the expected text has a first: the message shows
    // sorted keys. The 1.0 must also stay 1.0, or a mismatch between 1 and 1.0 would print two
    // equal values.
    EXPECT_EQ(to_text(verify_mismatch(json::parse_strict(R"({"b":1,"a":1.0})").value(), Json(2))),
              R"(verificação: estado lido {"a":1.0,"b":1} ≠ desejado 2)");
}

// The exemption covers the whole id only: one more letter ("...CONDX") and the word inside it is
// found again. When several words match, list order decides and not position in the text:
// "A-RAM-FREE" gives L-24, but "A-RAM-FREE-TRIM" gives L-11, although its L-24 word comes first.
// Separators count, so "PLANDELETE" does not match what "Plan-Delete" does.
TEST(FixedExclusion, FirstListedWordWins) {
    struct Case {
        const char* text;
        const char* code;  // nullptr: none
    } cases[] = {
        {"a-proc-ws-trim-cond", nullptr},
        {"A-PROC-WS-TRIM-CONDX", "L-11"},
        {"A-WINDOWS-UPDATE-AND-DEFENDER", "L-01"},
        {"x-Plan-Delete-y", "L-23"},
        {"PLANDELETE", nullptr},
        {"A-DEBLOAT", "L-13"},
        {"A-RAM-FREE", "L-24"},
        {"A-RAM-FREE-TRIM", "L-11"},
        {"ok", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto code = fixed_exclusion_code(c.text);
        if (c.code) {
            ASSERT_TRUE(code);
            EXPECT_EQ(*code, c.code);
        } else {
            // The streamed message is evaluated only when the check fails, that is when code holds
            // a value, so an empty optional is not dereferenced.
            EXPECT_FALSE(code) << *code;
        }
    }
}

TEST(Registry, KnownRecordsPassTheExclusionList) {
    auto metas = known_action_metas();
    ASSERT_EQ(metas.size(), 14u);
    EXPECT_EQ(metas[0].id, "A-PROC-PRIORITY");
    EXPECT_EQ(metas[13].id, "A-SEC-TWEAKPACK-REVERT");
    for (const auto& m : metas) {
        EXPECT_FALSE(fixed_exclusion_code(m.id)) << m.id;
        // Compares addresses: the lookup must return the table's own record and not a copy of it.
        EXPECT_EQ(known_action_meta(m.id), &m);
        EXPECT_TRUE(m.id.starts_with("A-"));
    }
    const auto* trim = known_action_meta("A-PROC-WS-TRIM-COND");
    ASSERT_TRUE(trim);
    EXPECT_EQ(trim->cooldown_s, 1800u);
    EXPECT_TRUE(trim->volatile_snapshots());
    const auto* quarantine = known_action_meta("A-TEMP-QUARANTINE");
    EXPECT_EQ(quarantine->cooldown_s, 21600u);
    EXPECT_FALSE(quarantine->revert_on_close);
    EXPECT_TRUE(known_action_meta("A-SVC-OEM-DISABLE")->admin_always());
    EXPECT_EQ(known_action_meta("A-SEC-TWEAKPACK-REVERT")->scope, 2);
    // Lookup by id is case-sensitive, unlike the exclusion search, which ignores ASCII case.
    EXPECT_FALSE(known_action_meta("a-pwr-plan"));
}

// Smallest concrete action: every phase succeeds without touching anything. capture returns the
// integer 1 and desired the floating 1.0.
class Fake : public ActionBase {
public:
    explicit Fake(std::string id) : ActionBase(ActionMeta{std::nullopt, std::move(id), "t", true, 1, 0}) {}
    OptStatus validate(const Target&, const Json&) const override { return {}; }
    OptResult<Json> capture(const Target&) const override { return Json(1); }
    OptResult<Json> desired(const Target&, const Json&, const Json&) const override { return Json(1.0); }
    OptStatus apply(const Target&, const Json&) const override { return {}; }
    OptStatus verify(const Target&, const Json&) const override { return {}; }
    OptStatus revert(const Target&, const Json&) const override { return {}; }
};

// Keeps the order of the ids, which the duplicate check and the search depend on. The list is
// filled by push_back because unique_ptr elements cannot be copied out of an initializer list.
ActionList fakes(std::initializer_list<const char*> ids) {
    ActionList out;
    for (const char* id : ids) out.push_back(std::make_unique<Fake>(id));
    return out;
}

// The second list breaks both rules; the excluded id at position 1 comes before the repeated one
// at position 2, and the expected error is the exclusion. "A-ONE" and "A-One" are accepted
// together because ids are compared byte for byte.
TEST(Registry, CheckRefusesExcludedAndDuplicateIds) {
    struct Case {
        ActionList list;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {fakes({"A-ONE", "A-TWO"}), nullptr},
        {fakes({"A-ONE", "A-DISABLE-DEFENDER", "A-ONE"}), "proibido pela Lista Negra (L-01)"},
        {fakes({"A-ONE", "A-TWO", "A-ONE"}), "pré-condição: ação A-ONE já registrada"},
        {fakes({"A-ONE", "A-One"}), nullptr},
    };
    // The loop variable is not const because register_actions takes ownership of the list.
    for (auto& c : cases) {
        auto r = register_actions(std::move(c.list));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(to_text(r.error()), c.error);
        } else {
            ASSERT_TRUE(r);
        }
    }
}

TEST(Registry, FindActionByExactId) {
    auto actions = fakes({"A-ONE", "A-TWO"});
    auto two = find_action(actions, "A-TWO");
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)->spec().id, "A-TWO");
    auto missing = find_action(actions, "a-two");
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_text(missing.error()), "ação desconhecida: a-two");
    // Default matches keeps 1 and 1.0 apart; default target_alive is true.
    EXPECT_FALSE((*two)->matches(Json(1), Json(1.0)));
    EXPECT_TRUE((*two)->target_alive(ProcessTarget{1, "x", 1}));
}

}  // namespace
}  // namespace zt::opt
