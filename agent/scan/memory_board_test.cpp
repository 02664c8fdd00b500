/*
 * Checks the memory and board sections row by row, and the firmware probe against a simulated
 * machine. The section tests build FirmwareFacts by hand through mod and firmware, run a section
 * builder and look rows up by label with row, then compare the findings pushed beside them. The
 * probe tests first plant a table or a failure in a TempMachine's state and only then read it, so
 * they cover the path from raw bytes to report rows. Expected texts are written out in full, so a
 * change of wording in the builders has to be repeated here.
 */
#include "agent/scan/memory_board.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/scan/smbios_test_util.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

// Builds a 16 GB DDR5 module. The defaults describe a single-rank XMP module running at its rated
// 4800, so a test spells out only what it varies. The channel is given directly and is not derived
// from the locators, which serve only as row labels here.
MemoryModule mod(std::string device, std::string bank, std::optional<char> channel, uint32_t speed = 4800,
                 uint32_t configured = 4800, std::string part = "KF556C40BB-16", uint8_t rank = 1) {
    MemoryModule m;
    m.device_locator = std::move(device);
    m.bank_locator = std::move(bank);
    m.channel = channel;
    m.size_mb = 16384;
    m.memory_type = "DDR5";
    m.memory_type_code = 0x22;
    m.speed_mts = speed;
    m.configured_mts = configured;
    m.manufacturer = "Kingston";
    m.part_number = std::move(part);
    m.rank = rank;
    return m;
}

// Wraps modules into facts and derives the totals from them, so that a test cannot give a module
// list and a channel count that disagree. The default maker selects the ASUS advice in speed
// findings.
FirmwareFacts firmware(std::vector<MemoryModule> modules, std::optional<uint16_t> slots = 4,
                       std::optional<std::string> maker = "ASUSTeK COMPUTER INC.") {
    FirmwareFacts f;
    f.smbios_version = "3.5";
    f.memory.modules = std::move(modules);
    f.memory.slots = slots;
    for (const auto& m : f.memory.modules) f.memory.total_mb += m.size_mb;
    // The count is set only when every module has a channel letter, and it counts distinct
    // letters: A and B give 2, A and A give 1, A and none leave it unset. An empty list starts as
    // false and leaves it unset as well.
    bool all = !f.memory.modules.empty();
    std::string letters;
    for (const auto& m : f.memory.modules) {
        if (!m.channel) all = false;
        else if (letters.find(*m.channel) == std::string::npos) letters += *m.channel;
    }
    if (all) f.memory.channels = static_cast<uint32_t>(letters.size());
    f.board.board_manufacturer = std::move(maker);
    return f;
}

// The brand finds the catalogue entry with the official limits, and the vendor text contains AMD,
// which the XMP hint requires.
const CpuFacts kRyzen{"AMD Ryzen 7 8700F 8-Core Processor", "AuthenticAMD", 1, 8, 16, 16u << 20, 1, false, 8};

// Returns the first row with the label, or null when there is none. The pointer leads into the
// section, so it is valid only as long as that section lives.
const ReportItem* row(const ReportSection& s, std::string_view label) {
    for (const auto& i : s.items)
        if (i.label == label) return &i;
    return nullptr;
}

// Covers each way through the channel judgement. One module without a channel is still single
// channel, while two modules of which one has no channel are unknown, because the second could sit
// on either channel.
TEST(MemorySection, ChannelsRowAndSingleChannelFinding) {
    struct Case {
        const char* name;
        std::vector<MemoryModule> modules;
        const char* value;
        Severity status;
        const char* note;  // nullptr: none
        bool finding;
    } cases[] = {
        {"two channels", {mod("DIMM_A2", "P0 CHANNEL A", 'A'), mod("DIMM_B2", "P0 CHANNEL B", 'B')}, "2 canais",
         Severity::Ok, nullptr, false},
        {"one channel twice", {mod("ChannelA-DIMM0", "BANK 0", 'A'), mod("ChannelA-DIMM1", "BANK 1", 'A')},
         "Canal único", Severity::Warning, "2 módulo(s), canais distintos: 1", true},
        {"one module off the rules", {mod("XMM1", "NODE 1", std::nullopt)}, "Canal único", Severity::Warning,
         "1 módulo(s), canais distintos: ?", true},
        {"two modules, one off the rules", {mod("DIMM_A2", "P0 CHANNEL A", 'A'), mod("XMM1", "NODE 1", std::nullopt)},
         "desconhecido", Severity::Unknown,
         "Locator fora do padrão: a regra classifica como desconhecido, nunca como canal único.", false},
    };
    auto cat = hw_catalog_load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Finding> findings;
        const auto s = memory_section(firmware(c.modules), kRyzen, &*cat, findings);
        const auto* r = row(s, "Canais");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->source, "D-09");
        if (c.note) {
            EXPECT_EQ(r->note, c.note);
        } else {
            EXPECT_FALSE(r->note);
        }
        // Searched by rule, because the same section may also push a speed finding for these 4800
        // modules.
        const bool found = std::any_of(findings.begin(), findings.end(),
                                       [](const Finding& f) { return f.rule_id == "R-MEM-SINGLE-CHANNEL"; });
        EXPECT_EQ(found, c.finding);
        if (c.finding) {
            // The channel row is built before the speed row, so its finding comes first in the
            // list.
            EXPECT_EQ(findings[0].title, "Memória em canal único");
            EXPECT_EQ(findings[0].detail, c.note);
            EXPECT_EQ(findings[0].severity, Severity::Warning);
        }
    }
}

// Checks the fixed order of the rows and what each shows when a field is missing. No catalogue is
// passed, which these rows do not need.
TEST(MemorySection, TotalSlotsAndModuleRows) {
    auto a = mod("DIMM_A2", "P0 CHANNEL A", 'A');
    // No device locator, no part number and rank 0: the row falls back to the bank locator, says
    // the part is unknown and leaves out the rank suffix.
    auto b = mod("", "P0 CHANNEL B", 'B', 4800, 4800, "", 0);
    std::vector<Finding> findings;
    auto s = memory_section(firmware({a, b}), kRyzen, nullptr, findings);
    ASSERT_GE(s.items.size(), 5u);
    EXPECT_EQ(s.items[0].label, "Total");
    // Two modules of 16384 MB make 32768 MB, and 32768 / 1024 = 32.
    EXPECT_EQ(s.items[0].value, "32 GB DDR5");
    EXPECT_EQ(s.items[1].value, "2 de 4");
    EXPECT_EQ(s.items[2].label, "Módulo DIMM_A2");
    EXPECT_EQ(s.items[2].value, "16 GB · KF556C40BB-16 · 4800 MT/s (config. 4800 MT/s) · 1R");
    EXPECT_EQ(s.items[3].label, "Módulo P0 CHANNEL B");  // no device locator: the bank locator
    EXPECT_EQ(s.items[3].value, "16 GB · PN desconhecido · 4800 MT/s (config. 4800 MT/s)");
    EXPECT_EQ(row(s, "Slots ocupados")->source, "D-09");

    // With an unknown slot count the row shows only the number of modules.
    s = memory_section(firmware({a, b}, std::nullopt), kRyzen, nullptr, findings);
    EXPECT_EQ(s.items[1].value, "2");

    // Without modules the section is a single row that carries the read error as its note.
    FirmwareFacts none;
    none.error = "GetSystemFirmwareTable('RSMB') indisponível";
    s = memory_section(none, kRyzen, nullptr, findings);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].label, "Módulos");
    EXPECT_EQ(s.items[0].value, "SMBIOS não reportou módulos");
    EXPECT_EQ(s.items[0].status, Severity::Unknown);
    EXPECT_EQ(s.items[0].note, "GetSystemFirmwareTable('RSMB') indisponível");
    // Without a read error that row has no note at all, rather than an empty one.
    EXPECT_FALSE(memory_section(FirmwareFacts{}, kRyzen, nullptr, findings).items[0].note);
}

// The speed judgement over the built-in catalogue: a Ryzen 7 8700F (2x1R: 5200 MT/s) with two
// Kingston modules rated 4800 whose kit profile is 5600.
TEST(MemorySection, SpeedAgainstTheKitAndTheProcessor) {
    const std::string asus_advice =
        "Na BIOS da ASUS: ligue o PC apertando Del → F7 (modo avançado) → Ai Tweaker → Ai Overclock Tuner → EXPO, XMP "
        "ou AEMP (o nome muda conforme o pente) → F10 para salvar.";
    const std::string xmp_hint =
        " Seu pente tem perfil XMP (feito para Intel): em placa AMD ele aparece como XMP ou, na ASUS, como AEMP.";
    // In detail, "xmp" and "expo" are only markers that choose whether the hint is expected; the
    // full text is put together in the loop.
    struct Case {
        const char* name;
        uint32_t effective;
        const char* part;
        const char* value;
        Severity status;
        const char* detail;  // nullptr: no finding
    } cases[] = {
        {"4800 on XMP", 4800, "KF556C40BB-16", "4800 / 5200 MT/s", Severity::Warning, "xmp"},
        {"5000 on XMP", 5000, "KF556C40BB-16", "5000 / 5200 MT/s", Severity::Info, "xmp"},
        {"5200", 5200, "KF556C40BB-16",
         "5200 MT/s · limite oficial do processador para 2x1R (o kit é de 5600 MT/s; acima de 5200 é overclock e pode "
         "não ligar)",
         Severity::Ok, nullptr},
        {"5600", 5600, "KF556C40BB-16", "5600 MT/s (perfil do kit atingido)", Severity::Ok, nullptr},
        {"4800 on EXPO", 4800, "KF556C40BBE-16", "4800 / 5200 MT/s", Severity::Warning, "expo"},
    };
    auto cat = hw_catalog_load();
    ASSERT_TRUE(cat);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Finding> findings;
        // The rating stays at 4800 in every case and only the configured speed changes. The kit
        // speed of 5600 therefore comes from the catalogue profile, and the target is min(5600,
        // 5200) = 5200. Being 400 below gives the Warning at 4800, being 200 below gives Info at
        // 5000.
        const auto fw = firmware({mod("DIMM_A2", "P0 CHANNEL A", 'A', 4800, c.effective, c.part),
                                  mod("DIMM_B2", "P0 CHANNEL B", 'B', 4800, c.effective, c.part)});
        const auto s = memory_section(fw, kRyzen, &*cat, findings);
        const auto* r = row(s, "Velocidade efetiva");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->source, "D-10");
        if (!c.detail) {
            // The two modules sit on different channels, so no channel finding can appear either
            // and the list must be empty.
            EXPECT_TRUE(findings.empty());
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        const auto& f = findings[0];
        EXPECT_EQ(f.rule_id, "R-MEM-BELOW-PROFILE");
        EXPECT_EQ(f.severity, c.status);
        EXPECT_EQ(f.title, "Memória abaixo da velocidade segura");
        EXPECT_TRUE(f.recommended.empty());
        const std::string hint = std::string(c.detail) == "xmp" ? xmp_hint : "";
        // Compares the whole text, so the order of reason, hint, board steps and closing advice is
        // fixed here, and so is the single space between the parts.
        EXPECT_EQ(f.detail, "Rodando a " + std::to_string(c.effective) +
                                " MT/s; o seguro aqui é 5200 MT/s: o limite oficial do processador é 5200 MT/s (o kit é "
                                "de 5600)." +
                                hint + " " + asus_advice +
                                " Escolha a opção de 5200 MT/s e não passe disso. Se o PC não ligar, ele volta sozinho "
                                "depois de algumas tentativas; se não voltar, limpe a CMOS.");
    }
}

// Covers the two other reasons for the target speed, the advice of the remaining makers, and
// configured speeds of 0.
TEST(MemorySection, ReasonsHintsAndBoardAdvice) {
    auto cat = hw_catalog_load();
    ASSERT_TRUE(cat);
    // Returns the text of the speed finding, or an empty string when there is none. The searches
    // below then fail on the empty string, so a missing finding cannot pass unnoticed.
    auto detail = [&](std::vector<MemoryModule> mods, const CpuFacts& cpu, std::optional<std::string> maker) {
        std::vector<Finding> findings;
        (void)memory_section(firmware(std::move(mods), 4, std::move(maker)), cpu, &*cat, findings);
        for (const auto& f : findings)
            if (f.rule_id == "R-MEM-BELOW-PROFILE") return f.detail;
        return std::string();
    };
    // Four dual-rank modules: the rank key 4x2R is not in the entry, so the limit is unknown.
    std::vector<MemoryModule> four;
    // Two modules on A and two on B, each with rank 2. Two distinct channels keep the channel
    // finding out.
    for (char ch : std::string("ABAB")) four.push_back(mod("DIMM", "P0 CHANNEL " + std::string(1, ch), ch, 4800, 4800, "KF556C40BB-16", 2));
    // With no official limit the kit's 5600 becomes the target, and the text has to say that the
    // limit is unconfirmed.
    const auto d = detail(four, kRyzen, "Micro-Star International Co., Ltd.");
    EXPECT_NE(d.find("Rodando a 4800 MT/s; o seguro aqui é 5600 MT/s: o kit é de 5600 MT/s (limite do processador não "
                     "confirmado: suba com cuidado)."),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("Na BIOS da MSI:"), std::string::npos);

    // The processor's limit above the kit: the kit and the processor both accept the kit speed.
    auto fast_cat = hw_catalog_parse(R"({"catalogVersion":"v","cpu_db":{"i5-13600K":{"official_mts":{"2x2R":6000}}},
        "kit_db":{"CMK32GX4M2E3200C16":{"profiles":[{"name":"XMP 2.0","mts":3200}]}}})");
    ASSERT_TRUE(fast_cat);
    const CpuFacts intel{"13th Gen Intel(R) Core(TM) i5-13600K", "GenuineIntel", 1, 14, 20, 0, 0, true, 6};
    std::vector<Finding> findings;
    (void)memory_section(firmware({mod("ChannelA-DIMM1", "BANK 1", 'A', 2133, 2133, "CMK32GX4M2E3200C16", 2),
                                   mod("ChannelB-DIMM1", "BANK 3", 'B', 2133, 2133, "CMK32GX4M2E3200C16", 2)},
                                  4, "Gigabyte Technology Co., Ltd."),
                         intel, &*fast_cat, findings);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].detail.find("o kit e o processador aceitam 3200 MT/s. Na BIOS da Gigabyte"), std::string::npos)
        << findings[0].detail;  // no XMP hint on an Intel processor
    // 3200 - 2133 = 1067, well past the 400 that makes a Warning.
    EXPECT_EQ(findings[0].severity, Severity::Warning);

    // Unknown boards get the general advice; ASRock its own.
    const auto generic = detail({mod("A", "P0 CHANNEL A", 'A', 4800, 4800), mod("B", "P0 CHANNEL B", 'B', 4800, 4800)},
                                kRyzen, std::nullopt);
    EXPECT_NE(generic.find("Na BIOS (Del ou F2 ao ligar)"), std::string::npos);
    const auto asrock = detail({mod("A", "P0 CHANNEL A", 'A', 4800, 4800), mod("B", "P0 CHANNEL B", 'B', 4800, 4800)},
                               kRyzen, "ASRock");
    EXPECT_NE(asrock.find("Na BIOS da ASRock"), std::string::npos);

    // Configured speeds of 0 leave no speed row; the smallest non-zero one counts.
    findings.clear();
    // Both speeds are missing, so there is nothing to compare and the row is left out.
    auto s = memory_section(firmware({mod("A", "P0 CHANNEL A", 'A', 4800, 0), mod("B", "P0 CHANNEL B", 'B', 4800, 0)}),
                            kRyzen, &*cat, findings);
    EXPECT_FALSE(row(s, "Velocidade efetiva"));
    // Were the 0 not skipped, it would be the minimum and the row would vanish. Instead 5600 is
    // the running speed and reaches the kit's profile.
    s = memory_section(firmware({mod("A", "P0 CHANNEL A", 'A', 4800, 0), mod("B", "P0 CHANNEL B", 'B', 4800, 5600)}),
                       kRyzen, &*cat, findings);
    EXPECT_EQ(row(s, "Velocidade efetiva")->value, "5600 MT/s (perfil do kit atingido)");
}

// Modules of different kits: the best kit profile and the fastest rating count, the slowest
// configured speed runs, the first module's rank makes the key, and the profile names of every
// kit found decide the XMP hint.
TEST(MemorySection, MixedKits) {
    auto cat = hw_catalog_load();
    ASSERT_TRUE(cat);
    // The first and third cases take their kit speed from different sources: a 5600 profile in the
    // catalogue, and a 5600 rating on the second module. Both are then held to 5200 by the
    // processor. In the last case the first module has rank 2, the key becomes 2x2R and the target
    // is 5600, not the 5200 of 2x1R.
    struct Case {
        const char* name;
        std::vector<MemoryModule> modules;
        const char* value;
        Severity status;
        bool hint;
    } cases[] = {
        {"XMP kit beside an unknown one",
         {mod("A", "P0 CHANNEL A", 'A', 4800, 4800, "KF556C40BB-16"), mod("B", "P0 CHANNEL B", 'B', 5200, 5000, "CT16G48C40U5")},
         "4800 / 5200 MT/s", Severity::Warning, true},
        {"XMP kit beside an EXPO kit",
         {mod("A", "P0 CHANNEL A", 'A', 4800, 5000, "KF556C40BB-16"), mod("B", "P0 CHANNEL B", 'B', 4800, 5000, "KF556C40BBE-16")},
         "5000 / 5200 MT/s", Severity::Info, false},
        {"unknown kits rated apart",
         {mod("A", "P0 CHANNEL A", 'A', 4800, 4800, "X1"), mod("B", "P0 CHANNEL B", 'B', 5600, 4800, "X2")},
         "4800 / 5200 MT/s", Severity::Warning, false},
        {"the first module's rank makes the key",
         {mod("A", "P0 CHANNEL A", 'A', 4800, 4800, "KF556C40BB-16", 2), mod("B", "P0 CHANNEL B", 'B', 4800, 4800, "KF556C40BB-16", 1)},
         "4800 / 5600 MT/s", Severity::Warning, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Finding> findings;
        const auto s = memory_section(firmware(c.modules), kRyzen, &*cat, findings);
        EXPECT_EQ(row(s, "Velocidade efetiva")->value, c.value);
        EXPECT_EQ(row(s, "Velocidade efetiva")->status, c.status);
        // Each case uses channels A and B, so the speed finding is the only one.
        ASSERT_EQ(findings.size(), 1u);
        // The hint needs an XMP profile and no EXPO profile among all modules: the XMP and EXPO
        // pair loses it, and kits absent from the catalogue have no profile names to trigger it.
        EXPECT_EQ(findings[0].detail.find("Seu pente tem perfil XMP") != std::string::npos, c.hint) << findings[0].detail;
    }
}

TEST(KitProfileNames, UpperCaseInModuleOrder) {
    auto cat = hw_catalog_parse(R"({"catalogVersion":"v","cpu_db":{},
        "kit_db":{"K1":{"profiles":[{"name":"xmp #1","mts":1},{"name":"Expo #2","mts":2}]},"K2":{"profiles":[{"name":"jedec","mts":1}]}}})");
    ASSERT_TRUE(cat);
    // The lookup has to ignore letter case and surrounding spaces: "k2" finds K2 and " K1 " finds
    // K1, while "nada" adds nothing. K2 comes first in the modules, so JEDEC leads although K1
    // stands first in the catalogue.
    std::vector<MemoryModule> mods{mod("a", "", 'A', 1, 1, "k2"), mod("b", "", 'A', 1, 1, "nada"), mod("c", "", 'A', 1, 1, " K1 ")};
    EXPECT_EQ(kit_profile_names(mods, &*cat), (std::vector<std::string>{"JEDEC", "XMP #1", "EXPO #2"}));
    // A missing catalogue gives an empty list, not a failure.
    EXPECT_TRUE(kit_profile_names(mods, nullptr).empty());
}

// Covers the naming of board and system, and the BIOS age on both sides of the one-year limit.
TEST(BoardSection, RowsAndBiosAge) {
    struct Case {
        const char* name;
        // The values run in this order: system maker and product, board maker and product, then
        // the BIOS maker, version, date and age in days. The 365 and 366 day cases also each carry
        // one placeholder in the system pair, the second in lower case, and either is enough to
        // drop the system row.
        BoardFacts board;
        const char* board_value;
        const char* system_value;  // nullptr: no row
        const char* bios_value;
        Severity bios_status;
        const char* bios_note;
        bool finding;
    } cases[] = {
        {"old BIOS",
         {"Micro-Star International Co., Ltd.", "MS-7D25", "Micro-Star International Co., Ltd.", "PRO Z690-A DDR4(MS-7D25)",
          "American Megatrends International, LLC.", "1.E0", "2023-12-15", 383},
         "Micro-Star International Co., Ltd. PRO Z690-A DDR4(MS-7D25)", "Micro-Star International Co., Ltd. MS-7D25",
         "1.E0 · 2023-12-15", Severity::Info,
         "383 dias. Atualizar antes de ativar EXPO (a atualização zera as configurações).", true},
        {"365 days", {"ASUS", "System Product Name", "ASUSTeK COMPUTER INC.", "TUF GAMING B650-PLUS WIFI", "AMI", "3024", "2024-03-05", 365},
         "ASUSTeK COMPUTER INC. TUF GAMING B650-PLUS WIFI", nullptr, "3024 · 2024-03-05", Severity::Ok, "365 dias", false},
        {"366 days", {"system manufacturer", "x", std::nullopt, "B650", "AMI", "3024", "2024-03-04", 366}, "B650", nullptr,
         "3024 · 2024-03-04", Severity::Info, "366 dias. Atualizar antes de ativar EXPO (a atualização zera as configurações).",
         true},
        {"future date", {"Acer", "Nitro AN515-58", "CML", "Ferrari_ADH", "Insyde Corp.", "V2.14", "2027-01-01", -10},
         "CML Ferrari_ADH", "Acer Nitro AN515-58", "V2.14 · 2027-01-01", Severity::Ok, "-10 dias", false},
        {"nothing read", {}, "não identificada", nullptr, "? · data desconhecida", Severity::Unknown, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareFacts fw;
        fw.board = c.board;
        std::vector<Finding> findings;
        const auto s = board_section(fw, findings);
        EXPECT_EQ(row(s, "Placa-mãe")->value, c.board_value);
        if (c.system_value) {
            ASSERT_TRUE(row(s, "Sistema"));
            EXPECT_EQ(row(s, "Sistema")->value, c.system_value);
        } else {
            EXPECT_FALSE(row(s, "Sistema"));
        }
        const auto* bios = row(s, "BIOS");
        EXPECT_EQ(bios->value, c.bios_value);
        EXPECT_EQ(bios->status, c.bios_status);
        if (c.bios_note) {
            EXPECT_EQ(bios->note, c.bios_note);
        } else {
            EXPECT_FALSE(bios->note);
        }
        const auto* agesa = row(s, "AGESA");
        EXPECT_EQ(agesa->value, "não exposta pelo firmware");
        EXPECT_EQ(agesa->status, Severity::Unknown);
        EXPECT_EQ(s.items.back().label, "AGESA");
        // The AGESA row is Unknown in every case, so the section can never be Ok. The expected
        // values show that Info outranks Unknown and Unknown outranks Ok.
        EXPECT_EQ(s.status, c.bios_status == Severity::Info ? Severity::Info : Severity::Unknown);
        ASSERT_EQ(findings.size(), c.finding ? 1u : 0u);
        if (c.finding) {
            EXPECT_EQ(findings[0].rule_id, "R-BIOS-AGE");
            EXPECT_EQ(findings[0].severity, Severity::Info);
            EXPECT_EQ(findings[0].title, "BIOS com mais de 1 ano");
            // The age is dereferenced only in cases that expect a finding, and those all set it.
            EXPECT_EQ(findings[0].detail, std::string("BIOS ") + c.bios_value + " — " + std::to_string(*c.board.bios_age_days) + " dias.");
            EXPECT_EQ(findings[0].recommended, std::vector<std::string>{"A-M-02"});
        }
    }
}

// A BIOS released 2023-12-15, read on 2025-01-01 (day 20089): 383 days, and the finding.
TEST(FirmwareProbe, OldBiosAtTheDayBoundary) {
    zt::testing::TempMachine machine("gaming-pc");
    scan::testing::TableBuilder t;
    // A BIOS information structure, type 0, followed by its strings. The numbers 1, 2 and 3 refer
    // to those strings counting from one: maker, version and date. The date is stored month first
    // and has to come out as 2023-12-15.
    t.add(scan::testing::Fields(0, 0).str(1).str(2).u16(0xF000).str(3).u8(0xFF), {"AMI", "3024", "12/15/2023"}).end(1);
    std::string hex;
    for (auto b : t.table()) hex += fmt::format("{:02x}", b);
    // The table must be in the machine's state before the first read. The loop then reads the same
    // table each time and varies only the current day.
    sim::with_state([&](json::Json& s, bool& changed) {
        s["firmware"]["smbios"]["tableHex"] = hex;
        changed = true;
    });
    // The release date is day 19706, since 20089 - 383 = 19706. The other two days are built from
    // it, to land exactly on 365 and 366.
    for (auto [today, age, status] : {std::tuple{20089, 383, Severity::Info}, std::tuple{19706 + 365, 365, Severity::Ok},
                                      std::tuple{19706 + 366, 366, Severity::Info}}) {
        const auto fw = firmware_facts_read(today);
        EXPECT_EQ(fw.board.bios_date, "2023-12-15");
        EXPECT_EQ(fw.board.bios_age_days, age);
        std::vector<Finding> findings;
        // The section is a temporary, but it lives until the end of this statement, so the row
        // pointer is still valid when status is read.
        EXPECT_EQ(row(board_section(fw, findings), "BIOS")->status, status);
        EXPECT_EQ(findings.size(), status == Severity::Info ? 1u : 0u);
    }
}

// Fails the read at each of its stages and follows the result into both sections. The size query
// gives 0, the fetch gives 0, or the buffer is shorter than its 8-byte header: "00030500" is only
// 4 bytes.
TEST(FirmwareProbe, TablesThatCannotBeReadGiveTheErrorAndEmptyFacts) {
    zt::testing::TempMachine machine("gaming-pc");
    struct Case {
        const char* name;
        const char* call;      // injected failure, or nullptr
        const char* rsmb_hex;  // raw buffer instead of the fixture's, or nullptr
        const char* error;
    } cases[] = {
        {"size query fails", "fw.table_size", nullptr, "GetSystemFirmwareTable('RSMB') indisponível"},
        {"fetch fails", "fw.table_read", nullptr, "falha ao ler a tabela SMBIOS"},
        {"shorter than its header", nullptr, "00030500", "falha ao ler a tabela SMBIOS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case injected, so that each case meets only its own failure.
        sim::clear_failures();
        if (c.call) sim::inject_failure(c.call, 1);
        if (c.rsmb_hex)
            sim::with_state([&](json::Json& s, bool& changed) {
                s["firmware"]["smbios"]["rsmbHex"] = c.rsmb_hex;
                changed = true;
            });
        std::vector<std::string> notes;
        const auto fw = firmware_facts_read(20000, &notes);
        EXPECT_EQ(fw.error, c.error);
        EXPECT_FALSE(fw.smbios_version);
        EXPECT_TRUE(fw.memory.modules.empty());
        EXPECT_FALSE(fw.board.board_product);
        // A failed read reports through error alone; notes are kept for tables that could be read
        // in part.
        EXPECT_TRUE(notes.empty());
        std::vector<Finding> findings;
        const auto mem = memory_section(fw, kRyzen, nullptr, findings);
        ASSERT_EQ(mem.items.size(), 1u);
        EXPECT_EQ(mem.items[0].note, c.error);
        const auto board = board_section(fw, findings);
        // The board, BIOS and AGESA rows are there even with nothing read; only the system row is
        // missing.
        EXPECT_EQ(board.items.size(), 3u);
        EXPECT_EQ(row(board, "BIOS")->value, "? · data desconhecida");
        EXPECT_TRUE(findings.empty());
    }
}

// A table that is cut short is not a failed read: the error stays unset, the facts gathered before
// the cut are kept and a note tells of the rest.
TEST(FirmwareProbe, ADamagedTableKeepsWhatCameBeforeAndNotesTheRest) {
    zt::testing::TempMachine machine("gaming-pc");
    const auto original = sim::read_state()["firmware"]["smbios"]["tableHex"].get<std::string>();
    sim::with_state([&](json::Json& s, bool& changed) {
        // Two hex digits make one byte, so the table loses its last 20 bytes.
        s["firmware"]["smbios"]["tableHex"] = original.substr(0, original.size() - 40);  // cut inside the last structures
        changed = true;
    });
    std::vector<std::string> notes;
    const auto fw = firmware_facts_read(20000, &notes);
    EXPECT_FALSE(fw.error);
    // Both memory modules lie before the cut and must survive it.
    EXPECT_EQ(fw.memory.modules.size(), 2u);
    ASSERT_EQ(notes.size(), 1u);
    // Checks only the prefix, which leaves the wording after it free to change.
    EXPECT_EQ(notes[0].rfind("SMBIOS: ", 0), 0u);
}

}  // namespace
}  // namespace zt::scan
