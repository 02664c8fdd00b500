/*
 * Turns backups into JSON files, reads them back strictly and decides which file counts. Data goes
 * out through backup_texto and escrever_backup, and comes back through ler_backups_em,
 * backup_ler_texto and the ler_ helpers for each level. The folder is the only lasting state: the
 * digits in a name give its order and the extension its status, so a backup is retired or set
 * aside by a rename. aviso_do_backup works on the result of a look, then lists the same folder
 * again to explain it.
 */
#include "agent/restore/backup.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/restore/catalog.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"

namespace zt::padrao {

namespace {

using json::Document;
using json::Fields;
using json::Json;

// Shared by the code that makes names and the code that recognises them. Changing either constant
// would hide the backups already on disk.
constexpr std::string_view kPrefixo = "backup-";
constexpr std::string_view kExtensao = ".json";
// Backups one number of the order can take (the name's three digits).
constexpr uint32_t kPorSegundo = 1000;
constexpr uint32_t kViolacaoDeTrava = 33;  // ERROR_LOCK_VIOLATION: a part of the file is locked

// Run before Fields is built on a node, so a wrong type becomes an error that carries its
// position. The pointer returned is to j itself and lives only as long as the document.
Result<const Json*> objeto(const Document& d, const Json& j) {
    if (!j.is_object()) return err(fmt::format("invalid type: {}, expected a map{}", json::describe(j), d.where(j)));
    return &j;
}

// Callers check with this before they iterate, so a value that is not a list ends the read with an
// error.
Result<const Json*> lista(const Document& d, const Json& j) {
    if (!j.is_array()) return err(fmt::format("invalid type: {}, expected a sequence{}", json::describe(j), d.where(j)));
    return &j;
}

// A missing key and a value of the wrong type both come back as errors. The double dereference
// goes through the Result and then the pointer it holds.
Result<std::string> texto(const Fields& f, std::string_view key) {
    auto v = f.required(key);
    if (!v) return err(v.error());
    return json::read_string(f.doc(), **v);
}

Result<bool> logico(const Fields& f, std::string_view key) {
    auto v = f.required(key);
    if (!v) return err(v.error());
    return json::read_bool(f.doc(), **v);
}

// UINT32_MAX is handed to read_u64 as the limit, which is what keeps the narrowing cast below from
// losing bits.
Result<uint32_t> u32(const Fields& f, std::string_view key) {
    auto v = f.required(key);
    if (!v) return err(v.error());
    auto n = json::read_u64(f.doc(), **v, UINT32_MAX, "u32");
    if (!n) return err(n.error());
    return static_cast<uint32_t>(*n);
}

// The tag of an Alvo or Valor object.
Result<std::string> tag(const Fields& f, std::initializer_list<std::string_view> tags) {
    auto t = texto(f, "t");
    if (!t) return err(t.error());
    for (auto known : tags)
        if (*t == known) return *t;
    std::string expected;
    // The separator is left out before the first tag, giving for example "`reg`, `servico`".
    for (auto known : tags) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", known);
    // f.get("t") can be dereferenced because texto has already found and read that key.
    return err(f.error_at(*f.get("t"), fmt::format("unknown variant `{}`, expected one of {}", *t, expected)));
}

// Inverse of alvo_json, so tags and keys must stay the same in both. The tag is read first because
// it decides which keys are required: a servico needs only nome.
Result<Alvo> ler_alvo(const Document& d, const Json& j) {
    if (auto o = objeto(d, j); !o) return err(o.error());
    const Fields f(d, j);
    auto t = tag(f, {"reg", "servico"});
    if (!t) return err(t.error());
    if (*t == "servico") {
        auto nome = texto(f, "nome");
        if (!nome) return err(nome.error());
        return Alvo{AlvoServico{std::move(*nome)}};
    }
    // tag() let through only two values, so what is left here is "reg".
    auto hkcu = logico(f, "hkcu");
    if (!hkcu) return err(hkcu.error());
    auto chave = texto(f, "chave");
    if (!chave) return err(chave.error());
    auto nome = texto(f, "nome");
    if (!nome) return err(nome.error());
    return Alvo{AlvoReg{*hkcu, std::move(*chave), std::move(*nome)}};
}

// Inverse of valor_json. The tag picks the type expected of "v": a number for dword and inicio, a
// string for sz, a list for multi, and no "v" at all for ausente.
Result<Valor> ler_valor(const Document& d, const Json& j) {
    if (auto o = objeto(d, j); !o) return err(o.error());
    const Fields f(d, j);
    auto t = tag(f, {"dword", "sz", "multi", "ausente", "inicio"});
    if (!t) return err(t.error());
    if (*t == "ausente") return Valor{Ausente{}};
    if (*t == "dword") {
        auto v = u32(f, "v");
        if (!v) return err(v.error());
        return Valor{Dword{*v}};
    }
    if (*t == "sz") {
        auto v = texto(f, "v");
        if (!v) return err(v.error());
        return Valor{Sz{std::move(*v)}};
    }
    if (*t == "inicio") {
        auto v = u32(f, "v");
        if (!v) return err(v.error());
        auto atrasado = logico(f, "atrasado");
        if (!atrasado) return err(atrasado.error());
        return Valor{Inicio{*v, *atrasado}};
    }
    // Only "multi" is left here. A tag added to the list above without its own branch would be
    // read as a list of strings.
    auto v = f.required("v");
    if (!v) return err(v.error());
    if (auto l = lista(d, **v); !l) return err(l.error());
    Multi m;
    for (const auto& e : **v) {
        auto s = json::read_string(d, e);
        if (!s) return err(s.error());
        m.v.push_back(std::move(*s));
    }
    return Valor{std::move(m)};
}

Result<Escrita> ler_escrita(const Document& d, const Json& j) {
    if (auto o = objeto(d, j); !o) return err(o.error());
    const Fields f(d, j);
    auto a = f.required("alvo");
    if (!a) return err(a.error());
    auto alvo = ler_alvo(d, **a);
    if (!alvo) return err(alvo.error());
    auto v = f.required("valor");
    if (!v) return err(v.error());
    auto valor = ler_valor(d, **v);
    if (!valor) return err(valor.error());
    return Escrita{std::move(*alvo), std::move(*valor)};
}

// One bad entry fails the whole item, and through it the whole backup, so an undo cannot run on
// half a record. An empty antes list is accepted.
Result<ItemBackup> ler_item(const Document& d, const Json& j) {
    if (auto o = objeto(d, j); !o) return err(o.error());
    const Fields f(d, j);
    auto id = texto(f, "id");
    if (!id) return err(id.error());
    auto antes = f.required("antes");
    if (!antes) return err(antes.error());
    if (auto l = lista(d, **antes); !l) return err(l.error());
    ItemBackup item{std::move(*id), {}};
    for (const auto& e : **antes) {
        auto escrita = ler_escrita(d, e);
        if (!escrita) return err(escrita.error());
        item.antes.push_back(std::move(*escrita));
    }
    return item;
}

// Twenty digits hold the largest uint64_t, 18446744073709551615. The zero padding makes byte order
// of names agree with numeric order, which the sorting by name depends on.
std::string quando_20(uint64_t quando) { return fmt::format("{:020}", quando); }

}  // namespace

Json alvo_json(const Alvo& a) {
    if (const auto* r = std::get_if<AlvoReg>(&a))
        return Json{{"t", "reg"}, {"hkcu", r->hkcu}, {"chave", r->chave}, {"nome", r->nome}};
    return Json{{"t", "servico"}, {"nome", std::get<AlvoServico>(a).nome}};
}

// The last branch takes whatever alternative is not named above it, at present Inicio. A new
// alternative in Valor needs its own branch here and its own tag in ler_valor.
Json valor_json(const Valor& v) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Dword>) return Json{{"t", "dword"}, {"v", x.v}};
            else if constexpr (std::is_same_v<T, Sz>) return Json{{"t", "sz"}, {"v", x.v}};
            else if constexpr (std::is_same_v<T, Multi>) {
                Json j = Json::object();
                j["t"] = "multi";
                // Set to an array explicitly, so that an empty list is written as [] and passes
                // the list check when read back.
                j["v"] = Json::array();
                for (const auto& s : x.v) j["v"].push_back(s);
                return j;
            } else if constexpr (std::is_same_v<T, Ausente>) return Json{{"t", "ausente"}};
            else return Json{{"t", "inicio"}, {"v", x.v}, {"atrasado", x.atrasado}};
        },
        v);
}

// Inverse of backup_ler_texto. Both levels of list start as arrays, so a backup without items, or
// an item without writes, still gives a document the reader accepts.
std::string backup_texto(const Backup& b) {
    Json itens = Json::array();
    for (const auto& item : b.itens) {
        Json antes = Json::array();
        for (const auto& e : item.antes) {
            Json escrita = Json::object();
            escrita["alvo"] = alvo_json(e.alvo);
            escrita["valor"] = valor_json(e.valor);
            antes.push_back(std::move(escrita));
        }
        Json j = Json::object();
        j["id"] = item.id;
        j["antes"] = std::move(antes);
        itens.push_back(std::move(j));
    }
    Json doc = Json::object();
    doc["quando"] = b.quando;
    doc["itens"] = std::move(itens);
    return json::dump_pretty(doc);
}

// The first fault ends the read, so a partly filled Backup is not returned. An empty itens list is
// valid here; ler_backups_em is what treats it as nothing to undo.
Result<Backup> backup_ler_texto(std::string_view text) {
    // Only JSON's own white space may surround the value: no byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) return err(std::string("expected value at line 1 column 1"));
    auto doc = json::parse_document(text);
    if (!doc) return err(doc.error());
    const Json& root = doc->root;
    if (auto o = objeto(*doc, root); !o) return err(o.error());
    const Fields f(*doc, root);
    auto quando = f.required("quando");
    if (!quando) return err(quando.error());
    auto q = json::read_u64(*doc, **quando);
    if (!q) return err(q.error());
    auto itens = f.required("itens");
    if (!itens) return err(itens.error());
    if (auto l = lista(*doc, **itens); !l) return err(l.error());
    Backup b{*q, {}};
    for (const auto& e : **itens) {
        auto item = ler_item(*doc, e);
        if (!item) return err(item.error());
        b.itens.push_back(std::move(*item));
    }
    return b;
}

bool nome_de_backup(std::string_view name) {
    // Prefix and extension take 7 and 5 bytes, so the shortest name that qualifies is
    // "backup-.json" with 12.
    return name.size() >= kPrefixo.size() + kExtensao.size() && name.starts_with(kPrefixo) && name.ends_with(kExtensao);
}

// Looks at names only, so a folder with a fitting name is listed too.
std::vector<std::string> achar_backups(const std::vector<fs::DirEntry>& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing)
        if (text::is_valid_utf8(e.name) && nome_de_backup(e.name)) out.push_back(e.name);
    return out;
}

std::string pasta_padrao() { return data_subdir("padrao"); }

namespace {

// Must stay equal to the extension por_de_lado writes, or aviso_do_backup would no longer find the
// files set aside.
constexpr std::string_view kExtensaoPosta = ".recusado";
// The set-aside names the note looks at, greatest first: enough for every real case, and a
// bound on what a read of the card does.
constexpr size_t kPostasOlhadas = 16;

// The bytes of a file under a backup name read as a backup the program wrote.
bool le_como_backup(const std::string& caminho) {
    // Every failure gives the same false: a file that cannot be opened, is too large, is not UTF-8
    // or is not a valid document.
    auto bytes = fs::read_file_unlinked(caminho, kMaxBackupBytes);
    return bytes && text::is_valid_utf8(*bytes) && static_cast<bool>(backup_ler_texto(*bytes));
}

}  // namespace

// Walks the names from greatest to least. A backup with items or a failure that may pass ends the
// walk; an empty backup or a file that cannot be one is renamed and the walk goes on. A look can
// therefore change the folder. A folder that cannot be listed gives an empty result without an
// error.
LeituraBackup ler_backups_em(std::string_view pasta) {
    LeituraBackup out;
    out.pasta = std::string(pasta);
    auto listing = fs::list_dir(pasta);
    if (!listing) return out;
    // These pointers refer into *listing, which must stay unchanged until the loop is done.
    std::vector<const fs::DirEntry*> entradas;
    for (const auto& e : *listing)
        if (text::is_valid_utf8(e.name) && nome_de_backup(e.name)) entradas.push_back(&e);
    // Greatest name first, which for names made by nome_backup means newest first.
    std::sort(entradas.begin(), entradas.end(), [](const auto* a, const auto* b) { return a->name > b->name; });
    for (const auto* e : entradas) {
        const std::string caminho = winpath::join(pasta, e->name);
        // A folder or a link is not opened at all; it drops straight to being set aside.
        if (!e->is_dir && !e->is_reparse_point) {
            auto bytes = fs::read_file_unlinked(caminho, kMaxBackupBytes);
            // A failure that may pass (a file another program holds, a folder on the way that is
            // a link) answers none, as it always did.
            if (!bytes && bytes.error().code != fs::kFileTooLarge && bytes.error().code != fs::kLinkedFileRefused) {
                // Going on would offer an older backup, and an undo would then put back the wrong
                // values. Paths set aside earlier in this walk stay in postas.
                out.ilegivel_agora.emplace(caminho, bytes.error());
                return out;
            }
            if (bytes && text::is_valid_utf8(*bytes)) {
                if (auto b = backup_ler_texto(*bytes)) {
                    if (!b->itens.empty()) {
                        out.vigor = BackupEmVigor{caminho, std::move(*b)};
                        return out;
                    }
                    // Nothing to put back: done, as an undo leaves it.
                    (void)fs::rename(caminho, caminho_desfeito(caminho));
                    // The result of the rename is ignored: if it failed, the next look meets the
                    // same empty backup and passes over it again.
                    continue;
                }
            }
        }
        // Not a backup the program wrote: aside, so the older ones show again.
        if (por_de_lado(caminho)) out.postas.push_back(caminho);
    }
    // No backup is in force at this point, though postas may hold paths. A file that could not be
    // moved is missing from postas and keeps its name, so the next look tries it again.
    return out;
}

LeituraBackup ler_backups() { return ler_backups_em(pasta_padrao()); }

// Drops ilegivel_agora, so an empty answer can mean either no backup or one that cannot be read
// now. *postas is replaced, not added to.
std::optional<BackupEmVigor> ler_backup_em(std::string_view pasta, std::vector<std::string>* postas) {
    LeituraBackup l = ler_backups_em(pasta);
    if (postas) *postas = std::move(l.postas);
    return std::move(l.vigor);
}

std::optional<BackupEmVigor> ler_backup(std::vector<std::string>* postas) { return ler_backup_em(pasta_padrao(), postas); }

std::string frase_ilegivel_agora(const std::pair<std::string, OsError>& ilegivel) {
    const std::string nome = winpath::file_name(ilegivel.first).value_or(ilegivel.first);
    // Sharing and lock violations both mean that another program holds the file, so they share one
    // sentence without the system's text.
    if (ilegivel.second.code == win_error::sharing_violation || ilegivel.second.code == kViolacaoDeTrava)
        return fmt::format("a cópia de segurança mais nova ({}) está em uso por outro programa; tente de novo", nome);
    return fmt::format("a cópia de segurança mais nova ({}) não pôde ser lida agora: {}; tente de novo", nome,
                       ilegivel.second.text());
}

// Works in three steps: a read failure that may pass is reported at once, then the newest
// unreadable set-aside file is looked for, and last an undone backup newer than that file cancels
// the note.
std::optional<std::string> aviso_do_backup(const LeituraBackup& l) {
    if (l.ilegivel_agora) return frase_ilegivel_agora(*l.ilegivel_agora);
    // Read from the folder, so that it holds after a restart too: a set-aside name greater than the
    // backup in force (names compared without their extensions) whose file does not read as a
    // backup (a refused one that reads went aside for its seal, and was said then), and no undone
    // backup of a later restore (one with items) after it: a newer backup, in force or undone, ends
    // the note.
    constexpr std::string_view kExtensaoDesfeito = ".desfeito";
    const auto sem_extensao = [](std::string_view nome, std::string_view ext) { return nome.substr(0, nome.size() - ext.size()); };
    const std::string vigor = l.vigor ? winpath::file_name(l.vigor->caminho).value_or(std::string()) : std::string();
    // A view into vigor, which must outlive it. With no backup in force it is empty, so every
    // set-aside name compares greater and is considered.
    const std::string_view vigor_sem = l.vigor ? sem_extensao(vigor, kExtensao) : std::string_view();
    auto listing = fs::list_dir(l.pasta);
    std::vector<std::string> postas, desfeitos;
    if (listing) {
        for (const auto& e : *listing) {
            if (!text::is_valid_utf8(e.name) || !e.name.starts_with(kPrefixo)) continue;
            if (e.name.ends_with(kExtensaoDesfeito)) desfeitos.push_back(e.name);
            else if (e.name.ends_with(kExtensaoPosta) && sem_extensao(e.name, kExtensaoPosta) > vigor_sem)
                postas.push_back(e.name);
        }
    }
    // Sorted before the cut, so the cap drops the oldest names and not arbitrary ones.
    std::sort(postas.begin(), postas.end(), std::greater<>());
    if (postas.size() > kPostasOlhadas) postas.resize(kPostasOlhadas);
    std::optional<std::string> onde;
    // The first file that does not read is the newest such file, so the search stops there. Each
    // check may read a whole file, which is why the list was capped.
    for (const auto& nome : postas) {
        const std::string caminho = winpath::join(l.pasta, nome);
        if (!le_como_backup(caminho)) {
            onde = caminho;
            break;
        }
    }
    if (onde) {
        const std::string posta = winpath::file_name(*onde).value_or(std::string());
        // Names not later than the set-aside one go before the cap is applied, so the 16 places
        // are spent only on files that could end the note.
        std::erase_if(desfeitos, [&](const std::string& d) {
            return sem_extensao(d, kExtensaoDesfeito) <= sem_extensao(posta, kExtensaoPosta);
        });
        std::sort(desfeitos.begin(), desfeitos.end(), std::greater<>());
        if (desfeitos.size() > kPostasOlhadas) desfeitos.resize(kPostasOlhadas);
        for (const auto& d : desfeitos) {
            auto bytes = fs::read_file_unlinked(winpath::join(l.pasta, d), kMaxBackupBytes);
            // An undone file that cannot be read proves nothing about a later restore, so it is
            // passed over and the note stays.
            if (!bytes || !text::is_valid_utf8(*bytes)) continue;
            // Items are required because ler_backups_em gives empty backups the same extension
            // without any undo having taken place.
            if (auto b = backup_ler_texto(*bytes); b && !b->itens.empty()) return std::nullopt;
        }
    }
    if (!onde) return std::nullopt;
    if (!l.vigor) return fmt::format("{} (ela ficou em {})", kBackupIlegivelPosto, *onde);
    return fmt::format("a cópia de segurança mais nova foi posta de lado: não pôde ser lida (ela ficou em {}); a que "
                       "está aqui é a anterior",
                       *onde);
}

// nome_backup(5, 12) gives "backup-00000000000000000005-012.json". n must stay below 1000: a
// fourth digit would break the name order and ordem_do_nome would not recognise the name.
std::string nome_backup(uint64_t numero, uint32_t n) {
    return fmt::format("{}{}-{:03}{}", kPrefixo, quando_20(numero), n, kExtensao);
}

namespace {

// The order a name the program gives holds ("backup-<20 digits>-<3 digits>." and any extension:
// backups, undone ones, refused ones, seals, temporary files), or none.
std::optional<std::pair<uint64_t, uint32_t>> ordem_do_nome(std::string_view nome) {
    constexpr size_t kDigitos = 20, kN = 3;
    // At least 7 + 20 + 1 + 3 + 1 = 32 bytes, which keeps the fixed positions used below within
    // the name.
    if (!nome.starts_with(kPrefixo) || nome.size() < kPrefixo.size() + kDigitos + 1 + kN + 1) return std::nullopt;
    const std::string_view numero = nome.substr(kPrefixo.size(), kDigitos);
    const std::string_view n = nome.substr(kPrefixo.size() + kDigitos + 1, kN);
    if (nome[kPrefixo.size() + kDigitos] != '-' || nome[kPrefixo.size() + kDigitos + 1 + kN] != '.') return std::nullopt;
    uint64_t q = 0;
    for (char c : numero) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Twenty digits can exceed 64 bits, so the limit is tested before multiplying.
        // 99999999999999999999 is refused here instead of wrapping to a small number.
        if (q > (UINT64_MAX - d) / 10) return std::nullopt;  // above what the program writes
        q = q * 10 + d;
    }
    uint32_t k = 0;
    for (char c : n) {
        if (c < '0' || c > '9') return std::nullopt;
        k = k * 10 + static_cast<uint32_t>(c - '0');
    }
    return std::pair{q, k};
}

// The place after (q, n) in the order, none past the last.
std::optional<std::pair<uint64_t, uint32_t>> seguinte(std::pair<uint64_t, uint32_t> o) {
    // (5, 998) is followed by (5, 999) and then by (6, 0). Only (UINT64_MAX, 999) has no
    // successor.
    if (o.second + 1 < kPorSegundo) return std::pair{o.first, o.second + 1};
    if (o.first == UINT64_MAX) return std::nullopt;
    return std::pair{o.first + 1, uint32_t{0}};
}

}  // namespace

// Settles the place in the order first, then writes, flushes and closes a temporary file, and
// renames it last. A backup name therefore appears only once its content is complete.
Result<std::string> escrever_backup(std::string_view pasta, const Backup& b) {
    if (auto made = fs::create_dirs(pasta); !made) return err(made.error().text());
    // The name comes after every name the folder's files (backups, undone or refused ones, seals)
    // hold, whatever the clock says: a clock set back never puts a new backup behind an older one.
    auto listing = fs::list_dir(pasta);
    if (!listing) return err(listing.error().text());
    std::optional<std::pair<uint64_t, uint32_t>> ordem = std::pair{b.quando, uint32_t{0}};
    for (const auto& e : *listing) {
        const auto o = ordem_do_nome(e.name);
        // ordem only moves up, so the listing may come in any sequence. With quando 100 and files
        // at (100, 0) and (250, 3), it ends at (250, 4).
        if (o && *o >= *ordem) ordem = seguinte(*o);
        // The next pass would dereference an empty ordem. The writing loop is then skipped as well
        // and the error at the end is returned.
        if (!ordem) break;
    }
    const std::string texto = backup_texto(b);
    // A name can still be taken between the listing and the rename, so a collision moves on to the
    // next place instead of failing.
    for (int tentativas = 0; ordem && tentativas < static_cast<int>(kPorSegundo); ++tentativas, ordem = seguinte(*ordem)) {
        const std::string alvo = winpath::join(pasta, nome_backup(ordem->first, ordem->second));
        // Added after ".json", so nome_de_backup does not match an unfinished file, while
        // ordem_do_nome still counts the place it holds.
        const std::string temp = alvo + ".tmp";
        (void)fs::remove_file(temp);  // left by a write that never finished
        auto file = fs::WriteFile::create_new(temp);
        if (!file) return err(file.error().text());
        Status written;
        // Each step runs only if the one before it succeeded, and written keeps the first failure.
        // The file must be closed before the rename below.
        if (auto w = file->write(texto); !w) written = err(w.error().text());
        else if (auto fl = file->flush(); !fl) written = err(fl.error().text());
        else if (auto c = file->close(); !c) written = err(c.error().text());
        if (!written) {
            (void)fs::remove_file(temp);
            return err(written.error());
        }
        auto moved = fs::rename_no_replace(temp, alvo);
        if (moved) return alvo;
        (void)fs::remove_file(temp);
        // Only a taken name is worth another try. Any other failure is returned at once, after the
        // temporary file has been removed.
        if (moved.error().code != win_error::already_exists && moved.error().code != win_error::file_exists)
            return err(moved.error().text());
    }
    // Reached when the order has no place left or when 1000 places in a row were taken.
    return err(std::string("não há mais nomes livres para cópias de segurança nesta pasta"));
}

// The extension is replaced and the digits stay, so nome_de_backup no longer matches the file but
// ordem_do_nome still keeps new backups behind it.
std::string caminho_desfeito(std::string_view backup) { return winpath::with_extension(backup, "desfeito"); }

Result<std::string> por_de_lado(std::string_view backup) {
    const std::string sem_extensao = winpath::with_extension(backup, "");
    // n = 1 tries the plain name and n = 2 the first numbered one. The rename itself detects a
    // taken name, which leaves no gap between a check and the move.
    for (uint32_t n = 1; n <= kPorSegundo; ++n) {
        const std::string alvo = n == 1 ? sem_extensao + ".recusado" : fmt::format("{}-{}.recusado", sem_extensao, n);
        auto moved = fs::rename_no_replace(backup, alvo);
        if (moved) return alvo;
        if (moved.error().code != win_error::already_exists && moved.error().code != win_error::file_exists)
            return err(moved.error().text());
    }
    return err(std::string("cópias postas de lado demais com esse nome"));
}

namespace {

// Common part of both padrao_estado_json forms. Without a backup it gives a null backupDe and an
// empty itens list, so both keys are present either way.
Json estado(const std::optional<BackupEmVigor>& b) {
    Json out = Json::object();
    out["backupDe"] = b ? Json(b->backup.quando) : Json(nullptr);
    out["itens"] = Json::array();
    if (b)
        for (const auto& item : b->backup.itens) out["itens"].push_back(item.id);
    return out;
}

}  // namespace

std::string padrao_estado_json(const std::optional<BackupEmVigor>& b) { return json::dump(estado(b)); }

// aviso_do_backup may list the folder and read files again, so this form does more than format its
// argument. The key "aviso" is left out, not null, when there is nothing to say.
std::string padrao_estado_json(const LeituraBackup& l) {
    Json out = estado(l.vigor);
    if (auto aviso = aviso_do_backup(l)) out["aviso"] = *aviso;
    return json::dump(out);
}

// Keyed by id, so if two items shared one, the later title would replace the earlier.
std::string padrao_titulos_json(const std::optional<BackupEmVigor>& b) {
    Json out = Json::object();
    if (b)
        for (const auto& item : b->backup.itens) out[item.id] = titulo_do_item(item);
    return json::dump(out);
}

}  // namespace zt::padrao
