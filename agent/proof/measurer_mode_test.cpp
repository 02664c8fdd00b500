/*
 * Checks the elevated measurer mode from its command line to its exit code. The pure checks on
 * account, quoting, path and option list are called directly with tables of good and bad values.
 * The mode itself is called in this process on a temporary simulated machine, whose JSON state
 * sets up signatures, accounts and file owners and afterwards tells which programs were started.
 * Two tests run the mode as a separate process, because they end it from outside or need to see
 * its child. Within a test the capture file must not exist before a run that should succeed, since
 * the mode only creates it new.
 */
#include "agent/proof/measurer_mode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "agent/proof/capture_program.h"
#include "agent/proof/measurer.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"
#include "tests/support/changeable_measurer.h"
#include "tests/support/test_processes.h"
#include "tests/support/temp_machine.h"

namespace zt::proof {
namespace {

using Lista = std::vector<std::string>;

// With a file name added, the last three parts are Zantor, elev and the .csv file, which is the
// shape saida_nomes_validos asks for. Tests that expect a capture create this folder first.
constexpr const char* kModoElev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";
// Has the single backslash conta_medidor_valida requires, and resolves to the owner of the data
// folder above unless a test changes that owner.
constexpr const char* kConta = "PC-GAMER\\Gamer";

// Calls without a name share one path, so a test that captures twice has to remove the file in
// between or pass another name.
std::string saida(const char* nome = "Zantor-prova-1.csv") { return std::string(kModoElev) + "\\" + nome; }

// Joins the part up to the separator with the capture options, giving the argument list
// medidor_main takes after the switch. It works on a copy, so a shared list can be extended for
// one case without changing it.
Lista linha(const Lista& antes, const Lista& opcoes) {
    Lista out = antes;
    out.insert(out.end(), opcoes.begin(), opcoes.end());
    return out;
}

// Reads the machine's state again on each call, so it shows the starts recorded up to that moment.
// A state with no such entry gives an empty array, which lets tests ask for "nothing started"
// directly.
json::Json spawned() { return sim::read_state().value("spawned", json::Json::array()); }

// Sets the clock scale for one scope, and has to be in place before the mode is run. The
// destructor removes the variable instead of restoring an earlier value, so two overlapping scopes
// would leave it unset once the inner one ends.
struct EnvScale {
    explicit EnvScale(const char* f) { ::setenv(sim::kClockScaleEnv, f, 1); }
    ~EnvScale() { ::unsetenv(sim::kClockScaleEnv); }
};

// The refused names cover no backslash, two backslashes, forbidden punctuation, the empty string
// and bytes that are not UTF-8. The limit counts bytes, not characters: "PC\" takes 3, so 117
// letters reach exactly 120. The apostrophe is refused here even though ps_aspas could quote it.
TEST(ModoMedidor, Accounts) {
    const std::pair<std::string, bool> cases[] = {
        {"PC\\jogador um", true},
        {"PC\\usuário", true},
        {"PC-GAMER\\Gamer", true},
        {"DOMINIO\\nome.sobrenome_1@x", true},
        {"PC\\jogador\\x", false},
        {"jogador", false},
        {"PC\\jo\"gador", false},
        {"PC\\jogador;rm", false},
        {"PC\\jog'ador", false},
        {"", false},
        {"PC\\" + std::string(117, 'a'), true},   // 120 bytes
        {"PC\\" + std::string(118, 'a'), false},  // 121 bytes
        {std::string("PC\\a\xff"), false},
    };
    for (const auto& [conta, ok] : cases) EXPECT_EQ(conta_medidor_valida(conta), ok) << conta;
}

TEST(ModoMedidor, PowerShellQuotingAndCommand) {
    // Quotes are doubled one by one with no regard for neighbours: the single one becomes two, and
    // the adjacent pair becomes four.
    EXPECT_EQ(ps_aspas("O'Brien''x"), "O''Brien''''x");
    // The group is given by its SID because the display names of built-in groups change with the
    // language of Windows.
    EXPECT_EQ(comando_grupo("PC\\usuário"),
              "Add-LocalGroupMember -SID 'S-1-5-32-559' -Member 'PC\\usuário' -ErrorAction SilentlyContinue");
}

// Looks at names alone, so none of these folders needs to exist. A file called just ".csv" must
// count as having no csv extension. "elev\x.csv" has two components, one fewer than the check
// needs to look at the folder above.
TEST(ModoMedidor, OutputPathNames) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Users\\jogador\\AppData\\Local\\ZANTOR\\ELEV\\x.CSV", true},
        {"C:\\Users\\jogador\\AppData\\Local\\Pravik\\aovivo\\x.csv", true},
        {"C:\\Users\\jogador\\AppData\\Local\\Zantor\\state\\x.csv", false},
        {"C:\\Users\\jogador\\AppData\\Local\\Zantor\\elev\\x.txt", false},
        {"C:\\Users\\jogador\\AppData\\Local\\Outro\\elev\\x.csv", false},
        {"C:\\Users\\jogador\\AppData\\Local\\Zantor\\elev\\.csv", false},
        {"elev\\x.csv", false},
    };
    for (const auto& [p, ok] : cases) EXPECT_EQ(saida_nomes_validos(p), ok) << p;
}

// The check reads the process id, rebuilds both permitted lists from it and the output path, and
// compares them whole. An added, missing or reordered option therefore fails without needing a
// rule of its own.
TEST(ModoMedidor, OnlyTheTwoOptionLists) {
    const std::string s = saida();
    EXPECT_TRUE(opcoes_permitidas(argumentos_prova(9436, s), s));
    EXPECT_TRUE(opcoes_permitidas(argumentos_aovivo(9436, s), s));
    // A well-formed list, but its output differs from the path that was checked, so the rebuilt
    // list does not match.
    EXPECT_FALSE(opcoes_permitidas(argumentos_prova(9436, saida("outro.csv")), s));
    Lista extra = argumentos_prova(9436, s);
    extra.push_back("--etw_session_size");
    EXPECT_FALSE(opcoes_permitidas(extra, s));
    Lista pid = argumentos_prova(9436, s);
    // std::from_chars takes no plus sign, so nothing is parsed and the id is refused.
    pid[1] = "+9436";
    EXPECT_FALSE(opcoes_permitidas(pid, s));
    // This one does parse, as 9436; the explicit rule against a leading zero refuses it.
    pid[1] = "09436";
    EXPECT_FALSE(opcoes_permitidas(pid, s));
}

TEST(ModoMedidor, RefusalsEndWithTheirCodeAndStartNothing) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    const Lista ok = argumentos_prova(9436, saida());
    // The cases follow the order of the checks. Up to "---" the account or the separator is wrong,
    // giving 2. From the bare "--" on, those are right and the options or the path fail, giving 3.
    // The Temp path has acceptable names and only fails the data folder check; the last case has a
    // good output pair but one option too many.
    const std::pair<Lista, int32_t> cases[] = {
        {{}, 2},
        {{"jogador"}, 2},
        {{kConta}, 2},
        {{kConta, "-"}, 2},
        {{kConta, "---"}, 2},
        {{kConta, "--"}, 3},
        {linha({kConta, "--"}, {"--process_id", "9436", "--output_file"}), 3},
        {linha({kConta, "--"}, {"--process_id", "9436"}), 3},
        {linha({kConta, "--"}, argumentos_prova(9436, "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\x.csv")), 3},
        {linha({kConta, "--"}, argumentos_prova(9436, "C:\\Temp\\Zantor\\elev\\x.csv")), 3},
        {linha({kConta, "--"}, argumentos_prova(9436, "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev\\..\\elev\\x.csv")), 3},
        {linha({kConta, "--"}, linha(ok, {"--extra"})), 3},
    };
    for (const auto& [args, code] : cases) EXPECT_EQ(medidor_main(args), code) << ::testing::PrintToString(args);
    // Asked once after the loop, because the record accumulates: a start in any of the cases would
    // show here.
    EXPECT_TRUE(spawned().empty());
}

TEST(ModoMedidor, AFolderThatIsALinkIsRefused) {
    testing::TempMachine m;
    // The elev folder is left out on purpose, since the link made below has to take that name.
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Zantor"));
    ASSERT_TRUE(fs::create_dirs("C:\\Windows\\System32\\alvo"));
    // The link is made with the host's own file functions, using m.host to turn simulated paths
    // into real ones.
    std::filesystem::create_directory_symlink(m.host("C:\\Windows\\System32\\alvo"), m.host("C:\\Users\\Gamer\\AppData\\Local\\Zantor") + "/elev");
    EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_prova(9436, saida()))), kMedidorOpcoes);
    // The exit code alone would not show a file written before the refusal, so the link's target
    // is looked at too.
    EXPECT_FALSE(fs::exists("C:\\Windows\\System32\\alvo\\Zantor-prova-1.csv"));
}

// The copy runs as the administrator who approved the prompt, whose own profile is elsewhere: the
// capture goes to the data folder of the account that started it.
TEST(ModoMedidor, TheCaptureGoesToTheStartersDataFolder) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    sim::with_state([](json::Json& s, bool& changed) {
        s["captureSim"] = {{"exitCode", 0}};
        // This process's environment now points to another profile while the output stays under
        // the starter's. The run can only succeed if the folder check follows the output path and
        // not LOCALAPPDATA.
        s["env"]["LOCALAPPDATA"] = "C:\\Users\\Admin\\AppData\\Local";
        s["env"]["USERPROFILE"] = "C:\\Users\\Admin";
        changed = true;
    });
    EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_aovivo(9436, saida()))), 0);
    EXPECT_TRUE(fs::exists(saida()));
}

TEST(ModoMedidor, AMissingOrUnsignedProgramIsNotRun) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    const Lista args = linha({kConta, "--"}, argumentos_prova(9436, saida()));
    sim::with_state([](json::Json& s, bool& changed) {
        // The program stays in place and only its signature goes, so the refusal comes from
        // reter_programa_para_admin. The second half deletes the file, and presentmon_caminho then
        // finds none; both end with the same code.
        s["signatures"].erase("C:\\Program Files\\Zantor\\PresentMon.exe");
        changed = true;
    });
    EXPECT_EQ(medidor_main(args), kMedidorSemPrograma);
    ASSERT_TRUE(fs::remove_file("C:\\Program Files\\Zantor\\PresentMon.exe"));
    EXPECT_EQ(medidor_main(args), kMedidorSemPrograma);
    EXPECT_TRUE(spawned().empty());
}

TEST(ModoMedidor, ExitCodesOfTheProgramPassThrough) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    // 1, 3 and 6 are also numbers the mode uses for its own endings; the program's code is
    // returned unchanged all the same. The capture is removed in each round, as a leftover file
    // would end the next run with kMedidorSemSaida.
    for (int code : {0, 1, 3, 6}) {
        sim::with_state([&](json::Json& s, bool& changed) {
            s["captureSim"] = {{"exitCode", code}};
            changed = true;
        });
        (void)fs::remove_file(saida());
        EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_aovivo(9436, saida()))), code);
    }
}

TEST(ModoMedidor, TheGroupOnlyWithTheUsersConsentAndPowerShellByItsSystemPath) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    sim::with_state([](json::Json& s, bool& changed) {
        s["captureSim"] = {{"exitCode", 0}};
        // If the PowerShell path were built from this variable, the comparison with the System32
        // path below would find no match.
        s["env"]["SystemRoot"] = "D:\\Falso";  // never looked at
        changed = true;
    });
    ASSERT_EQ(medidor_main(linha({kConta, "--"}, argumentos_aovivo(9436, saida()))), 0);
    // Without the consent switch the capture program is the only thing started.
    for (const auto& s : spawned()) EXPECT_EQ(s["exe"], "C:\\Program Files\\Zantor\\PresentMon.exe");
    (void)fs::remove_file(saida());
    ASSERT_EQ(medidor_main(linha({kConta, std::string(kIncluirNoGrupo), "--"}, argumentos_aovivo(9436, saida()))), 0);
    // The loop skips entries for other programs, so without this flag a run that started no
    // PowerShell would pass unnoticed.
    bool powershell = false;
    for (const auto& s : spawned()) {
        if (s["exe"] != "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe") continue;
        powershell = true;
        EXPECT_EQ(s["args"], json::Json::array({"-NoProfile", "-NonInteractive", "-Command",
                                                "Add-LocalGroupMember -SID 'S-1-5-32-559' -Member 'PC-GAMER\\Gamer' "
                                                "-ErrorAction SilentlyContinue"}));
    }
    EXPECT_TRUE(powershell);
}

// The command line may name any account or group: only the account the capture's data folder
// belongs to joins Performance Log Users. The capture itself runs either way.
TEST(ModoMedidor, TheGroupOnlyForTheAccountTheDataFolderBelongsTo) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    sim::with_state([](json::Json& s, bool& changed) {
        s["captureSim"] = {{"exitCode", 0}};
        // The second account gets a SID of its own, so the lookup succeeds and the refusal comes
        // from comparing it with the folder's owner.
        s["accounts"]["PC-GAMER\\Outro"] = {{"sid", "S-1-5-21-1-2-3-1002"}};
        changed = true;
    });
    // Counts over the whole record, which grows with each run; rodar compares the count before and
    // after to tell what one run added.
    const auto chamadas = [] {
        int n = 0;
        for (const auto& s : spawned())
            n += s["exe"] == "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
        return n;
    };
    const auto rodar = [&](const std::string& conta) {
        (void)fs::remove_file(saida());
        const int antes = chamadas();
        EXPECT_EQ(medidor_main(linha({conta, std::string(kIncluirNoGrupo), "--"}, argumentos_aovivo(9436, saida()))), 0);
        EXPECT_TRUE(fs::exists(saida()));
        return chamadas() > antes;
    };
    EXPECT_FALSE(rodar("PC-GAMER\\Outro"));          // another account
    // The name has one backslash and only letters, so it passes conta_medidor_valida and the
    // capture runs; the owner comparison is what keeps it out of the group.
    EXPECT_FALSE(rodar("BUILTIN\\Administradores"));  // a group, no account
    EXPECT_TRUE(rodar(kConta));
    // A data folder an administrator's tool made belongs to Administrators: nobody joins.
    sim::with_state([](json::Json& s, bool& changed) {
        // Only the owner matters to the check. The user keeps an entry in the access list with the
        // same mask as Administrators, so the changed answer for the same account comes from the
        // owner alone.
        s["fileSecurity"]["C:\\Users\\Gamer\\AppData\\Local\\Zantor"] = {
            {"owner", "S-1-5-32-544"},
            {"dacl", json::Json::array({{{"sid", "S-1-5-32-544"}, {"mask", 0x1F01FF}, {"flags", 3}},
                                        {{"sid", sim::kDefaultUserSid}, {"mask", 0x1F01FF}, {"flags", 3}}})}};
        changed = true;
    });
    EXPECT_FALSE(rodar(kConta));
}

TEST(ModoMedidor, TheCaptureGoesToANewFileNeverThroughALink) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    ASSERT_TRUE(fs::write_file("C:\\Windows\\win.ini", "original"));
    // A link planted at the output's name: nothing is captured, the target untouched.
    std::filesystem::create_symlink(m.host("C:\\Windows\\win.ini"), m.host(kModoElev) + "/Zantor-prova-1.csv");
    EnvScale fast("400");
    // A link already holds the name, so creating the file new fails, and the mode stops before it
    // starts the program.
    EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_prova(9436, saida()))), kMedidorSemSaida);
    EXPECT_EQ(fs::read_file("C:\\Windows\\win.ini").value(), "original");
    // A fresh name gets the whole capture through standard output.
    ASSERT_EQ(medidor_main(linha({kConta, "--"}, argumentos_prova(9436, saida("Zantor-prova-2.csv")))), 0);
    const std::string text = fs::read_file(saida("Zantor-prova-2.csv")).value_or("");
    // rfind with position 0 can only match at the start, so this asks whether the text begins with
    // the header.
    EXPECT_EQ(text.rfind("Application,ProcessID,", 0), 0u);
    EXPECT_NE(text.find("VALORANT-Win64-Shipping.exe,9436"), std::string::npos);
}

// A user's program swaps the output's folder for a link to another folder that holds a file of
// the same name, right after the mode created its capture file: the mode never deletes (nor
// writes) that other file.
TEST(ModoMedidor, AFolderSwappedAfterTheCreationNeverCostsAnotherFile) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    const std::string outra = "C:\\Users\\Gamer\\Documents\\outra";
    ASSERT_TRUE(fs::create_dirs(outra));
    ASSERT_TRUE(fs::write_file(outra + "\\Zantor-prova-1.csv", "do usuário"));
    bool criado = false, trocado = false;
    // Works in two steps. The first call that creates the capture is only noted; the folder is
    // swapped at the next reported call, when the creation is over. After that the hook does
    // nothing, so the swap happens once.
    sim::set_call_hook([&](std::string_view call, std::string_view path) {
        if (trocado) return;
        if (!criado) {
            criado = call == "fs.create" && path == saida();
            return;
        }
        trocado = true;
        std::filesystem::rename(m.host(kModoElev), m.host(kModoElev) + ".antes");
        std::filesystem::create_directory_symlink(m.host(outra), m.host(kModoElev));
    });
    // The hook refers to local variables of this test, so it has to be removed on each way out,
    // including the early return of a failed ASSERT. Declared after them, this guard is destroyed
    // first.
    struct SemGancho {
        ~SemGancho() { sim::set_call_hook(nullptr); }
    } sem_gancho;
    EnvScale fast("400");
    (void)medidor_main(linha({kConta, "--"}, argumentos_prova(9436, saida())));
    // The mode's exit code is ignored here. What counts is that the swap took place, because
    // otherwise the next check would prove nothing.
    ASSERT_TRUE(trocado);
    // The fallback text makes a deleted file show up as a plain mismatch instead of an error on
    // reading.
    EXPECT_EQ(fs::read_file(outra + "\\Zantor-prova-1.csv").value_or("(apagado)"), "do usuário");
}

// Whatever keeps the capture file from being created new, the copy ends with its own code and
// starts nothing: no blind capture that ends as if it had measured.
TEST(ModoMedidor, AnOutputThatCannotBeCreatedStartsNothing) {
    struct Caso {
        const char* nome;
        std::function<void(testing::TempMachine&)> preparar;
    };
    // Two cases occupy the name, with a file and with a folder; the third leaves it free and makes
    // the creation itself fail.
    const Caso casos[] = {
        {"um arquivo com o nome", [](testing::TempMachine&) { ASSERT_TRUE(fs::write_file(saida(), "antes")); }},
        {"uma pasta com o nome", [](testing::TempMachine&) { ASSERT_TRUE(fs::create_dirs(saida())); }},
        {"o disco recusa", [](testing::TempMachine&) { sim::inject_failure("fs.create", 5, saida()); }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(kModoElev));
        sim::with_state([](json::Json& s, bool& changed) {
            s["captureSim"] = {{"exitCode", 0}};
            changed = true;
        });
        // Has to come after the machine and its folder exist, since it places things at the
        // output's path or sets a failure for it.
        c.preparar(m);
        // The consent switch is given on purpose: the empty record then shows that PowerShell was
        // not started either, because the file is created before the group step.
        EXPECT_EQ(medidor_main(linha({kConta, std::string(kIncluirNoGrupo), "--"}, argumentos_prova(9436, saida()))),
                  kMedidorSemSaida);
        EXPECT_TRUE(spawned().empty()) << spawned().dump();
        // Keeps the failure set by the last case from reaching whatever runs next.
        sim::clear_failures();
    }
}

// A program users can change, or one in a folder where they can drop a library beside it, is not
// run as administrator, signed or not.
TEST(ModoMedidor, AProgramUsersCanChangeIsNotRun) {
    for (const bool em_resources : {false, true}) {
        SCOPED_TRACE(em_resources ? "resources" : "ao lado do Zantor.exe");
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(kModoElev));
        sim::with_state([](json::Json& s, bool& changed) {
            s["captureSim"] = {{"exitCode", 0}};
            changed = true;
        });
        const std::string programa =
            em_resources ? zt::testing::medidor_em_resources() : std::string(zt::testing::kMedidorInstalado);
        // Beside the program the file itself is opened to users; under resources it is the folder
        // holding it. That covers both halves of the rule, a changeable file and a changeable
        // folder.
        zt::testing::dar_a_usuarios(em_resources ? *winpath::parent(programa) : programa);
        // A program that is not found ends with the same exit code, so this first makes sure that
        // the one opened to users is the one the mode would pick.
        ASSERT_EQ(presentmon_caminho(), programa);
        EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_aovivo(9436, saida()))), kMedidorSemPrograma);
        EXPECT_TRUE(spawned().empty()) << spawned().dump();
        // The program is checked before the output is created, so a refusal leaves no empty
        // capture behind.
        EXPECT_FALSE(fs::exists(saida()));
    }
}

// From the look at the program until it has started, its file is held with read sharing only:
// another program (here one with every right on it) can neither write it, put another file in
// its place, rename nor delete it, and the file started is the file verified.
TEST(ModoMedidor, TheProgramCannotBeReplacedWhileItIsVerifiedAndStarted) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    sim::with_state([](json::Json& s, bool& changed) {
        s["captureSim"] = {{"exitCode", 0}};
        changed = true;
    });
    const std::string programa = zt::testing::kMedidorInstalado;
    const std::string original = fs::read_file(programa).value();
    const std::string outro = "C:\\Users\\Gamer\\Downloads\\PresentMon.exe";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Downloads"));
    ASSERT_TRUE(fs::write_file(outro, "ZANTOR-SIM-PROGRAM captura\nde outro"));
    std::vector<std::string> momentos;
    sim::set_call_hook([&](std::string_view call, std::string_view path) {
        // Acts at two moments, the signature check and the start, which are the two ends of the
        // time the file must stay held.
        if (path != programa || (call != "trust.signer" && call != "shell.spawn")) return;
        momentos.emplace_back(call);
        EXPECT_EQ(fs::write_file(programa, "trocado").error().code, win_error::sharing_violation) << call;
        EXPECT_EQ(fs::rename(outro, programa).error().code, win_error::sharing_violation) << call;
        EXPECT_EQ(fs::rename(programa, programa + ".velho").error().code, win_error::sharing_violation) << call;
        EXPECT_EQ(fs::remove_file(programa).error().code, win_error::sharing_violation) << call;
    });
    struct SemGancho {
        ~SemGancho() { sim::set_call_hook(nullptr); }
    } sem_gancho;
    EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_aovivo(9436, saida()))), 0);
    // The attempts above run only inside the hook. This list proves that both moments came, once
    // each and in that order, so those expectations were really tested.
    EXPECT_EQ(momentos, (std::vector<std::string>{"trust.signer", "shell.spawn"}));
    EXPECT_EQ(fs::read_file(programa).value_or(""), original);
    // Once the program has started the file is let go.
    sim::set_call_hook(nullptr);
    // The same rename that failed during the run now works, which shows that the hold ended with
    // it.
    EXPECT_TRUE(fs::rename(programa, programa + ".velho"));
}

using zt::testing::filhos;
using zt::testing::vivo;

// The mode in a process of its own, as the elevated copy runs it, once its program writes the
// game's frames into `out`; and that program's process.
struct ModoCapturando {
    shell::Child modo;
    pid_t programa = 0;
};
// Starts this executable again with the mode's switch and waits until the game's process id
// appears in the capture, at most 200 times 50 ms, or 10 seconds. Without the consent switch the
// mode has one child, the capture program, so its process id can be read from the list of
// children. Returns none if the start fails or the number of children is not one.
std::optional<ModoCapturando> modo_capturando(const std::string& out, const Lista& opcoes) {
    auto mode = shell::spawn_self(linha({"--zt-medidor", kConta, "--"}, opcoes));
    if (!mode) return std::nullopt;
    std::string text;
    for (int i = 0; i < 200 && text.find("9436") == std::string::npos; ++i) {
        ::usleep(50'000);
        text = fs::read_file(out).value_or("");
    }
    EXPECT_NE(text.find("VALORANT-Win64-Shipping.exe,9436"), std::string::npos);
    const std::vector<pid_t> programa = filhos(static_cast<pid_t>(mode->pid()));
    EXPECT_EQ(programa.size(), 1u);
    // The expectation above only records a failure and goes on; this return keeps an empty list
    // from being indexed.
    if (programa.size() != 1) return std::nullopt;
    return ModoCapturando{std::move(mode).value(), programa[0]};
}

TEST(ModoMedidor, EndingTheModeEndsTheProgramThroughItsJob) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    // Scale 1 instead of the 400 used where a whole capture is awaited: the program has to be
    // still running when the mode is ended.
    EnvScale slow("1");
    const std::string out = saida("Zantor-prova-job.csv");
    auto c = modo_capturando(out, argumentos_aovivo(9436, out));
    ASSERT_TRUE(c);
    // A terminated process runs no more code of its own, so the mode cannot stop its child here.
    // Closing the job's last handle is what ends the program.
    ASSERT_TRUE(c->modo.terminate(1));
    // The program's end may come slightly after the mode's, so it is polled for up to 200 times 25
    // ms, or 5 seconds.
    for (int i = 0; i < 200 && vivo(c->programa); ++i) ::usleep(25'000);
    EXPECT_FALSE(vivo(c->programa));
}

TEST(ModoMedidor, TheStopMarkerEndsTheCaptureAndItsProgram) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    EnvScale slow("1");
    const std::string out = saida("Zantor-prova-parar.csv");
    EXPECT_EQ(marca_parar_medidor(out), saida("Zantor-prova-parar.parar"));
    auto c = modo_capturando(out, argumentos_prova(9436, out));
    ASSERT_TRUE(c);
    // The program that started the copy gives the capture up: no termination, only the marker.
    ASSERT_TRUE(fs::write_file(marca_parar_medidor(out), ""));
    // A generous upper limit; the mode looks for the marker every 100 ms while the program runs.
    auto fim = c->modo.wait(std::chrono::seconds(30));
    // Two things can go wrong: the wait itself fails, or it succeeds with no exit code because the
    // time ran out.
    ASSERT_TRUE(fim && fim->has_value()) << "the copy did not end";
    EXPECT_EQ(**fim, static_cast<uint32_t>(kMedidorParado));
    // Needs no polling, unlike the job test: the mode terminates the program and waits briefly for
    // it before it returns.
    EXPECT_FALSE(vivo(c->programa));
}

TEST(ModoMedidor, AStopMarkerAlreadyThereStartsNothing) {
    // The run was given up while the prompt was open: the copy the user allowed afterwards
    // creates no capture and starts no program.
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kModoElev));
    // An empty file is enough, as only its existence is checked.
    ASSERT_TRUE(fs::write_file(marca_parar_medidor(saida()), ""));
    EXPECT_EQ(medidor_main(linha({kConta, "--"}, argumentos_prova(9436, saida()))), kMedidorParado);
    // The marker is looked for before the capture file is created, so giving up this early leaves
    // no file to clean up.
    EXPECT_FALSE(fs::exists(saida()));
    EXPECT_TRUE(spawned().empty()) << spawned().dump();
}

}  // namespace
}  // namespace zt::proof
