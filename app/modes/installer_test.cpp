// The installer's worker mode in this process, on the simulated machine: which running copies
// "fechar" waits for and for how long (on a fake clock), wherever the copy handing over lies, the
// start with Windows values "limpar-usuario" and "apontar-inicio" touch and the ones they leave, a
// data folder removed without following a link inside it, "abrir" through the desktop's shell
// when elevated, and "abrir EXE" and "reabrir" starting a copy that was closed.
#include "app/modes/installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/base/data_dir.h"
#include "agent/proof/measurer.h"
#include "app/session/update_failure.h"
#include "common/identity.h"
#include "common/json.h"
#include "app/session/start_windows.h"
#include "common/winpath.h"
#include "host/page_host.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
namespace saida = instalacao_saida;
using json::Json;

constexpr const char* kPasta = "C:\\Program Files\\Zantor";
constexpr const char* kExe = "C:\\Program Files\\Zantor\\Zantor.exe";
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kAprovados = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// A process of the machine running `path` with `args` (no host process: it runs until stopped).
uint32_t copia(const std::string& path, uint32_t sessao = 1, const std::vector<std::string>& args = {}) {
    std::vector<std::string> linha{path};
    linha.insert(linha.end(), args.begin(), args.end());
    auto r = sim::start_process({{"name", *winpath::file_name(path)},
                                 {"path", path},
                                 {"sessionId", sessao},
                                 {"commandLine", shell::build_command_line(linha)}});
    EXPECT_TRUE(r);
    return r ? (*r)["pid"].get<uint32_t>() : 0;
}

// A worker-mode copy: the measurer, started with its switch.
uint32_t medidor(const std::string& path) { return copia(path, 1, {"--zt-medidor", "Gamer", "-process_name", "x.exe"}); }

class Fechar : public ::testing::Test {
protected:
    zt::testing::TempMachine machine;
    clk::FakeClock fake;
    clk::ScopedClock use{fake};
    clk::MonoTime inicio = clk::mono();

    std::chrono::milliseconds passou() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clk::mono() - inicio);
    }
};

TEST_F(Fechar, NoCopyRunning) {
    copia("C:\\Users\\Gamer\\Downloads\\Zantor.exe");  // another file of the same name
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kFeito);
    EXPECT_EQ(passou(), 0ms);
    // The folder as an installer may write it.
    EXPECT_EQ(instalacao_fechar("C:\\PROGRAM FILES\\Zantor\\", std::nullopt), saida::kFeito);
}

// A worker-mode copy (no session window, started with its switch) is waited for, 30 s, and then
// said to be a task still ending (9); one handing over (named by --entrega, a desktop copy) 60 s,
// and then said not to have closed (4). Neither is listed for "reabrir": neither was closed.
TEST_F(Fechar, ACopyThatDoesNotEndIsWaitedForUpToItsBound) {
    const std::string lista = "C:\\Users\\Gamer\\fechados.txt";
    const uint32_t pid = medidor(kExe);
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt, {}, lista), saida::kTarefaTerminando);
    EXPECT_GE(passou(), 30s);
    EXPECT_LT(passou(), 31s);
    inicio = clk::mono();
    EXPECT_EQ(instalacao_fechar(kPasta, pid, {}, lista), saida::kAindaRoda);
    EXPECT_GE(passou(), 60s);
    EXPECT_LT(passou(), 61s);
    EXPECT_TRUE(sim::find_process(pid));  // never ended by force
    EXPECT_FALSE(fs::exists(lista));
}

// The copy handing over ended, a worker-mode copy did not: the desktop copy was closed (and is
// listed, to be opened again), and what is left is a task still ending.
TEST_F(Fechar, AWorkerThatOutlivesTheClosedCopyIsATaskStillEnding) {
    const std::string lista = "C:\\Users\\Gamer\\fechados.txt";
    const std::string baixado = "C:\\Users\\Gamer\\Downloads\\Zantor (1).exe";
    const uint32_t entrega = copia(baixado);
    const uint32_t tarefa = medidor(kExe);
    const clk::MonoTime fim = inicio + 3s;
    sim::set_call_hook([&](std::string_view, std::string_view) {
        if (clk::mono() >= fim) sim::stop_process(entrega);
    });
    EXPECT_EQ(instalacao_fechar(kPasta, entrega, {}, lista), saida::kTarefaTerminando);
    sim::set_call_hook({});
    EXPECT_GE(passou(), 60s);  // with a copy handing over, workers get its bound
    EXPECT_TRUE(sim::find_process(tarefa));
    EXPECT_EQ(fs::read_file(lista).value_or(""), baixado + "\n");
}

// Without a session window, a copy's command line tells what it is: a worker mode runs with its
// switch first (9 once only such copies are left); any other copy is the desktop program still
// starting, waited for and then said not to have opened in time (11); a copy whose command line
// cannot be read is said as a copy still open (4).
TEST_F(Fechar, AWindowlessCopyIsATaskOnlyWhenItRunsAWorkerMode) {
    struct Caso {
        std::vector<std::string> args;
        int32_t codigo;
        const char* palavras;
    };
    const char* tarefa = "uma tarefa dele ainda está terminando";
    const char* abrindo = "ainda estava abrindo e não mostrou a janela a tempo";
    const Caso casos[] = {
        {{"--zt-medidor", "Gamer"}, saida::kTarefaTerminando, tarefa},
        {{"--elevated-batch", "C:\\req.json", "C:\\resp.json"}, saida::kTarefaTerminando, tarefa},
        {{"--zt-dpc", "10", "C:\\dpc.json"}, saida::kTarefaTerminando, tarefa},
        {{"--zt-padrao", "desfazer", "C:\\r.json"}, saida::kTarefaTerminando, tarefa},
        {{"--zt-instalacao", "reverter"}, saida::kTarefaTerminando, tarefa},
        {{}, saida::kAindaAbrindo, abrindo},
        {{"--bandeja"}, saida::kAindaAbrindo, abrindo},
        {{"--bandeja", "--zt-medidor"}, saida::kAindaAbrindo, abrindo},
        {{"--ZT-MEDIDOR"}, saida::kAindaAbrindo, abrindo},
        {{"--zt-medidor=Gamer"}, saida::kAindaAbrindo, abrindo},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args.empty() ? std::string("(sem argumentos)") : c.args.front());
        inicio = clk::mono();
        const uint32_t pid = copia(kExe, 1, c.args);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), c.codigo);
        const std::string disse = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(disse.find(c.palavras), std::string::npos) << disse;
        EXPECT_GE(passou(), 30s);
        EXPECT_LT(passou(), 31s);
        sim::stop_process(pid);
    }
    // Its command line unread: not taken for a task either.
    const uint32_t pid = copia(kExe, 1, {"--zt-medidor", "Gamer"});
    sim::inject_failure("proc.command_line", 0xC0000022u, "Zantor.exe");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kAindaRoda);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("o Zantor continua aberto"), std::string::npos);
    sim::stop_process(pid);
    // A desktop copy still starting beside a task: the words of the copy.
    sim::clear_failures();
    copia(kExe, 1, {"--zt-medidor", "Gamer"});
    copia(kExe, 1, {"--bandeja"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kAindaAbrindo);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(abrindo), std::string::npos);
}

TEST_F(Fechar, ACopyThatEndsWithinItsBound) {
    const uint32_t pid = copia(kExe);
    const clk::MonoTime fim = inicio + 12s;
    sim::set_call_hook([&](std::string_view, std::string_view) {
        if (clk::mono() >= fim) sim::stop_process(pid);
    });
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kFeito);
    sim::set_call_hook({});
    EXPECT_GE(passou(), 12s);
    EXPECT_LT(passou(), 13s);
}

// Another user's copy: the install cannot replace the file, and their program is not ours to end.
TEST_F(Fechar, ACopyInAnotherSessionIsNotTouched) {
    const uint32_t minha = copia(kExe);
    const uint32_t outra = copia(kExe, 2);
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kOutraSessao);
    EXPECT_EQ(passou(), 0ms);
    EXPECT_TRUE(sim::find_process(minha));
    EXPECT_TRUE(sim::find_process(outra));
    // This process in another session: the other user's copy is the one in session 1.
    sim::with_state([](Json& s, bool& changed) {
        s["self"]["sessionId"] = 2;
        changed = true;
    });
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kOutraSessao);
}

// The copy handing over is waited for wherever its file lies, and written down for "reabrir"; a
// process id that names no copy of the program is not.
TEST_F(Fechar, TheCopyHandingOverIsWaitedForWhereverItLies) {
    const std::string lista = "C:\\Users\\Gamer\\AppData\\Local\\Temp\\fechados.txt";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Temp"));
    const std::string baixado = "C:\\Users\\Gamer\\Downloads\\Zantor (1).exe";
    const uint32_t pid = copia(baixado);
    const clk::MonoTime fim = inicio + 5s;
    sim::set_call_hook([&](std::string_view, std::string_view) {
        if (clk::mono() >= fim) sim::stop_process(pid);
    });
    EXPECT_EQ(instalacao_fechar(kPasta, pid, {}, lista), saida::kFeito);
    sim::set_call_hook({});
    EXPECT_GE(passou(), 5s);
    EXPECT_EQ(fs::read_file(lista).value_or(""), baixado + "\n");

    inicio = clk::mono();
    const uint32_t outro = copia("C:\\Windows\\System32\\svchost.exe");
    EXPECT_EQ(instalacao_fechar(kPasta, outro), saida::kFeito);
    EXPECT_EQ(passou(), 0ms);
    EXPECT_TRUE(sim::find_process(outro));
}

TEST_F(Fechar, TheProcessTableUnreadable) {
    sim::inject_failure("proc.query_information", 5, "", 1);
    EXPECT_EQ(instalacao_fechar(kPasta, std::nullopt), saida::kAindaRoda);
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> run_valor() {
    auto v = reg::get_value(reg::Hive::CurrentUser, kRun, "Zantor");
    if (!v) return std::nullopt;
    return v->as_string();
}

void definir_run(const std::string& data) {
    ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, kRun));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kRun, "Zantor", reg::Value::sz(data)));
}

// Switched off in Task Manager: the first byte 3.
void desligar_no_gerenciador() {
    ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, kAprovados));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kAprovados, "Zantor",
                               reg::Value::binary({3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})));
}

bool aprovado_existe() { return static_cast<bool>(reg::get_value(reg::Hive::CurrentUser, kAprovados, "Zantor")); }

TEST(LimparUsuario, TheRunValueGoesOnlyWhenItStartsThisInstall) {
    zt::testing::TempMachine m;
    const std::string guardado = winpath::join(data_dir(), "state\\zantor.json");
    ASSERT_TRUE(fs::create_dirs(winpath::join(data_dir(), "state")));
    ASSERT_TRUE(fs::write_file(guardado, "{}"));
    struct Caso {
        std::string valor;
        bool sai;
    };
    const Caso casos[] = {
        {"\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja", true},
        {"\"C:\\PROGRAM FILES\\ZANTOR\\zantor.exe\" --bandeja", true},
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor.exe\" --bandeja", false},
        {"\"C:\\Program Files\\Zantor\\Zantor.exe\"", false},
        {"\"C:\\Program Files\\Zantor\\Zantor.exe\"  --bandeja", false},
        {"C:\\Program Files\\Zantor\\Zantor.exe --bandeja", false},
        {"\"C:\\Program Files\\Outro\\Outro.exe\" --bandeja", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        definir_run(c.valor);
        desligar_no_gerenciador();
        EXPECT_EQ(instalacao_limpar_usuario(kPasta, false), saida::kFeito);
        EXPECT_EQ(run_valor().has_value(), !c.sai);
        // The Task Manager state of an entry that stays is the user's; the removed one's goes too.
        EXPECT_EQ(aprovado_existe(), !c.sai);
        if (!c.sai) {
            EXPECT_EQ(run_valor(), c.valor);
        }
    }
    // Nothing there: nothing to do. The folder written with a trailing separator.
    (void)reg::delete_value(reg::Hive::CurrentUser, kRun, "Zantor");
    EXPECT_EQ(instalacao_limpar_usuario(kPasta, false), saida::kFeito);
    definir_run("\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja");
    EXPECT_EQ(instalacao_limpar_usuario("C:\\Program Files\\Zantor\\", false), saida::kFeito);
    EXPECT_FALSE(run_valor());
    // The data folder is kept unless asked.
    EXPECT_TRUE(fs::exists(guardado));
}

// The data folder and the web view's profile go; a junction inside the data folder goes as the
// link it is, and what it leads to stays.
TEST(LimparUsuario, TheDataFoldersGoWithoutFollowingALinkInside) {
    zt::testing::TempMachine m;
    const std::string dados = data_dir();
    const std::string webview = host::webview_data_dir();
    ASSERT_TRUE(fs::create_dirs(winpath::join(dados, "state")));
    ASSERT_TRUE(fs::write_file(winpath::join(dados, "state\\zantor.json"), "{}"));
    ASSERT_TRUE(fs::create_dirs(winpath::join(webview, "EBWebView\\Default")));
    ASSERT_TRUE(fs::write_file(winpath::join(webview, "EBWebView\\Default\\Preferences"), "{}"));
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Documents\\Fotos"));
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Documents\\Fotos\\ferias.jpg", "JPG"));
    std::filesystem::create_directory_symlink(m.host("C:\\Users\\Gamer\\Documents\\Fotos"),
                                              m.host(dados) + "/prova");
    std::filesystem::create_symlink(m.host("C:\\Users\\Gamer\\Documents\\Fotos\\ferias.jpg"),
                                    m.host(dados) + "/state/atalho.jpg");
    definir_run("\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja");

    EXPECT_EQ(instalacao_limpar_usuario(kPasta, true), saida::kFeito);
    EXPECT_FALSE(fs::exists(dados));
    EXPECT_FALSE(fs::exists(webview));
    EXPECT_FALSE(run_valor());
    EXPECT_EQ(*fs::read_file("C:\\Users\\Gamer\\Documents\\Fotos\\ferias.jpg"), "JPG");
    // Again, with nothing left: nothing fails.
    EXPECT_EQ(instalacao_limpar_usuario(kPasta, true), saida::kFeito);
}

// A file that cannot be removed (held open by a program) fails the run; the rest is removed.
TEST(LimparUsuario, WhatCannotBeRemovedIsSaidAndTheRestGoes) {
    zt::testing::TempMachine m;
    const std::string dados = data_dir();
    const std::string webview = host::webview_data_dir();
    ASSERT_TRUE(fs::create_dirs(winpath::join(dados, "logs")));
    ASSERT_TRUE(fs::write_file(winpath::join(dados, "logs\\a.jsonl"), "{}"));
    ASSERT_TRUE(fs::create_dirs(winpath::join(dados, "state")));
    auto held = fs::HeldFile::create(winpath::join(dados, "state\\preso.json"), "{}");
    ASSERT_TRUE(held);
    ASSERT_TRUE(fs::create_dirs(webview));
    EXPECT_EQ(instalacao_limpar_usuario(kPasta, true), saida::kNaoRemovido);
    EXPECT_TRUE(fs::exists(winpath::join(dados, "state\\preso.json")));
    EXPECT_FALSE(fs::exists(winpath::join(dados, "logs")));
    EXPECT_FALSE(fs::exists(webview));
    held->close();
    EXPECT_EQ(instalacao_limpar_usuario(kPasta, true), saida::kFeito);
    EXPECT_FALSE(fs::exists(dados));
}

TEST(LimparUsuario, TheFolderMustBeAbsolute) {
    zt::testing::TempMachine m;
    definir_run("\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja");
    for (const char* pasta : {"Zantor", "\\Program Files\\Zantor", "C:Zantor", "C:\\Program Files\\..\\Zantor"})
        EXPECT_EQ(instalacao_limpar_usuario(pasta, true), saida::kArgumentos) << pasta;
    EXPECT_TRUE(run_valor());
}

// ---------------------------------------------------------------------------------------------

TEST(ApontarInicio, OnlyAValueThatStartsAnotherZantorExeIsPointedHere) {
    zt::testing::TempMachine m;
    const std::string nosso = "\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja";
    struct Caso {
        std::string valor;
        bool aponta;
    };
    const Caso casos[] = {
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor.exe\" --bandeja", true},
        {"\"C:\\Users\\Gamer\\Downloads\\ZANTOR.EXE\"", true},
        {"C:\\Users\\Gamer\\Desktop\\Zantor.exe --bandeja", true},
        {"\"C:\\Program Files\\Zantor\\Zantor.exe\"", false},  // this very file: the user's arguments stay
        {"\"c:\\program files\\zantor\\zantor.exe\" --bandeja", false},
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor-velho.exe\" --bandeja", false},
        // A second download as a browser names it.
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor (1).exe\" --bandeja", true},
        {"\"C:\\Users\\Gamer\\Downloads\\zantor(12).EXE\" --bandeja", true},
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor ().exe\" --bandeja", false},
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor (a).exe\" --bandeja", false},
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor (1) (2).exe\" --bandeja", false},
        {"\"C:\\Program Files\\Outro\\Outro.exe\" --bandeja", false},
        {"C:\\Program Files\\Zantor Antigo\\Zantor.exe --bandeja", false},  // unquoted: starts C:\Program
        {"\"C:\\Users\\Gamer\\Downloads\\Zantor.exe --bandeja", false},     // no closing quote
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        definir_run(c.valor);
        desligar_no_gerenciador();
        EXPECT_EQ(instalacao_apontar_inicio(), saida::kFeito);
        EXPECT_EQ(run_valor(), c.aponta ? nosso : c.valor);
        EXPECT_TRUE(aprovado_existe());  // the user's choice in Task Manager stays
    }
    (void)reg::delete_value(reg::Hive::CurrentUser, kRun, "Zantor");
    EXPECT_EQ(instalacao_apontar_inicio(), saida::kFeito);
    EXPECT_FALSE(run_valor());
}

// The desktop start-up points the value here only from an install.
TEST(ApontarInicio, OnlyAnInstalledCopyTakesTheValueAtItsStart) {
    zt::testing::TempMachine m;
    const std::string baixado = "C:\\Users\\Gamer\\Downloads\\Zantor.exe";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Downloads"));
    ASSERT_TRUE(fs::write_file(baixado, "MZ"));
    definir_run("\"" + baixado + "\" --bandeja");
    ::setenv(sim::kExeEnv, "C:\\Users\\Gamer\\Desktop\\Zantor.exe", 1);
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Desktop"));
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Desktop\\Zantor.exe", "MZ"));
    apontar_inicio_se_instalado();
    ::unsetenv(sim::kExeEnv);
    EXPECT_EQ(run_valor(), "\"" + baixado + "\" --bandeja");
    apontar_inicio_se_instalado();  // C:\Program Files\Zantor\Zantor.exe, an install
    EXPECT_EQ(run_valor(), "\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja");
    EXPECT_TRUE(inicio_windows_ler());
}

// ---------------------------------------------------------------------------------------------

Json lancados() {
    auto s = sim::read_state();
    return s.contains("launched") ? s["launched"] : Json::array();
}

TEST(Abrir, ElevatedThroughTheDesktopsShellElseDirectly) {
    zt::testing::TempMachine m;
    EXPECT_EQ(instalacao_abrir(), saida::kFeito);
    ::setenv(sim::kAdminEnv, "1", 1);
    EXPECT_EQ(instalacao_abrir(), saida::kFeito);
    sim::inject_failure("shell.launch", 1460, "Zantor.exe", 1);
    EXPECT_EQ(instalacao_abrir(), saida::kNaoAbriu);
    ::unsetenv(sim::kAdminEnv);
    const Json l = lancados();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["exe"], kExe);
    EXPECT_EQ(l[0]["args"], Json::array());
    EXPECT_EQ(l[0]["comoUsuario"], "direto");
    EXPECT_EQ(l[1]["comoUsuario"], "shell");
}

// "abrir EXE" and "reabrir": the copy that was open, started again as the user; nothing that is
// not an absolute path of a file.
TEST(Abrir, TheCopyThatWasOpenIsStartedAgain) {
    zt::testing::TempMachine m;
    const std::string baixado = "C:\\Users\\Gamer\\Downloads\\Zantor (1).exe";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Downloads"));
    ASSERT_TRUE(fs::write_file(baixado, "MZ"));
    EXPECT_EQ(instalacao_abrir(baixado), saida::kFeito);
    for (const char* nao : {"Zantor.exe", "C:\\Users\\Gamer\\Downloads\\..\\Downloads\\Zantor (1).exe",
                            "C:\\Users\\Gamer\\Downloads\\Zantor.exe", "C:\\Users\\Gamer\\Downloads"})
        EXPECT_EQ(instalacao_abrir(std::string_view(nao)), saida::kNaoAbriu) << nao;

    const std::string lista = "C:\\Users\\Gamer\\fechados.txt";
    EXPECT_EQ(instalacao_reabrir(lista), saida::kNadaAReabrir);  // nothing was closed
    ASSERT_TRUE(fs::write_file(lista, "C:\\Users\\Gamer\\Desktop\\Zantor.exe\r\n" + baixado + "\r\n" + kExe + "\n"));
    EXPECT_EQ(instalacao_reabrir(lista), saida::kFeito);
    ASSERT_TRUE(fs::write_file(lista, "Zantor.exe\n\nC:\\Nada\\Zantor.exe\n"));
    EXPECT_EQ(instalacao_reabrir(lista), saida::kNadaAReabrir);
    ASSERT_TRUE(fs::write_file(lista, std::string(65 * 1024, 'x')));
    EXPECT_EQ(instalacao_reabrir(lista), saida::kArgumentos);

    const Json l = lancados();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["exe"], baixado);
    EXPECT_EQ(l[1]["exe"], baixado);  // the first listed that is still there
    EXPECT_EQ(l[1]["args"], Json::array());
    EXPECT_EQ(l[1]["comoUsuario"], "direto");
}

// ---------------------------------------------------------------------------------------------

// The note a failed update leaves for the copy opened again: written whole, read back as written;
// what the installer could not have written is refused and leaves nothing.
TEST(AnotarFalha, TheNoteIsWrittenAndReadBackAndNonsenseIsRefused) {
    zt::testing::TempMachine m;
    EXPECT_FALSE(ler_atualizacao_falhou());
    const std::string motivo = "O Zantor está aberto em outra conta deste computador. Peça para fechá-lo lá (Sair, no "
                               "ícone do Zantor ao lado do relógio) e tente de novo.";
    struct Caso {
        std::string versao, texto;
    };
    const Caso recusados[] = {
        {"", motivo},
        {"0.3.0\"; x", motivo},
        {std::string(65, '1'), motivo},
        {"0.3.0", ""},
        {"0.3.0", std::string(2049, 'a')},
        {"0.3.0", "linha\rcom retorno"},
        {"0.3.0", std::string("\xC3", 1)},
    };
    for (const auto& c : recusados) {
        SCOPED_TRACE(c.versao + " / " + c.texto.substr(0, 20));
        EXPECT_EQ(instalacao_anotar_falha(c.versao, c.texto), saida::kArgumentos);
        EXPECT_FALSE(fs::exists(arquivo_atualizacao_falhou()));
    }
    EXPECT_EQ(instalacao_anotar_falha("0.3.0", motivo), saida::kFeito);
    auto nota = ler_atualizacao_falhou();
    ASSERT_TRUE(nota);
    EXPECT_EQ(nota->versao, "0.3.0");
    EXPECT_EQ(nota->motivo, motivo);
    EXPECT_GT(nota->quando, 0);
    // A note changed by hand into something else is not shown.
    ASSERT_TRUE(fs::write_file(arquivo_atualizacao_falhou(), R"({"versao":"0.3.0","motivo":7})"));
    EXPECT_FALSE(ler_atualizacao_falhou());
    ASSERT_TRUE(fs::write_file(arquivo_atualizacao_falhou(), std::string(9000, ' ')));
    EXPECT_FALSE(ler_atualizacao_falhou());
    esquecer_atualizacao_falhou();
    EXPECT_FALSE(fs::exists(arquivo_atualizacao_falhou()));
}

// ---------------------------------------------------------------------------------------------

constexpr const char* kGrupo = "S-1-5-32-559";

void registrar(const std::string& conta) {
    ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
    ASSERT_TRUE(fs::write_file(proof::arquivo_grupo(),
                               json::dump(Json{{"conta", conta}, {"grupo", kGrupo}, {"desde", 1767225600}})));
}

void membros(Json lista) {
    sim::with_state([&](Json& s, bool& changed) {
        s["localGroups"][kGrupo] = lista;
        changed = true;
    });
}

Json membros_agora() { return sim::read_state()["localGroups"][kGrupo]; }

// "grupo" answers whether the account is in Performance Log Users because of the program: only
// with a record of this account while the machine still lists it; a record left once the account
// is out goes.
TEST(Grupo, OnlyThisAccountStillInTheGroupBecauseOfZantor) {
    zt::testing::TempMachine m;
    const std::string eu = sim::kDefaultUserSid;
    const std::string arquivo = "C:\\Users\\Gamer\\grupo.txt";
    EXPECT_EQ(instalacao_grupo(arquivo), saida::kNadaAFazer);  // no record

    registrar("PC-GAMER\\Outra");
    membros(Json::array({eu}));
    EXPECT_EQ(instalacao_grupo(arquivo), saida::kNadaAFazer);  // another account's record
    EXPECT_TRUE(fs::exists(proof::arquivo_grupo()));

    registrar("pc-gamer\\GAMER");
    EXPECT_EQ(instalacao_grupo(arquivo), saida::kFeito);
    EXPECT_EQ(fs::read_file(arquivo).value_or(""), eu + "\n");
    // The group cannot be read: the record is believed (taking out an account that is not in it
    // does nothing).
    sim::inject_failure("proc.local_group", 5, "", 1);
    EXPECT_EQ(instalacao_grupo(arquivo), saida::kFeito);

    membros(Json::array({"S-1-5-21-1-2-3-1002"}));
    EXPECT_EQ(instalacao_grupo(arquivo), saida::kNadaAFazer);
    EXPECT_FALSE(fs::exists(proof::arquivo_grupo()));  // nothing is left to undo
}

// "sair-do-grupo" runs as administrator: it takes the account out, and only a user account's SID.
TEST(Grupo, SairDoGrupoTakesTheAccountOutAsAdministrator) {
    zt::testing::TempMachine m;
    const std::string eu = sim::kDefaultUserSid;
    membros(Json::array({"S-1-5-21-1-2-3-1002", eu}));
    for (const char* nao : {"", "S-1-5-32-544", "S-1-1-0", "S-1-5-21-1-2--3", "S-1-5-21-1-2-3-", "S-1-5-21-1 x",
                            "S-1-5-21-1\"-2"})
        EXPECT_EQ(instalacao_sair_do_grupo(nao), saida::kArgumentos) << nao;
    EXPECT_EQ(instalacao_sair_do_grupo(eu), saida::kNaoRemovido);  // not an administrator
    EXPECT_EQ(membros_agora().size(), 2u);
    ::setenv(sim::kAdminEnv, "1", 1);
    EXPECT_EQ(instalacao_sair_do_grupo(eu), saida::kFeito);
    EXPECT_EQ(membros_agora(), Json::array({"S-1-5-21-1-2-3-1002"}));
    EXPECT_EQ(instalacao_sair_do_grupo(eu), saida::kFeito);  // no longer in it: nothing to do
    EXPECT_EQ(instalacao_sair_do_grupo("S-1-12-1-1-2-3-4"), saida::kFeito);
    ::unsetenv(sim::kAdminEnv);
}

}  // namespace
}  // namespace zt::app
