// The temporary-file quarantine on a real tree of the simulated machine: the selection (age,
// limits, links, system files, forbidden and owned folders), unique places in quarantine, the
// manifest kept whole, and the revert that deletes the quarantine only when everything came back.
#include "agent/optimizer/ops/tempclean.h"

#include <filesystem>

#include "agent/optimizer/ops/action_run_test_util.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "common/json.h"
#include "platform/env.h"
#include "platform/simulated/fs_sim.h"
#include "tests/support/small_stack.h"

namespace zt::opt::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTempFolder = kTemp;
const Target kTarget = FolderTarget{kTemp};

struct Quarantine : UserActionTest {
    const Action& act() const { return action("A-TEMP-QUARANTINE"); }
    std::string q() const { return quarantine_dir_for(kTempFolder); }
    std::string manifest() const { return winpath::join(q(), kManifestName); }
    std::string files() const { return winpath::join(q(), kQuarantineFilesName); }
    uint64_t old() const { return now() - 5 * kDay; }

    Json capture() const { return act().capture(kTarget).value(); }
    Json desired(const Json& params) const { return act().desired(kTarget, params, capture()).value(); }
    // Apply as the engine does after the capture; the captured state for a later revert.
    Json apply(const Json& params = {{"olderThanDays", 2}, {"maxFiles", 100}}) const {
        const Json cur = capture();
        auto r = act().apply(kTarget, act().desired(kTarget, params, cur).value());
        EXPECT_TRUE(r) << to_text(r.error());
        return cur;
    }
    std::string revert_text(const Json& state) const {
        auto r = act().revert(kTarget, state);
        return r ? "ok" : to_text(r.error());
    }
    std::vector<ManifestLine> lines() const {
        std::vector<ManifestLine> out;
        auto text = fs::read_file(manifest());
        if (!text) return out;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            if (auto m = deserialize_manifest_line(rest.substr(0, nl))) out.push_back(*m);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
        return out;
    }
};

TEST_F(Quarantine, LayoutNameAndStates) {
    // FNV-1a of the lower-cased canonical path.
    EXPECT_EQ(quarantine_name(""), "cbf29ce484222325");
    EXPECT_EQ(quarantine_name("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(quarantine_name(kTempFolder), quarantine_name("c:\\users\\gamer\\appdata\\local\\TEMP"));
    EXPECT_EQ(q(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\quarantine\\" + quarantine_name(kTempFolder));

    // The folder as written in any case and form is the canonical one.
    const Json cur = act().capture(FolderTarget{"c:/users/GAMER/appdata/local/temp/"}).value();
    EXPECT_EQ(json::dump(cur), json::dump(Json{{"alreadyQuarantined", 0},
                                               {"folder", kTempFolder},
                                               {"manifest", manifest()},
                                               {"quarantineDir", q()}}));
    EXPECT_EQ(to_text(act().validate(ServiceTarget{"x"}, Json::object()).error()), "pré-condição: alvo não é pasta");
    EXPECT_EQ(to_text(act().capture(FolderTarget{"C:\\Windows\\Temp"}).error()),
              "pré-condição: pasta dentro de %SystemRoot%");
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\Google\\Chrome\\User Data"));
    EXPECT_EQ(to_text(act().apply(FolderTarget{"C:\\Users\\Gamer\\AppData\\Local\\Google\\Chrome\\User Data"},
                                  Json::object())
                          .error()),
              "proibido pela Lista Negra (L-17)");
    EXPECT_EQ(to_text(act().capture(FolderTarget{kTempFolder + "\\nada"}).error()),
              "pré-condição: " + kTempFolder + "\\nada: O sistema não pode encontrar o arquivo especificado. (os error 2)");
    // A desired state of something that is not an object is a copy of it.
    EXPECT_EQ(act().desired(kTarget, Json::object(), Json(7)).value(), Json(7));
}

TEST_F(Quarantine, AgeLimitFileLimitAndParameterRules) {
    const uint64_t cutoff = now() - 2 * kDay;
    make_file(kTempFolder + "\\at-cutoff.tmp", "x", cutoff);  // not strictly older
    make_file(kTempFolder + "\\just-older.tmp", "yy", cutoff - 1);
    make_file(kTempFolder + "\\future.tmp", "z", now() + kDay);
    Json want = desired({{"olderThanDays", 2}});
    EXPECT_EQ(want["willMoveFiles"], 1);
    EXPECT_EQ(want["willMoveBytes"], 2);

    struct Case {
        Json params;
        uint64_t days, max_files;
    } cases[] = {
        {Json::object(), 2, 20000},
        {{{"olderThanDays", 0}, {"maxFiles", 0}}, 1, 1},
        {{{"olderThanDays", -5}, {"maxFiles", 500000}}, 2, 200000},
        {{{"olderThanDays", "3"}, {"maxFiles", 2.0}}, 2, 20000},
        {{{"olderThanDays", 7}, {"maxFiles", -1}}, 7, 20000},
    };
    for (const auto& c : cases) {
        want = desired(c.params);
        EXPECT_EQ(want["olderThanDays"], c.days) << json::dump(c.params);
        EXPECT_EQ(want["maxFiles"], c.max_files) << json::dump(c.params);
    }
    EXPECT_EQ(quarantine_cutoff(1000, 1), fs::kUnixEpochFiletime);
    EXPECT_EQ(quarantine_cutoff(UINT64_MAX, UINT64_MAX / 1000), fs::kUnixEpochFiletime);

    for (const char* f : {"at-cutoff.tmp", "just-older.tmp", "future.tmp"}) ASSERT_TRUE(fs::remove_file(kTempFolder + "\\" + f));
    for (int i = 0; i < 10; ++i) make_file(kTempFolder + "\\lote\\f" + std::to_string(i) + ".log", "1234", old());
    want = desired({{"olderThanDays", 2}, {"maxFiles", 3}});
    EXPECT_EQ(want["willMoveFiles"], 3);
    EXPECT_EQ(want["willMoveBytes"], 12);
    EXPECT_FALSE(act().matches(capture(), want));
    ASSERT_TRUE(act().apply(kTarget, want));
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_EQ(capture()["alreadyQuarantined"], 3);
    EXPECT_TRUE(act().verify(kTarget, want));
}

TEST_F(Quarantine, LinksSystemFilesForbiddenAndOwnedFoldersAreNeverEnteredNorMoved) {
    namespace stdfs = std::filesystem;
    make_file(kTempFolder + "\\ok\\velho.tmp", "v", old());
    make_file("C:\\Users\\Gamer\\Desktop\\importante.docx", "meu", old());
    stdfs::create_directory_symlink(machine.host("C:\\Users\\Gamer\\Desktop"), machine.host(kTempFolder) + "/atalho");
    stdfs::create_symlink(machine.host("C:\\Users\\Gamer\\Desktop\\importante.docx"), machine.host(kTempFolder) + "/link.docx");
    make_file(kTempFolder + "\\sistema.dat", "s", old());
    sim::set_file_attributes(kTempFolder + "\\sistema.dat", fs::attr::system);
    // Forbidden folders met deep inside the walk, not only as the folder chosen.
    make_file(kTempFolder + "\\perfil\\Google\\Chrome\\User Data\\Default\\Cookies", "c", old());
    make_file(kTempFolder + "\\a\\b\\Prefetch\\X.pf", "p", old());
    make_file(kTempFolder + "\\zantor-update\\Zantor-setup.exe", "u", old());

    const Json before = world();
    Json want = desired(Json::object());
    EXPECT_EQ(want["willMoveFiles"], 1);
    const Json cur = apply();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].from, kTempFolder + "\\ok\\velho.tmp");
    EXPECT_EQ(fs::read_file("C:\\Users\\Gamer\\Desktop\\importante.docx").value(), "meu");
    EXPECT_TRUE(stdfs::is_symlink(machine.host(kTempFolder) + "/link.docx"));
    EXPECT_EQ(revert_text(cur), "ok");
    EXPECT_EQ(world(), before);
}

TEST_F(Quarantine, TheDataFolderInsideTheWalkedFolderIsNeverEntered) {
    // The whole of %LOCALAPPDATA% walked: the program's data folder, its quarantine and the
    // files it quarantined before all stay where they are.
    const std::string local = "C:\\Users\\Gamer\\AppData\\Local";
    make_file(kTempFolder + "\\velho.tmp", "v", old());
    const Json first = apply();  // moves velho.tmp into the data folder
    ASSERT_EQ(lines().size(), 1u);
    make_file(local + "\\Zantor\\logs\\actions-2024-05-01.jsonl", "{}", old());
    make_file(local + "\\Jogo\\cache.bin", "c", old());
    const Target whole = FolderTarget{local};
    const Json cur = act().capture(whole).value();
    const Json want = act().desired(whole, Json::object(), cur).value();
    EXPECT_EQ(want["willMoveFiles"], 1) << json::dump(want);
    ASSERT_TRUE(act().apply(whole, want));
    EXPECT_TRUE(fs::exists(local + "\\Zantor\\logs\\actions-2024-05-01.jsonl"));
    EXPECT_TRUE(fs::exists(lines()[0].to)) << "the first quarantine is untouched";
    EXPECT_FALSE(fs::exists(local + "\\Jogo\\cache.bin"));
    EXPECT_EQ(revert_text(first), "ok");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\velho.tmp").value(), "v");
    EXPECT_TRUE(act().revert(whole, cur));
    EXPECT_EQ(fs::read_file(local + "\\Jogo\\cache.bin").value(), "c");
}

TEST_F(Quarantine, AFileNeverReplacesAnEarlierOneInQuarantine) {
    make_file(kTempFolder + "\\sub\\dados.log", "primeiro", old());
    const Json first = apply();
    make_file(kTempFolder + "\\sub\\dados.log", "segundo", old());
    clock.advance(7h);
    apply();
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].to, files() + "\\sub\\dados.log");
    EXPECT_EQ(l[1].to, files() + "\\sub\\dados (2).log");
    EXPECT_EQ(fs::read_file(l[0].to).value(), "primeiro");
    EXPECT_EQ(fs::read_file(l[1].to).value(), "segundo");

    // Both lines name the same place: the second stays in quarantine, and so does the folder.
    EXPECT_EQ(revert_text(first), "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_EQ(fs::read_file(kTempFolder + "\\sub\\dados.log").value(), "primeiro");
    EXPECT_EQ(fs::read_file(l[1].to).value(), "segundo");
    // Once the place is free again, a later revert brings the rest and deletes the quarantine.
    ASSERT_TRUE(fs::rename(kTempFolder + "\\sub\\dados.log", kTempFolder + "\\sub\\dados-primeiro.log"));
    EXPECT_EQ(revert_text(first), "ok");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\sub\\dados.log").value(), "segundo");
    EXPECT_FALSE(fs::exists(q()));
    EXPECT_EQ(revert_text(first), "ok") << "nothing left to do";
}

TEST_F(Quarantine, AnExistingFileIsNeverOverwrittenAndTheQuarantineStays) {
    make_file(kTempFolder + "\\a.txt", "velho", old());
    make_file(kTempFolder + "\\b.txt", "b", old());
    const Json cur = apply();
    make_file(kTempFolder + "\\a.txt", "novo", now());
    EXPECT_EQ(revert_text(cur), "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_EQ(fs::read_file(kTempFolder + "\\a.txt").value(), "novo");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\b.txt").value(), "b");
    EXPECT_EQ(fs::read_file(files() + "\\a.txt").value(), "velho");
    EXPECT_TRUE(fs::exists(manifest()));
}

TEST_F(Quarantine, TornAndForeignLinesFailOnlyForAFileStillInQuarantine) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    const Json cur = apply();
    // A line torn by a crash, then one that is not a manifest line at all.
    ASSERT_TRUE(fs::append_file(manifest(), "{\"from\":\"C:\\\\x\",\"to\":\"C:\\\\y\",\"bytes\":1}\n[1,2]\n{\"from\":"));
    // The next apply first ends the torn line, so its own line reads whole.
    make_file(kTempFolder + "\\b.txt", "b", old());
    clock.advance(7h);
    apply();
    auto text = fs::read_file(manifest()).value();
    EXPECT_NE(text.find("{\"from\":\n{\"from\":"), std::string::npos) << text;
    EXPECT_EQ(fs::read_file(files() + "\\b.txt").value(), "b");

    // A line that does not read, naming a file that is still in quarantine, keeps it there.
    make_file(files() + "\\refem.bin", "r", old());
    ASSERT_TRUE(fs::append_file(manifest(), "{\"from\":\"" + json::dump(Json(kTempFolder + "\\refem.bin")).substr(1) +
                                                ",\"to\":" + json::dump(Json(files() + "\\refem.bin")) +
                                                ",\"bytes\":\"um\"}\n"));
    EXPECT_EQ(revert_text(cur), "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_EQ(fs::read_file(kTempFolder + "\\a.txt").value(), "a");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\b.txt").value(), "b");
    EXPECT_EQ(fs::read_file(files() + "\\refem.bin").value(), "r");

    // Once it is gone, "[1,2]" and the torn line name no file: the undo is done.
    ASSERT_TRUE(fs::remove_file(files() + "\\refem.bin"));
    EXPECT_EQ(revert_text(cur), "ok");
    EXPECT_FALSE(fs::exists(q()));
}

// A crash while a manifest line was being written leaves it torn, often as the last line; the
// file it was about to name was never moved, so every file comes back and the undo is done.
TEST_F(Quarantine, ATornLastLineThatNamesNoFileIsNoFailure) {
    const std::string to_c = json::dump(Json(files() + "\\c.txt"));
    const struct {
        const char* name;
        std::string torn;
    } cases[] = {
        {"cut before \"to\"", "{\"from\":\"C:\\\\Users\\\\Gamer\\\\AppData\\\\Local\\\\Temp\\\\c.txt\",\"t"},
        {"cut inside \"to\"", "{\"from\":\"C:\\\\x\\\\c.txt\",\"to\":\"C:\\\\Users\\\\Ga"},
        {"cut inside a character", "{\"from\":\"C:\\\\x\\\\A\xC3"},
        {"cut after \"to\"", "{\"from\":\"C:\\\\x\\\\c.txt\",\"to\":" + to_c + ",\"by"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_file(kTempFolder + "\\a.txt", "a", old());
        make_file(kTempFolder + "\\sub\\b.txt", "b", old());
        const Json cur = apply();
        ASSERT_EQ(lines().size(), 2u);
        ASSERT_TRUE(fs::append_file(manifest(), c.torn));
        EXPECT_EQ(revert_text(cur), "ok");
        EXPECT_EQ(fs::read_file(kTempFolder + "\\a.txt").value(), "a");
        EXPECT_EQ(fs::read_file(kTempFolder + "\\sub\\b.txt").value(), "b");
        EXPECT_FALSE(fs::exists(q()));
        ASSERT_TRUE(fs::remove_file(kTempFolder + "\\a.txt"));
        ASSERT_TRUE(fs::remove_tree(kTempFolder + "\\sub"));
        clock.advance(7h);
    }
}

// A folder on the way back that became a link or junction since (Temp\sub pointing at the desktop)
// is never followed: that file stays in quarantine, the others come back.
TEST_F(Quarantine, TheUndoNeverFollowsALinkOutOfTheRecordedFolder) {
    namespace stdfs = std::filesystem;
    make_file(kTempFolder + "\\sub\\a.txt", "a", old());
    make_file(kTempFolder + "\\deep\\x\\c.txt", "c", old());
    make_file(kTempFolder + "\\b.txt", "b", old());
    const Json cur = apply();
    ASSERT_EQ(lines().size(), 3u);
    ASSERT_TRUE(fs::remove_tree(kTempFolder + "\\sub"));
    ASSERT_TRUE(fs::remove_tree(kTempFolder + "\\deep"));
    const std::string desktop = "C:\\Users\\Gamer\\Desktop";
    stdfs::create_directory_symlink(machine.host(desktop), machine.host(kTempFolder) + "/sub");
    stdfs::create_directory_symlink(machine.host(desktop), machine.host(kTempFolder) + "/deep");

    EXPECT_EQ(revert_text(cur), "rollback: 2 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_FALSE(fs::exists(desktop + "\\a.txt"));
    EXPECT_FALSE(fs::exists(desktop + "\\x")) << "no folder is made through the link either";
    EXPECT_EQ(fs::read_file(kTempFolder + "\\b.txt").value(), "b");
    EXPECT_EQ(fs::read_file(files() + "\\sub\\a.txt").value(), "a");

    // Once the link is gone the folder is made again, for real, and the rest comes back.
    stdfs::remove(machine.host(kTempFolder) + "/sub");
    stdfs::remove(machine.host(kTempFolder) + "/deep");
    EXPECT_EQ(revert_text(cur), "ok");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\sub\\a.txt").value(), "a");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\deep\\x\\c.txt").value(), "c");
    EXPECT_FALSE(fs::exists(q()));
}

// A link planted in quarantine in place of a moved file is not moved back.
TEST_F(Quarantine, ALinkInQuarantineIsNotRestored) {
    namespace stdfs = std::filesystem;
    make_file(kTempFolder + "\\a.txt", "a", old());
    const Json cur = apply();
    ASSERT_TRUE(fs::remove_file(files() + "\\a.txt"));
    make_file("C:\\Users\\Gamer\\Desktop\\alvo.txt", "x", old());
    stdfs::create_symlink(machine.host("C:\\Users\\Gamer\\Desktop\\alvo.txt"), machine.host(files()) + "/a.txt");
    EXPECT_EQ(revert_text(cur), "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_FALSE(fs::exists(kTempFolder + "\\a.txt"));
}

TEST_F(Quarantine, ReadingStopsAtALineThatIsNotUtf8AndWhatFollowsStaysListed) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    make_file(kTempFolder + "\\b.txt", "b", old());
    const Json cur = apply();
    auto text = fs::read_file(manifest()).value();
    const size_t first_end = text.find('\n') + 1;
    text.insert(first_end, "\xFF\xFE\n");
    ASSERT_TRUE(fs::write_file(manifest(), text));
    EXPECT_EQ(revert_text(cur), "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(fs::exists(l[0].from));
    EXPECT_TRUE(fs::exists(l[1].to)) << "the line after the unreadable one was not touched";
}

TEST_F(Quarantine, FilesLeftOutOfTheManifestKeepTheQuarantine) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    const Json cur = apply();
    make_file(files() + "\\orfao.bin", "?", old());  // in quarantine, listed nowhere
    EXPECT_EQ(revert_text(cur), "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_EQ(fs::read_file(kTempFolder + "\\a.txt").value(), "a");
    EXPECT_TRUE(fs::exists(files() + "\\orfao.bin"));
}

TEST_F(Quarantine, PathsOutsideTheirFoldersAreRefused) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    const Json cur = apply();
    // A line sending a quarantined file outside the recorded folder, or reaching outside Q.
    make_file(files() + "\\intruso.exe", "x", old());
    const std::string evil_from = "C:\\Users\\Gamer\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\intruso.exe";
    ASSERT_TRUE(fs::append_file(manifest(), serialize_manifest_line({evil_from, files() + "\\intruso.exe", 1}) + "\n" +
                                                serialize_manifest_line({kTempFolder + "\\..\\..\\x", files() + "\\intruso.exe", 1}) +
                                                "\n"));
    EXPECT_EQ(revert_text(cur), "rollback: 2 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_FALSE(fs::exists(evil_from));
    EXPECT_TRUE(fs::exists(files() + "\\intruso.exe"));

    // The quarantine folder itself must be strictly inside the root.
    for (const std::string& dir : {std::string("C:\\Users\\Gamer\\Desktop"), quarantine_root(),
                                   quarantine_root() + "\\..\\state", std::string("relativo\\q")}) {
        Json s = cur;
        s["quarantineDir"] = dir;
        EXPECT_EQ(revert_text(s), "rollback: quarentena fora da pasta do app") << dir;
    }
    EXPECT_TRUE(fs::exists(files() + "\\intruso.exe"));
}

TEST_F(Quarantine, AManifestFromBeforeTheDataFolderMovedIsRebased) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    const Json cur = apply();
    const std::string old_root = "D:\\Antigo\\Pravik\\quarantine\\" + quarantine_name(kTempFolder);
    auto text = fs::read_file(manifest()).value();
    const std::string from_json = json::dump(Json(files()));
    const std::string old_json = json::dump(Json(old_root + "\\files"));
    text.replace(text.find(from_json.substr(1, from_json.size() - 2)), from_json.size() - 2,
                 old_json.substr(1, old_json.size() - 2));
    ASSERT_TRUE(fs::write_file(manifest(), text));
    EXPECT_EQ(lines()[0].to, old_root + "\\files\\a.txt");
    EXPECT_EQ(rebase_quarantine_path(lines()[0].to, q()), files() + "\\a.txt");
    EXPECT_EQ(revert_text(cur), "ok");
    EXPECT_EQ(fs::read_file(kTempFolder + "\\a.txt").value(), "a");
}

TEST_F(Quarantine, ManifestFailuresAndVerify) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    make_file(kTempFolder + "\\b.txt", "b", old());
    const Json cur = capture();
    const Json want = act().desired(kTarget, Json::object(), cur).value();
    sim::inject_failure("fs.write", 112, "manifest.jsonl", 1);
    EXPECT_EQ(to_text(act().apply(kTarget, want).error()),
              "aplicação: gravar manifesto: Não há espaço suficiente no disco. (os error 112)");
    EXPECT_TRUE(fs::exists(kTempFolder + "\\a.txt"));
    EXPECT_TRUE(fs::exists(kTempFolder + "\\b.txt"));
    EXPECT_TRUE(act().revert(kTarget, cur));

    EXPECT_TRUE(act().verify(kTarget, {{"willMoveFiles", 0}, {"manifest", "C:\\nada"}}));
    EXPECT_EQ(to_text(act().verify(kTarget, {{"willMoveFiles", 2}, {"manifest", "C:\\nada"}}).error()),
              "verificação: manifesto da quarentena ausente");
    EXPECT_EQ(to_text(act().verify(kTarget, {{"willMoveFiles", 2}}).error()),
              "verificação: manifesto da quarentena ausente");
    EXPECT_TRUE(act().matches(cur, {{"willMoveFiles", 0}}));
    EXPECT_FALSE(act().matches(cur, {{"willMoveFiles", 0.0}}));
}

TEST_F(Quarantine, AHostileManifestIsReadInLinearTimeOnASmallStack) {
    make_file(kTempFolder + "\\a.txt", "a", old());
    const Json cur = apply();
    std::string hostile(1 << 20, '[');
    // The second line names a file still in quarantine: it counts as not restored.
    make_file(files() + "\\refem.bin", "r", old());
    hostile += "\n{\"from\":\"x\",\"to\":" + json::dump(Json(files() + "\\refem.bin")) + ",\"bytes\":1" +
               std::string(200000, ' ');
    for (int i = 0; i < 50000; ++i) hostile += ",\"k" + std::to_string(i) + "\":1";
    hostile += "}\n";
    ASSERT_TRUE(fs::append_file(manifest(), hostile));
    std::string result;
    // 256 KiB of stack (the file reader alone takes 64): the reader may not recurse per nesting level.
    zt::testing::run_on_small_stack([&] { result = revert_text(cur); }, 256 * 1024);
    EXPECT_EQ(result, "rollback: 1 arquivo(s) não restaurado(s); continuam em " + q());
    EXPECT_EQ(fs::read_file(kTempFolder + "\\a.txt").value(), "a");
    EXPECT_FALSE(deserialize_manifest_line("{\"from\":\"a\",\"to\":{\"x\":1},\"bytes\":1}"));
    EXPECT_TRUE(deserialize_manifest_line("{\"from\":\"a[{\",\"to\":\"b:\\\"}\",\"bytes\":1,\"extra\":true}"));
}

}  // namespace
}  // namespace zt::opt::testing
