#include "agent/proof/measurer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/base/data_dir.h"
#include "agent/base/installation.h"
#include "agent/proof/capture_program.h"
#include "agent/proof/measurer_mode.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"
#include "tests/support/child_mode.h"
#include "tests/support/changeable_measurer.h"
#include "tests/support/test_processes.h"
#include "tests/support/accelerated.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_machine.h"

namespace zt::proof {
namespace {

// Started through the (simulated) elevation prompt, this test executable runs the measurer mode.
ZT_CHILD_MODE("--zt-medidor", [](const std::vector<std::string>& args) { return medidor_main(args); });

constexpr const char* kPresentMon = "C:\\Program Files\\Zantor\\PresentMon.exe";
constexpr const char* kElev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";

void set_self(const char* key, json::Json v) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"][key] = std::move(v);
        changed = true;
    });
}

void set_capture_sim(json::Json v) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["captureSim"] = std::move(v);
        changed = true;
    });
}

TEST(Medidor, FoundBesideTheProgramFirstThenInResources) {
    testing::TempMachine m;
    EXPECT_EQ(presentmon_caminho(), kPresentMon);
    const std::string res = "C:\\Program Files\\Zantor\\resources\\PresentMon.exe";
    ASSERT_TRUE(fs::create_dirs("C:\\Program Files\\Zantor\\resources"));
    ASSERT_TRUE(fs::write_file(res, "x"));
    EXPECT_EQ(presentmon_caminho(), kPresentMon);
    ASSERT_TRUE(fs::remove_file(kPresentMon));
    EXPECT_EQ(presentmon_caminho(), res);
    ASSERT_TRUE(fs::remove_file(res));
    ASSERT_TRUE(fs::create_dirs(res));  // a folder of that name is not the program
    EXPECT_FALSE(presentmon_caminho());
}

TEST(Medidor, MayMeasureAsAdministratorOrMemberOfPerformanceLogUsers) {
    testing::TempMachine m;
    EXPECT_FALSE(conta_pode_medir());
    set_self("groups", json::Json::array({"S-1-5-32-545", std::string(kSidPerformanceLogUsers)}));
    EXPECT_TRUE(conta_pode_medir());
    set_self("groups", json::Json::array());
    set_self("isAdmin", true);
    EXPECT_TRUE(conta_pode_medir());
}

TEST(Medidor, ElevatedParametersQuotedByTheWindowsRules) {
    const std::vector<std::string> args = {"--process_id", "42", "--output_file",
                                           "C:\\Users\\Jogador Um\\AppData\\Local\\Zantor\\elev\\x.csv", "", "a\"b"};
    const std::string p = parametros_medidor("PC\\Jogador Um", false, args);
    EXPECT_EQ(p, "--zt-medidor \"PC\\Jogador Um\" -- --process_id 42 --output_file "
                 "\"C:\\Users\\Jogador Um\\AppData\\Local\\Zantor\\elev\\x.csv\" \"\" \"a\\\"b\"");
    // What the elevated copy receives is what was meant, argument by argument.
    std::vector<std::string> back = shell::split_command_line(p);
    EXPECT_EQ(std::vector<std::string>(back.begin() + 3, back.end()), args);
    EXPECT_EQ(back[1], "PC\\Jogador Um");
    EXPECT_EQ(shell::split_command_line(parametros_medidor("PC\\x", true, args))[2], kIncluirNoGrupo);
}

TEST(Medidor, TheAccountComesFromTheTokenNotTheEnvironment) {
    testing::TempMachine m;
    sim::with_state([](json::Json& s, bool& changed) {
        s["env"]["USERNAME"] = "Outro";
        s["env"]["USERDOMAIN"] = "FALSO";
        changed = true;
    });
    set_self("account", "PC-GAMER\\Gamer");
    EXPECT_EQ(proc::current_account().value(), "PC-GAMER\\Gamer");
}

// A frame-capture program users can change, or one in a folder where they can put a library
// beside it: refused before the prompt, with the sentence of the installation check.
TEST(Medidor, AProgramUsersCanChangeIsRefusedBeforeThePrompt) {
    for (const bool em_resources : {false, true}) {
        SCOPED_TRACE(em_resources ? "resources" : "ao lado do Zantor.exe");
        testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(kElev));
        const std::string programa = em_resources ? zt::testing::medidor_em_resources() : std::string(kPresentMon);
        zt::testing::dar_a_usuarios(em_resources ? *winpath::parent(programa) : programa);
        ASSERT_EQ(presentmon_caminho(), programa);
        const auto frase = medidor_protegido(programa);
        ASSERT_FALSE(frase);
        auto r = medidor_elevado(argumentos_prova(9436, std::string(kElev) + "\\a.csv"), false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), frase.error());
        EXPECT_EQ(zt::testing::elevation_prompts(), 0);
    }
}

TEST(Medidor, NoPromptWithoutAProgramToRun) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::remove_file(kPresentMon));
    auto r = medidor_elevado(argumentos_prova(9436, std::string(kElev) + "\\a.csv"), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSemPrograma);
    EXPECT_EQ(zt::testing::elevation_prompts(), 0);
}

TEST(Medidor, DeclinedPromptReadsAsTheUsersRefusal) {
    testing::TempMachine m;
    sim::set_prompt_policy("decline");
    auto r = medidor_elevado(argumentos_prova(9436, std::string(kElev) + "\\a.csv"), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "permissão negada no aviso do Windows");
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
}

// The elevated copy starts once the user has answered the prompt: there the capture's clock
// begins, not when the prompt opened.
TEST(Medidor, TheElevatedCapturesClockStartsOnceThePromptIsAnswered) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kElev));
    sim::with_state([](json::Json& s, bool& changed) {
        s["promptDelayMs"] = 8000;
        changed = true;
    });
    clk::FakeClock fake;
    clk::ScopedClock use(fake);
    const auto aberto = clk::mono();
    auto med = medidor_elevado(argumentos_prova(9436, std::string(kElev) + "\\f.csv"), false);
    ASSERT_TRUE(med) << med.error();
    EXPECT_EQ(med->iniciado - aberto, std::chrono::steady_clock::duration(std::chrono::seconds(8)));
    med->encerrar(1);
}

TEST(Medidor, DirectStartKeepsTheProgramRunning) {
    testing::TempMachine m;
    zt::testing::Accelerated fast(100);
    ASSERT_TRUE(fs::create_dirs(kElev));
    const std::string cap = std::string(kElev) + "\\Zantor-prova-1.csv";
    auto med = iniciar_medidor({argumentos_prova(9436, cap), kPresentMon, true, false});
    ASSERT_TRUE(med) << med.error();
    EXPECT_TRUE(med->direto);
    EXPECT_TRUE(med->rodando());
    EXPECT_EQ(zt::testing::elevation_prompts(), 0);
    // The stand-in writes the game's frames into the file it was given.
    std::string text;
    for (int i = 0; i < 500 && text.find("VALORANT-Win64-Shipping.exe,9436") == std::string::npos; ++i) {
        clk::sleep_for(std::chrono::milliseconds(200));
        text = fs::read_file(cap).value_or("");
    }
    EXPECT_EQ(text.rfind("Application,ProcessID,", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("VALORANT-Win64-Shipping.exe,9436"), std::string::npos);
    med->encerrar(1);
    EXPECT_FALSE(med->rodando());
}

bool programa_rodou() {
    for (const auto& s : sim::read_state().value("spawned", json::Json::array()))
        if (s["exe"] == kPresentMon) return true;
    return false;
}

// Zantor opened with "Executar como administrador" (or UAC off): the direct start would give the
// frame-capture program those rights, so it takes the elevated copy's checks first. One Users may
// change, one without Intel's signature and one signed by another never run, nor is the prompt
// tried in their place; the installed one runs, and its file was held until it had started.
TEST(Medidor, AsAdministratorTheDirectStartTakesTheElevatedCopysChecks) {
    const std::string instalador = instalador_do_zantor();
    struct Caso {
        const char* label;
        std::function<void()> preparar;
        std::string erro;  // empty: it runs
    };
    const std::vector<Caso> casos{
        {"Users may change it", [] { zt::testing::dar_a_usuarios(kPresentMon); }, "?medidor_protegido"},
        {"unsigned",
         [] {
             sim::with_state([](json::Json& s, bool& changed) {
                 s["signatures"].erase(kPresentMon);
                 changed = true;
             });
         },
         "O PresentMon.exe, o programa que mede os quadros, está em C:\\Program Files\\Zantor, mas não traz a "
         "assinatura digital da Intel Corporation, e o Zantor só o roda como administrador com essa assinatura: "
         "instale o Zantor de novo com o instalador " + instalador + "."},
        {"signed by another",
         [] {
             sim::with_state([](json::Json& s, bool& changed) {
                 s["signatures"][kPresentMon]["signer"] = "Outra Empresa";
                 changed = true;
             });
         },
         "O PresentMon.exe, o programa que mede os quadros, está em C:\\Program Files\\Zantor, mas está assinado por "
         "Outra Empresa, não pela Intel Corporation, e o Zantor só o roda como administrador com essa assinatura: "
         "instale o Zantor de novo com o instalador " + instalador + "."},
        {"installed", [] {}, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.label);
        testing::TempMachine m;
        zt::testing::Accelerated fast(100);
        ASSERT_TRUE(fs::create_dirs(kElev));
        set_self("isAdmin", true);
        c.preparar();
        const std::string erro = c.erro == "?medidor_protegido" ? medidor_protegido(kPresentMon).error() : c.erro;
        std::vector<std::string> momentos;
        sim::set_call_hook([&](std::string_view chamada, std::string_view caminho) {
            if (caminho != kPresentMon) return;
            if (chamada == "shell.spawn") {
                // Nobody may change the file between the checks and the start.
                momentos.push_back(fs::write_file(kPresentMon, "trocado") ? "alterado" : "retido");
            }
        });
        ASSERT_TRUE(conta_pode_medir());
        auto med = iniciar_medidor({argumentos_prova(9436, std::string(kElev) + "\\Zantor-prova-9.csv"), kPresentMon,
                                    conta_pode_medir(), false});
        sim::set_call_hook(nullptr);
        EXPECT_EQ(zt::testing::elevation_prompts(), 0);
        if (erro.empty()) {
            ASSERT_TRUE(med) << med.error();
            EXPECT_TRUE(med->direto);
            EXPECT_TRUE(programa_rodou());
            EXPECT_EQ(momentos, std::vector<std::string>{"retido"});
            med->encerrar(1);
        } else {
            ASSERT_FALSE(med);
            EXPECT_EQ(med.error(), erro);
            EXPECT_FALSE(programa_rodou());
            EXPECT_TRUE(momentos.empty());
        }
    }
}

TEST(Medidor, ADirectStartThatEndsAtOnceGoesThroughTheElevationPrompt) {
    testing::TempMachine m;
    // The stand-in paces the clock from its start to its end: the 2.5 s check gives it 2.5 s of
    // real time, as on a real PC, however fast the clock.
    zt::testing::Accelerated fast(4);
    set_capture_sim({{"exitCode", 1}});
    sim::set_prompt_policy("decline");
    auto med = iniciar_medidor({argumentos_prova(9436, std::string(kElev) + "\\b.csv"), kPresentMon, true, false});
    ASSERT_FALSE(med);
    EXPECT_EQ(med.error(), "permissão negada no aviso do Windows");
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
}

TEST(Medidor, ADirectStartThatFailsIsNotRetriedElevated) {
    testing::TempMachine m;
    sim::inject_failure("shell.spawn", 5, "PresentMon");
    auto med = iniciar_medidor({argumentos_prova(9436, std::string(kElev) + "\\c.csv"), kPresentMon, true, false});
    ASSERT_FALSE(med);
    EXPECT_EQ(med.error().rfind("não abriu o medidor: ", 0), 0u) << med.error();
    EXPECT_EQ(zt::testing::elevation_prompts(), 0);
}

TEST(Medidor, TheElevatedCopyCapturesIntoTheExchangeFolder) {
    testing::TempMachine m;
    zt::testing::Accelerated fast(200);
    ASSERT_TRUE(fs::create_dirs(kElev));
    const std::string cap = std::string(kElev) + "\\Zantor-prova-2.csv";
    auto med = iniciar_medidor({argumentos_prova(9436, cap), kPresentMon, false, false});
    ASSERT_TRUE(med) << med.error();
    EXPECT_FALSE(med->direto);
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    // The copy runs the whole timed capture and ends with the program's own code. The wait is on
    // the 200-times clock, where the copy's and the program's starts cost their real time.
    auto end = med->processo.wait(std::chrono::hours(2));
    ASSERT_TRUE(end && *end);
    EXPECT_EQ(**end, 0u);
    const std::string text = fs::read_file(cap).value_or("");
    EXPECT_NE(text.find("VALORANT-Win64-Shipping.exe,9436"), std::string::npos) << text.substr(0, 300);
}

// An elevated copy running as an administrator need not let this program terminate it: the stop
// marker ends it, its job ends the capture program, and the marker goes once the copy has ended.
TEST(Medidor, AnElevatedCopyThatCannotBeTerminatedEndsThroughTheStopMarker) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(kElev));
    sim::inject_failure("shell.terminate", 5, "elevated");
    const std::string cap = std::string(kElev) + "\\Zantor-prova-3.csv";
    auto med = iniciar_medidor({argumentos_prova(9436, cap), kPresentMon, false, false});
    ASSERT_TRUE(med) << med.error();
    std::vector<pid_t> programa;
    for (int i = 0; i < 400 && programa.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        programa = zt::testing::filhos(static_cast<pid_t>(med->processo.pid()));
    }
    ASSERT_EQ(programa.size(), 1u);
    EXPECT_FALSE(med->processo.terminate(1));  // refused
    EXPECT_TRUE(encerrar_medidor(med->processo, false, cap, std::chrono::seconds(20)));
    EXPECT_FALSE(med->rodando());
    EXPECT_FALSE(zt::testing::vivo(programa[0]));
    EXPECT_FALSE(fs::exists(marca_parar_medidor(cap)));
}

TEST(Medidor, AnAgreedGroupChangeIsNotedSoThatItCanBeUndone) {
    testing::TempMachine m;
    zt::testing::Accelerated fast(200);
    ASSERT_TRUE(fs::create_dirs(kElev));
    sim::set_prompt_policy("decline");
    ASSERT_FALSE(medidor_elevado(argumentos_aovivo(9436, std::string(kElev) + "\\d.csv"), true));
    EXPECT_FALSE(fs::exists(arquivo_grupo()));
    sim::set_prompt_policy("accept");
    auto med = medidor_elevado(argumentos_aovivo(9436, std::string(kElev) + "\\e.csv"), true);
    ASSERT_TRUE(med) << med.error();
    const json::Json nota = json::Json::parse(fs::read_file(arquivo_grupo()).value());
    EXPECT_EQ(nota["conta"], "PC-GAMER\\Gamer");
    EXPECT_EQ(nota["grupo"], "S-1-5-32-559");
    // The elevated copy asked PowerShell to add the account (waited for in real time, up to 30 s).
    bool powershell = false;
    for (int i = 0; i < 600 && !powershell; ++i) {
        for (const auto& s : sim::read_state().value("spawned", json::Json::array()))
            powershell = powershell || s["exe"] == "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
        if (!powershell) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(powershell);
    med->encerrar(0);
}

// The elevated copy's PowerShell adds the account once the prompt was answered, unwatched: a look
// at the Prova screen before it has done so keeps the record (else the account, added a moment
// later, would stay in the group with nothing to take it out); once that time is past, an account
// not in the group has nothing left to undo.
TEST(Medidor, TheGroupRecordStaysWhileTheAccountMayStillBeOnItsWayIn) {
    testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
    const std::string eu = sim::kDefaultUserSid;
    auto no_grupo = [&](bool dentro) {
        sim::with_state([&](json::Json& s, bool& changed) {
            s["localGroups"]["S-1-5-32-559"] = dentro ? json::Json::array({eu}) : json::Json::array();
            changed = true;
        });
    };
    auto anotar = [](int64_t desde) {
        ASSERT_TRUE(fs::write_file(arquivo_grupo(), R"({"conta":"PC-GAMER\\Gamer","grupo":"S-1-5-32-559","desde":)" +
                                                        std::to_string(desde) + "}"));
    };
    const int64_t agora = clk::unix_seconds();
    // Seen in the seconds before PowerShell added it, then added: said, and the record is there.
    anotar(agora - 3);
    no_grupo(false);
    EXPECT_FALSE(conta_no_grupo_pelo_zantor());
    EXPECT_TRUE(fs::exists(arquivo_grupo()));
    no_grupo(true);
    auto dita = conta_no_grupo_pelo_zantor();
    ASSERT_TRUE(dita);
    EXPECT_EQ(dita->sid, eu);
    EXPECT_EQ(dita->desde, agora - 3);

    struct Caso {
        const char* nome;
        int64_t desde;
        bool membro;
        bool dita;
        bool fica;
    };
    const Caso casos[] = {
        {"pedida há 9 minutos, ainda fora", agora - 9 * 60, false, false, true},
        {"pedida há 11 minutos, fora", agora - 11 * 60, false, false, false},
        {"o relógio voltou 11 minutos, fora", agora + 11 * 60, false, false, false},
        {"sem data, fora", 0, false, false, false},
        {"no grupo há dias", agora - 3 * 86400, true, true, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        anotar(c.desde);
        no_grupo(c.membro);
        EXPECT_EQ(conta_no_grupo_pelo_zantor().has_value(), c.dita);
        EXPECT_EQ(fs::exists(arquivo_grupo()), c.fica);
    }
}

}  // namespace
}  // namespace zt::proof
