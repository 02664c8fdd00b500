/*
 * Finds a newer release over HTTPS, verifies its installer and hands the program over to it.
 * Updater::prepare checks the configuration once, and check() relies on that while it asks the
 * endpoints in order and builds an Update. download_and_install() then fetches the package,
 * verifies its signature and signed comment, and only after that writes it to a new temporary
 * folder, holds the file and starts it. A failed start removes that folder and leaves the program
 * running. The cleanup helpers recognise folders left by earlier or interrupted installers by name
 * and content.
 */
#include "update/update.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "common/build_info.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "host/app.h"
#include "update/minisign.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/https.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/shell.h"


namespace zt::update {

namespace {

// --- versions ---

struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Empty text is not a number here, so callers need no separate check. The explicit range keeps the
// result independent of the locale.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<uint64_t> number(std::string_view s) {
    // Nineteen digits are the most that surely fit: 9999999999999999999 is below 2^64 (about
    // 1.8e19), while twenty digits could overflow. A leading zero is refused, so "0" passes and
    // "01" does not.
    if (!all_digits(s) || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

// Checks a dot-separated list in which no identifier may be empty. numeric_rule is set for
// pre-release identifiers, where "01" is refused, and off for build metadata, where it is allowed.
bool identifiers_ok(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    size_t start = 0;
    // The test is <= so that a trailing dot is caught: for "a." the second pass starts at 2, the
    // size, and finds an empty identifier. After a last identifier without a dot, start is size +
    // 1 and the loop ends.
    while (start <= s.size()) {
        size_t end = s.find('.', start);
        if (end == std::string_view::npos) end = s.size();
        std::string_view id = s.substr(start, end - start);
        if (id.empty()) return false;
        for (char c : id) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        }
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        start = end + 1;
    }
    return true;
}

// Takes a semantic version with an optional leading v and needs all three numbers.
// "v1.2.0-rc.1+b5" gives 1, 2, 0 and the identifiers "rc" and "1"; the build part is checked and
// then dropped, so it has no weight in compare.
std::optional<Version> parse_version(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
    if (s.size() > 256) return std::nullopt;
    // The build part has to be cut before the dash is looked for: in "1.0.0+a-b" the dash belongs
    // to the build part and starts no pre-release.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        if (!identifiers_ok(s.substr(plus + 1), false)) return std::nullopt;
        s = s.substr(0, plus);
    }
    std::string_view pre;
    // The first dash splits the text, so later ones stay in the identifiers: "1.0.0-a-b" has the
    // pre-release "a-b".
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        if (!identifiers_ok(pre, true)) return std::nullopt;
        s = s.substr(0, dash);
    }
    Version v;
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        size_t dot = i < 2 ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto n = number(s.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        s = i < 2 ? s.substr(dot + 1) : std::string_view();
    }
    size_t start = 0;
    // Without the test for empty, a plain release would get one empty identifier and compare would
    // rank it as a pre-release.
    while (!pre.empty() && start <= pre.size()) {
        size_t end = pre.find('.', start);
        if (end == std::string_view::npos) end = pre.size();
        v.pre.emplace_back(pre.substr(start, end - start));
        start = end + 1;
    }
    return v;
}

// Returns -1, 0 or 1 by semantic version precedence: 1.0.0-rc < 1.0.0-rc.2 < 1.0.0-rc.10 < 1.0.0.
// Both versions must come from parse_version, whose rule against leading zeros the numeric
// comparison below depends on.
int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release without pre-release identifiers ranks above any of its pre-releases.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Without leading zeros the longer number is the larger, and equal lengths compare as
            // text. "9" ranks below "10" this way, and numbers of any length work without
            // conversion or overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank lower
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With all shared identifiers equal, the longer list ranks higher: "rc" comes before "rc.1".
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

// Removes one leading v but does not validate, so "v1.2.0" and "1.2.0" become the same text. Build
// metadata stays, and a text comparison therefore tells apart versions that compare() holds equal.
std::string normal_text(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
    return std::string(s);
}

}  // namespace

// --- the release description ---

Result<Release, std::string> read_release(std::string_view body) {
    // "version" is required and must parse, which check() relies on when it dereferences the
    // comparison. "notes" and "pub_date" may be absent or null, but any other type than text
    // refuses the whole description.
    auto parsed = json::parse_strict(body);
    if (!parsed) return err(fmt::format("descrição da versão ilegível: {}", parsed.error()));
    json::Json& doc = *parsed;
    if (!doc.is_object()) return err(std::string("descrição da versão ilegível: não é um objeto JSON"));
    Release r;
    auto v = doc.find("version");
    if (v == doc.end() || !v->is_string()) return err(std::string("descrição da versão sem o campo \"version\""));
    r.version = v->get<std::string>();
    if (!parse_version(r.version)) return err(fmt::format("versão inválida na descrição: {}", r.version));
    if (auto n = doc.find("notes"); n != doc.end() && !n->is_null()) {
        if (!n->is_string()) return err(std::string("descrição da versão com \"notes\" que não é texto"));
        r.notes = n->get<std::string>();
    }
    if (auto d = doc.find("pub_date"); d != doc.end() && !d->is_null()) {
        if (!d->is_string()) return err(std::string("descrição da versão com \"pub_date\" que não é texto"));
        r.pub_date = d->get<std::string>();
    }
    // The fields were copied out above, so the document can be moved as the last step; the
    // iterators into it are not used afterwards. package_for reads the packages from it later,
    // once the target matters.
    r.document = std::move(doc);
    return r;
}

namespace {

struct Package {
    std::string url;
    std::string signature;
};

// The entry of this machine's target in "platforms", or the top-level "url" and "signature".
Result<Package, std::string> package_for(const json::Json& doc, const std::string& target) {
    const json::Json* entry = nullptr;
    if (auto p = doc.find("platforms"); p != doc.end()) {
        if (!p->is_object()) return err(std::string("descrição da versão com \"platforms\" que não é um objeto"));
        // A target missing from "platforms" is no error yet: a top-level "url" can still serve it.
        // An entry that is present but malformed is an error and does not fall back.
        if (auto e = p->find(target); e != p->end()) entry = &*e;
    }
    if (!entry && doc.contains("url")) entry = &doc;
    if (!entry) return err(fmt::format("a descrição da versão não tem pacote para {}", target));
    if (!entry->is_object()) return err(fmt::format("pacote para {} ilegível na descrição da versão", target));
    auto u = entry->find("url");
    auto s = entry->find("signature");
    if (u == entry->end() || !u->is_string()) return err(fmt::format("o pacote para {} não tem \"url\"", target));
    if (s == entry->end() || !s->is_string()) return err(fmt::format("o pacote para {} não tem \"signature\"", target));
    return Package{u->get<std::string>(), s->get<std::string>()};
}

bool is_success(uint32_t status) { return status >= 200 && status < 300; }

}  // namespace

// What prepare() has validated, kept together: the parsed key, at least one endpoint, HTTPS
// endpoints only, a known install mode and a current version that parses. The other methods use
// these without checking again.
struct Updater::Impl {
    Plugin plugin;
    minisign::PublicKey key;
    Options options;
};

Settings default_settings() {
    Settings s;
    s.public_key = std::string(build::update_public_key());
    s.endpoints = build::update_endpoints();
    s.download_page = std::string(build::download_page());
    return s;
}

std::string_view program_version() { return build::version(); }

// Without a registered Plugin the caller gets a default one instead of null. The static is made
// once and shared by later calls.
std::shared_ptr<const Plugin> plugin_of(const host::App& app) {
    if (auto p = app.try_state<Plugin>()) return p;
    static const auto fallback = std::make_shared<const Plugin>();
    return fallback;
}

// An empty result means that one of the texts is no valid version, which is distinct from 0, equal
// precedence.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a);
    auto y = parse_version(b);
    if (!x || !y) return std::nullopt;
    return compare(*x, *y);
}

// Gives the last path segment with its percent escapes decoded, for comparison with the signed
// file name: "/d/Zantor%201.exe" gives "Zantor 1.exe". The split comes before the decoding, so an
// encoded slash does not cut the name. A path ending in a slash gives an empty name.
std::string package_file_name(const url::Url& address) {
    const std::string path = address.path();
    const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < last.size(); ++i) {
        // Both digits must exist and be hexadecimal; otherwise the percent sign is kept as it
        // stands, as in "50%" or "a%zz".
        if (last[i] == '%' && i + 2 < last.size() && hex(last[i + 1]) >= 0 && hex(last[i + 2]) >= 0) {
            out += static_cast<char>(hex(last[i + 1]) * 16 + hex(last[i + 2]));
            i += 2;
        } else {
            out += last[i];
        }
    }
    return out;
}

// Ties a signature to one release: the trusted comment must hold one "version:" and one "file:"
// field, and both must match the offer. Fields are split at spaces and tabs, and others such as
// "timestamp:1" are ignored. The comment must already be verified, since this function looks at
// its text alone.
Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view package_file) {
    std::optional<std::string_view> signed_version, signed_file;
    size_t at = 0;
    while (at < comment.size()) {
        const size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
        const std::string_view field = comment.substr(at, end - at);
        // When no separator is left, end is the comment's size and at passes it, which ends the
        // loop. Repeated separators give empty fields that match no key.
        at = end + 1;
        for (auto [key, slot] : {std::pair{std::string_view("version:"), &signed_version},
                                 std::pair{std::string_view("file:"), &signed_file}}) {
            if (!field.starts_with(key)) continue;
            // A repeated field is refused even with an equal value, so there is no question of
            // which one counts.
            if (*slot) return err(fmt::format("a assinatura do pacote repete o campo {}", key));
            *slot = field.substr(key.size());
        }
    }
    if (!signed_version || !signed_file)
        return err(std::string("a assinatura do pacote não diz de que versão e arquivo ela é"));
    // The comparison is textual apart from the leading v: a signature for "1.2.0+a" does not serve
    // "1.2.0", although the two have equal precedence.
    if (normal_text(*signed_version) != normal_text(version))
        return err(fmt::format("a assinatura é da versão {}, não da {} oferecida", *signed_version, normal_text(version)));
    if (*signed_file != package_file)
        return err(fmt::format("a assinatura é do arquivo {}, não de {}", *signed_file, package_file));
    return {};
}

// Looks at the path alone, so a query after the name does not hide the extension. The returned
// text is in lower case whatever the address used, and download_and_install compares it with
// ".exe" directly.
Result<std::string, std::string> package_extension(const url::Url& address) {
    const std::string path = address.path();
    if (text::iends_with_ascii(path, ".exe")) return std::string(".exe");
    if (text::iends_with_ascii(path, ".msi")) return std::string(".msi");
    return err(fmt::format("formato de pacote não suportado: {}", address.text()));
}

// Builds the program and arguments without starting anything, which lets prepare() use it to test
// the install mode. For "passive", an .msi gives msiexec.exe /i <path> /passive, and an .exe runs
// itself with /P.
Result<InstallerCommand, std::string> installer_command(std::string_view package_path, std::string_view mode,
                                                        std::string_view system_root, uint32_t handing_over,
                                                        std::string_view handing_over_exe) {
    const bool msi = text::iends_with_ascii(package_path, ".msi");
    if (!msi && !text::iends_with_ascii(package_path, ".exe"))
        return err(fmt::format("formato de pacote não suportado: {}", package_path));
    InstallerCommand c;
    if (msi) {
        // The full path keeps Windows from searching other folders for a program called
        // msiexec.exe.
        c.exe = std::string(system_root) + "\\System32\\msiexec.exe";
        c.args = {"/i", std::string(package_path)};
    } else {
        c.exe = std::string(package_path);
    }
    if (mode == "passive") c.args.push_back(msi ? "/passive" : "/P");
    else if (mode == "quiet") c.args.push_back(msi ? "/quiet" : "/S");
    else if (mode == "basicUi") {
        // An .exe gets no argument in this mode and so shows its ordinary interface; only msiexec
        // has a switch for it.
        if (msi) c.args.push_back("/qb");
    } else {
        return err(fmt::format("modo de instalação desconhecido: {}", mode));
    }
    // The process id and the path to reopen go to the .exe installer alone. A path holding a quote
    // is left out, as it could not be told from the quoting of the command line.
    if (!msi && handing_over != 0) {
        c.args.push_back(fmt::format("/ENTREGA={}", handing_over));
        // Last, as NSIS's own /D=: the installer takes the rest of its command line.
        if (!handing_over_exe.empty() && handing_over_exe.find('"') == std::string_view::npos)
            c.args.push_back(fmt::format("/REABRIR={}", handing_over_exe));
    }
    return c;
}

// Without a public key no package could be verified, so an empty key turns updates off; prepare()
// refuses on the same test.
bool recebe_atualizacoes(const Settings& settings) { return !settings.public_key.empty(); }

std::string installer_sign(uint32_t pid) { return fmt::format("Local\\Zantor.Instalador.{}", pid); }

std::string installer_handover(uint32_t pid) { return fmt::format("Local\\Zantor.Entrega.{}", pid); }

// Removes the update folders that earlier runs left behind, found by the prefix that
// new_update_folder gives them. It returns how many went; one that cannot be removed is skipped,
// and an unreadable temporary folder counts as none.
size_t remover_sobras() {
    const std::string temp = fs::temp_dir();
    auto entries = fs::list_dir(temp);
    if (!entries) return 0;
    size_t removed = 0;
    for (const auto& e : *entries) {
        if (!text::istarts_with_ascii(e.name, kPastaPrefixo)) continue;
        // remove_tree never follows a link: one planted under the name goes as itself.
        if (fs::remove_tree(winpath::join(temp, e.name))) ++removed;
    }
    return removed;
}

namespace {

// "Zantor-atualizacao-<16 hex digits>" in the temporary folder, created new.
OsResult<std::string> new_update_folder() {
    const std::string temp = fs::temp_dir();
    if (auto made = fs::create_dirs(temp); !made) return err(made.error());
    // Only a name that already exists is worth another try, up to four in all (attempts 0 to 3).
    // Any other error would come back with a new name too and is returned at once.
    for (int attempt = 0;; ++attempt) {
        uint8_t bytes[8];
        if (auto r = rnd::fill(bytes, sizeof bytes); !r) return err(r.error());
        std::string name(kPastaPrefixo);
        for (uint8_t b : bytes) name += fmt::format("{:02x}", b);
        const std::string folder = winpath::join(temp, name);
        auto made = fs::create_dir_new(folder);
        if (made) return folder;
        if (made.error().code != win_error::already_exists || attempt == 3) return err(made.error());
    }
}

// The folders NSIS makes for itself in the temporary folder ("ns" and a few characters, ".tmp").
std::vector<std::string> nsis_folders(const std::string& temp) {
    std::vector<std::string> out;
    auto entries = fs::list_dir(temp);
    if (!entries) return out;
    for (const auto& e : *entries) {
        // "ns" and ".tmp" take 6 characters, so a length above 6 asks for at least one between
        // them. Links are left out, so what is looked at later is a real folder.
        if (e.is_dir && !e.is_reparse_point && e.name.size() > 6 && text::istarts_with_ascii(e.name, "ns") &&
            text::iends_with_ascii(e.name, ".tmp"))
            out.push_back(e.name);
    }
    return out;
}

// A plug-ins folder's name as NSIS makes it: "ns", a few characters, ".tmp"; a name alone.
bool nome_de_pasta_nsis(std::string_view nome) {
    // The name comes from the caller and is joined to the temporary folder, so a separator or a
    // colon, which could lead elsewhere, is refused along with overlong names.
    return nome.size() > 6 && nome.size() <= 64 && text::istarts_with_ascii(nome, "ns") &&
           text::iends_with_ascii(nome, ".tmp") && nome.find_first_of("\\/:") == std::string_view::npos;
}

// What an installer ended at its start left in the temporary folder (its folder for what it
// extracts, which its own end would have removed) goes with the update's folder: the folders that
// came since `before` and hold this release's own program (pasta_do_instalador) are moved into
// it, each in one step, never over anything. Another installer's folder (a game launcher's, a
// driver's, started meanwhile) is never taken, even when nothing in it is open.
void take_nsis_leftovers(const std::string& temp, const std::vector<std::string>& before, const std::string& folder) {
    // Must run before the update's folder is removed, as that removal is what deletes the moved
    // folders. A failed move is ignored: the leftover then stays where it was.
    for (const auto& name : nsis_folders(temp)) {
        if (std::find(before.begin(), before.end(), name) != before.end()) continue;
        const std::string path = winpath::join(temp, name);
        if (!pasta_do_instalador(path)) continue;
        (void)fs::rename_no_replace(path, winpath::join(folder, name));
    }
}

// Writes the package whole into a file created new, then holds it with read sharing only and
// checks that it reads back as the verified bytes (nobody changed it in between).
Result<fs::HeldFile, std::string> write_and_hold(const std::string& path, std::string_view bytes, uint64_t max) {
    auto file = fs::WriteFile::create_new(path);
    if (!file) return err(fmt::format("não consegui gravar o instalador: {}", file.error().text()));
    if (auto w = file->write(bytes); !w) return err(fmt::format("não consegui gravar o instalador: {}", w.error().text()));
    if (auto f = file->flush(); !f) return err(fmt::format("não consegui gravar o instalador: {}", f.error().text()));
    // The writing handle has to be closed first, because an open that shares reading alone fails
    // while another handle may write.
    if (auto c = file->close(); !c) return err(fmt::format("não consegui gravar o instalador: {}", c.error().text()));
    std::string back;
    auto held = fs::HeldFile::open_read_only(path, max, back);
    if (!held) return err(fmt::format("não consegui gravar o instalador: {}", held.error().text()));
    // Between the close and the new open the file was held by nobody. Comparing the whole content
    // after the hold is in place covers that gap.
    if (back != bytes) return err(std::string("o instalador gravado mudou depois de conferido"));
    return std::move(*held);
}

}  // namespace

// Decides by content, since other installers use the same naming: the folder must hold a "zantor"
// folder with Zantor.exe alone in it, and beside it only files of the listed types. One unknown
// file, link or other folder is enough to say no, and so is an empty folder or one that cannot be
// read.
bool pasta_do_instalador(std::string_view pasta) {
    const std::string dir(pasta);
    const auto meta = fs::metadata(dir);
    if (!meta || !meta->is_dir || meta->is_reparse_point) return false;
    auto entries = fs::list_dir(dir);
    if (!entries) return false;
    bool programa = false;
    for (const auto& e : *entries) {
        if (e.is_reparse_point) return false;
        if (e.is_dir) {
            // Only the program's copy, alone in its folder.
            if (!text::iequals_ascii(e.name, "zantor")) return false;
            auto dentro = fs::list_dir(winpath::join(dir, e.name));
            if (!dentro || dentro->size() != 1) return false;
            const auto& exe = dentro->front();
            if (exe.is_dir || exe.is_reparse_point || !text::iequals_ascii(exe.name, "Zantor.exe")) return false;
            programa = true;
            continue;
        }
        bool conhecido = false;
        for (const char* tipo : {".dll", ".bmp", ".ico", ".ini", ".txt"}) conhecido = conhecido || text::iends_with_ascii(e.name, tipo);
        if (!conhecido) return false;
    }
    // Familiar file types alone prove nothing, as other installers have them too; the program's
    // own copy is what settles it.
    return programa;
}

// The result tells whether the folder was moved away, not whether deletion finished. Anything left
// after the move sits in a folder with the update prefix, which remover_sobras can remove later.
bool remover_pasta_do_instalador(std::string_view nome) {
    if (!nome_de_pasta_nsis(nome)) return false;
    const std::string temp = fs::temp_dir();
    const std::string pasta = winpath::join(temp, nome);
    if (!pasta_do_instalador(pasta)) return false;
    // Moved whole into a folder of our own first: Windows does not move a folder whose files a
    // program holds open, so an installer still at work keeps its own.
    auto recebe = new_update_folder();
    if (!recebe) return false;
    // If the move fails, the new folder is still empty and goes in the next step, with the
    // installer's folder untouched.
    const bool movida = static_cast<bool>(fs::rename_no_replace(pasta, winpath::join(*recebe, nome)));
    (void)fs::remove_tree(*recebe);
    return movida;
}

// Refuses a bad configuration before any network use, so that errors in it do not look like failed
// checks.
Result<Updater, std::string> Updater::prepare(const Plugin& plugin, Options options) {
    if (!recebe_atualizacoes(plugin.settings)) return err(std::string(kSemChave));
    if (options.endpoints.empty()) return err(std::string("nenhum endereço de atualização configurado"));
    for (const auto& e : options.endpoints) {
        if (!e.is_https()) return err(fmt::format("o endereço de atualização precisa usar HTTPS: {}", e.text()));
    }
    auto key = minisign::parse_public_key(plugin.settings.public_key);
    if (!key) return err(key.error());
    // "x.exe" and the Windows path are placeholders: the extension is a supported one, so the
    // install mode is the only thing left that can fail.
    if (!installer_command("x.exe", plugin.settings.install_mode, "C:\\Windows"))
        return err(fmt::format("modo de instalação desconhecido: {}", plugin.settings.install_mode));
    if (!parse_version(plugin.current_version))
        return err(fmt::format("versão do programa inválida: {}", plugin.current_version));
    auto impl = std::make_shared<Impl>();
    impl->plugin = plugin;
    impl->key = *key;
    impl->options = std::move(options);
    return Updater(std::move(impl));
}

// Three outcomes: an Update, an empty optional when the program is up to date, or an error when no
// endpoint gave a usable answer. The first usable answer ends the search, even if a later endpoint
// would offer something newer.
Result<std::optional<Update>, std::string> Updater::check() const {
    const Impl& im = *impl_;
    https::Limits limits;
    limits.parar = im.options.parar;
    limits.total = im.options.timeout;
    limits.max_body = im.plugin.max_description;
    std::vector<std::string> failures;
    for (const auto& endpoint : im.options.endpoints) {
        // A requested stop is an error of its own before each request, not "no update" and not one
        // more endpoint failure.
        if (im.options.parar && im.options.parar->requested()) return err(std::string(cancel::kEncerrando));
        auto r = https::get(endpoint, limits);
        if (!r) {
            failures.push_back(r.error());
            continue;
        }
        // Status 204 is the endpoint's way to say there is no update, so it must be handled before
        // the general success test, which would try to parse an empty body.
        if (r->status == 204) return std::optional<Update>();
        if (!is_success(r->status)) {
            failures.push_back(fmt::format("{} respondeu {}", endpoint.text(), r->status));
            continue;
        }
        auto release = read_release(r->body);
        if (!release) {
            failures.push_back(fmt::format("{}: {}", endpoint.text(), release.error()));
            continue;
        }
        // The dereference holds because read_release accepted this version and prepare() the
        // current one. An equal or older release ends the check, so the program is not offered a
        // downgrade.
        if (*compare_versions(release->version, im.plugin.current_version) <= 0) return std::optional<Update>();
        auto package = package_for(release->document, im.plugin.target);
        if (!package) {
            failures.push_back(fmt::format("{}: {}", endpoint.text(), package.error()));
            continue;
        }
        // A relative package address is resolved against the response's address. The result may
        // still use plain HTTP; download_and_install refuses that before it connects.
        auto address = url::resolve(r->url, package->url);
        if (!address) {
            failures.push_back(fmt::format("{}: endereço do pacote inválido: {}", endpoint.text(), address.error()));
            continue;
        }
        // The Update carries a copy of this Updater, so it can be installed later with the same
        // key and options. The version is stored without its leading v, as the file name and
        // messages need it.
        Update u{normal_text(release->version), im.plugin.current_version, std::move(release->notes),
                 std::move(release->pub_date), std::move(*address), std::move(package->signature), *this};
        return std::optional<Update>(std::move(u));
    }
    std::string text;
    for (const auto& f : failures) text += (text.empty() ? "" : "; ") + f;
    return err(text);
}

// Returns an error with the program still usable, or success once the installer has started and
// end_program was called. The address, extension and signature format are checked before the
// download, so a package that could not be used costs no traffic.
Status Updater::download_and_install(const Update& update) const {
    const Impl& im = *impl_;
    if (!update.download_url.is_https())
        return err(fmt::format("o endereço do pacote precisa usar HTTPS: {}", update.download_url.text()));
    auto ext = package_extension(update.download_url);
    if (!ext) return err(ext.error());
    auto signature = minisign::parse_signature(update.signature);
    if (!signature) return err(signature.error());

    https::Limits limits;
    limits.parar = im.options.parar;
    // The download has its own total limit, since a package takes far longer than a description;
    // the ordinary timeout applies here to a stalled transfer.
    limits.total = im.plugin.download_total;
    limits.stall = im.options.timeout;
    limits.max_body = im.plugin.max_package;
    auto r = https::get(update.download_url, limits);
    if (!r) return err(fmt::format("o download do pacote falhou: {}", r.error()));
    if (!is_success(r->status))
        return err(fmt::format("o download do pacote falhou: {} respondeu {}", update.download_url.text(), r->status));
    // The signature is checked on the bytes in memory before anything reaches the disk, and before
    // the trusted comment is read, since that comment counts only once its global signature holds.
    if (auto ok = minisign::verify(im.key, *signature, r->body); !ok) return err(ok.error());
    // The signed comment names the version and the file: an older installer signed with the same
    // key cannot be offered as this release.
    if (auto bound = check_trusted_comment(signature->trusted_comment, update.version,
                                           package_file_name(update.download_url));
        !bound)
        return err(bound.error());

    // The verified bytes go to a file of our own naming in a folder made new for this update:
    // nothing anyone put in the temporary folder beforehand is used. The version was checked to
    // be a plain semantic version, so it is safe in a file name.
    auto folder = new_update_folder();
    if (!folder) return err(fmt::format("não consegui gravar o instalador: {}", folder.error().text()));
    const std::string path = winpath::join(*folder, "Zantor-" + update.version + "-instalador" + *ext);
    // From here on the file is held. Every later path closes the handle before removing the
    // folder, because Windows refuses to delete a file held without delete sharing.
    auto held = write_and_hold(path, r->body, im.plugin.max_package);
    if (!held) {
        (void)fs::remove_tree(*folder);
        return err(held.error());
    }
    const std::string system_root = env::get("SystemRoot").value_or("C:\\Windows");
    auto command = installer_command(path, im.plugin.settings.install_mode, system_root, proc::current_pid(),
                                     proc::current_exe_path());
    if (!command) {
        held->close();
        (void)fs::remove_tree(*folder);
        return err(command.error());
    }

    // Runs while the program can still carry on; after_failed_start is its counterpart on the
    // failure path below. It comes after all the checks, so a refused package does not trigger it.
    if (im.options.before_exit) im.options.before_exit();
    std::optional<std::string> falhou;
    if (*ext == ".exe") {
        // The program's own installer shows it runs as its first step; until then this program
        // stays, and the file stays held (it runs it, and reads itself, with read sharing). Then
        // the program goes on watching it until it takes the program's place.
        const std::string temp = fs::temp_dir();
        // Taken just before the launch: folders already there belong to other work, and
        // take_nsis_leftovers skips them by this list.
        const auto nsis_before = nsis_folders(temp);
        const cancel::Token& stop = im.options.parar ? *im.options.parar : cancel::never();
        auto started = shell::launch_installer(command->exe, command->args, installer_sign(proc::current_pid()),
                                               installer_handover(proc::current_pid()),
                                               im.plugin.installer_sign_limit, stop);
        if (!started) {
            falhou = fmt::format("não consegui iniciar o instalador: {}", started.error().text());
        } else if (!started->alive && started->exit_code) {
            falhou = fmt::format("o instalador fechou logo ao abrir (código {}), sem mudar nada; um antivírus pode "
                                 "tê-lo bloqueado. O Zantor continua aberto",
                                 *started->exit_code);
        } else if (!started->alive) {
            take_nsis_leftovers(temp, nsis_before, *folder);
            falhou = fmt::format("o instalador não deu sinal de vida em {} s e foi fechado, sem mudar nada; um "
                                 "antivírus pode tê-lo bloqueado ou removido. O Zantor continua aberto",
                                 std::chrono::duration_cast<std::chrono::seconds>(im.plugin.installer_sign_limit).count());
        } else if (started->left_running) {
            // The program ends while the installer runs: it takes the place of a copy that ended.
            held->close();
            // The folder is kept, since the installer still runs from it. This also returns before
            // the failure path, so after_failed_start is not called.
            return err(std::string(cancel::kEncerrando));
        } else if (!started->handed_over) {
            // The installer had shown it was running but ended before taking over. Its own
            // explanation is preferred when the program can supply one; otherwise the exit code is
            // reported, with 0 when none is known.
            std::optional<std::string> words;
            if (im.options.installer_words) words = im.options.installer_words(update.version);
            if (words && !words->empty()) {
                if (words->back() != '.') *words += '.';
                falhou = *words + " O Zantor continua aberto";
            } else {
                falhou = fmt::format("o instalador fechou antes de instalar (código {}), sem mudar nada. O Zantor "
                                     "continua aberto",
                                     started->exit_code.value_or(0));
            }
        }
    } else if (auto started = shell::launch(command->exe, command->args); !started) {
        falhou = fmt::format("não consegui iniciar o instalador: {}", started.error().text());
    }
    held->close();
    // Only failures remove the folder; after a good start the installer still needs its file, and
    // remover_sobras can clear the folder in a later run.
    if (falhou) {
        (void)fs::remove_tree(*folder);
        if (im.options.after_failed_start) {
            const std::string more = im.options.after_failed_start();
            if (!more.empty()) *falhou += ". " + more;
        }
        return err(std::move(*falhou));
    }
    // Reached only when the installer took over or the .msi was launched, so the program does not
    // close itself for an update that never started.
    if (im.plugin.end_program) im.plugin.end_program();
    return {};
}

}  // namespace zt::update
