/*
 * Checks the DPC measurement at three levels. The DpcMeter tests call the parsing, verdict, tally
 * and document functions directly with hand-made values. The DpcMode tests run dpc_worker in this
 * process against a simulated machine, whose JSON state scripts the trace events and records the
 * sessions, with a fake clock in place of real waiting. The DpcCommand tests call
 * dpc_medir_elevado; where the prompt is accepted normally, it starts this same executable again
 * in the "--zt-dpc" mode registered below. Those tests then look at the answer, the simulated
 * state and what is left in the exchange folder.
 */
#include "agent/quick_tools/dpc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <cstring>

#include "agent/base/elevated_launch.h"
#include "agent/quick_tools/dpc_command.h"
#include "agent/quick_tools/dpc_meter.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

// The elevated copy the command starts: this test executable in the real mode.
ZT_CHILD_MODE("--zt-dpc", [](const std::vector<std::string>& args) { return dpc_worker(args); });

using json::Json;

// A number that fits in 32 bits, with at most one leading plus, is clamped to 5..60; other text
// gives the default of 20. So 4294967295 is still a number and becomes 60, while 4294967296
// overflows and becomes 20.
TEST(DpcMeter, SecondsArgument) {
    const std::pair<const char*, uint32_t> casos[] = {
        {"0", 5},   {"3", 5},    {"5", 5},     {"61", 60}, {"4000000000", 60}, {"99999999999", 20}, {"abc", 20},
        {"", 20},   {"+", 20},   {"-", 20},    {"-5", 20}, {"+30", 30},        {"30", 30},          {"3 0", 20},
        {"++3", 20}, {"4294967295", 60}, {"4294967296", 20}};
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(dpc_segundos(texto), esperado) << '"' << texto << '"';
    EXPECT_EQ(dpc_segundos_pedidos(1), 5u);
    EXPECT_EQ(dpc_segundos_pedidos(600), 60u);
    // 5 * 1000 + 40,000 ms, and 60 * 1000 + 40,000 ms below.
    EXPECT_EQ(dpc_espera(5).count(), 45'000);
    EXPECT_EQ(dpc_espera(60).count(), 100'000);
    // The space in the folder name is what the quotes are for: without them the path would split
    // into two arguments.
    EXPECT_EQ(dpc_parametros(20, "C:\\Users\\A B\\Zantor-dpc-1.json"), "--zt-dpc 20 \"C:\\Users\\A B\\Zantor-dpc-1.json\"");
}

// The category comes from the file name alone, in upper or lower case. "desconhecido" is the name
// dpc_por_driver gives to routines without a driver, so it has to land in the catch-all too.
TEST(DpcMeter, CategoriesAndAdvice) {
    const std::pair<const char*, const char*> casos[] = {
        {"nvlddmkm.sys", "driver da placa de vídeo"},
        {"DXGKRNL.SYS", "DirectX (Windows, vídeo)"},
        {"e1d68x64.sys", "rede (cabo ou Wi-Fi)"},
        {"ks.sys", "áudio"},
        {"stornvme.sys", "disco"},
        {"USBXHCI.SYS", "USB (mouse, teclado, headset, controle)"},
        {"intelppm.sys", "energia do processador / placa-mãe (ACPI)"},
        {"Wdf01000.sys", "estrutura de drivers do Windows (o culpado real é um driver que usa ela, em geral USB ou rede)"},
        {"ntoskrnl.exe", "núcleo do Windows"},
        {"meudriver.sys", "outro driver"},
        {"desconhecido", "outro driver"},
    };
    for (const auto& [nome, categoria] : casos) EXPECT_EQ(dpc_categoria(nome), categoria) << nome;
    EXPECT_EQ(dpc_conselho("áudio"),
              "Atualize o driver de áudio e desligue efeitos/\"aprimoramentos\" de som que você não usa.");
    // Both video categories lead to the same advice, since the graphics driver is what the user
    // can update in either case.
    EXPECT_EQ(dpc_conselho("DirectX (Windows, vídeo)"), dpc_conselho("driver da placa de vídeo"));
    EXPECT_EQ(dpc_conselho("núcleo do Windows"), "Atualize o driver do chipset e o do dispositivo pelo site do fabricante.");
}

DriverDpc linha(std::string arquivo, double max_us) {
    DriverDpc d;
    // The category is read before the name is moved away on the next line.
    d.o_que_e = std::string(dpc_categoria(arquivo));
    d.arquivo = std::move(arquivo);
    d.max_us = max_us;
    return d;
}

// The limits are 2000 µs for "ruim" and 1000 µs for "atencao", both inclusive. The level is chosen
// from the unrounded value and the sentence shows the rounded one, so 1999.6 stays "atencao" while
// its text says 2000.
TEST(DpcMeter, Verdict) {
    EXPECT_EQ(dpc_veredito({}).nivel, "ok");
    EXPECT_EQ(dpc_veredito({}).frase, "Nenhum atraso de driver medido.");
    struct Caso {
        DriverDpc d;
        const char* nivel;
        std::string frase;
    };
    const Caso casos[] = {
        {linha("rtwlane.sys", 2000), "ruim",
         "rtwlane.sys (rede (cabo ou Wi-Fi)) chegou a segurar o processador por 2000 µs de uma vez. Isso dá engasgo e "
         "áudio picotando. " + std::string(dpc_conselho("rede (cabo ou Wi-Fi)"))},
        {linha("ks.sys", 1999.6), "atencao",
         "ks.sys (áudio) teve picos de 2000 µs. Pode dar micro engasgos. " + std::string(dpc_conselho("áudio"))},
        {linha("ks.sys", 1000), "atencao",
         "ks.sys (áudio) teve picos de 1000 µs. Pode dar micro engasgos. " + std::string(dpc_conselho("áudio"))},
        {linha("nvlddmkm.sys", 150), "ok",
         "Drivers em dia: o pior atraso foi 150 µs (nvlddmkm.sys), abaixo de 1000 µs. O pico maior foi do vídeo, o que é normal."},
        {linha("dxgkrnl.sys", 99), "ok", "Drivers em dia: o pior atraso foi 99 µs (dxgkrnl.sys), abaixo de 1000 µs."},
        {linha("hdaudbus.sys", 500), "ok", "Drivers em dia: o pior atraso foi 500 µs (hdaudbus.sys), abaixo de 1000 µs."},
    };
    for (const auto& c : casos) {
        // The second row, at 1 µs, must not affect the outcome: the verdict speaks of the worst
        // driver only.
        const auto v = dpc_veredito({c.d, linha("outro.sys", 1)});
        EXPECT_EQ(v.nivel, c.nivel) << c.d.arquivo;
        EXPECT_EQ(v.frase, c.frase);
    }
}

// A routine belongs to the driver with the highest base not above its address: 0x2800 lies between
// 0x2000 and 0x8000, so it is nvlddmkm's. No driver sizes are known, so 0x90000 falls to the last
// one.
TEST(DpcMeter, RoutinesSummedPerDriver) {
    // At this frequency ten ticks are one microsecond, so 1000 ticks are 100 µs.
    const uint64_t f = 10'000'000;  // ticks per second
    const std::vector<std::pair<uint64_t, RotinaDpc>> rotinas = {
        {0x2000, {3, 1, 1000, 3000}},   // nvlddmkm: 100 µs
        {0x2800, {2, 0, 2500, 4000}},   // nvlddmkm too: 250 µs
        {0x500, {1, 0, 50, 50}},        // below every base
        {0x90000, {0, 4, 20000, 20000}}, // above the last base: the last driver
    };
    const std::vector<DriverCarregado> drivers = {{0x1000, "ndis.sys"}, {0x2000, "nvlddmkm.sys"}, {0x8000, "ks.sys"}};
    const auto linhas = dpc_por_driver(rotinas, drivers, f);
    ASSERT_EQ(linhas.size(), 3u);
    // Rows come with the largest maximum first: 2000 µs, 250 µs, then 5 µs.
    EXPECT_EQ(linhas[0].arquivo, "ks.sys");
    EXPECT_DOUBLE_EQ(linhas[0].max_us, 2000);
    EXPECT_EQ(linhas[0].isrs, 4u);
    EXPECT_EQ(linhas[1].arquivo, "nvlddmkm.sys");
    // Counts and totals are added up across a driver's routines (3 + 2 DPCs, 3000 + 4000 ticks =
    // 0.7 ms), while the maximum is the larger of the two, 250 µs, not their sum.
    EXPECT_EQ(linhas[1].dpcs, 5u);
    EXPECT_EQ(linhas[1].isrs, 1u);
    EXPECT_DOUBLE_EQ(linhas[1].max_us, 250);
    EXPECT_DOUBLE_EQ(linhas[1].total_ms, 0.7);
    EXPECT_EQ(linhas[2].arquivo, "desconhecido");
    EXPECT_EQ(linhas[2].o_que_e, "outro driver");
    // Without the driver list every routine is unknown.
    const auto sem = dpc_por_driver(rotinas, {}, f);
    ASSERT_EQ(sem.size(), 1u);
    // 3 + 2 + 1 + 0 DPCs, all in a single "desconhecido" row.
    EXPECT_EQ(sem[0].dpcs, 6u);
}

// One event record as the kernel lays it out: initial time, routine.
struct Evento {
    etw::EventRecord r;
    uint8_t dados[16];
    // user_data points into this same object, so an Evento has to be passed by reference: a copy
    // would still point at the bytes of the first one. tamanho changes only the length that is
    // claimed; 16 bytes are present in any case.
    Evento(uint8_t opcode, uint64_t inicial, int64_t ts, uint64_t rotina, uint16_t tamanho = 16) {
        r.provider = etw::Guid{0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};
        r.opcode = opcode;
        r.timestamp = ts;
        std::memcpy(dados, &inicial, 8);
        std::memcpy(dados + 8, &rotina, 8);
        r.user_data = dados;
        r.user_data_length = tamanho;
    }
};

// Feeds the callback a private ContagemDpc rather than the process-wide one, so no session is
// needed and no other test's tallies mix in.
TEST(DpcMeter, EventFilter) {
    ContagemDpc c;
    // Left at zero, it would make the callback drop every event below.
    c.frequencia = 10'000'000;
    const auto manda = [&](const Evento& e) { dpc_evento(e.r, &c); };
    manda(Evento(66, 1000, 1500, 0xA));            // DPC, 500 ticks
    manda(Evento(50, 1000, 1100, 0xA));            // ISR, 100 ticks
    manda(Evento(67, 1000, 1000 + 1'000'000, 0xB)); // exactly a tenth of the frequency: kept
    // Each of these is neither counted nor tallied.
    manda(Evento(66, 1000, 999, 0xC));               // earlier than its initial time
    manda(Evento(66, 1000, 1000 + 1'000'001, 0xC));  // longer than 100 ms
    manda(Evento(66, 1000, 1500, 0xC, 15));          // short user data
    manda(Evento(51, 1000, 1500, 0xC));              // another opcode
    manda(Evento(66, 0, 1500, 0xC));                 // no initial time
    Evento alheio(66, 1000, 1500, 0xC);
    // One flipped bit makes the provider a foreign one; the rest of the event is valid.
    alheio.r.provider.data1 ^= 1;
    manda(alheio);
    // The counter rises only after the filters, so the six refused events leave no trace in it.
    EXPECT_EQ(c.eventos.load(), 3u);
    auto r = c.rotinas.tirar();
    ASSERT_EQ(r.size(), 2u);
    // tirar() promises no order, so the records are sorted by address before they are indexed.
    std::sort(r.begin(), r.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // The DPC of 500 ticks and the interrupt of 100 share routine 0xA and so one record: each kind
    // has its own count, while the maximum (500) and the total (600) cover both.
    EXPECT_EQ(r[0].second.dpcs, 1u);
    EXPECT_EQ(r[0].second.isrs, 1u);
    EXPECT_EQ(r[0].second.max_ticks, 500u);
    EXPECT_EQ(r[0].second.total_ticks, 600u);
    EXPECT_EQ(r[1].first, 0xBu);
}

TEST(DpcMeter, RoutineTableGrowsAndKeepsEveryRecord) {
    TabelaRotinas t(16);
    // Starting from 16 slots, 5000 routines force ten doublings, up to 16,384. The keys are
    // multiples of 4096, so their low 12 bits are all zero, which a hash using only low bits would
    // turn into long runs of collisions.
    for (uint64_t a = 1; a <= 5000; ++a) t.em(a * 4096).dpcs = a;
    EXPECT_EQ(t.tamanho(), 5000u);
    // em() creates a zeroed record for an address it lacks, so a record lost in a growth shows up
    // here as 0 instead of its number.
    for (uint64_t a = 1; a <= 5000; ++a) ASSERT_EQ(t.em(a * 4096).dpcs, a);
    EXPECT_EQ(t.tirar().size(), 5000u);
    EXPECT_EQ(t.tamanho(), 0u);
}

// The same report has two JSON forms: the exchange file wraps it in "ok" with sorted keys, and the
// answer has no wrapper and keeps a fixed field order. Both are compared as exact text, so a
// changed key order fails here.
TEST(DpcMeter, ReportDocuments) {
    Relatorio r{20, {DriverDpc{"ks.sys", "áudio", 1, 2, 12.5, 0.25}}, 3, 4, "ok", "Frase \"x\""};
    EXPECT_EQ(dpc_documento_ok(r),
              R"({"ok":{"drivers":[{"arquivo":"ks.sys","dpcs":1,"isrs":2,"max_us":12.5,"o_que_e":"áudio","total_ms":0.25}],)"
              R"("eventos":3,"frase":"Frase \"x\"","nivel":"ok","perdidos":4,"segundos":20}})");
    EXPECT_EQ(dpc_resposta(r),
              R"({"segundos":20,"drivers":[{"arquivo":"ks.sys","o_que_e":"áudio","dpcs":1,"isrs":2,"max_us":12.5,"total_ms":0.25}],)"
              R"("eventos":3,"perdidos":4,"nivel":"ok","frase":"Frase \"x\""})");
    // Writing and reading back must give an equal report, since this is how the elevated copy's
    // result reaches the program.
    auto lido = dpc_documento_ler(dpc_documento_ok(r));
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_EQ(*lido, r);
    // An "erro" document comes back as the error of the Result, with its text unchanged.
    EXPECT_EQ(dpc_documento_ler(dpc_documento_erro("estado travado")).error(), "estado travado");
    // "ok" without "frase": the reader's own description, never a report.
    auto sem_frase = Json::parse(dpc_documento_ok(r));
    sem_frase["ok"].erase("frase");
    auto falta = dpc_documento_ler(sem_frase.dump());
    ASSERT_FALSE(falta);
    EXPECT_NE(falta.error().find("frase"), std::string::npos) << falta.error();
    // A document cut short and one with neither "ok" nor "erro" are refused as well.
    EXPECT_FALSE(dpc_documento_ler("{\"ok\":"));
    EXPECT_FALSE(dpc_documento_ler("{}"));
}

// The report is read from a file, so its shape cannot be relied on. A reader that recursed once
// per bracket would exhaust the small stack on 200,000 of them; the wide document instead holds
// 100,001 driver rows without a single field. Each has to end as an ordinary error.
TEST(DpcMeter, HostileReportOnASmallStack) {
    std::string fundo(200'000, '[');
    std::string largo = "{\"ok\":{\"drivers\":[";
    for (int i = 0; i < 100'000; ++i) largo += "{},";
    largo += "{}]}}";
    testing::run_on_small_stack([&] {
        EXPECT_FALSE(dpc_documento_ler(fundo));
        EXPECT_FALSE(dpc_documento_ler("{\"ok\":" + fundo));
        EXPECT_FALSE(dpc_documento_ler(largo));
    });
}

// The mode on the simulated machine, run in this process.
class DpcMode : public ::testing::Test {
protected:
    // Scripts thirteen events: ten DPCs of 1500 ticks inside nvlddmkm.sys, two interrupts of 300
    // ticks inside ndis.sys, and one with opcode 51, which the meter has to ignore despite its far
    // longer duration.
    void SetUp() override {
        sim::with_state([](Json& s, bool& changed) {
            s["self"]["isAdmin"] = true;
            s["drivers"] = Json::array({Json{{"base", "fffff80510000000"}, {"name", "ndis.sys"}},
                                        Json{{"base", "fffff80520000000"}, {"name", "nvlddmkm.sys"}}});
            s["etw"]["script"] = Json{{"eventsLost", 3},
                                      {"events", Json::array({Json{{"opcode", 66}, {"routine", "fffff80520001000"},
                                                                   {"initial", 1000}, {"ticks", 1500}, {"repeat", 10}},
                                                              Json{{"opcode", 50}, {"routine", "fffff80510000400"},
                                                                   {"initial", 1000}, {"ticks", 300}, {"repeat", 2}},
                                                              Json{{"opcode", 51}, {"routine", "fffff80510000400"},
                                                                   {"initial", 1000}, {"ticks", 99999}}})}};
            changed = true;
        });
        // Taken once per test, so the worker and the assertions use the same path.
        caminho_ = caminho_elev_unico("dpc", "json");
    }
    Json etw() { return sim::read_state()["etw"]; }
    Json relatorio() { return Json::parse(*fs::read_file(caminho_)); }

    testing::TempMachine m_;
    // Declared before scoped_, which refers to it: members are destroyed in reverse order, so the
    // override ends while the clock still exists.
    clk::FakeClock clock_;
    clk::ScopedClock scoped_{clock_};
    std::string caminho_;
};

TEST_F(DpcMode, MeasuresAttributesAndWritesTheReport) {
    const auto inicio = clk::mono();
    // The leading plus is accepted, and arguments after the second are ignored.
    EXPECT_EQ(dpc_worker({"+7", caminho_, "ignorado"}), 0);
    // On the fake clock only the meter's own sleeps move time. Steps of 100 ms, with the last one
    // cut to what is left, add up to exactly seven seconds.
    EXPECT_EQ(clk::mono() - inicio, std::chrono::seconds(7));
    const Json r = relatorio()["ok"];
    EXPECT_EQ(r["segundos"], 7);
    // Ten DPCs and two interrupts; the event with opcode 51 is not counted.
    EXPECT_EQ(r["eventos"], 12);
    EXPECT_EQ(r["perdidos"], 3);
    ASSERT_EQ(r["drivers"].size(), 2u);
    EXPECT_EQ(r["drivers"][0]["arquivo"], "nvlddmkm.sys");
    EXPECT_DOUBLE_EQ(r["drivers"][0]["max_us"].get<double>(), 150);  // 1500 ticks at 10 MHz
    EXPECT_EQ(r["drivers"][0]["dpcs"], 10);
    EXPECT_EQ(r["drivers"][1]["isrs"], 2);
    EXPECT_EQ(r["nivel"], "ok");
    // The worst peak, 150 µs, belongs to the video driver, which adds the sentence calling that
    // normal.
    EXPECT_NE(r["frase"].get<std::string>().find("o que é normal"), std::string::npos);
    // The session is stopped; its properties were the ones the meter asks for.
    const Json e = etw();
    EXPECT_TRUE(e["sessions"].empty());
    EXPECT_EQ(e["lastProperties"]["enableFlags"], etw::kFlagDpc | etw::kFlagInterrupt);
}

// A session with the meter's name already exists, so the first start fails with "already exists";
// the meter stops it by name and starts again.
TEST_F(DpcMode, ALeftoverSessionIsReplaced) {
    sim::with_state([](Json& s, bool& changed) {
        s["etw"]["sessions"]["Zantor-DPC"] = Json{{"handle", 99}};
        s["etw"]["nextHandle"] = 100;
        changed = true;
    });
    EXPECT_EQ(dpc_worker({"5", caminho_}), 0);
    EXPECT_TRUE(relatorio().contains("ok"));
    // One stop for the leftover and one for the meter's own session.
    EXPECT_EQ(etw()["stopped"], 2);
}

// A failed measurement still leaves a file, holding only "erro" and the text for the user, and the
// exit code is 1.
TEST_F(DpcMode, FailuresAreReportedInTheFile) {
    struct Caso {
        std::function<void()> prepara;
        const char* erro;
    };
    const Caso casos[] = {
        {[] { sim::with_state([](Json& s, bool& c) { s["self"]["isAdmin"] = false, c = true; }); },
         "precisa de permissão de administrador"},
        {[] { sim::inject_failure("etw.start", 1450, "", 1); }, "o Windows não abriu a sessão de medição (erro 1450)"},
        {[] { sim::inject_failure("etw.open", 1, "", 1); }, "o Windows não abriu a leitura da medição"},
    };
    for (const auto& c : casos) {
        // Run again for each case, because the first one takes the administrator right away and
        // the next ones need it back to reach their own failure.
        SetUp();
        (void)fs::remove_file(caminho_);
        c.prepara();
        EXPECT_EQ(dpc_worker({"5", caminho_}), 1) << c.erro;
        EXPECT_EQ(relatorio(), (Json{{"erro", c.erro}}));
        // This matters most in the open failure: by then the session has been started and has to
        // be stopped on the way out.
        EXPECT_TRUE(etw()["sessions"].empty()) << c.erro;
        sim::clear_failures();
    }
}

// A quiet machine is a valid result, not an error. The unreadable "abc" also shows that the
// default of 20 seconds reaches the report.
TEST_F(DpcMode, NoEventsIsAnEmptyOkReport) {
    sim::with_state([](Json& s, bool& c) { s["etw"]["script"] = Json::object(), c = true; });
    EXPECT_EQ(dpc_worker({"abc", caminho_}), 0);
    const Json r = relatorio()["ok"];
    EXPECT_EQ(r["segundos"], 20);
    EXPECT_TRUE(r["drivers"].empty());
    EXPECT_EQ(r["frase"], "Nenhum atraso de driver medido.");
}

TEST_F(DpcMode, TheProgramsMarkerEndsTheMeasurementEarly) {
    EXPECT_EQ(dpc_marca_parar("C:\\x\\Zantor-dpc-1.json"), "C:\\x\\Zantor-dpc-1.parar");
    // The marker is there before the worker starts, so the first check of the wait loop already
    // ends it and none of the 60 seconds is slept.
    ASSERT_TRUE(fs::write_file(dpc_marca_parar(caminho_), ""));
    // On a fake clock only the measurement's own waits count, not the work around them.
    clk::FakeClock relogio;
    clk::ScopedClock usar(relogio);
    const auto inicio = clk::mono();
    EXPECT_EQ(dpc_worker({"60", caminho_}), 0);
    EXPECT_LT(clk::mono() - inicio, std::chrono::seconds(1));
    EXPECT_TRUE(relatorio().contains("ok"));
    EXPECT_TRUE(etw()["sessions"].empty());  // the trace session is stopped all the same
}

// Exit code 2 means too few arguments and 3 a refused report path. With a single argument there is
// no path to write to, so no file may appear.
TEST_F(DpcMode, WritesOnlyANewFileOfItsOwnInElev) {
    EXPECT_EQ(dpc_worker({"5"}), 2);
    EXPECT_EQ(dpc_worker({}), 2);
    EXPECT_FALSE(fs::exists(caminho_));
    const std::string elev = pasta_elev();
    const std::string fora[] = {
        "C:\\Users\\Gamer\\Desktop\\Zantor-dpc-1.json",       // another folder
        winpath::join(elev, "outro.json"),                     // not a report name
        winpath::join(elev, "sub\\Zantor-dpc-1.json"),        // below elev
        winpath::join(elev, "..\\Zantor-dpc-1.json"),
    };
    for (const auto& p : fora) EXPECT_EQ(dpc_worker({"5", p}), 3) << p;
    // A file already at the path is neither overwritten nor removed, even though its name and
    // folder are right.
    ASSERT_TRUE(fs::write_file(caminho_, "velho"));
    EXPECT_EQ(dpc_worker({"5", caminho_}), 3);
    EXPECT_EQ(*fs::read_file(caminho_), "velho");
    // The simulated machine has no "started" entry until a session is started, hence the default
    // of 0.
    EXPECT_EQ(etw().value("started", 0), 0);  // nothing measured for a refused path
}

// A link on the way to the report (the exchange folder or a folder above it): refused before any
// session starts, nothing written where the link leads.
TEST_F(DpcMode, ALinkOnTheWayIsRefusedBeforeTheMeasurement) {
    const std::string elev = pasta_elev();
    ASSERT_TRUE(fs::create_dirs("C:\\Windows\\System32\\alvo"));
    ASSERT_TRUE(fs::remove_tree(elev));
    // Puts a link in place of the exchange folder, so that the report path still reads correctly
    // but leads into a system folder.
    ASSERT_EQ(::symlink(m_.host("C:\\Windows\\System32\\alvo").c_str(), m_.host(elev).c_str()), 0);
    EXPECT_EQ(dpc_worker({"5", caminho_}), 3);
    EXPECT_EQ(etw().value("started", 0), 0);
    EXPECT_TRUE(fs::list_dir("C:\\Windows\\System32\\alvo").value().empty());
}

// The copy runs as the administrator who approved the prompt: the report goes to the data folder
// of the account that asked for it, which is not the copy's own.
TEST_F(DpcMode, TheReportGoesToTheRequestersDataFolder) {
    // Changed after SetUp has built the path, so the worker's environment names one account and
    // the report path another.
    sim::with_state([](Json& s, bool& changed) {
        s["env"]["LOCALAPPDATA"] = "C:\\Users\\Admin\\AppData\\Local";
        changed = true;
    });
    // Guards the premise: the path has to lie in the requester's profile, or the test would prove
    // nothing.
    ASSERT_TRUE(caminho_.starts_with("C:\\Users\\Gamer\\"));
    EXPECT_EQ(dpc_worker({"5", caminho_}), 0);
    EXPECT_TRUE(relatorio().contains("ok"));
}

// The command against a real elevated copy of this executable.
TEST(DpcCommand, ThroughTheElevatedCopy) {
    testing::TempMachine m;
    sim::with_state([](Json& s, bool& changed) {
        // 25,000 ticks are 2500 µs, above the 2000 µs limit, and address 10 is below the drivers'
        // bases.
        s["etw"]["script"] = Json{{"events", Json::array({Json{{"opcode", 68}, {"routine", "10"}, {"initial", 1},
                                                               {"ticks", 25000}}})}};
        changed = true;
    });
    auto r = dpc_medir_elevado(1);
    ASSERT_TRUE(r) << r.error();
    // One second was asked for; the command raises it to the minimum of five before it starts the
    // copy.
    EXPECT_EQ(r->segundos, 5u);
    EXPECT_EQ(r->nivel, "ruim");  // 2500 µs in an unknown routine
    ASSERT_EQ(r->drivers.size(), 1u);
    EXPECT_EQ(r->drivers[0].arquivo, "desconhecido");
    auto sobra = fs::list_dir(pasta_elev());
    ASSERT_TRUE(sobra);
    // The command deletes the report once it has read it, so nothing with the report prefix may
    // remain.
    for (const auto& e : *sobra) EXPECT_EQ(e.name.rfind("Zantor-dpc-", 0), std::string::npos) << e.name;
}

TEST(DpcCommand, TheProgramsEndEndsTheElevatedCopyWithItsSession) {
    testing::TempMachine m;
    cancel::Token fim;
    // Asked once the copy's session runs; "at once" counts from the request, not from the copy's
    // start, which a busy machine slows.
    std::chrono::steady_clock::time_point pedido{};
    bool sessao = false;
    // Waits up to a minute (6000 tries of 10 ms) for the copy's session to appear. The request is
    // made even if it never does, so the main thread is not held for the full measurement and the
    // assertion on sessao reports the problem.
    std::thread lado([&] {
        for (int i = 0; i < 6000 && !sessao; ++i) {
            const Json e = sim::read_state().value("etw", Json::object());
            sessao = e.contains("sessions") && e["sessions"].contains("Zantor-DPC");
            if (!sessao) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pedido = std::chrono::steady_clock::now();
        fim.request();
    });
    auto r = dpc_medir_elevado(60, fim);
    // Taken before the join, so that only the command's own return is timed.
    const auto fim_real = std::chrono::steady_clock::now();
    lado.join();
    ASSERT_TRUE(sessao);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelado: o Zantor está sendo fechado");
    // Far below the 60 seconds asked for: the copy looks for the marker every 100 ms and is given
    // kDpcGraca to end.
    EXPECT_LT(fim_real - pedido, std::chrono::seconds(5));
    // An empty list means the copy stopped its session itself; a terminated one could have left it
    // running.
    EXPECT_TRUE(sim::read_state()["etw"]["sessions"].empty());
    auto sobra = fs::list_dir(pasta_elev());
    ASSERT_TRUE(sobra);
    for (const auto& e : *sobra) EXPECT_EQ(e.name.rfind("Zantor-dpc-", 0), std::string::npos) << e.name;
}

// The launch error is passed on unchanged, so the user reads that the prompt was refused and not
// that the measurement timed out.
TEST(DpcCommand, DeclinedPromptAnswersAtOnce) {
    testing::TempMachine m;
    sim::set_prompt_policy("decline");
    auto r = dpc_medir_elevado(20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "permissão negada no aviso do Windows");
}

// Zantor.exe opened from the Downloads folder: no elevated copy is started, no prompt is shown,
// and the user reads why, the same sentence the page shows before the click.
TEST(DpcCommand, NoPromptForACopyOutsideAnInstall) {
    testing::TempMachine m;
    const std::string exe = "C:\\Users\\Gamer\\Downloads\\Zantor.exe";
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(exe)));
    ASSERT_TRUE(fs::write_file(exe, "MZ"));
    // Makes the simulated process report that path as its own executable, which is what the check
    // before the launch looks at.
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["exePath"] = exe;
        changed = true;
    });
    auto r = dpc_medir_elevado(5);
    ASSERT_FALSE(r);
    // Compared with the check's own text rather than a copy of it, so the wording can change in
    // one place.
    const auto why = copia_elevada_permitida();
    ASSERT_FALSE(why);
    EXPECT_EQ(r.error(), why.error());
    // The check comes before the launch, so the prompt count has to stay at zero.
    EXPECT_EQ(testing::elevation_prompts(), 0);
}

TEST(DpcCommand, ACopyThatNeverEndsTimesOut) {
    testing::TempMachine m;
    // The prompt is accepted, but the copy never ends.
    sim::set_prompt_policy("accept-stuck");
    // Lets the whole wait of 100 seconds pass without real time going by.
    clk::FakeClock clock;
    clk::ScopedClock scoped(clock);
    const auto inicio = clk::mono();
    auto r = dpc_medir_elevado(60);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a medição não terminou a tempo; tente de novo");
    // 60 seconds of measurement and the 40 added by dpc_espera. No cancel token is passed, so the
    // end of the wait counts as a time-out and not as the program closing.
    EXPECT_GE(clk::mono() - inicio, std::chrono::milliseconds(100'000));
}

}  // namespace
}  // namespace zt::quick_tools
